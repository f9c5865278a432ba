#include "grid/find_grid.h"

#include <cmath>

#include "grid/cell_region.h"
#include "grid/lattice_search.h"
#include "grid/phase_map.h"
#include "grid/pyramid.h"

namespace sorvel::grid {

namespace {

// How much of a vector lies along the image's x axis.
double alongX(cv::Point2d e)
{
    return std::abs(e.x) / std::hypot(e.x, e.y);
}

// The grid as the calls take it: the cell edge nearest the image's x axis
// first, pointing right, the other pointing down, and the corners from the
// one where both are least (top left), clockwise on screen.
Grid describe(const CellRegion& region, const CellLattice& lattice)
{
    const std::vector<cv::Point2d>& c = region.corners;
    const cv::Point2d centre = 0.25 * (c[0] + c[1] + c[2] + c[3]);
    const cv::Matx22d edges = lattice.cellEdges(centre);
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

}  // namespace

GridSearch findGrid(const cv::Mat& frame)
{
    CV_Assert(!frame.empty() && (frame.type() == CV_8UC1 || frame.type() == CV_16UC1));
    GridSearch result;
    Pyramid pyramid(frame);
    const LatticeHypothesis h = searchLattice(pyramid);
    if (!h.found) {
        result.reason = h.reason;
        return result;
    }
    const double scale = Pyramid::scale(h.level);
    const PhaseMap map = mapPhases(pyramid, h.level, h.g1 * scale, h.g2 * scale,
                                   Pyramid::fromFrame(h.level, h.seed));
    if (!map.found) {
        result.reason = map.reason;
        return result;
    }
    const CellLattice lattice(map.phase, map.level, h.chessboard);
    const CellRegion region = largestRegion(map, lattice, frame.size());
    if (!region.found) {
        result.reason = region.reason;
        return result;
    }
    result.found = true;
    result.chessboard = h.chessboard;
    result.grid = describe(region, lattice);
    return result;
}

}  // namespace sorvel::grid
