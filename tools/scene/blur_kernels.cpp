#include "blur_kernels.h"

#include <cmath>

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

cv::Mat noisyGaussianKernel(cv::Size size, double noise, std::uint64_t seed)
{
    cv::Mat k(size, CV_64FC1);
    cv::RNG rng(seed);
    const double sx = size.width / 6.0, sy = size.height / 6.0;
    for (int i = 0; i < size.height; ++i)
        for (int j = 0; j < size.width; ++j) {
            const double dx = (j - size.width / 2) / sx, dy = (i - size.height / 2) / sy;
            k.at<double>(i, j) = std::exp(-0.5 * (dx * dx + dy * dy)) + noise * rng.gaussian(1.0);
        }
    return k;
}

}  // namespace sorvel::scene
