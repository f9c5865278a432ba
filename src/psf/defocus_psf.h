// The PSF of a defocus seen through a lens: the uniform disc of the defocus
// (disc_psf.h) convolved with the Gaussian of the optics' own blur.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::psf {

// discKernel(radius) convolved with a unit-sum Gaussian of `sigma` sampled
// at the pixels' centres out to 3 sigma, in full: CV_64FC1 of unit sum, of
// the odd side of the disc's plus 2 ceil(3 sigma). radius > 0 and
// sigma >= 0, both finite (else cv::Exception); sigma 0 is the disc.
cv::Mat defocusKernel(double radius, double sigma);

}  // namespace sorvel::psf
