#include "grid/point_refinement.h"

#include <algorithm>
#include <cmath>

#include "grid/lattice_map.h"
#include "parallel/stripes.h"

namespace sorvel::grid {

namespace {

// The window around a crossing spans this share of the local spacing (the
// nearest neighbour's), and one around a blob a little less than half of
// it: neither reaches the next feature, nor past the background around a
// blob at the pattern's rim (where a margin of the blob's own level may
// lie).
constexpr double kCrossingReach = 0.2;
constexpr double kBlobReach = 0.4;
constexpr int kPasses = 2;

// The pixels of `window` (frame pixels), or none where it leaves the frame.
cv::Mat frameWindow(const Pyramid& pyramid, cv::Rect window)
{
    if ((window & cv::Rect(cv::Point(), pyramid.size(0))) != window)
        return cv::Mat();
    return pyramid.region(0, window);
}

cv::Rect windowAround(cv::Point2d p, int radius)
{
    const int cx = static_cast<int>(std::lround(p.x)), cy = static_cast<int>(std::lround(p.y));
    return {cx - radius, cy - radius, 2 * radius + 1, 2 * radius + 1};
}

// The weighted least-squares fit of a quadratic c0 + c1 x + c2 y + c3 x^2 +
// c4 x y + c5 y^2 to the pixels within `radius` of a centre, weighed by a
// Gaussian of half the radius: the same for every window of one radius,
// so made once: coefficients = solve * sum of w v t over the pixels.
struct QuadraticFit {
    int radius = 0;
    std::vector<cv::Vec6d> weighedTerms;  // w t per pixel, row by row
    cv::Matx66d solve;
};

QuadraticFit quadraticFit(int radius)
{
    QuadraticFit f;
    f.radius = radius;
    cv::Matx66d a = cv::Matx66d::zeros();
    const double spread = 0.5 * radius;
    for (int y = -radius; y <= radius; ++y)
        for (int x = -radius; x <= radius; ++x) {
            const double w = std::exp(-(x * x + y * y) / (2.0 * spread * spread));
            const cv::Vec6d t(1.0, x, y, x * x, x * y, y * y);
            a += w * t * t.t();
            f.weighedTerms.push_back(w * t);
        }
    f.solve = a.inv(cv::DECOMP_CHOLESKY);
    return f;
}

// The saddle of the quadratic fitted to the pixels around p; false where
// the fit is no saddle or strays.
bool crossingAt(const Pyramid& pyramid, const QuadraticFit& fit, cv::Point2d& p)
{
    const int radius = fit.radius;
    for (int pass = 0; pass < kPasses; ++pass) {
        const cv::Rect window = windowAround(p, radius);
        const cv::Mat v = frameWindow(pyramid, window);
        if (v.empty())
            return false;
        cv::Vec6d b = cv::Vec6d::all(0.0);
        const cv::Vec6d* t = fit.weighedTerms.data();
        for (int y = 0; y < v.rows; ++y) {
            const float* row = v.ptr<float>(y);
            for (int x = 0; x < v.cols; ++x)
                b += static_cast<double>(row[x]) * *t++;
        }
        const cv::Vec6d c = fit.solve * b;
        // grad = 0: [2 c3, c4; c4, 2 c5] d = -[c1, c2].
        const double det = 4.0 * c[3] * c[5] - c[4] * c[4];
        if (!(det < 0.0))
            return false;
        const double dx = (-2.0 * c[5] * c[1] + c[4] * c[2]) / det;
        const double dy = (-2.0 * c[3] * c[2] + c[4] * c[1]) / det;
        const cv::Point2d centre(window.x + radius + dx, window.y + radius + dy);
        if (!(cv::norm(centre - p) <= 0.5 * radius))
            return false;
        p = centre;
    }
    return true;
}

// The centroid of the pixels within `radius` on the blob's side of the
// level half-way between its middle and `background`, each weighed by how
// far past that level it lies.
bool blobAt(const Pyramid& pyramid, int radius, double background, bool bright, cv::Point2d& p)
{
    for (int pass = 0; pass < kPasses; ++pass) {
        const cv::Rect window = windowAround(p, radius);
        const cv::Mat v = frameWindow(pyramid, window);
        if (v.empty())
            return false;
        const double middle = v.at<float>(radius, radius);
        const double half = 0.5 * (middle + background);
        const double sign = bright ? 1.0 : -1.0;
        double sw = 0.0, sx = 0.0, sy = 0.0;
        const double r2 = static_cast<double>(radius) * radius;
        for (int y = -radius; y <= radius; ++y) {
            const float* row = v.ptr<float>(y + radius);
            for (int x = -radius; x <= radius; ++x) {
                if (x * x + y * y > r2)
                    continue;
                const double w = sign * (row[x + radius] - half);
                if (w > 0.0) {
                    sw += w;
                    sx += w * x;
                    sy += w * y;
                }
            }
        }
        if (!(sw > 0.0))
            return false;
        const cv::Point2d centre(window.x + radius + sx / sw, window.y + radius + sy / sw);
        if (!(cv::norm(centre - p) <= 0.5 * radius))
            return false;
        p = centre;
    }
    return true;
}

}  // namespace

void refinePoints(const Pyramid& pyramid, bool bright, FrameLattice& lattice)
{
    LatticeMap m;
    for (std::size_t k = 0; k < lattice.points.size(); ++k)
        m.add(lattice.indices[k], lattice.points[k]);
    // The steps to the neighbours give the local spacing and, for a blob,
    // where its background lies: half-way to them.
    std::vector<double> spacing(static_cast<std::size_t>(m.size()), HUGE_VAL);
    const auto neighboursOf = [&](int k, const auto& f) {
        const cv::Point i = m.indices()[static_cast<std::size_t>(k)];
        for (const cv::Point e : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)}) {
            const int s = m.slot(i + e);
            if (s >= 0)
                f(m.point(s));
        }
    };
    // A crossing's fit for every radius the lattice needs, made once.
    std::vector<QuadraticFit> fits;
    const auto crossingRadius = [](double d) { return std::max(2, static_cast<int>(std::lround(kCrossingReach * d))); };
    for (int k = 0; k < m.size(); ++k) {
        double& d = spacing[static_cast<std::size_t>(k)];
        neighboursOf(k, [&](cv::Point2d q) { d = std::min(d, cv::norm(q - m.point(k))); });
        if (lattice.chessboard && d < HUGE_VAL) {
            const int r = crossingRadius(d);
            if (fits.size() <= static_cast<std::size_t>(r))
                fits.resize(static_cast<std::size_t>(r) + 1);
            if (fits[static_cast<std::size_t>(r)].radius == 0)
                fits[static_cast<std::size_t>(r)] = quadraticFit(r);
        }
    }
    std::vector<cv::Point2d> refined = lattice.points;
    parallel::forEachStripe(m.size(), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const cv::Point2d p = m.point(k);
            const double d = spacing[static_cast<std::size_t>(k)];
            if (!(d < HUGE_VAL))
                continue;
            cv::Point2d at = p;
            bool done;
            if (lattice.chessboard) {
                done = crossingAt(pyramid, fits[static_cast<std::size_t>(crossingRadius(d))], at);
            } else {
                std::vector<cv::Point2d> halfway;
                neighboursOf(k, [&](cv::Point2d q) { halfway.push_back(0.5 * (q + p)); });
                std::vector<double> levels;
                for (const cv::Point2d& h : halfway) {
                    const cv::Mat v = frameWindow(pyramid, windowAround(h, 0));
                    if (!v.empty())
                        levels.push_back(v.at<float>(0, 0));
                }
                if (levels.empty())
                    continue;
                std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
                const int radius = std::max(2, static_cast<int>(std::lround(kBlobReach * d)));
                done = blobAt(pyramid, radius, levels[levels.size() / 2], bright, at);
            }
            if (done)
                refined[static_cast<std::size_t>(k)] = at;
        }
    });
    lattice.points = refined;
}

}  // namespace sorvel::grid
