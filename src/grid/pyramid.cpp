#include "grid/pyramid.h"

#include <opencv2/imgproc.hpp>

namespace sorvel::grid {

namespace {

// Level 1: the average of every whole 2 x 2 block, on a 16-bit scale
// (rounded for 16-bit samples; 8-bit ones times 256), so that the frame is
// read once and never converted whole. Rows in parallel, each alone.
template <class T>
cv::Mat halve(const cv::Mat& frame)
{
    cv::Mat half(frame.rows / 2, frame.cols / 2, CV_16UC1);
    cv::parallel_for_(cv::Range(0, half.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const T* a = frame.ptr<T>(2 * y);
            const T* b = frame.ptr<T>(2 * y + 1);
            unsigned short* out = half.ptr<unsigned short>(y);
            for (int x = 0; x < half.cols; ++x) {
                const int sum = a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
                out[x] = static_cast<unsigned short>(sizeof(T) == 2 ? (sum + 2) >> 2 : sum << 6);
            }
        }
    });
    return half;
}

}  // namespace

Pyramid::Pyramid(const cv::Mat& frame) : frame_(frame), levels_(1)
{
    CV_Assert(frame.type() == CV_8UC1 || frame.type() == CV_16UC1);
}

int Pyramid::levelsWith(int minSide) const
{
    int n = 0;
    for (cv::Size s = frame_.size(); std::min(s.width, s.height) >= minSide; s = {s.width / 2, s.height / 2})
        ++n;
    return n;
}

cv::Size Pyramid::size(int level) const
{
    cv::Size s = frame_.size();
    if (level >= 1)
        s = {s.width / 2, s.height / 2};
    for (int l = 2; l <= level; ++l)
        s = {(s.width + 1) / 2, (s.height + 1) / 2};
    return s;
}

void Pyramid::prepare(int level)
{
    for (int l = static_cast<int>(levels_.size()); l <= level; ++l) {
        cv::Mat m;
        if (l == 1) {
            m = frame_.depth() == CV_16U ? halve<unsigned short>(frame_) : halve<unsigned char>(frame_);
        } else {
            cv::pyrDown(levels_[l - 1], m, size(l), cv::BORDER_REFLECT101);
        }
        levels_.push_back(m);
    }
}

cv::Mat Pyramid::region(int level, cv::Rect rect) const
{
    CV_Assert(level < static_cast<int>(levels_.size()));
    cv::Mat out;
    (level == 0 ? frame_ : levels_[level])(rect).convertTo(out, CV_32F);
    return out;
}

}  // namespace sorvel::grid
