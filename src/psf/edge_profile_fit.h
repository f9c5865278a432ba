// Least-squares fit of a blurred step profile across one or more parallel
// edges: m(d) = c + b d + a * sum_k s_k Phi((d - t_k) / sigma), Phi the
// standard normal CDF and s_k = +1, -1, +1, ... A Gaussian-blurred straight
// edge is exactly this across its normal, and so is a line across one family
// of edges of any grid made of products of 1-D two-level patterns
// (chessboards, squares, lines): along it the level toggles between two
// values, so every step has the same size and the signs alternate. The slope
// b takes up slow shading.
#pragma once

#include <vector>

namespace sorvel::psf {

// One pixel of a profile band: its signed distance to the band's centre
// line along the edge normal, and its value.
struct ProfileSample {
    double d = 0.0;
    double value = 0.0;
};

struct ProfileFit {
    bool converged = false;
    double sigma = 0.0;
    double offset = 0.0;              // c
    double slope = 0.0;               // b
    double step = 0.0;                // a
    std::vector<double> positions;    // t_k
    double residualRms = 0.0;
    double sigmaError = 0.0;          // standard error of sigma from the fit's own residuals
    // RMS change of the model per sample for a 10 % change of sigma, the
    // other parameters re-fitted, over |a|: how well this profile tells the
    // blur apart from the edges' positions and contrast.
    double sensitivity = 0.0;
};

// Fits sigma, c, b, a and t_k by Levenberg-Marquardt from the given
// starting edge positions (in increasing order; s_1 = firstSign) and sigma.
// Fails (converged == false) when the fit diverges, sigma leaves
// (0, maxSigma] or an edge moves far outside the sampled span.
ProfileFit fitEdgeProfile(const std::vector<ProfileSample>& samples,
                          const std::vector<double>& initialPositions, double firstSign,
                          double initialSigma, double maxSigma);

}  // namespace sorvel::psf
