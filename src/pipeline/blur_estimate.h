// Blur estimation: the pixel pitch of one grid cell and the peak-to-valley
// contrast at the image centre.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

namespace sorvel::pipeline {

// Pitches, radius and extent are 64-bit: they derive from caller
// coordinates.
struct GridGeometry {
    std::int64_t pitchX = 0;  // pixels per cell, horizontally
    std::int64_t pitchY = 0;  // pixels per cell, vertically
    std::int64_t radius = 0;  // J = max(pitchX, pitchY) - 1, half the window side
    // The corners' extent: left and top edge, width and height.
    std::int64_t left = 0, top = 0, width = 0, height = 0;
};

// Pitch from the extent of the first four corners (all of them, if fewer)
// divided by the cell counts, truncating. The radius is only meaningful when
// both pitches are positive. CAUTION: `corners` must not be empty and no
// cell count may be 0.
GridGeometry gridGeometry(const std::vector<cv::Point>& corners, cv::Size cells);

// The geometry of a grid found in the image: its own pitch, rounded to
// whole pixels (at least 1), and the extent of its corners.
GridGeometry foundGeometry(const Grid& grid);

// A given grid as a report describes it: the corners as given (the first
// four), the cells, the pitch of the extent over the cells and angle 0.
Grid givenGrid(cv::Size cells, const std::vector<cv::Point>& corners, const GridGeometry& geometry);

// The part of the corners' extent that lies inside an image of `size`;
// empty when none does.
cv::Rect regionInside(const GridGeometry& grid, cv::Size size);

// The corner region of a whole image: (0, 0), (W, 0), (W, H), (0, H).
std::vector<cv::Point> wholeImageCorners(cv::Size size);

// The 2J x 2J measurement window centred at (centreOf.width / 2,
// centreOf.height / 2), within an image of `samples` columns and rows.
// Throws cv::Exception naming the sizes when it does not fit.
cv::Rect searchWindow(cv::Size centreOf, std::int64_t radius, cv::Size samples);

struct Contrast {
    double peak = 0.0;        // largest value in the window
    cv::Point peakAt;         // its position in the window, first in row-major order
    bool valleyFound = false;
    double valley = 0.0;      // where the walk from the peak stopped descending
    int ratio = 0;            // round(peak / valley), saturated; 0 without a valley
};

// Walks from the window's peak along its column toward the window's middle
// and stops at the first strict rise. A zero valley is infinite contrast and
// saturates the ratio.
Contrast measureContrast(const cv::Mat& window);

}  // namespace sorvel::pipeline
