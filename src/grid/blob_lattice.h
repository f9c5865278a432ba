// The look in the image itself, for a pattern of few and large cells that
// a tile's spectrum cannot resolve: the pattern's features (a chessboard's
// squares of both colours, squares, dots, the holes between lines or wires)
// as compact blobs above or below the local mean, the lattice their centres
// sit on, and the region of whole cells every one of which holds its blob.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "grid/pyramid.h"

namespace sorvel::grid {

struct BlobLattice {
    bool found = false;
    std::string reason;
    bool chessboard = false;
    // Cell coordinates (u, v) -> frame pixels, a homography (3 x 3, CV_64F):
    // the blobs' centres at whole (u, v), the cells' boundaries half-way.
    cv::Matx33d toFrame;
    // The region: cells [first, first + cells) hold a blob each.
    cv::Point first;
    cv::Size cells;
};

// At `level` (prepared), where a cell should span about 8 to 64 pixels.
// Serial, so the result does not depend on threads.
BlobLattice findBlobLattice(const Pyramid& pyramid, int level);

}  // namespace sorvel::grid
