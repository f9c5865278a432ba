#include "psf/noise_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sorvel::psf {

namespace {

constexpr int kMostRows = 64;
constexpr int kMostColumns = 4096;
// The median of |x| for a normal x of standard deviation 1.
constexpr double kHalfNormalMedian = 0.6744897501960817;
// The Laplacian's RMS gain on white noise: sqrt(sum of its squared weights).
constexpr double kLaplacianGain = 6.0;

// `count` positions spread evenly over [1, length - 1), in order.
std::vector<int> spread(int length, int count)
{
    const int inner = length - 2;
    const int n = std::min(count, inner);
    std::vector<int> at(n);
    for (int t = 0; t < n; ++t)
        at[t] = 1 + static_cast<int>(static_cast<std::int64_t>(t) * inner / n);
    return at;
}

// The median of whole numbers, interpolated within the value it falls on
// as if that value's count were spread evenly over [m - 1/2, m + 1/2]: a
// noise of a few counts gives magnitudes of only a few distinct values,
// and the plain median would move in whole steps.
double integerMedian(std::vector<float>& values)
{
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
    const float m = values[half];
    std::size_t below = 0, equal = 0;
    for (const float v : values) {
        below += v < m;
        equal += v == m;
    }
    return std::max(0.0, m - 0.5 + (static_cast<double>(values.size()) / 2.0 - below) / equal);
}

}  // namespace

NoiseEstimate estimateNoise(const psf::ScenePixels& scene)
{
    return estimateNoise(scene, cv::Rect(0, 0, scene.cols(), scene.rows()));
}

NoiseEstimate estimateNoise(const psf::ScenePixels& scene, cv::Rect region)
{
    NoiseEstimate e;
    e.sigma = kRoundingNoise;
    region &= cv::Rect(0, 0, scene.cols(), scene.rows());
    if (region.height < 3 || region.width < 3) {
        e.noiseToSignal = kMostNoiseToSignal;
        return e;
    }
    std::vector<int> rows = spread(region.height, kMostRows);
    std::vector<int> cols = spread(region.width, kMostColumns);
    for (int& y : rows)
        y += region.y;
    for (int& x : cols)
        x += region.x;
    std::vector<float> magnitude;
    magnitude.reserve(rows.size() * cols.size());
    double sum = 0.0, squares = 0.0;
    for (const int y : rows) {
        const psf::ScenePixels::Row above = scene.row(y - 1), here = scene.row(y),
                                    below = scene.row(y + 1);
        for (const int x : cols) {
            // Exact in float: at most 16 * 65535 in magnitude, in integers.
            auto second = [x](const psf::ScenePixels::Row& r) {
                return r[x - 1] - 2.0f * r[x] + r[x + 1];
            };
            magnitude.push_back(std::abs(second(above) - 2.0f * second(here) + second(below)));
            const double v = here[x];
            sum += v;
            squares += v * v;
        }
    }
    const std::size_t n = magnitude.size();
    const double median = integerMedian(magnitude);
    e.sigma = std::max(median / (kHalfNormalMedian * kLaplacianGain), kRoundingNoise);
    const double mean = sum / n;
    e.variance = std::max(squares / n - mean * mean, 0.0);
    const double signal = e.variance - e.sigma * e.sigma;
    e.noiseToSignal = signal > 0.0 ? std::min(kNoiseGain * e.sigma / std::sqrt(signal), kMostNoiseToSignal)
                                   : kMostNoiseToSignal;
    return e;
}

}  // namespace sorvel::psf
