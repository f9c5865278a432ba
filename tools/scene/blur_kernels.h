// The blur kernels the scenes are blurred with: a uniform disc of a
// defocus, its pixels' coverage counted on a fine grid of points (as a
// camera's own disc is no rendering of the library's).
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::scene {

// The disc of `radius` pixels, CV_32FC1 of unit sum, 16 x 16 points a pixel.
cv::Mat discBlurKernel(double radius);

}  // namespace sorvel::scene
