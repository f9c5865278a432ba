// The blur kernels the scenes are blurred with, CV_32FC1 of unit sum with
// the blur's centre in the middle element: a uniform disc of a defocus (its
// pixels' coverage counted on a fine grid of points, as a camera's own disc
// is no rendering of the library's), a Gaussian, round or elliptical, a
// defocus through a lens (the disc convolved with a Gaussian), the line of
// a motion, and two kernels convolved; and a Gaussian as a measured PSF
// gives it, with noise.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace sorvel::scene {

// The disc of `radius` pixels, 16 x 16 points a pixel.
cv::Mat discBlurKernel(double radius);

// A round Gaussian of `sigma` pixels, sampled at the pixels' centres, of
// side 2 ceil(4 sigma) + 1.
cv::Mat gaussianBlurKernel(double sigma);

// An elliptical Gaussian: `along` pixels (its sigma) in the direction
// `angleDeg` (from the image's x axis toward its y axis), `across` pixels
// across it; sampled at the pixels' centres.
cv::Mat ellipticBlurKernel(double along, double across, double angleDeg);

// The disc of `radius` pixels blurred by a Gaussian of `sigma` pixels.
cv::Mat defocusBlurKernel(double radius, double sigma);

// A straight motion of `length` pixels in the direction `angleDeg`, centred
// on the middle element: the line's length spread over the pixels it
// crosses (bilinear weights of 64 points a pixel along it).
cv::Mat motionBlurKernel(double length, double angleDeg);

// `first` convolved with `second` (both CV_32FC1, odd sides), in full:
// a kernel of the sum of their extents, unit sum.
cv::Mat combinedKernel(const cv::Mat& first, const cv::Mat& second);

// A Gaussian of sigma a sixth of the side on each axis, CV_64FC1 of
// `size`, with Gaussian noise of `noise` times its peak on every element
// (drawn from `seed`): of full rank unless noise is 0.
cv::Mat noisyGaussianKernel(cv::Size size, double noise, std::uint64_t seed = 9);

}  // namespace sorvel::scene
