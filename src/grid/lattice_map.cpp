/*
 * Keeps lattice points in parallel arrays in the order of adding, with a hash from index to array
 * slot, and fits small maps to an index's neighbours. Prediction and local axes share one path:
 * the neighbours are gathered as offsets from the index, their number and spread choose the model,
 * a least-squares solve fits it, and the result is read at offset zero. Nothing is cached, so each
 * call sees the points added so far.
 */
#include "grid/lattice_map.h"

#include <cmath>
#include <set>

namespace sorvel::grid {

namespace {

constexpr int kReach = 2;  // index steps a prediction looks at
constexpr int kMinProjective = 7;

}  // namespace

void LatticeMap::add(cv::Point index, cv::Point2d point)
{
    // The slot is the array size before the push, so this must come first. An index already
    // present keeps its first slot, though the arrays would still grow.
    slot_.emplace(key(index), static_cast<int>(points_.size()));
    points_.push_back(point);
    indices_.push_back(index);
}

int LatticeMap::slot(cv::Point index) const
{
    const auto it = slot_.find(key(index));
    return it == slot_.end() ? -1 : it->second;
}

int LatticeMap::support(cv::Point index) const
{
    int n = 0;
    for (int dj = -kReach; dj <= kReach; ++dj)
        for (int di = -kReach; di <= kReach; ++di)
            n += (di != 0 || dj != 0) && has(index + cv::Point(di, dj));
    return n;
}

namespace {

// The points around `index` as (offset, point) pairs, and whether they
// call for a homography, an affine map, or neither.
enum class Fit { none, affine, projective };

// Appends to `from` and `to`, so both must come in empty for the count to be right.
Fit neighbourhood(const LatticeMap& m, cv::Point index, std::vector<cv::Point2d>& from, std::vector<cv::Point2d>& to)
{
    std::set<int> is, js;
    for (int dj = -kReach; dj <= kReach; ++dj)
        for (int di = -kReach; di <= kReach; ++di) {
            if (di == 0 && dj == 0)
                continue;
            const int s = m.slot(index + cv::Point(di, dj));
            if (s < 0)
                continue;
            from.emplace_back(di, dj);
            to.push_back(m.point(s));
            is.insert(di);
            js.insert(dj);
        }
    const int n = static_cast<int>(from.size());
    // Seven points give 14 equations for 8 unknowns. Three distinct offsets on each axis are
    // needed too, since two rows or columns say little about how the spacing changes.
    if (n >= kMinProjective && is.size() >= 3 && js.size() >= 3)
        return Fit::projective;
    // Offsets (-1,-1), (1,1), (2,2) pass this test though they lie on one line; the rank check in
    // fitLocalMap turns them down.
    if (n >= 3 && is.size() >= 2 && js.size() >= 2)
        return Fit::affine;
    return Fit::none;
}

}  // namespace

bool LatticeMap::predict(cv::Point index, cv::Point2d& predicted) const
{
    std::vector<cv::Point2d> from, to;
    const Fit fit = neighbourhood(*this, index, from, to);
    LocalMap map;
    if (fit == Fit::none || !fitLocalMap(from, to, fit == Fit::projective, map))
        return false;
    predicted = map.apply({0.0, 0.0});
    return std::isfinite(predicted.x) && std::isfinite(predicted.y);
}

bool LatticeMap::localAxes(cv::Point index, cv::Point2d& alongI, cv::Point2d& alongJ) const
{
    std::vector<cv::Point2d> from, to;
    const Fit fit = neighbourhood(*this, index, from, to);
    LocalMap map;
    if (fit == Fit::none || !fitLocalMap(from, to, fit == Fit::projective, map))
        return false;
    map.derivatives({0.0, 0.0}, alongI, alongJ);
    return true;
}

cv::Point2d LocalMap::apply(cv::Point2d u) const
{
    const cv::Vec3d v = h * cv::Vec3d(u.x, u.y, 1.0);
    return {v[0] / v[2], v[1] / v[2]};
}

void LocalMap::derivatives(cv::Point2d u, cv::Point2d& du, cv::Point2d& dv) const
{
    const cv::Vec3d v = h * cv::Vec3d(u.x, u.y, 1.0);
    const double w = v[2];
    const cv::Point2d p(v[0] / w, v[1] / w);
    // The quotient rule on X/w and Y/w: with h00 = 10, h20 = 0.1, p.x = 20 and w = 1, du.x is 10 -
    // 2 = 8. For an affine map the subtracted terms are zero.
    du = cv::Point2d(h(0, 0) - p.x * h(2, 0), h(1, 0) - p.y * h(2, 0)) * (1.0 / w);
    dv = cv::Point2d(h(0, 1) - p.x * h(2, 1), h(1, 1) - p.y * h(2, 1)) * (1.0 / w);
}

bool fitLocalMap(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to, bool projective,
                 LocalMap& map)
{
    const int n = static_cast<int>(from.size());
    // The image points centred and scaled to unit RMS distance, for a
    // well-conditioned system.
    cv::Point2d mean(0, 0);
    for (const cv::Point2d& p : to)
        mean += p;
    mean *= 1.0 / n;
    double spread = 0.0;
    for (const cv::Point2d& p : to)
        spread += (p - mean).dot(p - mean);
    spread = std::sqrt(spread / n);
    // Written negated so that NaN, which an empty `to` gives, fails as coincident points do.
    if (!(spread > 0.0))
        return false;
    const int unknowns = projective ? 8 : 6;
    cv::Mat a(2 * n, unknowns, CV_64F, cv::Scalar(0)), b(2 * n, 1, CV_64F);
    for (int k = 0; k < n; ++k) {
        const double u = from[k].x, v = from[k].y;
        const double x = (to[k].x - mean.x) / spread, y = (to[k].y - mean.y) / spread;
        double* rx = a.ptr<double>(2 * k);
        double* ry = a.ptr<double>(2 * k + 1);
        rx[0] = u, rx[1] = v, rx[2] = 1.0;
        ry[3] = u, ry[4] = v, ry[5] = 1.0;
        if (projective) {
            // x = (h0 u + h1 v + h2) / (h6 u + h7 v + 1), multiplied out to be linear in the
            // unknowns.
            rx[6] = -u * x, rx[7] = -v * x;
            ry[6] = -u * y, ry[7] = -v * y;
        }
        b.at<double>(2 * k) = x;
        b.at<double>(2 * k + 1) = y;
    }
    cv::Mat h;
    if (!cv::solve(a, b, h, cv::DECOMP_SVD))
        return false;
    // A rank-deficient system (points on one line) leaves the SVD's minimum
    // norm answer: check that the columns span what they should.
    cv::Mat w;
    cv::SVD::compute(a, w, cv::SVD::NO_UV);
    // Singular values come in descending order, so this compares the smallest with the largest.
    // With fewer rows than unknowns the index would run past them.
    if (!(w.at<double>(unknowns - 1) > 1e-6 * w.at<double>(0)))
        return false;
    const double* p = h.ptr<double>();
    const cv::Matx33d normalised(p[0], p[1], p[2], p[3], p[4], p[5], projective ? p[6] : 0.0,
                                 projective ? p[7] : 0.0, 1.0);
    // Undoes the centring and scaling of the image points; the offsets were never scaled, so only
    // the left side needs it.
    const cv::Matx33d back(spread, 0, mean.x, 0, spread, mean.y, 0, 0, 1);
    map.h = back * normalised;
    return true;
}

}  // namespace sorvel::grid
