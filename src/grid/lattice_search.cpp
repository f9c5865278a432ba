#include "grid/lattice_search.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "grid/tile_peaks.h"

namespace sorvel::grid {

namespace {

constexpr int kMaxTilesPerAxis = 6;
constexpr int kLevels = 5;
// A tile holds a period between 4 pixels (sharper ones are seen one level
// down) and a third of its side (coarser ones one level up).
constexpr double kMinPeriod = 4.0;
constexpr double kMaxPeriodPerTile = 1.0 / 3.0;
// Two hypotheses are one lattice when each basis is the other's within
// this much of a whole coefficient.
constexpr double kCoefficientTolerance = 0.1;
constexpr double kSameTolerance = 0.15;
constexpr double kRelativeTolerance = 0.04;
// What makes a lattice: at least two tiles and this share of a level's.
constexpr int kMinTiles = 2;
constexpr double kMinShare = 0.08;
// A second lattice seen by this share of the first one's share of tiles
// competes.
constexpr double kCompetingShare = 0.34;
// A chessboard has (almost) no power at g1 +- g2, but some at 2 g1 +- g2 and
// g1 +- 2 g2; a grid of squares, dots or lines has power at g1 +- g2. Where
// the blur has taken both away, the two look the same: two sinusoids.
constexpr double kMaxChessboardSum = 0.003;
constexpr std::size_t kShapeTiles = 8;
constexpr double kMinGridSum = 0.006;
// Power over the noise's median at its radius: the largest of the nine
// bins looked at is about 4 to 6 for noise alone, and a chessboard's
// quantised levels leave up to about 12 at g1 +- g2.
constexpr double kVisible = 20.0;
// A coarser lattice that contains the best one is the pattern's own when
// its fundamentals are about as strong: the finer one is then its
// harmonics, seen where a tile is too small for the fundamental. (A woven
// mesh's over-and-under period is coarser too, but much weaker.)
constexpr double kMinCoarserAmplitude = 0.7;

struct TileResult {
    int level = 0;
    cv::Rect rect;       // level pixels
    cv::Point2d centre;  // frame pixels
    TileLattice lattice;
};

double period(cv::Point2d g)
{
    return 1.0 / std::hypot(g.x, g.y);
}

// Tiles spread evenly over a level, overlapping where they must.
std::vector<cv::Rect> tilesOf(cv::Size size, int side)
{
    auto positions = [&](int length) {
        const int n = std::clamp(2 * length / side - 1, 1, kMaxTilesPerAxis);
        std::vector<int> at;
        for (int i = 0; i < n; ++i)
            at.push_back(n == 1 ? (length - side) / 2
                                : static_cast<int>(static_cast<long long>(i) * (length - side) / (n - 1)));
        return at;
    };
    std::vector<cv::Rect> tiles;
    for (const int y : positions(size.height))
        for (const int x : positions(size.width))
            tiles.emplace_back(x, y, side, side);
    return tiles;
}

// Whether `a` lies on the lattice of b1, b2: within a tenth of a whole
// coefficient, or (a high harmonic, whose coefficients carry the basis's
// errors many times) within a few per cent of its own length.
bool onLattice(cv::Point2d a, cv::Point2d b1, cv::Point2d b2, double tolerance, cv::Point2d& whole)
{
    const cv::Point2d c = coefficientsOf(a, b1, b2);
    whole = cv::Point2d(std::round(c.x), std::round(c.y));
    const cv::Point2d miss = a - (whole.x * b1 + whole.y * b2);
    return (std::abs(c.x - whole.x) < tolerance && std::abs(c.y - whole.y) < tolerance) ||
           std::hypot(miss.x, miss.y) < kRelativeTolerance * std::hypot(a.x, a.y);
}

// The integer matrix taking basis b to basis a (a_i = m_i0 b1 + m_i1 b2),
// when a's vectors lie on b's lattice.
bool integerRelation(cv::Point2d a1, cv::Point2d a2, cv::Point2d b1, cv::Point2d b2, cv::Matx22d& m,
                     double tolerance = kCoefficientTolerance)
{
    cv::Point2d w1, w2;
    const bool on = onLattice(a1, b1, b2, tolerance, w1) && onLattice(a2, b1, b2, tolerance, w2);
    m = cv::Matx22d(w1.x, w1.y, w2.x, w2.y);
    return on && std::abs(cv::determinant(m)) > 0.5;
}

// One lattice, as tiles across a pattern under a mild perspective see it.
bool sameLattice(cv::Point2d a1, cv::Point2d a2, cv::Point2d b1, cv::Point2d b2, cv::Matx22d& m)
{
    return integerRelation(a1, a2, b1, b2, m, kSameTolerance) &&
           std::abs(std::abs(cv::determinant(m)) - 1.0) < 0.5;
}

// One lattice contains the other: the same pattern seen through a harmonic.
bool commensurate(cv::Point2d a1, cv::Point2d a2, cv::Point2d b1, cv::Point2d b2)
{
    cv::Matx22d m;
    return integerRelation(a1, a2, b1, b2, m) || integerRelation(b1, b2, a1, a2, m);
}

struct Cluster {
    cv::Point2d g1, g2;  // the first member's basis, frame units
    std::vector<std::size_t> members;
    std::vector<int> perLevel;
    int support = 0;     // the most members at one level
    double significance = 0.0;
    double amplitude = 0.0;  // the members' median amplitude
};

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Whether `coarse` contains `fine` as a proper sublattice: fine's pattern
// repeats coarse's at a harmonic.
bool contains(const Cluster& coarse, const Cluster& fine)
{
    cv::Matx22d m;
    return integerRelation(fine.g1, fine.g2, coarse.g1, coarse.g2, m) &&
           std::abs(cv::determinant(m)) > 1.5;
}

cv::Point2d inFrameUnits(cv::Point2d g, int level)
{
    return g * (1.0 / Pyramid::scale(level));
}

std::vector<Cluster> clustersOf(const std::vector<TileResult>& results, int levels)
{
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (results[i].lattice.kind == TileLattice::Kind::lattice)
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return results[a].lattice.significance > results[b].lattice.significance;
    });
    std::vector<Cluster> clusters;
    for (const std::size_t i : order) {
        const TileResult& r = results[i];
        const cv::Point2d h1 = inFrameUnits(r.lattice.g1, r.level), h2 = inFrameUnits(r.lattice.g2, r.level);
        Cluster* home = nullptr;
        cv::Matx22d m;
        for (Cluster& c : clusters)
            if (sameLattice(h1, h2, c.g1, c.g2, m)) {
                home = &c;
                break;
            }
        if (home == nullptr) {
            clusters.push_back({h1, h2, {}, std::vector<int>(levels, 0), 0, 0.0});
            home = &clusters.back();
        }
        home->members.push_back(i);
        home->support = std::max(home->support, ++home->perLevel[r.level]);
        home->significance += r.lattice.significance;
    }
    for (Cluster& c : clusters) {
        std::vector<double> a;
        for (const std::size_t i : c.members)
            a.push_back(results[i].lattice.amplitude);
        c.amplitude = median(a);
    }
    std::stable_sort(clusters.begin(), clusters.end(), [](const Cluster& a, const Cluster& b) {
        return a.support != b.support ? a.support > b.support : a.significance > b.significance;
    });
    return clusters;
}

// The cluster's basis at `level`, averaged over its tiles there, each first
// expressed in the cluster's own basis (sign and order).
void averageBasis(const Cluster& c, const std::vector<TileResult>& results, int level,
                  cv::Point2d& g1, cv::Point2d& g2)
{
    cv::Point2d s1, s2;
    int n = 0;
    for (const std::size_t i : c.members) {
        const TileResult& r = results[i];
        if (r.level != level)
            continue;
        const cv::Point2d h1 = inFrameUnits(r.lattice.g1, level), h2 = inFrameUnits(r.lattice.g2, level);
        cv::Matx22d m;
        if (!sameLattice(h1, h2, c.g1, c.g2, m))
            continue;
        const cv::Matx22d back = m.inv();  // integer: m is unimodular
        s1 += back(0, 0) * h1 + back(0, 1) * h2;
        s2 += back(1, 0) * h1 + back(1, 1) * h2;
        ++n;
    }
    g1 = s1 * (1.0 / n);
    g2 = s2 * (1.0 / n);
}

enum class Shape { unknown, chessboard, grid };

// What the lattice's other low orders say, summed over its tiles at one
// level: a grid where g1 +- g2 stands out from the noise, a chessboard
// where it does not but 2 g1 +- g2 does. Each tile is looked at again
// twice as large where the level has room, so that its spectrum's bins are
// half as wide and the fundamentals leak less into g1 +- g2.
Shape shapeAt(const Cluster& c, const std::vector<TileResult>& results, const Pyramid& pyramid, int level)
{
    // The strongest few of its tiles there, in a fixed order.
    std::vector<std::size_t> tiles;
    for (const std::size_t i : c.members)
        if (results[i].level == level)
            tiles.push_back(i);
    std::stable_sort(tiles.begin(), tiles.end(), [&](std::size_t a, std::size_t b) {
        return results[a].lattice.significance > results[b].lattice.significance;
    });
    if (tiles.size() > kShapeTiles)
        tiles.resize(kShapeTiles);
    const cv::Size size = pyramid.size(level);
    std::vector<LowOrders> orders(tiles.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(tiles.size())), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const TileResult& r = results[tiles[k]];
            orders[k] = r.lattice.orders;
            const int side = 2 * r.rect.width;
            if (side <= size.width && side <= size.height) {
                const int x = std::clamp(r.rect.x - r.rect.width / 2, 0, size.width - side);
                const int y = std::clamp(r.rect.y - r.rect.height / 2, 0, size.height - side);
                orders[k] = lowOrders(pyramid.region(level, cv::Rect(x, y, side, side)), r.lattice.g1, r.lattice.g2);
            }
        }
    });
    double sum = 0.0, weaker = 0.0, sumFloor = 0.0, odd = 0.0, oddFloor = 0.0;
    for (const LowOrders& o : orders) {
        sum += o.sumPower;
        sumFloor += o.sumFloor;
        odd += o.oddPower;
        oddFloor += o.oddFloor;
        weaker += o.weaker;
    }
    // An order past the tiles' reach has neither power nor floor.
    if (sumFloor > 0.0 && sum >= kVisible * sumFloor && sum >= kMinGridSum * weaker)
        return Shape::grid;
    if (sumFloor > 0.0 && oddFloor > 0.0 && sum < kMaxChessboardSum * weaker && odd >= kVisible * oddFloor)
        return Shape::chessboard;
    return Shape::unknown;
}

}  // namespace

LatticeHypothesis searchLattice(Pyramid& pyramid)
{
    LatticeHypothesis h;
    const cv::Size frame = pyramid.size(0);
    const int side = std::min(frame.width, frame.height) >= 64 ? 64 : 32;
    // Level 4's tiles hold periods up to 340 pixels of the frame, beyond a
    // chessboard's diagonal at the largest pitch.
    const int levels = std::min(pyramid.levelsWith(side), kLevels);
    if (levels == 0) {
        h.verdict = LatticeHypothesis::Verdict::tooSmall;
        h.reason = cv::format("the image (%dx%d) is too small to hold two cells", frame.width,
                              frame.height);
        return h;
    }
    std::vector<TileResult> results;
    std::vector<int> tilesAt(levels, 0);
    pyramid.prepare(levels - 1);
    for (int level = 0; level < levels; ++level) {
        for (const cv::Rect& t : tilesOf(pyramid.size(level), side)) {
            const cv::Point2d centre(t.x + 0.5 * (t.width - 1), t.y + 0.5 * (t.height - 1));
            results.push_back({level, t, Pyramid::toFrame(level, centre), {}});
            ++tilesAt[level];
        }
    }
    cv::parallel_for_(cv::Range(0, static_cast<int>(results.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            TileResult& t = results[i];
            t.lattice = tileLattice(pyramid.region(t.level, t.rect));
            const double maxPeriod = kMaxPeriodPerTile * side;
            if (t.lattice.kind == TileLattice::Kind::lattice &&
                !(period(t.lattice.g2) >= kMinPeriod && period(t.lattice.g1) >= kMinPeriod &&
                  period(t.lattice.g1) <= maxPeriod && period(t.lattice.g2) <= maxPeriod))
                t.lattice.kind = TileLattice::Kind::none;  // another level's to see
        }
    });

    const std::vector<Cluster> clusters = clustersOf(results, levels);
    // The largest share of a level's tiles that see the lattice.
    auto share = [&](const Cluster& c) {
        double most = 0.0;
        for (int level = 0; level < levels; ++level)
            most = std::max(most, c.perLevel[level] / static_cast<double>(tilesAt[level]));
        return most;
    };
    auto supported = [&](const Cluster& c) {
        for (int level = 0; level < levels; ++level)
            if (c.perLevel[level] >= kMinTiles && c.perLevel[level] >= kMinShare * tilesAt[level])
                return true;
        return false;
    };
    if (clusters.empty() || !supported(clusters[0])) {
        const long seen = std::count_if(results.begin(), results.end(), [](const TileResult& t) {
            return t.lattice.kind != TileLattice::Kind::none;
        });
        h.reason = seen == 0 ? "no regular pattern: nothing periodic stands out from the noise "
                               "(a flat or featureless image)"
                             : "no regular pattern: the periodic structures of the image do not "
                               "form one lattice (texture or clutter)";
        return h;
    }
    const Cluster* chosen = &clusters[0];
    for (bool coarser = true; coarser;) {
        coarser = false;
        for (const Cluster& c : clusters)
            if (&c != chosen && supported(c) && contains(c, *chosen) &&
                c.amplitude >= kMinCoarserAmplitude * chosen->amplitude) {
                chosen = &c;
                coarser = true;
            }
    }
    const Cluster& best = *chosen;
    for (const Cluster& other : clusters) {
        if (&other == &best)
            continue;
        if (other.support >= kMinTiles && share(other) >= kCompetingShare * share(best) &&
            !commensurate(best.g1, best.g2, other.g1, other.g2)) {
            h.verdict = LatticeHypothesis::Verdict::competing;
            h.reason = cv::format("two periods compete: a lattice of %.1f px and one of %.1f px",
                                  period(best.g1), period(other.g1));
            h.g1 = best.g1;
            h.g2 = best.g2;
            h.other1 = other.g1;
            h.other2 = other.g2;
            return h;
        }
    }
    // The coarsest level where the lattice is seen about as widely as
    // anywhere: its peaks lie furthest apart in a tile's spectrum there, and
    // the phase map reads the fewest pixels.
    int level = 0;
    for (int l = 0; l < levels; ++l)
        if (best.perLevel[l] >= std::max(kMinTiles, (best.support + 1) / 2))
            level = l;
    averageBasis(best, results, level, h.g1, h.g2);
    reduceBasis(h.g1, h.g2);
    double strongest = -1.0;
    for (const std::size_t i : best.members)
        if (results[i].level == level && results[i].lattice.significance > strongest) {
            strongest = results[i].lattice.significance;
            h.seed = results[i].centre;
        }
    // Told apart where the peaks lie furthest apart in a tile's spectrum
    // (the coarsest level with tiles of the lattice), or at the next finer
    // level where an order is past a coarse level's reach.
    Shape shape = Shape::unknown;
    for (int l = levels - 1; l >= 0 && shape == Shape::unknown; --l)
        if (best.perLevel[l] >= kMinTiles)
            shape = shapeAt(best, results, pyramid, l);
    h.level = level;
    if (shape == Shape::unknown) {
        h.verdict = LatticeHypothesis::Verdict::ambiguous;
        h.reason = "the pattern is too blurred to tell a chessboard from a grid of squares, dots or "
                   "lines: only its fundamental frequencies remain";
        return h;
    }
    h.chessboard = shape == Shape::chessboard;
    h.verdict = LatticeHypothesis::Verdict::lattice;
    return h;
}

}  // namespace sorvel::grid
