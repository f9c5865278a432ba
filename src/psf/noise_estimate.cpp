#include "psf/noise_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace sorvel::psf {

namespace {

// How many rows and columns each estimate reads at most: the whole noise
// of a camera (12 bins of brightness) needs fewer pixels than a window's
// white noise read exactly.
struct Sampling {
    int rows, columns;
};
constexpr Sampling kWindowSampling{64, 4096};
constexpr Sampling kImageSampling{32, 2048};
// The median of |x| for a normal x of standard deviation 1.
constexpr double kHalfNormalMedian = 0.6744897501960817;
// The Laplacian's RMS gain on white noise: sqrt(sum of its squared weights).
constexpr double kLaplacianGain = 6.0;
// Brightness bins of equal counts for a noise that grows with the signal.
constexpr int kBrightnessBins = 12;
// A JPEG's block edges: in flat stretches of the rows, the samples change
// across them this much more often than elsewhere (8-bit frames with
// noise, no JPEG: 0.03 to 0.11; JPEG at quality 70 to 95: 0.77 to 2.6).
constexpr double kBlockContrast = 0.35;
// The least noise of a JPEG of 8-bit levels, in levels: JPEG at quality 70
// to 95 over noise of 100 counts leaves an error of about this, which the
// Laplacian reads at less than half.
constexpr double kJpegLevels = 2.0;
// A step this large is 8-bit levels (widened by 256 or 257).
constexpr double kEightBitStep = 256.0;
constexpr int kBlock = 8;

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

double sigmaOfMedian(std::vector<float>& magnitudes)
{
    return integerMedian(magnitudes) / (kHalfNormalMedian * kLaplacianGain);
}

// What the Laplacian saw at the sampled pixels: its magnitude and the
// 3 x 3 mean; and the rows' neighbour differences for the blocks.
struct Samples {
    std::vector<float> magnitude, brightness;
    std::int64_t step = 0;  // the levels' common divisor so far
    // Per phase x mod 8 of a difference p(x + 1) - p(x) in a flat stretch:
    // how many of them are not 0, and how many there are.
    double blockSum[kBlock] = {};
    std::int64_t blockCount[kBlock] = {};
};

void readRow(const ScenePixels& scene, int y, const std::vector<int>& cols, Samples& s)
{
    const ScenePixels::Row above = scene.row(y - 1), here = scene.row(y), below = scene.row(y + 1);
    for (const int x : cols) {
        // Exact in float: at most 16 * 65535 in magnitude, in integers.
        auto second = [x](const ScenePixels::Row& r) { return r[x - 1] - 2.0f * r[x] + r[x + 1]; };
        s.magnitude.push_back(std::abs(second(above) - 2.0f * second(here) + second(below)));
        float sum = 0.0f;
        for (int d = -1; d <= 1; ++d)
            sum += above[x + d] + here[x + d] + below[x + d];
        s.brightness.push_back(sum / 9.0f);
        if (s.step != 1)
            s.step = std::gcd(s.step, static_cast<std::int64_t>(here[x]));
    }
}

// The jumps of a whole row, for the blocks: where the row is flat (no
// jump of more than a level there and beside), how often the samples
// change, per phase.
void readBlocks(const ScenePixels& scene, int y, int left, int width, double level, Samples& s)
{
    const ScenePixels::Row row = scene.row(y);
    for (int x = left + 1; x + 2 < left + width; ++x) {
        const double d = std::abs(row[x + 1] - row[x]);
        const double before = std::abs(row[x] - row[x - 1]), after = std::abs(row[x + 2] - row[x + 1]);
        if (d > level || before > level || after > level)
            continue;
        s.blockSum[x % kBlock] += d > 0.0 ? 1.0 : 0.0;
        ++s.blockCount[x % kBlock];
    }
}

Samples readSamples(const ScenePixels& scene, cv::Rect region, Sampling most)
{
    Samples s;
    std::vector<int> rows = spread(region.height, most.rows);
    std::vector<int> cols = spread(region.width, most.columns);
    for (int& x : cols)
        x += region.x;
    s.magnitude.reserve(rows.size() * cols.size());
    s.brightness.reserve(rows.size() * cols.size());
    for (const int row : rows)
        readRow(scene, region.y + row, cols, s);
    return s;
}

// The block statistics of the same rows, whole (at most `most.columns`).
void readBlockRows(const ScenePixels& scene, cv::Rect region, Sampling most, double level, Samples& s)
{
    for (const int row : spread(region.height, most.rows))
        readBlocks(scene, region.y + row, region.x, std::min(region.width, most.columns), level, s);
}

// The variance averaged over bins of brightness of equal counts (ties in
// one bin): each bin's noise read by its own median.
double binnedVariance(const Samples& s)
{
    const std::size_t n = s.magnitude.size();
    std::vector<float> sorted = s.brightness;
    std::vector<float> bounds;
    for (int b = 1; b < kBrightnessBins; ++b) {
        const std::size_t at = n * static_cast<std::size_t>(b) / kBrightnessBins;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
        bounds.push_back(sorted[at]);
    }
    std::sort(bounds.begin(), bounds.end());
    std::vector<std::vector<float>> bins(kBrightnessBins);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = std::upper_bound(bounds.begin(), bounds.end(), s.brightness[i]) - bounds.begin();
        bins[static_cast<std::size_t>(b)].push_back(s.magnitude[i]);
    }
    double sum = 0.0;
    for (std::vector<float>& bin : bins)
        if (!bin.empty()) {
            const double sigma = sigmaOfMedian(bin);
            sum += sigma * sigma * static_cast<double>(bin.size());
        }
    return sum / static_cast<double>(n);
}

// Whether one phase of the flat rows' changes stands out as a JPEG's block
// edges: more often than the other phases' by kBlockContrast of theirs.
bool showsBlocks(const Samples& s)
{
    double rate[kBlock];
    for (int p = 0; p < kBlock; ++p) {
        if (s.blockCount[p] == 0)
            return false;
        rate[p] = s.blockSum[p] / static_cast<double>(s.blockCount[p]);
    }
    const int top = static_cast<int>(std::max_element(rate, rate + kBlock) - rate);
    double rest = 0.0;
    for (int p = 0; p < kBlock; ++p)
        if (p != top)
            rest += rate[p] / (kBlock - 1);
    return rate[top] > (1.0 + kBlockContrast) * rest;
}

cv::Rect clipped(const ScenePixels& scene, cv::Rect region)
{
    return region & cv::Rect(0, 0, scene.cols(), scene.rows());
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
    region = clipped(scene, region);
    if (region.height < 3 || region.width < 3)
        return e;
    Samples s = readSamples(scene, region, kWindowSampling);
    e.sigma = std::max(sigmaOfMedian(s.magnitude), kRoundingNoise);
    e.step = static_cast<double>(std::max<std::int64_t>(1, s.step));
    return e;
}

NoiseEstimate estimateImageNoise(const psf::ScenePixels& scene, cv::Rect region)
{
    NoiseEstimate e;
    e.sigma = kRoundingNoise;
    region = clipped(scene, region);
    if (region.height < 3 || region.width < 3)
        return e;
    Samples s = readSamples(scene, region, kImageSampling);
    e.step = static_cast<double>(std::max<std::int64_t>(1, s.step));
    if (e.step >= kEightBitStep) {
        readBlockRows(scene, region, kImageSampling, e.step, s);
        e.blocks = showsBlocks(s);
    }
    const double rounding = e.step / std::sqrt(12.0);
    e.sigma = std::max({std::sqrt(binnedVariance(s)), rounding, e.blocks ? kJpegLevels * e.step : 0.0});
    return e;
}

}  // namespace sorvel::psf
