// A failure of one file, with the exit code it maps to, and the line of
// stderr a problem becomes.
#pragma once

#include <stdexcept>
#include <string>

namespace sorvel::tool {

// What every line the tool writes to stderr starts with.
inline constexpr const char* kMessagePrefix = "sorvel-deblur: ";

// A problem as one line of stderr: "sorvel-deblur: FILE: problem\n", or
// without the file when it is empty.
inline std::string problemLine(const std::string& file, const std::string& problem)
{
    return kMessagePrefix + (file.empty() ? "" : file + ": ") + problem + "\n";
}

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

struct ToolError : std::runtime_error {
    ToolError(ExitCode code, const std::string& message)
        : std::runtime_error(message), exitCode(code) {}
    ExitCode exitCode;
};

}  // namespace sorvel::tool
