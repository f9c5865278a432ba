// A file the tool writes, made whole before it arrives where it goes, so
// that a run that fails halfway changes nothing there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "temporary_file.h"

namespace sorvel::tool {

class PendingOutput {
public:
    // A temporary file beside `target`, or for "-" (standard output) a
    // buffer. Throws ToolError as TemporaryFile does.
    explicit PendingOutput(const std::string& target);

    // Appends `bytes`. Throws ToolError as TemporaryFile::write does.
    void write(const std::vector<unsigned char>& bytes);
    // Moves the file into place, or writes the buffer to standard output.
    // Throws ToolError with the system's reason.
    void commit();

private:
    std::optional<TemporaryFile> file_;
    std::vector<unsigned char> bytes_;
};

}  // namespace sorvel::tool
