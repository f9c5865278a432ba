#include "grid/tile_peaks.h"

#include <algorithm>
#include <cmath>


namespace sorvel::grid {

namespace {

constexpr double kMinSignificance = 20.0;
constexpr int kMaxPeaks = 16;
// The second fundamental: at least 30 degrees from the first and not much
// weaker (a one-directional texture has one strong direction only).
constexpr double kMinSine = 0.5;
constexpr double kMinSecondPower = 0.08;
// Off the lattice or on its half-integer points, a peak this strong beside
// the weaker fundamental says the two strongest are not the whole story.
constexpr double kMaxOffPower = 0.3;
constexpr double kMinPeakOverStreak = 2.0;
constexpr double kMinStreakBins = 3.0;
// From this radius on a ring holds enough bins for a median of its own.
constexpr int kOwnRing = 6;

struct Spectrum {
    int n = 0;
    double windowSum = 0.0;
    cv::Mat power;  // n x n, CV_64F, the DFT's own layout
    // The half plane's powers grouped by rounded radius in bins, ring after
    // ring, so that a few adjacent rings are one span; ring k is
    // grouped[start[k] .. start[k + 1]).
    std::vector<double> grouped;
    std::vector<int> start;
    double outer = 0.0;  // median power of the rings nearest Nyquist

    int rings() const { return static_cast<int>(start.size()) - 1; }
    // The median power of rings [first, last).
    double median(int first, int last) const
    {
        scratch.assign(grouped.begin() + start[first], grouped.begin() + start[last]);
        if (scratch.empty())
            return 0.0;
        std::nth_element(scratch.begin(), scratch.begin() + static_cast<long>(scratch.size() / 2), scratch.end());
        return scratch[scratch.size() / 2];
    }
    // The median power at radius k: of rings k - 1 .. k + 1 near the
    // origin, where a ring holds only a few bins, of ring k alone further
    // out. Made when first asked for.
    double floor(int k) const
    {
        k = std::clamp(k, 1, rings() - 2);
        if (floors.empty())
            floors.assign(rings(), -1.0);
        if (floors[k] < 0.0)
            floors[k] = k < kOwnRing ? median(k - 1, k + 2) : median(k, k + 1);
        return floors[k];
    }

    // The largest power of the four bins around `f` (cycles per pixel):
    // a peak between bins spreads over them, and no further, so the
    // leakage of a strong neighbour a few bins away is not picked up.
    double powerNear(cv::Point2d f) const
    {
        const int u = static_cast<int>(std::floor(f.x * n)), v = static_cast<int>(std::floor(f.y * n));
        return std::max({at(u, v), at(u + 1, v), at(u, v + 1), at(u + 1, v + 1)});
    }
    // The noise's level at frequency f: the median at its radius, or the
    // median of the outermost rings where that is lower (a tile full of a
    // pattern's peaks and their leakage lifts the median of the inner ones).
    double noiseAt(cv::Point2d f) const
    {
        return std::min(floor(static_cast<int>(std::lround(std::hypot(f.x, f.y) * n))), outer);
    }
    double at(int u, int v) const
    {
        const int col = ((u % n) + n) % n, row = ((v % n) + n) % n;
        return power.ptr<double>(row)[col];
    }

private:
    mutable std::vector<double> floors;
    mutable std::vector<double> scratch;
};

// The ring of a bin at squared radius r2: its radius rounded.
int ringIndex(int r2)
{
    return static_cast<int>(std::sqrt(static_cast<double>(r2)) + 0.5);
}

int signedBin(int index, int n)
{
    return index < n / 2 ? index : index - n;
}

Spectrum spectrumOf(const cv::Mat& tile)
{
    const int n = tile.rows;
    CV_Assert(tile.type() == CV_32FC1 && tile.cols == n && n >= 16 && n % 2 == 0);
    // The 2-D Hann window is the product of two 1-D ones.
    std::vector<float> hann(n);
    double hannSum = 0.0;
    for (int i = 0; i < n; ++i) {
        hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * CV_PI * i / n));
        hannSum += hann[i];
    }
    const float mean = static_cast<float>(cv::mean(tile)[0]);
    cv::Mat x(n, n, CV_32FC1);
    for (int i = 0; i < n; ++i) {
        const float* in = tile.ptr<float>(i);
        float* out = x.ptr<float>(i);
        for (int j = 0; j < n; ++j)
            out[j] = (in[j] - mean) * hann[i] * hann[j];
    }
    cv::Mat spectrum;
    cv::dft(x, spectrum, cv::DFT_COMPLEX_OUTPUT);

    Spectrum s;
    s.n = n;
    s.windowSum = hannSum * hannSum;
    s.power.create(n, n, CV_64F);
    const int rings = static_cast<int>(std::ceil(n * 0.5 * std::sqrt(2.0))) + 2;
    std::vector<int> ringOf(static_cast<std::size_t>(n) * n, -1);
    s.start.assign(rings + 1, 0);
    for (int i = 0; i < n; ++i) {
        const cv::Vec2f* row = spectrum.ptr<cv::Vec2f>(i);
        double* p = s.power.ptr<double>(i);
        const int v = signedBin(i, n);
        for (int j = 0; j < n; ++j) {
            p[j] = static_cast<double>(row[j][0]) * row[j][0] + static_cast<double>(row[j][1]) * row[j][1];
            const int u = signedBin(j, n);
            if (v > 0 || (v == 0 && u > 0)) {
                const int k = ringIndex(u * u + v * v);
                ringOf[static_cast<std::size_t>(i) * n + j] = k;
                ++s.start[k + 1];
            }
        }
    }
    for (int k = 0; k < rings; ++k)
        s.start[k + 1] += s.start[k];
    s.grouped.resize(static_cast<std::size_t>(s.start[rings]));
    std::vector<int> fill(s.start.begin(), s.start.end() - 1);
    for (int i = 0; i < n; ++i) {
        const double* p = s.power.ptr<double>(i);
        for (int j = 0; j < n; ++j) {
            const int k = ringOf[static_cast<std::size_t>(i) * n + j];
            if (k >= 0)
                s.grouped[static_cast<std::size_t>(fill[k]++)] = p[j];
        }
    }
    s.outer = s.median(n / 2 - 4, rings);
    return s;
}

// Offset of a parabola's vertex through three log powers, in bins.
double vertexOffset(double left, double centre, double right)
{
    const double a = std::log(std::max(left, 1e-300)), b = std::log(std::max(centre, 1e-300)),
                 c = std::log(std::max(right, 1e-300));
    const double d = a - 2.0 * b + c;
    return d < 0.0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
}

std::vector<SpectralPeak> peaksOf(const Spectrum& s, double minSignificance, int maxPeaks)
{
    const int n = s.n;
    std::vector<SpectralPeak> peaks;
    for (int v = 0; v < n / 2; ++v)
        for (int u = -n / 2 + 1; u < n / 2; ++u) {
            if (v == 0 && u <= 0)
                continue;
            const int r2 = u * u + v * v;
            if (r2 < 4)
                continue;
            const double p = s.at(u, v);
            // The inner rings' floor is hardly ever below the outer rings'
            // (noise is white; a scene adds power at low frequencies): most
            // bins are rejected before their floor is needed.
            if (p < minSignificance * s.outer)
                continue;
            bool isMax = true;
            for (int dv = -1; dv <= 1 && isMax; ++dv)
                for (int du = -1; du <= 1; ++du) {
                    if (du == 0 && dv == 0)
                        continue;
                    // Ties go to the first in scan order.
                    const double q = s.at(u + du, v + dv);
                    if (q > p || (q == p && (dv < 0 || (dv == 0 && du < 0)))) {
                        isMax = false;
                        break;
                    }
                }
            if (!isMax)
                continue;
            const double floor = s.floor(ringIndex(r2));
            if (!(floor > 0.0) || p < minSignificance * floor)
                continue;
            const double fu = u + vertexOffset(s.at(u - 1, v), p, s.at(u + 1, v));
            const double fv = v + vertexOffset(s.at(u, v - 1), p, s.at(u, v + 1));
            peaks.push_back({cv::Point2d(fu / n, fv / n), p, p / floor});
        }
    std::sort(peaks.begin(), peaks.end(), [](const SpectralPeak& a, const SpectralPeak& b) {
        return a.power > b.power;
    });
    if (static_cast<int>(peaks.size()) > maxPeaks)
        peaks.resize(maxPeaks);
    return peaks;
}

double cross(cv::Point2d a, cv::Point2d b)
{
    return a.x * b.y - a.y * b.x;
}

void toUpperHalf(cv::Point2d& g)
{
    if (g.y < 0.0 || (g.y == 0.0 && g.x < 0.0))
        g = -g;
}

// The largest power between 1 and 2.5 bins from the origin.
double lowPower(const Spectrum& s)
{
    double most = 0.0;
    for (int v = 0; v <= 2; ++v)
        for (int u = -2; u <= 2; ++u) {
            const double r = std::hypot(u, v);
            if (r >= 1.0 && r < 2.5 && (v > 0 || u > 0))
                most = std::max(most, s.at(u, v));
        }
    return most;
}

LowOrders ordersOf(const Spectrum& s, cv::Point2d g1, cv::Point2d g2)
{
    LowOrders o;
    o.weaker = std::min(s.powerNear(g1), s.powerNear(g2));
    auto seen = [&](cv::Point2d f) {
        const double limit = 0.5 - 1.0 / s.n;
        return std::abs(f.x) < limit && std::abs(f.y) < limit;
    };
    // At g1 +- g2 only a peak counts: a straight edge across the tile (the
    // outline of a board along its cells) puts a streak of power through
    // the origin there, four times stronger at half the frequency.
    for (const cv::Point2d f : {g1 + g2, g1 - g2}) {
        if (!seen(f))
            continue;
        o.sumFloor = std::max(o.sumFloor, s.noiseAt(f));
        // Too near the origin, half the frequency holds the tile's own
        // shading; the test is left out there.
        const bool nearOrigin = std::hypot(f.x, f.y) * s.n < 2.0 * kMinStreakBins;
        if (nearOrigin || s.powerNear(f) >= kMinPeakOverStreak * s.powerNear(0.5 * f))
            o.sumPower = std::max(o.sumPower, s.powerNear(f));
    }
    for (const cv::Point2d f : {2.0 * g1 + g2, 2.0 * g1 - g2, g1 + 2.0 * g2, g1 - 2.0 * g2}) {
        if (!seen(f))
            continue;
        o.oddFloor = std::max(o.oddFloor, s.noiseAt(f));
        o.oddPower = std::max(o.oddPower, s.powerNear(f));
    }
    return o;
}

}  // namespace

LowOrders lowOrders(const cv::Mat& tile, cv::Point2d g1, cv::Point2d g2)
{
    return ordersOf(spectrumOf(tile), g1, g2);
}

void reduceBasis(cv::Point2d& g1, cv::Point2d& g2)
{
    if (g1.dot(g1) > g2.dot(g2))
        std::swap(g1, g2);
    for (int step = 0; step < 32; ++step) {
        const double mu = std::round(g1.dot(g2) / g1.dot(g1));
        g2 -= mu * g1;
        if (g2.dot(g2) >= g1.dot(g1))
            break;
        std::swap(g1, g2);
    }
    toUpperHalf(g1);
    toUpperHalf(g2);
}

cv::Point2d coefficientsOf(cv::Point2d p, cv::Point2d g1, cv::Point2d g2)
{
    const double det = cross(g1, g2);
    return {cross(p, g2) / det, cross(g1, p) / det};
}

std::vector<SpectralPeak> spectralPeaks(const cv::Mat& tile, double minSignificance, int maxPeaks)
{
    return peaksOf(spectrumOf(tile), minSignificance, maxPeaks);
}

TileLattice tileLattice(const cv::Mat& tile)
{
    const Spectrum s = spectrumOf(tile);
    const std::vector<SpectralPeak> peaks = peaksOf(s, kMinSignificance, kMaxPeaks);
    TileLattice t;
    if (peaks.empty())
        return t;
    const SpectralPeak& first = peaks[0];
    const SpectralPeak* second = nullptr;
    for (std::size_t k = 1; k < peaks.size() && second == nullptr; ++k) {
        const cv::Point2d f = peaks[k].frequency;
        if (std::abs(cross(first.frequency, f)) >
                kMinSine * std::hypot(first.frequency.x, first.frequency.y) * std::hypot(f.x, f.y) &&
            peaks[k].power >= kMinSecondPower * first.power)
            second = &peaks[k];
    }
    if (second == nullptr) {
        t.kind = TileLattice::Kind::oneDirection;
        return t;
    }
    t.g1 = first.frequency;
    t.g2 = second->frequency;
    reduceBasis(t.g1, t.g2);
    t.power1 = s.powerNear(t.g1);
    t.power2 = s.powerNear(t.g2);
    const double weaker = std::min(t.power1, t.power2);
    t.significance = std::min(first.significance, second->significance);
    // A sinusoid of amplitude a puts (a / 2) times the window's sum into
    // its bin.
    t.amplitude = 2.0 * std::sqrt(weaker) / s.windowSum;
    t.orders = ordersOf(s, t.g1, t.g2);
    // A pattern coarser than the tile shows only as power near the origin,
    // and its harmonics as a lattice of their own: such a tile is another
    // level's to read.
    if (lowPower(s) >= weaker) {
        t.kind = TileLattice::Kind::none;
        return t;
    }

    for (const SpectralPeak& p : peaks) {
        const cv::Point2d c = coefficientsOf(p.frequency, t.g1, t.g2);
        const cv::Point2d whole(std::round(c.x), std::round(c.y));
        const double order = std::abs(whole.x) + std::abs(whole.y);
        const double tolerance = (0.75 + 0.2 * order) / s.n;
        const cv::Point2d miss = p.frequency - (whole.x * t.g1 + whole.y * t.g2);
        if (std::hypot(miss.x, miss.y) <= tolerance)
            continue;
        const cv::Point2d half(0.5 * std::round(2.0 * c.x), 0.5 * std::round(2.0 * c.y));
        const cv::Point2d halfMiss = p.frequency - (half.x * t.g1 + half.y * t.g2);
        if (std::hypot(halfMiss.x, halfMiss.y) <= tolerance)
            t.halfPower = std::max(t.halfPower, p.power);
        else
            t.offPower = std::max(t.offPower, p.power);
    }
    const bool clean = t.offPower < kMaxOffPower * weaker && t.halfPower < weaker;
    t.kind = clean ? TileLattice::Kind::lattice : TileLattice::Kind::irregular;
    return t;
}

}  // namespace sorvel::grid
