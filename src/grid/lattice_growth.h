// Lattices grown from local features (lattice_features.h): from a strong
// seed and its four neighbours, each step predicts the next lattice point
// from the points already accepted around it (a homography fitted to those
// within two steps, which follows perspective and a lens's bow; an affine
// map where there are fewer), and accepts the nearest feature of the
// seed's kind within a fraction of the local spacing whose own shape
// agrees: a crossing's edge lines along the lattice's axes and its bright
// quadrants where its index says, a blob of the seed's polarity and size.
// Growth stops where no feature answers: at the pattern's rim, at an
// occluder, at the frame.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "grid/lattice_features.h"

namespace sorvel::grid {

struct GrownLattice {
    FeatureKind kind = FeatureKind::saddle;
    // The points, level pixels, and their lattice indices (of any origin),
    // in the order they were accepted.
    std::vector<cv::Point2d> points;
    std::vector<cv::Point> indices;
    // What the pattern shows between the seed and its neighbours (an edge's
    // step, a blob's depth below or above the background), over the
    // level's contrast.
    double contrast = 0.0;
    // Whether it stopped at the most points a lattice may have: the
    // pattern fills the level's window and goes on past them. Seeds that
    // continue it (its pitch, along its axes) grow nothing more.
    bool filled = false;
};

// What to grow.
struct Growth {
    int minPoints = 9;
    // A seed whose neighbours lie closer (level pixels) is left to a finer
    // level, where the pattern spans twice the pixels.
    double leastSeedSpacing = 0.0;
    bool crossings = true, blobs = true;
    // CV_8UC1 of the level's size, or empty: no blob is grown where it is
    // not 0 (a chessboard's own squares).
    cv::Mat claimed;
};

// The lattices of at least `minPoints` points that grow from the
// features' strongest seeds, largest first; each feature belongs to one at
// most. Between two neighbours the pattern must show what it does in a
// lattice of their kind: an edge of the lattice's contrast between two
// crossings, the background between two blobs. The result depends only on
// the features and their order.
std::vector<GrownLattice> growLattices(const LevelFeatures& level, const Growth& growth);

}  // namespace sorvel::grid
