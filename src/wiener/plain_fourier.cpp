/*
 * Deconvolves a real image through full 2-D spectra. deconvolve gets the transfer function from
 * psf2otf, which pads the PSF, moves its centre to the origin with circShift and calls fft2; it
 * then weighs the image's spectrum bin by bin and goes back through ifft2. No state is kept
 * between calls.
 */
#include "wiener/plain_fourier.h"

#include <opencv2/core.hpp>

#include "wiener/psf_placement.h"

namespace sorvel::wiener {

namespace {

// dst columns [shift, cols) get src columns [0, cols - shift), and dst
// columns [0, shift) get the rest. With shift 0 the second strip is empty.
void shiftColumns(const cv::Mat& src, cv::Mat& dst, int shift)
{
    // shift must lie in [0, cols), as wrapShift gives it: with 5 columns and a shift of 2, columns
    // 0..2 go to 2..4 and 3..4 to 0..1.
    const int cols = src.cols;
    const int rows = src.rows;
    src(cv::Rect(0, 0, cols - shift, rows)).copyTo(dst(cv::Rect(shift, 0, cols - shift, rows)));
    if (shift > 0)
        src(cv::Rect(cols - shift, 0, shift, rows)).copyTo(dst(cv::Rect(0, 0, shift, rows)));
}

void shiftRows(const cv::Mat& src, cv::Mat& dst, int shift)
{
    const int rows = src.rows;
    src.rowRange(0, rows - shift).copyTo(dst.rowRange(shift, rows));
    if (shift > 0)
        src.rowRange(rows - shift, rows).copyTo(dst.rowRange(0, shift));
}

// g conj(h) / (|h|^2 + k) without a complex division; h == 0 gives 0 (a
// NaN h does not compare equal and stays NaN).
cv::Vec2f weighed(const cv::Vec2f& g, const cv::Vec2f& h, double k)
{
    const double hr = h[0], hi = h[1], gr = g[0], gi = g[1];
    // In double the square of even the smallest float does not underflow, so p is 0 only when both
    // parts of h are.
    const double p = hr * hr + hi * hi;
    if (p == 0.0)
        return {0.0f, 0.0f};
    const double scale = 1.0 / (p + k);
    return {static_cast<float>((gr * hr + gi * hi) * scale),
            static_cast<float>((gi * hr - gr * hi) * scale)};
}

}  // namespace

cv::Mat fft2(const cv::Mat& src)
{
    cv::Mat spectrum;
    cv::dft(src, spectrum, cv::DFT_COMPLEX_OUTPUT, 0);
    return spectrum;
}

cv::Mat ifft2(const cv::Mat& spectrum)
{
    cv::Mat real;
    // DFT_REAL_OUTPUT relies on a conjugate-symmetric spectrum; deconvolve's weight keeps that
    // symmetry, since image and PSF are real.
    cv::dft(spectrum, real, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT, 0);
    return real;
}

cv::Mat circShift(const cv::Mat& src, int dx, int dy)
{
    // wrapShift divides by the length, so an empty matrix must leave before it.
    if (src.empty())
        return cv::Mat(src.size(), src.type());

    cv::Mat horizontal(src.size(), src.type());
    shiftColumns(src, horizontal, wrapShift(dx, src.cols));
    cv::Mat result(src.size(), src.type());
    shiftRows(horizontal, result, wrapShift(dy, src.rows));
    return result;
}

cv::Mat psf2otf(const cv::Mat& psf, cv::Size size)
{
    if (size.width == -1 || size.height == -1)
        size = psf.size();
    checkPsfFits(psf.size(), size);
    const int dH = size.height - psf.rows;
    const int dW = size.width - psf.cols;
    cv::Mat padded;
    cv::copyMakeBorder(psf, padded, dH - dH / 2, dH / 2, dW - dW / 2, dW / 2, cv::BORDER_CONSTANT,
                       cv::Scalar(0));
    // For 3 rows in 8, dH is 5 and the top padding 3: centre row 1 lands on 4, and the shift by -4
    // takes it to 0.
    return fft2(circShift(padded, -(padded.cols / 2), -(padded.rows / 2)));
}

void deconvolve(cv::Mat& image, const cv::Mat& psf, double k)
{
    CV_Assert(image.type() == CV_32FC1 && psf.type() == CV_32FC1);
    const cv::Mat H = psf2otf(psf, image.size());
    cv::Mat G = fft2(image);
    for (int r = 0; r < G.rows; ++r) {
        auto* g = G.ptr<cv::Vec2f>(r);
        const auto* h = H.ptr<cv::Vec2f>(r);
        for (int c = 0; c < G.cols; ++c)
            g[c] = weighed(g[c], h[c], k);
    }
    image = ifft2(G);
}

}  // namespace sorvel::wiener
