#include "pipeline/channels.h"

#include <opencv2/imgproc.hpp>

#include "parallel/stripes.h"
#include "pipeline/samples.h"

namespace sorvel::pipeline {

namespace {

// The nearest 8-bit value of a 16-bit sample s / 257: no s lies halfway
// (2 s would be an odd multiple of 257).
inline unsigned char narrowed(unsigned short s)
{
    return static_cast<unsigned char>((s + 128u) / 257u);
}

template <class T>
void channelRows(const cv::Mat& image, int c, cv::Mat& plane, unsigned widen)
{
    const int n = image.channels(), cols = image.cols;
    parallel::forEachStripe(image.rows, [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const T* src = image.ptr<T>(r) + c;
            unsigned short* out = plane.ptr<unsigned short>(r);
            for (int x = 0; x < cols; ++x)
                out[x] = static_cast<unsigned short>(src[x * n] * widen);
        }
    });
}

template <class T, class Narrow>
void writeRows(const cv::Mat& restored, float scale, int c, cv::Mat& dst, Narrow narrow)
{
    const int n = dst.channels(), cols = dst.cols;
    parallel::forEachStripe(dst.rows, [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const float* src = restored.ptr<float>(r);
            T* out = dst.ptr<T>(r) + c;
            for (int x = 0; x < cols; ++x)
                out[x * n] = narrow(toSample(src[x] * scale));
        }
    });
}

template <class T>
void subtractRows(const cv::Mat& image, const cv::Mat& background, cv::Mat& dst)
{
    const int n = image.channels(), colours = colourChannels(image), cols = image.cols;
    parallel::forEachStripe(image.rows, [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            const T* src = image.ptr<T>(r);
            const T* bg = background.ptr<T>(r);
            T* out = dst.ptr<T>(r);
            for (int x = 0; x < cols * n; x += n) {
                for (int c = 0; c < colours; ++c)
                    out[x + c] = src[x + c] > bg[x + c] ? static_cast<T>(src[x + c] - bg[x + c]) : 0;
                if (n == 4)
                    out[x + 3] = src[x + 3];
            }
        }
    });
}

}  // namespace

bool isSupportedImageType(int type)
{
    const int depth = CV_MAT_DEPTH(type), channels = CV_MAT_CN(type);
    return (depth == CV_8U || depth == CV_16U) && (channels == 1 || channels == 3 || channels == 4);
}

int colourChannels(const cv::Mat& image)
{
    return image.channels() == 1 ? 1 : 3;
}

cv::Mat greyOf(const cv::Mat& image)
{
    if (image.channels() == 1)
        return image;
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

cv::Mat luminanceOf(const cv::Mat& image)
{
    if (image.empty() || image.type() == CV_16UC1)
        return image;
    const cv::Mat grey = greyOf(image);
    if (grey.depth() == CV_16U)
        return grey;
    cv::Mat wide;
    grey.convertTo(wide, CV_16U, 257.0);
    return wide;
}

void channelInto(const cv::Mat& image, int c, cv::Mat& plane)
{
    plane.create(image.size(), CV_16UC1);
    if (image.depth() == CV_8U)
        channelRows<unsigned char>(image, c, plane, 257u);
    else
        channelRows<unsigned short>(image, c, plane, 1u);
}

void writeChannel(const cv::Mat& restored, float scale, int c, cv::Mat& dst)
{
    CV_Assert(restored.type() == CV_32FC1 && restored.size() == dst.size());
    if (dst.depth() == CV_8U)
        writeRows<unsigned char>(restored, scale, c, dst, narrowed);
    else
        writeRows<unsigned short>(restored, scale, c, dst, [](unsigned short s) { return s; });
}

void subtractChannels(const cv::Mat& image, const cv::Mat& background, cv::Mat& dst)
{
    CV_Assert(dst.type() == image.type() && dst.size() == image.size());
    if (background.empty()) {
        image.copyTo(dst);
        return;
    }
    if (image.depth() == CV_8U)
        subtractRows<unsigned char>(image, background, dst);
    else
        subtractRows<unsigned short>(image, background, dst);
}

void copyAlpha(const cv::Mat& image, cv::Mat& dst)
{
    if (image.channels() == 4 && dst.channels() == 4)
        cv::mixChannels(image, dst, {3, 3});
}

}  // namespace sorvel::pipeline
