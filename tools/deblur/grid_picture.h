// A picture to check a found grid by eye: the input with the lattice found
// drawn over it (its points and the lines between neighbours) and the
// region of whole cells outlined.
#pragma once

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

namespace sorvel::tool {

// `input` is a CV_16UC1 image; `grid` its grid (four corners). Returns a BGR
// 8-bit picture of the input's size: the image stretched to 8 bits, the
// lattice's points in yellow and its lines in green (the region's cell lines
// where the grid was given, not found), the region's outline in red and its
// top-left corner marked.
cv::Mat makeGridPicture(const cv::Mat& input, const Grid& grid);

}  // namespace sorvel::tool
