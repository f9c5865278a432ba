// Files written beside their final name and moved into place whole.
//
// A temporary file is named ".STEM.tmp-XXXXXX.EXT" after its target
// STEM.EXT (STEM shortened where the whole would pass the longest name the
// folder takes) and is held, from its creation until it is moved or
// removed, by a lock that ends with the process (flock on POSIX, a byte
// range lock on Windows). So a run can tell the temporary files of a
// process that was killed (no one holds them) from those of a process still
// writing, and clear the first kind. Every temporary file of the process is
// known in one place, so that an interruption can remove them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvel::tool {

class TemporaryFile {
public:
    // Creates an empty temporary file for `target` in its folder. Throws
    // ToolError (exit 1) with the system's reason.
    explicit TemporaryFile(const std::string& target);
    // Removes the file unless it was moved into place.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Appends `bytes`. Throws ToolError with the system's reason (no space
    // left on the device, say).
    void write(const std::vector<unsigned char>& bytes);
    // Moves the file into place as the target, replacing what is there in
    // one step. Throws ToolError with the system's reason.
    void commit();

    const std::string& path() const { return path_; }

private:
    std::string target_;
    std::string path_;
    std::intptr_t handle_;  // POSIX descriptor or Windows HANDLE
    bool committed_ = false;
};

// Removes every temporary file of the process that is not yet in place,
// and stops any from being moved into place or made from then on: for an
// interruption, after which the process ends.
void removeLiveTemporaryFiles();

// Removes the temporary files of `targets` (STEM.EXT names with their
// folders) that no live process holds: those of a run that was killed.
// Returns how many were removed; files it may not remove are left.
int removeStaleTemporaryFiles(const std::vector<std::string>& targets);

}  // namespace sorvel::tool
