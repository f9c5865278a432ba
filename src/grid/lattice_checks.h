// What tells a grown lattice's pattern, and whether a coarse level's
// lattice is the frame's or only the level's.
#pragma once

#include <opencv2/core.hpp>

#include "grid/lattice_growth.h"
#include "grid/pyramid.h"

namespace sorvel::grid {

// Whether crossings are a chessboard's: each lies between the levels of its
// cells as the angles of its quadrants weigh them (under any symmetric
// blur). The crossings a grid of squares, dots or lines makes where a bar
// of the background passes between two features lie well off that.
// `smoothed`: the level the lattice was grown on.
bool crossingsOfAChessboard(const GrownLattice& lattice, const cv::Mat& smoothed);

// Whether the lattice found on `level` of the pyramid (at `offset` within
// it) shows its features one level finer too, around its middle. A pattern
// too fine for a level can fold into a false, coarser one there (moire);
// the finer level shows the pattern itself instead. Level 0 is the frame:
// true.
bool confirmedOnFinerLevel(const Pyramid& pyramid, int level, cv::Point offset, const GrownLattice& lattice);

}  // namespace sorvel::grid
