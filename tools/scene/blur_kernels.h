// The blur kernels the scenes are blurred with: a uniform disc of a
// defocus, its pixels' coverage counted on a fine grid of points (as a
// camera's own disc is no rendering of the library's); a Gaussian, round
// or elliptical; the straight streak of a motion blur.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::scene {

// The disc of `radius` pixels, CV_32FC1 of unit sum, 16 x 16 points a pixel.
cv::Mat discBlurKernel(double radius);

// A Gaussian of standard deviation `along` in the direction `angleDeg`
// (degrees from x toward y) and `across` perpendicular to it, sampled at
// the pixels' centres out to 4 of the larger, CV_32FC1 of unit sum.
cv::Mat gaussianBlurKernel(double along, double across = -1.0, double angleDeg = 0.0);

// A streak of `length` pixels in the direction `angleDeg`, centred on the
// middle pixel: each pixel holds the share of the streak that crosses its
// square. CV_32FC1 of unit sum.
cv::Mat motionBlurKernel(double length, double angleDeg);

// `first` convolved with `second` (both CV_32FC1, odd sides), in full:
// a kernel of the sum of their extents, unit sum.
cv::Mat combinedKernel(const cv::Mat& first, const cv::Mat& second);

}  // namespace sorvel::scene
