// Wiener deconvolution in the frequency domain.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::wiener {

// Replaces every frequency g of the CV_32FC2 spectrum G by
// g * conj(h) / (|h|^2 + k), with h the same frequency of the transfer
// function H; frequencies where h is exactly 0 become 0. Computed in double
// precision as the weight |h|^2 / (|h|^2 + k) divided by h, times g.
void applyWienerWeights(cv::Mat& G, const cv::Mat& H, double k);

// Replaces the CV_32FC1 `image` by its Wiener deconvolution with `psf`
// (not larger than the image) and noise-to-signal constant k. `image` ends up
// referring to a new matrix of the same size; the old pixels are untouched.
void deconvolve(cv::Mat& image, const cv::Mat& psf, double k);

}  // namespace sorvel::wiener
