#include "peak_memory.h"

#include <fstream>
#include <string>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sorvel::bench {

namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes; -1 if missing.
double statusBytes(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == name + ":") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024.0;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1.0;
}

}  // namespace

double peakExtraBytes(const std::function<void()>& prepare, const std::function<void()>& work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1.0;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Large blocks come fresh from mmap and go straight back at free, so
        // the resident size follows what the work holds rather than what the
        // allocator kept from earlier runs.
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        mallopt(M_TRIM_THRESHOLD, 256 * 1024);
        prepare();
        // Free pages the allocator still holds from earlier work are dropped,
        // so reusing them shows up as growth again.
        malloc_trim(0);
        const double before = statusBytes("VmRSS");
        // Writing 5 resets the peak to the current resident size.
        std::ofstream("/proc/self/clear_refs") << "5";
        work();
        const double extra = statusBytes("VmHWM") - before;
        (void)!write(fds[1], &extra, sizeof extra);
        _exit(0);
    }
    close(fds[1]);
    double extra = -1.0;
    if (child < 0 || read(fds[0], &extra, sizeof extra) != sizeof extra)
        extra = -1.0;
    close(fds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return extra;
}

}  // namespace sorvel::bench
