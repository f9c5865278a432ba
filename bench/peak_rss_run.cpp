// sorvel_peak_rss_run RESULT PROGRAM [ARGS...]: runs PROGRAM and writes its peak
// resident size in kilobytes to the file RESULT; exits with its exit code.
//
// Linux counts into a child's peak the resident size of the process it was
// forked from, so a large parent (the benchmark, with its scenes) would
// colour the figure. This program is small when it forks, so the figure is
// the program's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: sorvel_peak_rss_run RESULT PROGRAM [ARGS...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return 127;
    std::FILE* result = std::fopen(argv[1], "w");
    if (!result)
        return 127;
    std::fprintf(result, "%ld\n", usage.ru_maxrss);
    std::fclose(result);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
