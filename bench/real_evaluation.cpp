// sorvel_grid_evaluate real: the four dot-grid photographs of Debian's
// visp-images-data (calibration/grid36-0*.pgm: 6 x 6 dark dots on paper,
// 640 x 480, 8-bit) as taken and blurred, the photograph the sharp truth of
// its blurred copies and its dots' centroids the truth of the points found.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>

#include "camera_scene.h"
#include "grid_check.h"
#include "grid_evaluation.h"

namespace sorvel::bench {

namespace {

using sorvel::scene::CameraBlur;
using sorvel::scene::CameraBlurKind;
using sorvel::scene::CameraEncoding;
using sorvel::scene::CameraNoise;
using sorvel::scene::CameraNoiseKind;

struct Dots {
    std::vector<cv::Point2d> centres;
    std::vector<double> pitch;  // to the nearest other dot
    cv::Mat board;              // the dots' hull and half a pitch around it
};

// The dark dots of a photograph: compact components of its Otsu threshold
// of a dot's size, clear of the frame's border; the 36 of the most typical
// size where more are left (the printed digits beside some are far smaller).
Dots dotsOf(const cv::Mat& photo)
{
    cv::Mat eight, dark, labels, stats, centroids;
    photo.convertTo(eight, CV_8U, 1.0 / 257.0);
    cv::GaussianBlur(eight, eight, cv::Size(), 1.0);
    cv::threshold(eight, dark, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    const int n = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8, CV_32S);
    std::vector<std::pair<int, cv::Point2d>> found;
    for (int i = 1; i < n; ++i) {
        const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        const bool clear = x > 0 && y > 0 && x + w < photo.cols && y + h < photo.rows;
        const bool compact = area >= 150 && w <= 2 * h && h <= 2 * w && area >= 0.6 * w * h;
        if (clear && compact)
            found.push_back({area, {centroids.at<double>(i, 0), centroids.at<double>(i, 1)}});
    }
    if (found.size() > 36) {
        std::vector<int> areas;
        for (const auto& f : found)
            areas.push_back(f.first);
        std::nth_element(areas.begin(), areas.begin() + areas.size() / 2, areas.end());
        const int median = areas[areas.size() / 2];
        std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
            return std::abs(a.first - median) < std::abs(b.first - median);
        });
        found.resize(36);
    }
    Dots d;
    for (const auto& f : found)
        d.centres.push_back(f.second);
    for (const cv::Point2d& c : d.centres) {
        double nearest = HUGE_VAL;
        for (const cv::Point2d& o : d.centres)
            if (o != c)
                nearest = std::min(nearest, cv::norm(o - c));
        d.pitch.push_back(nearest);
    }
    d.board = cv::Mat::zeros(photo.size(), CV_8UC1);
    if (d.centres.size() >= 3) {
        std::vector<cv::Point> points, hull;
        for (const cv::Point2d& c : d.centres)
            points.emplace_back(cvRound(c.x), cvRound(c.y));
        cv::convexHull(points, hull);
        cv::fillConvexPoly(d.board, hull, cv::Scalar(255));
        std::vector<double> p = d.pitch;
        std::nth_element(p.begin(), p.begin() + p.size() / 2, p.end());
        const int r = static_cast<int>(0.5 * p[p.size() / 2]);
        cv::dilate(d.board, d.board, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1)));
    }
    return d;
}

struct Condition {
    const char* name;
    CameraBlur blur;
    CameraNoise noise;
};

const Condition kConditions[] = {
    {"as taken", CameraBlur{}, CameraNoise{}},
    {"Gaussian 1.5, noise 100", blurOf(CameraBlurKind::gaussian, 1.5),
     noiseOf(CameraNoiseKind::gaussian, 100.0, CameraEncoding::sixteenBit)},
    {"Gaussian 2.5, noise 100", blurOf(CameraBlurKind::gaussian, 2.5),
     noiseOf(CameraNoiseKind::gaussian, 100.0, CameraEncoding::sixteenBit)},
    {"disc 3, noise 100", blurOf(CameraBlurKind::disc, 3.0),
     noiseOf(CameraNoiseKind::gaussian, 100.0, CameraEncoding::sixteenBit)},
    {"JPEG, Gaussian 2", blurOf(CameraBlurKind::gaussian, 2.0),
     noiseOf(CameraNoiseKind::none, 0.0, CameraEncoding::jpeg)},
};
constexpr int kConditionCount = static_cast<int>(std::size(kConditions));

struct Judged {
    FoundGrid found;
    sorvel::scene::PointsCheck points;
    Restoration defaults, truePsf;
};

Judged judge(const cv::Mat& image, const cv::Mat& photo, const Dots& dots, const Condition& c)
{
    Judged j;
    j.found = findGridIn(image);
    if (j.found.found && !j.found.grid.points.empty())
        j.points = sorvel::scene::checkPoints(j.found.grid.points, {}, dots.centres, {}, dots.pitch);
    if (c.blur.kind == CameraBlurKind::none)
        return j;  // the photograph is its own truth: nothing to judge a restoration by
    j.defaults = restoreWith(image, photo, dots.board, [&](cv::Mat& out) { return sorvel::deblur(image, out); });
    sorvel::Options o;
    if (c.blur.kind == CameraBlurKind::disc)
        o.disc = c.blur.size;
    else
        o.sigma = c.blur.size;
    j.truePsf = restoreWith(image, photo, dots.board, [&](cv::Mat& out) { return sorvel::deblur(image, out, o); });
    return j;
}

}  // namespace

void evaluateReal(bool verbose)
{
    const std::string root = vispImages();
    std::printf("\nReal photographs: the dot grids of visp-images-data (calibration/grid36-0*.pgm), as taken and "
                "blurred; the photograph the truth of its blurred copies, its dots' centroids the truth of the "
                "points found (on a dot: within 0.25 of the pitch of its centroid)\n");
    std::vector<cv::Mat> photos;
    std::vector<std::string> names;
    for (const std::string& file : root.empty() ? std::vector<std::string>() : filesIn(root + "/calibration", "grid36-0", ".pgm")) {
        const std::string name = "calibration/" + file;
        const cv::Mat photo = readGray16(root + "/" + name);
        if (!photo.empty()) {
            photos.push_back(photo);
            names.push_back(name);
        }
    }
    if (photos.empty()) {
        std::printf("n/a: visp-images-data is not installed (scripts/evaluate.sh installs it)\n");
        return;
    }
    const int n = static_cast<int>(photos.size());
    std::vector<Dots> dots;
    for (const cv::Mat& photo : photos)
        dots.push_back(dotsOf(photo));
    std::vector<std::vector<Judged>> judged(n, std::vector<Judged>(kConditionCount));
    forEachScene(n * kConditionCount, [&](int k) {
        const int i = k / kConditionCount, c = k % kConditionCount;
        cv::Mat sharp, beyond, psf, sigmaMap, image = photos[i];
        photos[i].convertTo(sharp, CV_32F);
        if (kConditions[c].blur.kind != CameraBlurKind::none) {
            constexpr int margin = 16;
            cv::copyMakeBorder(sharp, beyond, margin, margin, margin, margin, cv::BORDER_REFLECT);
            CameraNoise noise = kConditions[c].noise;
            noise.jpegQuality = 70 + 8 * i % 26;
            image = sorvel::scene::takePicture(beyond, margin, kConditions[c].blur, noise,
                                               static_cast<std::uint64_t>(k) + 1, psf, sigmaMap);
        }
        judged[i][c] = judge(image, sharp, dots[i], kConditions[c]);
    });
    for (int i = 0; i < n; ++i)
        std::printf("%s: %zu dots found by threshold\n", names[i].c_str(), dots[i].centres.size());
    if (verbose)
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < kConditionCount; ++c) {
                const Judged& j = judged[i][c];
                std::printf("%s, %s: %s", names[i].c_str(), kConditions[c].name,
                            j.found.found ? cv::format("found %dx%d cells, pitch %.2f x %.2f, %d points (%d off)",
                                                       j.found.grid.cells.width, j.found.grid.cells.height,
                                                       j.found.grid.pitch.x, j.found.grid.pitch.y, j.points.found,
                                                       j.points.offBoard).c_str()
                                          : ("REFUSED " + j.found.reason).c_str());
                if (j.defaults.done)
                    std::printf("; deblurred: board %s, band %s", figure(j.defaults.board).c_str(),
                                figure(j.defaults.band).c_str());
                else if (!j.defaults.reason.empty())
                    std::printf("; deblur refused: %s", j.defaults.reason.c_str());
                std::printf("\n");
            }
    std::printf("| condition | found | points on the dots | deblurred | board ratio, median / worst | true PSF "
                "given | band no worse |\n|---|---|---|---|---|---|---|\n");
    for (int c = 0; c < kConditionCount; ++c) {
        int found = 0, withPoints = 0, pointsFound = 0, pointsOff = 0, deblurred = 0, bandOk = 0;
        std::vector<double> board, trueBoard;
        Reasons refusals;
        for (int i = 0; i < n; ++i) {
            const Judged& j = judged[i][c];
            found += j.found.found ? 1 : 0;
            if (j.found.found && j.points.found > 0) {
                ++withPoints;
                pointsFound += j.points.found;
                pointsOff += j.points.offBoard;
            }
            if (j.defaults.done) {
                ++deblurred;
                board.push_back(j.defaults.board);
                bandOk += j.defaults.band <= 1.0 ? 1 : 0;
            } else if (!j.defaults.reason.empty()) {
                refusals.add(j.defaults.reason);
            }
            if (j.truePsf.done)
                trueBoard.push_back(j.truePsf.board);
        }
        const bool judgedHere = kConditions[c].blur.kind != CameraBlurKind::none;
        std::printf("| %s | %d of %d | %s | %s | %s | %s | %s |\n", kConditions[c].name, found, n,
                    withPoints ? cv::format("%d of %d", pointsFound - pointsOff, pointsFound).c_str() : "n/a",
                    judgedHere ? cv::format("%d of %d (refused: %s)", deblurred, n, refusals.text().c_str()).c_str()
                               : "n/a",
                    medianWorst(board).c_str(), medianWorst(trueBoard).c_str(),
                    judgedHere ? cv::format("%d of %d", bandOk, deblurred).c_str() : "n/a");
    }
}

}  // namespace sorvel::bench
