/*
 * Samples each blur's shape on an odd-sided grid centred on the middle element, and gives it a sum
 * of 1 so that blurring keeps a picture's mean level. The grid's half side follows from the blur's
 * size, four sigmas for a Gaussian. The defocus builds on the disc and pads it before blurring it,
 * so that the result can widen; combining two kernels pads in the same way. The noisy Gaussian is
 * the exception: it is left unscaled.
 */
#include "blur_kernels.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace sorvel::scene {

namespace {

// The sum of `k` divides, so it must not be 0.
cv::Mat unitSum(const cv::Mat& k)
{
    return k / cv::sum(k)[0];
}

}  // namespace

cv::Mat discBlurKernel(double radius)
{
    const int r = static_cast<int>(std::ceil(radius));
    cv::Mat k(2 * r + 1, 2 * r + 1, CV_32FC1);
    constexpr int sub = 16;
    for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x) {
            // Only the ratios of the counts matter, as unitSum divides by their total: a pixel
            // wholly inside the disc counts 256, one half covered about 128.
            int inside = 0;
            for (int j = 0; j < sub; ++j)
                for (int i = 0; i < sub; ++i) {
                    const double px = x - 0.5 + (i + 0.5) / sub, py = y - 0.5 + (j + 0.5) / sub;
                    inside += px * px + py * py <= radius * radius;
                }
            k.at<float>(y + r, x + r) = static_cast<float>(inside);
        }
    return unitSum(k);
}

cv::Mat gaussianBlurKernel(double sigma)
{
    const int r = static_cast<int>(std::ceil(4.0 * sigma));
    const cv::Mat g = cv::getGaussianKernel(2 * r + 1, sigma, CV_32F);
    // getGaussianKernel gives a column of sum 1, so this product sums to 1 as well and needs no
    // unitSum.
    return g * g.t();
}

cv::Mat ellipticBlurKernel(double along, double across, double angleDeg)
{
    const int r = static_cast<int>(std::ceil(4.0 * std::max(along, across)));
    const double a = angleDeg * CV_PI / 180.0, c = std::cos(a), s = std::sin(a);
    cv::Mat k(2 * r + 1, 2 * r + 1, CV_32FC1);
    for (int y = -r; y <= r; ++y) {
        float* row = k.ptr<float>(y + r);
        for (int x = -r; x <= r; ++x) {
            // The offset along the ellipse's own axes, in sigmas; both sigmas must be above 0.
            const double p = (c * x + s * y) / along, q = (-s * x + c * y) / across;
            row[x + r] = static_cast<float>(std::exp(-0.5 * (p * p + q * q)));
        }
    }
    return unitSum(k);
}

cv::Mat defocusBlurKernel(double radius, double sigma)
{
    const cv::Mat disc = discBlurKernel(radius);
    const int g = static_cast<int>(std::ceil(4.0 * sigma));
    cv::Mat padded;
    // Room for the Gaussian's tails, which would otherwise be cut at the disc's edge: radius 3 and
    // sigma 0.5 give 7 + 2 * 2 = 11 elements a side.
    cv::copyMakeBorder(disc, padded, g, g, g, g, cv::BORDER_CONSTANT, cv::Scalar(0));
    const cv::Mat gauss = cv::getGaussianKernel(2 * g + 1, sigma, CV_32F);
    cv::Mat k;
    cv::sepFilter2D(padded, k, CV_32F, gauss, gauss, cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
    return unitSum(k);
}

cv::Mat motionBlurKernel(double length, double angleDeg)
{
    const double a = angleDeg * CV_PI / 180.0, c = std::cos(a), s = std::sin(a);
    // The 1 added leaves room for the second bilinear neighbour: length 5 gives r = 4, and the
    // farthest sample, near 6.5, falls on elements 6 and 7 of 0 to 8.
    const int r = static_cast<int>(std::ceil(0.5 * length)) + 1;
    cv::Mat k = cv::Mat::zeros(2 * r + 1, 2 * r + 1, CV_32FC1);
    // At least one point, so that length 0 gives a single element of 1 in the middle.
    const int points = std::max(1, static_cast<int>(std::ceil(64.0 * length)));
    for (int i = 0; i < points; ++i) {
        const double t = length * ((i + 0.5) / points - 0.5);
        const double x = r + t * c, y = r + t * s;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        k.at<float>(y0, x0) += static_cast<float>((1 - fx) * (1 - fy));
        k.at<float>(y0, x0 + 1) += static_cast<float>(fx * (1 - fy));
        k.at<float>(y0 + 1, x0) += static_cast<float>((1 - fx) * fy);
        k.at<float>(y0 + 1, x0 + 1) += static_cast<float>(fx * fy);
    }
    return unitSum(k);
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
