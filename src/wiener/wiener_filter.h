// Wiener deconvolution in the frequency domain, on the packed half spectrum
// of dft/real_dft.h.
#pragma once

#include <opencv2/core.hpp>

#include "psf/scene_pixels.h"

namespace sorvel::wiener {

// Replaces every frequency g of the CCS spectrum G by
// g * conj(h) / (|h|^2 + k), with h the same frequency of the CCS transfer
// function H; frequencies where h is exactly 0 become 0. Each value is
// computed in double precision from the float parts and rounded once.
void applyWienerWeights(cv::Mat& G, const cv::Mat& H, double k);

// Replaces the CV_32FC1 `image`, in place, by its Wiener deconvolution with
// `psf` (a CV_32FC1 matrix not larger than the image, else cv::Exception)
// and noise-to-signal constant k. Holds the PSF's transfer function, one more
// image-sized matrix, while it works.
void deconvolveInPlace(cv::Mat& image, const cv::Mat& psf, double k);

// As deconvolveInPlace, with tapered edges (wiener/edge_taper.h): the
// borders are blended toward the image blurred circularly by the PSF first,
// and handed back to `input`, the samples the image was made from, after.
// Holds one more image-sized matrix while it tapers.
void deconvolveTaperedInPlace(cv::Mat& image, const psf::ScenePixels& input, const cv::Mat& psf,
                              double k);

// As deconvolveInPlace, but `image` ends up referring to a new matrix of the
// same size; the old pixels are untouched.
void deconvolve(cv::Mat& image, const cv::Mat& psf, double k);

}  // namespace sorvel::wiener
