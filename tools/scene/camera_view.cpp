#include "camera_view.h"

#include <algorithm>
#include <cmath>

namespace sorvel::scene {

namespace {

constexpr double kDegree = CV_PI / 180.0;

cv::Point2d applyHomography(const cv::Matx33d& h, cv::Point2d p, double* w = nullptr)
{
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    if (w)
        *w = q[2];
    return {q[0] / q[2], q[1] / q[2]};
}

// Rodrigues' rotation by `angle` about the unit `axis`.
cv::Matx33d rotation(cv::Vec3d axis, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
            t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
            t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

// The board at depth `distance` (cells) along the ray through `centre`:
// cell coordinates -> undistorted pixels.
cv::Matx33d boardHomography(const CameraView& view, const BoardPose& pose, double distance,
                            cv::Point2d centreUndistorted)
{
    const double td = pose.tiltDirectionDeg * kDegree;
    const cv::Matx33d r = rotation({std::cos(td), std::sin(td), 0.0}, pose.tiltDeg * kDegree) *
                          rotation({0.0, 0.0, 1.0}, pose.rotationDeg * kDegree);
    const cv::Vec3d ray((centreUndistorted.x - view.principal.x) / view.focal,
                        (centreUndistorted.y - view.principal.y) / view.focal, 1.0);
    const cv::Vec3d t = distance * ray;
    const cv::Matx33d k(view.focal, 0, view.principal.x, 0, view.focal, view.principal.y, 0, 0, 1);
    // Columns: the board's u and v axes and its centre, in camera space.
    const cv::Matx33d pose3(r(0, 0), r(0, 1), t[0], r(1, 0), r(1, 1), t[1], r(2, 0), r(2, 1), t[2]);
    const cv::Matx33d centred(1, 0, -0.5 * pose.cells.width, 0, 1, -0.5 * pose.cells.height, 0, 0, 1);
    return k * pose3 * centred;
}

}  // namespace

cv::Point2d CameraView::distort(cv::Point2d u) const
{
    const cv::Point2d n = (u - principal) / focal;
    return principal + n * (focal * (1.0 + k1 * n.dot(n)));
}

bool CameraView::undistort(cv::Point2d image, cv::Point2d& undistorted) const
{
    const cv::Point2d n = (image - principal) / focal;
    const double rd = std::hypot(n.x, n.y);
    if (rd == 0.0 || k1 == 0.0) {
        undistorted = image;
        return true;
    }
    // Newton on r (1 + k1 r^2) = rd, from r = rd; where the map folds back
    // (barrel, 1 + 3 k1 r^2 <= 0) there is no point of the plane.
    double r = rd;
    for (int i = 0; i < 20; ++i) {
        const double slope = 1.0 + 3.0 * k1 * r * r;
        if (!(slope > 0.05))
            return false;
        const double step = (r * (1.0 + k1 * r * r) - rd) / slope;
        r -= step;
        if (std::abs(step) < 1e-12 * (1.0 + r))
            break;
    }
    if (!(r > 0.0) || std::abs(r * (1.0 + k1 * r * r) - rd) > 1e-9 || 1.0 + 3.0 * k1 * r * r <= 0.0)
        return false;
    undistorted = principal + n * (focal * r / rd);
    return true;
}

cv::Point2d CameraView::toImage(cv::Point2d board) const
{
    return distort(applyHomography(boardToPlane, board));
}

bool CameraView::toBoard(cv::Point2d image, cv::Point2d& board) const
{
    cv::Point2d u;
    if (!undistort(image, u))
        return false;
    double w = 0.0;
    board = applyHomography(planeToBoard, u, &w);
    // The plane's point is in front of the camera where its depth, 1 / w, is.
    return w > 0.0;
}

double CameraView::depth(cv::Point2d board) const
{
    // The homography's third row is the depth, K's last row being (0, 0, 1).
    const cv::Vec3d q = boardToPlane * cv::Vec3d(board.x, board.y, 1.0);
    return q[2];
}

LocalLattice CameraView::lattice(cv::Point2d board) const
{
    constexpr double h = 1e-3;
    const cv::Point2d du = (toImage(board + cv::Point2d(h, 0)) - toImage(board - cv::Point2d(h, 0))) / (2 * h);
    const cv::Point2d dv = (toImage(board + cv::Point2d(0, h)) - toImage(board - cv::Point2d(0, h))) / (2 * h);
    LocalLattice l;
    l.pitch = {std::hypot(du.x, du.y), std::hypot(dv.x, dv.y)};
    l.angleDeg = std::atan2(du.y, du.x) / kDegree;
    l.vAngleDeg = std::atan2(dv.y, dv.x) / kDegree;
    return l;
}

CameraView viewBoard(const BoardPose& pose)
{
    CameraView v;
    v.frame = pose.frame;
    v.focal = 0.5 * pose.frame.width / std::tan(0.5 * pose.fovDeg * kDegree);
    v.principal = {0.5 * (pose.frame.width - 1), 0.5 * (pose.frame.height - 1)};
    v.k1 = pose.k1;
    cv::Point2d centre;
    if (!v.undistort(pose.centre, centre))
        centre = pose.centre;
    const cv::Point2d middle(0.5 * pose.cells.width, 0.5 * pose.cells.height);
    // The pitch falls as the distance grows, nearly in proportion: a few
    // steps of the proportion settle it.
    double distance = v.focal / pose.pitch;
    for (int i = 0; i < 6; ++i) {
        v.boardToPlane = boardHomography(v, pose, distance, centre);
        const LocalLattice l = v.lattice(middle);
        distance *= std::max(l.pitch.x, l.pitch.y) / pose.pitch;
    }
    v.boardToPlane = boardHomography(v, pose, distance, centre);
    v.planeToBoard = v.boardToPlane.inv();
    return v;
}

}  // namespace sorvel::scene
