#include "grid/find_grid.h"

#include <cmath>
#include <optional>

#include "grid/blob_lattice.h"
#include "grid/cell_region.h"
#include "grid/lattice_search.h"
#include "grid/phase_map.h"
#include "grid/pyramid.h"
#include "grid/tile_peaks.h"

namespace sorvel::grid {

namespace {

// A region this many cells wide and high came from a pattern with enough
// periods for its phase; one with fewer is looked at in the image.
constexpr int kManyCells = 6;
// A lattice the spectra saw is the blob lattice's harmonic when it lies this
// close to one (relative), allowing for perspective across the pattern.
constexpr double kHarmonicTolerance = 0.08;
constexpr double kFundamentalTolerance = 0.15;
// The image's levels where a blob search is cheap.
constexpr int kMaxBlobLevelSide = 700;

// The blob lattice at the level where a cell of `cellPitch` frame pixels
// spans about 16 of the level's, or (pitch unknown: 0) at the finest level
// small enough to search, then the coarser ones.
BlobLattice findBlobLatticeFor(Pyramid& pyramid, double cellPitch)
{
    const int levels = pyramid.levelsWith(32);
    BlobLattice found;
    found.reason = "no lattice of compact features";
    if (levels == 0)
        return found;
    pyramid.prepare(levels - 1);
    if (cellPitch > 0.0) {
        const int level = std::clamp(static_cast<int>(std::lround(std::log2(cellPitch / 16.0))), 0, levels - 1);
        return findBlobLattice(pyramid, level);
    }
    for (int level = 0; level < levels; ++level) {
        const cv::Size s = pyramid.size(level);
        if (std::max(s.width, s.height) > kMaxBlobLevelSide)
            continue;
        found = findBlobLattice(pyramid, level);
        if (found.found)
            return found;
    }
    return found;
}

// How much of a vector lies along the image's x axis.
double alongX(cv::Point2d e)
{
    return std::abs(e.x) / std::hypot(e.x, e.y);
}

// A region of whole cells: its corners in frame pixels (any order), how
// many cells it spans along the two cell axes, and the cells' edge vectors
// at its centre (the columns: frame pixels per cell along each axis).
struct Region {
    std::vector<cv::Point2d> corners;
    cv::Size cells;
    cv::Matx22d edges;
};

// The grid as the calls take it: the cell edge nearest the image's x axis
// first, pointing right, the other pointing down, and the corners from the
// one where both are least (top left), clockwise on screen.
Grid describe(const Region& region)
{
    const std::vector<cv::Point2d>& c = region.corners;
    const cv::Point2d centre = 0.25 * (c[0] + c[1] + c[2] + c[3]);
    const cv::Matx22d& edges = region.edges;
    cv::Point2d ex(edges(0, 0), edges(1, 0)), ey(edges(0, 1), edges(1, 1));
    cv::Size cells = region.cells;
    if (alongX(ey) > alongX(ex)) {
        std::swap(ex, ey);
        std::swap(cells.width, cells.height);
    }
    if (ex.x < 0.0)
        ex = -ex;
    if (ey.y < 0.0)
        ey = -ey;
    if (std::atan2(ex.y, ex.x) <= -0.25 * CV_PI) {
        // Both edges at 45 degrees: the one at +45 is x, the other y.
        const cv::Point2d x = ey, y = -ex;
        ex = x;
        ey = y;
        std::swap(cells.width, cells.height);
    }
    Grid g;
    g.cells = cells;
    g.pitch = cv::Point2d(std::hypot(ex.x, ex.y), std::hypot(ey.x, ey.y));
    g.angle = std::atan2(ex.y, ex.x) * 180.0 / CV_PI;
    // Each corner by the signs of its offset from the centre along x and y.
    const cv::Matx22d toAxes = cv::Matx22d(ex.x, ey.x, ex.y, ey.y).inv();
    cv::Point2d sorted[4];
    for (const cv::Point2d& p : c) {
        const cv::Vec2d a = toAxes * cv::Vec2d(p.x - centre.x, p.y - centre.y);
        const int slot = a[1] < 0.0 ? (a[0] < 0.0 ? 0 : 1) : (a[0] < 0.0 ? 3 : 2);
        sorted[slot] = p;
    }
    for (const cv::Point2d& p : sorted)
        g.corners.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    return g;
}

cv::Point2d applyHomography(const cv::Matx33d& h, cv::Point2d p)
{
    const cv::Vec3d v = h * cv::Vec3d(p.x, p.y, 1.0);
    return {v[0] / v[2], v[1] / v[2]};
}

Region regionOf(const BlobLattice& b)
{
    Region r;
    const double u0 = b.first.x - 0.5, v0 = b.first.y - 0.5;
    const double u1 = u0 + b.cells.width, v1 = v0 + b.cells.height;
    for (const cv::Point2d c : {cv::Point2d(u0, v0), cv::Point2d(u1, v0), cv::Point2d(u1, v1), cv::Point2d(u0, v1)})
        r.corners.push_back(applyHomography(b.toFrame, c));
    r.cells = b.cells;
    const cv::Point2d mid(0.5 * (u0 + u1), 0.5 * (v0 + v1));
    const cv::Point2d o = applyHomography(b.toFrame, mid);
    const cv::Point2d du = applyHomography(b.toFrame, mid + cv::Point2d(1e-3, 0)) - o;
    const cv::Point2d dv = applyHomography(b.toFrame, mid + cv::Point2d(0, 1e-3)) - o;
    r.edges = cv::Matx22d(du.x, dv.x, du.y, dv.y) * 1e3;
    return r;
}

// Whether the blob lattice explains a lattice the spectra saw (reciprocal
// basis g1, g2, cycles per frame pixel) as its own or its harmonics: g1 and
// g2 are whole combinations of the pattern's fundamentals at the blob
// lattice's centre. A chessboard's fundamentals run along its diagonals.
bool explains(const BlobLattice& b, cv::Point2d g1, cv::Point2d g2)
{
    const Region r = regionOf(b);
    // The reciprocal of the cell edges: the rows of their inverse.
    const cv::Matx22d reciprocal = r.edges.inv();
    cv::Point2d f1(reciprocal(0, 0), reciprocal(0, 1)), f2(reciprocal(1, 0), reciprocal(1, 1));
    if (b.chessboard) {
        const cv::Point2d d1 = 0.5 * (f1 + f2), d2 = 0.5 * (f1 - f2);
        f1 = d1;
        f2 = d2;
    }
    for (const cv::Point2d g : {g1, g2}) {
        const cv::Point2d c = coefficientsOf(g, f1, f2);
        const cv::Point2d whole(std::round(c.x), std::round(c.y));
        const cv::Point2d miss = g - (whole.x * f1 + whole.y * f2);
        // The spectra read a pattern of few cells coarsely: its own
        // fundamentals may be off by more than a harmonic's.
        const bool fundamental = std::abs(whole.x) + std::abs(whole.y) == 1.0;
        const double tolerance = fundamental ? kFundamentalTolerance : kHarmonicTolerance;
        if (!(std::hypot(miss.x, miss.y) <= tolerance * std::hypot(g.x, g.y)) ||
            (whole.x == 0.0 && whole.y == 0.0))
            return false;
    }
    return true;
}

Region regionOf(const CellRegion& c, const CellLattice& lattice)
{
    const cv::Point2d centre = 0.25 * (c.corners[0] + c.corners[1] + c.corners[2] + c.corners[3]);
    return {c.corners, c.cells, lattice.cellEdges(centre)};
}

}  // namespace

GridSearch findGrid(const cv::Mat& frame)
{
    CV_Assert(!frame.empty() && (frame.type() == CV_8UC1 || frame.type() == CV_16UC1));
    using Verdict = LatticeHypothesis::Verdict;
    GridSearch result;
    Pyramid pyramid(frame);
    const LatticeHypothesis h = searchLattice(pyramid);
    if (h.verdict == Verdict::tooSmall) {
        result.reason = h.reason;
        return result;
    }
    // The spectra's lattice, followed by its phase over the pattern.
    std::string reason = h.reason;
    std::optional<Region> fromPhase;
    if (h.found()) {
        const double scale = Pyramid::scale(h.level);
        const PhaseMap map = mapPhases(pyramid, h.level, h.g1 * scale, h.g2 * scale,
                                       Pyramid::fromFrame(h.level, h.seed));
        reason = map.reason;
        if (map.found) {
            const CellLattice lattice(map.phase, map.level, h.chessboard);
            const CellRegion region = largestRegion(map, lattice, frame.size());
            reason = region.reason;
            if (region.found)
                fromPhase = regionOf(region, lattice);
        }
    }
    // A pattern of many cells is done: its spectra are to be trusted, and so
    // is their verdict of two periods or of a pattern too blurred to read.
    const bool many = fromPhase && std::min(fromPhase->cells.width, fromPhase->cells.height) >= kManyCells;
    if (many) {
        result.found = true;
        result.chessboard = h.chessboard;
        result.grid = describe(*fromPhase);
        return result;
    }
    // One of few, large cells is looked for in the image itself. Where the
    // spectra saw two lattices, its lattice must explain both as harmonics.
    const double period = h.found() ? 1.0 / std::hypot(h.g1.x, h.g1.y) : 0.0;
    const BlobLattice blobs = findBlobLatticeFor(pyramid, h.chessboard ? period / std::sqrt(2.0) : period);
    const bool blobsHold = blobs.found && std::min(blobs.cells.width, blobs.cells.height) < kManyCells;
    const bool agree = !h.found() || explains(blobs, h.g1, h.g2);
    if (blobs.found && (h.verdict != Verdict::ambiguous || blobsHold) &&
        (h.verdict != Verdict::competing ||
         (explains(blobs, h.g1, h.g2) && explains(blobs, h.other1, h.other2)))) {
        if (!agree) {
            result.reason = cv::format("two periods compete: a lattice of %.1f px in the spectra and one of "
                                       "%.1f px in the image",
                                       period, std::hypot(regionOf(blobs).edges(0, 0), regionOf(blobs).edges(1, 0)));
            return result;
        }
        result.found = true;
        result.chessboard = blobs.chessboard;
        result.grid = describe(regionOf(blobs));
        return result;
    }
    if (fromPhase) {
        result.found = true;
        result.chessboard = h.chessboard;
        result.grid = describe(*fromPhase);
        return result;
    }
    result.reason = reason;
    return result;
}

}  // namespace sorvel::grid
