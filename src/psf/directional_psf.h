// PSFs of blurs that differ by direction: an elliptical Gaussian, and the
// straight streak of a motion blur.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::psf {

// A Gaussian of standard deviation `along` in the direction `angleDeg`
// (degrees from x toward y) and `across` perpendicular to it, sampled at
// the pixels' centres out to 3 of the larger, unit sum: CV_64FC1 of odd
// side. Both > 0 and finite, else cv::Exception.
cv::Mat ellipticalGaussianKernel(double along, double across, double angleDeg);

// A streak of `length` pixels (> 0, finite) in the direction `angleDeg`,
// centred on the middle pixel, each pixel holding the share of the streak
// inside its square (exactly): CV_64FC1 of odd side, unit sum.
cv::Mat streakKernel(double length, double angleDeg);

}  // namespace sorvel::psf
