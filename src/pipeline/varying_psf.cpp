#include "pipeline/varying_psf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <opencv2/imgproc.hpp>

#include "pipeline/channel_stage.h"
#include "pipeline/channels.h"
#include "psf/noise_estimate.h"
#include "wiener/noise_to_signal.h"

namespace sorvel::pipeline {

namespace {

// The map is read at this many points along each axis of the frame to
// judge a tiling.
constexpr int kSamplesPerAxis = 48;
constexpr int kMostTilesPerAxis = 6;
constexpr int kMostTiles = 16;
// A tile's core may hold a range of the map up to this share of its mean:
// a PSF that far off in sigma still restores nearly as well as the true
// one, and more tiles cost more than they gain.
constexpr double kTileTolerance = 0.25;
constexpr int kLeastCore = 64;
// The blend band spans this share of the narrower core on each side of a
// bound; the margin beyond it this many PSF sides (the taper's reach is one).
constexpr int kBandDivisor = 6;
constexpr int kMarginSides = 2;
constexpr int kLeastMargin = 16;

struct Samples {
    std::vector<cv::Point2d> at;
    std::vector<double> sigma;
};

// The map over the board's box, where its edges tell the blur: beyond
// it the field only repeats its border.
Samples sampled(const psf::BlurField& field)
{
    Samples s;
    const cv::Rect box = field.extent;
    for (int j = 0; j < kSamplesPerAxis; ++j)
        for (int i = 0; i < kSamplesPerAxis; ++i) {
            const cv::Point2d p(box.x + (i + 0.5) * box.width / kSamplesPerAxis,
                                box.y + (j + 0.5) * box.height / kSamplesPerAxis);
            s.at.push_back(p);
            s.sigma.push_back(psf::fieldAt(field, p));
        }
    return s;
}

std::vector<int> boundsOf(int length, int n)
{
    std::vector<int> b(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= n; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<int>(static_cast<std::int64_t>(length) * i / n);
    return b;
}

// A tiling's cores, each one's mean sigma of the samples in it, and the
// largest range of a core over its mean.
struct Tiling {
    int cols = 1, rows = 1;
    std::vector<int> xBounds, yBounds;
    std::vector<double> sigma;
    double worst = 0.0;
};

Tiling tilingOf(const psf::BlurField& field, const Samples& s, cv::Size size, int cols, int rows)
{
    Tiling t;
    t.cols = cols;
    t.rows = rows;
    t.xBounds = boundsOf(size.width, cols);
    t.yBounds = boundsOf(size.height, rows);
    const std::size_t n = static_cast<std::size_t>(cols) * rows;
    std::vector<double> lo(n, HUGE_VAL), hi(n, -HUGE_VAL), sum(n, 0.0), count(n, 0.0);
    for (std::size_t k = 0; k < s.at.size(); ++k) {
        const int i = static_cast<int>(std::upper_bound(t.xBounds.begin(), t.xBounds.end(), s.at[k].x) -
                                       t.xBounds.begin()) - 1;
        const int j = static_cast<int>(std::upper_bound(t.yBounds.begin(), t.yBounds.end(), s.at[k].y) -
                                       t.yBounds.begin()) - 1;
        const std::size_t c = static_cast<std::size_t>(std::clamp(j, 0, rows - 1)) * cols + std::clamp(i, 0, cols - 1);
        lo[c] = std::min(lo[c], s.sigma[k]);
        hi[c] = std::max(hi[c], s.sigma[k]);
        sum[c] += s.sigma[k];
        count[c] += 1.0;
    }
    t.sigma.assign(n, 0.0);
    for (std::size_t c = 0; c < n; ++c) {
        if (count[c] == 0.0) {
            // A core off the board: the field at its centre.
            const int i = static_cast<int>(c) % cols, j = static_cast<int>(c) / cols;
            t.sigma[c] = psf::fieldAt(field, {0.5 * (t.xBounds[static_cast<std::size_t>(i)] + t.xBounds[static_cast<std::size_t>(i) + 1]),
                                              0.5 * (t.yBounds[static_cast<std::size_t>(j)] + t.yBounds[static_cast<std::size_t>(j) + 1])});
            continue;
        }
        t.sigma[c] = sum[c] / count[c];
        t.worst = std::max(t.worst, (hi[c] - lo[c]) / t.sigma[c]);
    }
    return t;
}

// The fewest tiles within the tolerance (of those, the least worst
// range), else the tiling of the least worst range; cores no narrower than
// `leastCore`.
Tiling chooseTiling(const psf::BlurField& field, const Samples& s, cv::Size size, int leastCore)
{
    Tiling best = tilingOf(field, s, size, 1, 1);
    bool within = best.worst <= kTileTolerance;
    for (int rows = 1; rows <= kMostTilesPerAxis; ++rows)
        for (int cols = 1; cols <= kMostTilesPerAxis; ++cols) {
            if (cols * rows == 1 || cols * rows > kMostTiles || (cols > 1 && size.width / cols < leastCore) ||
                (rows > 1 && size.height / rows < leastCore))
                continue;
            const Tiling t = tilingOf(field, s, size, cols, rows);
            const bool ok = t.worst <= kTileTolerance;
            const int n = cols * rows, bestN = best.cols * best.rows;
            const bool better = ok ? !within || n < bestN || (n == bestN && t.worst < best.worst)
                                   : !within && (t.worst < best.worst || (t.worst == best.worst && n < bestN));
            if (better) {
                best = t;
                within = ok;
            }
        }
    return best;
}

// The span of tile i along an axis of `length`: its core, the bands into
// its neighbours and the margin beyond them; at the frame's own borders
// the margin only with periodic edges (wrapped), else none.
void spanOf(const std::vector<int>& bounds, int i, int band, int margin, int length, bool periodic, int& from,
            int& to)
{
    const int n = static_cast<int>(bounds.size()) - 1;
    from = bounds[static_cast<std::size_t>(i)] - (i > 0 ? band + margin : periodic ? margin : 0);
    to = bounds[static_cast<std::size_t>(i) + 1] + (i + 1 < n ? band + margin : periodic ? margin : 0);
    if (!periodic) {
        from = std::max(0, from);
        to = std::min(length, to);
    }
}

// The least length from n on whose prime factors are all 2, 3 or 5: the
// transforms run at up to twice the speed of one with 7 in it.
int smoothLength(int n)
{
    for (int m = n;; ++m) {
        int r = m;
        for (const int p : {2, 3, 5})
            while (r % p == 0)
                r /= p;
        if (r == 1)
            return m;
    }
}

// [from, to) grown to a smooth length, about its middle, within [0,
// length) unless it may wrap; the whole axis where that is shorter.
void smoothSpan(int length, bool periodic, int& from, int& to)
{
    const int extra = smoothLength(to - from) - (to - from);
    from -= extra / 2;
    to += extra - extra / 2;
    if (periodic)
        return;
    if (to - from >= length) {
        from = 0;
        to = length;
        return;
    }
    const int shift = from < 0 ? -from : to > length ? length - to : 0;
    from += shift;
    to += shift;
}

int narrowest(const std::vector<int>& bounds)
{
    int least = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        least = std::min(least, bounds[i + 1] - bounds[i]);
    return least;
}

}  // namespace

psf::BlurField blurFieldOf(const psf::ScenePixels& scene, const psf::BlurEstimate& estimate,
                           const psf::LatticePoints& lattice, cv::Rect region, double pitch)
{
    if (lattice.points.empty())
        return {};
    const std::vector<psf::EdgeWidth> widths =
        estimate.fromHarmonics && estimate.widths.empty() ? psf::latticeEdgeWidths(scene, region, pitch, lattice)
                                                          : estimate.widths;
    std::vector<cv::Point2f> points(lattice.points.begin(), lattice.points.end());
    const int reach = static_cast<int>(std::ceil(std::max(lattice.pitch.x, lattice.pitch.y)));
    cv::Rect box = cv::boundingRect(points);
    box = cv::Rect(box.x - reach, box.y - reach, box.width + 2 * reach, box.height + 2 * reach) &
          cv::Rect(0, 0, scene.cols(), scene.rows());
    return psf::fitBlurField(widths, box);
}

PsfChoice mapChoice(double sigma, const psf::BlurEstimate& shape, cv::Size size)
{
    psf::BlurEstimate e;
    e.measured = true;
    e.sigma = sigma;
    if (shape.measured && shape.disc && shape.sigma > 0.0) {
        e.disc = true;
        e.radius = shape.radius * sigma / shape.sigma;
        e.lensSigma = shape.lensSigma;
    }
    return measuredChoice(e, size);
}

VaryingPsf varyingPsf(const psf::BlurField& field, const psf::BlurEstimate& shape, cv::Size size, Edges edges)
{
    const Samples samples = sampled(field);
    const double widest = *std::max_element(samples.sigma.begin(), samples.sigma.end());
    const int leastCore = std::max(kLeastCore, 2 * mapChoice(widest, shape, size).side);
    const Tiling t = chooseTiling(field, samples, size, leastCore);
    VaryingPsf plan;
    plan.cols = t.cols;
    plan.rows = t.rows;
    plan.xBounds = t.xBounds;
    plan.yBounds = t.yBounds;
    plan.xBand = t.cols > 1 ? narrowest(t.xBounds) / kBandDivisor : 0;
    plan.yBand = t.rows > 1 ? narrowest(t.yBounds) / kBandDivisor : 0;
    const bool periodic = edges == Edges::periodic && t.cols * t.rows > 1;
    for (int j = 0; j < t.rows; ++j)
        for (int i = 0; i < t.cols; ++i) {
            PsfTile tile;
            tile.sigma = t.sigma[static_cast<std::size_t>(j) * t.cols + i];
            tile.choice = mapChoice(tile.sigma, shape, size);
            const int margin = std::max(kLeastMargin, kMarginSides * tile.choice.side);
            int x0 = 0, x1 = size.width, y0 = 0, y1 = size.height;
            if (t.cols * t.rows > 1) {
                spanOf(t.xBounds, i, plan.xBand, margin, size.width, periodic, x0, x1);
                spanOf(t.yBounds, j, plan.yBand, margin, size.height, periodic, y0, y1);
                smoothSpan(size.width, periodic, x0, x1);
                smoothSpan(size.height, periodic, y0, y1);
            }
            tile.extent = cv::Rect(x0, y0, x1 - x0, y1 - y0);
            plan.tiles.push_back(tile);
        }
    std::vector<int> order(plan.tiles.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = static_cast<int>(k);
    std::nth_element(order.begin(), order.begin() + order.size() / 2, order.end(), [&](int a, int b) {
        return plan.tiles[static_cast<std::size_t>(a)].sigma < plan.tiles[static_cast<std::size_t>(b)].sigma;
    });
    plan.middle = order[order.size() / 2];
    return plan;
}

void chooseTileNoise(VaryingPsf& plan, const Request& request)
{
    const int channels = request.channels ? colourChannels(request.channels->image) : 1;
    for (PsfTile& tile : plan.tiles)
        tile.noise.assign(static_cast<std::size_t>(channels), {{request.noiseToSignal, 0.0}, 0.0});
    if (!request.estimateNoise)
        return;
    const cv::Rect frame(0, 0, request.image.cols, request.image.rows);
    // The colour channels are separated into planes of their own: the
    // luminance is still to be read.
    cv::Mat plane = request.image, background = request.background;
    if (request.channels && channels > 1)
        plane = background = cv::Mat();
    for (int c = 0; c < channels; ++c) {
        if (request.channels)
            channelPlanes(request, c, plane, background);
        const double noise = psf::estimateImageNoise(psf::ScenePixels(plane, background), frame).sigma;
        for (PsfTile& tile : plan.tiles) {
            const cv::Rect inside = tile.extent & frame;
            const psf::ScenePixels part(plane(inside), background.empty() ? cv::Mat() : background(inside));
            tile.noise[static_cast<std::size_t>(c)] = {wiener::chooseNoiseToSignal(part, tile.choice.psf, noise), noise};
        }
    }
}

BlurMap publicBlurMap(const psf::BlurField& field, const psf::BlurEstimate& shape)
{
    BlurMap map;
    if (field.empty())
        return map;
    map.x = field.x;
    map.y = field.y;
    map.varies = field.varies;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const bool disc = shape.measured && shape.disc && shape.sigma > 0.0;
    map.sigma.create(field.sigma.size(), CV_64FC1);
    map.radius.create(field.sigma.size(), CV_64FC1);
    map.error.create(field.sigma.size(), CV_64FC1);
    for (int j = 0; j < field.sigma.rows; ++j)
        for (int i = 0; i < field.sigma.cols; ++i) {
            const bool measured = field.measured.at<uchar>(j, i) != 0;
            const double s = field.sigma.at<double>(j, i);
            map.sigma.at<double>(j, i) = measured ? s : nan;
            map.radius.at<double>(j, i) = !measured ? nan : disc ? shape.radius * s / shape.sigma : 0.0;
            map.error.at<double>(j, i) = measured ? field.error.at<double>(j, i) : nan;
        }
    for (const psf::EdgeWidth& e : field.used)
        map.edges.push_back({e.centre - e.along, e.centre + e.along, e.sigma});
    return map;
}

}  // namespace sorvel::pipeline
