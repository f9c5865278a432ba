#include "psf/disc_psf.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvel::psf {

namespace {

// The integral of sqrt(r^2 - x^2) from 0 to x, for 0 <= x <= r.
double underArc(double r, double x)
{
    return 0.5 * (x * std::sqrt(std::max(0.0, r * r - x * x)) + r * r * std::asin(std::min(1.0, x / r)));
}

// The disc's area in [a0, a1] x [b0, b1] within the first quadrant
// (0 <= a0 <= a1, 0 <= b0 <= b1): the arc's height h(x) = sqrt(r^2 - x^2),
// less b0 and at most b1 - b0, integrated over x. h falls as x grows: above
// b1 before x = sqrt(r^2 - b1^2), below b0 after x = sqrt(r^2 - b0^2).
double inQuadrant(double r, double a0, double a1, double b0, double b1)
{
    if (a0 >= r || b0 >= r || a1 <= a0 || b1 <= b0)
        return 0.0;
    const double full = b1 < r ? std::sqrt(r * r - b1 * b1) : 0.0;
    const double none = std::sqrt(r * r - b0 * b0);
    double area = (b1 - b0) * std::max(0.0, std::min(a1, full) - a0);
    const double lo = std::max(a0, full), hi = std::min(a1, none);
    if (hi > lo)
        area += underArc(r, hi) - underArc(r, lo) - b0 * (hi - lo);
    return area;
}

// The part of [x0, x1] on each side of 0, as lengths from 0 outward.
struct Halves {
    double negLo, negHi, posLo, posHi;
};

Halves halvesOf(double x0, double x1)
{
    Halves h{0, 0, 0, 0};
    if (x0 < 0.0) {
        h.negLo = std::max(0.0, -std::min(x1, 0.0));
        h.negHi = -x0;
    }
    if (x1 > 0.0) {
        h.posLo = std::max(0.0, x0);
        h.posHi = x1;
    }
    return h;
}

// The spectrum of the rendered disc's line spread function at f, cycles
// per pixel (it is even: a cosine series).
double lineSpreadSpectrum(const std::vector<double>& lsf, double f)
{
    const int c = static_cast<int>(lsf.size()) / 2;
    double s = 0.0;
    for (int k = -c; k <= c; ++k)
        s += lsf[static_cast<std::size_t>(k + c)] * std::cos(2.0 * CV_PI * f * k);
    return s;
}

}  // namespace

double discAreaIn(double radius, double x0, double x1, double y0, double y1)
{
    const Halves x = halvesOf(x0, x1), y = halvesOf(y0, y1);
    return inQuadrant(radius, x.posLo, x.posHi, y.posLo, y.posHi) +
           inQuadrant(radius, x.negLo, x.negHi, y.posLo, y.posHi) +
           inQuadrant(radius, x.posLo, x.posHi, y.negLo, y.negHi) +
           inQuadrant(radius, x.negLo, x.negHi, y.negLo, y.negHi);
}

cv::Mat discKernel(double radius)
{
    CV_Assert(radius > 0.0 && std::isfinite(radius) && radius < 1e4);
    const int half = static_cast<int>(std::ceil(radius + 0.5)) - 1;
    const int side = 2 * half + 1;
    cv::Mat k(side, side, CV_64FC1);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const double x = j - half, y = i - half;
            k.at<double>(i, j) = discAreaIn(radius, x - 0.5, x + 0.5, y - 0.5, y + 0.5);
        }
    k /= cv::sum(k)[0];
    return k;
}

std::vector<double> discLineSpread(double radius)
{
    CV_Assert(radius > 0.0 && std::isfinite(radius) && radius < 1e4);
    const int half = static_cast<int>(std::ceil(radius + 0.5)) - 1;
    // The disc's area from its middle out to x, for 0 <= x <= radius.
    auto fromMiddle = [radius](double x) { return 2.0 * underArc(radius, std::min(x, radius)); };
    std::vector<double> lsf(static_cast<std::size_t>(half) + 1);
    const double area = CV_PI * radius * radius;
    lsf[0] = 2.0 * fromMiddle(0.5) / area;
    for (int k = 1; k <= half; ++k)
        lsf[static_cast<std::size_t>(k)] = (fromMiddle(k + 0.5) - fromMiddle(k - 0.5)) / area;
    return lsf;
}

double discLineSpreadZero(double radius)
{
    const cv::Mat k = discKernel(radius);
    std::vector<double> lsf(static_cast<std::size_t>(k.cols), 0.0);
    for (int i = 0; i < k.rows; ++i)
        for (int j = 0; j < k.cols; ++j)
            lsf[static_cast<std::size_t>(j)] += k.at<double>(i, j);
    // The first sign change on a fine scan, then bisection.
    constexpr double kStep = 0.002;
    double a = 0.0, fa = lineSpreadSpectrum(lsf, 0.0);
    for (double b = kStep; b <= 0.5 + 1e-12; b += kStep) {
        const double fb = lineSpreadSpectrum(lsf, b);
        if ((fa > 0.0) != (fb > 0.0)) {
            for (int step = 0; step < 50; ++step) {
                const double m = 0.5 * (a + b), fm = lineSpreadSpectrum(lsf, m);
                if ((fa > 0.0) == (fm > 0.0)) {
                    a = m;
                    fa = fm;
                } else {
                    b = m;
                }
            }
            return 0.5 * (a + b);
        }
        a = b;
        fa = fb;
    }
    return NAN;  // a disc under about 1.2 px: no zero below Nyquist
}

double discRadiusForZero(double frequency)
{
    CV_Assert(frequency > 0.0 && frequency < 0.5);
    // The zero falls as the radius grows: bisection around the continuous
    // disc's radius for it.
    const double guess = 0.6098 / frequency;
    double lo = std::max(0.5, 0.8 * guess), hi = std::min(64.0, 1.25 * guess);
    for (int step = 0; step < 40; ++step) {
        const double m = 0.5 * (lo + hi), z = discLineSpreadZero(m);
        if (!(z == z) || z > frequency)
            lo = m;
        else
            hi = m;
    }
    return 0.5 * (lo + hi);
}

}  // namespace sorvel::psf
