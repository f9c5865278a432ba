// "Photo-like" chessboards standing in for real photographs: a printed board
// with a white margin on an unevenly lit table with a few objects, seen
// under a mild perspective and rotation, rendered at 4x resolution with a
// little optical blur and area-averaged down (so the sharp picture has a
// blur of about 0.5 to 0.8 px of its own), then blurred by a known
// Gaussian, given noise and quantised to 8 bits (widened by 257).
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::scene {

struct PhotoScene {
    cv::Mat sharp;       // CV_32FC1, counts, before the blur under test
    cv::Mat clean;       // CV_32FC1, counts, blurred, before the noise and the levels
    cv::Mat blurred;     // CV_16UC1, 8-bit levels times 257
    cv::Mat board;       // CV_8UC1 mask of the cell grid
    std::vector<cv::Point> corners;  // the grid's outer corners
    cv::Size cells;      // cells across and down
    double sharpSigma = 0.0;  // the sharp picture's own blur, approximately
};

// 640 x 480. Everything but `blurSigma` is drawn from `seed`; the noise has a
// standard deviation of `noise` counts. A `discRadius` above 0 blurs by a
// uniform disc of that radius instead of the Gaussian.
PhotoScene renderPhotoScene(double blurSigma, std::uint64_t seed, double noise = 100.0,
                            double discRadius = 0.0);

// The same scene of `seed` blurred by `kernel` (CV_32FC1, unit sum, its
// middle element the centre; blur_kernels.h).
PhotoScene renderPhotoScene(const cv::Mat& kernel, std::uint64_t seed, double noise = 100.0);

}  // namespace sorvel::scene
