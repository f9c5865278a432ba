// A failure of one file, with the exit code it maps to, and the line of
// stderr a problem becomes.
#pragma once

#include <stdexcept>
#include <string>

namespace sorvel::tool {

// What every line the tool writes to stderr starts with.
inline constexpr const char* kMessagePrefix = "sorvel-deblur: ";

// `text` with its control characters (a newline in a file name, say) shown
// as \xNN, so that what holds it stays on one line.
inline std::string printable(const std::string& text)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            out += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
        else
            out += c;
    }
    return out;
}

// A problem as one line of stderr: "sorvel-deblur: FILE: problem\n", or
// without the file when it is empty.
inline std::string problemLine(const std::string& file, const std::string& problem)
{
    return kMessagePrefix + printable((file.empty() ? "" : file + ": ") + problem) + "\n";
}

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

struct ToolError : std::runtime_error {
    ToolError(ExitCode code, const std::string& message)
        : std::runtime_error(message), exitCode(code) {}
    ExitCode exitCode;
};

}  // namespace sorvel::tool
