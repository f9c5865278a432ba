#include "psf/noise_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include <opencv2/core/utility.hpp>

namespace sorvel::psf {

namespace {

// How many rows and columns each estimate reads at most: the whole noise
// of a camera (12 bins of brightness) needs fewer pixels than a window's
// white noise read exactly.
struct Sampling {
    int rows, columns;
};
constexpr Sampling kWindowSampling{64, 4096};
constexpr Sampling kImageSampling{32, 1024};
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

// What the Laplacian saw at the sampled pixels, row after row: its
// magnitude and the 3 x 3 mean; the levels' common divisor; and the rows'
// neighbour differences for the blocks.
struct Samples {
    std::vector<float> magnitude, brightness;
    std::int64_t step = 0;  // 0 while every sample read is 0
    // Per phase x mod 8 of a difference p(x + 1) - p(x) in a flat stretch:
    // how many of them are not 0, and how many there are.
    std::int64_t blockChanges[kBlock] = {};
    std::int64_t blockCount[kBlock] = {};
};

// One row's samples into its slots; returns the common divisor of its
// levels.
std::int64_t readRow(const ScenePixels& scene, int y, const std::vector<int>& cols, float* magnitude,
                     float* brightness)
{
    const ScenePixels::Row above = scene.row(y - 1), here = scene.row(y), below = scene.row(y + 1);
    std::int64_t step = 0;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const int x = cols[i];
        // Exact in float: at most 16 * 65535 in magnitude, in integers.
        auto second = [x](const ScenePixels::Row& r) { return r[x - 1] - 2.0f * r[x] + r[x + 1]; };
        magnitude[i] = std::abs(second(above) - 2.0f * second(here) + second(below));
        float sum = 0.0f;
        for (int d = -1; d <= 1; ++d)
            sum += above[x + d] + here[x + d] + below[x + d];
        brightness[i] = sum / 9.0f;
        if (step != 1)
            step = std::gcd(step, static_cast<std::int64_t>(here[x]));
    }
    return step;
}

// The rows in parallel, each into its own slots: the same samples in the
// same order for any thread count.
Samples readSamples(const ScenePixels& scene, cv::Rect region, Sampling most)
{
    const std::vector<int> rows = spread(region.height, most.rows);
    std::vector<int> cols = spread(region.width, most.columns);
    for (int& x : cols)
        x += region.x;
    Samples s;
    const std::size_t n = cols.size();
    s.magnitude.resize(rows.size() * n);
    s.brightness.resize(rows.size() * n);
    std::vector<std::int64_t> steps(rows.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(rows.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            steps[i] = readRow(scene, region.y + rows[i], cols, s.magnitude.data() + i * n,
                               s.brightness.data() + i * n);
    });
    for (const std::int64_t step : steps)
        s.step = std::gcd(s.step, step);
    return s;
}

// The jumps of a whole row, for the blocks: where the row is flat (no
// jump of more than a level there and beside), how often the samples
// change, per phase.
void readBlocks(const ScenePixels& scene, int y, int left, int width, double level,
                std::int64_t* changes, std::int64_t* count)
{
    const ScenePixels::Row row = scene.row(y);
    for (int x = left + 1; x + 2 < left + width; ++x) {
        const double d = std::abs(row[x + 1] - row[x]);
        const double before = std::abs(row[x] - row[x - 1]), after = std::abs(row[x + 2] - row[x + 1]);
        if (d > level || before > level || after > level)
            continue;
        changes[x % kBlock] += d > 0.0 ? 1 : 0;
        ++count[x % kBlock];
    }
}

// The block statistics of the same rows, whole (at most `most.columns`),
// counted per row and summed.
void readBlockRows(const ScenePixels& scene, cv::Rect region, Sampling most, double level, Samples& s)
{
    const std::vector<int> rows = spread(region.height, most.rows);
    std::vector<std::int64_t> changes(rows.size() * kBlock, 0), count(rows.size() * kBlock, 0);
    cv::parallel_for_(cv::Range(0, static_cast<int>(rows.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            readBlocks(scene, region.y + rows[i], region.x, std::min(region.width, most.columns), level,
                       changes.data() + i * kBlock, count.data() + i * kBlock);
    });
    for (std::size_t i = 0; i < changes.size(); ++i) {
        s.blockChanges[i % kBlock] += changes[i];
        s.blockCount[i % kBlock] += count[i];
    }
}

// The variance averaged over bins of brightness of about equal counts,
// each bin's noise read by its own median. The bins are cut on a fine
// histogram of the brightness (a level's samples stay in one bin).
double binnedVariance(const Samples& s)
{
    constexpr int kSteps = 1024;
    const std::size_t n = s.magnitude.size();
    const auto [lo, hi] = std::minmax_element(s.brightness.begin(), s.brightness.end());
    const double low = *lo, width = std::max(1e-6, static_cast<double>(*hi - *lo));
    auto stepOf = [&](float b) { return std::min(kSteps - 1, static_cast<int>((b - low) / width * kSteps)); };
    std::vector<std::size_t> histogram(kSteps, 0);
    for (const float b : s.brightness)
        ++histogram[static_cast<std::size_t>(stepOf(b))];
    std::vector<int> binOfStep(kSteps);
    std::vector<std::size_t> sizes(kBrightnessBins, 0);
    std::size_t below = 0;
    for (int k = 0; k < kSteps; ++k) {
        binOfStep[k] = static_cast<int>(std::min<std::size_t>(kBrightnessBins - 1, below * kBrightnessBins / n));
        sizes[static_cast<std::size_t>(binOfStep[k])] += histogram[k];
        below += histogram[k];
    }
    std::vector<std::vector<float>> bins(kBrightnessBins);
    for (int b = 0; b < kBrightnessBins; ++b)
        bins[static_cast<std::size_t>(b)].reserve(sizes[static_cast<std::size_t>(b)]);
    for (std::size_t i = 0; i < n; ++i)
        bins[static_cast<std::size_t>(binOfStep[stepOf(s.brightness[i])])].push_back(s.magnitude[i]);
    std::vector<double> variance(kBrightnessBins, 0.0);
    cv::parallel_for_(cv::Range(0, kBrightnessBins), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            std::vector<float>& bin = bins[static_cast<std::size_t>(b)];
            if (bin.empty())
                continue;
            const double sigma = sigmaOfMedian(bin);
            variance[static_cast<std::size_t>(b)] = sigma * sigma * static_cast<double>(bin.size());
        }
    });
    double sum = 0.0;
    for (const double v : variance)
        sum += v;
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
        rate[p] = static_cast<double>(s.blockChanges[p]) / static_cast<double>(s.blockCount[p]);
    }
    const int top = static_cast<int>(std::max_element(rate, rate + kBlock) - rate);
    double rest = 0.0;
    for (int p = 0; p < kBlock; ++p)
        if (p != top)
            rest += rate[p] / (kBlock - 1);
    return rate[top] > (1.0 + kBlockContrast) * rest;
}

// The samples of `region` (clipped to the image, which it becomes) and
// what they tell at once: the levels' step; the noise is the 16-bit
// rounding's until read. False for a region smaller than 3 x 3.
bool sampled(const ScenePixels& scene, cv::Rect& region, Sampling most, NoiseEstimate& e, Samples& s)
{
    e.sigma = kRoundingNoise;
    region &= cv::Rect(0, 0, scene.cols(), scene.rows());
    if (region.height < 3 || region.width < 3)
        return false;
    s = readSamples(scene, region, most);
    e.step = static_cast<double>(std::max<std::int64_t>(1, s.step));
    return true;
}

}  // namespace

NoiseEstimate estimateNoise(const psf::ScenePixels& scene)
{
    return estimateNoise(scene, cv::Rect(0, 0, scene.cols(), scene.rows()));
}

NoiseEstimate estimateNoise(const psf::ScenePixels& scene, cv::Rect region)
{
    NoiseEstimate e;
    Samples s;
    if (sampled(scene, region, kWindowSampling, e, s))
        e.sigma = std::max(sigmaOfMedian(s.magnitude), kRoundingNoise);
    return e;
}

NoiseEstimate estimateImageNoise(const psf::ScenePixels& scene, cv::Rect region)
{
    NoiseEstimate e;
    Samples s;
    if (!sampled(scene, region, kImageSampling, e, s))
        return e;
    if (e.step >= kEightBitStep) {
        readBlockRows(scene, region, kImageSampling, e.step, s);
        e.blocks = showsBlocks(s);
    }
    const double rounding = e.step / std::sqrt(12.0);
    e.sigma = std::max({std::sqrt(binnedVariance(s)), rounding, e.blocks ? kJpegLevels * e.step : 0.0});
    return e;
}

}  // namespace sorvel::psf
