// The lattice patterns the scenes print on their boards, as a level at any
// point of the board's cell coordinates: a chessboard, squares, dots, lines
// or a woven mesh, with edges softened so that sampling does not alias.
#pragma once

namespace sorvel::scene {

enum class LatticePattern {
    chessboard,  // cells of alternating level; a cell is one square
    squares,     // a square of half the pitch centred in every cell
    dots,        // a disc of half the pitch across in every cell
    lines,       // lines a quarter of the pitch wide along both axes
    mesh,        // woven wire cloth: round wires over and under, holes between
};

const char* latticePatternName(LatticePattern p);

// The pattern at cell coordinates (u, v) (cell (i, j) spans [i, i + 1] x
// [j, j + 1]), in [0, 1]; `soft` is the edges' width in cells (a Gaussian's
// sigma).
double latticePatternValue(LatticePattern p, double u, double v, double soft);

// The value between the features, which a board's margin also has: 1 for a
// chessboard (its light squares) and a mesh (its holes), 0 for the others.
double latticeMarginValue(LatticePattern p);

}  // namespace sorvel::scene
