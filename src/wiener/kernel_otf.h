// The transfer function of a whole kernel, for a PSF of too high a rank to
// split into a few separable terms (psf/separable_psf.h): the 2-D DFT of
// the kernel placed as psf_placement.h places it, at the image's size, on
// the half spectrum the engine's column passes see (bins 0 .. cols / 2 of
// every row frequency); the Wiener weight reads it (wiener_weight.h).
// Making it costs about half a transform of the image, whatever the
// kernel's rank, and it takes 4 bytes per pixel.
#pragma once

#include <opencv2/core.hpp>

#include "dft/lanes.h"

namespace sorvel::wiener {

// Bins per block of the stored transfer function: one float batch of the
// column pass, two double ones.
inline constexpr int kKernelOtfBins = dft::kLanes<float>;

struct KernelOtf {
    cv::Size size;  // the image's
    // Row (b * rows + v) holds row frequency v of the kKernelOtfBins bins
    // from kKernelOtfBins b on: their real parts, then their imaginary
    // parts, in float (CV_32FC1, 2 kKernelOtfBins columns). Bins past
    // cols / 2 hold 0.
    cv::Mat values;
};

// H of the CV_64FC1 `kernel` in an image of `size`, by row and column
// transforms in double, each rounded to float. CAUTION: the kernel must
// fit the size.
KernelOtf kernelOtf(const cv::Mat& kernel, cv::Size size);

}  // namespace sorvel::wiener
