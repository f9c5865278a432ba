#include "grid/lattice_growth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>

#include "grid/lattice_map.h"

namespace sorvel::grid {

namespace {

// Neighbours of a seed lie between these distances (level pixels): the
// pyramid brings every pattern to a level where its cells span a few
// pixels to a few dozen.
constexpr double kMinSpacing = 3.0;
constexpr double kMaxSpacing = 64.0;
// How far a neighbour may lie from the direction it should be in, and how
// far a crossing's lines from the lattice's axes.
constexpr double kDirectionCosine = 0.978;  // 12 degrees
constexpr double kLineTolerance = 15.0 * CV_PI / 180.0;
// How far from its predicted place a point may lie, in local spacings.
constexpr double kAcceptRadius = 0.3;
// The two spacings of a seed along one axis, and a neighbour's blob size,
// within this ratio.
constexpr double kMaxRatio = 1.5;
constexpr double kMaxScaleStep = 1.5;
// A step and the one before it within this ratio of length and about 14
// degrees of one direction.
constexpr double kNeighbourRatio = 1.25;
constexpr double kAlongCosine = 0.97;
// A lattice's step reaches the nearest feature of its kind ahead of it
// (within 30 degrees): none other lies nearer than this share of the step
// there. The short diagonal of a cell sheared by a 60 degree tilt is 0.89
// of its side and 25 degrees off it.
constexpr double kNearestShare = 0.75;
constexpr double kAheadCosine = 0.866;
 // one of the features' scales to the next
// A lattice holds at most a block of some 40 x 40 points: cells enough to
// measure on many times over, and a bound on the work.
constexpr int kMaxPoints = 1600;
constexpr int kMaxSeeds = 600;
// A seed beside a filled lattice continues it where its steps are within
// this ratio of the lattice's and within about 10 degrees of its axes.
constexpr double kContinuedLength = 0.8;
constexpr double kContinuedSine = 0.17;
constexpr int kMostTries = 4;  // of one index that found nothing
// The profiles along two steps of a row of blobs: samples each, and their
// least correlation.
constexpr int kProfileSamples = 17;
constexpr double kMinRepeat = 0.8;
constexpr double kMostLevelShare = 0.35;

// The features near a point: a bucket grid over the level.
class FeatureIndex {
public:
    explicit FeatureIndex(const std::vector<Feature>& features) : features_(features)
    {
        float w = 0, h = 0;
        for (const Feature& f : features) {
            w = std::max(w, f.at.x);
            h = std::max(h, f.at.y);
        }
        cols_ = static_cast<int>(w / kBucket) + 1;
        rows_ = static_cast<int>(h / kBucket) + 1;
        buckets_.resize(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_));
        for (std::size_t i = 0; i < features.size(); ++i)
            buckets_[bucketOf(features[i].at)].push_back(static_cast<int>(i));
    }

    // The id of the nearest feature within `radius` of `c` that `accept`
    // takes, or -1: the buckets in rings around c's, nearest first, until
    // no farther ring can hold a nearer one.
    template <class Accept>
    int nearest(cv::Point2d c, double radius, const Accept& accept) const
    {
        const int bx = std::clamp(static_cast<int>(c.x / kBucket), 0, cols_ - 1);
        const int by = std::clamp(static_cast<int>(c.y / kBucket), 0, rows_ - 1);
        const int rings = static_cast<int>(radius / kBucket) + 1;
        int best = -1;
        double bestD = radius * radius;
        for (int r = 0; r <= rings; ++r) {
            for (int y = by - r; y <= by + r; ++y) {
                if (y < 0 || y >= rows_)
                    continue;
                const bool edgeRow = y == by - r || y == by + r;
                for (int x = bx - r; x <= bx + r; x += edgeRow ? 1 : 2 * r) {
                    if (x >= 0 && x < cols_)
                        for (const int id : buckets_[static_cast<std::size_t>(y) * cols_ + x]) {
                            const cv::Point2f p = features_[static_cast<std::size_t>(id)].at;
                            const double dx = p.x - c.x, dy = p.y - c.y;
                            const double d = dx * dx + dy * dy;
                            if (d <= bestD && (d < bestD || best < 0) && accept(id))
                                bestD = d, best = id;
                        }
                    if (r == 0)
                        break;
                }
            }
            // Whatever lies beyond ring r is farther than r buckets.
            const double beyond = r * kBucket;
            if (best >= 0 && bestD <= beyond * beyond)
                break;
        }
        return best;
    }

private:
    static constexpr double kBucket = 8.0;
    std::size_t bucketOf(cv::Point2f p) const
    {
        const int x = std::clamp(static_cast<int>(p.x / kBucket), 0, cols_ - 1);
        const int y = std::clamp(static_cast<int>(p.y / kBucket), 0, rows_ - 1);
        return static_cast<std::size_t>(y) * cols_ + x;
    }

    const std::vector<Feature>& features_;
    int cols_ = 0, rows_ = 0;
    std::vector<std::vector<int>> buckets_;
};

double angleOf(cv::Point2d v)
{
    return std::atan2(v.y, v.x);
}

// The difference of two undirected line directions, in [0, pi / 2].
double lineGap(double a, double b)
{
    return std::abs(std::remainder(a - b, CV_PI));
}

cv::Point2d unit(double angle)
{
    return {std::cos(angle), std::sin(angle)};
}

cv::Point2d toD(cv::Point2f p)
{
    return {p.x, p.y};
}

// The lattice being grown: its points, and for crossings the directions of
// its two index axes at each point (unit vectors along +i and +j).
struct Growing {
    FeatureKind kind = FeatureKind::saddle;
    LatticeMap map;
    std::vector<int> feature;
    std::vector<cv::Point2d> axisI, axisJ;
    bool seedBright = false;  // a crossing's quadrant between +i and +j at index (0, 0)
    double contrast = 0.0;    // between neighbours, at the seed (see between())
};

// Between two neighbours, a share of the seed's contrast at least, and at
// most this multiple of it (light and blur vary over a board).
constexpr double kMinContrastShare = 0.35;
constexpr double kMaxContrastShare = 3.0;
// The seed's contrast in noise's standard deviations at least.
constexpr double kMinContrastOverNoise = 5.0;

class Grower {
public:
    Grower(const LevelFeatures& level, const FeatureIndex& index, double leastSeedSpacing, std::vector<char>& used)
        : features_(level.features), image_(level.smoothed), noise_(level.noise),
          leastSeedSpacing_(leastSeedSpacing), index_(index), used_(used)
    {
    }

    bool seed(int id, Growing& g) const
    {
        const Feature& c = features_[static_cast<std::size_t>(id)];
        g = Growing{};
        g.kind = c.kind;
        return c.kind == FeatureKind::saddle ? seedCrossing(id, g) : seedBlob(id, g);
    }

    // Breadth first from the seed: every point accepted puts its empty
    // neighbours in the queue, and an index that found nothing is tried
    // again when a point is accepted within two steps of it (its
    // prediction then rests on more), at most a few times.
    void grow(Growing& g) const
    {
        static const cv::Point kSteps[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        std::deque<cv::Point> queue;
        std::unordered_map<std::int64_t, int> failures;
        const auto enqueueAround = [&](cv::Point p) {
            for (const cv::Point e : kSteps)
                if (!g.map.has(p + e))
                    queue.push_back(p + e);
        };
        for (const cv::Point p : g.map.indices())
            enqueueAround(p);
        while (!queue.empty() && static_cast<int>(g.feature.size()) < kMaxPoints) {
            const cv::Point q = queue.front();
            queue.pop_front();
            if (g.map.has(q))
                continue;
            const auto failed = failures.find(LatticeMap::key(q));
            if (failed != failures.end() && failed->second < 0)
                continue;  // waiting for a new point near it
            if (!extend(g, q)) {
                int& count = failures[LatticeMap::key(q)];
                count = count >= 0 ? -(count + 1) : count;
                continue;
            }
            enqueueAround(q);
            // Indices near q that found nothing are worth another try.
            for (int dj = -2; dj <= 2; ++dj)
                for (int di = -2; di <= 2; ++di) {
                    const cv::Point r = q + cv::Point(di, dj);
                    const auto f = failures.find(LatticeMap::key(r));
                    if (f != failures.end() && f->second < 0 && -f->second < kMostTries && !g.map.has(r)) {
                        f->second = -f->second;
                        queue.push_back(r);
                    }
                }
        }
    }

private:
    // The nearest unused feature of `kind` within `radius` of `c` that
    // `accept` takes.
    template <class Accept>
    int nearest(cv::Point2d c, double radius, FeatureKind kind, const Accept& accept) const
    {
        return index_.nearest(c, radius, [&](int id) {
            const Feature& f = features_[static_cast<std::size_t>(id)];
            return f.kind == kind && !used_[static_cast<std::size_t>(id)] && accept(id, f);
        });
    }

    // The nearest neighbour of `c` in `direction`, between the spacings.
    template <class Accept>
    int neighbourAlong(const Feature& c, int self, cv::Point2d direction, double minD, const Accept& accept) const
    {
        const cv::Point2d from = toD(c.at);
        return nearest(from, kMaxSpacing, c.kind, [&](int id, const Feature& f) {
            const cv::Point2d v = toD(f.at) - from;
            const double d = std::sqrt(v.x * v.x + v.y * v.y);
            if (id == self || d < minD)
                return false;
            return v.x * direction.x + v.y * direction.y >= kDirectionCosine * d && accept(f);
        });
    }

    static bool similarSpacing(double a, double b)
    {
        return a > 0.0 && b > 0.0 && std::max(a, b) <= kMaxRatio * std::min(a, b);
    }

    // A feature placed is taken: no other index of this lattice, nor any
    // other lattice, may have it (a lattice that folded onto itself would
    // count its points twice).
    void place(Growing& g, cv::Point at, int id, cv::Point2d ai, cv::Point2d aj) const
    {
        used_[static_cast<std::size_t>(id)] = 1;
        g.map.add(at, toD(features_[static_cast<std::size_t>(id)].at));
        g.feature.push_back(id);
        g.axisI.push_back(ai);
        g.axisJ.push_back(aj);
    }

    bool inside(cv::Point2d p) const
    {
        return p.x >= 1.0 && p.y >= 1.0 && p.x < image_.cols - 2.0 && p.y < image_.rows - 2.0;
    }

    // What the pattern shows between neighbours a and b of a lattice of
    // `kind`, 0 where it is not what such a lattice shows: across the
    // middle of two crossings' edge, the step between its two colours
    // (with the middle half-way); between two blobs, how far the middle
    // lies from their level toward the background's.
    double between(FeatureKind kind, cv::Point2d a, cv::Point2d b) const
    {
        const cv::Point2d m = 0.5 * (a + b);
        if (kind == FeatureKind::saddle) {
            // At a quarter, half and three quarters of the way: one edge,
            // bright on one side all along (a step over two or three cells
            // would cross the colours' swap at a crossing between).
            const cv::Point2d d = b - a;
            const cv::Point2d n = cv::Point2d(-d.y, d.x) * 0.25;
            double least = HUGE_VAL, sign = 0.0;
            for (const double t : {0.25, 0.5, 0.75}) {
                const cv::Point2d at = a + t * d;
                if (!inside(at + n) || !inside(at - n))
                    return 0.0;
                const double p = bilinear(image_, at.x + n.x, at.y + n.y);
                const double q = bilinear(image_, at.x - n.x, at.y - n.y);
                const double mid = bilinear(image_, at.x, at.y);
                const double step = p - q;
                if (sign * step < 0.0 || std::abs(mid - 0.5 * (p + q)) > 0.25 * std::abs(step))
                    return 0.0;
                sign = step;
                least = std::min(least, std::abs(step));
            }
            return least;
        }
        if (!inside(a) || !inside(b) || !inside(m))
            return 0.0;
        const double level = 0.5 * (bilinear(image_, a.x, a.y) + bilinear(image_, b.x, b.y));
        const double gap = level - bilinear(image_, m.x, m.y);
        return std::max(0.0, kind == FeatureKind::brightBlob ? gap : -gap);
    }

    // The seed's contrast from its four neighbours, all of which must show
    // it alike; 0 where they do not.
    double seedContrast(const Growing& g) const
    {
        std::vector<double> c;
        const cv::Point2d centre = g.map.point(0);
        for (int k = 1; k < g.map.size(); ++k)
            c.push_back(between(g.kind, centre, g.map.point(k)));
        std::sort(c.begin(), c.end());
        if (!(c.front() >= kMinContrastOverNoise * noise_) || !(c.front() >= 0.5 * c.back()))
            return 0.0;
        return 0.5 * (c[1] + c[2]);
    }

    // Whether the pattern from b to c repeats the one from a to b: a lattice
    // is periodic, and past its rim (a margin, a card's edge, a hand) the
    // next step shows something else. The profiles along both steps, each
    // sampled at the same fractions of its length (perspective stretches
    // one), must correlate.
    bool repeats(cv::Point2d a, cv::Point2d b, cv::Point2d c) const
    {
        if (!inside(a) || !inside(c))
            return false;
        constexpr int n = kProfileSamples;
        double p[n], q[n], mp = 0.0, mq = 0.0;
        for (int k = 0; k < n; ++k) {
            const double t = static_cast<double>(k) / (n - 1);
            const cv::Point2d u = a + t * (b - a), v = b + t * (c - b);
            p[k] = bilinear(image_, u.x, u.y);
            q[k] = bilinear(image_, v.x, v.y);
            mp += p[k];
            mq += q[k];
        }
        mp /= n;
        mq /= n;
        double pq = 0.0, pp = 0.0, qq = 0.0;
        for (int k = 0; k < n; ++k) {
            pq += (p[k] - mp) * (q[k] - mq);
            pp += (p[k] - mp) * (p[k] - mp);
            qq += (q[k] - mq) * (q[k] - mq);
        }
        return pp > 0.0 && qq > 0.0 && pq >= kMinRepeat * std::sqrt(pp * qq);
    }

    // Two blobs of one lattice are printed alike: their middles lie within a
    // share of the lattice's contrast of each other (something laid over
    // the pattern, a hand's edge, makes blobs of other levels).
    bool sameLevel(const Growing& g, cv::Point2d a, cv::Point2d b) const
    {
        return std::abs(bilinear(image_, a.x, a.y) - bilinear(image_, b.x, b.y)) <= kMostLevelShare * g.contrast;
    }

    bool betweenFits(const Growing& g, cv::Point2d a, cv::Point2d b) const
    {
        const double c = between(g.kind, a, b);
        return c >= kMinContrastShare * g.contrast && c <= kMaxContrastShare * g.contrast;
    }

    // A crossing and the four along its lines, each with lines like its
    // own and the other colour in the quadrant between them.
    bool seedCrossing(int id, Growing& g) const
    {
        const Feature& c = features_[static_cast<std::size_t>(id)];
        // Any bisector of the two lines: a neighbour has the same lines.
        const double bisector = 0.5 * (c.lineA + c.lineB);
        const bool bright = brightAt(c, bisector);
        const auto like = [&](const Feature& f) {
            const bool sameLines = (lineGap(f.lineA, c.lineA) <= kLineTolerance && lineGap(f.lineB, c.lineB) <= kLineTolerance) ||
                                   (lineGap(f.lineA, c.lineB) <= kLineTolerance && lineGap(f.lineB, c.lineA) <= kLineTolerance);
            return sameLines && brightAt(f, bisector) != bright;
        };
        const double minD = std::max(kMinSpacing, 2.0 * c.ring);
        int n[4];
        const cv::Point2d dirs[4] = {unit(c.lineA), -unit(c.lineA), unit(c.lineB), -unit(c.lineB)};
        for (int k = 0; k < 4; ++k)
            if ((n[k] = neighbourAlong(c, id, dirs[k], minD, like)) < 0)
                return false;
        const auto dist = [&](int k) { return cv::norm(toD(features_[static_cast<std::size_t>(n[k])].at) - toD(c.at)); };
        if (!similarSpacing(dist(0), dist(1)) || !similarSpacing(dist(2), dist(3)) ||
            std::min({dist(0), dist(1), dist(2), dist(3)}) < leastSeedSpacing_)
            return false;
        // Index axes along lineA (+i) and lineB (+j); the quadrant between
        // them is the one the seed's colour is read in.
        const cv::Point2d ai = dirs[0], aj = dirs[2];
        g.seedBright = brightAt(c, angleOf(ai + aj));
        place(g, {0, 0}, id, ai, aj);
        place(g, {1, 0}, n[0], ai, aj);
        place(g, {-1, 0}, n[1], ai, aj);
        place(g, {0, 1}, n[2], ai, aj);
        place(g, {0, -1}, n[3], ai, aj);
        g.contrast = seedContrast(g);
        return g.contrast > 0.0;
    }

    // Neighbouring blobs were found at one scale or the next (perspective
    // changes their size across a board), not further apart.
    static bool similarBlob(const Feature& a, const Feature& b)
    {
        return std::max(a.scale, b.scale) <= kMaxScaleStep * std::min(a.scale, b.scale);
    }

    // A blob, its nearest like neighbour and the one opposite, and the
    // nearest like one off that line and the one opposite it.
    bool seedBlob(int id, Growing& g) const
    {
        const Feature& c = features_[static_cast<std::size_t>(id)];
        const cv::Point2d at = toD(c.at);
        const double minD = std::max(kMinSpacing, 2.0 * c.scale);
        const auto like = [&](const Feature& f) { return similarBlob(c, f); };
        const int first = nearest(at, kMaxSpacing, c.kind, [&](int other, const Feature& f) {
            return other != id && cv::norm(toD(f.at) - at) >= minD && like(f);
        });
        if (first < 0)
            return false;
        const cv::Point2d v1 = toD(features_[static_cast<std::size_t>(first)].at) - at;
        if (cv::norm(v1) < leastSeedSpacing_)
            return false;
        const int second = nearest(at, kMaxSpacing, c.kind, [&](int other, const Feature& f) {
            const cv::Point2d v = toD(f.at) - at;
            const double d = std::sqrt(v.x * v.x + v.y * v.y);
            if (other == id || d < minD || !like(f))
                return false;
            const double sine = std::abs(v.x * v1.y - v.y * v1.x) / (d * cv::norm(v1));
            return sine >= 0.643;  // 40 degrees
        });
        if (second < 0)
            return false;
        const cv::Point2d v2 = toD(features_[static_cast<std::size_t>(second)].at) - at;
        const auto opposite = [&](cv::Point2d v) {
            const double l = cv::norm(v);
            return nearest(at - v, kAcceptRadius * l, c.kind,
                           [&](int other, const Feature& f) { return other != id && other != first && other != second && like(f); });
        };
        const int back1 = opposite(v1), back2 = opposite(v2);
        if (back1 < 0 || back2 < 0 || back1 == back2)
            return false;
        place(g, {0, 0}, id, v1, v2);
        place(g, {1, 0}, first, v1, v2);
        place(g, {-1, 0}, back1, v1, v2);
        place(g, {0, 1}, second, v1, v2);
        place(g, {0, -1}, back2, v1, v2);
        g.contrast = seedContrast(g);
        return g.contrast > 0.0;
    }

    // Where q's point should lie: along a row or column of accepted points
    // that ends next to q (a quadratic through three, which follows the
    // spacing's change under perspective, else a straight line through
    // two), or from the fit of the points around it. Fills the neighbour
    // the step comes from.
    static bool predict(const Growing& g, cv::Point q, cv::Point2d& predicted, int& from, cv::Point& step)
    {
        static const cv::Point kSteps[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        from = -1;
        int bestRun = 0;
        for (const cv::Point e : kSteps) {
            const int a = g.map.slot(q - e);
            if (a < 0)
                continue;
            const int b = g.map.slot(q - 2 * e);
            const int c = b < 0 ? -1 : g.map.slot(q - 3 * e);
            const int run = 1 + (b >= 0) + (c >= 0);
            if (run <= bestRun)
                continue;
            bestRun = run;
            from = a;
            step = e;
            if (run == 3)
                predicted = 3.0 * (g.map.point(a) - g.map.point(b)) + g.map.point(c);
            else if (run == 2)
                predicted = 2.0 * g.map.point(a) - g.map.point(b);
        }
        if (from < 0)
            return false;
        return bestRun >= 2 || g.map.predict(q, predicted);
    }

    // Whether a feature of `kind` other than `self` and `other` lies ahead
    // of `at` along the step v, nearer than a share of it: a step past such
    // a feature is not a lattice step but one over the cells of another
    // pattern (a lattice carried past its pattern's edge onto a denser one
    // beside it). Features off to the side are a foreshortened axis's.
    bool stepsOver(cv::Point2d at, int self, int other, cv::Point2d v, FeatureKind kind) const
    {
        const double length = cv::norm(v);
        return index_.nearest(at, kNearestShare * length, [&](int id) {
            const Feature& f = features_[static_cast<std::size_t>(id)];
            const cv::Point2d d = toD(f.at) - at;
            return id != self && id != other && f.kind == kind && d.dot(v) >= kAheadCosine * cv::norm(d) * length;
        }) >= 0;
    }

    // Whether v goes on from the step u before it: about as long and the
    // same way. A lattice's rows stay straight under perspective and bow
    // only slowly through a lens; one carried onto another pattern turns.
    static bool continuesStep(cv::Point2d u, cv::Point2d v)
    {
        const double lu = cv::norm(u), lv = cv::norm(v);
        return u.dot(v) >= kAlongCosine * lu * lv && std::max(lu, lv) <= kNeighbourRatio * std::min(lu, lv);
    }

    // Accepts a feature at index q, predicted from the points around it.
    bool extend(Growing& g, cv::Point q) const
    {
        cv::Point2d predicted;
        int from = -1;
        cv::Point step;
        if (!predict(g, q, predicted, from, step))
            return false;
        const cv::Point2d origin = g.map.point(from);
        const cv::Point2d stepVector = predicted - origin;
        const double spacing = std::hypot(stepVector.x, stepVector.y);
        if (!(spacing >= kMinSpacing))
            return false;
        const Feature& neighbour = features_[static_cast<std::size_t>(g.feature[static_cast<std::size_t>(from)])];
        const int before = g.map.slot(q - 2 * step);
        cv::Point2d ai, aj;
        const int self = g.feature[static_cast<std::size_t>(from)];
        const int id = nearest(predicted, kAcceptRadius * spacing, g.kind, [&](int other, const Feature& f) {
            const cv::Point2d v = toD(f.at) - origin;
            if ((before >= 0 && !continuesStep(origin - g.map.point(before), v)) || !betweenFits(g, origin, toD(f.at)) ||
                stepsOver(origin, self, other, v, g.kind))
                return false;
            if (g.kind != FeatureKind::saddle)
                return similarBlob(neighbour, f) && sameLevel(g, origin, toD(f.at)) &&
                       (before < 0 || repeats(g.map.point(before), origin, toD(f.at)));
            return crossingFits(g, from, step, stepVector, q, f, ai, aj);
        });
        if (id < 0)
            return false;
        if (g.kind == FeatureKind::saddle)
            crossingFits(g, from, step, stepVector, q, features_[static_cast<std::size_t>(id)], ai, aj);
        else
            ai = g.axisI[static_cast<std::size_t>(from)], aj = g.axisJ[static_cast<std::size_t>(from)];
        place(g, q, id, ai, aj);
        return true;
    }

    // A crossing fits at q when one of its lines runs along the step, the
    // other along the neighbour's other axis, and its quadrant between +i
    // and +j has the colour q's parity calls for. Fills its axes.
    static bool crossingFits(const Growing& g, int from, cv::Point step, cv::Point2d stepVector, cv::Point q,
                             const Feature& f, cv::Point2d& ai, cv::Point2d& aj)
    {
        const cv::Point2d ni = g.axisI[static_cast<std::size_t>(from)], nj = g.axisJ[static_cast<std::size_t>(from)];
        const bool alongI = step.x != 0;
        const double stepAngle = angleOf(stepVector);
        const double other = angleOf(alongI ? nj : ni);
        double lineStep, lineOther;
        if (lineGap(f.lineA, stepAngle) <= kLineTolerance && lineGap(f.lineB, other) <= kLineTolerance) {
            lineStep = f.lineA;
            lineOther = f.lineB;
        } else if (lineGap(f.lineB, stepAngle) <= kLineTolerance && lineGap(f.lineA, other) <= kLineTolerance) {
            lineStep = f.lineB;
            lineOther = f.lineA;
        } else {
            return false;
        }
        // Each line as the axis it is, pointing the way the neighbour's does.
        const auto oriented = [](double line, cv::Point2d like) {
            const cv::Point2d u = unit(line);
            return u.dot(like) >= 0.0 ? u : -u;
        };
        const cv::Point2d s = oriented(lineStep, alongI ? ni : nj);
        const cv::Point2d o = oriented(lineOther, alongI ? nj : ni);
        ai = alongI ? s : o;
        aj = alongI ? o : s;
        const bool expected = g.seedBright != (((q.x + q.y) & 1) != 0);
        return brightAt(f, angleOf(ai + aj)) == expected;
    }

    const std::vector<Feature>& features_;
    const cv::Mat& image_;
    double noise_;
    double leastSeedSpacing_;
    const FeatureIndex& index_;
    std::vector<char>& used_;
};

// Whether a seed's lattice `seed` is the continuation of the filled lattice
// `m` past its most points: both its steps run along `m`'s local axes at
// m's point nearest the seed, of about their lengths (perspective changes
// them slowly). A lattice of another pitch or angle is another pattern.
bool continues(const LatticeMap& seed, const LatticeMap& m)
{
    const int o = seed.slot({0, 0}), i = seed.slot({1, 0}), j = seed.slot({0, 1});
    if (o < 0 || i < 0 || j < 0)
        return false;
    const cv::Point2d at = seed.point(o);
    int nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k < m.size(); ++k) {
        const cv::Point2d d = m.point(k) - at;
        if (d.dot(d) < best) {
            best = d.dot(d);
            nearest = k;
        }
    }
    cv::Point2d a, b;
    if (!m.localAxes(m.indices()[static_cast<std::size_t>(nearest)], a, b))
        return false;
    const auto along = [](cv::Point2d s, cv::Point2d axis) {
        const double ls = cv::norm(s), la = cv::norm(axis);
        const double ratio = ls / la, sine = std::abs(s.x * axis.y - s.y * axis.x) / (ls * la);
        return ratio > kContinuedLength && ratio < 1.0 / kContinuedLength && sine < kContinuedSine;
    };
    const auto onAxes = [&](cv::Point2d s) { return along(s, a) || along(s, b); };
    return onAxes(seed.point(i) - at) && onAxes(seed.point(j) - at);
}

// Drops the points with neighbours along one axis only, until none is
// left: a string of points is no lattice but one carried off its pattern
// (onto another beside it) or along a rim. A lattice's own rim and corners
// have neighbours along both. The features dropped are free for others.
void dropStrings(Growing& g, std::vector<char>& used)
{
    static const cv::Point kSteps[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    const std::vector<cv::Point>& indices = g.map.indices();
    std::vector<char> kept(indices.size(), 1);
    const auto keptAt = [&](cv::Point i) {
        const int s = g.map.slot(i);
        return s >= 0 && kept[static_cast<std::size_t>(s)] != 0;
    };
    const auto isString = [&](cv::Point i) {
        return !(keptAt(i + kSteps[0]) || keptAt(i + kSteps[1])) || !(keptAt(i + kSteps[2]) || keptAt(i + kSteps[3]));
    };
    std::vector<int> queue(indices.size());
    for (std::size_t k = 0; k < indices.size(); ++k)
        queue[k] = static_cast<int>(k);
    bool dropped = false;
    while (!queue.empty()) {
        const int k = queue.back();
        queue.pop_back();
        const cv::Point i = indices[static_cast<std::size_t>(k)];
        if (!kept[static_cast<std::size_t>(k)] || !isString(i))
            continue;
        kept[static_cast<std::size_t>(k)] = 0;
        dropped = true;
        for (const cv::Point e : kSteps)
            if (keptAt(i + e))
                queue.push_back(g.map.slot(i + e));
    }
    if (!dropped)
        return;
    Growing left;
    left.kind = g.kind;
    left.seedBright = g.seedBright;
    left.contrast = g.contrast;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const int f = g.feature[k];
        if (!kept[k]) {
            used[static_cast<std::size_t>(f)] = 0;
            continue;
        }
        left.map.add(indices[k], g.map.point(static_cast<int>(k)));
        left.feature.push_back(f);
        left.axisI.push_back(g.axisI[k]);
        left.axisJ.push_back(g.axisJ[k]);
    }
    g = std::move(left);
}

}  // namespace

std::vector<GrownLattice> growLattices(const LevelFeatures& level, const Growth& growth)
{
    const std::vector<Feature>& features = level.features;
    const FeatureIndex index(features);
    // Kinds not grown, and blobs on what is claimed, are as if used.
    std::vector<char> used(features.size(), 0);
    for (std::size_t k = 0; k < features.size(); ++k) {
        const Feature& f = features[k];
        const bool crossing = f.kind == FeatureKind::saddle;
        if (crossing ? !growth.crossings : !growth.blobs)
            used[k] = 1;
        else if (!crossing && !growth.claimed.empty() &&
                 growth.claimed.at<unsigned char>(std::clamp(cvRound(f.at.y), 0, growth.claimed.rows - 1),
                                                 std::clamp(cvRound(f.at.x), 0, growth.claimed.cols - 1)) != 0)
            used[k] = 1;
    }
    const Grower grower(level, index, growth.leastSeedSpacing, used);
    std::vector<GrownLattice> lattices;
    std::vector<LatticeMap> filled;
    int seeds = 0;
    for (std::size_t id = 0; id < features.size() && seeds < kMaxSeeds; ++id) {
        if (used[id])
            continue;
        Growing g;
        ++seeds;
        const bool seeded = grower.seed(static_cast<int>(id), g);
        // Filled: it stopped at the most points (a string dropped after
        // does not make room).
        bool full = false;
        if (seeded) {
            grower.grow(g);
            full = static_cast<int>(g.feature.size()) >= kMaxPoints;
            dropStrings(g, used);
        }
        if (!seeded || static_cast<int>(g.feature.size()) < growth.minPoints) {
            // Too few to be a lattice: its features are free for others.
            for (const int f : g.feature)
                used[static_cast<std::size_t>(f)] = 0;
            continue;
        }
        if (std::any_of(filled.begin(), filled.end(), [&](const LatticeMap& m) { return continues(g.map, m); }))
            continue;  // its features stay used, so they seed nothing more
        if (full)
            filled.push_back(g.map);
        GrownLattice l;
        l.kind = g.kind;
        l.points = g.map.points();
        l.indices = g.map.indices();
        l.contrast = level.contrast > 0.0 ? g.contrast / level.contrast : 0.0;
        l.filled = full;
        lattices.push_back(std::move(l));
    }
    std::stable_sort(lattices.begin(), lattices.end(),
                     [](const GrownLattice& a, const GrownLattice& b) { return a.points.size() > b.points.size(); });
    return lattices;
}

}  // namespace sorvel::grid
