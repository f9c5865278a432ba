#include "grid/blob_lattice.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include <opencv2/imgproc.hpp>

#include "grid/largest_rectangle.h"

namespace sorvel::grid {

namespace {

// A pattern of more blobs than this is fine enough for the spectra.
constexpr int kMaxBlobs = 1500;
constexpr int kMinBlobs = 8;
constexpr double kMinArea = 6.0;       // pixels of the level
constexpr double kMaxAreaShare = 0.05;  // of the level's image
constexpr double kMinFill = 0.35;      // of the blob's bounding box
constexpr double kMaxAspect = 3.0;
// A blob is above (or below) the local mean by this share of the image's
// contrast; the pixels between belong to neither, which parts squares that
// touch at a corner.
constexpr double kThreshold = 0.15;
// How far from its predicted place a neighbour may lie, in cells.
constexpr double kMatchTolerance = 0.3;
constexpr double kMaxResidual = 0.2;   // cells, after the fit
// A printed or machined lattice fits its homography to a few hundredths of
// a cell; features that happen to line up do not.
constexpr double kMaxRms = 0.05;
// Inside the region, the features on the lattice are all but a few.
constexpr double kMinShareInRegion = 0.75;
constexpr double kMinSine = 0.5;       // 30 degrees between the lattice vectors
// A chessboard: both kinds of blob, each at least this share, alternating.
constexpr double kMinPolarityShare = 0.25;
constexpr double kMinAlternation = 0.9;

struct Blob {
    cv::Point2d at;
    double area = 0.0;
    bool bright = false;
};

double percentile(std::vector<float> v, double q)
{
    const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
    return v[at];
}

void collectBlobs(const cv::Mat& mask, bool bright, std::vector<Blob>& out)
{
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    const double maxArea = kMaxAreaShare * mask.cols * mask.rows;
    for (int k = 1; k < n; ++k) {
        const int x = stats.at<int>(k, cv::CC_STAT_LEFT), y = stats.at<int>(k, cv::CC_STAT_TOP);
        const int w = stats.at<int>(k, cv::CC_STAT_WIDTH), h = stats.at<int>(k, cv::CC_STAT_HEIGHT);
        const double area = stats.at<int>(k, cv::CC_STAT_AREA);
        // Cut by the frame, a blob's centre is not its feature's.
        if (x == 0 || y == 0 || x + w == mask.cols || y + h == mask.rows)
            continue;
        if (area < kMinArea || area > maxArea || area < kMinFill * w * h ||
            std::max(w, h) > kMaxAspect * std::min(w, h))
            continue;
        out.push_back({cv::Point2d(centroids.at<double>(k, 0), centroids.at<double>(k, 1)), area, bright});
    }
}

// Compact blobs above and below the local mean (a Gaussian of an eighth of
// the image's smaller side, which follows uneven light).
std::vector<Blob> blobsOf(const cv::Mat& image)
{
    const double sigma = std::min(image.cols, image.rows) / 8.0;
    cv::Mat mean;
    cv::GaussianBlur(image, mean, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
    const cv::Mat d = image - mean;
    std::vector<float> sample;
    for (int y = 0; y < d.rows; y += 2) {
        const float* row = d.ptr<float>(y);
        for (int x = 0; x < d.cols; x += 2)
            sample.push_back(row[x]);
    }
    const double contrast = percentile(sample, 0.95) - percentile(sample, 0.05);
    std::vector<Blob> blobs;
    if (!(contrast > 0.0))
        return blobs;
    const double t = kThreshold * contrast;
    cv::Mat above = d > t, below = d < -t;
    collectBlobs(above, true, blobs);
    collectBlobs(below, false, blobs);
    return blobs;
}

cv::Point2d upperHalf(cv::Point2d v)
{
    return v.y < 0.0 || (v.y == 0.0 && v.x < 0.0) ? -v : v;
}

// The most common of a set of vectors (folded into the upper half plane):
// the one with the most others within an eighth of its length, then the
// mean of those.
bool modeOf(const std::vector<cv::Point2d>& vectors, cv::Point2d& mode)
{
    int best = 0;
    for (const cv::Point2d& a : vectors) {
        const double r = 0.125 * std::hypot(a.x, a.y);
        int n = 0;
        for (const cv::Point2d& b : vectors)
            n += std::hypot(a.x - b.x, a.y - b.y) < r ? 1 : 0;
        if (n > best) {
            best = n;
            mode = a;
        }
    }
    if (best < kMinBlobs / 2)
        return false;
    cv::Point2d sum;
    int n = 0;
    const double r = 0.125 * std::hypot(mode.x, mode.y);
    for (const cv::Point2d& b : vectors)
        if (std::hypot(mode.x - b.x, mode.y - b.y) < r) {
            sum += b;
            ++n;
        }
    mode = sum * (1.0 / n);
    return true;
}

double cross(cv::Point2d a, cv::Point2d b)
{
    return a.x * b.y - a.y * b.x;
}

// Every blob's offset to its nearest other blob among those `takes`
// accepts (by offset), turned into the upper half plane.
template <class Takes>
std::vector<cv::Point2d> nearestOffsets(const std::vector<Blob>& blobs, Takes takes)
{
    std::vector<cv::Point2d> nearest;
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        double best = HUGE_VAL;
        cv::Point2d d;
        for (std::size_t j = 0; j < blobs.size(); ++j) {
            const cv::Point2d e = blobs[j].at - blobs[i].at;
            const double r = e.dot(e);
            if (j != i && r < best && takes(e, r)) {
                best = r;
                d = e;
            }
        }
        if (best < HUGE_VAL)
            nearest.push_back(upperHalf(d));
    }
    return nearest;
}

// Each blob's nearest neighbour, and its nearest one at least 30 degrees
// from the first lattice vector: the lattice's two shortest vectors.
bool latticeVectors(const std::vector<Blob>& blobs, cv::Point2d& v1, cv::Point2d& v2)
{
    if (!modeOf(nearestOffsets(blobs, [](const cv::Point2d&, double) { return true; }), v1))
        return false;
    const std::vector<cv::Point2d> across = nearestOffsets(blobs, [&v1](const cv::Point2d& e, double r) {
        return std::abs(cross(e, v1)) > kMinSine * std::sqrt(r * v1.dot(v1));
    });
    return modeOf(across, v2);
}

// Blobs by place, for finding the one nearest a point.
class BlobIndex {
public:
    BlobIndex(const std::vector<Blob>& blobs, double cell) : blobs_(blobs), cell_(cell)
    {
        for (std::size_t i = 0; i < blobs.size(); ++i)
            buckets_[key(blobs[i].at)].push_back(i);
    }

    // The blob nearest p within `radius`, or -1.
    long nearest(cv::Point2d p, double radius) const
    {
        long best = -1;
        double bestR = radius * radius;
        const std::pair<long, long> k = key(p);
        const long reach = static_cast<long>(std::ceil(radius / cell_));
        for (long dy = -reach; dy <= reach; ++dy)
            for (long dx = -reach; dx <= reach; ++dx) {
                const auto it = buckets_.find({k.first + dx, k.second + dy});
                if (it == buckets_.end())
                    continue;
                for (const std::size_t i : it->second) {
                    const cv::Point2d e = blobs_[i].at - p;
                    if (e.dot(e) < bestR) {
                        bestR = e.dot(e);
                        best = static_cast<long>(i);
                    }
                }
            }
        return best;
    }

private:
    std::pair<long, long> key(cv::Point2d p) const
    {
        return {static_cast<long>(std::floor(p.x / cell_)), static_cast<long>(std::floor(p.y / cell_))};
    }

    const std::vector<Blob>& blobs_;
    double cell_;
    std::map<std::pair<long, long>, std::vector<std::size_t>> buckets_;
};

struct Placed {
    long blob = -1;
    cv::Point2d v1, v2;  // the lattice vectors where it lies
};

// Lattice coordinates for the blobs, walked out from the one nearest the
// blobs' middle: each neighbour is looked for where the local lattice
// vectors put it, and those follow what is found (a mild perspective).
std::map<std::pair<int, int>, Placed> walkLattice(const std::vector<Blob>& blobs, cv::Point2d v1,
                                                  cv::Point2d v2)
{
    std::vector<double> xs, ys;
    for (const Blob& b : blobs) {
        xs.push_back(b.at.x);
        ys.push_back(b.at.y);
    }
    std::nth_element(xs.begin(), xs.begin() + static_cast<long>(xs.size() / 2), xs.end());
    std::nth_element(ys.begin(), ys.begin() + static_cast<long>(ys.size() / 2), ys.end());
    const double cell = std::min(std::hypot(v1.x, v1.y), std::hypot(v2.x, v2.y));
    const BlobIndex index(blobs, cell);
    const cv::Point2d middle(xs[xs.size() / 2], ys[ys.size() / 2]);
    long seed = 0;
    for (std::size_t i = 1; i < blobs.size(); ++i)
        if ((blobs[i].at - middle).dot(blobs[i].at - middle) <
            (blobs[static_cast<std::size_t>(seed)].at - middle).dot(blobs[static_cast<std::size_t>(seed)].at - middle))
            seed = static_cast<long>(i);
    std::map<std::pair<int, int>, Placed> placed;
    std::vector<char> used(blobs.size(), 0);
    placed[{0, 0}] = {seed, v1, v2};
    used[static_cast<std::size_t>(seed)] = 1;
    std::deque<std::pair<int, int>> queue = {{0, 0}};
    const int di[4] = {1, -1, 0, 0}, dj[4] = {0, 0, 1, -1};
    while (!queue.empty()) {
        const std::pair<int, int> at = queue.front();
        queue.pop_front();
        const Placed p = placed[at];
        for (int k = 0; k < 4; ++k) {
            const std::pair<int, int> next = {at.first + di[k], at.second + dj[k]};
            if (placed.count(next) != 0)
                continue;
            const cv::Point2d step = di[k] * p.v1 + dj[k] * p.v2;
            const long b = index.nearest(blobs[static_cast<std::size_t>(p.blob)].at + step,
                                         kMatchTolerance * cell);
            if (b < 0 || used[static_cast<std::size_t>(b)] != 0)
                continue;
            Placed q = p;
            q.blob = b;
            const cv::Point2d found = blobs[static_cast<std::size_t>(b)].at - blobs[static_cast<std::size_t>(p.blob)].at;
            if (di[k] != 0)
                q.v1 = found * static_cast<double>(di[k]);
            else
                q.v2 = found * static_cast<double>(dj[k]);
            used[static_cast<std::size_t>(b)] = 1;
            placed[next] = q;
            queue.push_back(next);
        }
    }
    return placed;
}

cv::Point2d applyHomography(const cv::Matx33d& h, cv::Point2d p)
{
    const cv::Vec3d v = h * cv::Vec3d(p.x, p.y, 1.0);
    return {v[0] / v[2], v[1] / v[2]};
}

// The homography taking lattice coordinates to the blobs' centres, by
// least squares on the linear (DLT) form with both sides normalised.
bool fitHomography(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to, cv::Matx33d& h)
{
    const std::size_t n = from.size();
    if (n < 4)
        return false;
    auto normaliser = [](const std::vector<cv::Point2d>& p) {
        cv::Point2d m;
        for (const cv::Point2d& q : p)
            m += q;
        m *= 1.0 / static_cast<double>(p.size());
        double s = 0.0;
        for (const cv::Point2d& q : p)
            s += std::hypot(q.x - m.x, q.y - m.y);
        s = s > 0.0 ? std::sqrt(2.0) * static_cast<double>(p.size()) / s : 1.0;
        return cv::Matx33d(s, 0, -s * m.x, 0, s, -s * m.y, 0, 0, 1);
    };
    const cv::Matx33d a = normaliser(from), b = normaliser(to);
    cv::Mat m(static_cast<int>(2 * n), 9, CV_64F, cv::Scalar(0));
    for (std::size_t i = 0; i < n; ++i) {
        const cv::Point2d p = applyHomography(a, from[i]), q = applyHomography(b, to[i]);
        double* r0 = m.ptr<double>(static_cast<int>(2 * i));
        double* r1 = m.ptr<double>(static_cast<int>(2 * i + 1));
        const double row0[9] = {p.x, p.y, 1, 0, 0, 0, -q.x * p.x, -q.x * p.y, -q.x};
        const double row1[9] = {0, 0, 0, p.x, p.y, 1, -q.y * p.x, -q.y * p.y, -q.y};
        std::copy(row0, row0 + 9, r0);
        std::copy(row1, row1 + 9, r1);
    }
    cv::Mat w, u, vt;
    cv::SVD::compute(m, w, u, vt, cv::SVD::MODIFY_A);
    const cv::Mat x = vt.row(8);
    cv::Matx33d hn;
    for (int k = 0; k < 9; ++k)
        hn.val[k] = x.at<double>(0, k);
    h = b.inv() * hn * a;
    if (!(std::abs(h(2, 2)) > 0.0))
        return false;
    h *= 1.0 / h(2, 2);
    return true;
}

}  // namespace

BlobLattice findBlobLattice(const Pyramid& pyramid, int level)
{
    BlobLattice result;
    const cv::Size size = pyramid.size(level);
    const std::vector<Blob> blobs = blobsOf(pyramid.region(level, cv::Rect(0, 0, size.width, size.height)));
    if (static_cast<int>(blobs.size()) < kMinBlobs || static_cast<int>(blobs.size()) > kMaxBlobs) {
        result.reason = "no lattice of compact features";
        return result;
    }
    cv::Point2d v1, v2;
    if (!latticeVectors(blobs, v1, v2)) {
        result.reason = "the features do not repeat";
        return result;
    }
    const std::map<std::pair<int, int>, Placed> placed = walkLattice(blobs, v1, v2);
    std::vector<cv::Point2d> from, to;
    for (const auto& [ij, p] : placed) {
        from.emplace_back(ij.first, ij.second);
        to.push_back(blobs[static_cast<std::size_t>(p.blob)].at);
    }
    cv::Matx33d h;
    if (static_cast<int>(from.size()) < kMinBlobs || !fitHomography(from, to, h)) {
        result.reason = "too few features on one lattice";
        return result;
    }
    // Blobs the fit does not explain are dropped, and the fit made again.
    const double cell = std::min(std::hypot(v1.x, v1.y), std::hypot(v2.x, v2.y));
    std::vector<std::pair<int, int>> kept;
    std::vector<cv::Point2d> keptFrom, keptTo;
    for (const auto& [ij, p] : placed) {
        const cv::Point2d at = blobs[static_cast<std::size_t>(p.blob)].at;
        const cv::Point2d miss = applyHomography(h, cv::Point2d(ij.first, ij.second)) - at;
        if (std::hypot(miss.x, miss.y) <= kMaxResidual * cell) {
            kept.push_back(ij);
            keptFrom.emplace_back(ij.first, ij.second);
            keptTo.push_back(at);
        }
    }
    if (static_cast<int>(kept.size()) < kMinBlobs || !fitHomography(keptFrom, keptTo, h)) {
        result.reason = "too few features on one lattice";
        return result;
    }
    double squares = 0.0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const cv::Point2d miss = applyHomography(h, keptFrom[k]) - keptTo[k];
        squares += miss.dot(miss);
    }
    const double rms = std::sqrt(squares / static_cast<double>(kept.size())) / cell;
    if (!(rms <= kMaxRms)) {
        result.reason = "the features are not regular enough for a lattice";
        return result;
    }
    // Both kinds of blob, alternating like the squares of a chessboard.
    int bright = 0, alternating = 0;
    for (const std::pair<int, int>& ij : kept) {
        const bool b = blobs[static_cast<std::size_t>(placed.at(ij).blob)].bright;
        bright += b ? 1 : 0;
        alternating += b == ((ij.first + ij.second) % 2 == 0) ? 1 : 0;
    }
    const int n = static_cast<int>(kept.size());
    const double share = std::min(bright, n - bright) / static_cast<double>(n);
    const double alternation = std::max(alternating, n - alternating) / static_cast<double>(n);
    result.chessboard = share >= kMinPolarityShare && alternation >= kMinAlternation;
    if (share >= kMinPolarityShare && !result.chessboard) {
        result.reason = "the features do not form one lattice";
        return result;
    }

    int i0 = INT32_MAX, j0 = INT32_MAX, i1 = INT32_MIN, j1 = INT32_MIN;
    for (const std::pair<int, int>& ij : kept) {
        i0 = std::min(i0, ij.first);
        j0 = std::min(j0, ij.second);
        i1 = std::max(i1, ij.first);
        j1 = std::max(j1, ij.second);
    }
    const int cols = i1 - i0 + 1, rows = j1 - j0 + 1;
    // A cell is held by its blob, when all of it lies in the image.
    auto inImage = [&](double u, double v) {
        const cv::Point2d p = applyHomography(h, cv::Point2d(u, v));
        return p.x >= 0.0 && p.y >= 0.0 && p.x <= size.width - 1.0 && p.y <= size.height - 1.0;
    };
    std::vector<unsigned char> held(static_cast<std::size_t>(cols) * rows, 0);
    for (const std::pair<int, int>& ij : kept)
        held[static_cast<std::size_t>(ij.second - j0) * cols + (ij.first - i0)] =
            inImage(ij.first - 0.5, ij.second - 0.5) && inImage(ij.first + 0.5, ij.second - 0.5) &&
                    inImage(ij.first - 0.5, ij.second + 0.5) && inImage(ij.first + 0.5, ij.second + 0.5)
                ? 1 : 0;
    const CellRectangle r = largestRectangle(held, cols, rows);
    if (r.width < 2 || r.height < 2) {
        result.reason = cv::format("the pattern is too small: it holds %d x %d whole cells", r.width, r.height);
        return result;
    }
    // Every compact feature inside the region should be one of its cells'.
    const cv::Matx33d toCells = h.inv();
    int inside = 0;
    for (const Blob& b : blobs) {
        const cv::Point2d c = applyHomography(toCells, b.at);
        inside += c.x > i0 + r.x - 0.5 && c.x < i0 + r.x + r.width - 0.5 && c.y > j0 + r.y - 0.5 &&
                          c.y < j0 + r.y + r.height - 0.5
                      ? 1 : 0;
    }
    if (static_cast<double>(r.width) * r.height < kMinShareInRegion * inside) {
        result.reason = "the features do not form one lattice";
        return result;
    }
    // Cell coordinates with the blobs at whole numbers, in frame pixels.
    const double s = Pyramid::scale(level), o = Pyramid::offset(level);
    result.toFrame = cv::Matx33d(s, 0, o, 0, s, o, 0, 0, 1) * h;
    result.first = cv::Point(i0 + r.x, j0 + r.y);
    result.cells = cv::Size(r.width, r.height);
    result.found = true;
    return result;
}

}  // namespace sorvel::grid
