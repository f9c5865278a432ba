#include "psf/edge_band.h"

#include <algorithm>
#include <cmath>

namespace sorvel::psf {

namespace {

constexpr double kBin = 0.5;             // pixels per bin of the starting profile
constexpr double kNeighbourShare = 0.15; // weakest neighbouring edge kept, relative to the central one

// Calls f(d, value) for every pixel whose centre lies within |d| <= across
// along the normal and |s| <= along the tangent of the segment centre.
// Returns false when part of that band lies outside the image.
template <class F>
bool forBandPixels(const ScenePixels& im, const EdgeSegment& seg, double across, double along, F f)
{
    const cv::Point2d n = seg.normal, t(-n.y, n.x), c = seg.centre;
    const double ex = across * std::abs(n.x) + along * std::abs(t.x);
    const double ey = across * std::abs(n.y) + along * std::abs(t.y);
    const int x0 = static_cast<int>(std::ceil(c.x - ex)), x1 = static_cast<int>(std::floor(c.x + ex));
    const int y0 = static_cast<int>(std::ceil(c.y - ey)), y1 = static_cast<int>(std::floor(c.y + ey));
    if (x0 < 0 || y0 < 0 || x1 >= im.cols() || y1 >= im.rows())
        return false;
    for (int y = y0; y <= y1; ++y) {
        const ScenePixels::Row row = im.row(y);
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - c.x, dy = y - c.y;
            const double d = dx * n.x + dy * n.y;
            const double s = dx * t.x + dy * t.y;
            if (std::abs(d) <= across && std::abs(s) <= along)
                f(d, row[x]);
        }
    }
    return true;
}

// Mean value per bin over [-reach, reach], empty bins filled linearly from
// their filled neighbours.
bool binnedProfile(const ScenePixels& im, const EdgeSegment& seg, double reach, double along,
                   std::vector<double>& mean)
{
    const int bins = 2 * static_cast<int>(std::ceil(reach / kBin)) + 1;
    const int mid = bins / 2;
    std::vector<double> sum(bins, 0.0);
    std::vector<int> count(bins, 0);
    const bool inside = forBandPixels(im, seg, reach, along, [&](double d, float v) {
        const int b = mid + static_cast<int>(std::lround(d / kBin));
        if (b >= 0 && b < bins) {
            sum[b] += v;
            ++count[b];
        }
    });
    if (!inside)
        return false;
    mean.assign(bins, 0.0);
    int last = -1;
    for (int b = 0; b < bins; ++b) {
        if (count[b] == 0)
            continue;
        mean[b] = sum[b] / count[b];
        for (int g = last + 1; g < b; ++g)
            mean[g] = last < 0 ? mean[b] : mean[last] + (mean[b] - mean[last]) * (g - last) / (b - last);
        last = b;
    }
    if (last < 0)
        return false;
    for (int g = last + 1; g < bins; ++g)
        mean[g] = mean[last];
    return true;
}

// Derivative per pixel of the profile after a [1 2 1] smoothing.
std::vector<double> smoothedDerivative(const std::vector<double>& p)
{
    const int n = static_cast<int>(p.size());
    std::vector<double> s(p), d(n, 0.0);
    for (int i = 1; i + 1 < n; ++i)
        s[i] = 0.25 * (p[i - 1] + 2.0 * p[i] + p[i + 1]);
    for (int i = 1; i + 1 < n; ++i)
        d[i] = (s[i + 1] - s[i - 1]) / (2.0 * kBin);
    return d;
}

// Sub-bin position of an extremum at bin i, by a parabola.
double refinedBin(const std::vector<double>& d, int i)
{
    const double a = d[i - 1], b = d[i], c = d[i + 1];
    const double curvature = a - 2.0 * b + c;
    return curvature != 0.0 ? i + std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5) : i;
}

// Distance from the peak at bin i to where |d| falls to half of it, on the
// nearer-falling side (a neighbouring edge can only widen the other side).
double halfWidthAtHalfMax(const std::vector<double>& d, int i)
{
    const double half = 0.5 * d[i];
    double best = HUGE_VAL;
    for (int dir = -1; dir <= 1; dir += 2) {
        for (int j = i + dir; j >= 0 && j < static_cast<int>(d.size()); j += dir) {
            if (d[j] < half) {
                const double prev = d[j - dir];
                const double frac = (prev - half) / (prev - d[j]);
                best = std::min(best, (std::abs(j - i) - 1 + frac) * kBin);
                break;
            }
        }
    }
    return best;
}

// Positions of the derivative's extrema over the whole profile, rising and
// falling in turn, the weak ones (below a share of the central edge) left
// out.
struct Extremum {
    double d, v;
    bool central;
};

std::vector<Extremum> alternatingEdges(const std::vector<double>& slope, int centre, int mid)
{
    const double peak = slope[centre];
    std::vector<Extremum> found;
    for (int i = 1; i + 1 < static_cast<int>(slope.size()); ++i) {
        const double v = slope[i];
        const bool extremum = (v > 0.0 && v >= slope[i - 1] && v >= slope[i + 1]) ||
                              (v < 0.0 && v <= slope[i - 1] && v <= slope[i + 1]);
        if (!extremum || (i != centre && std::abs(v) < kNeighbourShare * peak))
            continue;
        // Along a line through a two-level pattern rises and falls alternate;
        // two of one sign in a row are one edge and a noise bump: keep the
        // central or the stronger one.
        const bool central = i == centre;
        if (!found.empty() && (found.back().v > 0.0) == (v > 0.0)) {
            if (found.back().central || (!central && std::abs(found.back().v) >= std::abs(v)))
                continue;
            found.pop_back();
        }
        found.push_back({(refinedBin(slope, i) - mid) * kBin, v, central});
    }
    return found;
}

// The binned profile across the segment, its derivative and the central
// rising edge, over a reach wide enough for 9 sigma + 4 px of it.
struct StartingProfile {
    std::vector<double> slope;
    int mid = 0, centre = -1;
    double reach = 0.0, sigma = 0.0;
};

bool startingProfile(const ScenePixels& image, const EdgeSegment& segment, double pitch, double along,
                     double sigmaHint, StartingProfile& p)
{
    p.reach = std::clamp(1.5 * pitch, 12.0, 64.0);
    std::vector<double> profile;
    for (int pass = 0; pass < 2; ++pass) {
        if (!binnedProfile(image, segment, p.reach, along, profile))
            return false;
        p.slope = smoothedDerivative(profile);
        p.mid = static_cast<int>(profile.size()) / 2;
        p.centre = -1;
        const int near = static_cast<int>(2.0 / kBin);
        const int last = std::min(p.mid + near, static_cast<int>(p.slope.size()) - 2);
        for (int i = std::max(1, p.mid - near); i <= last; ++i)
            if (p.slope[i] > 0.0 && p.slope[i] >= p.slope[i - 1] && p.slope[i] >= p.slope[i + 1] &&
                (p.centre < 0 || std::abs(i - p.mid) < std::abs(p.centre - p.mid)))
                p.centre = i;
        if (p.centre < 0)
            return false;
        // Smoothing and binning widen the peak by about 0.4 px in quadrature.
        const double w = halfWidthAtHalfMax(p.slope, p.centre) / 1.1774;
        p.sigma = sigmaHint > 0.0 ? sigmaHint : std::sqrt(std::max(0.25, w * w - 0.15));
        if (!std::isfinite(p.sigma))
            return false;
        const double needed = 9.0 * p.sigma + 4.0;
        if (needed <= p.reach)
            break;
        p.reach = needed;
    }
    return true;
}

// Every edge near the central one is fitted; each end of the window is put
// half-way to the next edge beyond them, where the profile is flattest, so
// that the edges left out reach in as little as possible. Edges just beyond
// the window, whose transitions still reach in, are fitted too; farther ones
// add less than 0.6 % of their step.
bool chooseWindow(const std::vector<Extremum>& edges, double sigma, double reach, EdgeBand& band)
{
    const double core = 5.5 * sigma + 2.0;
    const double fade = 3.0 * sigma + 1.0;
    const int count = static_cast<int>(edges.size());
    int first = -1, last = -1;
    for (int i = 0; i < count; ++i)
        if (std::abs(edges[i].d) <= core) {
            if (first < 0)
                first = i;
            last = i;
        }
    if (first < 0)
        return false;
    band.windowLow = first > 0 ? 0.5 * (edges[first - 1].d + edges[first].d) : edges[first].d - fade;
    band.windowHigh = last + 1 < count ? 0.5 * (edges[last].d + edges[last + 1].d) : edges[last].d + fade;
    band.windowLow = std::max(band.windowLow, -reach);
    band.windowHigh = std::min(band.windowHigh, reach);
    for (const Extremum& x : edges)
        if (x.d >= band.windowLow - 2.5 * sigma && x.d <= band.windowHigh + 2.5 * sigma) {
            if (band.edges.empty())
                band.firstSign = x.v > 0.0 ? 1.0 : -1.0;
            band.edges.push_back(x.d);
        }
    return !band.edges.empty();
}

}  // namespace

bool sampleEdgeBand(const ScenePixels& image, const EdgeSegment& segment, double pitch,
                    double sigmaHint, EdgeBand& band)
{
    const double along = std::clamp(0.5 * segment.halfLength, 0.5, 2.0);
    StartingProfile p;
    if (!startingProfile(image, segment, pitch, along, sigmaHint, p))
        return false;
    band = EdgeBand{};
    band.sigma = p.sigma;
    if (!chooseWindow(alternatingEdges(p.slope, p.centre, p.mid), p.sigma, p.reach, band))
        return false;
    const double span = std::max(-band.windowLow, band.windowHigh);
    return forBandPixels(image, segment, span, along, [&](double d, float v) {
        if (d >= band.windowLow && d <= band.windowHigh)
            band.samples.push_back({d, v});
    });
}

}  // namespace sorvel::psf
