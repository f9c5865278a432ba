#include "grid_picture.h"

#include <vector>

#include <opencv2/imgproc.hpp>

namespace sorvel::tool {

namespace {

const cv::Scalar kLattice(60, 200, 60);
const cv::Scalar kOutline(40, 40, 230);

cv::Point2f mapped(const cv::Mat& h, double u, double v)
{
    std::vector<cv::Point2f> in = {cv::Point2f(static_cast<float>(u), static_cast<float>(v))}, out;
    cv::perspectiveTransform(in, out, h);
    return out[0];
}

}  // namespace

cv::Mat makeGridPicture(const cv::Mat& input, const Grid& grid)
{
    cv::Mat gray, picture;
    cv::normalize(input, gray, 0, 255, cv::NORM_MINMAX, CV_8U);
    cv::cvtColor(gray, picture, cv::COLOR_GRAY2BGR);
    if (grid.corners.size() != 4 || grid.cells.width < 1 || grid.cells.height < 1)
        return picture;
    // Cell coordinates (the region spans [0, cells]) to image pixels, through
    // the four corners: a mild perspective is followed.
    const float w = static_cast<float>(grid.cells.width), h = static_cast<float>(grid.cells.height);
    const std::vector<cv::Point2f> cell = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    std::vector<cv::Point2f> image;
    for (const cv::Point& c : grid.corners)
        image.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y));
    const cv::Mat toImage = cv::getPerspectiveTransform(cell, image);
    for (int i = 1; i < grid.cells.width; ++i)
        cv::line(picture, mapped(toImage, i, 0), mapped(toImage, i, h), kLattice, 1, cv::LINE_AA);
    for (int j = 1; j < grid.cells.height; ++j)
        cv::line(picture, mapped(toImage, 0, j), mapped(toImage, w, j), kLattice, 1, cv::LINE_AA);
    std::vector<cv::Point> outline(grid.corners.begin(), grid.corners.end());
    cv::polylines(picture, outline, true, kOutline, 2, cv::LINE_AA);
    cv::circle(picture, grid.corners[0], 5, kOutline, cv::FILLED, cv::LINE_AA);
    return picture;
}

}  // namespace sorvel::tool
