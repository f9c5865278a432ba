/*
 * Points the stderr descriptor at the null device for an object's lifetime, then restores it from
 * a saved duplicate.
 */
#include "quiet_stderr.h"

#include <cstdio>

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// The C runtime's descriptor calls: POSIX names, or the Windows CRT's own.
#ifdef _WIN32
int openNullDevice() { return _open("NUL", _O_WRONLY); }
int duplicate(int fd) { return _dup(fd); }
void redirect(int from, int to) { _dup2(from, to); }
void closeDescriptor(int fd) { _close(fd); }
int stderrDescriptor() { return _fileno(stderr); }
#else
int openNullDevice() { return open("/dev/null", O_WRONLY); }
int duplicate(int fd) { return dup(fd); }
void redirect(int from, int to) { dup2(from, to); }
void closeDescriptor(int fd) { close(fd); }
int stderrDescriptor() { return STDERR_FILENO; }
#endif

}  // namespace

QuietStderr::QuietStderr() : saved_(-1)
{
    // Text buffered before the switch would otherwise be flushed into the null device.
    std::fflush(stderr);
    const int null = openNullDevice();
    if (null < 0)
        return;
    saved_ = duplicate(stderrDescriptor());
    // Without a saved copy stderr could not be restored, so it is left alone.
    if (saved_ >= 0)
        redirect(null, stderrDescriptor());
    closeDescriptor(null);
}

QuietStderr::~QuietStderr()
{
    if (saved_ < 0)
        return;
    // Flushed before restoring, so that text buffered meanwhile still goes to the null device.
    std::fflush(stderr);
    redirect(saved_, stderrDescriptor());
    closeDescriptor(saved_);
}
