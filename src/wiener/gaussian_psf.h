// Gaussian point-spread function of an out-of-focus blur.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::wiener {

// Width s = floor(n * factor) of the Gaussian exp(-r^2 / s), playing the role
// of 2 sigma^2. A width of 0 would make every sample undefined, so it is
// raised to 1, the narrowest Gaussian the blur table otherwise asks for.
double gaussianWidth(int n, double factor);

// Fills the pre-allocated n x n CV_32FC1 `psf` with samples of the density
// exp(-(x^2 + y^2) / s) / (pi s), centred at element (n / 2, n / 2). The PSF is
// not normalised to unit sum: its gain enters the Wiener weight. n <= 0
// writes nothing.
void fillGaussianPsf(cv::Mat& psf, int n, double factor);

}  // namespace sorvel::wiener
