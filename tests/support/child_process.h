// Runs a program as a child process, for the end-to-end tests of the tools.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sorvel::test {

// Runs `program` with `args` directly, without a shell, so no argument is
// quoted for one. Its stdin is empty; its stdout and stderr go to the two
// files, which are replaced. Returns the exit code, or -1 when the program
// could not be started or did not exit by itself (a signal, say).
int runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile);

}  // namespace sorvel::test
