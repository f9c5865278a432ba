// Runs a program as a child process, for the end-to-end tests of the tools.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sorvel::test {

// Runs `program` with `args` directly, without a shell, so no argument is
// quoted for one. Its stdin is the file `stdinFile`, or empty when that is
// not given; its stdout and stderr go to the two files, which are replaced
// (on POSIX systems an empty `stdoutFile` leaves descriptor 1 closed).
// Returns the exit code, or -1 when the program could not be started or
// did not exit by itself (a signal, say).
int runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile,
               const std::filesystem::path& stdinFile = {});

#ifndef _WIN32
// Starts `program` as runProgram does, without waiting; returns its process
// id, or -1.
int startProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile,
                 const std::filesystem::path& stdinFile = {});

// Waits for a started program: its exit code, or -1 when a signal ended it.
int waitForProgram(int pid);

// As runProgram, but as the unprivileged user "nobody" (uid and gid 65534)
// when this process runs as root, so that file permissions hold for the
// program.
int runProgramUnprivileged(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& stdoutFile,
                           const std::filesystem::path& stderrFile);
#endif

}  // namespace sorvel::test
