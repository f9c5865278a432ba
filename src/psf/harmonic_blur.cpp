#include "psf/harmonic_blur.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "parallel/stripes.h"
#include "psf/disc_psf.h"

namespace sorvel::psf {

namespace {

constexpr int kMostIndex = 6;             // |k1|, |k2| at most
constexpr double kLeastPeriods = 4.0;     // of the lattice across the window, on each axis
// A chessboard's harmonics fall far apart on its diagonals only: below
// this cell pitch (pixels) the pixels' aliases of its many strong
// harmonics land on the few that are read.
constexpr double kLeastChessboardCell = 5.0;
// Dots' radius and a disc blur's within this share of each other are one.
constexpr double kDotSwapTolerance = 0.05;
constexpr double kHighestFrequency = 0.45;  // cycles per pixel: nearer Nyquist the pixels alias
// Both fundamentals must stand this far above the noise: their phases set
// the lattice's origin.
constexpr double kMinFundamentalOverNoise = 30.0;
// No model is exact to the last count (the pixel's response, the blur's
// tails): each harmonic's deviation is taken as at least this share of the
// fundamental's size, and of its own.
constexpr double kModelFloor = 1e-3;
constexpr double kRelativeFloor = 0.02;
// The best model must fit within this chi-square per degree of freedom.
constexpr double kMaxChiPerDof = 9.0;
constexpr double kMaxRelativeError = 0.04;  // about two standard errors of the width
// The shape chosen must fit better than the other by this chi-square (the
// errors scaled as for the width): where both fit alike, the harmonics
// cannot tell a disc from a Gaussian.
constexpr double kShapeMargin = 25.0;
// The width grids: a coarse one over every width from the least to half
// the pitch, and a fine one about the coarse minimum.
constexpr double kLeastWidth = 0.3;
constexpr double kCoarseStep = 1.06;
constexpr double kFineStep = 1.005;
// The candidate patterns' grid: duties of the waves, and the dots' radii
// over the pitch.
constexpr double kDutyStep = 0.02;
constexpr double kRadiusStep = 0.005;
constexpr std::size_t kMostValleys = 4;  // the deepest valleys of the coarse curve refined
constexpr double kRivalMargin = 25.0;       // chi-square by which the best width beats any other

using complexd = std::complex<double>;

double sinc(double x)
{
    return x == 0.0 ? 1.0 : std::sin(CV_PI * x) / (CV_PI * x);
}

// J1, to some 5e-8: the fits want it for every dot radius tried at every
// harmonic, where the standard library's takes some 600 ns a call. Its
// power series below 16 (whose terms stay below 1e6, so few digits are
// lost), Hankel's expansion to its third terms beyond.
double besselJ1(double x)
{
    const double a = std::abs(x);
    double j;
    if (a < 16.0) {
        const double h = 0.5 * a, h2 = h * h;
        double term = h;
        j = h;
        for (int k = 1; k < 64 && std::abs(term) > 1e-17 * std::abs(j); ++k) {
            term *= -h2 / (k * (k + 1.0));
            j += term;
        }
    } else {
        const double z = 1.0 / a, z2 = z * z;
        const double p = 1.0 + z2 * (15.0 / 128.0 - z2 * 14175.0 / 98304.0);
        const double q = z * (3.0 / 8.0 - z2 * 315.0 / 3072.0);
        const double w = a - 0.75 * CV_PI;
        j = std::sqrt(2.0 / (CV_PI * a)) * (p * std::cos(w) - q * std::sin(w));
    }
    return x < 0.0 ? -j : j;
}

enum class Spread { gaussian, disc };

// A Gaussian's transfer function at frequency f; a disc's is its rendered
// kernel's (discTransfer).
double gaussianTransfer(double sigma, double f)
{
    return std::exp(-2.0 * CV_PI * CV_PI * sigma * sigma * f * f);
}

// The harmonics with the lattice's origin moved to where both fundamentals
// are real and positive, and each one's index and frequency.
struct Reading {
    int k1, k2;
    cv::Point2d q;    // the wave vector
    double f;         // |q|
    double pixel;     // sinc(q.x) sinc(q.y)
    double value;     // the real part after the turn
    double weight;    // 1 / its deviation squared
};

// A model's pattern coefficients at every reading, times the sign pattern
// of the turn it implies; empty where the model has no fundamental. The
// fits evaluate millions of them: the buffers are kept and refilled.
using Coefficients = std::vector<double>;

// A two-level wave of duty d: P(0) = d, P(k) = sin(pi |k| d) / (pi |k|).
double wave(double d, int k)
{
    if (k == 0)
        return d;
    const int m = std::abs(k);
    return std::sin(CV_PI * m * d) / (CV_PI * m);
}

// A candidate pattern: a product of two waves of duties d1 and d2, dots of
// radius rho (over the pitch), or a chessboard; and the sign of A.
enum class Kind { waves, dots, chessboard };

struct Pattern {
    Kind kind = Kind::waves;
    double sign = 1.0, d1 = 0.5, d2 = 0.5, rho = 0.25;
};

// A chessboard is the product of two square waves about their mean, of
// twice its cells' pitch along its axes. Read on its diagonals, whose
// waves (e1, e2) are its strongest, harmonic (m1, m2) is the axes' (m1 +
// m2, m1 - m2): only those of odd sums are there.
double chessboardWave(int k)
{
    return k % 2 == 0 ? 0.0 : std::sin(CV_PI * k / 2.0) / (CV_PI * k);
}

double coefficient(const Pattern& p, int k1, int k2, double f, double pitch)
{
    switch (p.kind) {
    case Kind::dots: return p.sign * besselJ1(2.0 * CV_PI * p.rho * pitch * f) / f;
    case Kind::chessboard: return p.sign * chessboardWave(k1 + k2) * chessboardWave(k1 - k2);
    default: return p.sign * wave(p.d1, k1) * wave(p.d2, k2);
    }
}

// The pattern's coefficients at the readings, into `c`. One whose
// fundamental comes out negative along an axis is turned by half a period
// there, as the readings were: its coefficients take (-1)^k1 or (-1)^k2.
// Left empty where a fundamental vanishes. A product's coefficients are
// products of its waves' few: those are made once.
void coefficientsOf(const Pattern& p, const std::vector<Reading>& readings, double pitch, Coefficients& c)
{
    c.clear();
    const double c10 = coefficient(p, 1, 0, 1.0 / pitch, pitch), c01 = coefficient(p, 0, 1, 1.0 / pitch, pitch);
    if (c10 == 0.0 || c01 == 0.0)
        return;
    double along1[kMostIndex + 1], along2[kMostIndex + 1];
    const bool waves = p.kind == Kind::waves;
    if (waves)
        for (int k = 0; k <= kMostIndex; ++k) {
            along1[k] = p.sign * wave(p.d1, k);
            along2[k] = wave(p.d2, k);
        }
    for (const Reading& r : readings) {
        double v = waves ? along1[std::abs(r.k1)] * along2[std::abs(r.k2)]
                         : coefficient(p, r.k1, r.k2, r.f, pitch);
        if (c10 < 0.0 && r.k1 % 2 != 0)
            v = -v;
        if (c01 < 0.0 && std::abs(r.k2) % 2 != 0)
            v = -v;
        c.push_back(v);
    }
}

// The candidates over a grid of their parameters: products of both signs
// over the duties' grid, dots of both signs over the radii's.
std::vector<Pattern> patternGrid()
{
    std::vector<Pattern> all;
    for (double d1 = kDutyStep; d1 < 1.0 - 0.5 * kDutyStep; d1 += kDutyStep)
        for (double d2 = kDutyStep; d2 < 1.0 - 0.5 * kDutyStep; d2 += kDutyStep)
            for (const double sign : {1.0, -1.0})
                all.push_back({Kind::waves, sign, d1, d2, 0.0});
    for (double rho = 2.0 * kRadiusStep; rho < 0.5; rho += kRadiusStep)
        for (const double sign : {1.0, -1.0})
            all.push_back({Kind::dots, sign, 0.0, 0.0, rho});
    return all;
}

// The readings seen through one width's transfer function t: for a model
// m = A c t, chi-square is rr - (sum a c)^2 / (sum b c^2) at the best A,
// with a = w v t and b = w t^2, so that each candidate costs two sums.
struct Terms {
    std::vector<double> a, b;
    double rr = 0.0;
};

// chi-square of the best positive A for coefficients c.
double chiSquare(const Terms& terms, const double* c)
{
    double rm = 0.0, mm = 0.0;
    for (std::size_t i = 0; i < terms.a.size(); ++i) {
        rm += terms.a[i] * c[i];
        mm += terms.b[i] * c[i] * c[i];
    }
    if (!(rm > 0.0) || !(mm > 0.0))
        return terms.rr;
    return std::max(terms.rr - rm * rm / mm, 0.0);
}

double chiSquare(const Terms& terms, const Coefficients& c)
{
    return c.empty() ? HUGE_VAL : chiSquare(terms, c.data());
}

// Every candidate's coefficients at the readings, made once for all widths,
// in one block by reading: row i holds every candidate's coefficient at
// reading i, so that the coarse curve sums over the candidates in step.
// `valid` says which candidates have a fundamental.
struct CoefficientTable {
    std::size_t count = 0;
    std::vector<double> values;
    std::vector<char> valid;
};

CoefficientTable coefficientTable(const std::vector<Pattern>& patterns, const std::vector<Reading>& readings,
                                  double pitch)
{
    CoefficientTable table;
    table.count = patterns.size();
    table.values.assign(readings.size() * table.count, 0.0);
    table.valid.assign(table.count, 0);
    Coefficients c;
    c.reserve(readings.size());
    for (std::size_t m = 0; m < table.count; ++m) {
        coefficientsOf(patterns[m], readings, pitch, c);
        table.valid[m] = !c.empty();
        for (std::size_t i = 0; i < c.size(); ++i)
            table.values[i * table.count + m] = c[i];
    }
    return table;
}

// What one thread of a fit reuses from width to width: the fits try
// thousands of widths and candidates, and allocate only once per stripe.
struct Workspace {
    explicit Workspace(std::size_t readings) { c.reserve(readings); }

    Terms terms;
    std::vector<double> across, down;  // a disc kernel's cosines
    Coefficients c;
    std::vector<double> rm, mm;        // the coarse curve's sums, by candidate
};

// T B at reading r for width w. A disc is the one the library renders
// (psf/disc_psf.h), its pixels' coverage of the disc: its transfer
// function is the rendered kernel's own, with the pixel's square and the
// aliases that brings (an analytic disc is some 10 % off near its zeros).
// The kernel is symmetric about its middle, so its transfer function is
// real: sum k(i, j) cos(2 pi qx j) cos(2 pi qy i).
double discTransfer(const cv::Mat& kernel, const Reading& r, Workspace& ws)
{
    const int half = kernel.rows / 2;
    ws.across.resize(static_cast<std::size_t>(kernel.cols));
    ws.down.resize(static_cast<std::size_t>(kernel.rows));
    for (int x = 0; x < kernel.cols; ++x)
        ws.across[x] = std::cos(2.0 * CV_PI * r.q.x * (x - half));
    for (int y = 0; y < kernel.rows; ++y)
        ws.down[y] = std::cos(2.0 * CV_PI * r.q.y * (y - half));
    double sum = 0.0;
    for (int y = 0; y < kernel.rows; ++y) {
        const double* row = kernel.ptr<double>(y);
        double line = 0.0;
        for (int x = 0; x < kernel.cols; ++x)
            line += row[x] * ws.across[x];
        sum += line * ws.down[y];
    }
    return sum;
}

// The readings' terms at width w, into ws.terms.
void termsAt(const std::vector<Reading>& readings, Spread s, double w, Workspace& ws)
{
    const cv::Mat kernel = s == Spread::disc ? discKernel(w) : cv::Mat();
    Terms& terms = ws.terms;
    terms.a.resize(readings.size());
    terms.b.resize(readings.size());
    terms.rr = 0.0;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const Reading& r = readings[i];
        const double t = r.pixel * (s == Spread::disc ? discTransfer(kernel, r, ws) : gaussianTransfer(w, r.f));
        terms.a[i] = r.weight * r.value * t;
        terms.b[i] = r.weight * t * t;
        terms.rr += r.weight * r.value * r.value;
    }
}

// The pattern's parameters refined by coordinate descent in halving steps
// from the grid's spacing: the grid alone is too coarse for harmonics read
// to a part in a thousand. Returns the chi-square reached.
double refine(Pattern& p, const std::vector<Reading>& readings, Workspace& ws, double pitch)
{
    const Terms& terms = ws.terms;
    Coefficients& c = ws.c;
    coefficientsOf(p, readings, pitch, c);
    double best = chiSquare(terms, c);
    if (p.kind == Kind::chessboard)
        return best;  // nothing to refine
    const bool dots = p.kind == Kind::dots;
    double* const parameters[2] = {dots ? &p.rho : &p.d1, dots ? nullptr : &p.d2};
    const double top = dots ? 0.5 : 1.0;
    for (double step = dots ? kRadiusStep : kDutyStep; step > 1e-4; step *= 0.5)
        for (bool moved = true; moved;) {
            moved = false;
            for (double* q : parameters)
                for (const double move : {step, -step}) {
                    if (q == nullptr)
                        continue;
                    const double old = *q;
                    *q = old + move;
                    double chi = HUGE_VAL;
                    if (*q > 0.0 && *q < top) {
                        coefficientsOf(p, readings, pitch, c);
                        chi = chiSquare(terms, c);
                    }
                    if (chi < best) {
                        best = chi;
                        moved = true;
                    } else {
                        *q = old;
                    }
                }
        }
    return best;
}

struct Fit {
    double width = 0.0;
    double chi = HUGE_VAL;
    double relativeError = HUGE_VAL;
    Pattern pattern;  // the one that fits best there
};

std::vector<double> widthGrid(double from, double to, double ratio)
{
    std::vector<double> w;
    for (double v = from; v < to; v *= ratio)
        w.push_back(v);
    return w;
}

// The coarse curve: at each width the best of every candidate on the grid
// (their coefficients made once), and which one. The widths are spread
// over the threads, each writing its own slots.
struct Coarse {
    std::vector<double> widths, chi;
    std::vector<std::size_t> best;
};

Coarse coarseCurve(const std::vector<Reading>& readings, const CoefficientTable& table, Spread s,
                   double pitch)
{
    Coarse c;
    c.widths = widthGrid(kLeastWidth, 0.5 * pitch, kCoarseStep);
    c.chi.assign(c.widths.size(), HUGE_VAL);
    c.best.assign(c.widths.size(), 0);
    parallel::forEachStripe(static_cast<int>(c.widths.size()), [&](const cv::Range& r) {
        Workspace ws(readings.size());
        for (int j = r.start; j < r.end; ++j) {
            termsAt(readings, s, c.widths[j], ws);
            ws.rm.assign(table.count, 0.0);
            ws.mm.assign(table.count, 0.0);
            for (std::size_t i = 0; i < readings.size(); ++i) {
                const double a = ws.terms.a[i], b = ws.terms.b[i];
                const double* v = table.values.data() + i * table.count;
                for (std::size_t m = 0; m < table.count; ++m) {
                    ws.rm[m] += a * v[m];
                    ws.mm[m] += b * v[m] * v[m];
                }
            }
            for (std::size_t m = 0; m < table.count; ++m) {
                if (!table.valid[m])
                    continue;
                const double rm = ws.rm[m], mm = ws.mm[m], rr = ws.terms.rr;
                const double chi = !(rm > 0.0) || !(mm > 0.0) ? rr : std::max(rr - rm * rm / mm, 0.0);
                if (chi < c.chi[j]) {
                    c.chi[j] = chi;
                    c.best[j] = m;
                }
            }
        }
    });
    return c;
}

// A valley of the curve on the fine grid about a coarse minimum: at each
// width the refined best of the candidates that won near it.
struct Valley {
    std::vector<double> widths, chi;
    std::vector<Pattern> patterns;  // the best at each width, refined
    std::size_t best = 0;
};

Valley valleyAt(const std::vector<Reading>& readings, const std::vector<Pattern>& patterns, Spread s,
                const Coarse& c, std::size_t at, double pitch)
{
    const std::size_t from = at >= 2 ? at - 2 : 0, to = std::min(at + 2, c.widths.size() - 1);
    std::vector<std::size_t> near;
    for (std::size_t i = from; i <= to; ++i)
        if (std::find(near.begin(), near.end(), c.best[i]) == near.end())
            near.push_back(c.best[i]);
    Valley v;
    v.widths = widthGrid(c.widths[from], c.widths[to], kFineStep);
    v.chi.assign(v.widths.size(), HUGE_VAL);
    v.patterns.resize(v.widths.size());
    parallel::forEachStripe(static_cast<int>(v.widths.size()), [&](const cv::Range& r) {
        Workspace ws(readings.size());
        for (int j = r.start; j < r.end; ++j) {
            termsAt(readings, s, v.widths[j], ws);
            for (const std::size_t m : near) {
                Pattern p = patterns[m];
                const double chi = refine(p, readings, ws, pitch);
                if (chi < v.chi[j]) {
                    v.chi[j] = chi;
                    v.patterns[j] = p;
                }
            }
        }
    });
    v.best = static_cast<std::size_t>(std::min_element(v.chi.begin(), v.chi.end()) - v.chi.begin());
    return v;
}

// The width's fit: every candidate over a coarse grid of widths, then each
// of the curve's deepest valleys on a fine grid with the candidates
// refined (a coarse grid can step over a narrow valley's floor). One valley
// must be clearly the deepest: a rival as good, within the noise, leaves
// the width undecided (a disc's blur of dots can swap with the dots' own
// radius). Its curve tells how far the width stays within about two
// standard errors, the errors scaled up where the model fits worse than
// the noise.
// `pitch` bounds the widths (half of it); `latticePitch` scales the dots.
Fit fitWidth(const std::vector<Reading>& readings, const std::vector<Pattern>& patterns,
             const CoefficientTable& table, Spread s, double pitch, double latticePitch,
             int dof)
{
    Fit fit;
    const Coarse c = coarseCurve(readings, table, s, pitch);
    if (c.widths.size() < 3)
        return fit;
    std::vector<std::size_t> minima;
    for (std::size_t i = 0; i < c.widths.size(); ++i)
        if ((i == 0 || c.chi[i] <= c.chi[i - 1]) && (i + 1 == c.widths.size() || c.chi[i] <= c.chi[i + 1]))
            minima.push_back(i);
    std::sort(minima.begin(), minima.end(), [&](std::size_t a, std::size_t b) { return c.chi[a] < c.chi[b]; });
    minima.resize(std::min<std::size_t>(minima.size(), kMostValleys));
    std::vector<Valley> valleys;
    for (const std::size_t at : minima)
        valleys.push_back(valleyAt(readings, patterns, s, c, at, latticePitch));
    std::size_t deepest = 0;
    for (std::size_t k = 1; k < valleys.size(); ++k)
        if (valleys[k].chi[valleys[k].best] < valleys[deepest].chi[valleys[deepest].best])
            deepest = k;
    const Valley& v = valleys[deepest];
    const std::vector<double>& chi = v.chi;
    const std::vector<double>& widths = v.widths;
    const std::size_t best = v.best;
    fit.chi = chi[best];
    fit.width = widths[best];
    fit.pattern = v.patterns[best];
    const double scale = std::max(1.0, fit.chi / std::max(1, dof));
    for (std::size_t k = 0; k < valleys.size(); ++k) {
        const Valley& other = valleys[k];
        const bool apart = std::abs(std::log(other.widths[other.best] / fit.width)) > std::log(kCoarseStep);
        if (k != deepest && apart && other.chi[other.best] <= fit.chi + kRivalMargin * scale)
            return fit;
    }
    if (best == 0 || best + 1 == widths.size())
        return fit;  // at the edge of the range (or of the valley): not pinned down
    const double c0 = chi[best - 1], c1 = chi[best], c2 = chi[best + 1];
    const double curve = c0 - 2.0 * c1 + c2;
    if (curve > 0.0)
        fit.width = widths[best] * std::pow(kFineStep, 0.5 * (c0 - c2) / curve);
    const double bar = fit.chi + 4.0 * scale;
    std::size_t lo = best, hi = best;
    while (lo > 0 && chi[lo - 1] <= bar)
        --lo;
    while (hi + 1 < chi.size() && chi[hi + 1] <= bar)
        ++hi;
    if (lo == 0 || hi + 1 == chi.size())
        return fit;  // wider than the valley: far beyond any error allowed
    // Where the curve crosses the bar, between the grid's widths.
    auto crossing = [&](std::size_t inside, std::size_t outside) {
        const double share = (bar - chi[inside]) / (chi[outside] - chi[inside]);
        return widths[inside] + share * (widths[outside] - widths[inside]);
    };
    fit.relativeError = 0.5 * (crossing(hi, hi + 1) - crossing(lo, lo - 1)) / fit.width;
    return fit;
}

}  // namespace

HarmonicBlur harmonicBlur(const ScenePixels& scene, cv::Rect window, const LatticeWave& first,
                          const LatticeWave& second, double noise, LatticeReading reading)
{
    HarmonicBlur result;
    noise = std::max(noise, 0.29);  // the samples' rounding
    const bool chessboard = reading == LatticeReading::chessboard;
    if (chessboard && !(std::min(first.pitch(), second.pitch()) >= kLeastChessboardCell)) {
        result.reason = "the chessboard's cells are too small for its harmonics";
        return result;
    }
    // A chessboard's cells are half its period along its axes: its
    // diagonals' waves are (f1 + f2) / 2 and (f1 - f2) / 2.
    const LatticeWave a = chessboard ? LatticeWave{0.5 * (first.frequency + second.frequency)} : first;
    const LatticeWave b = chessboard ? LatticeWave{0.5 * (first.frequency - second.frequency)} : second;
    // A first look on every second row: a chessboard, say, has no
    // fundamental along its axes, and is no pattern for this; the second
    // wave is not looked at once the first fails.
    const double least = kMinFundamentalOverNoise * noise;
    auto standsOut = [least](const RefinedWave& r) { return r.fundamental > least * r.unitDeviation; };
    const RefinedWave ru = refineWave(scene, window, a, least);
    const RefinedWave rv = standsOut(ru) ? refineWave(scene, window, b, least) : ru;
    if (!standsOut(ru) || !standsOut(rv)) {
        result.reason = "the lattice's fundamentals do not stand out";
        return result;
    }
    const LatticeWave u = ru.wave, v = rv.wave;
    const double most = std::min(window.width, window.height) / kLeastPeriods;
    if (!(u.pitch() <= most) || !(v.pitch() <= most)) {
        result.reason = "the window holds too few of the lattice's periods";
        return result;
    }
    const LatticeHarmonics h = latticeHarmonics(scene, window, u, v, kMostIndex, kHighestFrequency, noise);
    complexd h10 = 0.0, h01 = 0.0;
    for (const Harmonic& m : h.harmonics) {
        if (m.k1 == 1 && m.k2 == 0)
            h10 = m.value;
        if (m.k1 == 0 && m.k2 == 1)
            h01 = m.value;
    }
    if (!(std::abs(h10) > kMinFundamentalOverNoise * h.deviation) ||
        !(std::abs(h01) > kMinFundamentalOverNoise * h.deviation)) {
        result.reason = "the lattice's fundamentals do not stand out";
        return result;
    }
    const double turn1 = std::arg(h10), turn2 = std::arg(h01);
    std::vector<Reading> readings;
    for (const Harmonic& m : h.harmonics) {
        const complexd turned = m.value * std::polar(1.0, -(m.k1 * turn1 + m.k2 * turn2));
        readings.push_back({m.k1, m.k2, m.frequency, std::hypot(m.frequency.x, m.frequency.y),
                            sinc(m.frequency.x) * sinc(m.frequency.y), std::real(turned), 0.0});
    }
    const double floor = kModelFloor * std::max(std::abs(h10), std::abs(h01));
    for (Reading& r : readings) {
        const double own = kRelativeFloor * r.value;
        r.weight = 1.0 / (h.deviation * h.deviation + floor * floor + own * own);
    }
    // Four parameters: A, the width and at most two of the pattern's.
    const int dof = static_cast<int>(readings.size()) - 4;
    if (dof < 1) {
        result.reason = "the pattern is too fine: too few of its harmonics are resolved";
        return result;
    }
    const double pitch = std::min(u.pitch(), v.pitch());
    const double mean = std::sqrt(u.pitch() * v.pitch());
    const std::vector<Pattern> patterns =
        chessboard ? std::vector<Pattern>{{Kind::chessboard, 1.0, 0.5, 0.5, 0.0}} : patternGrid();
    const CoefficientTable table = coefficientTable(patterns, readings, mean);
    const Fit gaussian = fitWidth(readings, patterns, table, Spread::gaussian, pitch, mean, dof);
    const Fit disc = fitWidth(readings, patterns, table, Spread::disc, pitch, mean, dof);
    const bool isDisc = disc.chi < gaussian.chi;
    const Fit& chosen = isDisc ? disc : gaussian;
    const Fit& other = isDisc ? gaussian : disc;
    if (!(chosen.chi <= kMaxChiPerDof * dof)) {
        result.reason = "the pattern's harmonics fit none of the lattices whose coefficients are known";
        return result;
    }
    if (!(other.chi - chosen.chi > kShapeMargin * std::max(1.0, chosen.chi / dof))) {
        result.reason = "the pattern's harmonics fit a disc and a Gaussian alike";
        return result;
    }
    if (!(chosen.relativeError <= kMaxRelativeError)) {
        result.reason = "the pattern's harmonics do not pin its blur down";
        return result;
    }
    // Dots of radius a blurred by a disc of radius r are the same as dots
    // of radius r blurred by a disc of radius a: only where the two are one
    // (or the other dots would overlap) is the blur told.
    if (isDisc && chosen.pattern.kind == Kind::dots) {
        const double dot = chosen.pattern.rho * mean;
        if (chosen.width < 0.5 * mean && std::abs(chosen.width - dot) > kDotSwapTolerance * chosen.width) {
            result.reason = "the dots' radius and the disc blur's cannot be told apart";
            result.undecidable = true;
            return result;
        }
    }
    result.measured = true;
    result.disc = isDisc;
    result.radius = isDisc ? chosen.width : 0.0;
    result.sigma = isDisc ? 0.5 * chosen.width : chosen.width;
    result.relativeError = chosen.relativeError;
    return result;
}

}  // namespace sorvel::psf
