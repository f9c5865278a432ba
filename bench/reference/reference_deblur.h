// The straightforward deconvolution the library started from, kept as the
// baseline that the fast path is measured and checked against: full complex
// spectra of the image and of the padded, shifted PSF, the per-frequency
// Wiener weight by complex division, and one full inverse transform.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <ostrel/ostreldata.h>

namespace sorvel::reference {

// The Wiener deconvolution of the CV_32FC1 image with psf and constant k,
// as a new CV_32FC1 matrix. `depth` CV_64F runs the same steps in double
// precision: close to the exact result, to tell which of two float results
// is nearer to it.
cv::Mat deconvolve(const cv::Mat& image, const cv::Mat& psf, double k, int depth = CV_32F);

// The whole deblurring call with that deconvolution, for valid parameters
// (throws cv::Exception on any the library would refuse).
void deblur(std::vector<unsigned short>& image, const std::vector<unsigned short>& background,
            ostrel::HVSize imageSize, ostrel::HVSize gridSize,
            const std::vector<ostrel::AlgorithmPoint>& corners, double k, int depth = CV_32F);

}  // namespace sorvel::reference
