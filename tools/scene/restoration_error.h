// How far a restored image is from the sharp scene it was generated from,
// after the gain and offset that fit best (least squares) inside a mask:
// deblurring may change the overall level and the output is stretched,
// neither of which is an error of shape.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::scene {

// RMS of (gain * image + offset - reference) over the non-zero pixels of
// `mask` (CV_8UC1), gain and offset the least-squares ones. `image` and
// `reference` of one size, any single-channel depth.
double fittedRmsError(const cv::Mat& image, const cv::Mat& reference, const cv::Mat& mask);

// The pixels within `band` of the frame's border.
cv::Mat borderBand(cv::Size size, int band);

}  // namespace sorvel::scene
