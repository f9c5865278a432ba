// The transfer function of a whole kernel, for a PSF of too high a rank to
// split into a few separable terms (psf/separable_psf.h): the 2-D DFT of
// the kernel placed as psf_placement.h places it, at the image's size, on
// the half spectrum the engine's column passes see (bins 0 .. cols / 2 of
// every row frequency), and the Wiener weight that reads it. Making it
// costs about half a transform of the image, whatever the kernel's rank,
// and it takes 4 bytes per pixel.
#pragma once

#include <opencv2/core.hpp>

#include "dft/real_dft_2d.h"
#include "wiener/wiener_noise.h"

namespace sorvel::wiener {

struct KernelOtf {
    cv::Size size;  // the image's
    // Row (b * rows + v) holds row frequency v of the four bins 4b .. 4b + 3
    // (a batch of the column pass): their real parts, then their imaginary
    // parts, in float (CV_32FC1, 8 columns). Bins past cols / 2 hold 0.
    cv::Mat values;
};

// H of the CV_64FC1 `kernel` in dft.size(), by the row and column
// transforms of `dft`, in double, rounded to float once. CAUTION: the
// kernel must fit the size.
KernelOtf kernelOtf(const cv::Mat& kernel, const dft::RealDft2d& dft);

// Weighs one batch: g -> g conj(h) / (|h|^2 + K(f)) scale, in double, with
// h from `otf`; h exactly 0 gives 0, a NaN h stays NaN. `scale` carries the
// inverse transform's 1 / (rows cols).
void applyKernelWeight(const dft::ColumnBatch& batch, const KernelOtf& otf,
                       const WienerNoise& noise, double scale);

}  // namespace sorvel::wiener
