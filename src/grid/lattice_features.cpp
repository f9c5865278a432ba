#include "grid/lattice_features.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "parallel/stripes.h"

namespace sorvel::grid {

namespace {

// The Gaussians looked at: a crossing is the same at every scale below the
// cell, a blob answers best near its own size; the pyramid's levels cover
// the factors of two between.
constexpr std::array<double, 5> kScales{1.0, 1.41, 2.0, 2.83, 4.0};
// A response counts where it exceeds this share of the one an ideal
// crossing of the level's contrast gives (1 / (4 pi^2) of its square),
// and this many times what noise alone gives at the scale.
constexpr double kMinResponseShare = 0.02;
constexpr double kMinNoiseMultiple = 12.0;
// Of the candidates, the strongest this many of each kind: a pattern that
// fills the largest window looked at has fewer features, clutter no more
// worth growing.
constexpr std::size_t kMostFeatures = 16000;
// The ring around a crossing: its samples and its radius, level pixels.
// The pyramid brings every pattern to a level where its cells span 6 or
// more, and a blurred crossing still shows its four arcs this close in.
constexpr int kRingSamples = 32;
constexpr double kRingRadius = 2.5;
// Of the ring's variation, the second angular harmonic (two bright and
// two dark arcs) holds at least this share at a crossing.
constexpr double kMinSecondHarmonic = 0.4;
// Opposite rays of one edge line, in radians from a straight line.
constexpr double kMaxBend = 0.3;
// Opposite quadrants' levels differ by at most this share of the crossing's
// contrast (light falling off across it moves them a little).
constexpr double kMostArcMismatch = 0.25;

struct Levels {
    double contrast = 0.0;  // between the 2nd and 98th percentiles
    double noise = 0.0;     // standard deviation, from the Laplacian
};

// A sparse look at the level: every pixel of a small one, a lattice of at
// most some 64k of a large one.
Levels levelsOf(const cv::Mat& level)
{
    const int step = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(level.total()) / 65536.0)));
    std::vector<float> values, laplacian;
    for (int y = 1; y + 1 < level.rows; y += step) {
        const float* up = level.ptr<float>(y - 1);
        const float* row = level.ptr<float>(y);
        const float* down = level.ptr<float>(y + 1);
        for (int x = 1; x + 1 < level.cols; x += step) {
            values.push_back(row[x]);
            // Immerkaer's mask: a plane and an edge along an axis give 0.
            const float l = up[x - 1] - 2 * up[x] + up[x + 1] - 2 * (row[x - 1] - 2 * row[x] + row[x + 1]) +
                            down[x - 1] - 2 * down[x] + down[x + 1];
            laplacian.push_back(std::abs(l));
        }
    }
    Levels l;
    if (values.size() < 16)
        return l;
    const auto at = [](std::vector<float>& v, double q) {
        const auto k = static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
        std::nth_element(v.begin(), v.begin() + k, v.end());
        return static_cast<double>(v[static_cast<std::size_t>(k)]);
    };
    const double low = at(values, 0.02);
    l.contrast = at(values, 0.98) - low;
    // The mask's RMS gain is 6, and the median of |N(0, 1)| 0.674.
    l.noise = at(laplacian, 0.5) / (6.0 * 0.674);
    return l;
}

// s^4 det H of the smoothed level, by central differences.
cv::Mat hessianResponse(const cv::Mat& g, double s)
{
    cv::Mat r(g.size(), CV_32FC1, cv::Scalar(0));
    const float s4 = static_cast<float>(s * s * s * s);
    parallel::forEachStripe(g.rows - 2, [&](const cv::Range& rows) {
        for (int y = rows.start + 1; y < rows.end + 1; ++y) {
            const float* up = g.ptr<float>(y - 1);
            const float* row = g.ptr<float>(y);
            const float* down = g.ptr<float>(y + 1);
            float* out = r.ptr<float>(y);
            for (int x = 1; x + 1 < g.cols; ++x) {
                const float xx = row[x - 1] - 2 * row[x] + row[x + 1];
                const float yy = up[x] - 2 * row[x] + down[x];
                const float xy = 0.25f * (down[x + 1] - down[x - 1] - up[x + 1] + up[x - 1]);
                out[x] = s4 * (xx * yy - xy * xy);
            }
        }
    });
    return r;
}

struct Candidate {
    cv::Point2f at;
    float scale = 0.0f, response = 0.0f;  // signed: < 0 saddle, > 0 blob
    bool bright = false;                  // a blob above its surround
};

// A blob curves alike both ways; an edge's end or a corner curves mostly
// one way, and so does a stroke.
constexpr double kMinRoundness = 0.3;

// The local extrema of `r` beyond the threshold, row by row; each stripe
// into its own list, joined in row order.
std::vector<Candidate> extremaOf(const cv::Mat& r, const cv::Mat& g, double s, float threshold)
{
    const int units = std::max(0, r.rows - 4);
    std::vector<std::vector<Candidate>> perRow(static_cast<std::size_t>(units));
    parallel::forEachStripe(units, [&](const cv::Range& rows) {
        for (int y = rows.start + 2; y < rows.end + 2; ++y) {
            std::vector<Candidate>& found = perRow[static_cast<std::size_t>(y - 2)];
            const float* up = r.ptr<float>(y - 1);
            const float* row = r.ptr<float>(y);
            const float* down = r.ptr<float>(y + 1);
            for (int x = 2; x + 2 < r.cols; ++x) {
                const float v = row[x];
                if (std::abs(v) < threshold)
                    continue;
                bool extremum = true;
                for (int dx = -1; dx <= 1 && extremum; ++dx)
                    extremum = v > 0 ? (v >= up[x + dx] && v >= down[x + dx] && (dx == 0 || v > row[x + dx]))
                                     : (v <= up[x + dx] && v <= down[x + dx] && (dx == 0 || v < row[x + dx]));
                if (!extremum)
                    continue;
                const float* gu = g.ptr<float>(y - 1);
                const float* gr = g.ptr<float>(y);
                const float* gd = g.ptr<float>(y + 1);
                const float xx = gr[x - 1] - 2 * gr[x] + gr[x + 1], yy = gu[x] - 2 * gr[x] + gd[x];
                const float trace = xx + yy;
                if (v > 0) {
                    // Eigenvalues' ratio of the Hessian, both of one sign here.
                    const float xy = 0.25f * (gd[x + 1] - gd[x - 1] - gu[x + 1] + gu[x - 1]);
                    const double root = std::sqrt(0.25 * (xx - yy) * (xx - yy) + xy * xy);
                    const double big = std::abs(0.5 * trace) + root, small = std::abs(0.5 * trace) - root;
                    if (!(small >= kMinRoundness * big))
                        continue;
                }
                found.push_back({cv::Point2f(static_cast<float>(x), static_cast<float>(y)), static_cast<float>(s), v,
                                 trace < 0});
            }
        }
    });
    std::vector<Candidate> all;
    for (const std::vector<Candidate>& row : perRow)
        all.insert(all.end(), row.begin(), row.end());
    return all;
}

// One Newton step toward the stationary point of the smoothed level.
cv::Point2f refined(const cv::Mat& g, cv::Point2f p)
{
    const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
    const float* up = g.ptr<float>(y - 1);
    const float* row = g.ptr<float>(y);
    const float* down = g.ptr<float>(y + 1);
    const double gx = 0.5 * (row[x + 1] - row[x - 1]), gy = 0.5 * (down[x] - up[x]);
    const double xx = row[x - 1] - 2.0 * row[x] + row[x + 1];
    const double yy = up[x] - 2.0 * row[x] + down[x];
    const double xy = 0.25 * (down[x + 1] - down[x - 1] - up[x + 1] + up[x - 1]);
    const double det = xx * yy - xy * xy;
    if (det == 0.0)
        return p;
    const double dx = -(yy * gx - xy * gy) / det, dy = -(xx * gy - xy * gx) / det;
    if (!(std::abs(dx) <= 1.0 && std::abs(dy) <= 1.0))
        return p;
    return {static_cast<float>(x + dx), static_cast<float>(y + dy)};
}

// The ring test of a crossing: exactly four changes between bright and
// dark, most of the variation in two bright and two dark arcs, opposite
// rays on one straight line each. Fills the lines and the bright samples.
bool ringTest(const cv::Mat& g, double noise, double radius, Feature& f)
{
    if (f.at.x - radius < 1 || f.at.y - radius < 1 || f.at.x + radius >= g.cols - 2 ||
        f.at.y + radius >= g.rows - 2)
        return false;
    // The ring's directions, once.
    static const std::array<cv::Point2d, kRingSamples> kRing = [] {
        std::array<cv::Point2d, kRingSamples> r;
        for (int k = 0; k < kRingSamples; ++k)
            r[k] = {std::cos(2.0 * CV_PI * k / kRingSamples), std::sin(2.0 * CV_PI * k / kRingSamples)};
        return r;
    }();
    std::array<double, kRingSamples> v{};
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int k = 0; k < kRingSamples; ++k) {
        v[k] = bilinear(g, f.at.x + radius * kRing[k].x, f.at.y + radius * kRing[k].y);
        lo = std::min(lo, v[k]);
        hi = std::max(hi, v[k]);
    }
    if (!(hi - lo > 6.0 * noise))
        return false;
    const double mid = 0.5 * (lo + hi);
    double mean = 0.0;
    for (const double x : v)
        mean += x;
    mean /= kRingSamples;
    double total = 0.0, re = 0.0, im = 0.0;
    for (int k = 0; k < kRingSamples; ++k) {
        // The second harmonic's phase at sample k is that of sample 2k.
        const double d = v[k] - mean;
        const cv::Point2d twice = kRing[(2 * k) % kRingSamples];
        total += d * d;
        re += d * twice.x;
        im += d * twice.y;
    }
    // Parseval: a pure second harmonic of amplitude A holds N A^2 / 2 of
    // the total, and (re, im) = N A / 2.
    if (!(2.0 * (re * re + im * im) / kRingSamples >= kMinSecondHarmonic * total))
        return false;
    std::array<double, 4> rays{};
    int changes = 0;
    std::uint32_t bright = 0;
    for (int k = 0; k < kRingSamples; ++k) {
        const int next = (k + 1) % kRingSamples;
        if (v[k] > mid)
            bright |= 1u << k;
        if ((v[k] > mid) != (v[next] > mid)) {
            if (changes == 4)
                return false;
            const double t = (v[k] - mid) / (v[k] - v[next]);
            rays[static_cast<std::size_t>(changes++)] = 2.0 * CV_PI * (k + t) / kRingSamples;
        }
    }
    if (changes != 4)
        return false;
    const auto bend = [](double a, double b) { return std::abs(std::remainder(b - a - CV_PI, 2.0 * CV_PI)); };
    if (!(bend(rays[0], rays[2]) <= kMaxBend && bend(rays[1], rays[3]) <= kMaxBend))
        return false;
    // Opposite quadrants are one colour: each arc's mean level against the
    // one across. Something laid over one quadrant (a hand, a shadow's
    // edge) makes a crossing of another kind.
    double arcMean[4] = {0, 0, 0, 0};
    int arcCount[4] = {0, 0, 0, 0};
    for (int k = 0; k < kRingSamples; ++k) {
        const double a = 2.0 * CV_PI * (k + 0.5) / kRingSamples;
        int arc = 0;
        while (arc < 3 && a >= rays[static_cast<std::size_t>(arc)])
            ++arc;
        arc = (a >= rays[3] || a < rays[0]) ? 3 : arc - 1;
        arcMean[arc] += v[k];
        ++arcCount[arc];
    }
    for (int arc = 0; arc < 4; ++arc) {
        if (arcCount[arc] == 0)
            return false;
        arcMean[arc] /= arcCount[arc];
    }
    const double swing = std::abs(0.5 * (arcMean[0] + arcMean[2]) - 0.5 * (arcMean[1] + arcMean[3]));
    if (!(std::abs(arcMean[0] - arcMean[2]) <= kMostArcMismatch * swing &&
          std::abs(arcMean[1] - arcMean[3]) <= kMostArcMismatch * swing))
        return false;
    // Each line's direction: the mean of its two rays, folded to [0, pi).
    const auto line = [](double a, double b) {
        const double d = std::remainder(b - CV_PI - a, 2.0 * CV_PI);
        return static_cast<float>(std::fmod(std::fmod(a + 0.5 * d, CV_PI) + CV_PI, CV_PI));
    };
    f.lineA = line(rays[0], rays[2]);
    f.lineB = line(rays[1], rays[3]);
    f.bright = bright;
    f.ring = static_cast<float>(radius);
    return true;
}

// Candidates of every scale, the strongest response kept where several
// scales found one place (within the larger scale).
std::vector<Candidate> acrossScales(std::vector<Candidate> all, double zoom)
{
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
        return std::abs(a.response) > std::abs(b.response);
    });
    // A bucket grid of the largest scale's side finds the neighbours.
    const double side = zoom * kScales.back();
    float maxX = 0, maxY = 0;
    for (const Candidate& c : all) {
        maxX = std::max(maxX, c.at.x);
        maxY = std::max(maxY, c.at.y);
    }
    const int cols = static_cast<int>(maxX / side) + 1, rows = static_cast<int>(maxY / side) + 1;
    std::vector<std::vector<int>> bucket(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    std::vector<Candidate> kept;
    for (const Candidate& c : all) {
        const int bx = static_cast<int>(c.at.x / side), by = static_cast<int>(c.at.y / side);
        bool taken = false;
        for (int j = std::max(0, by - 1); j <= std::min(rows - 1, by + 1) && !taken; ++j)
            for (int i = std::max(0, bx - 1); i <= std::min(cols - 1, bx + 1) && !taken; ++i)
                for (const int k : bucket[static_cast<std::size_t>(j) * cols + i]) {
                    const Candidate& o = kept[static_cast<std::size_t>(k)];
                    const double reach = std::max(o.scale, c.scale);
                    const double dx = o.at.x - c.at.x, dy = o.at.y - c.at.y;
                    if ((o.response > 0) == (c.response > 0) && dx * dx + dy * dy < reach * reach) {
                        taken = true;
                        break;
                    }
                }
        if (taken)
            continue;
        bucket[static_cast<std::size_t>(by) * cols + bx].push_back(static_cast<int>(kept.size()));
        kept.push_back(c);
    }
    return kept;
}

}  // namespace

float bilinear(const cv::Mat& g, double x, double y)
{
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const float* a = g.ptr<float>(y0);
    const float* b = g.ptr<float>(y0 + 1);
    return static_cast<float>((1 - fy) * ((1 - fx) * a[x0] + fx * a[x0 + 1]) +
                              fy * ((1 - fx) * b[x0] + fx * b[x0 + 1]));
}

bool brightAt(const Feature& f, double angle)
{
    const double turns = angle / (2.0 * CV_PI);
    const int k = static_cast<int>(std::lround((turns - std::floor(turns)) * kRingSamples)) % kRingSamples;
    return (f.bright >> k) & 1u;
}

LevelFeatures findFeatures(const cv::Mat& level, double zoom)
{
    CV_Assert(level.type() == CV_32FC1);
    LevelFeatures out;
    std::vector<Feature>& features = out.features;
    const Levels levels = levelsOf(level);
    out.contrast = levels.contrast;
    out.noise = levels.noise;
    if (!(levels.contrast > 0.0) || level.rows < 8 || level.cols < 8)
        return out;
    std::vector<Candidate> candidates;
    cv::Mat finest;
    for (const double unzoomed : kScales) {
        const double s = zoom * unzoomed;
        cv::Mat g;
        cv::GaussianBlur(level, g, cv::Size(), s, s, cv::BORDER_REFLECT);
        // White noise of sigma n gives s^4 det H of about 0.06 n^2 / s^2 at
        // scale s (for s of a pixel or more).
        const double ideal = levels.contrast * levels.contrast / (4.0 * CV_PI * CV_PI);
        const double noise = 0.06 * levels.noise * levels.noise / (s * s);
        const float threshold = static_cast<float>(std::max(kMinResponseShare * ideal, kMinNoiseMultiple * noise));
        const cv::Mat r = hessianResponse(g, s);
        for (Candidate c : extremaOf(r, g, s, threshold)) {
            c.at = refined(g, c.at);
            candidates.push_back(c);
        }
        if (finest.empty())
            finest = g;
    }
    const std::vector<Candidate> kept = acrossScales(std::move(candidates), zoom);
    std::size_t count[3] = {0, 0, 0};  // of each kind
    for (const Candidate& c : kept) {
        Feature f;
        f.at = c.at;
        f.scale = c.scale;
        f.strength = std::abs(c.response);
        f.kind = c.response < 0 ? FeatureKind::saddle : c.bright ? FeatureKind::brightBlob : FeatureKind::darkBlob;
        std::size_t& n = count[static_cast<int>(f.kind)];
        if (n == kMostFeatures || (f.kind == FeatureKind::saddle && !ringTest(finest, levels.noise, zoom * kRingRadius, f)))
            continue;
        ++n;
        features.push_back(f);
    }
    out.smoothed = finest;
    return out;
}

}  // namespace sorvel::grid
