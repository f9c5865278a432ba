// Reading a PSF kernel (--kernel FILE): an image whose samples are the
// kernel's values, 8- or 16-bit unsigned or floating point (a float TIFF);
// the library normalises it to unit sum.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace sorvel::tool {

// The kernel in the file at `path` as CV_32FC1 (CV_64FC1 for 64-bit float
// samples). Throws ToolError (exit 1): what openImage refuses, more than
// `maxPixels` pixels, an undecodable file, more than one channel, or signed
// integer samples.
cv::Mat readKernel(const std::string& path, long long maxPixels);

}  // namespace sorvel::tool
