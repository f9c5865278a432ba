// Moving samples between 16-bit images and the float image the algorithm
// works on.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::pipeline {

// The CV_32FC1 working image of `image` (CV_16UC1, any ROI): image -
// background per sample, saturating at 0, or the image itself when
// `background` is empty. CAUTION: a background must have the image's size.
cv::Mat toFloatImage(const cv::Mat& image, const cv::Mat& background);

// dst = image - background, saturating at 0 (a copy of the image when
// `background` is empty). `dst` is a CV_16UC1 image of the image's size; it
// may be the image itself. Rows run as a parallel loop (parallel/stripes.h).
void subtractBackground(const cv::Mat& image, const cv::Mat& background, cv::Mat& dst);

// Sample value of a float: truncated toward zero and clamped to 0..65535;
// NaN gives 0.
inline unsigned short toSample(float v)
{
    if (v >= 65535.0f)
        return 65535;
    return v >= 1.0f ? static_cast<unsigned short>(v) : 0;
}

// out[c] = toSample(src[c] * scale) for one row of `cols` samples, eight
// at once.
void writeSampleRow(const float* src, float scale, unsigned short* out, int cols);

// Writes the CV_32FC1 `result` into the CV_16UC1 `dst` of the same size,
// each element multiplied by `scale` in single precision first and then
// converted as toSample does. Rows run as a parallel loop (parallel/stripes.h).
void writeSamples(const cv::Mat& result, float scale, cv::Mat& dst);

}  // namespace sorvel::pipeline
