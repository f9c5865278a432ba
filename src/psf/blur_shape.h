// The blur's shape from the edges: a Gaussian, or the uniform disc of a
// defocus. A disc's line spread function has its spectrum's first zero at
// 0.61 / r cycles per pixel, whatever the optics add (their blur multiplies
// the spectrum and moves no zero), where a Gaussian's spectrum only falls:
// the spectra of the edges, averaged, show a zero far below what the
// fitted Gaussian predicts for a disc, and none for a Gaussian. The shapes
// of the edge profiles themselves do not tell them apart: a small disc
// seen through a camera's optics looks Gaussian.
#pragma once

#include <vector>

#include "psf/edge_band.h"
#include "psf/edge_profile_fit.h"

namespace sorvel::psf {

// Frequencies of the spectra, cycles per pixel: k * kSpectrumStep for
// k in [0, kSpectrumBins).
constexpr int kSpectrumBins = 160;
constexpr double kSpectrumStep = 0.5 / (kSpectrumBins - 1);

// One edge's line spread function, taken across its central edge within
// a window that follows the blur (about 4 sigma each side, fewer where the
// next edge comes closer) and centred on the fitted edge, as its spectrum's
// real part normalised to 1 at zero frequency (a blur's line spread is
// even, so its spectrum is real: a disc's changes sign at its zero, where a
// power spectrum averaged over edges would only show a shallow dip). Its
// noise's variance (from the fit's residual) beside it: that at frequency
// f is `noise` sin^2(2 pi f / 4). Empty when the window holds too little
// of the edge.
struct LineSpread {
    std::vector<double> spectrum;
    double noise = 0.0;
    double window = 0.0;  // the half width taken across the edge, pixels
};

LineSpread lineSpread(const EdgeBand& band, const ProfileFit& fit);

// The RMS residual of a disc of `radius` at the fit's edge positions, its
// level, step and slope re-fitted: the disc model's fit of the profile,
// beside the Gaussian's fit.residualRms.
double discResidual(const EdgeBand& band, const ProfileFit& fit, double radius);

struct BlurShape {
    // A disc of `radius` pixels seen through a Gaussian of `lensSigma`
    // (a defocus through the optics), where that fits the spectra clearly
    // better than a Gaussian alone; else a Gaussian.
    bool disc = false;
    double radius = 0.0;
    double lensSigma = 0.0;
    double zero = 0.0;           // the first zero found, cycles per pixel (0: none)
};

// The shape the edges' spectra show, weighed by `weights`, for the
// Gaussian of standard deviation `sigma` they were fitted with (the
// pixel's spread in it). The spectrum of a disc of radius r through a
// Gaussian of s is the rendered disc's line spread spectrum times
// exp(-2 pi^2 (s^2 + 1/12) f^2), 1/12 the pixel's spread: both widths are
// fitted to the averaged spectra, out to where the Gaussian of `sigma`
// falls to 1 %. The lens fills the disc's zero in, so that the zero alone
// no longer shows it.
BlurShape blurShape(const std::vector<LineSpread>& spreads, const std::vector<double>& weights,
                    double sigma);

// The edges of one direction as a box seen through a lens, the line spread
// of a motion blur's streak across them, where that fits their spectra
// clearly better than a Gaussian alone (as a disc must, above): the
// streak's length along their normal, and the lens's sigma.
struct StreakShape {
    bool streak = false;
    double length = 0.0;
    double lensSigma = 0.0;
    // A Gaussian's misfit per bin of the fit (about 1 where it holds).
    double gaussianMisfit = 0.0;
};

StreakShape streakShape(const std::vector<LineSpread>& spreads, const std::vector<double>& weights,
                        double sigma);

}  // namespace sorvel::psf
