// Refinement where the pattern is: the frame is demodulated at the two
// fundamental frequencies in small windows over one pyramid level, and the
// windows' phases, unwrapped outward from the best one in order of their
// strength, are fitted by a smooth lattice phase. That fit gives the
// pitch and angle to a fraction of a per cent (the phase is read over the
// whole pattern), follows a mild perspective (its quadratic terms), and the
// windows it explains are where the pattern is.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "grid/pyramid.h"

namespace sorvel::grid {

// The lattice phase of the pattern, in cycles, at a point x of one pyramid
// level: phase_k(x) = g_k . x + a quadratic about `centre`. The pattern's
// fundamental k peaks where phase_k is a whole number.
struct LatticePhase {
    cv::Point2d g[2];
    cv::Point2d centre;
    double scale = 1.0;  // of the quadratic's coordinates
    double c[2][6] = {};  // 1, dx, dy, dx^2, dx dy, dy^2 with d = (x - centre) / scale

    cv::Vec2d at(cv::Point2d x) const;
    // Rows: the gradient of phase_1 and of phase_2.
    cv::Matx22d jacobian(cv::Point2d x) const;
};

struct PhaseMap {
    bool found = false;
    std::string reason;
    int level = 0;
    LatticePhase phase;
    // The windows' centres: origin + (i, j) * spacing, level pixels, and
    // which of them the fitted phase explains.
    int cols = 0, rows = 0;
    cv::Point2d origin;
    double spacing = 0.0;
    std::vector<unsigned char> present;  // rows x cols

    bool isPresent(int i, int j) const
    {
        return i >= 0 && j >= 0 && i < cols && j < rows && present[static_cast<std::size_t>(j) * cols + i] != 0;
    }
};

// g1, g2: the fundamentals in cycles per pixel of `level`; `seed`: where in
// that level the pattern is strong. The windows are read in parallel, each
// into its own slot; the rest is serial, so the result does not depend on
// threads. CAUTION: pyramid.prepare(level) first.
PhaseMap mapPhases(const Pyramid& pyramid, int level, cv::Point2d g1, cv::Point2d g2,
                   cv::Point2d seed);

}  // namespace sorvel::grid
