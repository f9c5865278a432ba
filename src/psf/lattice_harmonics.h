// The harmonics of a lattice, measured over a window of the scene: the
// scene is weighed by a 2-D Hann taper and multiplied by the conjugate of
// each harmonic's wave, so that what repeats with the lattice adds up and
// everything else (noise, the clutter) averages out. A fine pattern whose edges are too
// close for edge fits still shows its blur there: every harmonic is the
// sharp pattern's own coefficient times the blur's transfer function at
// that harmonic's frequency, measured with the noise of the whole window
// rather than of one profile.
#pragma once

#include <complex>
#include <vector>

#include <opencv2/core.hpp>

#include "psf/scene_pixels.h"

namespace sorvel::psf {

// One axis of a lattice: the wave vector of its fundamental, in cycles per
// pixel along x and y (the axis's unit direction over its pitch).
struct LatticeWave {
    cv::Point2d frequency;
    double pitch() const { return 1.0 / std::hypot(frequency.x, frequency.y); }
};

// The lattice's harmonic (k1, k2), at the wave vector k1 f1 + k2 f2: the
// taper's weighted mean of value * exp(-2 pi i (k1 f1 + k2 f2) . (r - c)),
// c the window's centre.
struct Harmonic {
    int k1 = 0, k2 = 0;
    cv::Point2d frequency;
    std::complex<double> value;
};

struct LatticeHarmonics {
    std::vector<Harmonic> harmonics;
    // The standard deviation of the real (and of the imaginary) part of
    // each, from white noise of the given counts.
    double deviation = 0.0;
};

// A wave refined over a window, and how strongly its fundamental shows:
// its size over the deviation of its real part that white noise of 1
// count gives (every second row read).
struct RefinedWave {
    LatticeWave wave;
    double fundamental = 0.0;
    double unitDeviation = 0.0;
};

// The wave refined over `window` (inside the image): its fundamental's
// phase is made to hold still across the window (three Newton steps on the
// phase's slope along x and y), which a lattice's pitch and angle, as
// found, do not quite do over dozens of periods. The wave stays as it was
// where the fundamental is too weak to follow: at most `least` times the
// deviation that white noise of 1 count gives it (the caller's noise
// times its margin; 0 to follow any).
RefinedWave refineWave(const ScenePixels& scene, cv::Rect window, LatticeWave wave, double least = 0.0);

// Every harmonic with k1 >= 0 (k2 > 0 where k1 = 0), |k1|, |k2| <= most,
// whose wave vector stays below `highest` cycles per pixel along x and y,
// over `window`.
LatticeHarmonics latticeHarmonics(const ScenePixels& scene, cv::Rect window,
                                  const LatticeWave& first, const LatticeWave& second, int most,
                                  double highest, double noise);

}  // namespace sorvel::psf
