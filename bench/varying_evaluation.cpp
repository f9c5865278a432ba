// sorvel_grid_evaluate varying: a blur that changes across the frame.
// Camera-like chessboards (camera_scene.h) whose Gaussian's sigma rises
// linearly across the frame or from its centre, and the dot-grid
// photographs of visp-images-data blurred that way: how much of the board
// the blur map measures and how well, and what the default call makes of
// the board against one measured PSF; and on uniform blurs, that the
// default is no worse than one measured PSF.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>

#include "camera_scene.h"
#include "grid_evaluation.h"
#include "quantile.h"

namespace sorvel::bench {

namespace {

using sorvel::scene::CameraBlur;
using sorvel::scene::CameraBlurKind;
using sorvel::scene::CameraEncoding;
using sorvel::scene::CameraFrame;
using sorvel::scene::CameraNoiseKind;

// Shared by the chessboards and the photographs, so that both tables are taken at the same noise.
const sorvel::scene::CameraNoise kNoise100 = noiseOf(CameraNoiseKind::gaussian, 100.0, CameraEncoding::sixteenBit);

// name is also the key by which photographs() gathers its results: conditions with equal names
// fall into one row.
struct Condition {
    const char* name;
    CameraBlur blur;
};

// size and size2 hold the sigmas at the two ends of the change, so from and to are in pixels;
// angleDeg sets the direction of a linear one.
CameraBlur varying(CameraBlurKind kind, double from, double to, double angleDeg = 0.0)
{
    CameraBlur b;
    b.kind = kind;
    b.size = from;
    b.size2 = to;
    b.angleDeg = angleDeg;
    return b;
}

// Tells the truth functions where to read sigma: from the per-pixel map for these kinds, from the
// blur's single size otherwise.
bool isVarying(const CameraBlur& b)
{
    return b.kind == CameraBlurKind::linear || b.kind == CameraBlurKind::radial;
}

// The map against the truth, over the regions whose centre lies on the
// board's cells: how many there are, how many are measured, how many of
// those within 10 % of the true sigma.
struct MapCheck {
    // Each count is a subset of the one before, so regions >= measured >= within.
    int regions = 0, measured = 0, within = 0;
    double worst = 0.0;  // the largest relative error of a measured region
};

// `truth(x, y)`: the sigma the map should read at a pixel.
template <class Truth>
MapCheck checkMap(const sorvel::BlurMap& map, const cv::Mat& board, Truth truth)
{
    // Each region is judged at one pixel, its centre with the fraction cut off. map.sigma has a
    // row for each entry of map.y and a column for each of map.x.
    MapCheck c;
    for (std::size_t j = 0; j < map.y.size(); ++j)
        for (std::size_t i = 0; i < map.x.size(); ++i) {
            const int x = static_cast<int>(map.x[i]), y = static_cast<int>(map.y[j]);
            // The bounds must be tested before the mask is read, since a region's centre may lie
            // outside the image.
            if (x < 0 || y < 0 || x >= board.cols || y >= board.rows || !board.at<uchar>(y, x))
                continue;
            const double t = truth(x, y);
            // A NaN truth means that there is nothing to compare with, so the region is not
            // counted at all; a NaN in the map, further down, is a region counted but not
            // measured.
            if (std::isnan(t))
                continue;
            ++c.regions;
            const double s = map.sigma.at<double>(static_cast<int>(j), static_cast<int>(i));
            if (std::isnan(s))
                continue;
            ++c.measured;
            // Relative to the truth and without sign: with a true sigma of 2, a reading of 2.15
            // gives 0.075 and counts as within 10 %, while 1.7 gives 0.15 and does not.
            const double error = std::abs(s / t - 1.0);
            c.within += error <= 0.1 ? 1 : 0;
            c.worst = std::max(c.worst, error);
        }
    return c;
}

// Holds two independent results: what measure made of the image, and what the two deblurring calls
// did. One may be refused while the other succeeds.
struct Judged {
    bool mapped = false;  // measure gave a report
    std::string reason;   // or why not
    MapCheck map;
    bool varies = false;
    Restoration defaults, measured;
};

template <class Truth>
Judged judge(const cv::Mat& image, const cv::Mat& sharp, const cv::Mat& board, Truth truth)
{
    Judged j;
    // A refusal leaves the map's counts at zero and varies false, and the deblurring below is
    // still tried.
    try {
        const sorvel::Report r = sorvel::measure(image);
        j.mapped = true;
        j.map = checkMap(r.blurMap, board, truth);
        j.varies = r.blurMap.varies;
    } catch (const cv::Exception& e) {
        j.reason = e.err;
    }
    // Both calls get the same image, truth and board, so their board errors differ by the choice
    // of PSF alone.
    j.defaults = restoreWith(image, sharp, board, [&](cv::Mat& out) { return sorvel::deblur(image, out); });
    sorvel::Options one;
    one.psf = sorvel::PsfModel::measured;
    j.measured = restoreWith(image, sharp, board, [&](cv::Mat& out) { return sorvel::deblur(image, out, one); });
    return j;
}

// Sums the scenes of one condition. Region counts are pooled, so a scene with many regions weighs
// more in the percentages, while the board ratios enter once per scene.
struct Row {
    int scenes = 0, mapped = 0, varies = 0, tiled = 0;
    MapCheck map;
    std::vector<double> board, measured, overMeasured;
    Reasons refusals;

    void add(const Judged& j)
    {
        ++scenes;
        mapped += j.mapped ? 1 : 0;
        varies += j.varies ? 1 : 0;
        map.regions += j.map.regions;
        map.measured += j.map.measured;
        map.within += j.map.within;
        map.worst = std::max(map.worst, j.map.worst);
        // A scene that the default call refuses still counts in scenes and in the map's figures,
        // but gives no ratio, not even for the measured PSF. So board.size() plus the refusals
        // equals scenes.
        if (!j.defaults.done) {
            refusals.add(j.defaults.reason);
            return;
        }
        tiled += j.defaults.report.psfModel == sorvel::PsfModel::varying ? 1 : 0;
        board.push_back(j.defaults.board);
        // The quotient is taken scene by scene before any median: 0.45 by default against 0.50
        // with one PSF gives 0.9, and a value below 1 favours the default. Its median need not
        // equal the quotient of the two median columns.
        if (j.measured.done) {
            measured.push_back(j.measured.board);
            overMeasured.push_back(j.defaults.board / j.measured.board);
        }
    }
    void print(const char* name) const
    {
        // The tests for zero keep the percentages from dividing by zero when no region had a truth
        // or none was measured.
        const std::string share =
            map.regions ? cv::format("%d of %d (%.0f %%)", map.measured, map.regions, 100.0 * map.measured / map.regions)
                        : std::string("n/a");
        const std::string right =
            map.measured ? cv::format("%d of %d (%.0f %%)", map.within, map.measured, 100.0 * map.within / map.measured)
                         : std::string("n/a");
        // tiled is given out of the scenes that were deblurred, not out of all scenes.
        std::printf("| %s | %d of %d | %s | %s | %s | %d | %d of %zu | %s | %s | %s | %d |\n", name, mapped, scenes,
                    share.c_str(), right.c_str(), figure(100.0 * map.worst, "%.1f").c_str(), varies, tiled,
                    board.size(), medianWorst(board).c_str(), medianWorst(measured).c_str(),
                    medianWorst(overMeasured, "%.3f").c_str(), refusals.total());
    }
};

void printHeader()
{
    std::printf("| condition | mapped | regions over the board measured | of those within 10 %% | worst error %% | "
                "map varies | deblurred by tiles | board ratio, default, median / worst | one measured PSF | "
                "default / one measured PSF | refused |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
}

std::string describe(const char* what, const Judged& j)
{
    std::string line = std::string(what) + ": ";
    // Once measure has refused, the line ends here and says nothing of the deblurring calls.
    if (!j.mapped)
        return line + "measure refused: " + j.reason + "\n";
    line += cv::format("map %d of %d measured, %d within 10 %% (worst %.1f %%)%s", j.map.measured, j.map.regions,
                       j.map.within, 100.0 * j.map.worst, j.varies ? ", varies" : "");
    if (j.defaults.done)
        line += cv::format(" | default (%s) %s, measured %s", j.defaults.report.psfModel == sorvel::PsfModel::varying
                                                                  ? "tiles" : "one PSF",
                           figure(j.defaults.board, "%.3f").c_str(), figure(j.measured.board, "%.3f").c_str()) +
                " | " + j.defaults.report.psfReason;
    else
        line += " | refused: " + j.defaults.reason;
    return line + "\n";
}

void cameraBoards(int count, bool verbose)
{
    const Condition conditions[] = {
        {"linear 1 -> 3.5 across the frame", varying(CameraBlurKind::linear, 1.0, 3.5)},
        {"radial 1 -> 3 from the centre", varying(CameraBlurKind::radial, 1.0, 3.0)},
        {"uniform Gaussian 2", blurOf(CameraBlurKind::gaussian, 2.0)},
    };
    const int n = static_cast<int>(std::size(conditions));
    std::printf("\nCamera-like chessboards, 640 x 480 (%d boards, each taken %d ways, noise 100): the blur map "
                "against the true sigma (the scene's, in quadrature with its lens's) over the regions whose centre "
                "is on the board's cells seen; the board's error after sorvel::deblur over the input's, with the "
                "defaults and with one measured PSF (PsfModel::measured)\n",
                count, n);
    // Indexed by board, then condition, and sized beforehand, so that each job fills its own row.
    std::vector<std::vector<Judged>> judged(count, std::vector<Judged>(n));
    std::vector<std::string> lines(count);
    forEachScene(count, [&](int i) {
        const std::uint64_t seed = static_cast<std::uint64_t>(i) + 1;
        // The seed draws the whole scene; then the pattern alone is overridden, so the boards
        // still differ in everything else that is drawn.
        sorvel::scene::CameraScene scene = sorvel::scene::drawCameraScene(seed);
        scene.pattern = sorvel::scene::LatticePattern::chessboard;
        // Rendered once and then retaken for each condition. retake changes f in place, so each
        // picture must be judged before the next one is taken.
        CameraFrame f = sorvel::scene::renderCameraScene(scene);
        // Variances add under convolution, so the lens's share is kept squared. With sharpSigma
        // 0.5 it is 0.25 - 0.0833 = 0.1667, and a scene sigma of 2 then has the truth
        // sqrt(4.1667), about 2.04.
        const double lens2 = f.sharpSigma * f.sharpSigma - 1.0 / 12.0;
        for (int c = 0; c < n; ++c) {
            CameraBlur blur = conditions[c].blur;
            // Replaces the condition's own angle, the same for all conditions of a board. As 37
            // and 360 share no factor, the first 360 seeds get different angles: seed 1 gives 37
            // degrees, seed 10 gives 10.
            blur.angleDeg = static_cast<double>(seed * 37 % 360);
            // Spacing the boards by 16 keeps the noise seeds distinct as long as there are at most
            // 16 conditions: board 1 uses 16 to 18, board 2 starts at 32.
            sorvel::scene::retake(f, blur, kNoise100, seed * 16 + static_cast<std::uint64_t>(c));
            judged[i][c] = judge(f.image, f.sharp, f.cells, [&](int x, int y) {
                const double s = isVarying(blur) ? f.sigmaMap.at<float>(y, x) : blur.size;
                return std::sqrt(s * s + lens2);
            });
            // Collected per board and printed after all jobs, so that lines of different boards do
            // not mix.
            if (verbose)
                lines[i] += describe(cv::format("seed %d, %s", i + 1, conditions[c].name).c_str(), judged[i][c]);
        }
    });
    if (verbose)
        for (const std::string& l : lines)
            std::fputs(l.c_str(), stdout);
    printHeader();
    for (int c = 0; c < n; ++c) {
        Row row;
        for (int i = 0; i < count; ++i)
            row.add(judged[i][c]);
        row.print(conditions[c].name);
    }
}

void photographs(bool verbose)
{
    const std::vector<Photograph> photos = dotGridPhotographs();
    std::printf("\nThe dot-grid photographs of visp-images-data blurred across the frame (linear: in 8 directions, "
                "45 degrees apart; radial: from the centre) and uniformly, noise 100: the photograph is the truth; "
                "the map against the added sigma in quadrature with the photograph's own blur (measured on it), "
                "the board the dots and half a pitch about them\n");
    if (photos.empty()) {
        std::printf("n/a: visp-images-data is not installed (scripts/evaluate.sh installs it)\n");
        return;
    }
    // Twelve conditions in all; the eight linear directions share a name and so a row.
    std::vector<Condition> conditions;
    for (int a = 0; a < 8; ++a)
        conditions.push_back({"linear 1 -> 3.5 across the frame", varying(CameraBlurKind::linear, 1.0, 3.5, 45.0 * a)});
    conditions.push_back({"radial 1 -> 3 from the centre", varying(CameraBlurKind::radial, 1.0, 3.0)});
    conditions.push_back({"uniform Gaussian 1.5", blurOf(CameraBlurKind::gaussian, 1.5)});
    conditions.push_back({"uniform Gaussian 2.5", blurOf(CameraBlurKind::gaussian, 2.5)});
    conditions.push_back({"uniform disc 3", blurOf(CameraBlurKind::disc, 3.0)});
    const int n = static_cast<int>(conditions.size()), count = static_cast<int>(photos.size());
    std::vector<double> own(photos.size());
    std::vector<cv::Mat> sharp(photos.size()), board(photos.size());
    for (std::size_t p = 0; p < photos.size(); ++p) {
        photos[p].image.convertTo(sharp[p], CV_32F);
        // Taken from the unblurred photograph, so that the same pixels are judged under every
        // blur.
        board[p] = dotsOf(photos[p].image).board;
        sorvel::Options o;
        o.psf = sorvel::PsfModel::measured;
        try {
            own[p] = sorvel::measure(photos[p].image, o).measuredSigma;
        } catch (const cv::Exception&) {
            // If the photograph's own blur can't be measured, the truth falls back to the added
            // sigma alone.
            own[p] = 0.0;
        }
    }
    std::vector<std::vector<Judged>> judged(count, std::vector<Judged>(n));
    forEachScene(count * n, [&](int k) {
        // Unpacks the flat job number: with 12 conditions, job 29 is photograph 2 and condition 5,
        // the linear blur at 225 degrees.
        const int p = k / n, c = k % n;
        constexpr int margin = 16;
        cv::Mat beyond, psf, sigmaMap;
        cv::copyMakeBorder(sharp[static_cast<std::size_t>(p)], beyond, margin, margin, margin, margin,
                           cv::BORDER_REFLECT);
        const CameraBlur& blur = conditions[static_cast<std::size_t>(c)].blur;
        const cv::Mat image = sorvel::scene::takePicture(beyond, margin, blur, kNoise100,
                                                         static_cast<std::uint64_t>(k) + 1, psf, sigmaMap);
        const double own2 = own[static_cast<std::size_t>(p)] * own[static_cast<std::size_t>(p)];
        judged[p][c] = judge(image, sharp[static_cast<std::size_t>(p)], board[static_cast<std::size_t>(p)],
                             [&](int x, int y) {
                                 // A disc's width is no Gaussian's: its map is not judged.
                                 const double s = isVarying(blur) ? sigmaMap.at<float>(y, x)
                                                  : blur.kind == CameraBlurKind::disc ? NAN
                                                                                      : blur.size;
                                 // Own blur 0.8 and added sigma 1.5 give sqrt(0.64 + 2.25) = 1.7.
                                 // The disc's NAN passes through the root, so checkMap skips its
                                 // regions and the row's map columns read n/a, while its board
                                 // ratios still count.
                                 return std::sqrt(s * s + own2);
                             });
    });
    if (verbose)
        for (int p = 0; p < count; ++p)
            for (int c = 0; c < n; ++c)
                std::fputs(describe(cv::format("%s (own blur %.2f px), %s %.0f deg", photos[static_cast<std::size_t>(p)].name.c_str(),
                                               own[static_cast<std::size_t>(p)], conditions[c].name,
                                               conditions[c].blur.angleDeg).c_str(),
                                    judged[p][c]).c_str(),
                           stdout);
    printHeader();
    // These names must match those of the conditions letter for letter; one without a match would
    // print an empty row. A linear row holds 8 scenes per photograph.
    for (const char* name : {"linear 1 -> 3.5 across the frame", "radial 1 -> 3 from the centre", "uniform Gaussian 1.5",
                             "uniform Gaussian 2.5", "uniform disc 3"}) {
        Row row;
        for (int p = 0; p < count; ++p)
            for (int c = 0; c < n; ++c)
                if (std::string(conditions[static_cast<std::size_t>(c)].name) == name)
                    row.add(judged[p][c]);
        row.print(name);
    }
}

}  // namespace

// count sets the number of chessboards alone; the photographs are as many as are found.
void evaluateVarying(int count, bool verbose)
{
    cameraBoards(count, verbose);
    photographs(verbose);
}

}  // namespace sorvel::bench
