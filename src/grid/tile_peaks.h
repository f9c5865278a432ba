// What one square tile of a frame says about a lattice: the strongest peaks
// of its windowed power spectrum, and whether they are the reciprocal
// lattice of a regular pattern. A lattice puts every strong peak at an
// integer combination of two fundamental frequencies; noise, texture and
// clutter give strong peaks too, but not on one lattice.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::grid {

struct SpectralPeak {
    cv::Point2d frequency;  // cycles per pixel, refined between bins
    double power = 0.0;
    double significance = 0.0;  // power over the median power at its radius
};

// Power at a lattice's low orders beside its fundamentals, for telling a
// chessboard (which has none at g1 + g2 and g1 - g2, but some at
// 2 g1 + g2 ...) from a grid of squares, dots or lines (which has power at
// g1 +- g2). Each with the noise's median at its radius; orders past the
// tile's Nyquist limit have neither.
struct LowOrders {
    double weaker = 0.0;    // the weaker fundamental's power
    double sumPower = 0.0;  // the larger peak at g1 + g2, g1 - g2
    double sumFloor = 0.0;
    double oddPower = 0.0;  // the largest at 2 g1 +- g2, g1 +- 2 g2
    double oddFloor = 0.0;
};

struct TileLattice {
    enum class Kind {
        none,          // no peak stands out from the tile's own spectrum
        oneDirection,  // strong peaks along one direction only
        irregular,     // strong peaks off any lattice of the strongest two
        lattice,
    };
    Kind kind = Kind::none;
    // Fundamental frequencies, cycles per pixel: a reduced basis (g1 the
    // shorter), each pointing into the upper half plane.
    cv::Point2d g1, g2;
    double power1 = 0.0, power2 = 0.0;
    double significance = 0.0;  // of the weaker fundamental
    // The weaker fundamental's amplitude in the tile's own units (a
    // sinusoid of amplitude a has this a), comparable across tiles and
    // levels.
    double amplitude = 0.0;
    LowOrders orders;
    // The strongest peak at a half-integer combination (a woven mesh's
    // over-and-under period), and off the lattice altogether.
    double halfPower = 0.0;
    double offPower = 0.0;
};

// The tile's strongest peaks, strongest first: local maxima of the Hann-
// windowed power spectrum of the tile (its mean removed) that stand out
// `minSignificance` times above the median at their radius, between 2 bins
// and Nyquist. `tile`: square CV_32FC1 of an even side, at least 16.
std::vector<SpectralPeak> spectralPeaks(const cv::Mat& tile, double minSignificance,
                                        int maxPeaks);

// The lattice the tile's peaks make, if any.
TileLattice tileLattice(const cv::Mat& tile);

// The low orders of the lattice with fundamentals g1, g2 (cycles per
// pixel) in `tile`, which may be larger than the one that found them: the
// finer its spectrum, the less its fundamentals leak into their neighbours.
LowOrders lowOrders(const cv::Mat& tile, cv::Point2d g1, cv::Point2d g2);

// Lagrange reduction of a 2-D basis: the two shortest independent vectors
// of the lattice, g1 no longer than g2, both in the upper half plane.
void reduceBasis(cv::Point2d& g1, cv::Point2d& g2);

// (a, b) with p = a g1 + b g2. CAUTION: g1, g2 independent.
cv::Point2d coefficientsOf(cv::Point2d p, cv::Point2d g1, cv::Point2d g2);

}  // namespace sorvel::grid
