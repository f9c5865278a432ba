// The exported class's caller-owned sample vectors seen as matrices,
// without copying.
#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>
#include <ostrel/ostreldata.h>

namespace sorvel::api {

// Columns and rows of `count` row-major samples in `height` rows. Throws
// cv::Exception naming both when the count is not a whole number of rows.
cv::Size sampleGrid(std::size_t count, int height);

// A CV_16UC1 matrix of `grid` over the vector's storage (empty for an empty
// vector). Writes through it land in the vector. CAUTION: the vector must
// hold grid.area() samples and outlive the matrix.
cv::Mat wrapSamples(std::vector<unsigned short>& samples, cv::Size grid);

// The first four corners (all of them, if fewer) as OpenCV points.
std::vector<cv::Point> cornerPoints(const std::vector<ostrel::AlgorithmPoint>& corners);

}  // namespace sorvel::api
