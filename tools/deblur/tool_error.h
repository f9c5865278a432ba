// A failure of one file, with the exit code it maps to.
#pragma once

#include <stdexcept>
#include <string>

namespace sorvel::tool {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

struct ToolError : std::runtime_error {
    ToolError(ExitCode code, const std::string& message)
        : std::runtime_error(message), exitCode(code) {}
    ExitCode exitCode;
};

}  // namespace sorvel::tool
