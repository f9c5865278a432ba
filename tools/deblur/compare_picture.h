// A picture to judge a result at a glance: input and output side by side,
// and the centre column's profile before and after.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::tool {

// `input` and `output` are CV_16UC1 images of the same size. Returns a BGR
// 8-bit picture: the two images, each stretched to 8 bits and labelled, and
// under them a plot of column width / 2 of both, with a legend and axes.
cv::Mat makeComparePicture(const cv::Mat& input, const cv::Mat& output);

}  // namespace sorvel::tool
