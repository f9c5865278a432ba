// Finding the grid of a frame: the pattern's local features at the levels
// of its pyramid (lattice_features.h), the lattices grown from them
// (lattice_growth.h), the largest consistent one, and its largest block of
// whole cells (lattice_region.h), described as the deblurring calls take a
// grid.
#pragma once

#include <string>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

namespace sorvel::grid {

struct GridSearch {
    bool found = false;
    std::string reason;  // why not, when not found
    Grid grid;
    bool chessboard = false;
};

// Where to look, when the caller knows: a region of the frame (empty: all
// of it) and the cell pitch expected there (0: unknown), which picks the
// scale to look at.
struct GridHint {
    cv::Rect region;
    double pitch = 0.0;
};

// `frame`: CV_8UC1 or CV_16UC1, not empty. Refuses (found false, with the
// reason) rather than guess. The result does not depend on the number of
// threads.
GridSearch findGrid(const cv::Mat& frame, const GridHint& hint = {});

}  // namespace sorvel::grid
