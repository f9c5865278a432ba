/*
 * Adds scaled Gaussian noise to a float image and returns 16-bit samples. One seeded field of unit
 * normals is scaled pixel by pixel, with a deviation that grows with the signal for shotRead, and
 * the sum is then rounded and clamped. The 8-bit and JPEG kinds round to multiples of 257, and
 * JPEG also sends those levels through an encoder and decoder in memory.
 */
#include "camera_noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace sorvel::bench {

namespace {

cv::Mat standardNormal(cv::Size size, std::uint64_t seed)
{
    cv::Mat n(size, CV_32FC1);
    cv::RNG(seed).fill(n, cv::RNG::NORMAL, 0.0, 1.0);
    return n;
}

// Rounded to whole steps of `step` counts, from 0 to `top` steps.
cv::Mat quantised(const cv::Mat& noisy, double step, double top)
{
    cv::Mat out(noisy.size(), CV_16UC1);
    for (int y = 0; y < noisy.rows; ++y) {
        const float* in = noisy.ptr<float>(y);
        unsigned short* row = out.ptr<unsigned short>(y);
        for (int x = 0; x < noisy.cols; ++x)
            row[x] = static_cast<unsigned short>(step * std::clamp(std::round(in[x] / step), 0.0, top));
    }
    return out;
}

}  // namespace

cv::Mat addCameraNoise(const cv::Mat& clean, const CameraNoise& noise, std::uint64_t seed)
{
    CV_Assert(clean.type() == CV_32FC1);
    const cv::Mat n = standardNormal(clean.size(), seed);
    cv::Mat noisy(clean.size(), CV_32FC1);
    for (int y = 0; y < clean.rows; ++y) {
        const float* c = clean.ptr<float>(y);
        const float* z = n.ptr<float>(y);
        float* out = noisy.ptr<float>(y);
        for (int x = 0; x < clean.cols; ++x) {
            // Negative counts add no shot variance. With sigma 100, gain 0.5 and 10000 counts the
            // variance is 10000 + 5000, a deviation of about 122.5.
            const double shot = noise.kind == NoiseKind::shotRead ? noise.gain * std::max(0.0f, c[x]) : 0.0;
            out[x] = static_cast<float>(c[x] + std::sqrt(noise.sigma * noise.sigma + shot) * z[x]);
        }
    }
    if (noise.kind == NoiseKind::white || noise.kind == NoiseKind::shotRead)
        return quantised(noisy, 1.0, 65535.0);
    // Step 257 takes level 255 to exactly 65535; 1000 counts round to level 4, stored as 1028.
    const cv::Mat levels = quantised(noisy, 257.0, 255.0);
    if (noise.kind == NoiseKind::eightBit)
        return levels;
    cv::Mat eight;
    levels.convertTo(eight, CV_8U, 1.0 / 257.0);
    std::vector<uchar> bytes;
    cv::imencode(".jpg", eight, bytes, {cv::IMWRITE_JPEG_QUALITY, noise.quality});
    cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE), wide;
    decoded.convertTo(wide, CV_16U, 257.0);
    return wide;
}

}  // namespace sorvel::bench
