// A picture to check a found grid by eye: the input with the region of
// whole cells outlined and its cell lattice drawn over it.
#pragma once

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

namespace sorvel::tool {

// `input` is a CV_16UC1 image; `grid` its grid (four corners). Returns a BGR
// 8-bit picture of the input's size: the image stretched to 8 bits, the
// cell lines in green, the region's outline in red and its top-left corner
// marked.
cv::Mat makeGridPicture(const cv::Mat& input, const Grid& grid);

}  // namespace sorvel::tool
