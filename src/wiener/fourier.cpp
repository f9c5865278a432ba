#include "wiener/fourier.h"

namespace sorvel::wiener {

namespace {

// Shift normalised into [0, length); the remainder takes the dividend's sign.
int wrapShift(int shift, int length)
{
    return (length + shift % length) % length;
}

// dst columns [shift, cols) get src columns [0, cols - shift), and dst
// columns [0, shift) get the rest. With shift 0 the second strip is empty.
void shiftColumns(const cv::Mat& src, cv::Mat& dst, int shift)
{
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

// Where the padding and circular shift of psf2otf move PSF element (i, j):
// to ((i + offset.y) mod rows, (j + offset.x) mod cols) of `size`, both
// offsets in [0, size). CAUTION: the PSF must fit and size be non-empty.
cv::Point psfPlacement(cv::Size psf, cv::Size size)
{
    // Padding puts element (i, j) at (i + top, j + left); the shift by
    // -(size / 2), normalised into [0, size), moves it on from there.
    const int dH = size.height - psf.height;
    const int dW = size.width - psf.width;
    const int top = dH - dH / 2;
    const int left = dW - dW / 2;
    return {(left + wrapShift(-(size.width / 2), size.width)) % size.width,
            (top + wrapShift(-(size.height / 2), size.height)) % size.height};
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
    cv::dft(spectrum, real, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT, 0);
    return real;
}

cv::Mat circShift(const cv::Mat& src, int dx, int dy)
{
    if (src.empty())
        return cv::Mat(src.size(), src.type());

    cv::Mat horizontal(src.size(), src.type());
    shiftColumns(src, horizontal, wrapShift(dx, src.cols));
    cv::Mat result(src.size(), src.type());
    shiftRows(horizontal, result, wrapShift(dy, src.rows));
    return result;
}

cv::Mat placePsf(const cv::Mat& psf, cv::Size size)
{
    CV_Assert(psf.type() == CV_32FC1);
    const int dH = size.height - psf.rows;
    const int dW = size.width - psf.cols;
    if (dH < 0 || dW < 0)
        CV_Error(cv::Error::StsBadSize,
                 cv::format("PSF %dx%d is larger than the %dx%d image", psf.cols, psf.rows,
                            size.width, size.height));

    cv::Mat placed = cv::Mat::zeros(size, CV_32FC1);
    if (placed.empty())
        return placed;
    const cv::Point offset = psfPlacement(psf.size(), size);
    for (int i = 0; i < psf.rows; ++i) {
        const float* src = psf.ptr<float>(i);
        float* dst = placed.ptr<float>((i + offset.y) % size.height);
        for (int j = 0; j < psf.cols; ++j)
            dst[(j + offset.x) % size.width] = src[j];
    }
    return placed;
}

cv::Mat psf2otf(const cv::Mat& psf, cv::Size size)
{
    if (size.width == -1 || size.height == -1)
        size = psf.size();
    return fft2(placePsf(psf, size));
}

}  // namespace sorvel::wiener
