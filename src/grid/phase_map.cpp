/*
 * Turns one pyramid level and two approximate frequencies into a fitted phase model plus a mask of
 * the windows that obey it. mapPhases lays out a window grid, builds one pair of kernels shared by
 * the windows, and reduces each window to two complex amplitudes, then to a strength and a
 * carrier-free phase. A region then grows from a start window, and fitPhase is rerun as it grows
 * so that the model itself predicts the next phases. The last fit overwrites the growing one, and
 * the mask is judged against that last fit only. A failure returns early with `reason` set and
 * `found` still false.
 */
#include "grid/phase_map.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <queue>

namespace sorvel::grid {

namespace {

// Bounds the work on large levels: the spacing is at least a fortieth of the longer side, so
// windows may stand further apart than half their width.
constexpr int kMaxWindowsPerAxis = 40;
// Windows span 2.5 periods of the coarser fundamental.
constexpr double kPeriodsPerWindow = 2.5;
// In pixels. At 2.5 periods per window the limits take hold for periods below 4.8 and above 25.6,
// beyond which a window no longer spans 2.5 periods.
constexpr int kMinWindow = 12, kMaxWindow = 64;
// A window joins the pattern when both fundamentals are at least this
// share of their typical strength there and its phases are within this
// many cycles of what its neighbours predict.
constexpr double kMinStrength = 0.35;
constexpr double kMaxPhaseStep = 0.2;
// After the fit, a window stays when its phases are this close to it.
constexpr double kMaxResidual = 0.12;
constexpr double kMinPresentStrength = 0.6;
constexpr double kStrengthPercentile = 0.9;
// Applied twice, to the windows that joined and to those left in the mask. A 3 x 3 grid, the
// smallest allowed, therefore needs all its windows present.
constexpr int kMinWindows = 9;

struct Window {
    std::complex<double> z[2];
    double strength = 0.0;  // the weaker fundamental over its typical strength
    double raw[2] = {};     // phase minus g . centre, cycles in [0, 1)
};

// The signed distance to the nearest whole cycle, within -0.5 to 0.5: 0.9 gives -0.1.
double wrap(double cycles)
{
    return cycles - std::round(cycles);
}

// Demodulating kernels w(d) exp(-2 pi i g_k . d), d from the window's centre,
// and the window w itself (separable Hann).
struct Kernels {
    int side = 0;
    std::vector<double> w, re[2], im[2];
    double sumW = 0.0;
    // What each kernel answers to a constant image of value 1; demodulate needs it to take out the
    // brightness.
    std::complex<double> sumK[2];
};

// Offsets are measured from 0.5 * (side - 1), the same centre mapPhases puts into `origin`, so a
// demodulated phase belongs to the window's centre. The two must change together. The half-sample
// shift in the Hann window keeps it symmetric and its end samples above zero.
Kernels kernelsFor(int side, const cv::Point2d g[2])
{
    Kernels k;
    k.side = side;
    const double c = 0.5 * (side - 1);
    std::vector<double> hann(side);
    for (int i = 0; i < side; ++i)
        hann[i] = 0.5 - 0.5 * std::cos(2.0 * CV_PI * (i + 0.5) / side);
    const std::size_t n = static_cast<std::size_t>(side) * side;
    k.w.resize(n);
    for (int f = 0; f < 2; ++f) {
        k.re[f].resize(n);
        k.im[f].resize(n);
    }
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * side + x;
            const double w = hann[y] * hann[x];
            k.w[at] = w;
            k.sumW += w;
            for (int f = 0; f < 2; ++f) {
                const double angle = -2.0 * CV_PI * (g[f].x * (x - c) + g[f].y * (y - c));
                k.re[f][at] = w * std::cos(angle);
                k.im[f][at] = w * std::sin(angle);
                k.sumK[f] += std::complex<double>(k.re[f][at], k.im[f][at]);
            }
        }
    return k;
}

// Expects float pixels of side x side. Over so few periods the kernels do not sum to exactly zero,
// so plain brightness would leak into z; subtracting mean * sumK equals demodulating the pixels
// with their weighted mean removed, without a second pass.
void demodulate(const cv::Mat& pixels, const Kernels& k, Window& out)
{
    double s = 0.0, zr[2] = {}, zi[2] = {};
    for (int y = 0; y < k.side; ++y) {
        const float* row = pixels.ptr<float>(y);
        const std::size_t base = static_cast<std::size_t>(y) * k.side;
        for (int x = 0; x < k.side; ++x) {
            const double v = row[x];
            s += k.w[base + x] * v;
            for (int f = 0; f < 2; ++f) {
                zr[f] += k.re[f][base + x] * v;
                zi[f] += k.im[f][base + x] * v;
            }
        }
    }
    const double mean = s / k.sumW;
    for (int f = 0; f < 2; ++f)
        out.z[f] = std::complex<double>(zr[f], zi[f]) - mean * k.sumK[f];
}

// Takes its own copy because nth_element reorders it. The index is rounded down and held to the
// last element: 25 values at 0.9 give index 22, with two values ranked above it.
double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
    return v[at];
}

struct Fit {
    bool quadratic = false;
};

// Weighted least squares of the windows' unwrapped phases minus g . x by
// 1, dx, dy (and the quadratic terms), by the normal equations; the result
// goes into `phase`.
bool fitPhase(const std::vector<cv::Point2d>& at, const std::vector<double> delta[2],
              const std::vector<double>& weight, bool quadratic, LatticePhase& phase)
{
    const int terms = quadratic ? 6 : 3;
    // Asks for two windows more than there are unknowns, 5 for the plane and 8 for the quadratic.
    // On failure `phase` keeps its earlier coefficients.
    if (at.size() < static_cast<std::size_t>(terms) + 2)
        return false;
    cv::Matx<double, 6, 6> normal = cv::Matx<double, 6, 6>::zeros();
    cv::Matx<double, 6, 2> right = cv::Matx<double, 6, 2>::zeros();
    for (std::size_t i = 0; i < at.size(); ++i) {
        // `centre` and `scale` must be set before the call. With the scale at half the longer
        // side, dx and dy stay within about 2 in size, which keeps the normal equations well
        // balanced.
        const double dx = (at[i].x - phase.centre.x) / phase.scale;
        const double dy = (at[i].y - phase.centre.y) / phase.scale;
        const double basis[6] = {1.0, dx, dy, dx * dx, dx * dy, dy * dy};
        for (int r = 0; r < terms; ++r) {
            for (int c = 0; c < terms; ++c)
                normal(r, c) += weight[i] * basis[r] * basis[c];
            for (int f = 0; f < 2; ++f)
                right(r, f) += weight[i] * basis[r] * delta[f][i];
        }
    }
    for (int r = terms; r < 6; ++r)
        normal(r, r) = 1.0;  // the unused terms stay 0
    cv::Matx<double, 6, 2> x;
    if (!cv::solve(normal, right, x, cv::DECOMP_SVD))
        return false;
    // All six are written, so a plane fit also clears quadratic terms left by an earlier one.
    for (int f = 0; f < 2; ++f)
        for (int t = 0; t < 6; ++t)
            phase.c[f][t] = x(t, f);
    return true;
}

// The phases the model predicts, minus g . x (what `raw` is compared with).
double predicted(const LatticePhase& p, int f, cv::Point2d x)
{
    return p.at(x)[f] - p.g[f].dot(x);
}

}  // namespace

// The result is not reduced to one cycle: with g = 0.1 and no correction, x = 25 gives 2.5, so
// differences between points count periods.
cv::Vec2d LatticePhase::at(cv::Point2d x) const
{
    const double dx = (x.x - centre.x) / scale, dy = (x.y - centre.y) / scale;
    const double basis[6] = {1.0, dx, dy, dx * dx, dx * dy, dy * dy};
    cv::Vec2d v;
    for (int f = 0; f < 2; ++f) {
        double s = g[f].dot(x);
        for (int t = 0; t < 6; ++t)
            s += c[f][t] * basis[t];
        v[f] = s;
    }
    return v;
}

// Dividing by `scale` turns the derivative back into cycles per pixel. This is where the fit
// corrects the given frequency: at the centre, c[f][1] = 2 with scale 500 raises g.x from 0.1 to
// 0.104.
cv::Matx22d LatticePhase::jacobian(cv::Point2d x) const
{
    const double dx = (x.x - centre.x) / scale, dy = (x.y - centre.y) / scale;
    cv::Matx22d j;
    for (int f = 0; f < 2; ++f) {
        j(f, 0) = g[f].x + (c[f][1] + 2.0 * c[f][3] * dx + c[f][4] * dy) / scale;
        j(f, 1) = g[f].y + (c[f][2] + c[f][4] * dx + 2.0 * c[f][5] * dy) / scale;
    }
    return j;
}

PhaseMap mapPhases(const Pyramid& pyramid, int level, cv::Point2d g1, cv::Point2d g2,
                   cv::Point2d seed)
{
    PhaseMap map;
    map.level = level;
    const cv::Point2d g[2] = {g1, g2};
    const cv::Size size = pyramid.size(level);
    const double coarser = std::max(1.0 / std::hypot(g1.x, g1.y), 1.0 / std::hypot(g2.x, g2.y));
    // The longer of the two periods sets the side, so that both fundamentals get enough cycles. A
    // period of 10 gives side 25 and, on a level 100 wide and no taller, spacing 13.
    const int side = std::clamp(static_cast<int>(std::lround(kPeriodsPerWindow * coarser)), kMinWindow,
                                std::min({kMaxWindow, size.width, size.height}));
    map.spacing = std::max(std::ceil(0.5 * side),
                           std::ceil(static_cast<double>(std::max(size.width, size.height)) / kMaxWindowsPerAxis));
    // Exact, since both candidates for the spacing were rounded up to whole pixels; the window
    // rectangles and centreOf therefore agree.
    const int step = static_cast<int>(map.spacing);
    map.cols = (size.width - side) / step + 1;
    map.rows = (size.height - side) / step + 1;
    if (map.cols < 3 || map.rows < 3) {
        map.reason = "too few periods of the pattern fit the image";
        return map;
    }
    // Shares the leftover pixels between both edges. For width 100, side 25 and step 13 there are
    // 6 columns, left is (100 - 25 - 65) / 2 = 5, and the first centre is at 17.
    const int left = (size.width - side - (map.cols - 1) * step) / 2;
    const int top = (size.height - side - (map.rows - 1) * step) / 2;
    map.origin = cv::Point2d(left + 0.5 * (side - 1), top + 0.5 * (side - 1));

    const Kernels kernels = kernelsFor(side, g);
    const std::size_t count = static_cast<std::size_t>(map.cols) * map.rows;
    std::vector<Window> windows(count);
    auto centreOf = [&](std::size_t i) {
        return map.origin + map.spacing * cv::Point2d(static_cast<double>(i % map.cols),
                                                      static_cast<double>(i / map.cols));
    };
    cv::parallel_for_(cv::Range(0, map.rows), [&](const cv::Range& r) {
        for (int j = r.start; j < r.end; ++j)
            for (int i = 0; i < map.cols; ++i) {
                const std::size_t at = static_cast<std::size_t>(j) * map.cols + i;
                demodulate(pyramid.region(level, cv::Rect(left + i * step, top + j * step, side, side)),
                           kernels, windows[at]);
            }
    });

    // Strength against what is typical of the pattern: the strong end of
    // the frame's windows, for a pattern that covers a good part of it.
    std::vector<double> amplitude[2];
    for (const Window& w : windows)
        for (int f = 0; f < 2; ++f)
            amplitude[f].push_back(std::abs(w.z[f]));
    double typical[2];
    for (int f = 0; f < 2; ++f)
        typical[f] = percentile(amplitude[f], kStrengthPercentile);
    // Written as a negated test so that NaN is refused too; the strengths below divide by these
    // values.
    if (!(typical[0] > 0.0 && typical[1] > 0.0)) {
        map.reason = "the pattern has no strength at its own frequencies";
        return map;
    }
    for (std::size_t i = 0; i < count; ++i) {
        Window& w = windows[i];
        w.strength = std::min(std::abs(w.z[0]) / typical[0], std::abs(w.z[1]) / typical[1]);
        const cv::Point2d x = centreOf(i);
        for (int f = 0; f < 2; ++f) {
            // Taking off g . x removes the carrier, so a lattice of exactly this frequency gives
            // the same value in every window, and a small error in g shows as a gentle slope. For
            // a cosine of g = 0.1 peaking at 0, the window at 17 reads -0.3; minus 1.7 that is -2,
            // stored as 0.
            const double cycles = std::arg(w.z[f]) / (2.0 * CV_PI) - g[f].dot(x);
            w.raw[f] = cycles - std::floor(cycles);
        }
    }

    // The strongest window near the seed starts the unwrapping.
    const cv::Point2d seedAt = (seed - map.origin) * (1.0 / map.spacing);
    // Stays at window 0 if no window lies within three steps of the seed on both axes. Equal
    // strengths go to the first in row order.
    std::size_t start = 0;
    double best = -1.0;
    for (int j = 0; j < map.rows; ++j)
        for (int i = 0; i < map.cols; ++i) {
            if (std::abs(i - seedAt.x) > 3.0 || std::abs(j - seedAt.y) > 3.0)
                continue;
            const std::size_t at = static_cast<std::size_t>(j) * map.cols + i;
            if (windows[at].strength > best) {
                best = windows[at].strength;
                start = at;
            }
        }

    map.phase.g[0] = g1;
    map.phase.g[1] = g2;
    map.phase.centre = centreOf(start);
    map.phase.scale = std::max(size.width, size.height) * 0.5;
    // Unwrapped phases minus g . x, valid only where `accepted` is set. Unlike `raw` they may
    // leave [0, 1).
    std::vector<double> delta[2] = {std::vector<double>(count, 0.0), std::vector<double>(count, 0.0)};
    std::vector<unsigned char> accepted(count, 0);
    std::vector<std::size_t> parent(count, start);
    std::vector<cv::Point2d> fitAt;
    std::vector<double> fitDelta[2], fitWeight;
    bool fitted = false;
    // Refits come at 8, 16, 32 and so on, so their total cost stays proportional to the number of
    // windows.
    std::size_t nextFit = 8;

    using Entry = std::pair<double, std::size_t>;
    // Strongest first, so doubtful windows are unwrapped late, when the prediction rests on more
    // evidence. Ties go to the larger index, which keeps the order fixed.
    std::priority_queue<Entry> frontier;
    frontier.push({windows[start].strength, start});
    while (!frontier.empty()) {
        const std::size_t n = frontier.top().second;
        frontier.pop();
        // Several neighbours can queue the same window. A refused one is not marked, so a
        // neighbour accepted later can offer it again with a new parent or a better fit.
        if (accepted[n] != 0)
            continue;
        const cv::Point2d x = centreOf(n);
        double d[2];
        bool fits = true;
        for (int f = 0; f < 2; ++f) {
            // The start window defines the whole-cycle offset, the next ones follow their parent,
            // and after the first successful fit the model replaces the parent.
            const double guess = n == start ? windows[n].raw[f]
                                 : fitted   ? predicted(map.phase, f, x)
                                            : delta[f][parent[n]];
            // Picks the whole number of cycles nearest the guess. A parent at 0.95 and a raw phase
            // of 0.03 differ by -0.92, which wraps to 0.08, so the window joins at 1.03 instead of
            // jumping back a cycle.
            const double r = wrap(windows[n].raw[f] - guess);
            fits = fits && std::abs(r) < kMaxPhaseStep;
            d[f] = guess + r;
        }
        if (!fits)
            continue;
        accepted[n] = 1;
        for (int f = 0; f < 2; ++f) {
            delta[f][n] = d[f];
            fitDelta[f].push_back(d[f]);
        }
        fitAt.push_back(x);
        // Squared, so a window at half strength pulls on the fit a quarter as much as one at full
        // strength.
        fitWeight.push_back(windows[n].strength * windows[n].strength);
        if (fitAt.size() >= nextFit) {
            // The fit stands before the `||` so that it runs each time; if it fails, the previous
            // model stays in use. The quadratic waits for 24 windows, since few and close ones
            // would bend it wildly when extrapolated.
            fitted = fitPhase(fitAt, fitDelta, fitWeight, fitAt.size() >= 24, map.phase) || fitted;
            nextFit *= 2;
        }
        const int i = static_cast<int>(n % map.cols), j = static_cast<int>(n / map.cols);
        const int di[4] = {1, -1, 0, 0}, dj[4] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
            const int ni = i + di[k], nj = j + dj[k];
            if (ni < 0 || nj < 0 || ni >= map.cols || nj >= map.rows)
                continue;
            const std::size_t m = static_cast<std::size_t>(nj) * map.cols + ni;
            if (accepted[m] == 0 && windows[m].strength >= kMinStrength) {
                parent[m] = n;
                frontier.push({windows[m].strength, m});
            }
        }
    }
    // Refits with every accepted window, including those that joined since the last doubling.
    if (fitAt.size() < static_cast<std::size_t>(kMinWindows) ||
        !fitPhase(fitAt, fitDelta, fitWeight, fitAt.size() >= 24, map.phase)) {
        map.reason = "the pattern is too small or too irregular to follow";
        return map;
    }
    map.present.assign(count, 0);
    int present = 0;
    for (std::size_t n = 0; n < count; ++n) {
        if (accepted[n] == 0)
            continue;
        const cv::Point2d x = centreOf(n);
        bool close = true;
        // Deliberately not wrapped: a window unwrapped a whole cycle off has a residual near 1 and
        // must drop out.
        for (int f = 0; f < 2; ++f)
            close = close && std::abs(delta[f][n] - predicted(map.phase, f, x)) < kMaxResidual;
        // Growing, a window partly off the pattern still joins; the region
        // is made of those mostly on it.
        const bool strong = windows[n].strength >= kMinPresentStrength;
        map.present[n] = close && strong ? 1 : 0;
        present += close && strong ? 1 : 0;
    }
    if (present < kMinWindows) {
        map.reason = "the pattern is too small or too irregular to follow";
        return map;
    }
    map.found = true;
    return map;
}

}  // namespace sorvel::grid
