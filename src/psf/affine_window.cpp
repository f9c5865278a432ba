#include "psf/affine_window.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sorvel::psf {

namespace {

// Each step looks at this share of the last window's sides.
constexpr double kShrink = 0.75;
constexpr int kLeastPoints = 9;
constexpr double kLeastCells = 4.0;

// The root mean square distance of the points from the affine map of their
// indices fitted to them by least squares; infinite where the indices do
// not span a plane.
double affineMisfit(const std::vector<cv::Point2d>& points, const std::vector<cv::Point>& indices)
{
    cv::Matx33d normal = cv::Matx33d::zeros();
    cv::Vec3d bx(0, 0, 0), by(0, 0, 0);
    for (std::size_t k = 0; k < points.size(); ++k) {
        const cv::Vec3d a(indices[k].x, indices[k].y, 1.0);
        normal += a * a.t();
        bx += points[k].x * a;
        by += points[k].y * a;
    }
    cv::Vec3d mx, my;
    if (!cv::solve(normal, bx, mx, cv::DECOMP_CHOLESKY) || !cv::solve(normal, by, my, cv::DECOMP_CHOLESKY))
        return HUGE_VAL;
    double sum = 0.0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const cv::Vec3d a(indices[k].x, indices[k].y, 1.0);
        const double dx = mx.dot(a) - points[k].x, dy = my.dot(a) - points[k].y;
        sum += dx * dx + dy * dy;
    }
    return std::sqrt(sum / static_cast<double>(points.size()));
}

}  // namespace

cv::Rect affineWindow(const LatticePoints& lattice, cv::Rect window, double share)
{
    const double pitch = std::min(lattice.pitch.x, lattice.pitch.y);
    if (!(pitch > 0.0))
        return {};
    const cv::Point2d centre(window.x + 0.5 * window.width, window.y + 0.5 * window.height);
    double w = window.width, h = window.height;
    while (std::min(w, h) >= kLeastCells * pitch) {
        const cv::Rect at(cvRound(centre.x - 0.5 * w), cvRound(centre.y - 0.5 * h), cvRound(w), cvRound(h));
        std::vector<cv::Point2d> points;
        std::vector<cv::Point> indices;
        for (std::size_t k = 0; k < lattice.points.size(); ++k)
            if (at.contains(cv::Point(cvFloor(lattice.points[k].x), cvFloor(lattice.points[k].y)))) {
                points.push_back(lattice.points[k]);
                indices.push_back(lattice.indices[k]);
            }
        if (static_cast<int>(points.size()) < kLeastPoints)
            return {};
        if (affineMisfit(points, indices) <= share * pitch)
            return at & window;
        w *= kShrink;
        h *= kShrink;
    }
    return {};
}

}  // namespace sorvel::psf
