// Full-spectrum helpers: the straightforward transforms behind the exported
// class's private members (wnrfft2, wnrifft2, circShift, wnrpsf2otf) and
// the reference deconvolution the fast path is checked against. The
// pipeline itself works on packed half spectra (dft/real_dft.h) and does not
// use them. Every function returns a new matrix and leaves its argument
// alone.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::wiener {

// Full (unpacked) complex spectrum, CV_32FC2, of a real CV_32FC1 matrix, at
// the matrix's own size. Unscaled.
cv::Mat fft2(const cv::Mat& src);

// Real part of the inverse DFT of a CV_32FC2 spectrum, divided by
// rows x cols: ifft2(fft2(m)) == m up to rounding.
cv::Mat ifft2(const cv::Mat& spectrum);

// result(y, x) = src((y - dy) mod rows, (x - dx) mod cols): positive shifts
// move content right and down; any shift, negative or larger than the size,
// is taken modulo the size.
cv::Mat circShift(const cv::Mat& src, int dx, int dy);

// Optical transfer function of `psf` at `size`: the PSF zero-padded to size
// (the larger half of an odd padding on top and left), shifted circularly by
// minus half the size so that its centre element sits at the origin, then
// transformed with fft2. A width or height of -1 means the PSF's own size.
// Throws cv::Exception naming both sizes when the PSF is larger than `size`.
cv::Mat psf2otf(const cv::Mat& psf, cv::Size size);

}  // namespace sorvel::wiener
