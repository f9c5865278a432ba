// Moving samples between the caller's 16-bit vectors and the float image
// the algorithm works on.
#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::entry {

// Columns and rows of `count` row-major samples in `height` rows. Throws
// cv::Exception naming both when the count is not a whole number of rows.
cv::Size sampleGrid(std::size_t count, int height);

// The CV_32FC1 working image: image - background per sample, saturating at
// 0, or the image itself when `background` is empty. Reads the caller's
// vectors and writes neither. CAUTION: both vectors (unless background is
// empty) must hold grid.area() samples.
cv::Mat toFloatImage(const std::vector<unsigned short>& image,
                     const std::vector<unsigned short>& background, cv::Size grid);

// Sample value of a float: truncated toward zero and clamped to 0..65535;
// NaN gives 0.
inline unsigned short toSample(float v)
{
    if (v >= 65535.0f)
        return 65535;
    return v >= 1.0f ? static_cast<unsigned short>(v) : 0;
}

// Overwrites `image` in row-major order with the samples of the CV_32FC1
// `result`, each multiplied by `scale` in single precision first, keeping
// its storage. CAUTION: image.size() == result.total().
void writeBack(const cv::Mat& result, std::vector<unsigned short>& image, float scale = 1.0f);

}  // namespace sorvel::entry
