// Plain Fourier functions on full complex spectra: the straightforward
// transforms behind the exported class's private members (wnrfft2,
// wnrifft2, circShift, wnrpsf2otf, DenconvWNR) and the reference
// deconvolution the fast path is checked against. The call itself runs on
// the engine of dft/real_dft_2d.h with a separable transfer function and
// does not use them. Every function returns a new matrix and leaves its
// arguments alone, except deconvolve, which replaces the matrix its
// argument refers to.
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

// Wiener deconvolution of the CV_32FC1 `image` with any CV_32FC1 `psf`
// not larger than it (else cv::Exception) and noise-to-signal k: every
// frequency g of fft2(image) becomes g conj(h) / (|h|^2 + k), h that of
// psf2otf(psf, size), 0 where h is exactly 0, computed in double from the
// float parts and rounded once; then ifft2. `image` ends up referring to a
// new matrix of the same size; the old pixels are untouched.
void deconvolve(cv::Mat& image, const cv::Mat& psf, double k);

}  // namespace sorvel::wiener
