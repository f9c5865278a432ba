#include "grid/pyramid.h"

#include <opencv2/imgproc.hpp>

namespace sorvel::grid {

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
            // Whole 2 x 2 blocks, averaged in the frame's own type (rounded
            // to whole counts, far below any noise) and converted after, so
            // the frame is read once and never converted whole.
            const cv::Size half(frame_.cols / 2, frame_.rows / 2);
            cv::Mat averaged;
            cv::resize(frame_(cv::Rect(0, 0, 2 * half.width, 2 * half.height)), averaged, half, 0, 0,
                       cv::INTER_AREA);
            averaged.convertTo(m, CV_32F);
        } else {
            cv::pyrDown(levels_[l - 1], m, size(l), cv::BORDER_REFLECT101);
        }
        levels_.push_back(m);
    }
}

cv::Mat Pyramid::region(int level, cv::Rect rect) const
{
    if (level > 0) {
        CV_Assert(level < static_cast<int>(levels_.size()));
        return levels_[level](rect);
    }
    cv::Mat out;
    frame_(rect).convertTo(out, CV_32F);
    return out;
}

}  // namespace sorvel::grid
