#include "blur_kernels.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace sorvel::scene {

cv::Mat discBlurKernel(double radius)
{
    const int r = static_cast<int>(std::ceil(radius));
    cv::Mat k(2 * r + 1, 2 * r + 1, CV_32FC1);
    constexpr int sub = 16;
    for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x) {
            int inside = 0;
            for (int j = 0; j < sub; ++j)
                for (int i = 0; i < sub; ++i) {
                    const double px = x - 0.5 + (i + 0.5) / sub, py = y - 0.5 + (j + 0.5) / sub;
                    inside += px * px + py * py <= radius * radius;
                }
            k.at<float>(y + r, x + r) = static_cast<float>(inside);
        }
    return k / cv::sum(k)[0];
}

cv::Mat gaussianBlurKernel(double along, double across, double angleDeg)
{
    if (across < 0.0)
        across = along;
    const int r = static_cast<int>(std::ceil(4.0 * std::max(along, across)));
    const double a = angleDeg * CV_PI / 180.0, c = std::cos(a), s = std::sin(a);
    cv::Mat k(2 * r + 1, 2 * r + 1, CV_32FC1);
    for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x) {
            const double u = (c * x + s * y) / along, v = (-s * x + c * y) / across;
            k.at<float>(y + r, x + r) = static_cast<float>(std::exp(-0.5 * (u * u + v * v)));
        }
    return k / cv::sum(k)[0];
}

cv::Mat motionBlurKernel(double length, double angleDeg)
{
    const double a = angleDeg * CV_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const int r = static_cast<int>(std::ceil(0.5 * length + 0.5));
    cv::Mat k = cv::Mat::zeros(2 * r + 1, 2 * r + 1, CV_32FC1);
    // Points evenly along the streak, each in the pixel square it falls in.
    const int points = std::max(1, static_cast<int>(std::ceil(length * 4096)));
    for (int i = 0; i < points; ++i) {
        const double t = ((i + 0.5) / points - 0.5) * length;
        const int x = static_cast<int>(std::lround(t * c)), y = static_cast<int>(std::lround(t * s));
        k.at<float>(y + r, x + r) += 1.0f;
    }
    return k / cv::sum(k)[0];
}

cv::Mat combinedKernel(const cv::Mat& first, const cv::Mat& second)
{
    const int padX = second.cols / 2, padY = second.rows / 2;
    cv::Mat wide;
    cv::copyMakeBorder(first, wide, padY, padY, padX, padX, cv::BORDER_CONSTANT, 0);
    cv::Mat out;
    cv::filter2D(wide, out, CV_32F, second, cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
    return out / cv::sum(out)[0];
}

}  // namespace sorvel::scene
