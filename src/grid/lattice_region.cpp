#include "grid/lattice_region.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "grid/largest_rectangle.h"
#include "grid/lattice_map.h"

namespace sorvel::grid {

namespace {

// The map fitted to the points within `reach` index steps of `at` (its own
// included), projective where they span both axes well; false with too few.
bool mapAround(const LatticeMap& m, cv::Point at, int reach, LocalMap& map)
{
    std::vector<cv::Point2d> from, to;
    int minI = reach, maxI = -reach, minJ = reach, maxJ = -reach;
    for (int dj = -reach; dj <= reach; ++dj)
        for (int di = -reach; di <= reach; ++di) {
            const int s = m.slot(at + cv::Point(di, dj));
            if (s < 0)
                continue;
            from.emplace_back(di, dj);
            to.push_back(m.point(s));
            minI = std::min(minI, di), maxI = std::max(maxI, di);
            minJ = std::min(minJ, dj), maxJ = std::max(maxJ, dj);
        }
    const int n = static_cast<int>(from.size());
    if (n >= 7 && maxI - minI >= 2 && maxJ - minJ >= 2 && fitLocalMap(from, to, true, map))
        return true;
    return n >= 3 && maxI > minI && maxJ > minJ && fitLocalMap(from, to, false, map);
}

// A cell is whole where the four points at its corners were found: a
// chessboard's crossings, or the centres of four features of another
// pattern, between which lies one whole period of it. Either way the block
// stays inside the pattern, and its extent over its cells is the pitch.
bool isWhole(const LatticeMap& m, cv::Point c)
{
    return m.has(c) && m.has(c + cv::Point(1, 0)) && m.has(c + cv::Point(0, 1)) && m.has(c + cv::Point(1, 1));
}

double alongX(cv::Point2d e)
{
    return std::abs(e.x) / std::hypot(e.x, e.y);
}

}  // namespace

LatticeRegion largestRegion(const FrameLattice& lattice)
{
    LatticeRegion r;
    if (lattice.points.empty())
        return r;
    LatticeMap m;
    cv::Point lo = lattice.indices.front(), hi = lo;
    for (std::size_t k = 0; k < lattice.points.size(); ++k) {
        m.add(lattice.indices[k], lattice.points[k]);
        lo.x = std::min(lo.x, lattice.indices[k].x), lo.y = std::min(lo.y, lattice.indices[k].y);
        hi.x = std::max(hi.x, lattice.indices[k].x), hi.y = std::max(hi.y, lattice.indices[k].y);
    }
    const int cols = hi.x - lo.x, rows = hi.y - lo.y;
    if (cols < 1 || rows < 1)
        return r;
    std::vector<unsigned char> whole(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i)
            whole[static_cast<std::size_t>(j) * cols + i] = isWhole(m, lo + cv::Point(i, j));
    const CellRectangle best = largestRectangle(whole, cols, rows);
    if (best.area() == 0)
        return r;
    const cv::Point first = lo + cv::Point(best.x, best.y);
    for (const cv::Point c : {first, first + cv::Point(best.width, 0), first + cv::Point(best.width, best.height),
                              first + cv::Point(0, best.height)})
        r.corners.push_back(m.point(m.slot(c)));
    const double u0 = first.x, v0 = first.y, u1 = u0 + best.width, v1 = v0 + best.height;
    // The cells' edges at the centre, from the points within four steps.
    const cv::Point2d centre(0.5 * (u0 + u1), 0.5 * (v0 + v1));
    const cv::Point at(static_cast<int>(std::lround(centre.x)), static_cast<int>(std::lround(centre.y)));
    LocalMap map;
    if (!mapAround(m, at, 4, map))
        return r;
    cv::Point2d du, dv;
    map.derivatives(centre - cv::Point2d(at), du, dv);
    r.edges = cv::Matx22d(du.x, dv.x, du.y, dv.y);
    r.cells = cv::Size(best.width, best.height);
    r.found = true;
    return r;
}

Grid describe(const LatticeRegion& region, const FrameLattice& lattice)
{
    const std::vector<cv::Point2d>& c = region.corners;
    const cv::Point2d centre = 0.25 * (c[0] + c[1] + c[2] + c[3]);
    cv::Point2d ex(region.edges(0, 0), region.edges(1, 0)), ey(region.edges(0, 1), region.edges(1, 1));
    cv::Size cells = region.cells;
    // How the lattice's indices become the grid's: (i, j) -> toGrid (i, j).
    cv::Matx<int, 2, 2> toGrid(1, 0, 0, 1);
    if (alongX(ey) > alongX(ex)) {
        std::swap(ex, ey);
        std::swap(cells.width, cells.height);
        toGrid = cv::Matx<int, 2, 2>(0, 1, 1, 0) * toGrid;
    }
    if (ex.x < 0.0) {
        ex = -ex;
        toGrid = cv::Matx<int, 2, 2>(-1, 0, 0, 1) * toGrid;
    }
    if (ey.y < 0.0) {
        ey = -ey;
        toGrid = cv::Matx<int, 2, 2>(1, 0, 0, -1) * toGrid;
    }
    if (std::atan2(ex.y, ex.x) <= -0.25 * CV_PI) {
        // Both edges at 45 degrees: the one at +45 is x, the other y.
        const cv::Point2d x = ey, y = -ex;
        ex = x;
        ey = y;
        std::swap(cells.width, cells.height);
        toGrid = cv::Matx<int, 2, 2>(0, 1, -1, 0) * toGrid;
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

    // The points with the grid's indices, the least of each 0, and the
    // spread of the distances between neighbours.
    LatticeMap m;
    cv::Point least(INT_MAX, INT_MAX);
    for (std::size_t k = 0; k < lattice.points.size(); ++k) {
        const cv::Vec2i v = toGrid * cv::Vec2i(lattice.indices[k].x, lattice.indices[k].y);
        m.add({v[0], v[1]}, lattice.points[k]);
        least.x = std::min(least.x, v[0]);
        least.y = std::min(least.y, v[1]);
    }
    g.points = lattice.points;
    double lowest = HUGE_VAL, highest = 0.0;
    for (std::size_t k = 0; k < m.indices().size(); ++k) {
        const cv::Point i = m.indices()[k];
        g.indices.push_back(i - least);
        for (const cv::Point e : {cv::Point(1, 0), cv::Point(0, 1)}) {
            const int s = m.slot(i + e);
            if (s < 0)
                continue;
            const double d = cv::norm(m.point(s) - m.point(static_cast<int>(k)));
            lowest = std::min(lowest, d);
            highest = std::max(highest, d);
        }
    }
    if (highest > 0.0)
        g.pitchRange = {lowest, highest};
    return g;
}

}  // namespace sorvel::grid
