#include "wiener/psf_placement.h"

namespace sorvel::wiener {

void checkPsfFits(cv::Size psf, cv::Size size)
{
    if (psf.height > size.height || psf.width > size.width)
        CV_Error(cv::Error::StsBadSize,
                 cv::format("PSF %dx%d is larger than the %dx%d image", psf.width, psf.height,
                            size.width, size.height));
}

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

}  // namespace sorvel::wiener
