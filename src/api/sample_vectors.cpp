/*
 * Turns a flat sample count and a row height into a checked matrix shape, wraps sample storage in
 * that shape without copying, and converts corner points.
 */
#include "api/sample_vectors.h"

#include <algorithm>
#include <climits>

namespace sorvel::api {

cv::Size sampleGrid(std::size_t count, int height)
{
    // The height test comes first: it keeps zero out of the modulo and a negative height out of
    // the unsigned cast. 12 samples in 3 rows pass; in 5 rows they leave 2 over and throw. A count
    // of 0 passes with zero columns.
    if (height <= 0 || count % static_cast<std::size_t>(height) != 0)
        CV_Error(cv::Error::StsBadSize,
                 cv::format("%zu samples do not form whole rows of an image %d rows high", count,
                            height));
    const std::size_t cols = count / static_cast<std::size_t>(height);
    if (cols > static_cast<std::size_t>(INT_MAX))
        CV_Error(cv::Error::StsBadSize,
                 cv::format("%zu samples in %d rows give more columns than a matrix holds", count,
                            height));
    return cv::Size(static_cast<int>(cols), height);
}

cv::Mat wrapSamples(std::vector<unsigned short>& samples, cv::Size grid)
{
    if (samples.empty())
        return cv::Mat();
    return cv::Mat(grid, CV_16UC1, samples.data());
}

std::vector<cv::Point> cornerPoints(const std::vector<ostrel::AlgorithmPoint>& corners)
{
    std::vector<cv::Point> points;
    const std::size_t used = std::min<std::size_t>(corners.size(), 4);
    for (std::size_t i = 0; i < used; ++i)
        points.emplace_back(corners[i].x, corners[i].y);
    return points;
}

}  // namespace sorvel::api
