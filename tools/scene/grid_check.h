// How a found grid compares with a scene's own: how far its region reaches
// past the pattern, and how far its angle is off.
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

}  // namespace sorvel::scene
