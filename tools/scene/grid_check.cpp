#include "grid_check.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace sorvel::scene {

double pastMask(const std::vector<cv::Point>& corners, const cv::Mat& mask)
{
    cv::Mat outside, distance;
    cv::bitwise_not(mask, outside);
    cv::distanceTransform(outside, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    double most = 0.0;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2d a = corners[k], b = corners[(k + 1) % 4];
        for (int s = 0; s <= 32; ++s) {
            const cv::Point2d p = a + (b - a) * (s / 32.0);
            const cv::Point q(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
            if (q.x < 0 || q.y < 0 || q.x >= mask.cols || q.y >= mask.rows)
                return HUGE_VAL;
            most = std::max(most, static_cast<double>(distance.at<float>(q)));
        }
    }
    return most;
}

double angleError(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 90.0);
    return std::min(d, 90.0 - d);
}

}  // namespace sorvel::scene
