/*
 * Scores what a grid finder reported against a scene whose geometry is known. Region, angle and
 * points are judged independently, with no state shared between the three. The point check does
 * the most work: it sorts the true points into buckets, pairs each found point with the nearest
 * true one in reach, and lets the pairs vote for the index map they agree on. A result depends
 * only on the arguments, so the checks can run in any order.
 */
#include "grid_check.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <opencv2/imgproc.hpp>

namespace sorvel::scene {

// Needs at least four corners, in order around the outline, since each is joined to the next and
// the fourth to the first.
double pastMask(const std::vector<cv::Point>& corners, const cv::Mat& mask)
{
    cv::Mat outside, distance;
    cv::bitwise_not(mask, outside);
    // The transform measures the distance to the nearest zero pixel, hence the inversion: the
    // pattern becomes zero and every pixel off it holds its distance to the pattern.
    cv::distanceTransform(outside, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    double most = 0.0;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2d a = corners[k], b = corners[(k + 1) % 4];
        // Both ends are sampled, 33 points an edge; on an edge of 320 pixels they lie 10 pixels
        // apart.
        for (int s = 0; s <= 32; ++s) {
            const cv::Point2d p = a + (b - a) * (s / 32.0);
            const cv::Point q(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
            if (q.x < 0 || q.y < 0 || q.x >= mask.cols || q.y >= mask.rows)
                return HUGE_VAL;
            most = std::max(most, static_cast<double>(distance.at<float>(q)));
        }
    }
    return most;
}

double angleError(double a, double b)
{
    // Angles 1 and 89 differ by 88, which folds to 2; the result stays within 0 to 45.
    const double d = std::fmod(std::abs(a - b), 90.0);
    return std::min(d, 90.0 - d);
}

namespace {

// The true points near any place, by square buckets of `side` pixels.
class PointBuckets {
public:
    PointBuckets(const std::vector<cv::Point2d>& points, double side) : side_(side)
    {
        for (std::size_t i = 0; i < points.size(); ++i)
            buckets_[key(points[i])].push_back(i);
    }
    // Calls `visit` with every point index within one bucket of `p`.
    template <class Visit>
    void near(cv::Point2d p, Visit visit) const
    {
        // Three by three buckets suffice only while the bucket side is at least the largest
        // matching distance.
        const long long bx = cell(p.x), by = cell(p.y);
        for (long long y = by - 1; y <= by + 1; ++y)
            for (long long x = bx - 1; x <= bx + 1; ++x) {
                const auto it = buckets_.find(pack(x, y));
                if (it != buckets_.end())
                    for (const std::size_t i : it->second)
                        visit(i);
            }
    }

private:
    // Rounds down, not toward zero, so that -0.5 and 0.5 fall in different buckets.
    long long cell(double v) const { return static_cast<long long>(std::floor(v / side_)); }
    static long long pack(long long x, long long y) { return x * 2000003LL + y; }
    long long key(cv::Point2d p) const { return pack(cell(p.x), cell(p.y)); }
    double side_;
    std::map<long long, std::vector<std::size_t>> buckets_;
};

// The square lattice's eight symmetries, as 2 x 2 integer matrices.
const int kSymmetries[8][4] = {{1, 0, 0, 1},  {-1, 0, 0, 1},  {1, 0, 0, -1},  {-1, 0, 0, -1},
                               {0, 1, 1, 0},  {0, -1, 1, 0},  {0, 1, -1, 0},  {0, -1, -1, 0}};

}  // namespace

PointsCheck checkPoints(const std::vector<cv::Point2d>& found, const std::vector<cv::Point>& foundIndices,
                        const std::vector<cv::Point2d>& truth, const std::vector<cv::Point>& trueIndices,
                        const std::vector<double>& truePitch, double reach)
{
    PointsCheck c;
    c.found = static_cast<int>(found.size());
    const double widest = truePitch.empty() ? 1.0 : *std::max_element(truePitch.begin(), truePitch.end());
    // The lower limit of 1 keeps the side positive for the division in the bucket lookup.
    const PointBuckets buckets(truth, std::max(1.0, reach * widest));
    const bool judgeIndices = !foundIndices.empty() && foundIndices.size() == found.size() &&
                              trueIndices.size() == truth.size();
    std::map<std::tuple<int, int, int>, int> votes;
    for (std::size_t k = 0; k < found.size(); ++k) {
        // An index one past the end stands for "no match yet".
        std::size_t best = truth.size();
        double bestDistance = HUGE_VAL;
        buckets.near(found[k], [&](std::size_t i) {
            const double d = cv::norm(found[k] - truth[i]);
            // The limit follows the candidate's own pitch, so truePitch needs an entry for each
            // true point: 0.25 of a pitch of 24 admits 6 pixels.
            if (d <= reach * truePitch[i] && d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        });
        if (best == truth.size()) {
            ++c.offBoard;
            continue;
        }
        ++c.matched;
        if (!judgeIndices)
            continue;
        // The shift that takes this point's turned index to its true one,
        // under each symmetry: one lattice map has one shift for all.
        const cv::Point a = foundIndices[k], t = trueIndices[best];
        for (int m = 0; m < 8; ++m) {
            const int* s = kSymmetries[m];
            // Indices (2, 3) and (3, 3) with true ones (5, 7) and (6, 7) both vote for shift (3,
            // 4) unturned; mirrored in x they vote for 7 and 9 across and so split.
            ++votes[{m, t.x - (s[0] * a.x + s[1] * a.y), t.y - (s[2] * a.x + s[3] * a.y)}];
        }
    }
    for (const auto& v : votes)
        c.consistent = std::max(c.consistent, v.second);
    return c;
}

}  // namespace sorvel::scene
