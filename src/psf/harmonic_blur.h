// The blur of a fine lattice from its harmonics (lattice_harmonics.h),
// where its edges are too close for edge fits. Every harmonic (k1, k2) at
// wave vector q = k1 f1 + k2 f2 is the sharp pattern's coefficient times
// the PSF's transfer function and the pixel's at q:
//   H(q) = A C(k1, k2) T(q) sinc(q.x) sinc(q.y),
//   T(q) = exp(-2 pi^2 sigma^2 |q|^2) for a Gaussian; for a disc of
//          radius r, the transform of the disc kernel the library renders
//          (about 2 J1(x) / x, x = 2 pi r |q|, but for its pixels).
// C is known for the lattices a grid target is made of, up to a parameter
// or two:
//   a product of two two-level waves of duties d1 and d2, x(u) y(v) (squares
//   on a background), C = P1(k1) P2(k2) with P(k) = sin(pi k d) / (pi k)
//   and P(0) = d. Grid lines, (1 - x(u)) (1 - y(v)), are such a product
//   too: 1 - x is a wave of duty 1 - d, half a period on, and the
//   harmonics are read with the origin where the fundamentals are real;
//   discs of radius rho in every cell (dots), C = rho J1(2 pi rho |q|) / |q|;
//   a chessboard, the product of two square waves about their mean, read
//   on its diagonals, where it shows its fundamentals.
// The harmonics along one axis alone only tell the blur from the pattern
// through the few that survive it; the mixed ones ((1, 1) first) tell it
// through how the axes' waves multiply, far below the blur's cut-off. The
// width counts only where the best of these models fits the harmonics to
// their noise and pins it down.
#pragma once

#include <string>
#include <vector>

#include "psf/lattice_harmonics.h"
#include "psf/scene_pixels.h"

namespace sorvel::psf {

struct HarmonicBlur {
    bool measured = false;  // false: see `reason`
    bool disc = false;
    double sigma = 0.0;     // a Gaussian's, or r / 2 for a disc
    double radius = 0.0;    // a disc's
    double relativeError = 0.0;  // of the width, about two standard errors
    std::string reason;
    // Not measured because the scene itself cannot tell, whatever reads
    // it: dots blurred by a disc, whose radii swap.
    bool undecidable = false;
};

// How the lattice is read: as squares, lines or dots of the waves given,
// or as a chessboard whose cells they span.
enum class LatticeReading { waves, chessboard };

// Measures the blur over `window` (inside the image) from the lattice of
// `first` and `second` (as found; refined here), with white noise of
// `noise` counts.
HarmonicBlur harmonicBlur(const ScenePixels& scene, cv::Rect window, const LatticeWave& first,
                          const LatticeWave& second, double noise,
                          LatticeReading reading = LatticeReading::waves);

}  // namespace sorvel::psf
