// Where the tool writes, and the checks that no output lands on a file the
// run reads or writes besides: made before any work, so that nothing is
// lost to a name clash.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"

namespace sorvel::tool {

// Where a batch writes `input`: DIR/<name>, as .png when the input's
// extension is not a 16-bit output format. Named like the arguments, in
// the ANSI code page on Windows.
std::string batchOutput(const std::string& dir, const std::string& input);

// Every file the run writes: the output of each input and the pictures
// (--compare, --show-grid); standard output ("-") is none.
std::vector<std::string> outputsOf(const Options& options);

// Whether the run writes an image to standard output, which then carries
// nothing else.
bool writesStandardOutput(const Options& options);

struct NameClash {
    std::string file;     // the input (or picture) whose output clashes
    std::string problem;  // one line's worth
};

// The run's name clashes: an output that is also another input's output,
// that would replace an input (its own only with --in-place), the
// background, the kernel or the other output. Names are compared as the folder entries
// they stand for (the real path of the folder, links resolved, and the
// name; case-insensitively on Windows), and an input also by where its
// links lead. "-" is standard input where it is read, which can be read
// once, and standard output where it is written, which can hold one file.
std::vector<NameClash> nameClashesOf(const Options& options);

}  // namespace sorvel::tool
