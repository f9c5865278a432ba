// The deconvolution stage: Wiener-filter the working image with the chosen
// PSF, clip it at zero and stretch it to the full 16-bit range as it is
// written out.
#pragma once

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "psf/separable_psf.h"
#include "wiener/wiener_noise.h"

namespace sorvel::pipeline {

// float(65535 / max), so that the largest element, multiplied by it in
// single precision, truncates to 65535 (or 65534 where the factor rounds
// down). A maximum of 0 (an all-zero image) gives 1 instead of dividing.
float fullRangeFactor(double maxValue);

// The factor that undoes the Wiener filter's gain at zero frequency,
// (H0^2 + K(0)) / H0 for a PSF of sum H0, in single precision: flat areas
// keep their level.
float inputScaleFactor(const psf::SeparablePsf& psf, const wiener::WienerNoise& noise);

// dst = the deconvolution of image - background (CV_16UC1, background empty
// or of the image's size) with `psf` and the noise-to-signal `noise`, the borders
// treated as `edges` says, clipped, and brought to samples as `scale` says
// (stretched to the full range, or at the input's scale). `dst` (CV_16UC1, the
// image's size, possibly the image itself) is written only by the last
// pass, once everything else has succeeded.
// Throws cv::Exception naming the sizes when the PSF is larger than the
// image. Every pass is a parallel loop (parallel/stripes.h); the result is
// the same to the bit for any thread count.
void deconvolveInto(const cv::Mat& image, const cv::Mat& background, const psf::SeparablePsf& psf,
                    const wiener::WienerNoise& noise, Edges edges, Scale scale, cv::Mat& dst);

}  // namespace sorvel::pipeline
