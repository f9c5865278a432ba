// Where the transfer function's PSF goes in an image-sized matrix: padded
// with zeros (the larger half of an odd padding on top and left) and shifted
// circularly so that its centre element sits at the origin.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::wiener {

// Shift normalised into [0, length); the remainder takes the dividend's
// sign. CAUTION: length > 0.
inline int wrapShift(int shift, int length)
{
    return (length + shift % length) % length;
}

// Throws cv::Exception naming both sizes when `psf` does not fit `size`.
void checkPsfFits(cv::Size psf, cv::Size size);

// The padding and shift move PSF element (i, j) to ((i + offset.y) mod rows,
// (j + offset.x) mod cols) of `size`; both offsets lie in [0, size).
// CAUTION: the PSF must fit and `size` be non-empty.
cv::Point psfPlacement(cv::Size psf, cv::Size size);

}  // namespace sorvel::wiener
