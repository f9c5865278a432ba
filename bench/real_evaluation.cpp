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

// One row of the result table; its name is printed as the row's label, and its blur and noise are
// applied alike to every photograph.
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
// Taken from the array, so a row added above reaches the loops and the task numbering with no
// other change.
constexpr int kConditionCount = static_cast<int>(std::size(kConditions));

// The outcome for one photograph under one condition. A restoration that is neither done nor has a
// reason was not tried, which the printing relies on to tell it from a refusal.
struct Judged {
    FoundGrid found;
    sorvel::scene::PointsCheck points;
    Restoration defaults, truePsf;
};

// Searches the image for the grid, checks its points against the dots' centroids, then restores
// the image twice, once with the library left to itself and once with the blur given, both
// measured against the photo over the same board.
Judged judge(const cv::Mat& image, const cv::Mat& photo, const Dots& dots, const Condition& c)
{
    Judged j;
    j.found = findGridIn(image);
    // Without a grid or without points in it, the check keeps its initial value, and the summary
    // leaves it out of the points column.
    if (j.found.found && !j.found.grid.points.empty())
        j.points = sorvel::scene::checkPoints(j.found.grid.points, {}, dots.centres, {}, dots.pitch);
    if (c.blur.kind == CameraBlurKind::none)
        return j;  // the photograph is its own truth: nothing to judge a restoration by
    j.defaults = restoreWith(image, photo, dots.board, [&](cv::Mat& out) { return sorvel::deblur(image, out); });
    // Just one of the two blur fields is set, the one matching the condition's kind; the other
    // keeps its default.
    sorvel::Options o;
    if (c.blur.kind == CameraBlurKind::disc)
        o.disc = c.blur.size;
    else
        o.sigma = c.blur.size;
    j.truePsf = restoreWith(image, photo, dots.board, [&](cv::Mat& out) { return sorvel::deblur(image, out, o); });
    return j;
}

}  // namespace

// Works in three passes: load the photographs and their dots, fill a table of results by
// photograph and condition, then print from that table, so the output order does not depend on the
// order in which the scenes were run.
void evaluateReal(bool verbose)
{
    std::printf("\nReal photographs: the dot grids of visp-images-data (calibration/grid36-0*.pgm), as taken and "
                "blurred; the photograph the truth of its blurred copies, its dots' centroids the truth of the "
                "points found (on a dot: within 0.25 of the pitch of its centroid)\n");
    std::vector<cv::Mat> photos;
    std::vector<std::string> names;
    for (const Photograph& p : dotGridPhotographs()) {
        photos.push_back(p.image);
        names.push_back(p.name);
    }
    if (photos.empty()) {
        std::printf("n/a: visp-images-data is not installed (scripts/evaluate.sh installs it)\n");
        return;
    }
    const int n = static_cast<int>(photos.size());
    // Found once per photograph from the unblurred image, since all its conditions are judged
    // against the same centroids.
    std::vector<Dots> dots;
    for (const cv::Mat& photo : photos)
        dots.push_back(dotsOf(photo));
    // Sized in full beforehand, so each task writes a slot of its own and no vector grows while
    // scenes run.
    std::vector<std::vector<Judged>> judged(n, std::vector<Judged>(kConditionCount));
    forEachScene(n * kConditionCount, [&](int k) {
        // Splits the task number into photograph and condition: with five conditions, k = 7 gives
        // photograph 1, condition 2.
        const int i = k / kConditionCount, c = k % kConditionCount;
        // The image starts as a header sharing the photograph's pixels; a blurred condition
        // assigns it a new picture instead, and the photograph stays as loaded for the other
        // tasks.
        cv::Mat sharp, beyond, psf, sigmaMap, image = photos[i];
        photos[i].convertTo(sharp, CV_32F);
        if (kConditions[c].blur.kind != CameraBlurKind::none) {
            // The reflected border gives the blur scene content beyond the photograph's edges,
            // where it would otherwise have none to draw on.
            constexpr int margin = 16;
            cv::copyMakeBorder(sharp, beyond, margin, margin, margin, margin, cv::BORDER_REFLECT);
            CameraNoise noise = kConditions[c].noise;
            // Evaluated as 70 + ((8 * i) % 26), which stays within 70 to 95: photographs 0 to 3
            // get 70, 78, 86 and 94.
            noise.jpegQuality = 70 + 8 * i % 26;
            // The seed comes from the task number, so each picture has its own and a rerun repeats
            // it.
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
                // The formatted strings are temporaries that live until the end of the whole
                // printf statement, so their c_str() pointers hold for the call; storing such a
                // pointer first would leave it dangling.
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
            // Points are pooled over the photographs, so one with more points found weighs more in
            // this column.
            if (j.found.found && j.points.found > 0) {
                ++withPoints;
                pointsFound += j.points.found;
                pointsOff += j.points.offBoard;
            }
            if (j.defaults.done) {
                ++deblurred;
                board.push_back(j.defaults.board);
                // A ratio of exactly 1 counts as no worse. The count is printed out of the
                // deblurred images, not out of all photographs.
                bandOk += j.defaults.band <= 1.0 ? 1 : 0;
            } else if (!j.defaults.reason.empty()) {
                refusals.add(j.defaults.reason);
            }
            if (j.truePsf.done)
                trueBoard.push_back(j.truePsf.board);
        }
        // Without a blur no restoration was tried, so its columns show n/a rather than a
        // misleading 0 of n.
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
