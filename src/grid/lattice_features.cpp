#include "grid/lattice_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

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

// The passes over a level go by blocks of rows, and those over its
// candidates by blocks of candidates: enough work for a stripe each.
constexpr int kRowBlock = 16;
constexpr int kCandidateBlock = 512;

struct Levels {
    double contrast = 0.0;  // between the 2nd and 98th percentiles
    double noise = 0.0;     // standard deviation, from the Laplacian
};

// A sparse look at the level: every pixel of a small one, a lattice of at
// most some 16k of a large one.
Levels levelsOf(const cv::Mat& level)
{
    const int step = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(level.total()) / 16384.0)));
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

// `level` smoothed by a Gaussian of `sigma`, in stripes of rows at once:
// each stripe reads the rows around it from the whole level, so the
// result is the whole level's, whatever the stripes.
cv::Mat smoothedBy(const cv::Mat& level, double sigma)
{
    cv::Mat out(level.size(), level.type());
    parallel::forEachBlock(level.rows, kRowBlock, [&](const cv::Range& rows) {
        cv::Mat part = out.rowRange(rows);
        cv::GaussianBlur(level.rowRange(rows), part, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
    });
    return out;
}

// Row y of s^4 det H of the smoothed level, by central differences (0 on
// the border).
void hessianRow(const cv::Mat& g, int y, float s4, float* out)
{
    std::fill(out, out + g.cols, 0.0f);
    if (y <= 0 || y + 1 >= g.rows)
        return;
    const float* up = g.ptr<float>(y - 1);
    const float* row = g.ptr<float>(y);
    const float* down = g.ptr<float>(y + 1);
    for (int x = 1; x + 1 < g.cols; ++x) {
        const float xx = row[x - 1] - 2 * row[x] + row[x + 1];
        const float yy = up[x] - 2 * row[x] + down[x];
        const float xy = 0.25f * (down[x + 1] - down[x - 1] - up[x + 1] + up[x - 1]);
        out[x] = s4 * (xx * yy - xy * xy);
    }
}

struct Candidate {
    cv::Point2f at;
    float scale = 0.0f, response = 0.0f;  // signed: < 0 saddle, > 0 blob
    bool bright = false;                  // a blob above its surround
};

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

// A blob curves alike both ways; an edge's end or a corner curves mostly
// one way, and so does a stroke.
constexpr double kMinRoundness = 0.3;

// The local extrema of s^4 det H of `g` (smoothed at scale s) beyond the
// threshold, each a Newton step toward its place between pixels, in row
// order. Each stripe of rows works through the response a row at a time,
// three rows kept.
std::vector<Candidate> extremaOf(const cv::Mat& g, double s, float threshold)
{
    const int units = std::max(0, g.rows - 4);
    const float s4 = static_cast<float>(s * s * s * s);
    std::mutex joined;
    std::vector<std::pair<int, std::vector<Candidate>>> stripes;
    parallel::forEachBlock(units, kRowBlock, [&](const cv::Range& rows) {
        std::vector<Candidate> found;
        std::vector<float> buffer(3 * static_cast<std::size_t>(g.cols));
        float* lines[3] = {buffer.data(), buffer.data() + g.cols, buffer.data() + 2 * g.cols};
        hessianRow(g, rows.start + 1, s4, lines[0]);
        hessianRow(g, rows.start + 2, s4, lines[1]);
        for (int y = rows.start + 2; y < rows.end + 2; ++y) {
            hessianRow(g, y + 1, s4, lines[2]);
            const float* up = lines[0];
            const float* row = lines[1];
            const float* down = lines[2];
            for (int x = 2; x + 2 < g.cols; ++x) {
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
                found.push_back({refined(g, cv::Point2f(static_cast<float>(x), static_cast<float>(y))),
                                 static_cast<float>(s), v, trace < 0});
            }
            std::rotate(lines, lines + 1, lines + 3);
        }
        const std::lock_guard<std::mutex> lock(joined);
        stripes.emplace_back(rows.start, std::move(found));
    });
    std::sort(stripes.begin(), stripes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Candidate> all;
    for (const auto& [start, found] : stripes)
        all.insert(all.end(), found.begin(), found.end());
    return all;
}

// The candidates of one scale but for those in a tile where one kind
// (crossings, bright blobs, dark blobs) lies denser than a lattice of
// `spacing` would: a pattern too fine for the level, or clutter, where no
// lattice of that spacing can be seeded. A pattern too fine for one level
// spans twice the pixels one level finer.
constexpr int kCrowdTile = 32;
constexpr double kCrowdShare = 0.8;  // of the spacing: some bow and perspective

std::vector<Candidate> uncrowded(std::vector<Candidate> found, cv::Size size, double spacing)
{
    const int cols = (size.width + kCrowdTile - 1) / kCrowdTile, rows = (size.height + kCrowdTile - 1) / kCrowdTile;
    const auto classOf = [](const Candidate& c) { return c.response < 0 ? 0 : c.bright ? 1 : 2; };
    const auto tileOf = [&](const Candidate& c) {
        const int x = std::clamp(static_cast<int>(c.at.x) / kCrowdTile, 0, cols - 1);
        const int y = std::clamp(static_cast<int>(c.at.y) / kCrowdTile, 0, rows - 1);
        return 3 * (y * cols + x) + classOf(c);
    };
    std::vector<int> count(static_cast<std::size_t>(3 * cols * rows), 0);
    for (const Candidate& c : found)
        ++count[static_cast<std::size_t>(tileOf(c))];
    const double d = kCrowdShare * spacing;
    const int most = static_cast<int>(std::ceil(kCrowdTile * kCrowdTile / (d * d)));
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const Candidate& c) { return count[static_cast<std::size_t>(tileOf(c))] > most; }),
                found.end());
    return found;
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

// Candidates of every scale, strongest first, but for those with a
// stronger one of their sign within the larger of their scales (the same
// feature at another scale, or a weaker one beside it): each candidate
// looks at its neighbours on its own, all at once.
std::vector<Candidate> acrossScales(const std::vector<Candidate>& all, double zoom)
{
    const int n = static_cast<int>(all.size());
    std::vector<float> strength(all.size());
    for (std::size_t k = 0; k < all.size(); ++k)
        strength[k] = std::abs(all[k].response);
    // Whether candidate a ranks before b: stronger, or as strong and found
    // first.
    const auto before = [&](int a, int b) {
        const float sa = strength[static_cast<std::size_t>(a)], sb = strength[static_cast<std::size_t>(b)];
        return sa > sb || (sa == sb && a < b);
    };
    // A bucket grid of the largest scale's side finds the neighbours: each
    // bucket's candidates in one array, in the order found.
    const double side = zoom * kScales.back();
    float maxX = 0, maxY = 0;
    for (const Candidate& c : all) {
        maxX = std::max(maxX, c.at.x);
        maxY = std::max(maxY, c.at.y);
    }
    const int cols = static_cast<int>(maxX / side) + 1, rows = static_cast<int>(maxY / side) + 1;
    const auto bucketOf = [&](const Candidate& c) {
        return static_cast<int>(c.at.y / side) * cols + static_cast<int>(c.at.x / side);
    };
    std::vector<int> first(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows) + 1, 0);
    for (const Candidate& c : all)
        ++first[static_cast<std::size_t>(bucketOf(c)) + 1];
    for (std::size_t b = 1; b < first.size(); ++b)
        first[b] += first[b - 1];
    std::vector<int> members(all.size());
    {
        std::vector<int> next(first.begin(), first.end() - 1);
        for (int k = 0; k < n; ++k)
            members[static_cast<std::size_t>(next[static_cast<std::size_t>(bucketOf(all[static_cast<std::size_t>(k)]))]++)] = k;
    }
    std::vector<char> keep(all.size(), 1);
    parallel::forEachBlock(n, kCandidateBlock, [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const Candidate& c = all[static_cast<std::size_t>(k)];
            const int bx = static_cast<int>(c.at.x / side), by = static_cast<int>(c.at.y / side);
            bool beaten = false;
            for (int j = std::max(0, by - 1); j <= std::min(rows - 1, by + 1) && !beaten; ++j)
                for (int i = std::max(0, bx - 1); i <= std::min(cols - 1, bx + 1) && !beaten; ++i) {
                    const std::size_t b = static_cast<std::size_t>(j) * cols + i;
                    for (int m = first[b]; m < first[b + 1]; ++m) {
                        const int o = members[static_cast<std::size_t>(m)];
                        const Candidate& other = all[static_cast<std::size_t>(o)];
                        if ((other.response > 0) != (c.response > 0) || !before(o, k))
                            continue;
                        const float reach = std::max(other.scale, c.scale);
                        const float dx = other.at.x - c.at.x, dy = other.at.y - c.at.y;
                        if (dx * dx + dy * dy < reach * reach) {
                            beaten = true;
                            break;
                        }
                    }
                }
            keep[static_cast<std::size_t>(k)] = !beaten;
        }
    });
    std::vector<std::pair<float, int>> order;  // (-strength, index): the rank's order
    for (int k = 0; k < n; ++k)
        if (keep[static_cast<std::size_t>(k)])
            order.push_back({-strength[static_cast<std::size_t>(k)], k});
    std::sort(order.begin(), order.end());
    std::vector<Candidate> kept;
    kept.reserve(order.size());
    for (const auto& [minus, k] : order)
        kept.push_back(all[static_cast<std::size_t>(k)]);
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

LevelFeatures findFeatures(const cv::Mat& level, const FeatureSearch& search)
{
    const double zoom = search.zoom;
    CV_Assert(level.type() == CV_32FC1);
    LevelFeatures out;
    std::vector<Feature>& features = out.features;
    const Levels levels = levelsOf(level);
    out.contrast = levels.contrast;
    out.noise = levels.noise;
    if (!(levels.contrast > 0.0) || level.rows < 8 || level.cols < 8)
        return out;
    std::vector<double> scales;
    for (const double s : kScales)
        if (s >= search.leastScale)
            scales.push_back(zoom * s);
    // The growth and the ring tests read the level smoothed by the least
    // scale, whether or not features are looked for there.
    out.smoothed = smoothedBy(level, zoom * kScales.front());
    std::vector<std::vector<Candidate>> perScale(scales.size());
    const double ideal = levels.contrast * levels.contrast / (4.0 * CV_PI * CV_PI);
    // Each scale on its own, all at once; joined in the scales' order.
    const auto eachScale = [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const double s = scales[static_cast<std::size_t>(k)];
            cv::Mat g;
            if (s == zoom * kScales.front())
                g = out.smoothed;
            else
                g = smoothedBy(level, s);
            // White noise of sigma n gives s^4 det H of about 0.06 n^2 / s^2
            // at scale s (for s of a pixel or more).
            const double noise = 0.06 * levels.noise * levels.noise / (s * s);
            const float threshold = static_cast<float>(std::max(kMinResponseShare * ideal, kMinNoiseMultiple * noise));
            std::vector<Candidate>& found = perScale[static_cast<std::size_t>(k)];
            found = extremaOf(g, s, threshold);
            if (search.leastSpacing > 0.0)
                found = uncrowded(std::move(found), level.size(), search.leastSpacing);
        }
    };
    parallel::forEachStripe(static_cast<int>(scales.size()), eachScale);
    std::vector<Candidate> candidates;
    for (const std::vector<Candidate>& c : perScale)
        candidates.insert(candidates.end(), c.begin(), c.end());
    const std::vector<Candidate> kept = acrossScales(candidates, zoom);
    // The ring tests of the crossings, all at once; the strongest of each
    // kind kept in order.
    std::vector<Feature> all(kept.size());
    std::vector<char> passed(kept.size(), 1);
    const double ring = zoom * kRingRadius;
    parallel::forEachBlock(static_cast<int>(kept.size()), kCandidateBlock, [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const Candidate& c = kept[static_cast<std::size_t>(k)];
            Feature& f = all[static_cast<std::size_t>(k)];
            f.at = c.at;
            f.scale = c.scale;
            f.strength = std::abs(c.response);
            f.kind = c.response < 0 ? FeatureKind::saddle : c.bright ? FeatureKind::brightBlob : FeatureKind::darkBlob;
            if (f.kind == FeatureKind::saddle)
                passed[static_cast<std::size_t>(k)] = ringTest(out.smoothed, levels.noise, ring, f);
        }
    });
    std::size_t count[3] = {0, 0, 0};  // of each kind
    for (std::size_t k = 0; k < all.size(); ++k) {
        std::size_t& n = count[static_cast<int>(all[k].kind)];
        if (!passed[k] || n == kMostFeatures)
            continue;
        ++n;
        features.push_back(all[k]);
    }
    return out;
}

}  // namespace sorvel::grid
