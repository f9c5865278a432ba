// A board seen by a camera: a pinhole of a given field of view with radial
// lens distortion, looking at a flat board of cells in any pose. It maps
// the board's cell coordinates (cell (i, j) spans [i, i + 1] x [j, j + 1])
// to image pixels (pixel centres at integer coordinates) and back, and
// gives the lattice's local pitch and angle anywhere on the board.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::scene {

// Where and how the board is seen.
struct BoardPose {
    cv::Size frame{640, 480};
    double fovDeg = 55.0;   // the horizontal field of view
    // Radial distortion of the normalised radius r (pixels from the frame's
    // centre over the focal length): a point at r is seen at r (1 + k1 r^2);
    // negative is barrel, positive pincushion.
    double k1 = 0.0;
    cv::Size cells{8, 6};
    // The larger of the cells' two pitches at the board's centre, pixels.
    double pitch = 30.0;
    double rotationDeg = 0.0;        // the board turned in its own plane first
    double tiltDeg = 0.0;            // then turned away from the camera, 0 to < 90
    double tiltDirectionDeg = 0.0;   // about an axis at this angle in the image plane
    cv::Point2d centre{320.0, 240.0};  // where the board's centre is seen, pixels
};

// The lattice at one point of the board: the pitch along the cells' u and
// v axes in pixels and the directions of both in the image, in degrees
// from its x axis toward its y axis.
struct LocalLattice {
    cv::Point2d pitch;
    double angleDeg = 0.0;
    double vAngleDeg = 0.0;
};

struct CameraView {
    cv::Size frame;
    double focal = 0.0;         // pixels
    cv::Point2d principal;      // the frame's centre
    double k1 = 0.0;
    cv::Matx33d boardToPlane;   // cell coordinates -> undistorted pixels
    cv::Matx33d planeToBoard;

    // Undistorted pixels <-> distorted (image) pixels. undistort is false
    // where no point of the plane is seen there (strong barrel distortion
    // folds back beyond some radius).
    cv::Point2d distort(cv::Point2d undistorted) const;
    bool undistort(cv::Point2d image, cv::Point2d& undistorted) const;

    cv::Point2d toImage(cv::Point2d board) const;
    // False where the ray through `image` misses the board's plane in front
    // of the camera.
    bool toBoard(cv::Point2d image, cv::Point2d& board) const;
    // The board's depth along the optical axis at a board point, in cells.
    double depth(cv::Point2d board) const;

    LocalLattice lattice(cv::Point2d board) const;
};

// The view of `pose`: the board's distance set so that its centre's larger
// pitch is `pose.pitch`.
CameraView viewBoard(const BoardPose& pose);

}  // namespace sorvel::scene
