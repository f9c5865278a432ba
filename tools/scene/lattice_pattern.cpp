#include "lattice_pattern.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

namespace sorvel::scene {

namespace {

double normalCdf(double z)
{
    return 0.5 * std::erfc(-z * M_SQRT1_2);
}

// Distance to the nearest integer.
double offInteger(double t)
{
    return std::abs(t - std::round(t));
}

// 1 inside the band |t - nearest integer - centre| < half, 0 outside, its
// edges softened by `soft` (a Gaussian's sigma, in the same units): a hard
// edge would alias when the frame is sampled, and no blur would remove the
// false pattern it leaves.
double softBand(double t, double centre, double half, double soft)
{
    const double d = std::abs(t - centre - std::round(t - centre));
    return normalCdf((half - d) / soft) - normalCdf((-half - d) / soft);
}

// A square wave of period 2, 1 on [0, 1), softened likewise.
double softSquareWave(double t, double soft)
{
    return softBand(0.5 * t, 0.25, 0.25, 0.5 * soft);
}

}  // namespace

double latticePatternValue(LatticePattern p, double u, double v, double soft)
{
    switch (p) {
    case LatticePattern::chessboard: {
        const double a = softSquareWave(u, soft), b = softSquareWave(v, soft);
        return a + b - 2.0 * a * b;
    }
    case LatticePattern::squares:
        return softBand(u, 0.5, 0.25, soft) * softBand(v, 0.5, 0.25, soft);
    case LatticePattern::dots: {
        const double du = u - std::floor(u) - 0.5, dv = v - std::floor(v) - 0.5;
        return normalCdf((0.25 - std::hypot(du, dv)) / soft);
    }
    case LatticePattern::lines: {
        const double a = softBand(u, 0.0, 0.125, soft), b = softBand(v, 0.0, 0.125, soft);
        return a + b - a * b;
    }
    case LatticePattern::mesh: {
        // Bright holes between round wires 0.3 of the pitch thick; at each
        // crossing one wire lies on top, alternately, and a wire is brighter
        // where it rises over the other.
        constexpr double half = 0.15;
        const double du = offInteger(u), dv = offInteger(v);
        const double onH = softBand(v, 0.0, half, soft), onV = softBand(u, 0.0, half, soft);
        const long long i = static_cast<long long>(std::round(u)), j = static_cast<long long>(std::round(v));
        auto wire = [&](double across, double along, bool overHere) {
            const double round = std::sqrt(std::max(0.0, 1.0 - across * across / (half * half)));
            // Height along the wire: +1 over the crossing it is on top of.
            const double height = (overHere ? 1.0 : -1.0) * std::cos(CV_PI * along);
            return 0.08 + 0.22 * round + 0.12 * (height + 1.0);
        };
        const bool hOnTop = (i + j) % 2 == 0;
        const double hAlong = u - std::round(u), vAlong = v - std::round(v);
        const double h = wire(dv, hAlong, hOnTop), w = wire(du, vAlong, !hOnTop);
        // The wire on top hides the other where both are.
        const double top = hOnTop ? onH : onV, under = hOnTop ? onV : onH;
        const double topLevel = hOnTop ? h : w, underLevel = hOnTop ? w : h;
        return top * topLevel + (1.0 - top) * (under * underLevel + (1.0 - under));
    }
    }
    return 0.0;
}

double latticeMarginValue(LatticePattern p)
{
    return p == LatticePattern::chessboard || p == LatticePattern::mesh ? 1.0 : 0.0;
}

const char* latticePatternName(LatticePattern p)
{
    switch (p) {
    case LatticePattern::chessboard: return "chessboard";
    case LatticePattern::squares: return "squares";
    case LatticePattern::dots: return "dots";
    case LatticePattern::lines: return "lines";
    case LatticePattern::mesh: return "mesh";
    }
    return "?";
}

}  // namespace sorvel::scene
