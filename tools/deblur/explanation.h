// What --verbose tells about one file, in words: the grid, what was
// measured, what was done, and whether the result is sharper.
#pragma once

#include <ostream>
#include <string>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "command_line.h"

namespace sorvel::tool {

// Writes the explanation of the call with `call` that made `result` from
// `image` as the command line's `options` asked, one line each, every line
// starting with "INPUT: ". `seconds` is the call's time.
void explain(std::ostream& log, const std::string& input, const Options& options,
             const sorvel::Options& call, const cv::Mat& image, const cv::Mat& result,
             const Report& report, double seconds);

}  // namespace sorvel::tool
