// The blur kernels the scenes are blurred with: a uniform disc of a
// defocus, its pixels' coverage counted on a fine grid of points (as a
// camera's own disc is no rendering of the library's); and a Gaussian as
// a measured PSF gives it, with noise.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace sorvel::scene {

// The disc of `radius` pixels, CV_32FC1 of unit sum, 16 x 16 points a pixel.
cv::Mat discBlurKernel(double radius);

// A Gaussian of sigma a sixth of the side on each axis, CV_64FC1 of
// `size`, with Gaussian noise of `noise` times its peak on every element
// (drawn from `seed`): of full rank unless noise is 0.
cv::Mat noisyGaussianKernel(cv::Size size, double noise, std::uint64_t seed = 9);

}  // namespace sorvel::scene
