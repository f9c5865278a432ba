#include "standard_streams.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tool_error.h"

namespace sorvel::tool {

namespace {

// The C runtime of Windows would turn "\r\n" into "\n" on the way in and
// "\n" into "\r\n" on the way out of a text-mode stream.
void binaryMode(std::FILE* stream)
{
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

std::string reason()
{
    return errno != 0 ? std::generic_category().message(errno) : std::string("an input error");
}

// Whether descriptor 1 was closed when the tool started.
bool standardOutputClosed = false;

// `size` bytes to descriptor 1, past the C runtime's buffer, so that a
// failure is seen (and said) here and leaves nothing behind to fail again.
bool writeWhole(const unsigned char* data, std::size_t size)
{
    while (size > 0) {
#ifdef _WIN32
        const int n = _write(_fileno(stdout), data, static_cast<unsigned>(std::min<std::size_t>(size, 1 << 30)));
#else
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool readStandardInput(std::vector<unsigned char>& bytes, std::uint64_t length)
{
    binaryMode(stdin);
    unsigned char chunk[1 << 16];
    errno = 0;
    while (bytes.size() < length) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, length - bytes.size()));
        const std::size_t n = std::fread(chunk, 1, wanted, stdin);
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < wanted)
            break;
    }
    if (std::ferror(stdin))
        throw ToolError(kExitFailure, "cannot read standard input: " + reason());
    if (bytes.size() < length || std::feof(stdin))
        return true;
    const int next = std::fgetc(stdin);  // whether anything is left
    if (next == EOF)
        return !std::ferror(stdin);
    std::ungetc(next, stdin);
    return false;
}

void guardStandardStreams()
{
#ifndef _WIN32
    // In order: open() takes the lowest free number, the closed one.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            standardOutputClosed = standardOutputClosed || fd == STDOUT_FILENO;
            open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        }
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool flushStandardOutput(std::string& reason)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    // An earlier write that failed leaves no errno behind.
    reason = errno != 0 ? std::generic_category().message(errno)
             : standardOutputClosed ? "it is closed"
                                    : std::string();
    return false;
}

void writeStandardOutput(const std::vector<unsigned char>& bytes)
{
    binaryMode(stdout);
    errno = 0;
    if (std::fflush(stdout) != 0 || !writeWhole(bytes.data(), bytes.size()))
        throw ToolError(kExitFailure, "cannot write to standard output: " + reason());
}

}  // namespace sorvel::tool
