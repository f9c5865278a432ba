// The largest all-true rectangle of a boolean matrix: the grid finder's
// region of whole cells, over cells that hold a blob or over blocks that
// pass its tests.
#pragma once

#include <vector>

namespace sorvel::grid {

struct CellRectangle {
    int x = 0, y = 0, width = 0, height = 0;
    long long area() const { return static_cast<long long>(width) * height; }
};

// Over the rows x cols matrix `ok` (row by row, non-zero for true): for
// every row the heights of the true runs ending there, and the largest
// rectangle under that histogram. The first of equal areas is kept.
CellRectangle largestRectangle(const std::vector<unsigned char>& ok, int cols, int rows);

}  // namespace sorvel::grid
