// The straightforward deconvolution the library started from, kept as the
// baseline that the fast path is measured and checked against: full complex
// spectra of the image and of the padded, shifted PSF, the per-frequency
// Wiener weight by complex division, and one full inverse transform.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

namespace sorvel::reference {

// The Wiener deconvolution of the CV_32FC1 image with psf and constant k,
// as a new CV_32FC1 matrix. `depth` CV_64F runs the same steps in double
// precision: close to the exact result, to tell which of two float results
// is nearer to it.
cv::Mat deconvolve(const cv::Mat& image, const cv::Mat& psf, double k, int depth = CV_32F);

// The whole deblurring call of sorvel::deblur with that deconvolution, as a
// new CV_16UC1 image; the measurement and the PSF come from sorvel::measure
// (which also throws for anything the library would refuse). The table PSF,
// or Options::kernel where one is given; periodic edges, full range. At
// CV_64F the PSF's samples are double too.
cv::Mat deblur(const cv::Mat& image, cv::Size cells, const std::vector<cv::Point>& corners,
               const Options& options, int depth = CV_32F);

}  // namespace sorvel::reference
