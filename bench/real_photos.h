// Real photographs of grid targets from Debian's packages, as sharp scenes
// to blur: visp-images-data's four photographs of a dot grid. Where the
// package is not installed there are none.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::bench {

struct RealPhoto {
    std::string name;
    cv::Mat sharp;                   // CV_32FC1, counts (8-bit levels times 257)
    cv::Mat board;                   // CV_8UC1: the grid's region
    std::vector<cv::Point> corners;  // the region's corners, as the calls take them
    cv::Size cells;
};

// The photographs found, their grid found by sorvel::findGrid on the
// photograph itself; one whose grid is not found is left out with a line
// on standard output.
std::vector<RealPhoto> dotGridPhotos();

}  // namespace sorvel::bench
