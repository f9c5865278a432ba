/*
 * Renders two kernels on odd square grids centred on the origin: a Gaussian sampled at pixel
 * centres in rotated coordinates, and a segment whose length is divided exactly among the pixels
 * by clipping it to each one's square.
 */
#include "psf/directional_psf.h"

#include <algorithm>
#include <cmath>

namespace sorvel::psf {

namespace {

constexpr double kReachSigmas = 3.0;

// The part of the segment p + t d, t in [0, 1], inside the square of
// pixel (x, y), as a share of t (Liang and Barsky's clipping).
double shareInside(cv::Point2d p, cv::Point2d d, int x, int y)
{
    double lo = 0.0, hi = 1.0;
    auto clip = [&](double q, double r) {
        // The part where q * t <= r.
        if (q == 0.0)
            return r >= 0.0;
        const double t = r / q;
        if (q < 0.0)
            lo = std::max(lo, t);
        else
            hi = std::min(hi, t);
        return lo <= hi;
    };
    // For length 3 at angle 0, p.x = -1.5 and d.x = 3: pixel x = 1 raises lo to 2/3 and leaves hi
    // at 1, a share of 1/3.
    const bool inside = clip(-d.x, p.x - (x - 0.5)) && clip(d.x, (x + 0.5) - p.x) &&
                        clip(-d.y, p.y - (y - 0.5)) && clip(d.y, (y + 0.5) - p.y);
    return inside ? hi - lo : 0.0;
}

}  // namespace

cv::Mat ellipticalGaussianKernel(double along, double across, double angleDeg)
{
    CV_Assert(along > 0.0 && across > 0.0 && std::isfinite(along) && std::isfinite(across) &&
              std::max(along, across) < 1e4 && std::isfinite(angleDeg));
    const int half = static_cast<int>(std::ceil(kReachSigmas * std::max(along, across)));
    const double a = angleDeg * CV_PI / 180.0, c = std::cos(a), s = std::sin(a);
    cv::Mat k(2 * half + 1, 2 * half + 1, CV_64FC1);
    for (int y = -half; y <= half; ++y)
        for (int x = -half; x <= half; ++x) {
            const double u = (c * x + s * y) / along, v = (-s * x + c * y) / across;
            k.at<double>(y + half, x + half) = std::exp(-0.5 * (u * u + v * v));
        }
    return k / cv::sum(k)[0];
}

cv::Mat streakKernel(double length, double angleDeg)
{
    CV_Assert(length > 0.0 && std::isfinite(length) && length < 1e4 && std::isfinite(angleDeg));
    const double a = angleDeg * CV_PI / 180.0;
    const cv::Point2d d(length * std::cos(a), length * std::sin(a));
    const cv::Point2d start = -0.5 * d;
    // An end lies at most length / 2 from the middle along either axis, and a square starts half a
    // pixel before its centre: length 3 gives half = 2.
    const int half = static_cast<int>(std::ceil(0.5 * length + 0.5));
    cv::Mat k = cv::Mat::zeros(2 * half + 1, 2 * half + 1, CV_64FC1);
    for (int y = -half; y <= half; ++y)
        for (int x = -half; x <= half; ++x)
            k.at<double>(y + half, x + half) = shareInside(start, d, x, y);
    // The shares add up to 1 already, but for rounding.
    return k / cv::sum(k)[0];
}

}  // namespace sorvel::psf
