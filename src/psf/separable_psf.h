// A PSF as a short sum of separable terms, the form the deconvolution
// stage works with: sum_r amplitude_r down_r(i) across_r(j) for row i and
// column j. A Gaussian is one term, and a kernel of low rank is split into
// as many as its rank needs, so that the transfer function and the border
// blur are made of 1-D pieces. A kernel of higher rank (a measured PSF,
// which carries noise; a disc of radius 4 or more) would cost a pass per
// term: it is kept whole for its 2-D transfer function instead.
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

// The most terms a kernel is split into.
constexpr int kMaxSeparableTerms = 4;

struct SeparablePsf {
    std::vector<SeparableTerm> terms;  // at least one, all of one size
    // Empty when the terms are the PSF. Otherwise the kernel itself
    // (CV_64FC1; a CV_64FC1 kernel's own data), whose 2-D transfer function
    // the filter uses, and `terms`
    // is one: the separable PSF of the same projections and sum, which
    // only the edge taper's border blur uses.
    cv::Mat whole;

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

// A CV_32FC1 or CV_64FC1 kernel (not empty, finite, of positive sum) as at
// most kMaxSeparableTerms terms, in double, whose sum reproduces it to 1e-7
// of its norm (beyond single precision's resolution of the result); a
// kernel that needs more is kept whole. Its cost is a few passes over the
// kernel, whatever its size.
SeparablePsf separableKernel(const cv::Mat& kernel);

}  // namespace sorvel::psf
