// "-" in place of a file name: standard input where the tool reads a file,
// standard output where it writes one. Streams are read and written whole,
// in binary, so that an image passes through a pipe byte for byte.
#pragma once

#include <string>
#include <vector>

namespace sorvel::tool {

// The name that stands for standard input or output.
inline constexpr const char* kStandardStream = "-";

inline bool isStandardStream(const std::string& name)
{
    return name == kStandardStream;
}

// Everything on standard input. Throws ToolError (exit 1) with the
// system's reason.
std::vector<unsigned char> readStandardInput();

// `bytes` on standard output, flushed. Throws ToolError (exit 1) with the
// system's reason (a closed pipe, a full device).
void writeStandardOutput(const std::vector<unsigned char>& bytes);

}  // namespace sorvel::tool
