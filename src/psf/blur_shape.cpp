#include "psf/blur_shape.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "psf/disc_psf.h"

namespace sorvel::psf {

namespace {

constexpr double kBin = 0.25;           // pixels per bin of the supersampled edge profile
constexpr double kWindowSigmas = 4.0;   // the window's half width, in sigmas of the fit
constexpr double kMinWindow = 2.0;      // pixels
constexpr double kNeighbourSigmas = 2.0;  // kept from the next edge, in sigmas
// A disc's zero: a minimum of the averaged spectrum below this share of
// the fitted Gaussian's power there, where that power stands this many
// times above the noise's.
constexpr double kMaxZeroShare = 0.25;
constexpr double kMinPowerOverNoise = 3.0;
constexpr double kMinZeroFrequency = 0.03;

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
    if (!(half >= kMinWindow))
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
    out.power.assign(kSpectrumBins, 0.0);
    for (int k = 0; k < kSpectrumBins; ++k) {
        const double w = 2.0 * CV_PI * k * kSpectrumStep;
        double re = 0.0, im = 0.0;
        for (int j = 1; j + 1 < bins; ++j) {
            const double l = (e[j + 1] - e[j - 1]) * 0.5;  // times kBin / kBin
            const double d = (j - mid) * kBin;
            re += l * std::cos(w * d);
            im -= l * std::sin(w * d);
        }
        out.power[k] = re * re + im * im;
    }
    const double dc = out.power[0];
    if (!(dc > 0.0)) {
        out.power.clear();
        return out;
    }
    for (double& p : out.power)
        p /= dc;
    // White noise of the fit's residual, per bin, through the central
    // differences: sin^2(2 pi f kBin) times this (see blurShape).
    const double perSample = fit.residualRms / std::abs(fit.step);
    out.noise = perSample * perSample * static_cast<double>(bins) * bins / used / dc;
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
    std::vector<double> power(kSpectrumBins, 0.0);
    double noise = 0.0, total = 0.0;
    for (std::size_t i = 0; i < spreads.size(); ++i) {
        if (spreads[i].power.empty())
            continue;
        for (int k = 0; k < kSpectrumBins; ++k)
            power[k] += weights[i] * spreads[i].power[k];
        noise += weights[i] * spreads[i].noise;
        total += weights[i];
    }
    if (!(total > 0.0) || !(sigma > 0.0))
        return shape;
    for (double& p : power)
        p /= total;
    noise /= total;
    // The first minimum far below the fitted Gaussian, where the Gaussian
    // stands clear of the noise.
    for (int k = 2; k + 1 < kSpectrumBins; ++k) {
        const double f = k * kSpectrumStep;
        if (f < kMinZeroFrequency || power[k] > power[k - 1] || power[k] > power[k + 1])
            continue;
        const double gaussian = std::exp(-4.0 * CV_PI * CV_PI * sigma * sigma * f * f);
        const double s = std::sin(2.0 * CV_PI * f * kBin);
        const double floor = noise * s * s;
        if (gaussian < kMinPowerOverNoise * floor)
            break;  // beyond here the noise hides any zero
        if (power[k] > kMaxZeroShare * gaussian)
            continue;
        // The minimum between bins, from a parabola through three.
        const double a = power[k - 1], b = power[k], c = power[k + 1];
        const double curve = a - 2.0 * b + c;
        const double offset = curve > 0.0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
        shape.zero = (k + offset) * kSpectrumStep;
        if (shape.zero > 0.0 && shape.zero < 0.5) {
            shape.disc = true;
            shape.radius = discRadiusForZero(shape.zero);
        }
        break;
    }
    return shape;
}

}  // namespace sorvel::psf
