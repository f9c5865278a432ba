#include "peak_memory.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    // Large blocks come fresh from mmap and go straight back at free, so
    // the resident size follows what the work holds rather than what the
    // allocator kept from earlier work.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    prepare();
    malloc_trim(0);
    const double before = statusBytes("VmRSS");
    // Writing 5 resets the peak to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    work();
    const double after = statusBytes("VmHWM");
    return before < 0 || after < 0 ? -1.0 : after - before;
}

double childFigure(const std::string& program, const std::vector<std::string>& arguments)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1.0;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    double figure = -1.0;
    if (spawned == 0) {
        if (std::FILE* out = fdopen(fds[0], "r")) {
            if (std::fscanf(out, "%lf", &figure) != 1)
                figure = -1.0;
            std::fclose(out);
        } else {
            close(fds[0]);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            figure = -1.0;
    } else {
        close(fds[0]);
    }
    return figure;
}

}  // namespace sorvel::bench
