// The deconvolution stage: Wiener-filter the working image with the chosen
// Gaussian PSF, clip at zero and find the factor that stretches it to the
// full 16-bit range (applied as the samples are written back).
#pragma once

#include <opencv2/core.hpp>

#include "entry/blur_estimate.h"

namespace sorvel::entry {

// Sets negative and NaN elements of the CV_32FC1 image to 0 and returns the
// largest element afterwards.
double clipNegatives(cv::Mat& image);

// float(65535 / max), so that the largest element, multiplied by it in
// single precision, truncates to 65535 (or 65534 where the factor rounds
// down). A maximum of 0 (an all-zero image) gives 1 instead of dividing.
float fullRangeFactor(double maxValue);

// Deconvolves `image` with the PSF of `choice` and noise-to-signal k, clips
// it and returns its full-range factor. Throws cv::Exception when the PSF is
// larger than the image.
float deconvolveAndClip(cv::Mat& image, const PsfChoice& choice, double k);

}  // namespace sorvel::entry
