#include "grid/lattice_checks.h"

#include <algorithm>
#include <cmath>

#include "grid/lattice_map.h"

namespace sorvel::grid {

namespace {

// A chessboard's crossing sits where its quadrants' angles weigh the cells'
// levels, to a few thousandths of the contrast in a frame of its own; a
// camera's tone curve moves it by about a hundredth. A grid of squares,
// dots or lines makes crossings 0.025 or more off while its cells span 3
// blurs or more (0.06 at 4 blurs); below that only its fundamentals are
// left, and they are a chessboard's.
constexpr double kMostCrossingOffset = 0.012;
constexpr int kMinCrossings = 2;
// One level finer, a share of the lattice's points near the middle must
// meet a feature of their kind within this many spacings.
constexpr int kCheckReach = 3;
constexpr double kMinConfirmedShare = 0.6;
constexpr double kMatchRadius = 0.25;

double medianOf(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

LatticeMap mapOf(const GrownLattice& l)
{
    LatticeMap m;
    for (std::size_t k = 0; k < l.points.size(); ++k)
        m.add(l.indices[k], l.points[k]);
    return m;
}

// The step from the point at `i` along axis `e`: to its neighbour on the
// plus side, else from the one on the minus side; false with neither.
bool stepAt(const LatticeMap& m, cv::Point i, cv::Point e, cv::Point2d& step)
{
    const cv::Point2d p = m.point(m.slot(i));
    const int plus = m.slot(i + e), minus = m.slot(i - e);
    if (plus >= 0)
        step = m.point(plus) - p;
    else if (minus >= 0)
        step = p - m.point(minus);
    else
        return false;
    return true;
}

}  // namespace

bool crossingsOfAChessboard(const GrownLattice& l, const cv::Mat& smoothed)
{
    const LatticeMap m = mapOf(l);
    const auto inside = [&](cv::Point2d p) {
        return p.x >= 1.0 && p.y >= 1.0 && p.x < smoothed.cols - 2.0 && p.y < smoothed.rows - 2.0;
    };
    std::vector<double> offsets;
    for (std::size_t k = 0; k < l.points.size(); ++k) {
        const cv::Point i = l.indices[k];
        const cv::Point2d p = l.points[k];
        cv::Point2d vi, vj;
        if (!stepAt(m, i, {1, 0}, vi) || !stepAt(m, i, {0, 1}, vj))
            continue;
        // The four cells' middles, half a step along both axes.
        const cv::Point2d cells[4] = {p + 0.5 * (vi + vj), p - 0.5 * (vi + vj), p + 0.5 * (vi - vj),
                                      p - 0.5 * (vi - vj)};
        if (!inside(p) || !std::all_of(std::begin(cells), std::end(cells), inside))
            continue;
        double v[4];
        for (int c = 0; c < 4; ++c)
            v[c] = bilinear(smoothed, cells[c].x, cells[c].y);
        const double one = 0.5 * (v[0] + v[1]), other = 0.5 * (v[2] + v[3]);
        const double contrast = std::abs(one - other);
        if (!(contrast > 0.0))
            continue;
        // The cells between +i and +j and opposite them span the angle of
        // the axes there, the other two what is left of a half turn.
        const double share = std::acos(std::clamp(vi.dot(vj) / (cv::norm(vi) * cv::norm(vj)), -1.0, 1.0)) / CV_PI;
        offsets.push_back((bilinear(smoothed, p.x, p.y) - (share * one + (1.0 - share) * other)) / contrast);
    }
    if (static_cast<int>(offsets.size()) < kMinCrossings)
        return false;
    return std::abs(medianOf(offsets)) <= kMostCrossingOffset;
}

bool confirmedOnFinerLevel(const Pyramid& pyramid, int level, cv::Point offset, const GrownLattice& lattice)
{
    if (level == 0)
        return true;
    const LatticeMap m = mapOf(lattice);
    // The middle of the lattice's index range, and its points within reach.
    cv::Point lo = lattice.indices.front(), hi = lo;
    for (const cv::Point i : lattice.indices) {
        lo.x = std::min(lo.x, i.x), lo.y = std::min(lo.y, i.y);
        hi.x = std::max(hi.x, i.x), hi.y = std::max(hi.y, i.y);
    }
    const cv::Point middle((lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
    std::vector<cv::Point2d> near;  // finer level pixels
    std::vector<double> spacings;
    for (std::size_t k = 0; k < lattice.points.size(); ++k) {
        const cv::Point d = lattice.indices[k] - middle;
        if (std::abs(d.x) > kCheckReach || std::abs(d.y) > kCheckReach)
            continue;
        near.push_back(Pyramid::fromFrame(level - 1, Pyramid::toFrame(level, lattice.points[k] + cv::Point2d(offset))));
        cv::Point2d step;
        if (stepAt(m, lattice.indices[k], {1, 0}, step))
            spacings.push_back(2.0 * cv::norm(step));
    }
    if (near.size() < 4 || spacings.empty())
        return false;
    const double spacing = medianOf(spacings);
    // A window around them, a spacing beyond, inside the finer level.
    cv::Point2d least = near.front(), most = near.front();
    for (const cv::Point2d& p : near) {
        least.x = std::min(least.x, p.x), least.y = std::min(least.y, p.y);
        most.x = std::max(most.x, p.x), most.y = std::max(most.y, p.y);
    }
    const cv::Point2d margin(spacing, spacing);
    const cv::Rect window = cv::Rect(cv::Point(least - margin), cv::Point(most + margin) + cv::Point(1, 1)) &
                            cv::Rect(cv::Point(), pyramid.size(level - 1));
    if (window.width < 16 || window.height < 16)
        return false;
    FeatureSearch search;
    search.zoom = 2.0;
    const LevelFeatures features = findFeatures(pyramid.region(level - 1, window), search);
    int met = 0;
    for (const cv::Point2d& p : near) {
        const cv::Point2d at = p - cv::Point2d(window.tl());
        met += std::any_of(features.features.begin(), features.features.end(), [&](const Feature& f) {
            return f.kind == lattice.kind && std::hypot(f.at.x - at.x, f.at.y - at.y) <= kMatchRadius * spacing;
        });
    }
    return met >= kMinConfirmedShare * static_cast<double>(near.size());
}

}  // namespace sorvel::grid
