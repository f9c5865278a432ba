// sorvel_grid_evaluate camera: camera-like scenes (camera_scene.h) of the
// four patterns, each taken as a photograph is and blurred, found and
// deblurred from the image alone, against the scenes' truth.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <sorvel/deblur.hpp>

#include "camera_scene.h"
#include "grid_check.h"
#include "grid_evaluation.h"
#include "quantile.h"

namespace sorvel::bench {

namespace {

using sorvel::scene::CameraBlur;
using sorvel::scene::CameraBlurKind;
using sorvel::scene::CameraEncoding;
using sorvel::scene::CameraFrame;
using sorvel::scene::CameraNoise;
using sorvel::scene::CameraNoiseKind;
using sorvel::scene::LatticePattern;

// Scene i takes entry i % 4, and the table rows pick scenes by the same step, so a change in the
// number of patterns has to reach both places.
const LatticePattern kPatterns[] = {LatticePattern::chessboard, LatticePattern::squares, LatticePattern::dots,
                                    LatticePattern::lines};

struct Condition {
    const char* name;
    CameraBlur blur;
    CameraNoise noise;
};

// A phone's or webcam's sensor, and its JPEG at a quality set per scene:
// a full well of 10000 electrons (the default) and read noise of 150 counts.
const CameraNoise kCameraJpeg = noiseOf(CameraNoiseKind::camera, 150.0, CameraEncoding::jpeg);
const CameraNoise kNoise100 = noiseOf(CameraNoiseKind::gaussian, 100.0, CameraEncoding::sixteenBit);

// An entry's position is its index c in judged and totals, and sets the order of the printed rows.
// The JPEG quality given here is replaced per scene.
const Condition kConditions[] = {
    {"as taken (JPEG)", CameraBlur{}, kCameraJpeg},
    {"Gaussian 1.5, noise 100", blurOf(CameraBlurKind::gaussian, 1.5), kNoise100},
    {"Gaussian 2.5, noise 100", blurOf(CameraBlurKind::gaussian, 2.5), kNoise100},
    {"JPEG, Gaussian 2", blurOf(CameraBlurKind::gaussian, 2.0), kCameraJpeg},
};
constexpr int kConditionCount = static_cast<int>(std::size(kConditions));

// What one scene under one condition gave. The errors stay NAN and inside stays false where no
// grid was found, and a Restoration that is not tried keeps its default state.
struct Judged {
    FoundGrid found;
    double pitchError = NAN, angleError = NAN;
    bool inside = false;
    bool havePoints = false;
    sorvel::scene::PointsCheck points;
    Restoration defaults, truePsf;
};

// The angle between two lines' directions, degrees, 0 to 90.
double lineAngle(double a, double b)
{
    // Lines have no sense of direction, so angles repeat every 180 degrees: 179 against 1 leaves
    // 178, and the smaller of 178 and 2 is 2.
    const double d = std::fmod(std::abs(a - b), 180.0);
    return std::min(d, 180.0 - d);
}

// Where the region's diagonals cross: its centre under perspective.
cv::Point2d regionCentre(const std::vector<cv::Point>& c)
{
    // The corners are taken in order round the region, so c[0]-c[2] and c[1]-c[3] are the
    // diagonals; p + t r meets q + u s at t = (d x s) / (r x s). For (0,0), (4,0), (4,4), (0,4)
    // that is 16 / 32, and the centre is (2, 2).
    const cv::Point2d p = c[0], r = cv::Point2d(c[2]) - p, q = c[1], s = cv::Point2d(c[3]) - q;
    const double cross = r.x * s.y - r.y * s.x;
    // Parallel or zero-length diagonals have no single crossing, and the division below would blow
    // up; the mean of the corners is used instead.
    if (std::abs(cross) < 1e-9)
        return 0.25 * (p + q + cv::Point2d(c[2]) + cv::Point2d(c[3]));
    const cv::Point2d d = q - p;
    return p + r * ((d.x * s.y - d.y * s.x) / cross);
}

// The found pitch and angle against the lattice's at the region's centre,
// the found axis nearest the image's x axis matched with the true axis
// nearest to it.
void judgeLattice(const CameraFrame& f, const sorvel::Grid& g, Judged& j)
{
    // The board's middle is the fallback when the region's centre has no place on the board plane.
    // A centre that maps beyond the edge is clamped to the board, so the lattice is only asked for
    // on the board.
    cv::Point2d b(0.5 * f.boardCells.width, 0.5 * f.boardCells.height);
    cv::Point2d seen;
    if (f.view.toBoard(regionCentre(g.corners), seen))
        b = {std::clamp(seen.x, 0.0, double(f.boardCells.width)), std::clamp(seen.y, 0.0, double(f.boardCells.height))};
    const sorvel::scene::LocalLattice l = f.view.lattice(b);
    const double du = lineAngle(g.angle, l.angleDeg), dv = lineAngle(g.angle, l.vAngleDeg);
    // The search may call either axis x. Found at 88 degrees with true axes at 0 and 90, du is 88
    // and dv is 2, so the true pitches are swapped before the comparison and the angle error is 2.
    const cv::Point2d truth = du <= dv ? l.pitch : cv::Point2d(l.pitch.y, l.pitch.x);
    j.angleError = std::min(du, dv);
    // The worse of the two axes, in percent: 20.4 found for a true 20 is 2.
    j.pitchError = 100.0 * std::max(std::abs(g.pitch.x / truth.x - 1.0), std::abs(g.pitch.y / truth.y - 1.0));
}

// Finds the grid in the image and measures it against the frame's truth, then deblurs a blurred
// picture from the image alone and, for a Gaussian, once more with the true sigma. The deblurring
// is tried even where the search failed, so that its refusal is recorded.
Judged judge(const CameraFrame& f, const Condition& c)
{
    Judged j;
    j.found = findGridIn(f.image);
    if (j.found.found) {
        const sorvel::Grid& g = j.found.grid;
        judgeLattice(f, g, j);
        j.inside = regionInside(g, f.cells);
        j.havePoints = !g.points.empty();
        if (j.havePoints)
            j.points = sorvel::scene::checkPoints(g.points, g.indices, f.points, f.indices, f.pointPitch);
    }
    // Unblurred, the sharp picture differs from the input by noise alone:
    // a restoration has nothing to be judged by.
    if (c.blur.kind == CameraBlurKind::none)
        return j;
    j.defaults = restoreWith(f.image, f.sharp, f.cells, [&](cv::Mat& out) { return sorvel::deblur(f.image, out); });
    // The true width can be given as Options::sigma only when the blur is Gaussian; for other
    // kinds truePsf stays unset.
    if (c.blur.kind == CameraBlurKind::gaussian) {
        sorvel::Options o;
        o.sigma = c.blur.size;
        j.truePsf = restoreWith(f.image, f.sharp, f.cells, [&](cv::Mat& out) { return sorvel::deblur(f.image, out, o); });
    }
    return j;
}

// Sums up judged scenes for one line of the table: counts, and the errors themselves, because a
// median cannot be formed from partial medians. One add takes a scene, the other takes a finished
// row into the totals.
struct Row {
    int scenes = 0, found = 0, wrong = 0, inside = 0;
    std::vector<double> pitch, angle;
    int withPoints = 0, scenesOff = 0, pointsFound = 0, pointsOff = 0, consistent = 0;
    int deblurred = 0, byTable = 0, bandJudged = 0, bandOk = 0;
    std::vector<double> board, trueBoard;
    Reasons findRefusals, deblurRefusals;

    void add(const Judged& j)
    {
        ++scenes;
        if (j.found.found) {
            ++found;
            // The limits themselves still pass: 3 % and 1 degree are right, 3.1 % is wrong.
            wrong += j.pitchError > 3.0 || j.angleError > 1.0 ? 1 : 0;
            pitch.push_back(j.pitchError);
            angle.push_back(j.angleError);
            inside += j.inside ? 1 : 0;
            if (j.havePoints) {
                ++withPoints;
                scenesOff += j.points.offBoard > 0 ? 1 : 0;
                pointsFound += j.points.found;
                pointsOff += j.points.offBoard;
                // A scene counts when no matched point has an inconsistent index, which includes a
                // scene with no matched point at all.
                consistent += j.points.consistent == j.points.matched ? 1 : 0;
            }
        } else {
            findRefusals.add(j.found.reason);
        }
        if (j.defaults.done) {
            ++deblurred;
            byTable += j.defaults.report.psfModel == sorvel::PsfModel::table ? 1 : 0;
            // NAN has no place in an ordering, so it is kept out of the list that the median and
            // worst come from.
            if (!std::isnan(j.defaults.board))
                board.push_back(j.defaults.board);
            ++bandJudged;
            // A ratio of at most 1 means the border band got no worse; NAN fails the comparison
            // and counts as not ok.
            bandOk += j.defaults.band <= 1.0 ? 1 : 0;
        } else if (!j.defaults.reason.empty()) {
            // An empty reason means deblurring was not tried, which is not a refusal.
            deblurRefusals.add(j.defaults.reason);
        }
        if (j.truePsf.done && !std::isnan(j.truePsf.board))
            trueBoard.push_back(j.truePsf.board);
    }
    void add(const Row& r)
    {
        scenes += r.scenes;
        found += r.found;
        wrong += r.wrong;
        inside += r.inside;
        pitch.insert(pitch.end(), r.pitch.begin(), r.pitch.end());
        angle.insert(angle.end(), r.angle.begin(), r.angle.end());
        withPoints += r.withPoints;
        scenesOff += r.scenesOff;
        pointsFound += r.pointsFound;
        pointsOff += r.pointsOff;
        consistent += r.consistent;
        deblurred += r.deblurred;
        byTable += r.byTable;
        bandJudged += r.bandJudged;
        bandOk += r.bandOk;
        board.insert(board.end(), r.board.begin(), r.board.end());
        trueBoard.insert(trueBoard.end(), r.trueBoard.begin(), r.trueBoard.end());
        findRefusals.add(r.findRefusals);
        deblurRefusals.add(r.deblurRefusals);
    }
    void print(const std::string& condition, const char* pattern) const
    {
        const std::string points =
            withPoints ? cv::format("%d of %d scenes, %d of %d points", scenesOff, withPoints, pointsOff, pointsFound)
                       : std::string("n/a");
        const std::string indices = withPoints ? cv::format("%d of %d", consistent, withPoints) : std::string("n/a");
        // False where neither a result nor a refusal was recorded, as in a condition without blur.
        const bool restored = deblurred + deblurRefusals.total() > 0;
        const std::string done =
            restored ? cv::format("%d of %d (%d by the table)", deblurred, scenes, byTable) : std::string("n/a");
        const std::string band = restored ? cv::format("%d of %d", bandOk, bandJudged) : std::string("n/a");
        // Thirteen columns in the order of the header that evaluateCamera prints; the two change
        // together.
        std::printf("| %s | %s | %d of %d | %d | %s | %s | %d of %d | %s | %s | %s | %s | %s | %s |\n",
                    condition.c_str(), pattern, found, scenes, wrong, medianWorst(pitch).c_str(),
                    medianWorst(angle).c_str(), inside, found,
                    points.c_str(), indices.c_str(), done.c_str(), medianWorst(board).c_str(),
                    medianWorst(trueBoard).c_str(), band.c_str());
    }
};

// One line on a scene taken one way, for -v.
std::string describe(int geometry, const sorvel::scene::CameraScene& s, const CameraFrame& f, const Condition& c,
                     const Judged& j)
{
    std::string line = cv::format("seed %d %-10s cells %dx%d pitch %.1f..%.1f tilt %.0f k1 %+.2f coverage %.2f "
                                  "hand %d | %s: ",
                                  geometry, sorvel::scene::latticePatternName(s.pattern), f.boardCells.width,
                                  f.boardCells.height, f.pitchRange.first, f.pitchRange.second, s.tiltDeg, s.k1,
                                  f.coverage, s.hand ? 1 : 0, c.name);
    if (!j.found.found) {
        line += "REFUSED " + j.found.reason;
    } else {
        const sorvel::Grid& g = j.found.grid;
        line += cv::format("pitch %.2f x %.2f angle %.2f (errors %.2f %%, %.2f deg) cells %dx%d %s", g.pitch.x,
                           g.pitch.y, g.angle, j.pitchError, j.angleError, g.cells.width, g.cells.height,
                           j.inside ? "inside" : "OUTSIDE");
        if (j.havePoints)
            line += cv::format(" points %d off %d consistent %d of %d", j.points.found, j.points.offBoard,
                               j.points.consistent, j.points.matched);
    }
    if (c.blur.kind == CameraBlurKind::none)
        return line + "\n";
    if (j.defaults.done)
        line += cv::format(" | deblurred (%s): board %s band %s",
                           j.defaults.report.psfModel == sorvel::PsfModel::table ? "table" : "measured",
                           figure(j.defaults.board).c_str(), figure(j.defaults.band).c_str());
    else
        line += " | deblur refused: " + j.defaults.reason;
    return line + "\n";
}

}  // namespace

void evaluateCamera(int geometries, bool verbose)
{
    std::printf("\nCamera-like scenes, 640 x 480 (%d boards, the four patterns in turn, each taken %d ways): the "
                "image alone. Pitch and angle against the lattice at the region's centre; points off the board: "
                "farther than 0.25 of the local pitch from every true feature point; board ratio: the board's "
                "error after sorvel::deblur with the defaults over the input's (true PSF given: the same with "
                "Options::sigma); band: the %d px border band no worse than the input's; wrong lattice: pitch "
                "more than 3 %% or angle more than 1 degree off\n",
                geometries, kConditionCount, kBand);
    // Sized before the threads start: scene i writes only judged[i] and lines[i], so no lock is
    // needed.
    std::vector<std::vector<Judged>> judged(geometries, std::vector<Judged>(kConditionCount));
    std::vector<std::string> lines(geometries);
    forEachScene(geometries, [&](int i) {
        // Seeds come from the scene number, not from the thread, so a rerun draws the same scenes.
        const std::uint64_t seed = static_cast<std::uint64_t>(i) + 1;
        sorvel::scene::CameraScene s = sorvel::scene::drawCameraScene(seed);
        s.pattern = kPatterns[i % 4];
        CameraFrame f = sorvel::scene::renderCameraScene(s);
        for (int c = 0; c < kConditionCount; ++c) {
            CameraNoise noise = kConditions[c].noise;
            // Between 70 and 95, and the same for each condition of a scene: seed 1 gives 77, seed
            // 4 gives 70 + 28 % 26 = 72.
            noise.jpegQuality = 70 + static_cast<int>(seed * 7 % 26);
            // Changes f in place, so the frame is judged before the next retake. The noise seed is
            // 16 times the scene's plus c, which keeps them apart for up to 16 conditions: seed 1
            // uses 16 to 19, seed 2 starts at 32.
            sorvel::scene::retake(f, kConditions[c].blur, noise, seed * 16 + c);
            judged[i][c] = judge(f, kConditions[c]);
            // Printed in scene order below, whatever order the threads ran in.
            if (verbose)
                lines[i] += describe(i + 1, s, f, kConditions[c], judged[i][c]);
        }
    });
    if (verbose)
        for (const std::string& l : lines)
            std::fputs(l.c_str(), stdout);
    std::printf("| condition | pattern | found | wrong lattice | pitch error %%, median / worst | angle error deg, "
                "median / worst | region inside | points off the board | indices consistent | deblurred | board "
                "ratio, median / worst | true PSF given | band no worse |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<Row> totals(kConditionCount);
    for (int c = 0; c < kConditionCount; ++c) {
        for (int p = 0; p < 4; ++p) {
            Row row;
            // Steps through the scenes of pattern p: with 8 geometries p = 1 takes scenes 1 and 5.
            for (int i = p; i < geometries; i += 4)
                row.add(judged[i][c]);
            row.print(kConditions[c].name, sorvel::scene::latticePatternName(kPatterns[p]));
            totals[c].add(row);
        }
        totals[c].print(kConditions[c].name, "all");
    }
    std::printf("\nRefusals, per condition\n");
    for (int c = 0; c < kConditionCount; ++c) {
        // Refusals are taken from the totals, over all four patterns.
        const Row& all = totals[c];
        // The call with the image alone refuses where the grid is not found:
        // its reasons are told only where they differ.
        std::string deblur;
        if (kConditions[c].blur.kind != CameraBlurKind::none)
            deblur = cv::format("; deblur refused %d", all.deblurRefusals.total()) +
                     (all.deblurRefusals.total() == 0 ? std::string()
                      : all.deblurRefusals.text() == all.findRefusals.text()
                          ? std::string(", for the same reasons")
                          : " (" + all.deblurRefusals.text() + ")");
        std::printf("- %s: findGrid refused %d (%s)%s\n", kConditions[c].name, all.findRefusals.total(),
                    all.findRefusals.text().c_str(), deblur.c_str());
    }
}

}  // namespace sorvel::bench
