/*
 * Scores an image against a reference by the error left after the best straight-line fit of
 * levels, computed from running sums in one pass, and builds a border mask that can limit where it
 * is measured.
 */
#include "restoration_error.h"

#include <algorithm>
#include <cmath>

namespace sorvel::scene {

namespace {

cv::Mat asFloat(const cv::Mat& m)
{
    cv::Mat f;
    m.convertTo(f, CV_32F);
    return f;
}

}  // namespace

double fittedRmsError(const cv::Mat& imageAnyDepth, const cv::Mat& referenceAnyDepth,
                      const cv::Mat& mask)
{
    CV_Assert(imageAnyDepth.channels() == 1 && referenceAnyDepth.channels() == 1);
    CV_Assert(imageAnyDepth.size() == referenceAnyDepth.size() && mask.type() == CV_8UC1 &&
              mask.size() == imageAnyDepth.size());
    const cv::Mat image = asFloat(imageAnyDepth), reference = asFloat(referenceAnyDepth);
    // The mask must select at least one pixel, since the sums are divided by n.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (int r = 0; r < image.rows; ++r) {
        const float* x = image.ptr<float>(r);
        const float* y = reference.ptr<float>(r);
        const uchar* m = mask.ptr<uchar>(r);
        for (int c = 0; c < image.cols; ++c)
            if (m[c]) {
                n += 1;
                sx += x[c];
                sy += y[c];
                sxx += double(x[c]) * x[c];
                sxy += double(x[c]) * y[c];
                syy += double(y[c]) * y[c];
            }
    }
    const double vx = sxx - sx * sx / n, cxy = sxy - sx * sy / n, vy = syy - sy * sy / n;
    // Removes what the fitted gain explains; a constant image explains nothing. Image 1, 2, 3
    // against reference 2, 4, 7 leaves 12.667 - 25 / 2 = 0.167, an RMS of 0.236.
    const double residual = vx > 0.0 ? vy - cxy * cxy / vx : vy;
    return std::sqrt(std::max(0.0, residual) / n);
}

cv::Mat borderBand(cv::Size size, int band)
{
    cv::Mat m(size, CV_8UC1, cv::Scalar(255));
    // Twice the band must fit within both sides.
    m(cv::Rect(band, band, size.width - 2 * band, size.height - 2 * band)).setTo(0);
    return m;
}

}  // namespace sorvel::scene
