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
    out.window = half;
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

namespace {

// The pixel's spread across an edge, which the edges show beside the blur
// (a sampled Gaussian's kernel has none; a rendered disc's has its own).
constexpr double kPixelVariance = 1.0 / 12.0;
// The spectrum is fitted out to where a Gaussian of the edges' fitted
// width falls to this: beyond, the noise decides.
constexpr double kLeastFitted = 0.01;
// A floor under the noise of each bin's mean: the profiles' own small
// bias (the binning, the shading taken off) limits what a bin can tell.
constexpr double kSpectrumFloor = 0.005;
// The radii tried first, in pixels, then about the best of them.
constexpr double kCoarseRadius = 0.25, kFineRadius = 0.025;
constexpr double kLeastRadius = 0.75;
// The streaks' lengths tried, in pixels, likewise.
constexpr double kCoarseStreak = 0.5, kFineStreak = 0.05;
constexpr double kLeastStreak = 2.0;
// The evidence for a disc, in the fit's misfit per bin (about 1 where a
// model holds to the noise and the floor): a zero with the Gaussian off
// by more than that; without one, the Gaussian off by twice that and the
// disc through a lens fitting four times better. The edges of a Gaussian
// blur stay below 1 on the photo-like boards (up to 2.6 on real
// photographs of dots, whose cameras sharpened them); a disc of radius 2
// seen through a lens of 0.4 to 0.75 px reads 2.4 to 27.
constexpr double kZeroMisfit = 1.0, kDefocusMisfit = 2.0, kDefocusGain = 0.25;
// Without a zero, the spectra at the fitted disc's zero stand at most this
// share of the edges' Gaussian there.
constexpr double kFilledZero = 0.5;
// A window this share of its full width is not cut short.
constexpr double kWholeWindow = 0.95;

// The spectrum D(f; r) of discLineSpread(r) at the bins' frequencies, 1
// for r = 0, by Chebyshev's recurrence for cos(k theta).
std::vector<double> discSpectrum(double radius, int bins)
{
    std::vector<double> d(static_cast<std::size_t>(bins), 1.0);
    if (!(radius > 0.0))
        return d;
    const std::vector<double> lsf = discLineSpread(radius);
    for (int b = 0; b < bins; ++b) {
        const double theta = 2.0 * CV_PI * b * kSpectrumStep;
        const double twice = 2.0 * std::cos(theta);
        double previous = 1.0, current = std::cos(theta);  // cos(0), cos(theta)
        double sum = lsf[0];
        for (std::size_t k = 1; k < lsf.size(); ++k) {
            sum += 2.0 * lsf[k] * current;
            const double next = twice * current - previous;
            previous = current;
            current = next;
        }
        d[static_cast<std::size_t>(b)] = sum;
    }
    return d;
}

// The averaged spectrum to fit, bins 1 .. last, each with its weight.
struct Measured {
    std::vector<double> mean, weight;
    int last = 0;
};

// The spectrum of a streak of `length` pixels along its own axis, rendered
// by exact coverage (whole pixels inside, the ends' shares at its ends).
std::vector<double> streakSpectrum(double length, int bins)
{
    const double half = 0.5 * length;
    std::vector<double> share;
    for (int k = 0; k - 0.5 < half; ++k)
        share.push_back(std::max(0.0, std::min(half, k + 0.5) - std::max(-half, k - 0.5)) / length);
    std::vector<double> d(static_cast<std::size_t>(bins));
    for (int b = 0; b < bins; ++b) {
        double sum = share[0];
        for (std::size_t k = 1; k < share.size(); ++k)
            sum += 2.0 * share[k] * std::cos(2.0 * CV_PI * b * kSpectrumStep * static_cast<double>(k));
        d[static_cast<std::size_t>(b)] = sum;
    }
    return d;
}

struct Candidate {
    double width = 0.0;     // the disc's radius or the streak's length
    double variance = 0.0;  // the Gaussian's s^2
    double misfit = HUGE_VAL;
};

// The best s^2 >= 0 for the shape of spectrum `d` (of `width`):
// Gauss-Newton on the weighted squares of
// M(f) - D(f) exp(-2 pi^2 (s^2 + 1/12) f^2), from `start`.
Candidate fitLens(const Measured& m, const std::vector<double>& d, double width, double start)
{
    Candidate c;
    c.width = width;
    double t = std::max(0.0, start) + kPixelVariance;
    for (int iteration = 0; iteration < 6; ++iteration) {
        double jj = 0.0, jr = 0.0;
        for (int b = 1; b <= m.last; ++b) {
            const double f = b * kSpectrumStep, e = -2.0 * CV_PI * CV_PI * f * f;
            const double model = d[static_cast<std::size_t>(b)] * std::exp(e * t);
            const double j = model * e;
            jj += m.weight[static_cast<std::size_t>(b)] * j * j;
            jr += m.weight[static_cast<std::size_t>(b)] * j * (m.mean[static_cast<std::size_t>(b)] - model);
        }
        if (!(jj > 0.0))
            break;
        t = std::max(kPixelVariance, t + jr / jj);
    }
    c.variance = t - kPixelVariance;
    c.misfit = 0.0;
    for (int b = 1; b <= m.last; ++b) {
        const double f = b * kSpectrumStep;
        const double r = m.mean[static_cast<std::size_t>(b)] -
                         d[static_cast<std::size_t>(b)] * std::exp(-2.0 * CV_PI * CV_PI * f * f * t);
        c.misfit += m.weight[static_cast<std::size_t>(b)] * r * r;
    }
    c.misfit /= m.last;  // per bin: about 1 where the model holds
    return c;
}

struct DefocusFit {
    Candidate best, gaussian;
};

// The lens's variance that leaves the edges' fitted `sigma` (the pixel's
// spread in it) beside a shape whose line spread has `variance` (that of
// a rendered disc of radius r is r^2 / 4 + 1/12, of a streak of length L
// L^2 / 12).
double lensStart(double sigma, double variance)
{
    return sigma * sigma - kPixelVariance - variance;
}

double discVariance(double radius)
{
    return radius > 0.0 ? radius * radius / 4.0 + kPixelVariance : 0.0;
}

Candidate fitDisc(const Measured& m, double sigma, double radius)
{
    return fitLens(m, discSpectrum(radius, m.last + 1), radius, lensStart(sigma, discVariance(radius)));
}

// The best of a family of shapes through a lens, their widths tried from
// `least` to `most` coarsely and then about the best; and the Gaussian
// alone (width 0).
template <class Fit>
DefocusFit fitWidths(const Measured& m, double sigma, double least, double most, double coarse, double fine,
                     Fit fitOne)
{
    DefocusFit fit;
    fit.gaussian = fitDisc(m, sigma, 0.0);
    auto tryWidths = [&](double from, double to, double step) {
        for (int i = 0; from + i * step <= to; ++i) {
            const Candidate c = fitOne(from + i * step);
            if (c.misfit < fit.best.misfit)
                fit.best = c;
        }
    };
    tryWidths(least, most, coarse);
    const double around = fit.best.width;
    tryWidths(std::max(least, around - coarse), around + coarse, fine);
    return fit;
}

// The disc through a lens that fits best, radii from kLeastRadius to
// where the disc alone would be wider than the edges.
DefocusFit fitDefocus(const Measured& m, double sigma)
{
    return fitWidths(m, sigma, kLeastRadius, 2.0 * sigma + 1.0, kCoarseRadius, kFineRadius,
                     [&](double r) { return fitDisc(m, sigma, r); });
}

// The streak through a lens that fits best, from kLeastStreak pixels to
// twice as long as the edges' width allows.
DefocusFit fitStreak(const Measured& m, double sigma)
{
    return fitWidths(m, sigma, kLeastStreak, 2.0 * std::sqrt(12.0) * sigma + 2.0, kCoarseStreak, kFineStreak,
                     [&](double length) {
                         return fitLens(m, streakSpectrum(length, m.last + 1), length,
                                        lensStart(sigma, length * length / 12.0));
                     });
}

// Whether a shape's fit shows it: the Gaussian alone missing the spectra by
// more than twice their noise, and the shape fitting four times better.
bool shapeShown(const DefocusFit& fit)
{
    return fit.gaussian.misfit > kDefocusMisfit && fit.best.misfit < kDefocusGain * fit.gaussian.misfit;
}

}  // namespace

namespace {

// The spectra averaged with their weights, and the variance of the mean's
// noise (that at frequency f is `variance` sin^2(2 pi f kBin)).
struct Averaged {
    std::vector<double> mean;
    double variance = 0.0;
    double deviation(double f) const
    {
        return std::sqrt(variance) * std::abs(std::sin(2.0 * CV_PI * f * kBin));
    }
};

// False where no spread has a spectrum or the fitted width is no width.
bool averageSpectra(const std::vector<LineSpread>& spreads, const std::vector<double>& weights, double sigma,
                    Averaged& a)
{
    if (!(sigma > 0.0))
        return false;
    a.mean.assign(kSpectrumBins, 0.0);
    double total = 0.0;
    for (std::size_t i = 0; i < spreads.size(); ++i) {
        if (spreads[i].spectrum.empty())
            continue;
        for (int k = 0; k < kSpectrumBins; ++k)
            a.mean[k] += weights[i] * spreads[i].spectrum[k];
        a.variance += weights[i] * weights[i] * spreads[i].noise;
        total += weights[i];
    }
    if (!(total > 0.0))
        return false;
    for (double& v : a.mean)
        v /= total;
    a.variance /= total * total;
    return true;
}

// The first turn below zero, where the fitted Gaussian's spectrum
// exp(-2 pi^2 sigma^2 f^2) stands clear of the noise, and a side lobe
// beyond it; 0 where there is none.
double firstZero(const Averaged& a, double sigma)
{
    const std::vector<double>& mean = a.mean;
    for (int k = 1; k < kSpectrumBins; ++k) {
        const double f = k * kSpectrumStep;
        if (!(mean[k] < 0.0))
            continue;
        const double zero = (k - 1 + mean[k - 1] / (mean[k - 1] - mean[k])) * kSpectrumStep;
        if (zero < kMinZeroFrequency)
            continue;
        const double gaussian = std::exp(-2.0 * CV_PI * CV_PI * sigma * sigma * zero * zero);
        if (gaussian < kMinGaussianAtZero || gaussian < kMinGaussianOverNoise * a.deviation(zero))
            return 0.0;  // the noise could have turned it: no word on the shape
        double trough = 0.0;
        for (int j = k; j < kSpectrumBins && j * kSpectrumStep <= kLobeReach * zero; ++j)
            trough = std::min(trough, mean[j]);
        if (trough > -kMinLobeOverNoise * a.deviation(f))
            return 0.0;
        return zero < 0.5 ? zero : 0.0;
    }
    return 0.0;
}

// The mean spectrum as the fit takes it: weighed by its noise and a floor,
// out to where the Gaussian of `sigma` falls to kLeastFitted.
Measured fitted(const Averaged& a, double sigma)
{
    Measured m;
    m.mean = a.mean;
    m.weight.resize(kSpectrumBins);
    for (int k = 0; k < kSpectrumBins; ++k) {
        const double d = a.deviation(k * kSpectrumStep);
        m.weight[static_cast<std::size_t>(k)] = 1.0 / (d * d + kSpectrumFloor * kSpectrumFloor);
    }
    const double reach = std::sqrt(std::log(1.0 / kLeastFitted) / (2.0 * CV_PI * CV_PI)) / sigma;
    m.last = std::clamp(static_cast<int>(reach / kSpectrumStep), 1, kSpectrumBins - 1);
    return m;
}

// Whether most line spreads were taken over their whole window: one cut
// short by the next edge ripples its spectrum as a disc's would.
bool untruncated(const std::vector<LineSpread>& spreads, double sigma)
{
    long taken = 0, whole = 0;
    for (const LineSpread& l : spreads) {
        if (l.spectrum.empty())
            continue;
        ++taken;
        whole += l.window >= kWholeWindow * kWindowSigmas * sigma;
    }
    return 2 * whole > taken;
}

// Whether the spectra dip where a disc of `radius` has its zero, below
// what a Gaussian of `sigma` keeps there: a lens fills the zero in, but
// no more than part way. Ripples of a short window fit a disc too, and
// show no such dip.
bool zeroFilledIn(const Averaged& a, double sigma, double radius)
{
    const double zero = discLineSpreadZero(radius);
    if (!(zero < 0.5))
        return false;
    const int k = std::min(kSpectrumBins - 1, static_cast<int>(std::lround(zero / kSpectrumStep)));
    const double gaussian = std::exp(-2.0 * CV_PI * CV_PI * sigma * sigma * zero * zero);
    return a.mean[static_cast<std::size_t>(k)] < kFilledZero * gaussian;
}

}  // namespace

BlurShape blurShape(const std::vector<LineSpread>& spreads, const std::vector<double>& weights,
                    double sigma)
{
    BlurShape shape;
    Averaged a;
    if (!averageSpectra(spreads, weights, sigma, a))
        return shape;
    shape.zero = firstZero(a, sigma);
    const Measured m = fitted(a, sigma);
    const DefocusFit fit = fitDefocus(m, sigma);
    if (shape.zero > 0.0 && fit.gaussian.misfit > kZeroMisfit) {
        // The zero pins the radius, whatever multiplies the spectrum (the
        // lens, a camera's sharpening); the lens is fitted for it.
        shape.disc = true;
        shape.radius = discRadiusForZero(shape.zero);
        shape.lensSigma = std::sqrt(std::max(0.0, fitDisc(m, sigma, shape.radius).variance));
    } else if (shapeShown(fit) && zeroFilledIn(a, sigma, fit.best.width) && untruncated(spreads, sigma)) {
        shape.disc = true;
        shape.radius = fit.best.width;
        shape.lensSigma = std::sqrt(std::max(0.0, fit.best.variance));
    }
    return shape;
}

StreakShape streakShape(const std::vector<LineSpread>& spreads, const std::vector<double>& weights,
                        double sigma)
{
    StreakShape shape;
    Averaged a;
    if (!averageSpectra(spreads, weights, sigma, a))
        return shape;
    const DefocusFit fit = fitStreak(fitted(a, sigma), sigma);
    shape.gaussianMisfit = fit.gaussian.misfit;
    if (shapeShown(fit)) {
        shape.streak = true;
        shape.length = fit.best.width;
        shape.lensSigma = std::sqrt(std::max(0.0, fit.best.variance));
    }
    return shape;
}

}  // namespace sorvel::psf
