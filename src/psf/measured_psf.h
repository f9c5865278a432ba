// The Gaussian blur of a grid scene, measured from the scene's own edges,
// and the unit-sum Gaussian PSF that the deconvolution then uses.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "psf/gaussian_psf.h"
#include "psf/lattice_edges.h"
#include "psf/lattice_window.h"
#include "psf/scene_pixels.h"

namespace sorvel::psf {

// The width one edge stretch shows where it lies: the data of the blur's
// map across the frame (blur_map.h).
struct EdgeWidth {
    cv::Point2d centre;        // the stretch's middle, image pixels
    cv::Point2d along;         // half the stretch, along the edge
    double sigma = 0.0;        // the blur's, the pixel's own spread taken off
    double error = 0.0;        // the fit's standard error of it
};

struct BlurEstimate {
    bool measured = false;     // false: see `reason`
    // Not measured because most edges are narrower than the pixels
    // resolve: the scene shows no blur, rather than one that cannot be told.
    bool sharp = false;
    double sigma = 0.0;        // pixels
    double standardError = 0.0;
    int edgesFitted = 0;       // edge segments fitted
    int edgesUsed = 0;         // of those, agreeing with the estimate
    double noise = 0.0;        // median residual of the fits used, counts: about the noise
    double step = 0.0;         // median edge step of the fits used, counts
    std::string reason;        // why no sigma could be measured; empty when measured
    // The blur's shape (blur_shape.h): a uniform disc of `radius` seen
    // through a Gaussian of `lensSigma` where the edges' spectra show it
    // (the first zero, where they show one, at `zero` cycles per pixel),
    // else the Gaussian of `sigma`. The median residuals of either model's
    // fit of the edges, in counts: the Gaussian's, and the disc's (of
    // `radius`, or of 2 sigma when no disc was found).
    bool disc = false;
    double radius = 0.0;
    double lensSigma = 0.0;
    double zero = 0.0;
    // Where the grid's two edge directions show widths that differ: an
    // elliptical Gaussian of `sigma` across the edges whose normal points
    // along `angleDeg` (from x toward y, in (-90, 90]) and `sigma2` across
    // the others; or a motion blur, a streak of `motionLength` pixels in
    // the direction `angleDeg`, the other direction's width (the optics')
    // as `lensSigma`. sigma2 is 0 otherwise.
    double sigma2 = 0.0;
    double angleDeg = 0.0;
    bool motion = false;
    double motionLength = 0.0;
    // Not measured because the edges show a blur that no model the
    // estimate has describes (a motion oblique to both edge directions):
    // neither sharp nor to be guessed at.
    bool unmodelled = false;
    double gaussianResidual = 0.0;
    double discResidual = 0.0;
    // Measured from the lattice's harmonics (harmonic_blur.h) rather than
    // from edge fits: a pattern too fine for them. No edges or residuals
    // then.
    bool fromHarmonics = false;
    // Whether the edges' line spreads could show a disc's zero: false where
    // the edges are too close for a window that holds it.
    bool shapeTold = false;
    // The usable widths of the lattice's own edges, where they were
    // measured (whatever the estimate made of them): the blur map's data.
    std::vector<EdgeWidth> widths;
};

// The lattice of the scene, where it is known: the pitch along its two
// axes, the first axis's angle (degrees from x toward y) and a window that
// holds nothing but the pattern. A pattern too fine for edge fits is then
// measured from its harmonics over the window.
struct LatticeView {
    cv::Point2d pitch;
    double angleDeg = 0.0;
    cv::Rect window;
    // Where `resampling.resampled`, the harmonics are read over that
    // window resampled into the lattice's frame instead, with its waves.
    LatticeWindow resampling;
};

// The usable widths of the edges of `lattice` in `region` (its cells
// `pitch` pixels wide, each stretch at its local pitch), as the estimate
// measures them; none where the region shows no edges above the noise.
// For the blur map where the estimate did without the lattice's edges
// (its harmonics told the blur). The cost of the estimate's edge fits.
std::vector<EdgeWidth> latticeEdgeWidths(const ScenePixels& scene, cv::Rect region, double pitch,
                                         const LatticePoints& lattice);

// Measures the Gaussian blur of `scene` inside `region` (clipped to the
// image), a grid of cells `pitch` pixels wide. Fits the profile across a
// bounded number of straight edge stretches spread over the region and
// combines them robustly, so the cost does not grow with the image: it
// reads at most 32 rows and 32 columns of the region, about 65,000 pixels
// on a lattice, and a few thousand pixels around each of at most 288 seeds.
// Where `lattice` is given, the blur is first measured from the lattice's
// harmonics over its window (at most 512 x 512 pixels of it, read whole),
// which tell it for squares, lines and dots down to pitches the edges are
// far too close for; the edges measure whatever they leave (a chessboard,
// any other pattern), and where a chessboard's edges are too close to be
// measured or to tell a disc from a Gaussian, its harmonics read on its
// diagonals do. Refuses (measured == false, with a reason) rather
// than guess: a flat region, too few usable edges, or edges too close for
// their pitch to tell the blur from the pattern. The result does not
// depend on the number of threads.
// Where `points` is given (a lattice found in the image), its own edges
// (lattice_edges.h) are measured first, each at its local pitch, and the
// edges found in the region only where they do not show the blur.
BlurEstimate estimateBlurSigma(const ScenePixels& scene, cv::Rect region, double pitch,
                               const LatticeView* lattice = nullptr, const LatticePoints* points = nullptr);

// The same with the pitch taken from the region (empty: the whole image),
// which spans `cells` grid cells across and down, along the image's axes.
BlurEstimate estimateBlurSigma(const ScenePixels& scene, cv::Size cells, cv::Rect region = {});

// The PSF for a measured sigma (> 0 and finite, else cv::Exception):
// side 2 * ceil(3 sigma) + 1, reduced to the largest odd side that fits
// `image` when it would not, normalised to unit sum.
Gaussian measuredGaussian(double sigma, cv::Size image);

}  // namespace sorvel::psf
