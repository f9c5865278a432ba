// Finding the grid of a frame: the lattice from a coarse look at tiles of
// every scale (lattice_search.h), refined over the pattern by its phase
// (phase_map.h), and the largest region of whole cells that the pattern
// fills (cell_region.h), described as the deblurring calls take a grid.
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

// `frame`: CV_8UC1 or CV_16UC1, not empty. Refuses (found false, with the
// reason) rather than guess. The result does not depend on the number of
// threads.
GridSearch findGrid(const cv::Mat& frame);

}  // namespace sorvel::grid
