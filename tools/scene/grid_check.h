// How a found grid compares with a scene's own: how far its region reaches
// past the pattern, how far its angle is off, and whether its points lie
// on the scene's features with indices of one lattice.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::scene {

// How far the outline of the region with these four corners (corners and
// points along its edges) reaches past `mask` (CV_8UC1, non-zero on the
// pattern), in pixels: 0 where all of it lies on the mask, infinite where
// it leaves the image.
double pastMask(const std::vector<cv::Point>& corners, const cv::Mat& mask);

// The difference of two lattice angles in degrees, modulo 90 (a lattice's
// axes repeat every 90).
double angleError(double a, double b);

// How a found lattice's points compare with a scene's true feature points.
struct PointsCheck {
    int found = 0;       // points found
    // Farther than `reach` of the local pitch (the nearest true point's)
    // from every true point: off the board, or between its features.
    int offBoard = 0;
    int matched = 0;     // the others
    // Of the matched, how many one lattice map (the indices turned by one
    // of the square lattice's eight symmetries, then shifted) takes to their
    // true points' indices: the map that takes most. Where indices are not
    // given, 0.
    int consistent = 0;
};

// `found` with `foundIndices` (empty: indices are not judged) against the
// true points `truth` with `trueIndices` and the local pitch at each.
PointsCheck checkPoints(const std::vector<cv::Point2d>& found, const std::vector<cv::Point>& foundIndices,
                        const std::vector<cv::Point2d>& truth, const std::vector<cv::Point>& trueIndices,
                        const std::vector<double>& truePitch, double reach = 0.25);

}  // namespace sorvel::scene
