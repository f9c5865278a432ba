// "-" in place of a file name: standard input where the tool reads a file,
// standard output where it writes one. Streams are read and written in
// binary, so that an image passes through a pipe byte for byte; standard
// input only as far as the image needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvel::tool {

// The name that stands for standard input or output.
inline constexpr const char* kStandardStream = "-";

inline bool isStandardStream(const std::string& name)
{
    return name == kStandardStream;
}

// Appends standard input to `bytes`, the stream's bytes so far, until it
// holds `length` bytes or the stream ends; true when it ended. Throws
// ToolError (exit 1) with the system's reason.
bool readStandardInput(std::vector<unsigned char>& bytes, std::uint64_t length);

// At start: keeps descriptors 0, 1 and 2 taken, each that is closed
// opened on the null device the wrong way round (standard output for
// reading), so that no file or copy of stderr the tool opens later takes
// its number and receives what is meant for the stream, and writing to a
// closed standard output fails; and ignores SIGPIPE, so that writing to a
// closed pipe fails (EPIPE) rather than ending the tool unsaid. A no-op on
// Windows.
void guardStandardStreams();

// At the end: flushes standard output; false, with the system's reason in
// `reason` where it gives one, when anything written to it was lost.
bool flushStandardOutput(std::string& reason);

// `bytes` on standard output, flushed. Throws ToolError (exit 1) with the
// system's reason (a closed pipe, a full device).
void writeStandardOutput(const std::vector<unsigned char>& bytes);

}  // namespace sorvel::tool
