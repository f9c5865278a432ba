// The coarse look: tiles of the frame at every scale of its pyramid, each
// asked for a lattice (tile_peaks.h), and the answers combined into one
// lattice hypothesis or a refusal. A regular pattern covering a good part of
// the frame makes many tiles agree at the scales where its period fits a
// tile; noise, texture and clutter make tiles disagree or see nothing.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "grid/pyramid.h"

namespace sorvel::grid {

struct LatticeHypothesis {
    enum class Verdict {
        lattice,
        nothing,    // no lattice the tiles agree on (a pattern of cells too
                    // large for them may still be there)
        competing,  // two lattices, `g1, g2` and `other1, other2`
        ambiguous,  // a lattice, `g1, g2`, but chessboard or grid cannot be told
        tooSmall,   // the image cannot hold two cells
    };
    Verdict verdict = Verdict::nothing;
    bool found() const { return verdict == Verdict::lattice; }
    std::string reason;  // why not, when not found
    // Fundamental frequencies in cycles per frame pixel (a reduced basis)
    // and the pyramid level where their period suits the phase map.
    cv::Point2d g1, g2;
    cv::Point2d other1, other2;
    int level = 0;
    // A chessboard's fundamentals run along its diagonals, and a cell is
    // one square: the cell lattice is spanned by g1 + g2 and g1 - g2.
    bool chessboard = false;
    // Where the strongest agreeing tile lies, in frame pixels.
    cv::Point2d seed;
};

// The tiles are analysed in parallel, each on its own; the combination is
// serial and in a fixed order, so the answer does not depend on threads.
LatticeHypothesis searchLattice(Pyramid& pyramid);

}  // namespace sorvel::grid
