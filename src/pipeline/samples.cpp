#include "pipeline/samples.h"

#include <algorithm>

namespace sorvel::pipeline {

cv::Mat toFloatImage(const cv::Mat& image, const cv::Mat& background)
{
    CV_Assert(image.type() == CV_16UC1);
    CV_Assert(background.empty() || background.size() == image.size());
    cv::Mat out(image.size(), CV_32FC1);
    for (int r = 0; r < image.rows; ++r) {
        const unsigned short* src = image.ptr<unsigned short>(r);
        float* dst = out.ptr<float>(r);
        if (background.empty()) {
            for (int c = 0; c < image.cols; ++c)
                dst[c] = src[c];
        } else {
            const unsigned short* bg = background.ptr<unsigned short>(r);
            for (int c = 0; c < image.cols; ++c)
                dst[c] = src[c] > bg[c] ? static_cast<float>(src[c] - bg[c]) : 0.0f;
        }
    }
    return out;
}

void subtractBackground(const cv::Mat& image, const cv::Mat& background, cv::Mat& dst)
{
    CV_Assert(dst.type() == CV_16UC1 && dst.size() == image.size());
    for (int r = 0; r < image.rows; ++r) {
        const unsigned short* src = image.ptr<unsigned short>(r);
        unsigned short* out = dst.ptr<unsigned short>(r);
        if (background.empty()) {
            if (out != src)
                std::copy(src, src + image.cols, out);
        } else {
            const unsigned short* bg = background.ptr<unsigned short>(r);
            for (int c = 0; c < image.cols; ++c)
                out[c] = src[c] > bg[c] ? static_cast<unsigned short>(src[c] - bg[c]) : 0;
        }
    }
}

void writeSamples(const cv::Mat& result, float scale, cv::Mat& dst)
{
    CV_Assert(result.type() == CV_32FC1 && dst.type() == CV_16UC1 && result.size() == dst.size());
    for (int r = 0; r < result.rows; ++r) {
        const float* src = result.ptr<float>(r);
        unsigned short* out = dst.ptr<unsigned short>(r);
        for (int c = 0; c < result.cols; ++c)
            out[c] = toSample(src[c] * scale);
    }
}

}  // namespace sorvel::pipeline
