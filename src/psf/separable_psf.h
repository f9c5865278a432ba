// A PSF as a short sum of separable terms, the form the deconvolution
// stage works with: sum_r amplitude_r down_r(i) across_r(j) for row i and
// column j. A Gaussian is one term; any other kernel is split by its
// singular values into as many terms as its rank needs (a disc of radius r
// about r + 1), so the transfer function and the border blur are still
// made of 1-D pieces and no image-sized transfer function is stored.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "psf/gaussian_psf.h"

namespace sorvel::psf {

struct SeparableTerm {
    double amplitude = 1.0;
    std::vector<double> down;    // rows of the kernel
    std::vector<double> across;  // columns of the kernel
};

struct SeparablePsf {
    std::vector<SeparableTerm> terms;  // at least one, all of one size

    // Columns x rows of the kernel.
    cv::Size size() const;
    // The kernel's sum, sum_r amplitude_r (sum down_r) (sum across_r).
    double sum() const;
    // Proportional to the kernel's sums along its columns (one value per
    // row, `down`) and along its rows (one per column, `across`): its
    // projections on the two axes. A single term's are its own factors.
    std::vector<double> downProjection() const;
    std::vector<double> acrossProjection() const;
};

// The Gaussian's own factors: one term.
SeparablePsf separableGaussian(const Gaussian& psf);

// A CV_32FC1 or CV_64FC1 kernel (not empty, finite) as the terms of its
// singular value decomposition, in double, down to the singular values
// below 1e-7 of the largest (beyond single precision's resolution of the
// result): the sum reproduces the kernel to that precision.
SeparablePsf separableKernel(const cv::Mat& kernel);

}  // namespace sorvel::psf
