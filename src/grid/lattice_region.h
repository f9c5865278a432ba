// A grown lattice as a grid: the largest block of whole cells in its index
// space, the points at its four corners, the cell's edge vectors at the
// block's centre, and the grid the calls
// take (its axes ordered and pointed as they expect, the lattice's points
// re-indexed to match).
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

namespace sorvel::grid {

// A lattice in frame pixels. A chessboard's points are its crossings, the
// corners of its cells; the other patterns' are their features' centres,
// the corners of cells of one whole period between them.
struct FrameLattice {
    bool chessboard = false;
    std::vector<cv::Point2d> points;
    std::vector<cv::Point> indices;
};

struct LatticeRegion {
    bool found = false;  // false: no block of 1 x 1 cells
    std::vector<cv::Point2d> corners;  // frame pixels, any order
    cv::Size cells;                    // along the index axes i, j
    cv::Matx22d edges;                 // columns: frame pixels per cell along i and j, at the centre
};

LatticeRegion largestRegion(const FrameLattice& lattice);

// The grid of the region, with the lattice's points and indices and the
// range of its pitch.
Grid describe(const LatticeRegion& region, const FrameLattice& lattice);

}  // namespace sorvel::grid
