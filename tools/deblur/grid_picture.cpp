/*
 * Turns the input into an 8-bit colour picture and draws the grid over it in layers, so that later
 * strokes cover earlier ones: lines, outline, points, corner mark. Measured points with matching
 * indices give the lattice as found; without them the cell lines are computed from the four
 * corners. A grid lacking four corners or whole cells leaves the stretched picture bare.
 */
#include "grid_picture.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace sorvel::tool {

namespace {

// Channels are in blue, green, red order to suit the BGR picture, so (0, 220, 255) is yellow.
const cv::Scalar kLattice(60, 200, 60);
const cv::Scalar kPoint(0, 220, 255);
const cv::Scalar kOutline(40, 40, 230);

cv::Point2f mapped(const cv::Mat& h, double u, double v)
{
    std::vector<cv::Point2f> in = {cv::Point2f(static_cast<float>(u), static_cast<float>(v))}, out;
    cv::perspectiveTransform(in, out, h);
    return out[0];
}

// The found lattice as it lies: a line from each point to its neighbours
// along both index directions.
void drawLattice(cv::Mat& picture, const Grid& grid)
{
    // Packs both indices into one key. Going through 32 bits unsigned keeps a negative y from
    // spilling its sign into x's half: (1, -1) becomes 0x00000001FFFFFFFF.
    const auto key = [](cv::Point i) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i.x)) << 32) | static_cast<std::uint32_t>(i.y);
    };
    std::unordered_map<std::uint64_t, std::size_t> at;
    for (std::size_t k = 0; k < grid.indices.size(); ++k)
        at.emplace(key(grid.indices[k]), k);
    // Looking only one step ahead in x and in y draws each neighbouring pair once. `indices` must
    // be as long as `points`, which the caller checks.
    for (std::size_t k = 0; k < grid.points.size(); ++k)
        for (const cv::Point step : {cv::Point(1, 0), cv::Point(0, 1)}) {
            const auto next = at.find(key(grid.indices[k] + step));
            if (next != at.end())
                cv::line(picture, grid.points[k], grid.points[next->second], kLattice, 1, cv::LINE_AA);
        }
}

// A grid given as a region alone: its cell lines through the four corners
// (a mild perspective is followed).
void drawCells(cv::Mat& picture, const Grid& grid)
{
    const float w = static_cast<float>(grid.cells.width), h = static_cast<float>(grid.cells.height);
    // Listed in the order of `grid.corners`, which starts at the top left and goes round by way of
    // the top right.
    const std::vector<cv::Point2f> cell = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    std::vector<cv::Point2f> image;
    for (const cv::Point& c : grid.corners)
        image.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y));
    const cv::Mat toImage = cv::getPerspectiveTransform(cell, image);
    for (int i = 1; i < grid.cells.width; ++i)
        cv::line(picture, mapped(toImage, i, 0), mapped(toImage, i, h), kLattice, 1, cv::LINE_AA);
    for (int j = 1; j < grid.cells.height; ++j)
        cv::line(picture, mapped(toImage, 0, j), mapped(toImage, w, j), kLattice, 1, cv::LINE_AA);
}

}  // namespace

cv::Mat makeGridPicture(const cv::Mat& input, const Grid& grid)
{
    cv::Mat gray, picture;
    cv::normalize(input, gray, 0, 255, cv::NORM_MINMAX, CV_8U);
    cv::cvtColor(gray, picture, cv::COLOR_GRAY2BGR);
    // The perspective transform needs exactly four point pairs, and the corner mark reads
    // `corners[0]`.
    if (grid.corners.size() != 4 || grid.cells.width < 1 || grid.cells.height < 1)
        return picture;
    const bool found = grid.points.size() == grid.indices.size() && !grid.points.empty();
    if (found)
        drawLattice(picture, grid);
    else
        drawCells(picture, grid);
    std::vector<cv::Point> outline(grid.corners.begin(), grid.corners.end());
    cv::polylines(picture, outline, true, kOutline, 2, cv::LINE_AA);
    // The points over the outline, which runs through those on the rim.
    const int radius = std::max(2, cvRound(0.06 * std::min(grid.pitch.x, grid.pitch.y)));
    if (found)
        for (const cv::Point2d& p : grid.points)
            cv::circle(picture, p, radius, kPoint, cv::FILLED, cv::LINE_AA);
    cv::circle(picture, grid.corners[0], 5, kOutline, cv::FILLED, cv::LINE_AA);
    return picture;
}

}  // namespace sorvel::tool
