/*
 * Turns a flat vector of 16-bit samples into a float matrix and back, with the grid derived from
 * the sample count fixing where each row starts in the vector.
 */
#include "entry/samples.h"

#include <climits>

namespace sorvel::entry {

cv::Size sampleGrid(std::size_t count, int height)
{
    // The height test comes first, so the remainder never divides by zero and a negative height is
    // not cast to a huge unsigned value. 12 samples in 3 rows pass and give 4 columns; 13 throw.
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

cv::Mat toFloatImage(const std::vector<unsigned short>& image,
                     const std::vector<unsigned short>& background, cv::Size grid)
{
    cv::Mat out(grid, CV_32FC1);
    const std::size_t cols = static_cast<std::size_t>(grid.width);
    for (int r = 0; r < grid.height; ++r) {
        const unsigned short* src = image.data() + r * cols;
        float* dst = out.ptr<float>(r);
        if (background.empty()) {
            for (std::size_t c = 0; c < cols; ++c)
                dst[c] = src[c];
        } else {
            const unsigned short* bg = background.data() + r * cols;
            // Comparing before subtracting keeps the result at zero or above: 130 over 100 gives
            // 30, 100 over 130 gives 0.
            for (std::size_t c = 0; c < cols; ++c)
                dst[c] = src[c] > bg[c] ? static_cast<float>(src[c] - bg[c]) : 0.0f;
        }
    }
    return out;
}

void writeBack(const cv::Mat& result, std::vector<unsigned short>& image, float scale)
{
    // The rows below are written through raw pointers, so equal sizes are what keeps them inside
    // the vector.
    CV_Assert(result.type() == CV_32FC1 && result.total() == image.size());
    const std::size_t cols = static_cast<std::size_t>(result.cols);
    for (int r = 0; r < result.rows; ++r) {
        const float* src = result.ptr<float>(r);
        unsigned short* dst = image.data() + r * cols;
        for (std::size_t c = 0; c < cols; ++c)
            dst[c] = toSample(src[c] * scale);
    }
}

}  // namespace sorvel::entry
