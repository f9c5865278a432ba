// What a camera sees around a board: the room behind it, with clutter that
// holds lattices of its own (a smaller board on a monitor, a keyboard's
// keys, a striped shirt, handwriting), and a hand in front of it. Drawn on
// a canvas of the lens's undistorted image plane, in reflectances.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "camera_scene.h"

namespace sorvel::scene {

// Undistorted image pixels sampled `scale` times a pixel: the canvas's
// samples span `scale`-ths of a pixel from `origin` on, sample (0, 0) the
// first; sample coordinates are those of the samples' centres.
struct PlaneCanvas {
    cv::Mat image;  // CV_32FC1
    cv::Point2d origin;
    double scale = 1.0;
    cv::Point2d at(cv::Point2d undistorted) const
    {
        return (undistorted - origin) * scale - cv::Point2d(0.5, 0.5);
    }
    cv::Point2d plane(cv::Point2d sample) const
    {
        return origin + (sample + cv::Point2d(0.5, 0.5)) / scale;
    }
};

// The room behind a board whose card has the (convex) outline `card` in
// undistorted pixels: shading, a desk's edge and the clutter asked for, each
// item placed where it hides little of the card. `pitch` is the board's.
void drawRoom(PlaneCanvas& canvas, const CameraClutter& clutter, const std::vector<cv::Point2f>& card,
              cv::Size frame, double pitch, cv::RNG& rng);

// A hand over the rim of the board seen by `view` (its cells, then
// `edge` cells of paper and card around them): a palm beyond the rim and
// `fingers` fingers reaching over it, skin-toned, with a soft edge. Fills
// `alpha` (its coverage, 0 to 1) and `level` (its reflectance where it
// covers) in samples of `canvas`'s size.
void drawHand(const PlaneCanvas& canvas, const CameraView& view, cv::Size cells, double edge,
              int fingers, cv::RNG& rng, cv::Mat& alpha, double& level);

}  // namespace sorvel::scene
