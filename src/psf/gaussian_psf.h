// Gaussian point-spread functions of an out-of-focus blur, as values the
// pipeline asks for and as sampled kernels.
#pragma once

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::psf {

// A side x side Gaussian exp(-(x^2 + y^2) / width) / (pi width), centred at
// element (side / 2, side / 2). The blur table's is not normalised to unit
// sum: its gain enters the Wiener weight together with K. `width` plays the
// role of 2 sigma^2.
struct Gaussian {
    int side = 0;
    double width = 1.0;
    // A measured PSF is scaled to unit sum instead, so that K is the
    // noise-to-signal ratio proper and flat areas keep their level.
    bool unitSum = false;

    double sigma() const { return std::sqrt(width / 2.0); }
    // The sampled kernel, side x side CV_32FC1.
    cv::Mat kernel() const;
    // The kernel is separable: amplitude() * profile()[i] * profile()[j],
    // each factor in double (the unit-sum profile sums to one).
    std::vector<double> profile() const;
    double amplitude() const;
};

// Width s = floor(n * factor) of the Gaussian exp(-r^2 / s). A width of 0
// would make every sample undefined, so it is raised to 1, the narrowest
// Gaussian the blur table otherwise asks for.
double gaussianWidth(int n, double factor);

// Fills the pre-allocated n x n CV_32FC1 `psf` with the Gaussian of side n
// and width gaussianWidth(n, factor). n <= 0 writes nothing.
void fillGaussianPsf(cv::Mat& psf, int n, double factor);

}  // namespace sorvel::psf
