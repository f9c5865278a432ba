#include "pipeline/varying_deconvolution.h"

#include <algorithm>
#include <list>
#include <vector>

#include "dft/work_pool.h"
#include "parallel/stripes.h"
#include "pipeline/channel_stage.h"
#include "pipeline/channels.h"
#include "pipeline/deconvolution_stage.h"
#include "pipeline/samples.h"

namespace sorvel::pipeline {

namespace {

// The one call of the single-PSF stage: channel c of a tile, or of the
// whole frame.
void deconvolveTile(const cv::Mat& image, const cv::Mat& background, const PsfTile& tile, int c, Edges edges,
                    Scale scale, cv::Mat& dst)
{
    deconvolveInto(image, background, tile.choice.psf, tile.noise[static_cast<std::size_t>(c)].noise, edges, scale,
                   dst);
}

int wrapped(int v, int length)
{
    const int r = v % length;
    return r < 0 ? r + length : r;
}

// The samples of `extent` of `m` (CV_16UC1; empty stays empty): a view
// where it lies inside, else a copy that wraps past the frame to its far
// side.
cv::Mat partOf(const cv::Mat& m, cv::Rect extent)
{
    if (m.empty())
        return m;
    if ((extent & cv::Rect(0, 0, m.cols, m.rows)) == extent)
        return m(extent);
    cv::Mat part(extent.size(), CV_16UC1);
    std::vector<int> columns(static_cast<std::size_t>(extent.width));
    for (int x = 0; x < extent.width; ++x)
        columns[static_cast<std::size_t>(x)] = wrapped(extent.x + x, m.cols);
    parallel::forEachStripe(extent.height, [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const unsigned short* from = m.ptr<unsigned short>(wrapped(extent.y + y, m.rows));
            unsigned short* to = part.ptr<unsigned short>(y);
            for (int x = 0; x < extent.width; ++x)
                to[x] = from[columns[static_cast<std::size_t>(x)]];
        }
    });
    return part;
}

double smoothStep(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// Tile i's weight at pixel v of an axis: rising across the band about its
// lower inner bound, falling across the one about its upper; its
// neighbour's is the rest, so the weights sum to 1.
double axisWeight(const std::vector<int>& bounds, int band, int i, int v)
{
    const int n = static_cast<int>(bounds.size()) - 1;
    const double centre = v + 0.5;
    double w = 1.0;
    if (i > 0)
        w *= smoothStep((centre - (bounds[static_cast<std::size_t>(i)] - band)) / (2.0 * band));
    if (i + 1 < n)
        w *= 1.0 - smoothStep((centre - (bounds[static_cast<std::size_t>(i) + 1] - band)) / (2.0 * band));
    return w;
}

// Where tile i weighs along an axis of `length`: [from, to).
void reachOf(const std::vector<int>& bounds, int band, int i, int length, int& from, int& to)
{
    const int n = static_cast<int>(bounds.size()) - 1;
    from = i > 0 ? std::max(0, bounds[static_cast<std::size_t>(i)] - band) : 0;
    to = i + 1 < n ? std::min(length, bounds[static_cast<std::size_t>(i) + 1] + band) : length;
}

// sum += weight * restored over the tile's reach; each row on its own, so
// every pixel adds its tiles in one order whatever the threads.
void blendTile(const VaryingPsf& plan, int index, const cv::Mat& restored, cv::Mat& sum)
{
    const int i = index % plan.cols, j = index / plan.cols;
    const cv::Rect extent = plan.tiles[static_cast<std::size_t>(index)].extent;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    reachOf(plan.xBounds, plan.xBand, i, sum.cols, x0, x1);
    reachOf(plan.yBounds, plan.yBand, j, sum.rows, y0, y1);
    std::vector<float> across(static_cast<std::size_t>(x1 - x0));
    for (int x = x0; x < x1; ++x)
        across[static_cast<std::size_t>(x - x0)] = static_cast<float>(axisWeight(plan.xBounds, plan.xBand, i, x));
    parallel::forEachStripe(y1 - y0, [&](const cv::Range& r) {
        for (int y = y0 + r.start; y < y0 + r.end; ++y) {
            const float down = static_cast<float>(axisWeight(plan.yBounds, plan.yBand, j, y));
            const unsigned short* from = restored.ptr<unsigned short>(y - extent.y) + (x0 - extent.x);
            float* to = sum.ptr<float>(y) + x0;
            for (int x = 0; x < x1 - x0; ++x)
                to[x] += down * across[static_cast<std::size_t>(x)] * from[x];
        }
    });
}

float largest(const cv::Mat& m)
{
    double most = 0.0;
    cv::minMaxLoc(m, nullptr, &most);
    return static_cast<float>(most);
}

// sum = the blend of channel c's tiles over image - background, at the
// input's scale; the truncation of the tiles' samples made up for by half
// a count where `rounded`, as rounding would.
void blendChannel(const cv::Mat& image, const cv::Mat& background, const VaryingPsf& plan, int c, bool rounded,
                  cv::Mat& buffer, cv::Mat& sum)
{
    sum.create(image.size(), CV_32FC1);
    sum.setTo(cv::Scalar(rounded ? 0.5 : 0.0));
    for (std::size_t k = 0; k < plan.tiles.size(); ++k) {
        const PsfTile& tile = plan.tiles[k];
        cv::Mat restored = buffer(cv::Rect(cv::Point(), tile.extent.size()));
        deconvolveTile(partOf(image, tile.extent), partOf(background, tile.extent), tile, c, Edges::tapered,
                       Scale::input, restored);
        blendTile(plan, static_cast<int>(k), restored, sum);
    }
}

cv::Mat tileBuffer(const VaryingPsf& plan)
{
    cv::Size largestTile;
    for (const PsfTile& tile : plan.tiles)
        largestTile = cv::Size(std::max(largestTile.width, tile.extent.width),
                               std::max(largestTile.height, tile.extent.height));
    return cv::Mat(largestTile, CV_16UC1);
}

// A colour request's channels, each separated in turn into the
// luminance's own memory (measured already, no longer read).
void deconvolveChannels(const Request& request, const VaryingPsf& plan, cv::Mat& dst)
{
    const int channels = colourChannels(request.channels->image);
    const bool input = request.scale == Scale::input;
    cv::Mat buffer = tileBuffer(plan), plane = request.image, background = request.background;
    // One sum at the input scale, written channel by channel; every
    // channel's until the stretch is known at the full scale.
    std::list<dft::PooledMatrix> leases;
    std::vector<cv::Mat> sums;
    for (int c = 0; c < (input ? 1 : channels); ++c)
        sums.push_back(leases.emplace_back(request.image.rows, request.image.cols).mat());
    float top = 0.0f;
    for (int c = 0; c < channels; ++c) {
        channelPlanes(request, c, plane, background);
        cv::Mat& sum = sums[input ? 0 : static_cast<std::size_t>(c)];
        blendChannel(plane, background, plan, c, input, buffer, sum);
        if (input)
            writeChannel(sum, 1.0f, c, dst);
        else
            top = std::max(top, largest(sum));
    }
    if (!input)
        for (int c = 0; c < channels; ++c)
            writeChannel(sums[static_cast<std::size_t>(c)], fullRangeFactor(top), c, dst);
    copyAlpha(request.channels->image, dst);
}

}  // namespace

void deconvolveVarying(const Request& request, const VaryingPsf& plan, cv::Mat& dst)
{
    if (request.channels)
        dst.create(request.image.size(), request.channels->image.type());
    if (plan.tiles.size() == 1) {
        const PsfTile& tile = plan.tiles.front();
        if (request.channels)
            deblurChannels(request, tile.choice, tile.noise, dst);
        else
            deconvolveTile(request.image, request.background, tile, 0, request.edges, request.scale, dst);
        return;
    }
    if (request.channels) {
        deconvolveChannels(request, plan, dst);
        return;
    }
    // The sum from the pool of work matrices: a fresh one's page faults
    // would cost more than the blend.
    cv::Mat buffer = tileBuffer(plan);
    dft::PooledMatrix lease(request.image.rows, request.image.cols);
    cv::Mat& sum = lease.mat();
    blendChannel(request.image, request.background, plan, 0, request.scale == Scale::input, buffer, sum);
    dst.create(request.image.size(), CV_16UC1);
    writeSamples(sum, request.scale == Scale::full ? fullRangeFactor(largest(sum)) : 1.0f, dst);
}

}  // namespace sorvel::pipeline
