// The frame at coarser scales, for looking at a grid whatever its pitch:
// level 0 is the frame itself, level 1 its 2 x 2 area averages, and every
// further level a Gaussian reduction of the one before (pyrDown's), which
// keeps a pattern too fine for that level from folding back into a coarser
// false one. A level's pixel (x, y) is centred on frame pixel
// 2^L (x, y) + offset(L). Levels 2 and up are made on demand, once each,
// level 2 straight from the frame; levels 0 and 1 are only read a region
// at a time, never converted or made whole.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::grid {

class Pyramid {
public:
    // `frame`: CV_8UC1 or CV_16UC1, shared, not copied.
    explicit Pyramid(const cv::Mat& frame);

    // Levels whose smaller side still has `minSide` pixels.
    int levelsWith(int minSide) const;
    cv::Size size(int level) const;
    // Makes levels 2 .. `level`, so that region() can be called from
    // several threads at once.
    void prepare(int level);
    // Pixels of `rect` (inside the level) as CV_32FC1, a new matrix. The
    // levels are kept as 16-bit samples. CAUTION: prepare(level) first.
    cv::Mat region(int level, cv::Rect rect) const;

    static double scale(int level) { return static_cast<double>(1 << level); }
    // Level 1 averages pixels 2x and 2x + 1; pyrDown centres its output on
    // every second input pixel, so the half pixel stays at every level.
    static double offset(int level) { return level == 0 ? 0.0 : 0.5; }
    // Frame coordinates of a level's position, and back.
    static cv::Point2d toFrame(int level, cv::Point2d p)
    {
        return p * scale(level) + cv::Point2d(offset(level), offset(level));
    }
    static cv::Point2d fromFrame(int level, cv::Point2d p)
    {
        return (p - cv::Point2d(offset(level), offset(level))) * (1.0 / scale(level));
    }

private:
    cv::Mat frame_;
    std::vector<cv::Mat> levels_;  // CV_16UC1; [0] and [1] stay empty
};

}  // namespace sorvel::grid
