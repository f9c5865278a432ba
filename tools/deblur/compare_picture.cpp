/*
 * Draws a before-and-after picture on one white canvas: two image panels on top, a line plot
 * beneath. makeComparePicture settles the layout from the image size, pastes the panels, marks the
 * profiled column and hands the lower band to drawProfilePlot. Each panel is stretched on its own,
 * so brightness cannot be compared between them; the plot puts raw 16-bit values on a fixed axis
 * and can be compared. Marks and plot each compute column cols / 2 and must keep agreeing.
 */
#include "compare_picture.h"

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace sorvel::tool {

namespace {

constexpr int kPanelSide = 420;  // longest side of each image panel, in pixels
constexpr int kMargin = 12;
constexpr int kLabelHeight = 28;
constexpr int kPlotHeight = 260;
constexpr int kAxisLeft = 70;     // room for the value ticks
constexpr int kAxisBottom = 44;   // room for the row ticks and axis label
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kInk(40, 40, 40);
const cv::Scalar kGridInk(215, 215, 215);
const cv::Scalar kInputColour(200, 120, 30);   // blue
const cv::Scalar kOutputColour(30, 60, 220);   // red
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;

// `at` is the left end of the baseline, not a top corner, so labels centred on a tick add 5 to y.
void text(cv::Mat& canvas, const std::string& s, cv::Point at, double scale = 0.5,
          const cv::Scalar& colour = kInk)
{
    cv::putText(canvas, s, at, kFont, scale, colour, 1, cv::LINE_AA);
}

// The image stretched to 0..255 and resized to fit the panel.
cv::Mat displayPanel(const cv::Mat& image16, cv::Size panel)
{
    cv::Mat stretched;
    // The darkest pixel goes to 0 and the brightest to 255; an image of a single value comes out
    // black.
    cv::normalize(image16, stretched, 0, 255, cv::NORM_MINMAX, CV_8U);
    cv::Mat resized;
    // Area averaging avoids aliasing when shrinking; nearest neighbour shows enlarged pixels as
    // blocks instead of adding a smoothness that would pass for blur.
    cv::resize(stretched, resized, panel, 0, 0,
               panel.width < image16.cols ? cv::INTER_AREA : cv::INTER_NEAREST);
    cv::Mat bgr;
    cv::cvtColor(resized, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// One point per row, rows running across and values up. In a plot 190 px high, 65535 lands on the
// top line and 0 lands 189 px below it. A single row would divide by zero, so it sits at the left
// edge. Reading unsigned short relies on the type check in makeComparePicture.
std::vector<cv::Point> profileCurve(const cv::Mat& image16, int column, const cv::Rect& plot)
{
    std::vector<cv::Point> curve;
    const int rows = image16.rows;
    for (int r = 0; r < rows; ++r) {
        const double v = image16.at<unsigned short>(r, column);
        const int x = plot.x + (rows > 1 ? r * (plot.width - 1) / (rows - 1) : 0);
        const int y = plot.y + plot.height - 1 - static_cast<int>(v * (plot.height - 1) / 65535.0);
        curve.emplace_back(x, y);
    }
    return curve;
}

void drawProfilePlot(cv::Mat& canvas, const cv::Rect& area, const cv::Mat& input,
                     const cv::Mat& output)
{
    const int header = 26;  // axis label and title
    const cv::Rect plot(area.x + kAxisLeft, area.y + header, area.width - kAxisLeft - kMargin,
                        area.height - kAxisBottom - header);
    for (int i = 0; i <= 4; ++i) {
        // Multiplying before dividing gives 0, 16383, 32767, 49151 and 65535, so the top tick is
        // exact.
        const int value = i * 65535 / 4;
        const int y = plot.y + plot.height - 1 - i * (plot.height - 1) / 4;
        cv::line(canvas, {plot.x, y}, {plot.x + plot.width - 1, y}, kGridInk, 1);
        text(canvas, std::to_string(value), {area.x + 8, y + 5}, 0.4);
    }
    const int rows = input.rows;
    for (int i = 0; i <= 4; ++i) {
        // For 100 rows the labels are 0, 24, 49, 74 and 99, rounded down.
        const int row = i * (rows - 1) / 4;
        const int x = plot.x + i * (plot.width - 1) / 4;
        cv::line(canvas, {x, plot.y + plot.height}, {x, plot.y + plot.height + 4}, kInk, 1);
        text(canvas, std::to_string(row), {x - 8, plot.y + plot.height + 18}, 0.4);
    }
    cv::rectangle(canvas, plot, kInk, 1);
    text(canvas, "row", {plot.x + plot.width / 2 - 12, area.y + area.height - 6}, 0.45);
    text(canvas, "value", {area.x + 8, area.y + 16}, 0.45);

    const int column = input.cols / 2;
    const std::vector<std::vector<cv::Point>> curves = {profileCurve(input, column, plot)};
    cv::polylines(canvas, curves, false, kInputColour, 1, cv::LINE_AA);
    const std::vector<std::vector<cv::Point>> after = {profileCurve(output, column, plot)};
    cv::polylines(canvas, after, false, kOutputColour, 1, cv::LINE_AA);

    // Legend in the header, right-aligned, so it never hides a curve.
    const int lx = plot.x + plot.width - 330;
    const int ly = area.y + 11;
    cv::line(canvas, {lx, ly}, {lx + 24, ly}, kInputColour, 2);
    text(canvas, "before (input)", {lx + 30, ly + 5}, 0.42);
    cv::line(canvas, {lx + 160, ly}, {lx + 184, ly}, kOutputColour, 2);
    text(canvas, "after (deblurred)", {lx + 190, ly + 5}, 0.42);
    text(canvas, "profile of the centre column (x = " + std::to_string(column) + ")",
         {plot.x, area.y + 16}, 0.45);
}

}  // namespace

cv::Mat makeComparePicture(const cv::Mat& input, const cv::Mat& output)
{
    CV_Assert(input.type() == CV_16UC1 && output.type() == CV_16UC1 &&
              input.size() == output.size());
    // Small images are enlarged and large ones reduced to the panel size.
    const double scale = static_cast<double>(kPanelSide) / std::max(input.cols, input.rows);
    // An 840 x 420 image gets scale 0.5 and a 420 x 210 panel. The minimum of 1 keeps a 2000 x 2
    // image from a panel of height 0.
    const cv::Size panel(std::max(1, static_cast<int>(input.cols * scale)),
                         std::max(1, static_cast<int>(input.rows * scale)));
    const int width = std::max(3 * kMargin + 2 * panel.width, 720);
    const int plotTop = kMargin + kLabelHeight + panel.height + kMargin;
    const int height = plotTop + kPlotHeight + kMargin;

    cv::Mat canvas(height, width, CV_8UC3, kWhite);
    const int panelTop = kMargin + kLabelHeight;
    const cv::Point leftAt(kMargin, panelTop);
    const cv::Point rightAt(2 * kMargin + panel.width, panelTop);
    // The panel matches the canvas region in size and type, so copyTo writes into the canvas; on a
    // mismatch it would allocate a new buffer and leave the canvas blank.
    displayPanel(input, panel).copyTo(canvas(cv::Rect(leftAt, panel)));
    displayPanel(output, panel).copyTo(canvas(cv::Rect(rightAt, panel)));
    text(canvas, "input", {leftAt.x, panelTop - 8}, 0.6);
    text(canvas, "output (deblurred)", {rightAt.x, panelTop - 8}, 0.6);

    // Mark the profiled column above and below both panels.
    const int markX = static_cast<int>((input.cols / 2) * scale);
    const cv::Scalar markColour(0, 160, 255);
    for (const cv::Point at : {leftAt, rightAt}) {
        cv::line(canvas, {at.x + markX, at.y - 6}, {at.x + markX, at.y - 1}, markColour, 2);
        cv::line(canvas, {at.x + markX, at.y + panel.height},
                 {at.x + markX, at.y + panel.height + 5}, markColour, 2);
    }

    drawProfilePlot(canvas, cv::Rect(0, plotTop, width, kPlotHeight), input, output);
    return canvas;
}

}  // namespace sorvel::tool
