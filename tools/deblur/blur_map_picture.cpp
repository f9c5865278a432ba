/*
 * Draws a measured blur map over its image: the input is stretched to 8-bit grey, the sigmas are
 * scaled to 0..255, spread from the regions' centres to single pixels, coloured and blended in.
 * makeBlurMapPicture takes one range from rangeOf and hands it to levelsOf and drawBar alike, so a
 * colour on the scene and on the bar means the same sigma. A region without a measurement is NaN
 * in the map and keeps that mark until overlayOf turns it into zero weight.
 */
#include "blur_map_picture.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

namespace sorvel::tool {

namespace {

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr int kBarWidth = 24;
// Room for the bar and its labels: the bar starts 14 pixels into the panel and is 24 wide, the
// labels follow 8 further on at 46, which leaves them 64 pixels.
constexpr int kPanelWidth = 110;
// The map's colour over the grey: enough to read, the scene still seen.
constexpr double kOpacity = 0.6;
const cv::Scalar kText(235, 235, 235);
const cv::Scalar kPanel(40, 40, 40);

// The measured sigmas' range, widened to a tenth of a pixel at least so
// that a uniform blur shows as one colour, not as noise stretched.
void rangeOf(const cv::Mat& sigma, double& least, double& most)
{
    // Starting from the infinities lets the first number set both ends. With no number at all the
    // middle below becomes NaN and so do both ends, which the caller tests for.
    least = HUGE_VAL;
    most = -HUGE_VAL;
    for (int j = 0; j < sigma.rows; ++j)
        for (int i = 0; i < sigma.cols; ++i) {
            const double s = sigma.at<double>(j, i);
            if (std::isnan(s))
                continue;
            least = std::min(least, s);
            most = std::max(most, s);
        }
    // Sigmas from 1.98 to 2.02 become the range 1.95 to 2.05. This also keeps levelsOf from
    // dividing by zero when all values are equal.
    if (most - least < 0.1) {
        const double middle = 0.5 * (least + most);
        least = middle - 0.05;
        most = middle + 0.05;
    }
}

// 0 to 255 over [least, most]; a NaN stays NaN.
cv::Mat levelsOf(const cv::Mat& sigma, double least, double most)
{
    cv::Mat levels;
    // With least 1 and most 3 the scale is 127.5 and the shift -127.5, so a sigma of 2 lands at
    // 127.5.
    sigma.convertTo(levels, CV_32F, 255.0 / (most - least), -255.0 * least / (most - least));
    return levels;
}

// The map's levels at every pixel of the regions' box, bilinear between
// their centres, and which pixels have a measured value.
void overlayOf(const BlurMap& map, const cv::Mat& levels, cv::Size frame, cv::Mat& colour, cv::Mat& where)
{
    // Centres at 50, 150 and 250 give a pitch of 100 and a box from 0 to 300. A single centre has
    // no neighbour to give a pitch, so its region is taken to start at 0 and end at twice the
    // centre.
    const double dx = map.x.size() > 1 ? map.x[1] - map.x[0] : 2.0 * map.x[0];
    const double dy = map.y.size() > 1 ? map.y[1] - map.y[0] : 2.0 * map.y[0];
    const cv::Rect box = cv::Rect(cvRound(map.x.front() - 0.5 * dx), cvRound(map.y.front() - 0.5 * dy),
                                  cvRound(dx * static_cast<double>(map.x.size())),
                                  cvRound(dy * static_cast<double>(map.y.size()))) &
                         cv::Rect(0, 0, frame.width, frame.height);
    colour = cv::Mat::zeros(frame, CV_8UC3);
    where = cv::Mat::zeros(frame, CV_8UC1);
    if (box.empty())
        return;
    // Scaled as the regions divide the box, the centres land on theirs.
    cv::Mat filled = levels.clone(), known = cv::Mat::zeros(levels.size(), CV_32F);
    for (int j = 0; j < filled.rows; ++j)
        for (int i = 0; i < filled.cols; ++i) {
            float& v = filled.at<float>(j, i);
            known.at<float>(j, i) = std::isnan(v) ? 0.0f : 1.0f;
            if (std::isnan(v))
                v = 0.0f;
        }
    cv::Mat value, weight;
    // Interpolated as it is, one NaN would spread to every pixel that it touches; zeros with a
    // weight beside them let its share be divided out again.
    cv::resize(filled.mul(known), value, box.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(known, weight, box.size(), 0, 0, cv::INTER_LINEAR);
    cv::Mat level(box.size(), CV_8UC1);
    cv::Mat inside = where(box);
    for (int y = 0; y < box.height; ++y) {
        const float* v = value.ptr<float>(y);
        const float* w = weight.ptr<float>(y);
        uchar* l = level.ptr<uchar>(y);
        uchar* in = inside.ptr<uchar>(y);
        for (int x = 0; x < box.width; ++x) {
            // Measured regions only, each blended toward its measured
            // neighbours, never toward an unmeasured one.
            in[x] = w[x] >= 0.5f ? 255 : 0;
            // Halfway between a level of 200 and an unmeasured region the value is 100 and the
            // weight 0.5, which gives 200 again.
            l[x] = cv::saturate_cast<uchar>(w[x] > 0.0f ? v[x] / w[x] : 0.0f);
        }
    }
    cv::Mat painted;
    cv::applyColorMap(level, painted, cv::COLORMAP_TURBO);
    painted.copyTo(colour(box));
}

void drawBar(cv::Mat& canvas, int left, double least, double most)
{
    // The margins hold the title above and half a label below; a picture under 80 rows leaves less
    // than 20 for the bar and gets none.
    const int top = 36, bottom = canvas.rows - 24;
    if (bottom - top < 20)
        return;
    cv::Mat ramp(bottom - top, 1, CV_8UC1);
    for (int y = 0; y < ramp.rows; ++y)
        ramp.at<uchar>(y) = cv::saturate_cast<uchar>(255.0 * (ramp.rows - 1 - y) / std::max(1, ramp.rows - 1));
    cv::Mat colours;
    cv::applyColorMap(ramp, colours, cv::COLORMAP_TURBO);
    cv::resize(colours, colours, cv::Size(kBarWidth, ramp.rows), 0, 0, cv::INTER_NEAREST);
    colours.copyTo(canvas(cv::Rect(left, top, kBarWidth, ramp.rows)));
    cv::rectangle(canvas, cv::Rect(left - 1, top - 1, kBarWidth + 2, ramp.rows + 2), kText, 1);
    cv::putText(canvas, "sigma, px", cv::Point(left - 8, 22), kFont, 0.45, kText, 1, cv::LINE_AA);
    constexpr int kTicks = 5;
    for (int t = 0; t < kTicks; ++t) {
        const double share = static_cast<double>(t) / (kTicks - 1);
        // The lowest tick sits on the ramp's last row, level 0, and the highest on its first,
        // level 255, so each label stands at the colour of its sigma.
        const int y = bottom - 1 - cvRound(share * (ramp.rows - 1));
        cv::line(canvas, cv::Point(left + kBarWidth, y), cv::Point(left + kBarWidth + 5, y), kText, 1);
        cv::putText(canvas, cv::format("%.2f", least + share * (most - least)),
                    cv::Point(left + kBarWidth + 8, y + 5), kFont, 0.42, kText, 1, cv::LINE_AA);
    }
}

}  // namespace

cv::Mat makeBlurMapPicture(const cv::Mat& input, const BlurMap& map)
{
    cv::Mat gray, frame;
    cv::normalize(input, gray, 0, 255, cv::NORM_MINMAX, CV_8U);
    cv::cvtColor(gray, frame, cv::COLOR_GRAY2BGR);
    cv::Mat canvas(frame.rows, frame.cols + kPanelWidth, CV_8UC3, kPanel);
    double least = 0.0, most = 0.0;
    if (!map.x.empty() && !map.y.empty()) {
        rangeOf(map.sigma, least, most);
        if (std::isfinite(least)) {
            cv::Mat colour, where;
            overlayOf(map, levelsOf(map.sigma, least, most), frame.size(), colour, where);
            cv::Mat blended;
            cv::addWeighted(colour, kOpacity, frame, 1.0 - kOpacity, 0.0, blended);
            // The mask keeps the grey at full brightness where nothing was measured; blending
            // alone would darken it toward the overlay's black.
            blended.copyTo(frame, where);
            for (const BlurMap::Edge& e : map.edges) {
                // A wide black line under a thin white one shows up against any colour of the map.
                cv::line(frame, e.from, e.to, cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
                cv::line(frame, e.from, e.to, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
            }
            frame.copyTo(canvas(cv::Rect(0, 0, frame.cols, frame.rows)));
            drawBar(canvas, frame.cols + 14, least, most);
            return canvas;
        }
    }
    frame.copyTo(canvas(cv::Rect(0, 0, frame.cols, frame.rows)));
    cv::putText(canvas, "no blur map", cv::Point(frame.cols + 8, 22), kFont, 0.45, kText, 1, cv::LINE_AA);
    return canvas;
}

}  // namespace sorvel::tool
