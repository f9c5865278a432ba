/*
 * Turns a phase map and the lattice fitted to it into the largest rectangle of whole cells lying
 * well inside the pattern. CellLattice converts both ways between frame pixels and cell
 * coordinates: directly through the phases one way, by Newton's method the other. RegionTest
 * reduces the map to its solid windows and answers whether a point or a block of cells lies on
 * them. largestRegion tests a coarse grid of blocks, picks the largest rectangle of good ones, and
 * growByCells then extends it one row or column at a time. A failure leaves found false and gives
 * a reason.
 */
#include "grid/cell_region.h"

#include <algorithm>
#include <cmath>

#include "grid/largest_rectangle.h"

namespace sorvel::grid {

namespace {

// Up to this many blocks of cells per axis are searched at once; a finer
// pattern is searched in blocks of several cells, then grown cell by cell.
constexpr int kMaxBlocksPerAxis = 64;
// Applies to each axis on its own, so a strip of 1 x 9 cells is refused.
constexpr int kMinCells = 2;

// Keeps references to the map and the lattice, so both must outlive it.
class RegionTest {
public:
    RegionTest(const PhaseMap& map, const CellLattice& lattice, cv::Size frame)
        : map_(map), lattice_(lattice), frame_(frame), solid_(map.present.size(), 0)
    {
        // A window well inside the pattern: present, and so are all its
        // neighbours.
        for (int j = 0; j < map.rows; ++j)
            for (int i = 0; i < map.cols; ++i) {
                bool all = true;
                for (int dj = -1; dj <= 1 && all; ++dj)
                    for (int di = -1; di <= 1; ++di)
                        all = all && map.isPresent(i + di, j + dj);
                solid_[static_cast<std::size_t>(j) * map.cols + i] = all ? 1 : 0;
            }
    }

    // Must hold before cellSpan is used, which has no finite span to return without a solid
    // window.
    bool anySolid() const { return std::count(solid_.begin(), solid_.end(), 1) > 0; }

    // The cell coordinates that the solid windows span.
    cv::Rect2d cellSpan() const
    {
        double u0 = HUGE_VAL, v0 = HUGE_VAL, u1 = -HUGE_VAL, v1 = -HUGE_VAL;
        for (int j = 0; j < map_.rows; ++j)
            for (int i = 0; i < map_.cols; ++i) {
                if (solid_[static_cast<std::size_t>(j) * map_.cols + i] == 0)
                    continue;
                // Map indices become level pixels by the map's origin and spacing, then frame
                // pixels, which cellAt expects.
                const cv::Point2d c = lattice_.cellAt(
                    Pyramid::toFrame(map_.level, map_.origin + map_.spacing * cv::Point2d(i, j)));
                u0 = std::min(u0, c.x);
                v0 = std::min(v0, c.y);
                u1 = std::max(u1, c.x);
                v1 = std::max(v1, c.y);
            }
        return {u0, v0, u1 - u0, v1 - v0};
    }

    // Whether the point at cell coordinates `cell` lies in the frame and in
    // a solid window; `guess` is near it, in frame pixels, and receives it.
    bool inside(cv::Point2d cell, cv::Point2d& guess) const
    {
        const cv::Point2d p = lattice_.frameAt(cell, guess);
        // Stored even when the point turns out to lie outside, so a scan along a row goes on from
        // the latest place.
        guess = p;
        // Written as a negated conjunction so that a NaN coordinate, which fails every comparison,
        // counts as outside.
        if (!(p.x >= 0.0 && p.y >= 0.0 && p.x <= frame_.width - 1.0 && p.y <= frame_.height - 1.0))
            return false;
        // Back to map indices, the reverse of the step in cellSpan; rounding then picks the
        // nearest window.
        const cv::Point2d w = (Pyramid::fromFrame(map_.level, p) - map_.origin) * (1.0 / map_.spacing);
        const int i = static_cast<int>(std::lround(w.x)), j = static_cast<int>(std::lround(w.y));
        return i >= 0 && j >= 0 && i < map_.cols && j < map_.rows &&
               solid_[static_cast<std::size_t>(j) * map_.cols + i] != 0;
    }

    bool inside(cv::Point2d cell) const
    {
        cv::Point2d guess = lattice_.frameAt(cell);
        return inside(cell, guess);
    }

    // A rectangle of cells [u, u + du] x [v, v + dv] inside: its corners and
    // centre.
    bool blockInside(double u, double v, double du, double dv) const
    {
        cv::Point2d guess = lattice_.frameAt({u + 0.5 * du, v + 0.5 * dv});
        bool all = inside({u + 0.5 * du, v + 0.5 * dv}, guess);
        for (const cv::Point2d c : {cv::Point2d(u, v), cv::Point2d(u + du, v), cv::Point2d(u, v + dv),
                                    cv::Point2d(u + du, v + dv)}) {
            // A fresh copy for each corner, since inside overwrites its guess: every corner starts
            // from the block's centre, not from the corner before it.
            cv::Point2d near = guess;
            all = all && inside(c, near);
        }
        return all;
    }

private:
    const PhaseMap& map_;
    const CellLattice& lattice_;
    cv::Size frame_;
    std::vector<unsigned char> solid_;
};

// Grows the rectangle of cells by whole rows and columns while every new
// cell lies inside.
void growByCells(const RegionTest& test, cv::Rect& cells)
{
    // Each pass tries the four sides once, and growth ends with a pass that adds nothing. The
    // rectangle is updated at once, so the column tests cover rows just added: 4 x 3 cells that
    // gain a row above are then tested over 4 rows at the left, which keeps the new corner cell
    // checked.
    for (bool grew = true; grew;) {
        grew = false;
        auto rowInside = [&](int u0, int u1, int v) {
            for (int u = u0; u < u1; ++u)
                if (!test.blockInside(u, v, 1, 1))
                    return false;
            return true;
        };
        auto columnInside = [&](int u, int v0, int v1) {
            for (int v = v0; v < v1; ++v)
                if (!test.blockInside(u, v, 1, 1))
                    return false;
            return true;
        };
        if (rowInside(cells.x, cells.x + cells.width, cells.y - 1)) {
            --cells.y;
            ++cells.height;
            grew = true;
        }
        if (rowInside(cells.x, cells.x + cells.width, cells.y + cells.height)) {
            ++cells.height;
            grew = true;
        }
        if (columnInside(cells.x - 1, cells.y, cells.y + cells.height)) {
            --cells.x;
            ++cells.width;
            grew = true;
        }
        if (columnInside(cells.x + cells.width, cells.y, cells.y + cells.height)) {
            ++cells.width;
            grew = true;
        }
    }
}

}  // namespace

CellLattice::CellLattice(const LatticePhase& phase, int level, bool chessboard)
    : phase_(phase), level_(level), chessboard_(chessboard)
{
}

cv::Matx22d CellLattice::phaseToCell() const
{
    // For a chessboard, a step of (0.5, 0.5) in phase becomes (1, 0) in cells, the next square
    // along u.
    return chessboard_ ? cv::Matx22d(1, 1, 1, -1) : cv::Matx22d(1, 0, 0, 1);
}

// The fundamentals' phases are whole at the pattern's brightest (or, for a
// chessboard, at its squares' centres); the cells' boundaries lie half a
// period away.
cv::Vec2d CellLattice::toCell(cv::Vec2d phase) const
{
    const cv::Vec2d c = phaseToCell() * phase;
    // Phase (0, 0) lands on (0.5, 0.5), the middle of cell 0, which puts the cell's boundaries at
    // whole numbers.
    return {c[0] + 0.5, c[1] + 0.5};
}

cv::Point2d CellLattice::cellAt(cv::Point2d frame) const
{
    const cv::Vec2d c = toCell(phase_.at(Pyramid::fromFrame(level_, frame)));
    return {c[0], c[1]};
}

cv::Matx22d CellLattice::cellEdges(cv::Point2d frame) const
{
    const cv::Matx22d perLevelPixel = phaseToCell() * phase_.jacobian(Pyramid::fromFrame(level_, frame));
    // The Jacobian is per level pixel; dividing by the scale makes it per frame pixel, and
    // inverting gives frame pixels per cell. A cell of 10 level pixels at scale 4 goes from 0.1 to
    // 0.025 to 40.
    return (perLevelPixel * (1.0 / Pyramid::scale(level_))).inv();
}

cv::Point2d CellLattice::frameAt(cv::Point2d cell) const
{
    return frameAt(cell, Pyramid::toFrame(level_, phase_.centre));
}

cv::Point2d CellLattice::frameAt(cv::Point2d cell, cv::Point2d guess) const
{
    cv::Point2d x = Pyramid::fromFrame(level_, guess);
    // Iterates in level pixels, so the tolerance below is in those too. After 20 steps the last
    // place is returned as it is.
    for (int step = 0; step < 20; ++step) {
        const cv::Vec2d c = toCell(phase_.at(x));
        const cv::Vec2d miss(cell.x - c[0], cell.y - c[1]);
        const cv::Vec2d dx = (phaseToCell() * phase_.jacobian(x)).inv() * miss;
        x += cv::Point2d(dx[0], dx[1]);
        // A thousandth of a pixel is as good as the fit.
        if (std::abs(dx[0]) + std::abs(dx[1]) < 1e-3)
            break;
    }
    return Pyramid::toFrame(level_, x);
}

CellRegion largestRegion(const PhaseMap& map, const CellLattice& lattice, cv::Size frame)
{
    CellRegion region;
    const RegionTest test(map, lattice, frame);
    if (!test.anySolid()) {
        region.reason = "the pattern is too small: no part of it is wider than a few periods";
        return region;
    }
    const cv::Rect2d span = test.cellSpan();
    // One spare cell on each side of the span: 0.3 to 9.6 gives -1 to 11. Floor, not a cast,
    // because cell coordinates can be negative.
    const int u0 = static_cast<int>(std::floor(span.x)) - 1, v0 = static_cast<int>(std::floor(span.y)) - 1;
    const int u1 = static_cast<int>(std::ceil(span.x + span.width)) + 1;
    const int v1 = static_cast<int>(std::ceil(span.y + span.height)) + 1;
    // The longer axis sets one block size for both: 130 cells give blocks of 3, and rounding up
    // makes 44 of them, covering 132 cells.
    const int block = std::max(1, static_cast<int>(std::ceil(std::max(u1 - u0, v1 - v0) /
                                                             static_cast<double>(kMaxBlocksPerAxis))));
    const int cols = (u1 - u0 + block - 1) / block, rows = (v1 - v0 + block - 1) / block;
    // The blocks' corners and centres, each found from its neighbour's
    // place, once.
    auto pointsInside = [&](double offset, int across, int down) {
        std::vector<unsigned char> inside(static_cast<std::size_t>(across) * down, 0);
        cv::Point2d rowStart = lattice.frameAt({u0 + offset * block, v0 + offset * block});
        for (int j = 0; j < down; ++j) {
            // Each row starts from the place found for the first point of the row before, so
            // Newton's method never has to jump back across the whole row.
            cv::Point2d guess = rowStart;
            for (int i = 0; i < across; ++i) {
                const cv::Point2d c(u0 + (i + offset) * block, v0 + (j + offset) * block);
                inside[static_cast<std::size_t>(j) * across + i] = test.inside(c, guess) ? 1 : 0;
                if (i == 0)
                    rowStart = guess;
            }
        }
        return inside;
    };
    const std::vector<unsigned char> corner = pointsInside(0.0, cols + 1, rows + 1);
    const std::vector<unsigned char> centre = pointsInside(0.5, cols, rows);
    std::vector<unsigned char> ok(static_cast<std::size_t>(cols) * rows, 0);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            // The corner grid has cols + 1 points per row, so c + cols + 1 is the corner below c
            // and c + cols + 2 the one diagonally opposite.
            const std::size_t c = static_cast<std::size_t>(j) * (cols + 1) + i;
            ok[static_cast<std::size_t>(j) * cols + i] = centre[static_cast<std::size_t>(j) * cols + i] &&
                                                         corner[c] && corner[c + 1] && corner[c + cols + 1] &&
                                                         corner[c + cols + 2];
        }
    const CellRectangle r = largestRectangle(ok, cols, rows);
    if (r.area() == 0) {
        region.reason = "the pattern is too small: no whole cell lies well inside it";
        return region;
    }
    // From blocks back to cells, offset by the first cell searched.
    cv::Rect cells(u0 + r.x * block, v0 + r.y * block, r.width * block, r.height * block);
    // With blocks of 4, up to 3 good cells along a side can be lost in a block that straddles the
    // pattern's edge; this wins them back.
    growByCells(test, cells);
    if (cells.width < kMinCells || cells.height < kMinCells) {
        region.reason = cv::format("the pattern is too small: it holds %d x %d whole cells", cells.width,
                                   cells.height);
        return region;
    }
    region.found = true;
    region.first = cells.tl();
    region.cells = cells.size();
    // Boundaries are whole numbers, so x + width is the far edge of the last cell: 5 cells from 3
    // have corners at 3 and 8.
    for (const cv::Point2d c : {cv::Point2d(cells.x, cells.y), cv::Point2d(cells.x + cells.width, cells.y),
                                cv::Point2d(cells.x + cells.width, cells.y + cells.height),
                                cv::Point2d(cells.x, cells.y + cells.height)})
        region.corners.push_back(lattice.frameAt(c));
    return region;
}

}  // namespace sorvel::grid
