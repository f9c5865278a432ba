// sorvel_grid_evaluate: how well sorvel::findGrid finds the grid, and how
// well the calls that use it deblur, through the public interface.
//   sorvel_grid_evaluate generated [-v]   chessboards, squares, dots and lines filling the
//                                         frame: pitch 6 to 120, angle 0 to 40, blur 1 to 4
//   sorvel_grid_evaluate placed [-v]      boards of the five patterns on a cluttered table
//   sorvel_grid_evaluate camera [N] [-v]  N camera-like scenes (default 300), taken four ways:
//                                         found, the lattice's figures, the board deblurred
//   sorvel_grid_evaluate given [-v]       an axis-aligned region of whole cells in a rotated
//                                         pattern given, against the image alone
//   sorvel_grid_evaluate refused [-v]     frames without a grid (generated, and the natural
//                                         images of visp-images-data): findGrid must refuse
//                                         them, and with a grid given deblur must not make
//                                         them worse nor fall back to the blur table
//   sorvel_grid_evaluate real [-v]        the dot-grid photographs of visp-images-data, as
//                                         taken and blurred
//   sorvel_grid_evaluate photo [-v]       photo-like chessboards: the region on the board
//   sorvel_grid_evaluate varying [N] [-v] a blur that changes across the frame: N camera-like
//                                         chessboards (default 100) and the dot-grid photographs,
//                                         the blur map and the default call against one PSF
//   sorvel_grid_evaluate all              generated, placed, camera, given, refused, real, photo,
//                                         varying
//   sorvel_grid_evaluate one PATTERN PITCH ANGLE BLUR [COVERAGE [PERSPECTIVE [SEED]]]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>

#include "grid_check.h"
#include "grid_evaluation.h"
#include "lattice_scene.h"
#include "photo_scene.h"
#include "quantile.h"

namespace {

using sorvel::bench::FoundGrid;
using sorvel::bench::findGridIn;
using sorvel::bench::quantile;
using sorvel::scene::angleError;
using sorvel::scene::LatticePattern;
using sorvel::scene::pastMask;

// The full-frame grids use these four; the placed boards, the tables and the names accepted by
// `one` use the five below, which add the mesh.
const LatticePattern kFourPatterns[] = {LatticePattern::chessboard, LatticePattern::squares, LatticePattern::dots,
                                        LatticePattern::lines};
const LatticePattern kPatterns[] = {LatticePattern::chessboard, LatticePattern::squares, LatticePattern::dots,
                                    LatticePattern::lines, LatticePattern::mesh};

double quadArea(const std::vector<cv::Point>& c)
{
    return std::abs(cv::contourArea(c));
}

// One scene's verdict: pitch error in percent, angle error in degrees, coverage as a ratio of
// areas. When nothing was found the figures stay at 0 and mean nothing, so read them only after
// checking found.
struct Outcome {
    bool found = false, inside = false;
    double pitchError = 0.0, angleError = 0.0, coverage = 0.0;
    std::string reason;
};

Outcome judge(const sorvel::scene::LatticeFrame& f, const FoundGrid& a)
{
    Outcome o;
    o.found = a.found;
    o.reason = a.reason;
    if (!a.found)
        return o;
    // The true lattice's x axis is its u axis for angles within 45 degrees.
    cv::Point2d truePitch = f.pitch;
    // The remainder folds the angle into -90 to 90: 170 becomes -10 and keeps its axes, while 120
    // becomes -60 and swaps them. The swap matters only where the two pitches differ; without it a
    // correct grid would be charged with the ratio between them.
    if (angleError(a.grid.angle, f.angleDeg) > 45.0 - 1e-9 || std::abs(std::remainder(f.angleDeg, 180.0)) > 45.0)
        std::swap(truePitch.x, truePitch.y);
    // The worse axis counts: 21 found for a true 20 on one axis is 5 %, however good the other is.
    o.pitchError = 100.0 * std::max(std::abs(a.grid.pitch.x / truePitch.x - 1.0),
                                    std::abs(a.grid.pitch.y / truePitch.y - 1.0));
    o.angleError = angleError(a.grid.angle, f.angleDeg);
    o.inside = sorvel::bench::regionInside(a.grid, f.cells);
    // The region's area over the number of pixels in the pattern's mask; the floor of 1 avoids a
    // division by zero for an empty mask.
    o.coverage = quadArea(a.grid.corners) / std::max(1.0, static_cast<double>(cv::countNonZero(f.cells)));
    return o;
}

// Gathers the outcomes behind one table row. Refused scenes raise only the scene count, so the
// error and coverage figures describe found grids alone and must be read beside the found column.
struct Tally {
    std::vector<double> pitch, angle, coverage;
    int scenes = 0, found = 0, inside = 0;
    void add(const Outcome& o)
    {
        ++scenes;
        if (!o.found)
            return;
        ++found;
        pitch.push_back(o.pitchError);
        angle.push_back(o.angleError);
        coverage.push_back(o.coverage);
        inside += o.inside ? 1 : 0;
    }
    // Merges another tally by joining its raw values, because the median of a union cannot be had
    // from the medians of its parts.
    void add(const Tally& t)
    {
        pitch.insert(pitch.end(), t.pitch.begin(), t.pitch.end());
        angle.insert(angle.end(), t.angle.begin(), t.angle.end());
        coverage.insert(coverage.end(), t.coverage.begin(), t.coverage.end());
        scenes += t.scenes;
        found += t.found;
        inside += t.inside;
    }
    // The columns must keep the order of printHeader. Quantile 1.0 is the largest value and 0.5
    // the median; the regions inside are counted out of the found grids, not out of the scenes.
    void print(const char* name) const
    {
        std::printf("| %s | %d of %d | %s | %s | %d of %d | %s |\n", name, found, scenes,
                    sorvel::bench::medianWorst(pitch).c_str(), sorvel::bench::figure(quantile(angle, 1.0)).c_str(),
                    inside, found, sorvel::bench::figure(quantile(coverage, 0.5)).c_str());
    }
};

void printHeader()
{
    std::printf("| scenes | found | pitch error %%, median / largest | angle error deg, largest "
                "| region inside the pattern | region / board, median |\n|---|---|---|---|---|---|\n");
}

// Fields not set here, such as the frame size, levels and noise, keep the scene's defaults unless
// the caller changes them afterwards, as drawn does.
sorvel::scene::LatticeScene sceneOf(LatticePattern p, double pitch, double angle, double blur,
                                    double coverage, double perspective, std::uint64_t seed)
{
    sorvel::scene::LatticeScene s;
    s.pattern = p;
    s.pitch = pitch;
    s.angleDeg = angle;
    s.blurSigma = blur;
    s.coverage = coverage;
    s.perspective = perspective;
    s.seed = seed;
    // Callers number their scenes consecutively, so the two depths alternate. In generated the
    // four blurs run innermost from seed 1, which makes blurs 2 and 4 the 8-bit ones.
    s.eightBit = seed % 2 == 0;
    return s;
}

// Formats one verbose line. The WRONG mark stands for a pitch off by more than 3 % or an angle off
// by more than 1 degree; a region that leaves the pattern does not set it and shows as OUTSIDE
// instead.
std::string describe(const sorvel::scene::LatticeScene& s, const sorvel::scene::LatticeFrame& f,
                     const FoundGrid& a, const Outcome& o)
{
    std::string line = cv::format("%-10s pitch %5.1f angle %4.1f blur %.1f coverage %.2f persp %.2f seed %llu: ",
                                  sorvel::scene::latticePatternName(s.pattern), s.pitch, s.angleDeg, s.blurSigma,
                                  s.coverage, s.perspective, static_cast<unsigned long long>(s.seed));
    if (!o.found)
        return line + "REFUSED " + o.reason + "\n";
    return line + cv::format("pitch %.2f x %.2f (true %.2f) angle %.2f (true %.2f) cells %dx%d %s (%.1f px) "
                             "coverage %.2f%s\n",
                             a.grid.pitch.x, a.grid.pitch.y, f.pitch.x, a.grid.angle, f.angleDeg, a.grid.cells.width,
                             a.grid.cells.height, o.inside ? "inside" : "OUTSIDE", pastMask(a.grid.corners, f.cells),
                             o.coverage, o.pitchError > 3 || o.angleError > 1 ? "  << WRONG" : "");
}

// The table's header and a row for each pattern the scenes hold, then all.
void printTallies(const std::vector<sorvel::scene::LatticeScene>& scenes, const std::vector<Outcome>& outcomes)
{
    printHeader();
    Tally all;
    for (const LatticePattern p : kPatterns) {
        Tally t;
        for (std::size_t i = 0; i < scenes.size(); ++i)
            if (scenes[i].pattern == p)
                t.add(outcomes[i]);
        // A pattern without scenes gets no row, as the mesh in the generated tables; merging its
        // empty tally below changes nothing.
        if (t.scenes)
            t.print(sorvel::scene::latticePatternName(p));
        all.add(t);
    }
    all.print("all");
}

// Finds and judges every scene in parallel; prints the -v lines in order.
std::vector<Outcome> judgeAll(const std::vector<sorvel::scene::LatticeScene>& scenes, bool verbose)
{
    // Both vectors get their full size before the loop, so each scene writes to its own element
    // and no worker moves the storage under another.
    std::vector<Outcome> outcomes(scenes.size());
    std::vector<std::string> lines(scenes.size());
    sorvel::bench::forEachScene(static_cast<int>(scenes.size()), [&](int i) {
        // The frame is rendered inside the loop and dropped with the iteration, so memory holds
        // only the frames being worked on, not hundreds of them.
        const sorvel::scene::LatticeFrame f = sorvel::scene::renderLatticeScene(scenes[i]);
        const FoundGrid a = findGridIn(f.image);
        outcomes[i] = judge(f, a);
        if (verbose)
            lines[i] = describe(scenes[i], f, a, outcomes[i]);
    });
    for (const std::string& l : lines)
        std::fputs(l.c_str(), stdout);
    return outcomes;
}

// Grids of drawn pitch, angle, frame, levels and noise, every one with a
// pitch of at least 4 blurs: none of the table's values twice.
void drawn(bool verbose)
{
    // The index k cycles through the sizes, so each pattern gets 10 of its 40 scenes in each
    // frame.
    const cv::Size sizes[] = {{640, 480}, {800, 600}, {1024, 768}, {512, 512}};
    std::vector<sorvel::scene::LatticeScene> scenes;
    cv::RNG rng(26);
    std::uint64_t seed = 5000;
    for (const LatticePattern p : kFourPatterns)
        for (int k = 0; k < 40; ++k) {
            // Drawing the logarithm evenly gives small pitches their share: half of the draws fall
            // below sqrt(6 * 120), about 27 pixels, where an even draw of the pitch itself would
            // put the middle at 63.
            const double pitch = std::exp(rng.uniform(std::log(6.0), std::log(120.0)));
            // The upper limit of the blur follows the pitch: 1.5 at pitch 6, and 3 from pitch 12
            // on. As the pitch is at least 6, the limit stays above the lower end of 0.8.
            sorvel::scene::LatticeScene s =
                sceneOf(p, pitch, rng.uniform(0.0, 40.0), rng.uniform(0.8, std::min(3.0, pitch / 4.0)), 1.0, 0.0, seed++);
            s.size = sizes[k % 4];
            s.low = rng.uniform(2000.0, 15000.0);
            // The contrast is at least 12000 counts, and the brightest level is at most 15000 +
            // 45000 = 60000, which still fits 16 bits.
            s.high = s.low + rng.uniform(12000.0, 45000.0);
            s.noise = std::exp(rng.uniform(std::log(30.0), std::log(300.0)));
            scenes.push_back(s);
        }
    const std::vector<Outcome> outcomes = judgeAll(scenes, verbose);
    std::printf("\nGenerated grids of drawn pitch (6 to 120), angle (0 to 40), blur (0.8 to 3, at most a quarter "
                "of the pitch), frame (512 x 512 to 1024 x 768), levels and noise (30 to 300 counts)\n");
    printTallies(scenes, outcomes);
}

// Crosses 8 pitches, 5 angles and 4 blurs, 160 scenes for each pattern, then prints the table, a
// row for the resolvable scenes, and the table of drawn grids.
void generated(bool verbose)
{
    const double pitches[] = {6, 8, 12, 20, 32, 50, 80, 120};
    const double angles[] = {0, 7, 17, 30, 40};
    const double blurs[] = {1, 2, 3, 4};
    std::printf("\nGenerated grids, 640 x 480, noise 100 counts, full frame, 16-bit and 8-bit "
                "alternately: %zu pitches (6 to 120) x %zu angles (0 to 40) x %zu blurs (1 to 4)\n",
                std::size(pitches), std::size(angles), std::size(blurs));
    std::vector<sorvel::scene::LatticeScene> scenes;
    std::uint64_t seed = 1;
    for (const LatticePattern p : kFourPatterns)
        for (const double pitch : pitches)
            for (const double angle : angles)
                for (const double blur : blurs)
                    scenes.push_back(sceneOf(p, pitch, angle, blur, 1.0, 0.0, seed++));
    const std::vector<Outcome> outcomes = judgeAll(scenes, verbose);
    printTallies(scenes, outcomes);
    // Judges again only the scenes whose cells are wide against the blur. Pitch 6 stays only with
    // blur 1, pitch 8 with blurs 1 and 2, pitch 12 up to 3, larger ones with all four: 520 of the
    // 640 scenes. No scene is rendered again.
    Tally resolved;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        if (scenes[i].pitch >= 4.0 * scenes[i].blurSigma)
            resolved.add(outcomes[i]);
    resolved.print("of those, pitch at least 4 blurs");
    drawn(verbose);
}

// Unlike generated, the board covers only part of the frame, so here a region can be found too
// large or in the wrong place as well as at the wrong pitch.
void placed(bool verbose)
{
    std::printf("\nPlaced boards, 640 x 480, noise 100 counts, on a cluttered table: coverage 0.25 "
                "to 0.8, perspective 0 to 0.15, pitch 12 to 60, any angle\n");
    std::vector<sorvel::scene::LatticeScene> scenes;
    std::uint64_t seed = 1000;
    // The generator starts from a fixed seed and each draw below has its own statement, so the
    // boards are the same in each run. A draw added or moved changes the scenes after it, and
    // their figures can no longer be compared with earlier ones.
    cv::RNG rng(7);
    for (const LatticePattern p : kPatterns)
        for (int k = 0; k < 40; ++k) {
            const double coverage = rng.uniform(0.25, 0.8);
            // Even in the logarithm, as in drawn: half of the boards have a pitch below sqrt(12 *
            // 60), about 27 pixels.
            const double pitch = std::exp(rng.uniform(std::log(12.0), std::log(60.0)));
            const double angle = rng.uniform(-40.0, 40.0);
            const double perspective = rng.uniform(0.0, 0.15);
            const double blur = rng.uniform(1.0, 3.0);
            scenes.push_back(sceneOf(p, pitch, angle, blur, coverage, perspective, seed++));
        }
    const std::vector<Outcome> outcomes = judgeAll(scenes, verbose);
    printTallies(scenes, outcomes);
}

// Runs 40 seeds for each of two blurs one after another, so verbose lines can be printed at once
// instead of being collected as in judgeAll.
void photo(bool verbose)
{
    std::printf("\nPhoto-like chessboards (640 x 480, 8-bit levels, noise 100): the region on the board\n"
                "| blur | found | region on the board | cells found / board's, median | pitch error %%, median / largest |\n"
                "|---|---|---|---|---|\n");
    for (const double blur : {1.5, 2.5}) {
        int n = 0, found = 0, on = 0;
        std::vector<double> share, pitchError;
        for (std::uint64_t seed = 1; seed <= 40; ++seed) {
            const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(blur, seed);
            const FoundGrid a = findGridIn(s.blurred);
            ++n;
            if (!a.found) {
                if (verbose)
                    std::printf("blur %.1f seed %llu: REFUSED %s\n", blur, static_cast<unsigned long long>(seed), a.reason.c_str());
                // A refused scene counts in n only; the share and pitch figures come from found
                // grids.
                continue;
            }
            ++found;
            const bool onBoard = sorvel::bench::regionInside(a.grid, s.board);
            on += onBoard ? 1 : 0;
            // Compares counts of cells, not areas: 6 x 5 cells found on a board of 9 x 6 give 30 /
            // 54 = 0.56.
            share.push_back(static_cast<double>(a.grid.cells.area()) / s.cells.area());
            // One pitch for the whole board, the square root of its area per cell: 240 x 160
            // pixels with 12 x 8 cells give sqrt(400) = 20. Under perspective the cells differ in
            // size, so this is a mean and the verbose line says "about".
            const double pitch = std::sqrt(quadArea(s.corners) / s.cells.area());
            // The geometric mean of the two found pitches is also the root of a cell's area, so
            // like is compared with like; opposite errors on the two axes can cancel here, unlike
            // in judge.
            pitchError.push_back(100.0 * std::abs(std::sqrt(a.grid.pitch.x * a.grid.pitch.y) / pitch - 1.0));
            if (verbose)
                std::printf("blur %.1f seed %llu: cells %dx%d of %dx%d, pitch %.1f x %.1f (about %.1f), %s\n", blur,
                            static_cast<unsigned long long>(seed), a.grid.cells.width, a.grid.cells.height,
                            s.cells.width, s.cells.height, a.grid.pitch.x, a.grid.pitch.y, pitch,
                            onBoard ? "on board" : "OFF BOARD");
        }
        std::printf("| %.1f | %d of %d | %d of %d | %.2f | %.1f / %.1f |\n", blur, found, n, on, found,
                    quantile(share, 0.5), quantile(pitchError, 0.5), quantile(pitchError, 1.0));
    }
}

// Accepts the names that the verbose lines print, so a pattern can be copied from there. An
// unknown name ends the program with status 2, as an unknown mode does.
LatticePattern patternNamed(const char* name)
{
    for (const LatticePattern p : kPatterns)
        if (std::strcmp(name, sorvel::scene::latticePatternName(p)) == 0)
            return p;
    std::fprintf(stderr, "unknown pattern %s\n", name);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    // Without arguments the whole evaluation runs.
    const std::string what = argc > 1 ? argv[1] : "all";
    bool verbose = false;
    int count = what == "varying" ? 100 : 300;
    // The arguments of `one` are positional numbers and must not be taken for a count. In the
    // other modes text that is no positive number is passed over, and a count has an effect only
    // for camera and varying.
    for (int i = 2; i < argc && what != "one"; ++i) {
        if (std::strcmp(argv[i], "-v") == 0)
            verbose = true;
        else if ((what == "camera" || what == "varying") && std::atoi(argv[i]) > 0)
            count = std::atoi(argv[i]);
    }
    // Needs the pattern, pitch, angle and blur, argv[2] to argv[5]. With fewer the run falls
    // through to the usage message. Left-out values mean a full frame, no perspective and seed 1,
    // which is a 16-bit scene. Size, levels and noise cannot be given, so a scene from drawn
    // cannot be repeated this way.
    if (what == "one" && argc >= 6) {
        const sorvel::scene::LatticeScene s =
            sceneOf(patternNamed(argv[2]), std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                    argc > 6 ? std::atof(argv[6]) : 1.0, argc > 7 ? std::atof(argv[7]) : 0.0,
                    argc > 8 ? std::strtoull(argv[8], nullptr, 10) : 1);
        const sorvel::scene::LatticeFrame f = sorvel::scene::renderLatticeScene(s);
        const FoundGrid a = findGridIn(f.image);
        std::fputs(describe(s, f, a, judge(f, a)).c_str(), stdout);
        // The corners are listed only for a found grid, since describe prints the reason for a
        // refusal instead.
        if (a.found)
            for (const cv::Point& c : a.grid.corners)
                std::printf("  corner %d,%d\n", c.x, c.y);
        return 0;
    }
    const bool all = what == "all";
    // Set by the comma expressions below whenever a mode matches, so a new mode must set it too or
    // its run would end in the usage message.
    bool known = all;
    if (what == "generated" || all)
        generated(verbose), known = true;
    if (what == "placed" || all)
        placed(verbose), known = true;
    if (what == "camera" || all)
        sorvel::bench::evaluateCamera(count, verbose), known = true;
    if (what == "given" || all)
        sorvel::bench::evaluateGiven(verbose), known = true;
    if (what == "refused" || all)
        sorvel::bench::evaluateRefusals(verbose), known = true;
    if (what == "real" || all)
        sorvel::bench::evaluateReal(verbose), known = true;
    if (what == "photo" || all)
        photo(verbose), known = true;
    // In `all` the count holds camera's default of 300, so varying gets its own 100 spelled out.
    if (what == "varying" || all)
        sorvel::bench::evaluateVarying(all ? 100 : count, verbose), known = true;
    if (!known) {
        std::fprintf(stderr,
                     "unknown mode %s: generated, placed, camera, given, refused, real, photo, varying, all or one\n",
                     what.c_str());
        return 2;
    }
    // The status tells only that the mode ran: wrong or refused grids show in the tables and do
    // not change it.
    return 0;
}
