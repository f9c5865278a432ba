// The deconvolution stage: Wiener-filter the working image with the chosen
// Gaussian PSF, clip at zero and stretch to the full 16-bit range.
#pragma once

#include <opencv2/core.hpp>

#include "entry/blur_estimate.h"

namespace sorvel::entry {

// Sets negative and NaN elements of the CV_32FC1 image to 0.
void clipNegatives(cv::Mat& image);

// Multiplies the CV_32FC1 image by float(65535 / max), so that the largest
// element truncates to 65535 (or 65534 where the factor rounds down). An
// all-zero image stays as it is.
void scaleToFullRange(cv::Mat& image);

// Deconvolves `image` with the PSF of `choice` and noise-to-signal k, then
// clips and scales it. Throws cv::Exception when the PSF is larger than the
// image.
void deconvolveAndScale(cv::Mat& image, const PsfChoice& choice, double k);

}  // namespace sorvel::entry
