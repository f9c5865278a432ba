// A lattice found on a coarse level, its points placed to a fraction of a
// frame pixel: a crossing at the saddle of a quadratic fitted to the
// pixels around it, a blob at the centroid of what lies on its side of
// the level half-way to the background. Both are unbiased for a
// symmetric blur.
#pragma once

#include "grid/lattice_region.h"
#include "grid/pyramid.h"

namespace sorvel::grid {

// Moves every point of `lattice` (frame pixels) to its refined place; one
// whose refinement fails or strays stays where it was. `bright`: the
// blobs are brighter than their background (ignored for a chessboard).
void refinePoints(const Pyramid& pyramid, bool bright, FrameLattice& lattice);

}  // namespace sorvel::grid
