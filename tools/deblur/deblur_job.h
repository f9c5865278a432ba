// Deblurring one file as the command line asks.
#pragma once

#include <ostream>
#include <string>

#include <opencv2/core.hpp>

#include "command_line.h"
#include "memory_admission.h"

namespace sorvel::tool {

// Reads `input`, deblurs it with the options (and `background`, empty or a
// 16-bit frame of the image's channels), writes `output` and, if asked, the
// comparison picture:
// both are written whole before either is moved into place, so a failure
// changes neither. With verbose options, explains the decision on `log`.
// With `admission`, the file is decoded only once the memory it needs is
// held there. Throws ToolError.
void deblurFile(const Options& options, const cv::Mat& background, const std::string& input,
                const std::string& output, std::ostream& log,
                MemoryAdmission* admission = nullptr);

// True when `output` exists and was modified after `input` (--skip-existing).
// Outputs are moved into place whole, so an existing one is complete.
bool isUpToDate(const std::string& output, const std::string& input);

}  // namespace sorvel::tool
