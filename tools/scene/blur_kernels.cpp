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

}  // namespace sorvel::scene
