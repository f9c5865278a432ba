// sorvel_colour_evaluate: colour images through the public interface, on
// real photographs: the chessboard pictures Debian's opencv-doc ships
// (left01..14.jpg, right01..14.jpg, 640 x 480), tinted three ways, blurred
// by a Gaussian of 2 px, with noise, 8-bit, given the board (its inner
// corners as cv::findChessboardCorners finds them in the sharp picture).
//
//   sorvel_colour_evaluate [DIR]    DIR: where the pictures are (default
//                                   /usr/share/doc/opencv-doc/examples/data)
//
// Two routes to a colour result, each against the sharp tinted picture on
// the board (the hull of its corners), after the best gain and offset, as a
// ratio to the blurred input's error:
//   channels   every colour channel deconvolved with the luminance's PSF
//              (the library's route), K 0.01 and K from each one's noise;
//   luminance  the luminance alone deblurred, its chroma (YCrCb) kept.
// Per noise level: the worst channel's ratio (median and worst case over
// the pictures), the luminance's and the chroma's (median), and the
// pictures refused.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>

#include "quantile.h"
#include "restoration_error.h"

namespace {

using sorvel::bench::quantile;
using sorvel::scene::fittedRmsError;

constexpr double kBlurSigma = 2.0;
const cv::Size kInnerCorners(9, 6);

// Gains of blue, green and red.
const cv::Scalar kTints[] = {{0.55, 0.8, 1.0}, {1.0, 0.85, 0.6}, {0.5, 1.0, 0.7}};

struct Photo {
    std::string name;
    cv::Mat grey;                 // CV_32FC1, 8-bit levels
    std::vector<cv::Point> corners;  // the four outermost inner corners: the board's extent
    cv::Mat board;                // CV_8UC1 mask: the hull of the inner corners
};

// The pictures whose board the detector finds; the others are counted.
std::vector<Photo> photos(const std::string& dir, int& missing, int& undetected)
{
    std::vector<Photo> found;
    for (const char* side : {"left", "right"})
        for (int i = 1; i <= 14; ++i) {
            const std::string name = cv::format("%s%02d.jpg", side, i);
            const cv::Mat grey8 = cv::imread(dir + "/" + name, cv::IMREAD_GRAYSCALE);
            if (grey8.empty()) {
                ++missing;
                continue;
            }
            std::vector<cv::Point2f> inner;
            if (!cv::findChessboardCorners(grey8, kInnerCorners, inner)) {
                ++undetected;
                continue;
            }
            Photo p;
            p.name = name;
            grey8.convertTo(p.grey, CV_32F);
            const int last = kInnerCorners.width - 1, bottom = kInnerCorners.width * (kInnerCorners.height - 1);
            for (int at : {0, last, bottom + last, bottom})
                p.corners.push_back(inner[static_cast<std::size_t>(at)]);
            std::vector<cv::Point> hull;
            cv::convexHull(std::vector<cv::Point>(inner.begin(), inner.end()), hull);
            p.board = cv::Mat::zeros(grey8.size(), CV_8UC1);
            cv::fillConvexPoly(p.board, hull, cv::Scalar(255));
            found.push_back(p);
        }
    return found;
}

cv::Mat channel(const cv::Mat& image, int c)
{
    cv::Mat plane;
    cv::extractChannel(image, plane, c);
    return plane;
}

// The worst of the three channels' error ratios, and the luminance's and
// the chroma's (the larger of Cr and Cb).
struct Ratios {
    double worstChannel = 0, luminance = 0, chroma = 0;
};

Ratios ratiosOf(const cv::Mat& result, const cv::Mat& blurred, const cv::Mat& sharp, const cv::Mat& board)
{
    Ratios r;
    for (int c = 0; c < 3; ++c)
        r.worstChannel = std::max(r.worstChannel, fittedRmsError(channel(result, c), channel(sharp, c), board) /
                                                      fittedRmsError(channel(blurred, c), channel(sharp, c), board));
    cv::Mat y[3];
    for (const auto& [from, into] : {std::pair{&result, 0}, std::pair{&blurred, 1}, std::pair{&sharp, 2}})
        cv::cvtColor(*from, y[into], cv::COLOR_BGR2YCrCb);
    const auto ratio = [&](int c) {
        return fittedRmsError(channel(y[0], c), channel(y[2], c), board) /
               fittedRmsError(channel(y[1], c), channel(y[2], c), board);
    };
    r.luminance = ratio(0);
    r.chroma = std::max(ratio(1), ratio(2));
    return r;
}

// The library's route: the 16-bit BGR call on the widened samples, as the
// tool makes it; float, 8-bit levels.
cv::Mat byChannels(const cv::Mat& input8, cv::Size cells, const std::vector<cv::Point>& corners, double k,
                   std::optional<double> trueSigma = std::nullopt)
{
    cv::Mat wide, out, levels;
    input8.convertTo(wide, CV_16U, 257.0);
    sorvel::Options o;
    o.noiseToSignal = k;
    o.sigma = trueSigma;
    sorvel::deblur(wide, out, cells, corners, o);
    out.convertTo(levels, CV_32F, 1.0 / 257.0);
    return levels;
}

// The luminance alone, at 16 bits, its chroma kept.
cv::Mat byLuminance(const cv::Mat& input8, cv::Size cells, const std::vector<cv::Point>& corners)
{
    cv::Mat levels, ycc;
    input8.convertTo(levels, CV_32F);
    cv::cvtColor(levels, ycc, cv::COLOR_BGR2YCrCb);
    cv::Mat planes[3];
    cv::split(ycc, planes);
    cv::Mat y16, out;
    planes[0].convertTo(y16, CV_16U, 257.0);
    sorvel::deblur(y16, out, cells, corners);
    out.convertTo(planes[0], CV_32F, 1.0 / 257.0);
    cv::Mat merged, bgr;
    cv::merge(planes, 3, merged);
    cv::cvtColor(merged, bgr, cv::COLOR_YCrCb2BGR);
    return bgr;
}

struct Route {
    const char* name;
    std::vector<double> worst{}, luminance{}, chroma{};
    int refused = 0;
};

void add(Route& route, const Ratios& r)
{
    route.worst.push_back(r.worstChannel);
    route.luminance.push_back(r.luminance);
    route.chroma.push_back(r.chroma);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/usr/share/doc/opencv-doc/examples/data";
    int missing = 0, undetected = 0;
    const std::vector<Photo> all = photos(dir, missing, undetected);
    if (all.empty()) {
        std::fprintf(stderr, "no chessboard pictures in %s (Debian: apt-get install opencv-doc)\n",
                     dir.c_str());
        return 1;
    }
    std::printf("%zu pictures with their board found, %d without, %d missing; 3 tints each, "
                "Gaussian blur %.1f px, 8-bit\n\n",
                all.size(), undetected, missing, kBlurSigma);
    std::printf("| noise (8-bit counts) | route | worst channel, median / worst | luminance, median | "
                "chroma, median | refused |\n|---|---|---|---|---|---|\n");
    const cv::Size cells(kInnerCorners.width - 1, kInnerCorners.height - 1);
    for (const double noise : {0.0, 1.0, 3.0, 6.0}) {
        Route routes[] = {{"channels, K 0.01"},
                          {"channels, K from the noise"},
                          {"luminance only, K 0.01"},
                          {"channels, the true PSF, K from the noise"}};
        cv::RNG rng(7);
        for (const Photo& p : all)
            for (const cv::Scalar& tint : kTints) {
                cv::Mat grey3, sharp, blurred, noisy(p.grey.size(), CV_32FC3), input8, blurredLevels;
                cv::merge(std::vector<cv::Mat>(3, p.grey), grey3);
                cv::multiply(grey3, tint, sharp);
                cv::GaussianBlur(sharp, blurred, cv::Size(), kBlurSigma);
                rng.fill(noisy, cv::RNG::NORMAL, 0.0, noise);
                cv::Mat(blurred + noisy).convertTo(input8, CV_8U);
                input8.convertTo(blurredLevels, CV_32F);
                const std::vector<cv::Point>& corners = p.corners;
                const auto run = [&](Route& route, const auto& call) {
                    try {
                        add(route, ratiosOf(call(), blurredLevels, sharp, p.board));
                    } catch (const cv::Exception&) {
                        ++route.refused;
                    }
                };
                run(routes[0], [&] { return byChannels(input8, cells, corners, 0.01); });
                run(routes[1], [&] {
                    return byChannels(input8, cells, corners, sorvel::kAutoNoiseToSignal);
                });
                run(routes[2], [&] { return byLuminance(input8, cells, corners); });
                run(routes[3], [&] {
                    return byChannels(input8, cells, corners, sorvel::kAutoNoiseToSignal, kBlurSigma);
                });
            }
        for (const Route& r : routes)
            std::printf("| %.0f | %s | %.3f / %.3f | %.3f | %.3f | %d |\n", noise, r.name,
                        quantile(r.worst, 0.5), quantile(r.worst, 1.0), quantile(r.luminance, 0.5),
                        quantile(r.chroma, 0.5), r.refused);
    }
    return 0;
}
