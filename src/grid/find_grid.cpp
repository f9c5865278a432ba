#include "grid/find_grid.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "grid/lattice_checks.h"
#include "grid/lattice_features.h"
#include "grid/lattice_growth.h"
#include "grid/lattice_map.h"
#include "grid/lattice_region.h"
#include "grid/point_refinement.h"
#include "grid/pyramid.h"
#include "parallel/stripes.h"

namespace sorvel::grid {

namespace {

// A level is looked at whole up to this side; a larger one in a window of
// it, which holds cells enough to measure on.
constexpr int kMostLevelSide = 640;
constexpr int kLeastLevelSide = 32;
// A lattice of fewer points is chance; one whose block of whole cells is
// smaller than 2 x 2 cannot be told from one.
constexpr int kMinPoints = 9;
constexpr int kMinCells = 2;
// Cells this many level pixels apart are resolved: a finer level would find
// the same lattice at four times the cost.
constexpr double kResolvedSpacing = 7.5;
// The least Gaussian looked at on a level with a finer one below it: the
// patterns that need less span cells of 6 pixels or fewer there, and
// those are looked for one level finer.
constexpr double kLeastCoarseScale = 2.0;
constexpr double kLeastCoarseSpacing = 6.0;
// A lattice over another of the same features whose step is this much
// longer is a coarser reading of it.
constexpr double kLongerStep = 1.2;

double medianOf(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The middle of the distances between index neighbours.
double spacingOf(const GrownLattice& l)
{
    LatticeMap m;
    for (std::size_t k = 0; k < l.points.size(); ++k)
        m.add(l.indices[k], l.points[k]);
    std::vector<double> d;
    for (std::size_t k = 0; k < l.points.size(); ++k)
        for (const cv::Point e : {cv::Point(1, 0), cv::Point(0, 1)}) {
            const int s = m.slot(l.indices[k] + e);
            if (s >= 0)
                d.push_back(cv::norm(m.point(s) - l.points[k]));
        }
    return medianOf(d);
}

struct Found {
    FrameLattice lattice;
    LatticeRegion region;
    // The region's area, and the pattern's the lattice shows, frame pixels:
    // a chessboard's crossings are the corners of its cells but for the
    // board's outer ring, which is as much of the board.
    double area = 0.0, extent = 0.0;
    int level = 0;
    bool bright = false;        // blobs above their background
    double contrast = 0.0;      // GrownLattice::contrast
    double levelSpacing = 0.0;  // between neighbours, level pixels
    bool filled = false;        // GrownLattice::filled
    std::vector<cv::Point2f> hull;  // of the points, frame pixels
};

double spacingOf(const Found& f)
{
    return f.levelSpacing * Pyramid::scale(f.level);
}

double quadArea(const std::vector<cv::Point2d>& c)
{
    std::vector<cv::Point2f> f(c.begin(), c.end());
    return std::abs(cv::contourArea(f));
}

// Of the lattices grown on a level (within `window`), those that pass the
// checks, in frame pixels, with their regions of at least 2 x 2 whole
// cells; crossings that are not a chessboard's dropped. Each lattice on
// its own, all at once, kept in the order grown.
std::vector<Found> accepted(const Pyramid& pyramid, int level, cv::Rect window, const LevelFeatures& features,
                            const std::vector<GrownLattice>& grown)
{
    std::vector<std::optional<Found>> checked(grown.size());
    parallel::forEachStripe(static_cast<int>(grown.size()), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const GrownLattice& g = grown[static_cast<std::size_t>(k)];
            const bool chessboard = g.kind == FeatureKind::saddle;
            if ((chessboard && !crossingsOfAChessboard(g, features.smoothed)) ||
                !confirmedOnFinerLevel(pyramid, level, window.tl(), g))
                continue;
            Found f;
            f.level = level;
            f.bright = g.kind == FeatureKind::brightBlob;
            f.contrast = g.contrast;
            f.levelSpacing = spacingOf(g);
            f.filled = g.filled;
            f.lattice.chessboard = chessboard;
            f.lattice.indices = g.indices;
            for (const cv::Point2d& p : g.points)
                f.lattice.points.push_back(Pyramid::toFrame(level, p + cv::Point2d(window.tl())));
            f.region = largestRegion(f.lattice);
            // A chessboard too small to win still tells that its squares'
            // lattices are its own.
            if (!f.region.found || std::min(f.region.cells.width, f.region.cells.height) < kMinCells) {
                if (!chessboard)
                    continue;
                f.region.found = false;
            } else {
                f.area = quadArea(f.region.corners);
                const cv::Size c = f.region.cells;
                f.extent = chessboard ? f.area * (c.width + 2) * (c.height + 2) / c.area() : f.area;
            }
            std::vector<cv::Point2f> points(f.lattice.points.begin(), f.lattice.points.end());
            cv::convexHull(points, f.hull);
            checked[static_cast<std::size_t>(k)] = std::move(f);
        }
    });
    std::vector<Found> found;
    for (std::optional<Found>& f : checked)
        if (f)
            found.push_back(std::move(*f));
    return found;
}

// Where the chessboards found on a level lie (within `window`), level
// pixels: their crossings' hulls and the half cell beyond, which holds
// the outer ring of their squares.
cv::Mat claimedBy(const std::vector<Found>& chessboards, int level, cv::Rect window)
{
    cv::Mat claimed = cv::Mat::zeros(window.size(), CV_8UC1);
    for (const Found& f : chessboards) {
        std::vector<cv::Point> hull;
        for (const cv::Point2f& p : f.hull)
            hull.push_back(cv::Point(Pyramid::fromFrame(level, cv::Point2d(p)) - cv::Point2d(window.tl())));
        cv::fillConvexPoly(claimed, hull, cv::Scalar(255));
        const int cell = std::max(1, static_cast<int>(std::lround(1.2 * f.levelSpacing)));
        cv::polylines(claimed, hull, true, cv::Scalar(255), cell);
    }
    return claimed;
}

// The lattices of one level (within `window`): a chessboard's crossings
// first, then the blobs but for a chessboard's own squares (none beside a
// chessboard that fills the window). A level above
// the finest looked at leaves the smallest scales and spacings to the next
// finer one.
std::vector<Found> latticesAt(const Pyramid& pyramid, int level, cv::Rect window, bool finest)
{
    FeatureSearch search;
    if (!finest) {
        search.leastScale = kLeastCoarseScale;
        search.leastSpacing = kLeastCoarseSpacing;
    }
    const LevelFeatures features = findFeatures(pyramid.region(level, window), search);
    Growth growth;
    growth.minPoints = kMinPoints;
    growth.leastSeedSpacing = finest ? 0.0 : kLeastCoarseSpacing;
    growth.blobs = false;
    std::vector<Found> found = accepted(pyramid, level, window, features, growLattices(features, growth));
    if (std::any_of(found.begin(), found.end(), [](const Found& f) { return f.filled; }))
        return found;  // the chessboard fills the window
    growth.crossings = false;
    growth.blobs = true;
    if (!found.empty())
        growth.claimed = claimedBy(found, level, window);
    for (Found& f : accepted(pyramid, level, window, features, growLattices(features, growth)))
        found.push_back(std::move(f));
    return found;
}

// The part of a level looked at: all of it up to the largest window, else
// a window around `centre` (frame pixels), where a coarser level saw a
// lattice or, with none, the frame's middle.
cv::Rect windowAt(cv::Size level, int l, cv::Point2d centre)
{
    const int w = std::min(level.width, kMostLevelSide), h = std::min(level.height, kMostLevelSide);
    const cv::Point2d c = Pyramid::fromFrame(l, centre);
    const int x = std::clamp(static_cast<int>(std::lround(c.x)) - w / 2, 0, level.width - w);
    const int y = std::clamp(static_cast<int>(std::lround(c.y)) - h / 2, 0, level.height - h);
    return {x, y, w, h};
}

cv::Point2d centreOf(const std::vector<cv::Point2d>& points)
{
    cv::Point2d c(0, 0);
    for (const cv::Point2d& p : points)
        c += p;
    return c * (1.0 / static_cast<double>(points.size()));
}

// Whether a quarter of the blobs of `b` lie on the chessboard `a` (within a
// cell of its crossings' hull): they are its own squares, which make
// lattices of their own.
bool onLattice(const Found& a, const Found& b)
{
    const double cell = spacingOf(a);
    int on = 0;
    for (const cv::Point2d& p : b.lattice.points)
        on += cv::pointPolygonTest(a.hull, cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)), true) >= -cell;
    return 4 * on >= static_cast<int>(b.lattice.points.size());
}

// Whether `b` is another reading of `a`'s pattern that does not win: a
// chessboard's own squares (which make lattices of blobs); a lattice of
// `a`'s features with a longer step (a diagonal one, say), where `a` is
// the primitive one; or the background between `a`'s blobs, whose maxima
// (or minima) make a lattice half a cell off, with little between them.
bool shadowedBy(const Found& b, const Found& a)
{
    if (&a == &b || b.lattice.chessboard || !onLattice(a, b))
        return false;
    if (a.lattice.chessboard || a.bright == b.bright)
        return spacingOf(b) > kLongerStep * spacingOf(a) || a.lattice.chessboard;
    return b.contrast < a.contrast;
}

// The lattice that wins: the largest pattern but for the readings other
// lattices shadow. Null where there is none.
const Found* largestOf(const std::vector<Found>& all)
{
    const Found* best = nullptr;
    for (const Found& f : all) {
        if (std::any_of(all.begin(), all.end(), [&](const Found& a) { return shadowedBy(f, a); }))
            continue;
        if (f.region.found && (best == nullptr || f.extent > best->extent))
            best = &f;
    }
    return best;
}

// The lattices apart from `best` and its own readings: each counted once,
// whatever levels it was seen at.
int othersThan(const Found& best, const std::vector<Found>& all)
{
    std::vector<const Found*> counted{&best};
    for (const Found& f : all) {
        if (!f.region.found || std::any_of(all.begin(), all.end(), [&](const Found& a) { return shadowedBy(f, a); }))
            continue;
        if (std::none_of(counted.begin(), counted.end(),
                         [&](const Found* c) { return onLattice(*c, f) || onLattice(f, *c); }))
            counted.push_back(&f);
    }
    return static_cast<int>(counted.size()) - 1;
}

// Whether a finer level could only find the lattice again: its cells span
// enough pixels here. A lattice of blobs must span enough for the crossings
// of a chessboard whose squares it might be, which lie closer by sqrt 2.
bool resolved(const Found& f)
{
    return f.levelSpacing >= (f.lattice.chessboard ? 1.0 : std::sqrt(2.0)) * kResolvedSpacing;
}

// The levels to look at: all of them, coarse to fine, or those where a
// hinted pitch spans from about 5 to 40 pixels.
cv::Range levelsFor(const Pyramid& pyramid, double pitch)
{
    const int levels = pyramid.levelsWith(kLeastLevelSide);
    if (!(pitch > 0.0))
        return {0, levels};
    const int finest = std::clamp(static_cast<int>(std::floor(std::log2(pitch / 40.0))) + 1, 0, levels);
    const int coarsest = std::clamp(static_cast<int>(std::floor(std::log2(pitch / 5.0))) + 1, finest, levels);
    return {finest, coarsest};
}

GridSearch findIn(const cv::Mat& frame, double pitch)
{
    GridSearch result;
    Pyramid pyramid(frame);
    const cv::Range levels = levelsFor(pyramid, pitch);
    if (levels.empty()) {
        result.reason = "the image is too small to hold two cells";
        return result;
    }
    pyramid.prepare(levels.end - 1);
    // Coarse to fine: a coarse level sees large cells cheaply, a finer one
    // the cells too small for it.
    std::vector<Found> all;
    cv::Point2d centre(0.5 * frame.cols, 0.5 * frame.rows);
    // Once a lattice is resolved, one level finer still shows any finer one
    // beside it (a second board, a keyboard), to be told of, where that
    // level is looked at whole; a window of it would only look near the
    // lattice found.
    bool seenFiner = false;
    for (int level = levels.end - 1; level >= levels.start; --level) {
        const cv::Size size = pyramid.size(level);
        for (Found& f : latticesAt(pyramid, level, windowAt(size, level, centre), level == levels.start))
            all.push_back(std::move(f));
        const Found* best = largestOf(all);
        if (best != nullptr && resolved(*best)) {
            if (seenFiner || level == levels.start ||
                std::max(pyramid.size(level - 1).width, pyramid.size(level - 1).height) > kMostLevelSide)
                break;
            seenFiner = true;
        }
        if (best != nullptr)
            centre = centreOf(best->lattice.points);
    }
    const Found* best = largestOf(all);
    if (best == nullptr) {
        result.reason = "no regular pattern: no lattice of crossings or blobs of 2 x 2 whole cells or more (a flat "
                        "image, noise, texture or clutter)";
        return result;
    }
    // The points placed in the frame itself; where that shrinks the region
    // below 2 x 2 cells (a cell's outline moved off the frame), as found.
    FrameLattice lattice = best->lattice;
    refinePoints(pyramid, best->bright, lattice);
    LatticeRegion region = largestRegion(lattice);
    if (!region.found || std::min(region.cells.width, region.cells.height) < kMinCells) {
        lattice = best->lattice;
        region = best->region;
    }
    result.found = true;
    result.chessboard = lattice.chessboard;
    result.grid = describe(region, lattice);
    result.grid.otherLattices = othersThan(*best, all);
    return result;
}

void moveBy(Grid& g, cv::Point offset)
{
    for (cv::Point& c : g.corners)
        c += offset;
    for (cv::Point2d& p : g.points)
        p += cv::Point2d(offset);
}

}  // namespace

GridSearch findGrid(const cv::Mat& frame, const GridHint& hint)
{
    CV_Assert(!frame.empty() && (frame.type() == CV_8UC1 || frame.type() == CV_16UC1));
    const cv::Rect region = hint.region.empty() ? cv::Rect(cv::Point(), frame.size())
                                                : hint.region & cv::Rect(cv::Point(), frame.size());
    if (region.empty()) {
        GridSearch none;
        none.reason = "the region lies outside the image";
        return none;
    }
    GridSearch found = findIn(frame(region), hint.pitch);
    if (found.found)
        moveBy(found.grid, region.tl());
    return found;
}

}  // namespace sorvel::grid
