#include "psf/lattice_edges.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "parallel/stripes.h"

namespace sorvel::psf {

namespace {

// Candidate stretches looked at, per stretch wanted: some fail (a corner
// too close, the frame, an occluder) and some are one stretch twice.
constexpr int kCandidatesPerSegment = 2;
// Along the line from one feature's centre to its neighbour's, the
// profile is sampled this finely, pixels.
constexpr double kProfileStep = 0.5;

struct Pair {
    cv::Point2d a, b;
};

// Every pair of index neighbours, along i then along j, in index order.
std::vector<Pair> neighbourPairs(const LatticePoints& l)
{
    std::map<std::pair<int, int>, cv::Point2d> at;
    for (std::size_t k = 0; k < l.points.size(); ++k)
        at[{l.indices[k].x, l.indices[k].y}] = l.points[k];
    std::vector<Pair> pairs;
    for (const auto& [index, p] : at)
        for (const cv::Point e : {cv::Point(1, 0), cv::Point(0, 1)}) {
            const auto other = at.find({index.first + e.x, index.second + e.y});
            if (other != at.end())
                pairs.push_back({p, other->second});
        }
    return pairs;
}

// Where the profile from a to b changes most steeply, rising and falling:
// the rims of the two features (or of the holes between lines) met on the
// way. Up to two positions, image pixels.
std::vector<cv::Point2d> rimsBetween(const ScenePixels& image, cv::Point2d a, cv::Point2d b)
{
    const double length = cv::norm(b - a);
    const int n = static_cast<int>(length / kProfileStep);
    if (n < 6)
        return {};
    std::vector<double> v(static_cast<std::size_t>(n) + 1);
    for (int k = 0; k <= n; ++k) {
        const cv::Point2d p = a + (b - a) * (static_cast<double>(k) / n);
        const int x = cvRound(p.x), y = cvRound(p.y);
        if (x < 0 || y < 0 || x >= image.cols() || y >= image.rows())
            return {};
        v[static_cast<std::size_t>(k)] = image.row(y)[x];
    }
    int rise = -1, fall = -1;
    double most = 0.0, least = 0.0;
    for (int k = 2; k + 2 <= n; ++k) {
        const double d = v[static_cast<std::size_t>(k + 2)] - v[static_cast<std::size_t>(k - 2)];
        if (d > most)
            most = d, rise = k;
        if (d < least)
            least = d, fall = k;
    }
    std::vector<cv::Point2d> rims;
    for (const int k : {rise, fall})
        if (k >= 0)
            rims.push_back(a + (b - a) * (static_cast<double>(k) / n));
    return rims;
}

}  // namespace

std::vector<EdgeSegment> latticeEdgeSegments(const ScenePixels& image, const LatticePoints& lattice,
                                             int maxSegments)
{
    const std::vector<Pair> pairs = neighbourPairs(lattice);
    if (pairs.empty() || maxSegments <= 0)
        return {};
    // Pairs spread over the lattice: every pair where there are few,
    // else a low-discrepancy pick, which never falls in step with a row.
    const int wanted = std::min<int>(static_cast<int>(pairs.size()), kCandidatesPerSegment * maxSegments);
    std::vector<int> picked(static_cast<std::size_t>(wanted));
    for (int i = 0; i < wanted; ++i)
        picked[static_cast<std::size_t>(i)] =
            wanted == static_cast<int>(pairs.size())
                ? i
                : static_cast<int>(std::fmod(0.5 + i * 0.6180339887498949, 1.0) * static_cast<double>(pairs.size()));
    // Each pair into its own slots (a crossing's edge is one stretch, two
    // features' rims two), in parallel; duplicates then dropped in order.
    std::vector<EdgeSegment> found(2 * static_cast<std::size_t>(wanted));
    std::vector<char> valid(found.size(), 0);
    parallel::forEachStripe(wanted, [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const Pair& p = pairs[static_cast<std::size_t>(picked[static_cast<std::size_t>(i)])];
            const double pitch = cv::norm(p.b - p.a);
            const std::vector<cv::Point2d> seeds =
                lattice.chessboard ? std::vector<cv::Point2d>{0.5 * (p.a + p.b)} : rimsBetween(image, p.a, p.b);
            for (std::size_t s = 0; s < seeds.size(); ++s) {
                EdgeSegment& e = found[2 * static_cast<std::size_t>(i) + s];
                if (edgeSegmentAt(image, seeds[s], pitch, e)) {
                    e.pitch = pitch;
                    valid[2 * static_cast<std::size_t>(i) + s] = 1;
                }
            }
        }
    });
    std::vector<EdgeSegment> segments;
    for (std::size_t i = 0; i < found.size() && static_cast<int>(segments.size()) < maxSegments; ++i)
        if (valid[i] && std::none_of(segments.begin(), segments.end(),
                                     [&](const EdgeSegment& o) { return sameSegment(o, found[i]); }))
            segments.push_back(found[i]);
    return segments;
}

}  // namespace sorvel::psf
