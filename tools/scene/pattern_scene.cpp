/*
 * Renders a grid pattern by evaluating its level directly at each pixel, blur included, without
 * running an image filter. renderPatternScene turns a pixel position into grid coordinates, where
 * patternValue combines two 1-D trains, one per axis, or sums tabulated discs into a coverage
 * between about 0 and 1. A round Gaussian is unchanged by rotation and splits into one factor per
 * axis, so blurring in grid coordinates equals blurring the picture. Coverage then becomes counts,
 * and noise, clamping and rounding follow in that order.
 */
#include "pattern_scene.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvel::scene {

namespace {

double normalCdf(double z)
{
    return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

// A 1-D train of intervals [a, b) + k * period, blurred by sigma (or
// point-sampled when sigma is 0).
struct IntervalTrain {
    double a, b, period, sigma;
    double operator()(double u) const
    {
        // floor rather than truncation keeps negative u right: with a = 4, b = 12, period 16, u =
        // -3 gives floor(-7 / 16) = -1 and w = 13, outside the interval.
        const double w = u - period * std::floor((u - a) / period);  // in [a, a + period)
        if (sigma <= 0.0)
            return w < b ? 1.0 : 0.0;
        // Copies further than about 7 sigma away add nothing noticeable; the extra one allows for
        // w lying anywhere in its period. Period 32 and sigma 2 give m = 2, so five copies.
        const int m = static_cast<int>(std::ceil(7.0 * sigma / period)) + 1;
        double v = 0.0;
        for (int k = -m; k <= m; ++k)
            v += normalCdf((w - a - k * period) / sigma) - normalCdf((w - b - k * period) / sigma);
        return v;
    }
};

// Radial profile of a disc of radius r0 blurred by sigma, tabulated.
class BlurredDisc {
public:
    BlurredDisc(double r0, double sigma) : r0_(r0), sigma_(sigma)
    {
        if (sigma <= 0.0)
            return;
        reach_ = r0 + 8.0 * sigma;
        // The two spare entries let the interpolation read entry i + 1 up to the reach.
        const int n = static_cast<int>(reach_ / kStep) + 2;
        table_.resize(n);
        const int q = 400;
        for (int i = 0; i < n; ++i) {
            const double r = i * kStep;
            double s = 0.0;
            for (int j = 0; j <= q; ++j) {  // Simpson over the chord heights
                // Slices the disc into chords at height y, seen from a point at distance r on the
                // x axis. Each chord adds its Gaussian weight across y times the blurred interval
                // [-h, h] along x. Simpson's weights 1, 4, 2, ..., 4, 1 need q to be even.
                const double y = -r0 + 2.0 * r0 * j / q;
                const double h = std::sqrt(std::max(0.0, r0 * r0 - y * y));
                const double f = std::exp(-0.5 * y * y / (sigma * sigma)) /
                                 (sigma * std::sqrt(2.0 * CV_PI)) *
                                 (normalCdf((h - r) / sigma) - normalCdf((-h - r) / sigma));
                s += f * (j == 0 || j == q ? 1.0 : (j % 2 ? 4.0 : 2.0));
            }
            table_[i] = s * (2.0 * r0 / q) / 3.0;
        }
    }
    double reach() const { return sigma_ > 0.0 ? reach_ : r0_; }
    double operator()(double r) const
    {
        if (sigma_ <= 0.0)
            return r < r0_ ? 1.0 : 0.0;
        const double x = r / kStep;
        const int i = static_cast<int>(x);
        if (i + 1 >= static_cast<int>(table_.size()))
            return 0.0;
        return table_[i] + (table_[i + 1] - table_[i]) * (x - i);
    }

private:
    static constexpr double kStep = 0.005;
    double r0_, sigma_, reach_ = 0.0;
    std::vector<double> table_;
};

double patternValue(const PatternScene& s, const IntervalTrain& x, const BlurredDisc& disc, double u,
                    double v)
{
    switch (s.pattern) {
    case Pattern::chessboard: {
        const double a = x(u), b = x(v);
        // Exclusive or of the two axes: 1 where just one train is on. The terms are products of
        // per-axis factors, so the formula also holds for blurred values.
        return a + b - 2.0 * a * b;
    }
    case Pattern::squares:
        return x(u) * x(v);
    case Pattern::lines: {
        const double a = x(u), b = x(v);
        // Union of both line sets; subtracting a * b keeps crossings at 1 instead of 2.
        return a + b - a * b;
    }
    case Pattern::discs: {
        double sum = 0.0;
        const double p = s.pitch, reach = disc.reach();
        // Disc centres sit at multiples of the pitch, and only those whose blurred reach can touch
        // (u, v) are visited. Blur is linear, so neighbouring tails simply add.
        const int i0 = static_cast<int>(std::floor((u - reach) / p)), i1 = static_cast<int>(std::ceil((u + reach) / p));
        const int j0 = static_cast<int>(std::floor((v - reach) / p)), j1 = static_cast<int>(std::ceil((v + reach) / p));
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
                sum += disc(std::hypot(u - i * p, v - j * p));
        return sum;
    }
    }
    return 0.0;
}

IntervalTrain trainFor(const PatternScene& s)
{
    const double p = s.pitch;
    switch (s.pattern) {
    case Pattern::chessboard:
        return {0.0, p, 2.0 * p, s.sigma};
    case Pattern::squares:
        return {0.25 * p, 0.75 * p, p, s.sigma};
    case Pattern::lines:
        return {-0.125 * p, 0.125 * p, p, s.sigma};
    case Pattern::discs:
        break;
    }
    return {0.0, p, 2.0 * p, s.sigma};
}

}  // namespace

const char* patternName(Pattern p)
{
    switch (p) {
    case Pattern::chessboard: return "chessboard";
    case Pattern::squares: return "squares";
    case Pattern::discs: return "discs";
    case Pattern::lines: return "lines";
    }
    return "?";
}

cv::Mat renderPatternScene(const PatternScene& s)
{
    const IntervalTrain train = trainFor(s);
    const BlurredDisc disc(0.25 * s.pitch, s.sigma);
    const double c = std::cos(s.angleDeg * CV_PI / 180.0), sn = std::sin(s.angleDeg * CV_PI / 180.0);
    // Puts the grid origin a fraction of a pitch off the image centre: a 256 x 256 scene with
    // pitch 16 gets (133.92, 131.36).
    const double cx = 0.5 * s.size.width + 0.37 * s.pitch, cy = 0.5 * s.size.height + 0.21 * s.pitch;
    // The sharp scene is averaged over 8 x 8 points per pixel (area sampling).
    const int sub = s.sigma > 0.0 ? 1 : 8;
    cv::Mat out(s.size, CV_32FC1);
    // Workers write separate rows and only read the train and the table; the random noise is left
    // until after the loop, so thread scheduling cannot change it.
    cv::parallel_for_(cv::Range(0, s.size.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* row = out.ptr<float>(y);
            for (int x = 0; x < s.size.width; ++x) {
                double acc = 0.0;
                for (int j = 0; j < sub; ++j)
                    for (int i = 0; i < sub; ++i) {
                        // With 8 samples the offsets run from -0.4375 to 0.4375 around the pixel
                        // centre, which lies at whole coordinates.
                        const double px = x - cx + (sub > 1 ? (i + 0.5) / sub - 0.5 : 0.0);
                        const double py = y - cy + (sub > 1 ? (j + 0.5) / sub - 0.5 : 0.0);
                        acc += patternValue(s, train, disc, c * px + sn * py, -sn * px + c * py);
                    }
                row[x] = static_cast<float>(s.low + (s.high - s.low) * acc / (sub * sub));
            }
        }
    });
    if (s.noise > 0.0) {
        cv::Mat noise(s.size, CV_32FC1);
        cv::RNG rng(s.seed);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, s.noise);
        out += noise;
    }
    cv::Mat samples(s.size, CV_16UC1);
    for (int y = 0; y < out.rows; ++y) {
        const float* row = out.ptr<float>(y);
        unsigned short* dst = samples.ptr<unsigned short>(y);
        for (int x = 0; x < out.cols; ++x) {
            // Noise can push a value outside the 16-bit range, so it is clamped before the cast.
            const double v = std::clamp(static_cast<double>(row[x]), 0.0, 65535.0);
            // In 8-bit mode 8000 becomes level 31, stored as 7967; level 255 lands exactly on
            // 65535.
            dst[x] = static_cast<unsigned short>(s.eightBit ? 257.0 * std::round(v / 257.0)
                                                            : std::round(v));
        }
    }
    return samples;
}

}  // namespace sorvel::scene
