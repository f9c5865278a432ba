/*
 * Turns a grid's corners into a bounding box, whole-pixel pitches and a search radius, fits boxes
 * and search windows to an image, and measures how far a window's peak stands above the first dip
 * beside it. Grids with known cell counts go through gridGeometry() and then givenGrid(), which
 * needs its result; grids that carry their own pitch go through foundGeometry(). The functions
 * keep no state. Coordinates stay 64-bit until a check has shown that they lie inside the image,
 * and only then become int.
 */
#include "pipeline/blur_estimate.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace sorvel::pipeline {

namespace {

int saturatedRatio(double peak, double valley)
{
    // The quotient is rounded to nearest, halves away from zero: 90 over 12 is 7.5 and gives 8.
    const double ratio = peak / valley;
    // Also catches a zero valley (infinite ratio) and 0 / 0.
    if (!(ratio < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return static_cast<int>(std::round(ratio));
}

}  // namespace

GridGeometry gridGeometry(const std::vector<cv::Point>& corners, cv::Size cells)
{
    // Corners past the fourth are ignored, and the order of the rest does not matter. There must
    // be at least one corner, and both cell counts must be nonzero.
    const std::size_t used = std::min<std::size_t>(corners.size(), 4);
    std::int64_t minX = corners[0].x, maxX = corners[0].x;
    std::int64_t minY = corners[0].y, maxY = corners[0].y;
    for (std::size_t i = 1; i < used; ++i) {
        minX = std::min<std::int64_t>(minX, corners[i].x);
        maxX = std::max<std::int64_t>(maxX, corners[i].x);
        minY = std::min<std::int64_t>(minY, corners[i].y);
        maxY = std::max<std::int64_t>(maxY, corners[i].y);
    }
    GridGeometry g;
    g.left = minX;
    g.top = minY;
    g.width = maxX - minX;
    g.height = maxY - minY;
    // Integer division drops the fraction: a width of 101 over 8 cells gives a pitch of 12, hence
    // a radius of 11 if the other pitch is no larger. A box narrower than its cell count gives a
    // pitch of 0.
    g.pitchY = (maxY - minY) / cells.height;
    g.pitchX = (maxX - minX) / cells.width;
    g.radius = std::max(g.pitchX, g.pitchY) - 1;
    return g;
}

GridGeometry foundGeometry(const Grid& grid)
{
    // One cell each way only serves to get the box; the pitches and radius that come with it are
    // replaced below. Keeping each pitch at 1 or more keeps the radius from going negative.
    GridGeometry g = gridGeometry(grid.corners, cv::Size(1, 1));
    g.pitchX = std::max<std::int64_t>(1, std::llround(grid.pitch.x));
    g.pitchY = std::max<std::int64_t>(1, std::llround(grid.pitch.y));
    g.radius = std::max(g.pitchX, g.pitchY) - 1;
    return g;
}

Grid givenGrid(cv::Size cells, const std::vector<cv::Point>& corners, const GridGeometry& geometry)
{
    Grid g;
    g.corners.assign(corners.begin(), corners.begin() + static_cast<long>(std::min<std::size_t>(corners.size(), 4)));
    g.cells = cells;
    // Divided as doubles, so the fraction that the geometry's own pitch lost is kept: 101 over 8
    // is 12.625 here.
    g.pitch = cv::Point2d(static_cast<double>(geometry.width) / cells.width,
                          static_cast<double>(geometry.height) / cells.height);
    return g;
}

cv::Rect regionInside(const GridGeometry& grid, cv::Size size)
{
    // Right and bottom edges are exclusive. A box from -10 with width 50 on an image 30 wide is
    // cut to 0 .. 30; one that misses the image, or has no area, gives an empty rectangle.
    const std::int64_t x0 = std::max<std::int64_t>(grid.left, 0);
    const std::int64_t y0 = std::max<std::int64_t>(grid.top, 0);
    const std::int64_t x1 = std::min<std::int64_t>(grid.left + grid.width, size.width);
    const std::int64_t y1 = std::min<std::int64_t>(grid.top + grid.height, size.height);
    if (x1 <= x0 || y1 <= y0)
        return cv::Rect();
    // Inside the image, so every value fits an int.
    return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                    static_cast<int>(y1 - y0));
}

std::vector<cv::Point> wholeImageCorners(cv::Size size)
{
    // The far corners lie at the full width and height, not one less, so that the box made from
    // them spans every pixel.
    return {{0, 0}, {size.width, 0}, {size.width, size.height}, {0, size.height}};
}

cv::Rect searchWindow(cv::Size centreOf, std::int64_t radius, cv::Size samples)
{
    const std::int64_t cx = centreOf.width / 2;
    const std::int64_t cy = centreOf.height / 2;
    // The centre comes from one size and the limits from another, so the fit is tested on all four
    // sides. With centre 50 and radius 12 the window covers columns 38 to 61.
    const bool fits = radius >= 0 && cx - radius >= 0 && cy - radius >= 0 &&
                      cx + radius <= samples.width && cy + radius <= samples.height;
    if (!fits)
        CV_Error(cv::Error::StsOutOfRange,
                 cv::format("search window %lldx%lld centred at (%lld, %lld) does not fit a "
                            "%dx%d image",
                            static_cast<long long>(2 * radius), static_cast<long long>(2 * radius),
                            static_cast<long long>(cx), static_cast<long long>(cy),
                            samples.width, samples.height));
    const int j = static_cast<int>(radius);
    return cv::Rect(static_cast<int>(cx) - j, static_cast<int>(cy) - j, 2 * j, 2 * j);
}

Contrast measureContrast(const cv::Mat& window)
{
    Contrast result;
    int maxIdx[2] = {0, 0};
    cv::minMaxIdx(window, nullptr, &result.peak, nullptr, maxIdx);
    const int r = maxIdx[0];
    const int c = maxIdx[1];
    result.peakAt = cv::Point(c, r);

    // The walk stays in the peak's column and heads for the half of the window without the peak.
    const int half = window.rows / 2;
    auto w = [&](int row) { return window.at<float>(row, c); };
    if (r < half) {
        // Peak in the upper half: walk down, at most to the last row.
        for (int i = r + 1; i < window.rows; ++i) {
            // Only a strict rise ends the walk, so plateaus are passed over: 9, 5, 2, 2, 3 gives a
            // valley of 2.
            if (w(i) > w(i - 1)) {
                result.valleyFound = true;
                result.valley = w(i - 1);
                break;
            }
        }
    } else {
        // Peak in the lower half: walk up; row 0 is never compared.
        for (int i = r - 1; i >= 1; --i) {
            if (w(i) > w(i + 1)) {
                result.valleyFound = true;
                result.valley = w(i + 1);
                break;
            }
        }
    }
    // Without a rise the ratio keeps the value it was constructed with, so valleyFound has to be
    // read first.
    if (result.valleyFound)
        result.ratio = saturatedRatio(result.peak, result.valley);
    return result;
}

}  // namespace sorvel::pipeline
