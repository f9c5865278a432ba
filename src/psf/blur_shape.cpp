#include "psf/blur_shape.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "psf/disc_psf.h"

namespace sorvel::psf {

namespace {

constexpr double kBin = 0.25;           // pixels per bin of the supersampled edge profile
constexpr double kWindowSigmas = 4.0;   // the window's half width, in sigmas of the fit
// At least this, or the window's own cut would ripple the spectrum (a cut
// at 2 sigma makes a zero of its own).
constexpr double kMinWindowSigmas = 3.0;
constexpr double kMinWindow = 2.0;      // pixels
constexpr double kNeighbourSigmas = 2.0;  // kept from the next edge, in sigmas
// A disc's zero: the averaged spectrum turns negative where the fitted
// Gaussian's stands this many noise deviations above zero, and its first
// side lobe, beyond, dips this many below.
constexpr double kMinGaussianOverNoise = 4.0;
// Nor is a zero where the Gaussian has all but vanished: a disc's lies
// where the equivalent Gaussian still holds about 0.16 (less as the optics
// add their blur), and far out a small bias of the profiles (axis-aligned
// edges sample only whole pixels) can turn the spectrum negative.
constexpr double kMinGaussianAtZero = 0.015;
constexpr double kMinLobeOverNoise = 3.0;
constexpr double kMinZeroFrequency = 0.03;
// The side lobe's trough lies at 1.34 times the zero's frequency.
constexpr double kLobeReach = 1.6;

// The edge at the band's centre: the fitted position nearest it, and the
// sign of its step (the signs alternate from the first).
struct Central {
    double t = 0.0;
    double sign = 1.0;
    double room = HUGE_VAL;  // to the nearest other edge
};

Central centralEdge(const ProfileFit& fit, double firstSign)
{
    Central c;
    std::size_t k = 0;
    for (std::size_t i = 1; i < fit.positions.size(); ++i)
        if (std::abs(fit.positions[i]) < std::abs(fit.positions[k]))
            k = i;
    c.t = fit.positions[k];
    c.sign = (k % 2 == 0 ? 1.0 : -1.0) * firstSign;
    if (k > 0)
        c.room = std::min(c.room, c.t - fit.positions[k - 1]);
    if (k + 1 < fit.positions.size())
        c.room = std::min(c.room, fit.positions[k + 1] - c.t);
    return c;
}

double discEdge(double u)
{
    if (u <= -1.0)
        return 0.0;
    if (u >= 1.0)
        return 1.0;
    return 0.5 + (u * std::sqrt(1.0 - u * u) + std::asin(u)) / CV_PI;
}

}  // namespace

LineSpread lineSpread(const EdgeBand& band, const ProfileFit& fit)
{
    LineSpread out;
    if (!fit.converged || fit.positions.empty() || !(fit.step != 0.0))
        return out;
    const Central c = centralEdge(fit, band.firstSign);
    double half = std::max(kMinWindow, kWindowSigmas * fit.sigma);
    half = std::min({half, c.room - kNeighbourSigmas * fit.sigma, c.t - band.windowLow,
                     band.windowHigh - c.t});
    if (!(half >= kMinWindow) || !(half >= kMinWindowSigmas * fit.sigma))
        return out;
    // The profile across the central edge as a step from 0 to 1 (shading
    // and the step's size and sign divided out), in bins finer than a
    // pixel: a slanted edge samples every offset.
    const int bins = 2 * static_cast<int>(std::floor(half / kBin)) + 1;
    const int mid = bins / 2;
    std::vector<double> sum(bins, 0.0);
    std::vector<int> count(bins, 0);
    int used = 0;
    for (const ProfileSample& s : band.samples) {
        const int b = mid + static_cast<int>(std::lround((s.d - c.t) / kBin));
        if (b < 0 || b >= bins)
            continue;
        sum[b] += (s.value - fit.offset - fit.slope * s.d) / (fit.step * c.sign);
        ++count[b];
        ++used;
    }
    std::vector<double> e(bins, 0.0);
    int last = -1;
    for (int b = 0; b < bins; ++b) {
        if (count[b] == 0)
            continue;
        e[b] = sum[b] / count[b];
        for (int g = last + 1; g < b; ++g)
            e[g] = last < 0 ? e[b] : e[last] + (e[b] - e[last]) * (g - last) / (b - last);
        last = b;
    }
    if (last < 0 || used < bins)
        return out;
    for (int g = last + 1; g < bins; ++g)
        e[g] = e[last];
    // The line spread by central differences, and its spectrum, taken
    // without any taper (one would move the zero).
    // The line spread is summed in pairs about the middle, d(n) + d(-n),
    // against cos(n theta) made by Chebyshev's recurrence: one cosine per
    // frequency rather than one per sample.
    std::vector<double> pairs(static_cast<std::size_t>(mid), 0.0);  // n = 0 .. mid - 1
    for (int n = 0; n < mid; ++n) {
        const double right = 0.5 * (e[mid + n + 1] - e[mid + n - 1]);
        const double left = n == 0 ? 0.0 : 0.5 * (e[mid - n + 1] - e[mid - n - 1]);
        pairs[n] = right + left;
    }
    out.spectrum.assign(kSpectrumBins, 0.0);
    for (int k = 0; k < kSpectrumBins; ++k) {
        const double theta = 2.0 * CV_PI * k * kSpectrumStep * kBin;
        const double twice = 2.0 * std::cos(theta);
        double previous = std::cos(theta), current = 1.0;  // cos(-theta), cos(0)
        double re = 0.0;
        for (int n = 0; n < mid; ++n) {
            re += pairs[n] * current;  // times kBin / kBin
            const double next = twice * current - previous;
            previous = current;
            current = next;
        }
        out.spectrum[k] = re;
    }
    const double dc = out.spectrum[0];
    if (!(dc > 0.0)) {
        out.spectrum.clear();
        return out;
    }
    for (double& v : out.spectrum)
        v /= dc;
    // White noise of the fit's residual, per bin, through the central
    // differences: its real part's variance is sin^2(2 pi f kBin) times
    // this (see blurShape).
    const double perSample = fit.residualRms / std::abs(fit.step);
    out.noise = 0.5 * perSample * perSample * static_cast<double>(bins) * bins / used / (dc * dc);
    return out;
}

double discResidual(const EdgeBand& band, const ProfileFit& fit, double radius)
{
    if (!fit.converged || fit.positions.empty() || !(radius > 0.0))
        return HUGE_VAL;
    // Least squares of value = c + b d + a m(d), m the disc model of the
    // alternating steps at the fit's positions.
    cv::Matx33d normal = cv::Matx33d::zeros();
    cv::Vec3d right(0, 0, 0);
    std::vector<double> model(band.samples.size());
    for (std::size_t i = 0; i < band.samples.size(); ++i) {
        const double d = band.samples[i].d;
        double m = 0.0, sign = band.firstSign;
        for (const double t : fit.positions) {
            m += sign * discEdge((d - t) / radius);
            sign = -sign;
        }
        model[i] = m;
        const cv::Vec3d basis(1.0, d, m);
        normal += basis * basis.t();
        right += basis * band.samples[i].value;
    }
    cv::Vec3d x;
    if (!cv::solve(normal, right, x, cv::DECOMP_SVD))
        return HUGE_VAL;
    double squares = 0.0;
    for (std::size_t i = 0; i < band.samples.size(); ++i) {
        const double r = band.samples[i].value - (x[0] + x[1] * band.samples[i].d + x[2] * model[i]);
        squares += r * r;
    }
    return std::sqrt(squares / static_cast<double>(std::max<std::size_t>(1, band.samples.size())));
}

BlurShape blurShape(const std::vector<LineSpread>& spreads, const std::vector<double>& weights,
                    double sigma)
{
    BlurShape shape;
    std::vector<double> mean(kSpectrumBins, 0.0);
    double variance = 0.0, total = 0.0;
    for (std::size_t i = 0; i < spreads.size(); ++i) {
        if (spreads[i].spectrum.empty())
            continue;
        for (int k = 0; k < kSpectrumBins; ++k)
            mean[k] += weights[i] * spreads[i].spectrum[k];
        variance += weights[i] * weights[i] * spreads[i].noise;
        total += weights[i];
    }
    if (!(total > 0.0) || !(sigma > 0.0))
        return shape;
    for (double& v : mean)
        v /= total;
    variance /= total * total;
    auto deviation = [&](double f) {
        const double s = std::sin(2.0 * CV_PI * f * kBin);
        return std::sqrt(variance) * std::abs(s);
    };
    // The first turn below zero, where the fitted Gaussian's spectrum
    // exp(-2 pi^2 sigma^2 f^2) stands clear of the noise, and a side lobe
    // beyond it.
    for (int k = 1; k < kSpectrumBins; ++k) {
        const double f = k * kSpectrumStep;
        if (!(mean[k] < 0.0))
            continue;
        const double zero = (k - 1 + mean[k - 1] / (mean[k - 1] - mean[k])) * kSpectrumStep;
        if (zero < kMinZeroFrequency)
            continue;
        const double gaussian = std::exp(-2.0 * CV_PI * CV_PI * sigma * sigma * zero * zero);
        if (gaussian < kMinGaussianAtZero || gaussian < kMinGaussianOverNoise * deviation(zero))
            break;  // the noise could have turned it: no word on the shape
        double trough = 0.0;
        for (int j = k; j < kSpectrumBins && j * kSpectrumStep <= kLobeReach * zero; ++j)
            trough = std::min(trough, mean[j]);
        if (trough > -kMinLobeOverNoise * deviation(f))
            break;
        shape.zero = zero;
        if (zero < 0.5) {
            shape.disc = true;
            shape.radius = discRadiusForZero(zero);
        }
        break;
    }
    return shape;
}

}  // namespace sorvel::psf
