/*
 * Ends the process on an interruption, after removing temporary files and printing a last line.
 * watchForInterruption saves a copy of stderr first and then starts the platform's watcher, which
 * calls interrupted when a signal or console event arrives. The one Watch object carries that
 * descriptor and the current summary between threads; its mutex guards the summary, which
 * InterruptionSummaryScope sets and clears.
 */
#include "interruption.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

#include "temporary_file.h"
#include "tool_error.h"

namespace sorvel::tool {

namespace {

struct Watch {
    std::mutex mutex;
    InterruptionSummary summary;
    int stderrCopy = -1;  // the real stderr, while codecs point descriptor 2 elsewhere
};

// Never destroyed: a signal may come while the process exits.
Watch& watch()
{
    static Watch* const instance = new Watch;
    return *instance;
}

// One write may take only part of the text, so each pass continues where the last stopped; an
// error or a zero return drops the rest.
void writeWhole(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
#ifdef _WIN32
        const int n = _write(fd, text.data() + written, static_cast<unsigned>(text.size() - written));
#else
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
#endif
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

// Runs on the watching thread, or on the console's control thread on
// Windows; the process ends here.
[[noreturn]] void interrupted(const std::string& signalName, int exitCode)
{
    removeLiveTemporaryFiles();
    Watch& w = watch();
    // Held until the process ends, so that a scope ending on another thread cannot clear the
    // summary while it is being called.
    w.mutex.lock();
    const std::string line =
        w.summary ? w.summary(signalName) : problemLine("", "interrupted by " + signalName);
    writeWhole(w.stderrCopy, line);
    std::fflush(stdout);
    // _Exit runs no static destructors or atexit handlers, which threads still at work could
    // collide with; stdout is therefore flushed by hand just before.
    std::_Exit(exitCode);
}

#ifdef _WIN32

BOOL WINAPI onControl(DWORD event)
{
    if (event == CTRL_C_EVENT)
        interrupted("Ctrl+C", 130);
    if (event == CTRL_BREAK_EVENT)
        interrupted("Ctrl+Break", 143);
    if (event == CTRL_CLOSE_EVENT)
        interrupted("closing the console", 143);
    return FALSE;
}

void startWatching()
{
    SetConsoleCtrlHandler(onControl, TRUE);
}

int duplicateStderr()
{
    return _dup(_fileno(stderr));
}

#else

sigset_t watchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void startWatching()
{
    const sigset_t set = watchedSignals();
    // sigwait needs these signals blocked, and the thread created next inherits this mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                continue;
            // SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
            interrupted(signal == SIGINT ? "SIGINT" : "SIGTERM", 128 + signal);
        }
    }).detach();
}

int duplicateStderr()
{
    return dup(STDERR_FILENO);
}

#endif

}  // namespace

void watchForInterruption()
{
    watch().stderrCopy = duplicateStderr();
    startWatching();
}

InterruptionSummaryScope::InterruptionSummaryScope(InterruptionSummary summary)
{
    Watch& w = watch();
    const std::lock_guard<std::mutex> lock(w.mutex);
    w.summary = std::move(summary);
}

InterruptionSummaryScope::~InterruptionSummaryScope()
{
    Watch& w = watch();
    const std::lock_guard<std::mutex> lock(w.mutex);
    w.summary = nullptr;
}

}  // namespace sorvel::tool
