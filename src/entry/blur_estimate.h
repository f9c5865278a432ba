// Blur estimation: the pixel pitch of one grid cell, the peak-to-valley
// contrast at the image centre, and the PSF they call for.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <ostrel/ostreldata.h>

namespace sorvel::entry {

// Pitches and radius are 64-bit: they derive from caller coordinates.
struct GridGeometry {
    std::int64_t pitchX = 0;  // pixels per cell, horizontally
    std::int64_t pitchY = 0;  // pixels per cell, vertically
    std::int64_t radius = 0;  // J = max(pitchX, pitchY) - 1, half the window side
};

// Pitch from the extent of the first four corners (all of them, if fewer)
// divided by the cell counts, truncating. The radius is only meaningful when
// both pitches are positive. CAUTION: `corners` must not be empty.
GridGeometry gridGeometry(const std::vector<ostrel::AlgorithmPoint>& corners,
                          ostrel::HVSize gridSize);

// The 2J x 2J measurement window centred at (width / 2, height / 2) of
// `imageSize`, within an image of `samples` columns and rows. Throws
// cv::Exception naming the sizes when it does not fit.
cv::Rect searchWindow(ostrel::HVSize imageSize, std::int64_t radius, cv::Size samples);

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

struct PsfChoice {
    bool deconvolve = false;
    std::int64_t side = 0;    // n, the PSF is n x n
    double widthFactor = 0.0;
};

// No deconvolution once the contrast reaches 12; otherwise a PSF sized from
// the radius, larger and wider for coarse grids and low contrast.
PsfChoice choosePsf(std::int64_t radius, const Contrast& contrast);

}  // namespace sorvel::entry
