// sorvel_psf_evaluate: the figures behind the README's measured-PSF section,
// through the public interface on generated scenes of known blur.
//   sorvel_psf_evaluate accuracy          sigma errors on generated grid scenes
//   sorvel_psf_evaluate restore           restored error, periodic against tapered edges
//   sorvel_psf_evaluate photo [N] [NOISE] photo-like boards: table against measured, K sweep
//   sorvel_psf_evaluate defaults [N] [NOISE] [K]
//                                         photo-like boards, the image alone, the defaults
//   sorvel_psf_evaluate generated [SEEDS] generated lattices, Gaussian and disc blurs, the
//                                         image alone: width within 5 %, shape, refusals
//   sorvel_psf_evaluate shape [N]         photo-like boards, Gaussian and disc blurs, three
//                                         noise levels: the shape chosen, K 0.01 and chosen,
//                                         against the true PSF
//   sorvel_psf_evaluate conditions [N] [cases]
//                                         real photographs and N photo-like boards, Gaussian
//                                         and disc blurs under six noises, the defaults against
//                                         the true PSF with the best constant K; every case
//   sorvel_psf_evaluate directions [N] [cases]
//                                         blurs that differ by direction; every case
//   sorvel_psf_evaluate picture FILE      the README's picture
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>

#include "lattice_scene.h"
#include "pattern_scene.h"
#include "photo_scene.h"
#include "psf_conditions.h"
#include "quantile.h"
#include "restoration_error.h"

namespace {

using sorvel::bench::quantile;

using sorvel::scene::Pattern;
using sorvel::scene::fittedRmsError;

// accuracy() crosses the three tables, 4 patterns by 5 pitches by 6 sigmas, which makes 120
// measurements per call; restore() uses only the patterns.
const Pattern kPatterns[] = {Pattern::chessboard, Pattern::squares, Pattern::discs, Pattern::lines};
const double kPitches[] = {8, 12, 16, 24, 32};
const double kSigmas[] = {1, 1.5, 2, 2.5, 3, 4};
// Width in pixels of the strip along the frame where edge handling shows. The band errors are
// taken inside it, and backgroundMask() keeps out of it.
constexpr int kBand = 40;

// The percentage of true entries: three out of four give 75. An empty list gives NAN, so that a
// row without cases does not pass for 0 %.
double share(const std::vector<bool>& v)
{
    return v.empty() ? NAN : 100.0 * static_cast<double>(std::count(v.begin(), v.end(), true)) /
                                 static_cast<double>(v.size());
}

// Stretched to the full range, as the figures were first made.
sorvel::Options options(sorvel::PsfModel psf, sorvel::Edges edges, double k = 0.01)
{
    sorvel::Options o;
    o.psf = psf;
    o.edges = edges;
    o.scale = sorvel::Scale::full;
    // Written even when the caller names no k, which then is 0.01 whatever the library's own
    // default may be. The fixed-K tables depend on that.
    o.noiseToSignal = k;
    return o;
}

// The exported class's call.
sorvel::Options tableOptions()
{
    return options(sorvel::PsfModel::table, sorvel::Edges::periodic);
}

// The measured report, or measured == false with the reason.
struct Attempt {
    // Turned true only after the library call has returned; until then the report holds defaults.
    bool measured = false;
    sorvel::Report report;
    std::string reason;
};

// Turns a cv::Exception into an Attempt with its text, so that a loop can count the refusal and go
// on to the next scene. Other exception types are not caught.
Attempt deblurMeasured(const cv::Mat& image, cv::Mat& out, cv::Size cells,
                       const std::vector<cv::Point>& corners, sorvel::Edges edges, double k = 0.01)
{
    Attempt a;
    try {
        a.report = sorvel::deblur(image, out, cells, corners,
                                  options(sorvel::PsfModel::measured, edges, k));
        a.measured = true;
    } catch (const cv::Exception& e) {
        a.reason = e.err;
    }
    return a;
}

// Clockwise from the image's origin, with the far sides cut to whole pixels: 26 cells of pitch 12
// reach 312. The rectangle is axis-aligned, and a scene's rotation does not enter into it.
std::vector<cv::Point> cornersOf(cv::Size cells, double pitch)
{
    const int w = static_cast<int>(cells.width * pitch), h = static_cast<int>(cells.height * pitch);
    return {{0, 0}, {w, 0}, {w, h}, {0, h}};
}

// Prints one table with a row per pattern and pitch and a column per sigma. The heading's noise of
// 100 counts is not set below but relies on the scene's default.
void accuracy(int size, double angle, bool eightBit)
{
    std::printf("\n%dx%d, %s, grid rotated %.0f deg, noise 100 counts: error of sigma (%%) or "
                "refusal\n| pattern | pitch |",
                size, size, eightBit ? "8-bit x257" : "16-bit", angle);
    for (double s : kSigmas)
        std::printf(" s=%.1f |", s);
    std::printf("\n|---|---|");
    // Both header lines are built from kSigmas, so adding a sigma widens the table without further
    // edits.
    for (std::size_t i = 0; i < std::size(kSigmas); ++i)
        std::printf("---|");
    std::printf("\n");
    double worst = 0;
    int measured = 0, refused = 0;
    for (Pattern pattern : kPatterns)
        for (double pitch : kPitches) {
            std::printf("| %s | %.0f |", sorvel::scene::patternName(pattern), pitch);
            for (double sigma : kSigmas) {
                sorvel::scene::PatternScene sc;
                sc.pattern = pattern;
                sc.size = {size, size};
                sc.pitch = pitch;
                sc.sigma = sigma;
                sc.angleDeg = angle;
                sc.eightBit = eightBit;
                const cv::Mat image = sorvel::scene::renderPatternScene(sc);
                // Cut down to whole cells so that the rectangle stays within the frame: 320 / 12
                // is 26.7, hence 26 cells.
                const cv::Size cells(static_cast<int>(size / pitch), static_cast<int>(size / pitch));
                try {
                    const sorvel::Report r = sorvel::measure(
                        image, cells, cornersOf(cells, pitch),
                        options(sorvel::PsfModel::measured, sorvel::Edges::periodic));
                    // Signed, so that a bias shows: 2.04 measured for a sigma of 2 prints +2.0.
                    // The largest error below uses the magnitude and covers only the cells that
                    // were measured.
                    const double err = 100.0 * (r.psfSigma / sigma - 1.0);
                    worst = std::max(worst, std::abs(err));
                    ++measured;
                    std::printf(" %+.1f |", err);
                } catch (const cv::Exception&) {
                    // A refusal still fills its cell, which keeps the later sigmas under their own
                    // columns.
                    ++refused;
                    std::printf(" refused |");
                }
            }
            std::printf("\n");
        }
    std::printf("measured %d, refused %d, largest error %.1f %%\n", measured, refused, worst);
}

void restore()
{
    // No whole number of periods, so the frame cuts the pattern as a
    // photograph's would.
    const cv::Size size(400, 360);
    std::printf("\nGenerated %dx%d scenes, pitch 32, noise 100, K 0.01, measured PSF: RMS error "
                "against the sharp scene after the best gain and offset (counts), whole image "
                "and %d px border band\n",
                size.width, size.height, kBand);
    std::printf("| scene | sigma | measured | blurred | periodic | tapered | band blurred | "
                "band periodic | band tapered |\n|---|---|---|---|---|---|---|---|---|\n");
    // A mask that selects every pixel, so the whole-image error goes through the same function as
    // the band error.
    const cv::Mat all(size, CV_8UC1, cv::Scalar(255));
    const cv::Mat band = sorvel::scene::borderBand(size, kBand);
    // Integer division drops the cut cells: 400 / 32 gives 12 and 360 / 32 gives 11.
    const cv::Size cells(size.width / 32, size.height / 32);
    for (Pattern pattern : kPatterns)
        for (double sigma : {1.5, 2.5}) {
            sorvel::scene::PatternScene sc;
            sc.pattern = pattern;
            sc.size = size;
            sc.pitch = 32;
            sc.sigma = sigma;
            const cv::Mat blurred = sorvel::scene::renderPatternScene(sc);
            // The same scene is rendered again without blur and noise, so the truth lines up with
            // the blurred image pixel by pixel. This has to come after the blurred rendering,
            // which reads both fields.
            sc.sigma = 0;
            sc.noise = 0;
            const cv::Mat sharp = sorvel::scene::renderPatternScene(sc);
            cv::Mat periodic, tapered;
            // The row's measured sigma and its refusal are both taken from this periodic call.
            const Attempt p = deblurMeasured(blurred, periodic, cells, cornersOf(cells, 32),
                                             sorvel::Edges::periodic);
            deblurMeasured(blurred, tapered, cells, cornersOf(cells, 32), sorvel::Edges::tapered);
            if (!p.measured) {
                std::printf("| %s | %.1f | refused | | | | | | |\n",
                            sorvel::scene::patternName(pattern), sigma);
                continue;
            }
            // Absolute errors in counts rather than ratios, so the deblurred columns are to be
            // read against the blurred ones of the same row.
            std::printf("| %s | %.1f | %.2f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f |\n",
                        sorvel::scene::patternName(pattern), sigma, p.report.psfSigma,
                        fittedRmsError(blurred, sharp, all), fittedRmsError(periodic, sharp, all),
                        fittedRmsError(tapered, sharp, all), fittedRmsError(blurred, sharp, band),
                        fittedRmsError(periodic, sharp, band), fittedRmsError(tapered, sharp, band));
        }
}

// Off the board and its paper margin, more than kBand px from the frame:
// a featureless stretch of table.
cv::Mat backgroundMask(const sorvel::scene::PhotoScene& s)
{
    const cv::Rect box = cv::boundingRect(s.corners);
    // The smaller of the mean cell width and height within the corners' bounding box; for a tilted
    // board this only approximates the pitch.
    const double pitch = std::min(double(box.width) / s.cells.width, double(box.height) / s.cells.height);
    // The distance to keep from the board: a pitch of 30 px gives 46 px, and so an ellipse of 93
    // by 93 below. The odd size gives the ellipse a centre pixel, and the mask grows evenly on
    // both sides.
    const int r = static_cast<int>(1.2 * pitch) + 10;
    cv::Mat near;
    cv::dilate(s.board, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1)));
    // The bitwise complement works as a logical one only because masks hold 0 or 255; a mask of
    // ones would turn into 254 and still select pixels.
    return ~near & ~sorvel::scene::borderBand(s.board.size(), kBand);
}

struct PhotoFigures {
    // The estimate is a sigma in pixels, and the others are errors divided by the blurred input's.
    // The table's list has an entry for every scene, the rest only for scenes whose PSF was
    // measured, so their lengths may differ.
    std::vector<double> estimate, table, measured, bandPeriodic, bandTapered;
    std::vector<bool> bandPeriodicOk, bandTaperedOk;
    int cases = 0, refused = 0;
};

// Goes through iterators, so it serves vector<bool> as well as vector<double>. The two arguments
// must be different vectors, since a vector may not insert a range of itself.
template <class T>
void appendTo(std::vector<T>& to, const std::vector<T>& from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// Pools the raw values rather than the medians, because a median of both sigmas cannot be had from
// the two medians. A field added to PhotoFigures must be added here too, or it goes missing from
// the "both" row.
void append(PhotoFigures& to, const PhotoFigures& from)
{
    appendTo(to.estimate, from.estimate);
    appendTo(to.table, from.table);
    appendTo(to.measured, from.measured);
    appendTo(to.bandPeriodic, from.bandPeriodic);
    appendTo(to.bandTapered, from.bandTapered);
    appendTo(to.bandPeriodicOk, from.bandPeriodicOk);
    appendTo(to.bandTaperedOk, from.bandTaperedOk);
    to.cases += from.cases;
    to.refused += from.refused;
}

void printPhotoRow(const char* label, const PhotoFigures& f)
{
    std::printf("| %s | %d / %d | %.2f (%.2f..%.2f) | %.2f / %.2f | %.2f / %.2f | %.0f %% | "
                "%.0f %% | %.2f / %.2f |\n",
                label, f.cases - f.refused, f.cases, quantile(f.estimate, 0.5),
                quantile(f.estimate, 0.1), quantile(f.estimate, 0.9), quantile(f.table, 0.5),
                quantile(f.table, 0.9), quantile(f.measured, 0.5), quantile(f.measured, 0.9),
                share(f.bandPeriodicOk), share(f.bandTaperedOk), quantile(f.bandPeriodic, 0.5),
                quantile(f.bandTapered, 0.5));
}

// Each scene is deblurred with the table PSF, with the measured PSF and periodic edges at K 0.01,
// and with tapered edges once per K. The first table reports K 0.01 and the second the whole
// sweep.
void photo(int count, double noise)
{
    const std::vector<double> ks = {0.1, 0.03, 0.02, 0.015, 0.01, 0.003, 0.001};
    // Run parallel to ks: index i holds the results of ks[i] over both sigmas.
    std::vector<std::vector<double>> boardByK(ks.size()), backgroundByK(ks.size());
    std::vector<std::vector<bool>> bandOkByK(ks.size());
    PhotoFigures both, bySigma[2];
    // Made once for 640 by 480, so the rendered photo scenes must have that size.
    const cv::Mat band = sorvel::scene::borderBand({640, 480}, kBand);
    int si = 0;
    for (double sigma : {1.5, 2.5}) {
        PhotoFigures& f = bySigma[si++];
        for (int seed = 1; seed <= count; ++seed) {
            // The added 1 gives the two sigmas different scenes: seed 3 draws 23757 for sigma 1.5
            // and 23758 for 2.5.
            const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(
                sigma, static_cast<std::uint64_t>(seed) * 7919u + (sigma > 2 ? 1 : 0), noise);
            const double blurred = fittedRmsError(s.blurred, s.sharp, s.board);
            const double bandBlurred = fittedRmsError(s.blurred, s.sharp, band);
            const cv::Mat away = backgroundMask(s);
            // A board that fills the frame leaves little table to judge. With 1000 pixels or fewer
            // the scene is left out of the background column but still counts in the others.
            const bool haveBackground = cv::countNonZero(away) > 1000;
            cv::Mat table;
            sorvel::deblur(s.blurred, table, s.cells, s.corners, tableOptions());
            ++f.cases;
            // Recorded before the measured PSF is tried, so the table's column also covers scenes
            // that are refused below.
            f.table.push_back(fittedRmsError(table, s.sharp, s.board) / blurred);
            cv::Mat periodic;
            const Attempt a = deblurMeasured(s.blurred, periodic, s.cells, s.corners,
                                             sorvel::Edges::periodic);
            if (!a.measured) {
                ++f.refused;
                std::printf("refused: sigma %.1f seed %d: %s\n", sigma, seed, a.reason.c_str());
                continue;
            }
            f.estimate.push_back(a.report.psfSigma);
            const double bandPeriodic = fittedRmsError(periodic, s.sharp, band);
            f.bandPeriodic.push_back(bandPeriodic / bandBlurred);
            // An edge left exactly as it was counts as passed; only a band made worse than the
            // input fails.
            f.bandPeriodicOk.push_back(bandPeriodic <= bandBlurred);
            for (std::size_t i = 0; i < ks.size(); ++i) {
                cv::Mat out;
                deblurMeasured(s.blurred, out, s.cells, s.corners, sorvel::Edges::tapered, ks[i]);
                const double board = fittedRmsError(out, s.sharp, s.board);
                const double edge = fittedRmsError(out, s.sharp, band);
                boardByK[i].push_back(board / blurred);
                bandOkByK[i].push_back(edge <= bandBlurred);
                if (haveBackground)
                    backgroundByK[i].push_back(fittedRmsError(out, s.sharp, away) /
                                               fittedRmsError(s.blurred, s.sharp, away));
                // Comparing doubles exactly works here because both sides come from the same
                // literal. If 0.01 were taken out of ks, the tapered columns of the first table
                // would stay empty.
                if (ks[i] == 0.01) {
                    f.measured.push_back(board / blurred);
                    f.bandTapered.push_back(edge / bandBlurred);
                    f.bandTaperedOk.push_back(edge <= bandBlurred);
                }
            }
        }
        append(both, f);
    }
    std::printf("\nPhoto-like boards, noise %.0f, K 0.01: board error over the blurred input's "
                "(median / 90th percentile); band = within %d px of the frame\n",
                noise, kBand);
    std::printf("| sigma | measured | sigma est. median (p10..p90) | table | measured PSF, tapered "
                "| band <= blurred: periodic | tapered | band ratio median: periodic / tapered "
                "|\n|---|---|---|---|---|---|---|---|\n");
    printPhotoRow("1.5", bySigma[0]);
    printPhotoRow("2.5", bySigma[1]);
    printPhotoRow("both", both);
    std::printf("\n| K | board ratio median | 90th pct | band <= blurred | background ratio "
                "median |\n|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < ks.size(); ++i)
        std::printf("| %g | %.3f | %.3f | %.0f %% | %.2f |\n", ks[i], quantile(boardByK[i], 0.5),
                    quantile(boardByK[i], 0.9), share(bandOkByK[i]),
                    quantile(backgroundByK[i], 0.5));
}

// Photo-like boards given whole to the defaults: the grid found, the PSF
// chosen automatically, tapered edges, the input's scale.
void defaults(int count, double noise, double k)
{
    const cv::Mat band = sorvel::scene::borderBand({640, 480}, kBand);
    // The exact comparison suits a marker value that is handed through unchanged; it only affects
    // the heading, as k goes to the library either way.
    const std::string ratio = k == sorvel::kAutoNoiseToSignal ? std::string("the ratio chosen") : cv::format("K %g", k);
    std::printf("\nPhoto-like boards, noise %.0f, the defaults with %s and the image alone: board "
                "error over the blurred input's\n| sigma | found | measured | board ratio median | "
                "largest | band <= blurred | band ratio median |\n|---|---|---|---|---|---|---|\n",
                noise, ratio.c_str());
    for (const double sigma : {1.5, 2.5}) {
        std::vector<double> board, bandRatio;
        std::vector<bool> bandOk;
        int found = 0, measured = 0;
        for (int seed = 1; seed <= count; ++seed) {
            // The seeds are formed as in photo(), so for the same noise both tables look at the
            // same scenes.
            const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(
                sigma, static_cast<std::uint64_t>(seed) * 7919u + (sigma > 2 ? 1 : 0), noise);
            sorvel::Options o;
            o.noiseToSignal = k;
            cv::Mat out;
            sorvel::Report r;
            try {
                // Without cells and corners the library has to find the grid itself, so a refusal
                // here may come from that search as well as from the PSF.
                r = sorvel::deblur(s.blurred, out, o);
            } catch (const cv::Exception& e) {
                std::printf("refused: sigma %.1f seed %d: %s\n", sigma, seed, e.err.c_str());
                continue;
            }
            ++found;
            // A call can succeed with another PSF model, so this count may lie below `found`.
            measured += r.psfModel == sorvel::PsfModel::measured ? 1 : 0;
            const double b = fittedRmsError(out, s.sharp, s.board) / fittedRmsError(s.blurred, s.sharp, s.board);
            const double e = fittedRmsError(out, s.sharp, band), eb = fittedRmsError(s.blurred, s.sharp, band);
            board.push_back(b);
            bandRatio.push_back(e / eb);
            bandOk.push_back(e <= eb);
        }
        std::printf("| %.1f | %d / %d | %d | %.2f | %.2f | %.0f %% | %.2f |\n", sigma, found, count, measured,
                    quantile(board, 0.5), quantile(board, 1.0), share(bandOk), quantile(bandRatio, 0.5));
    }
}

// Generated lattices of every kind, blurred by Gaussians and discs at
// pitches from well inside to well beyond what their blur allows, found
// and measured from the image alone: the width within 5 %, the shape, or
// the refusal. Scenes whose pitch is at least 5 sigma (2.5 radii for a disc)
// are counted apart from finer ones.
void generated(int seeds)
{
    using sorvel::scene::LatticePattern;
    const LatticePattern patterns[] = {LatticePattern::chessboard, LatticePattern::squares,
                                       LatticePattern::dots, LatticePattern::lines};
    // Each scene ends up either refused or measured, and each measured one either within or wrong,
    // so the counts add up. The shape is counted apart from the width, and `worst` is a fraction
    // until it is printed.
    struct Tally {
        int scenes = 0, within = 0, wrong = 0, refused = 0, shapeRight = 0, measured = 0;
        double worst = 0.0;
    };
    std::printf("\nGenerated 400x400 lattices, noise 100, rotated 0 and 17 deg, the image alone: the "
                "width measured within 5 %% / more than 5 %% off / refused, and the shape right\n"
                "| pattern | blur | pitch over width | scenes | within 5 %% | off | refused | shape "
                "right | largest error |\n|---|---|---|---|---|---|---|---|---|\n");
    // Indexed by shape, 0 for Gaussians and 1 for discs, and summed over the four patterns.
    Tally coarse[2], fine[2];
    for (const LatticePattern pattern : patterns)
        for (const bool disc : {false, true}) {
            Tally rows[2];
            // Five widths, six ratios and two angles make 60 scenes per seed for each pattern and
            // shape. Two of the six ratios lie below the limit, so 20 land in the finer row and 40
            // in the other.
            for (const double width : disc ? std::vector<double>{1.5, 2, 3, 4, 6}
                                           : std::vector<double>{1, 1.5, 2, 3, 4})
                for (const double times : disc ? std::vector<double>{1.5, 2, 2.5, 3, 4, 6}
                                               : std::vector<double>{3, 4, 5, 6, 8, 12})
                    for (const double angle : {0.0, 17.0})
                        for (int seed = 1; seed <= seeds; ++seed) {
                            sorvel::scene::LatticeScene sc;
                            sc.pattern = pattern;
                            sc.size = {400, 400};
                            sc.clutter = false;
                            // The pitch scales with the blur, so one ratio is equally hard at each
                            // width: a Gaussian of sigma 4 at ratio 6 has a pitch of 24 px, one of
                            // sigma 1 a pitch of 6 px.
                            sc.pitch = times * width;
                            sc.angleDeg = angle;
                            sc.blurSigma = disc ? 0.0 : width;
                            sc.discRadius = disc ? width : 0.0;
                            sc.seed = static_cast<std::uint64_t>(seed);
                            const cv::Mat image = sorvel::scene::renderLatticeScene(sc).image;
                            // The limits 2.5 and 5 are exact in binary, so a ratio right at the
                            // limit falls among the coarse scenes.
                            const bool enough = times >= (disc ? 2.5 : 5.0);
                            Tally& t = rows[enough ? 1 : 0];
                            ++t.scenes;
                            sorvel::Options o;
                            o.psf = sorvel::PsfModel::measured;
                            sorvel::Report r;
                            try {
                                r = sorvel::measure(image, o);
                            } catch (const cv::Exception&) {
                                ++t.refused;
                                continue;
                            }
                            // The call may return without having deconvolved. No width was then
                            // found to compare, so the scene joins the refusals.
                            if (!r.deconvolved) {
                                ++t.refused;  // no blur seen
                                continue;
                            }
                            ++t.measured;
                            const bool discFound = r.psfShape == sorvel::PsfShape::disc;
                            t.shapeRight += discFound == disc ? 1 : 0;
                            // A disc's sigma is r / 2: either shape's width compares.
                            const double err = std::abs(r.psfSigma / (disc ? width / 2 : width) - 1.0);
                            t.worst = std::max(t.worst, err);
                            (err <= 0.05 ? t.within : t.wrong) += 1;
                        }
            for (int k = 0; k < 2; ++k) {
                const Tally& t = rows[k];
                std::printf("| %s | %s | %s | %d | %d | %d | %d | %d of %d | %.1f %% |\n",
                            sorvel::scene::latticePatternName(pattern), disc ? "disc 1.5-6" : "Gaussian 1-4",
                            k ? (disc ? ">= 2.5" : ">= 5") : (disc ? "< 2.5" : "< 5"), t.scenes, t.within,
                            t.wrong, t.refused, t.shapeRight, t.measured, 100.0 * t.worst);
                // Row 1 has pitch enough and goes to `coarse`, row 0 to `fine`. The counts add up,
                // while the largest error has to be carried as a maximum.
                Tally& sum = (k ? coarse : fine)[disc ? 1 : 0];
                sum.scenes += t.scenes;
                sum.within += t.within;
                sum.wrong += t.wrong;
                sum.refused += t.refused;
                sum.shapeRight += t.shapeRight;
                sum.measured += t.measured;
                sum.worst = std::max(sum.worst, t.worst);
            }
        }
    for (int d = 0; d < 2; ++d)
        std::printf("%s: pitch enough: %d scenes, %d within 5 %%, %d off, %d refused, shape right %d of "
                    "%d; finer: %d scenes, %d within, %d off, %d refused\n",
                    d ? "discs" : "Gaussians", coarse[d].scenes, coarse[d].within, coarse[d].wrong,
                    coarse[d].refused, coarse[d].shapeRight, coarse[d].measured, fine[d].scenes,
                    fine[d].within, fine[d].wrong, fine[d].refused);
}

// A blur of the photo-like boards: a Gaussian of `size` px, or a disc of
// that radius.
struct Blur {
    bool disc;
    double size;
};

// Photo-like boards blurred by Gaussians and discs, at three noise levels,
// given whole to the defaults (K fixed and K from the noise), against the
// true PSF given: the shape chosen and the board's error over the blurred
// input's.
void shape(int count)
{
    std::printf("\nPhoto-like boards, the image alone: the shape chosen, the width measured and "
                "the board error over the blurred input's (median), K 0.01 / K auto / the true PSF "
                "given with K 0.01 / K auto\n| blur | noise | found | shape right | width median "
                "(p10..p90) | K 0.01 | K auto | true PSF, K 0.01 | true PSF, K auto | K auto median "
                "|\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Blur blur : {Blur{false, 1.5}, Blur{false, 2.5}, Blur{true, 2.0}, Blur{true, 3.5}})
        for (const double noise : {30.0, 100.0, 300.0}) {
            std::vector<double> width, fixed, automatic, trueFixed, trueAuto, ks;
            std::vector<bool> right;
            int found = 0;
            for (int seed = 1; seed <= count; ++seed) {
                // The offsets keep the four blurs on different scenes: 0 and 1 for the Gaussians,
                // 2 for the disc of 2.0, whose size is not above 2, and 3 for the disc of 3.5. The
                // noise level is left out, so its three rows use the same seeds.
                const std::uint64_t drawn = static_cast<std::uint64_t>(seed) * 7919u + (blur.disc ? 2 : 0) +
                                            (blur.size > 2 ? 1 : 0);
                // Exactly one of sigma and radius is nonzero, so the scene is blurred by a single
                // shape.
                const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(
                    blur.disc ? 0.0 : blur.size, drawn, noise, blur.disc ? blur.size : 0.0);
                const double blurred = fittedRmsError(s.blurred, s.sharp, s.board);
                // One deblur and its board error over the blurred input's. A refusal passes
                // through as an exception to the caller's try block; the report is copied out only
                // when a pointer is given.
                auto boardRatio = [&](const sorvel::Options& o, sorvel::Report* report) {
                    cv::Mat out;
                    const sorvel::Report r = sorvel::deblur(s.blurred, out, o);
                    if (report)
                        *report = r;
                    return fittedRmsError(out, s.sharp, s.board) / blurred;
                };
                sorvel::Options o;
                o.noiseToSignal = 0.01;
                // r belongs to the fixed K and a to the automatic one. Shape and width are read
                // from r, and only the chosen K is taken from a.
                sorvel::Report r, a;
                try {
                    fixed.push_back(boardRatio(o, &r));
                    o.noiseToSignal = sorvel::kAutoNoiseToSignal;
                    automatic.push_back(boardRatio(o, &a));
                } catch (const cv::Exception& e) {
                    std::printf("refused: %s %.1f noise %.0f seed %d: %s\n", blur.disc ? "disc" : "gaussian",
                                blur.size, noise, seed, e.err.c_str());
                    continue;
                }
                ++found;
                ks.push_back(a.noiseToSignal);
                const bool disc = r.psfShape == sorvel::PsfShape::disc;
                right.push_back(r.psfModel == sorvel::PsfModel::measured && disc == blur.disc);
                // Widths are gathered only from measured PSFs, in the field of the shape found. A
                // disc taken for a Gaussian therefore adds a sigma to the median rather than a
                // radius.
                if (r.psfModel == sorvel::PsfModel::measured)
                    width.push_back(disc ? r.psfRadius : r.psfSigma);
                // Starts from fresh options so that only the true blur and K are set. The true-PSF
                // columns thus show what is lost by measuring rather than knowing the blur.
                sorvel::Options given;
                given.noiseToSignal = 0.01;
                if (blur.disc)
                    given.disc = blur.size;
                else
                    given.sigma = blur.size;
                trueFixed.push_back(boardRatio(given, nullptr));
                given.noiseToSignal = sorvel::kAutoNoiseToSignal;
                trueAuto.push_back(boardRatio(given, nullptr));
            }
            std::printf("| %s %.1f | %.0f | %d / %d | %.0f %% | %.2f (%.2f..%.2f) | %.3f | %.3f | %.3f | "
                        "%.3f | %.3g |\n",
                        blur.disc ? "disc" : "gaussian", blur.size, noise, found, count, share(right),
                        quantile(width, 0.5), quantile(width, 0.1), quantile(width, 0.9),
                        quantile(fixed, 0.5), quantile(automatic, 0.5), quantile(trueFixed, 0.5),
                        quantile(trueAuto, 0.5), quantile(ks, 0.5));
        }
}

// The image mapped onto the sharp scene's levels by its best gain and
// offset, then to 8 bits with the sharp scene's range: every panel on the
// same scale, whatever stretch the call applied.
cv::Mat displayed(const cv::Mat& image, const cv::Mat& sharp, cv::Rect crop)
{
    cv::Mat x, y;
    // Worked in doubles because the centred values below go negative, which unsigned pixels would
    // clip to 0.
    image.convertTo(x, CV_64F);
    sharp.convertTo(y, CV_64F);
    const cv::Scalar mx = cv::mean(x), my = cv::mean(y);
    // The least-squares line through the pixel pairs: for x of 0 and 10 against y of 100 and 120,
    // cxy is 100 and vx is 50, so the gain is 2 and the fit returns 100 and 120.
    const double cxy = (x - mx[0]).dot(y - my[0]), vx = (x - mx[0]).dot(x - mx[0]);
    // A flat image has no variance to divide by; with gain 1 it comes out as the sharp scene's
    // mean level.
    const double gain = vx > 0 ? cxy / vx : 1.0;
    double lo, hi;
    cv::minMaxLoc(y, &lo, &hi);
    cv::Mat out;
    cv::Mat fitted = (x - mx[0]) * gain + my[0];
    // Maps lo to 0 and hi to 255, and convertTo saturates what lies beyond. The fit and the range
    // come from the whole image and only then is it cropped, so the crop does not sway them. The
    // sharp scene must not be flat, since hi - lo is the divisor.
    fitted(crop).convertTo(out, CV_8U, 255.0 / (hi - lo), -lo * 255.0 / (hi - lo));
    return out;
}

cv::Mat labelled(const cv::Mat& panel, const std::string& line1, const std::string& line2)
{
    cv::Mat out(panel.rows + 44, panel.cols, CV_8UC1, cv::Scalar(255));
    // The panel must be CV_8UC1 like `out`: copyTo writes into the strip's lower part only when
    // size and type match, and would otherwise allocate a new matrix and leave `out` blank.
    panel.copyTo(out.rowRange(44, out.rows));
    // The points give the text's baseline, so 18 and 38 put both lines inside the 44 px added on
    // top.
    cv::putText(out, line1, {6, 18}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0), 1, cv::LINE_AA);
    cv::putText(out, line2, {6, 38}, cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(60), 1, cv::LINE_AA);
    return out;
}

void picture(const std::string& file)
{
    const double sigma = 2.5;
    // The seed is 23758, the one photo() uses for seed 3 at sigma 2.5.
    const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(sigma, 7919u * 3 + 1);
    cv::Mat table, measured;
    const sorvel::Report t = sorvel::deblur(s.blurred, table, s.cells, s.corners, tableOptions());
    const Attempt m = deblurMeasured(s.blurred, measured, s.cells, s.corners, sorvel::Edges::tapered);
    // Without a measured panel there is no picture to make, so the run ends with status 1 and no
    // file is written.
    if (!m.measured) {
        std::fprintf(stderr, "the picture's scene was refused: %s\n", m.reason.c_str());
        std::exit(1);
    }
    const double blurred = fittedRmsError(s.blurred, s.sharp, s.board);
    const cv::Rect crop(0, 0, 360, 270);  // the frame's corner and a part of the board
    // The same figure as the tables' board ratio, taken on the whole board and not just on the
    // part the crop shows.
    auto ratio = [&](const cv::Mat& im) {
        return cv::format("board error %.2f x the blurred", fittedRmsError(im, s.sharp, s.board) / blurred);
    };
    cv::Mat top, bottom, all;
    // hconcat needs panels of equal height. Each is the 270 px crop plus the 44 px label, so a row
    // measures 720 by 314.
    cv::hconcat(labelled(displayed(s.sharp, s.sharp, crop), "sharp scene", "for reference"),
                labelled(displayed(s.blurred, s.sharp, crop),
                         cv::format("blurred: Gaussian %.1f px, noise", sigma), "the input"),
                top);
    cv::hconcat(labelled(displayed(table, s.sharp, crop),
                         cv::format("table PSF: sigma %.2f px", t.psfSigma), ratio(table)),
                labelled(displayed(measured, s.sharp, crop),
                         cv::format("measured PSF %.2f px, tapered", m.report.psfSigma),
                         ratio(measured)),
                bottom);
    // As wide as a row and of the same type, as vconcat requires; the finished picture is 720 by
    // 636.
    cv::Mat gap(8, top.cols, CV_8UC1, cv::Scalar(255));
    cv::vconcat(std::vector<cv::Mat>{top, gap, bottom}, all);
    // PNG is lossless, so level 9 only trades time for a smaller file.
    if (!cv::imwrite(file, all, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
        std::fprintf(stderr, "%s: cannot write the picture\n", file.c_str());
        std::exit(1);
    }
    std::printf("%s: table sigma %.2f, measured %.2f (applied %.1f, the scene's own %.2f)\n",
                file.c_str(), t.psfSigma, m.report.psfSigma, sigma, s.sharpSigma);
}

}  // namespace

// The tests are separate ifs rather than a chain because "all", the word used without arguments,
// runs four of the evaluations in turn. The other five run only when named, and a word that
// matches none prints nothing and returns 0.
int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "all";
    if (what == "shape")
        shape(argc > 2 ? std::atoi(argv[2]) : 30);
    // The count falls back to 12 photo-like boards. Listing the cases takes the exact word "cases"
    // in third place, so the count cannot be left out before it.
    if (what == "conditions")
        sorvel::bench::evaluateConditions(argc > 2 ? std::atoi(argv[2]) : 12,
                                          argc > 3 && std::string(argv[3]) == "cases");
    if (what == "directions")
        sorvel::bench::evaluateDirections(argc > 2 ? std::atoi(argv[2]) : 12,
                                          argc > 3 && std::string(argv[3]) == "cases");
    if (what == "generated")
        generated(argc > 2 ? std::atoi(argv[2]) : 1);
    if (what == "accuracy" || what == "all") {
        // The second and third calls each change one thing against the first, the 8-bit depth or
        // the rotation, so a difference in error can be put down to it.
        accuracy(320, 0.0, false);
        accuracy(320, 0.0, true);
        accuracy(320, 17.0, false);
    }
    if (what == "restore" || what == "all")
        restore();
    // Under "all" the count and noise from the command line reach both this call and the one to
    // defaults(). atoi gives 0 for text that is not a number, which leaves the loops without
    // scenes.
    if (what == "photo" || what == "all")
        photo(argc > 2 ? std::atoi(argv[2]) : 60, argc > 3 ? std::atof(argv[3]) : 100.0);
    // Without a K argument the value is read from a fresh Options, so this table follows the
    // library's default if that changes.
    if (what == "defaults" || what == "all")
        defaults(argc > 2 ? std::atoi(argv[2]) : 60, argc > 3 ? std::atof(argv[3]) : 100.0,
                 argc > 4 ? std::atof(argv[4]) : sorvel::Options().noiseToSignal);
    if (what == "picture")
        picture(argc > 2 ? argv[2] : "measured.png");
    return 0;
}
