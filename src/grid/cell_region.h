// The region of whole cells that a found pattern fills: the largest
// rectangle of the cell lattice whose cells all lie where the phase map
// found the pattern (shrunk by one window, so that it never reaches past
// the pattern), and its corners in the frame.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "grid/phase_map.h"

namespace sorvel::grid {

// Cell lattice coordinates (u, v) at a frame pixel: whole numbers on the
// cells' boundaries. For a chessboard the fundamentals run along the
// diagonals, so u and v are their sum and difference.
class CellLattice {
public:
    CellLattice(const LatticePhase& phase, int level, bool chessboard);
    cv::Point2d cellAt(cv::Point2d frame) const;
    // The frame pixel at cell coordinates `cell`, by Newton's method from
    // `guess` (frame pixels; by default the lattice's centre). CAUTION:
    // within the fitted area.
    cv::Point2d frameAt(cv::Point2d cell) const;
    cv::Point2d frameAt(cv::Point2d cell, cv::Point2d guess) const;
    // d(frame) / d(cell) at a frame pixel: its columns are the cell's two
    // edge vectors, frame pixels per cell.
    cv::Matx22d cellEdges(cv::Point2d frame) const;

private:
    cv::Vec2d toCell(cv::Vec2d phase) const;
    cv::Matx22d phaseToCell() const;

    LatticePhase phase_;
    int level_;
    bool chessboard_;
};

struct CellRegion {
    bool found = false;
    std::string reason;
    // Cell coordinates of the region's first corner and its size in cells.
    cv::Point2i first;
    cv::Size cells;
    // Its corners in frame pixels, in cell order: first, + u, + u + v, + v.
    std::vector<cv::Point2d> corners;
};

CellRegion largestRegion(const PhaseMap& map, const CellLattice& lattice, cv::Size frame);

}  // namespace sorvel::grid
