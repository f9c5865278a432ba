// sorvel::findGrid on generated scenes of known lattice, and the calls that
// find the grid themselves.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>

#include "grid_check.h"
#include "lattice_scene.h"
#include "photo_scene.h"
#include "restoration_error.h"
#include "test_support.h"

namespace {

using sorvel::scene::angleError;
using sorvel::scene::LatticePattern;
using sorvel::scene::pastMask;
using sorvel::test::RowName;

struct Lattice {
    const char* name;
    LatticePattern pattern;
    double pitch, angle, blur, coverage, perspective;
    bool eightBit;
};

sorvel::scene::LatticeFrame render(const Lattice& l)
{
    sorvel::scene::LatticeScene s;
    s.pattern = l.pattern;
    s.pitch = l.pitch;
    s.angleDeg = l.angle;
    s.blurSigma = l.blur;
    s.coverage = l.coverage;
    s.perspective = l.perspective;
    s.eightBit = l.eightBit;
    s.seed = 3;
    return sorvel::scene::renderLatticeScene(s);
}

class FindGrid : public ::testing::TestWithParam<Lattice> {};

// The pitch along the cells' own axes, the angle of the one nearest x, and
// a region of at least 2 x 2 whole cells that stays on the pattern. Under
// perspective the pitch is the one at the region's centre, not the board's.
TEST_P(FindGrid, FindsThePitchAngleAndARegionOnThePattern)
{
    const Lattice& l = GetParam();
    const sorvel::scene::LatticeFrame f = render(l);
    const sorvel::Grid g = sorvel::findGrid(f.image);
    const double tolerance = l.perspective > 0 ? 0.08 : 0.01;
    EXPECT_NEAR(g.pitch.x, f.pitch.x, tolerance * f.pitch.x);
    EXPECT_NEAR(g.pitch.y, f.pitch.y, tolerance * f.pitch.y);
    EXPECT_LT(angleError(g.angle, f.angleDeg), l.perspective > 0 ? 3.0 : 0.5) << g.angle;
    EXPECT_GT(g.angle, -45.0);
    EXPECT_LE(g.angle, 45.0);
    ASSERT_EQ(g.corners.size(), 4u);
    EXPECT_GE(g.cells.width, 2);
    EXPECT_GE(g.cells.height, 2);
    EXPECT_LE(pastMask(g.corners, f.cells), 1.0);
    // Clockwise on screen from the top left: the first edge runs right.
    EXPECT_GT(g.corners[1].x, g.corners[0].x);
    EXPECT_GT(g.corners[3].y, g.corners[0].y);
}

INSTANTIATE_TEST_SUITE_P(
    Generated, FindGrid,
    ::testing::Values(
        Lattice{"ChessboardFine", LatticePattern::chessboard, 6, 17, 1.5, 1.0, 0.0, false},
        Lattice{"ChessboardCoarse", LatticePattern::chessboard, 60, 30, 2.0, 1.0, 0.0, true},
        Lattice{"SquaresRotated", LatticePattern::squares, 12, 40, 2.0, 1.0, 0.0, false},
        Lattice{"Dots", LatticePattern::dots, 24, 7, 3.0, 1.0, 0.0, true},
        Lattice{"Lines", LatticePattern::lines, 20, 0, 1.0, 1.0, 0.0, false},
        Lattice{"Mesh", LatticePattern::mesh, 16, 25, 1.5, 1.0, 0.0, false},
        Lattice{"FewLargeCells", LatticePattern::dots, 120, 10, 2.0, 1.0, 0.0, false},
        Lattice{"ChessboardOnATable", LatticePattern::chessboard, 30, -25, 2.0, 0.4, 0.1, true},
        Lattice{"SquaresOnATable", LatticePattern::squares, 18, 12, 1.5, 0.3, 0.12, false}),
    RowName());

TEST(FindGrid, PhotoLikeBoardRegionLiesOnTheBoard)
{
    for (const std::uint64_t seed : {3u, 8u, 21u}) {
        const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(2.5, seed);
        const sorvel::Grid g = sorvel::findGrid(s.blurred);
        EXPECT_LE(pastMask(g.corners, s.board), 1.0) << "seed " << seed;
        EXPECT_GE(g.cells.area(), 4) << "seed " << seed;
    }
}

TEST(FindGrid, SameAnswerForAnyThreadCountAndForEightBitLevels)
{
    const sorvel::scene::LatticeFrame f =
        render({"", LatticePattern::chessboard, 14, 22, 2.0, 0.6, 0.08, false});
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const sorvel::Grid serial = sorvel::findGrid(f.image);
    cv::setNumThreads(threads);
    const sorvel::Grid parallel = sorvel::findGrid(f.image);
    EXPECT_EQ(serial.corners, parallel.corners);
    EXPECT_EQ(serial.cells, parallel.cells);
    EXPECT_EQ(serial.pitch, parallel.pitch);
    EXPECT_EQ(serial.angle, parallel.angle);

    cv::Mat eight;
    f.image.convertTo(eight, CV_8U, 1.0 / 257.0);
    const sorvel::Grid g = sorvel::findGrid(eight);
    EXPECT_NEAR(g.pitch.x, serial.pitch.x, 0.01 * serial.pitch.x);
    EXPECT_NEAR(g.angle, serial.angle, 0.2);
}

// Frames that hold no lattice, or two: refused with the reason, never a guess.
struct NoLattice {
    const char* name;
    cv::Mat (*frame)();
    const char* reason;
};

cv::Mat clutter(sorvel::scene::Clutter c)
{
    return sorvel::scene::renderClutter(c, {640, 480}, 5);
}

cv::Mat twoGrids()
{
    sorvel::scene::LatticeScene a, b;
    a.pattern = LatticePattern::squares;
    a.pitch = 14;
    b.pattern = LatticePattern::dots;
    b.pitch = 23;
    b.angleDeg = 25;
    const cv::Mat left = sorvel::scene::renderLatticeScene(a).image;
    cv::Mat frame = sorvel::scene::renderLatticeScene(b).image;
    left.colRange(0, left.cols / 3).copyTo(frame.colRange(0, left.cols / 3));
    return frame;
}

class NoGrid : public ::testing::TestWithParam<NoLattice> {};

// Without a grid, the frame alone is deblurred only where its straight
// edges agree on one blur; these frames have none to agree.
TEST_P(NoGrid, IsRefusedWithTheReason)
{
    const NoLattice& c = GetParam();
    const cv::Mat frame = c.frame();
    EXPECT_CV_ERROR(sorvel::findGrid(frame), cv::Error::StsBadArg, c.reason);
    cv::Mat dst(frame.size(), CV_16UC1, cv::Scalar(7));
    EXPECT_CV_ERROR(sorvel::deblur(frame, dst), cv::Error::StsBadArg, c.reason);
    EXPECT_EQ(cv::countNonZero(dst != 7), 0);
    try {
        sorvel::measure(frame);
        ADD_FAILURE() << "measured";
    } catch (const sorvel::Exception& e) {
        EXPECT_EQ(e.error(), sorvel::Error::noGrid) << e.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, NoGrid,
    ::testing::Values(
        NoLattice{"Flat", [] { return clutter(sorvel::scene::Clutter::flat); }, "no regular pattern"},
        NoLattice{"Noise", [] { return clutter(sorvel::scene::Clutter::noise); }, "no regular pattern"},
        NoLattice{"Texture", [] { return clutter(sorvel::scene::Clutter::texture); }, "no grid found"},
        NoLattice{"TooSmall", [] { return cv::Mat(20, 24, CV_16UC1, cv::Scalar(5)); },
                  "too small to hold two cells"}),
    RowName());

// Two lattices: the larger wins, and the grid says another was seen.
TEST(FindGrid, OfTwoLatticesTheLargerWinsAndTheOtherIsCounted)
{
    const sorvel::Grid g = sorvel::findGrid(twoGrids());
    EXPECT_NEAR(g.pitch.x, 23.0, 0.5);
    EXPECT_EQ(g.otherLattices, 1);
}

// A frame of a room, with long straight edges of one blur and no lattice:
// the blur measured on those, the report saying so.
TEST(NoGrid, StraightEdgesOfOneBlurAreMeasuredTheSlantedEdgeWay)
{
    const cv::Mat room = clutter(sorvel::scene::Clutter::room);
    EXPECT_CV_ERROR(sorvel::findGrid(room), cv::Error::StsBadArg, "no grid found");
    const sorvel::Report r = sorvel::measure(room);
    EXPECT_FALSE(r.gridFound);
    EXPECT_NE(r.psfReason.find("straight edges of the frame"), std::string::npos) << r.psfReason;
}

TEST(FindGrid, RefusesWhatItDoesNotTake)
{
    EXPECT_CV_ERROR(sorvel::findGrid(cv::Mat()), cv::Error::StsBadArg, "no samples");
    EXPECT_CV_ERROR(sorvel::findGrid(cv::Mat(64, 64, CV_16UC2, cv::Scalar::all(9))),
                    cv::Error::StsUnsupportedFormat, "16UC2");
    EXPECT_CV_ERROR(sorvel::findGrid(cv::Mat(64, 64, CV_32FC1, cv::Scalar(9))),
                    cv::Error::StsUnsupportedFormat, "32FC1");
    // The deblurring calls check the type before they look for a grid.
    cv::Mat dst;
    EXPECT_CV_ERROR(sorvel::deblur(cv::Mat(64, 64, CV_32FC1, cv::Scalar(9)), dst),
                    cv::Error::StsUnsupportedFormat, "32FC1");
    sorvel::Options nan;
    nan.noiseToSignal = std::nan("");
    const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(2.0, 4);
    EXPECT_CV_ERROR(sorvel::deblur(s.blurred, dst, nan), cv::Error::StsBadArg, "noise-to-signal");
    EXPECT_TRUE(dst.empty());
}

// ------------------------------------------------- calls that find it

TEST(FoundGrid, TheFrameAloneIsEnoughAndTheReportSaysWhatWasFound)
{
    const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(2.5, 6);
    cv::Mat out;
    const sorvel::Report r = sorvel::deblur(s.blurred, out);
    const sorvel::Grid g = sorvel::findGrid(s.blurred);
    EXPECT_TRUE(r.gridFound);
    EXPECT_EQ(r.grid.corners, g.corners);
    EXPECT_EQ(r.grid.cells, g.cells);
    EXPECT_EQ(r.pitch, cv::Size(static_cast<int>(std::lround(g.pitch.x)),
                                static_cast<int>(std::lround(g.pitch.y))));
    EXPECT_EQ(r.psfModel, sorvel::PsfModel::measured);
    EXPECT_NE(r.psfReason.find("measured on"), std::string::npos) << r.psfReason;
    EXPECT_TRUE(r.deconvolved);

    const sorvel::Report m = sorvel::measure(s.blurred);
    EXPECT_EQ(m.psfSigma, r.psfSigma);
    EXPECT_EQ(m.grid.corners, r.grid.corners);
    // It cuts the board's error well below the blurred frame's.
    using sorvel::scene::fittedRmsError;
    EXPECT_LT(fittedRmsError(out, s.sharp, s.board), 0.7 * fittedRmsError(s.blurred, s.sharp, s.board));
}

TEST(Defaults, SuitAnySceneAndTheClassOptionsGiveItsResult)
{
    const sorvel::Options o;
    EXPECT_EQ(o.psf, sorvel::PsfModel::automatic);
    EXPECT_EQ(o.edges, sorvel::Edges::tapered);
    EXPECT_EQ(o.scale, sorvel::Scale::input);
}

// The input's scale: the filter's gain at zero frequency undone, so a
// half-exposed board comes out at its own level, where the full range
// stretches it to look like a full exposure.
TEST(Scale, InputKeepsTheLevelsFullStretchesThem)
{
    const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(2.0, 9);
    const cv::Mat half = s.blurred / 2;
    sorvel::Options o;
    o.psf = sorvel::PsfModel::measured;
    cv::Mat input, full;
    sorvel::deblur(half, input, s.cells, s.corners, o);
    o.scale = sorvel::Scale::full;
    sorvel::deblur(half, full, s.cells, s.corners, o);
    const double before = cv::mean(half, s.board)[0];
    EXPECT_NEAR(cv::mean(input, s.board)[0], before, 0.01 * before);
    double top = 0;
    cv::minMaxLoc(full, nullptr, &top);
    EXPECT_GE(top, 65534);
    EXPECT_GT(cv::mean(full, s.board)[0], 1.5 * before);
}

// Where the blur cannot be measured, the automatic model refuses with the
// reason (it once fell back to the blur table without a word, which made a
// frame without a grid 1.6 times worse); the table is there when asked for.
TEST(Automatic, MeasuredWhereTheSceneShowsItsBlurElseRefusedNeverTheTable)
{
    const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(2.0, 2);
    const sorvel::Report measured = sorvel::measure(s.blurred, s.cells, s.corners);
    EXPECT_EQ(measured.psfModel, sorvel::PsfModel::measured);

    const cv::Mat flat(120, 160, CV_16UC1, cv::Scalar(3000));
    try {
        sorvel::measure(flat, cv::Size(8, 8));
        ADD_FAILURE() << "measured a flat frame";
    } catch (const sorvel::Exception& e) {
        EXPECT_EQ(e.error(), sorvel::Error::blurNotMeasurable);
        EXPECT_EQ(e.code, cv::Error::StsBadArg);
        EXPECT_NE(e.err.find("the region is flat"), std::string::npos) << e.err;
    }
    const sorvel::Report byTable = sorvel::measure(flat, cv::Size(8, 8), {}, sorvel::test::classOptions());
    EXPECT_EQ(byTable.psfModel, sorvel::PsfModel::table);
}

}  // namespace
