// Reading grayscale images as 16-bit samples and writing results safely.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::tool {

// A single-channel CV_16UC1 image; 8-bit files are widened (v * 257).
// Throws ToolError (exit 1) for a missing, unreadable, colour or otherwise
// unsupported file, with a message that says which.
cv::Mat readGray16(const std::string& path);

// Writes `image` to `path` (format from the extension) through a temporary
// file in the same folder that is renamed into place, so a failure leaves
// neither a partial file nor a changed `path`. `params` go to cv::imwrite.
// Throws ToolError (exit 1).
void writeAtomically(const std::string& path, const cv::Mat& image,
                     const std::vector<int>& params = {});

}  // namespace sorvel::tool
