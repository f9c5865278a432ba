// Cell pitch, search window, valley walk and the PSF decision table.
#include <climits>
#include <cmath>
#include <ostream>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "pipeline/blur_estimate.h"
#include "pipeline/psf_choice.h"
#include "test_support.h"

namespace p = sorvel::pipeline;
using sorvel::test::RowName;
using Points = std::vector<cv::Point>;

namespace {

// ---------------------------------------------------------------- pitch

struct PitchCase {
    const char* name;
    Points corners;
    cv::Size cells;
    // 64 bits wide because the extent between corners at INT_MIN and INT_MAX is 4294967295, which
    // an int cannot hold.
    std::int64_t pitchX, pitchY;
};

class Pitch : public ::testing::TestWithParam<PitchCase> {};

// The pitch is the corners' extent divided by the cell count, and the radius is one less than the
// larger pitch. A 100 x 60 extent over 10 x 10 cells gives pitches 10 and 6, so radius 9;
// identical points give pitch 0 and radius -1.
TEST_P(Pitch, FromCornerExtentAndCellCount)
{
    const PitchCase& c = GetParam();
    Points corners = c.corners;
    corners.shrink_to_fit();  // so that a read past the end is a real overrun
    const p::GridGeometry g = p::gridGeometry(corners, c.cells);
    EXPECT_EQ(g.pitchX, c.pitchX);
    EXPECT_EQ(g.pitchY, c.pitchY);
    EXPECT_EQ(g.radius, std::max(c.pitchX, c.pitchY) - 1);
}

// The origin is off zero, so a pitch taken from the largest coordinate instead of the extent would
// fail: 110 / 10 is 11, not 10.
const Points kRect100x60 = {{10, 20}, {110, 20}, {110, 80}, {10, 80}};

// Division truncates: 105 / 10 is 10, and 60 / 61 is 0. A negative count keeps its sign, so
// pitches -10 and 6 give radius 5. In the last row 4294967295 / 2 is 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Table, Pitch,
    ::testing::Values(
        PitchCase{"Rectangle", kRect100x60, cv::Size(10, 10), 10, 6},
        PitchCase{"TruncatesFraction", {{0, 0}, {105, 0}, {105, 60}, {0, 60}}, cv::Size(10, 10),
                  10, 6},
        PitchCase{"UnorderedCorners", {{110, 80}, {10, 20}, {10, 80}, {110, 20}}, cv::Size(10, 10),
                  10, 6},
        PitchCase{"IdenticalPoints", {{5, 5}, {5, 5}, {5, 5}, {5, 5}}, cv::Size(1, 1), 0, 0},
        PitchCase{"GridLargerThanRegion", kRect100x60, cv::Size(10, 61), 10, 0},
        PitchCase{"NegativeGrid", kRect100x60, cv::Size(-10, 10), -10, 6},
        PitchCase{"OnlyFirstFourCount",
                  {{0, 0}, {40, 0}, {40, 30}, {0, 30}, {1000, 1000}, {-1000, -1000}},
                  cv::Size(4, 3), 10, 10},
        PitchCase{"OnePoint", {{7, 9}}, cv::Size(2, 2), 0, 0},
        PitchCase{"TwoPoints", {{0, 0}, {50, 20}}, cv::Size(5, 2), 10, 10},
        PitchCase{"ThreePoints", {{0, 0}, {50, 0}, {50, 90}}, cv::Size(5, 3), 10, 30},
        PitchCase{"ExtremeCoordinatesDoNotOverflow",
                  {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}},
                  cv::Size(1, 2), 4294967295LL, 2147483647LL}),
    RowName());

// ------------------------------------------------------- search window

TEST(SearchWindow, IsCentredOnTheNominalSize)
{
    // The centre is half the nominal size, (50, 30), and the window starts one radius before it,
    // at (41, 21), with side 2 * 9 = 18.
    EXPECT_EQ(p::searchWindow(cv::Size(100, 60), 9, cv::Size(100, 60)), cv::Rect(41, 21, 18, 18));
    // Odd sizes halve downward, 101 / 2 = 50 and 61 / 2 = 30, so the window is the same.
    EXPECT_EQ(p::searchWindow(cv::Size(101, 61), 9, cv::Size(101, 61)), cv::Rect(41, 21, 18, 18));
    // Exactly filling the image still fits.
    EXPECT_EQ(p::searchWindow(cv::Size(20, 20), 10, cv::Size(20, 20)), cv::Rect(0, 0, 20, 20));
}

struct WindowMiss {
    cv::Size centreOf;
    std::int64_t radius;
    cv::Size samples;
};

// The cases carry no name, so this is what googletest prints for a parameter when a case fails.
std::ostream& operator<<(std::ostream& os, const WindowMiss& c)
{
    return os << "J=" << c.radius << " in " << c.samples;
}

class SearchWindowMiss : public ::testing::TestWithParam<WindowMiss> {};

// A window that leaves the samples must raise cv::Exception rather than be clipped, and its
// message must hold both the window's side and the sample size as "WxH".
TEST_P(SearchWindowMiss, ThrowsNamingTheSizes)
{
    const WindowMiss c = GetParam();
    try {
        p::searchWindow(c.centreOf, c.radius, c.samples);
        FAIL() << "no exception";
    } catch (const cv::Exception& ex) {
        // The sum stays in 64 bits: radius 4294967295 gives side 8589934590, which must appear
        // unwrapped in the message.
        const std::string side = std::to_string(2 * c.radius);
        EXPECT_NE(ex.msg.find(side + "x" + side), std::string::npos) << ex.msg;
        EXPECT_NE(ex.msg.find(std::to_string(c.samples.width) + "x" +
                              std::to_string(c.samples.height)),
                  std::string::npos)
            << ex.msg;
    }
}

// Radius 11 needs 22 of 20 samples. Nominal width 200 puts the centre at x = 100, past column 19,
// and width -20 puts it at -10, left of the image.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchWindowMiss,
    ::testing::Values(WindowMiss{cv::Size(20, 20), 11, cv::Size(20, 20)},
                      // nominal width larger than the real column count
                      WindowMiss{cv::Size(200, 20), 5, cv::Size(20, 20)},
                      WindowMiss{cv::Size(-20, 20), 5, cv::Size(20, 20)},
                      WindowMiss{cv::Size(20, 20), 4294967295LL, cv::Size(20, 20)}));

// ---------------------------------------------------------- valley walk

// A 4 x 4 window (J = 2) whose column 1 holds `column`; the rest is 0.
cv::Mat windowWithColumn(std::vector<float> column)
{
    cv::Mat w = cv::Mat::zeros(4, 4, CV_32FC1);
    for (int r = 0; r < 4; ++r)
        w.at<float>(r, 1) = column[r];
    return w;
}

struct WalkCase {
    const char* name;
    std::vector<float> column;
    bool valleyFound;
    // Compared only when valleyFound is true; the other rows hold a placeholder 0.
    double valley;
    int ratio;
};

class ValleyWalk : public ::testing::TestWithParam<WalkCase> {};

// The walk starts at the peak and heads for the farther edge, down from the upper half and up from
// the lower. The valley is the last value before a strict rise, and the ratio is peak over valley,
// rounded.
TEST_P(ValleyWalk, StopsAtTheFirstStrictRise)
{
    const WalkCase& c = GetParam();
    const p::Contrast got = p::measureContrast(windowWithColumn(c.column));
    EXPECT_EQ(got.peakAt.x, 1);
    EXPECT_EQ(got.valleyFound, c.valleyFound);
    if (c.valleyFound) {
        EXPECT_FLOAT_EQ(static_cast<float>(got.valley), static_cast<float>(c.valley));
    }
    EXPECT_EQ(got.ratio, c.ratio);
}

// In {0, 600, 104.4, 1200} the peak is in row 3; going up, 600 exceeds 104.4, so the valley is
// 104.4 and 1200 / 104.4 = 11.49 rounds to 11. Equal neighbours do not end the walk. 250 / 100 =
// 2.5 must give 3, where rounding half to even would give 2.
INSTANTIATE_TEST_SUITE_P(
    Table, ValleyWalk,
    ::testing::Values(
        WalkCase{"UpperHalfWalksDown", {1200, 100, 500, 0}, true, 100, 12},
        WalkCase{"UpperHalfFlatDoesNotStop", {1200, 100, 100, 200}, true, 100, 12},
        WalkCase{"UpperHalfNoRise", {1200, 900, 500, 100}, false, 0, 0},
        WalkCase{"LowerHalfWalksUp", {0, 600, 104.4f, 1200}, true, 104.4f, 11},
        WalkCase{"LastRowPeakWalksUp", {0, 300, 200, 1000}, true, 200, 5},
        // The upward walk never compares row 0.
        WalkCase{"UpwardWalkIgnoresRowZero", {900, 100, 200, 1000}, false, 0, 0},
        WalkCase{"UpperHalfReachesLastRow", {0, 1000, 10, 20}, true, 10, 100},
        WalkCase{"FlatColumn", {7, 7, 7, 7}, false, 0, 0},
        WalkCase{"ZeroValleyIsInfiniteContrast", {1000, 0, 50, 0}, true, 0, INT_MAX},
        WalkCase{"HalfRoundsAwayFromZero", {250, 100, 200, 0}, true, 100, 3}),
    RowName());

// First means row by row: (3, 1) lies in an earlier row than (0, 2), though in a later column.
TEST(ValleyWalk, FirstOfEqualMaximaWins)
{
    cv::Mat w = cv::Mat::zeros(4, 4, CV_32FC1);
    w.at<float>(1, 3) = 500;
    w.at<float>(2, 0) = 500;
    const p::Contrast got = p::measureContrast(w);
    EXPECT_EQ(got.peakAt, cv::Point(3, 1));
}

// With J = 1 the peak in row 1 has only row 0 above it, which the upward walk does not compare, so
// no valley is found.
TEST(ValleyWalk, RadiusOneLowerPeakMakesNoComparison)
{
    cv::Mat w = (cv::Mat_<float>(2, 2) << 5, 0, 900, 0);
    const p::Contrast got = p::measureContrast(w);
    EXPECT_EQ(got.peakAt, cv::Point(0, 1));
    EXPECT_FALSE(got.valleyFound);
    EXPECT_EQ(got.ratio, 0);
}

// The quotient, about 3e68, exceeds even float's range, so it must be clamped before it becomes an
// int.
TEST(ValleyWalk, HugeRatioSaturates)
{
    const p::Contrast got = p::measureContrast(windowWithColumn({3e38f, 1e-30f, 1.0f, 0}));
    EXPECT_TRUE(got.valleyFound);
    EXPECT_EQ(got.ratio, INT_MAX);
}

// ------------------------------------------------------ decision table

struct ChoiceCase {
    std::int64_t radius;
    bool valleyFound;
    int ratio;
    bool deconvolve;
    int side;
    double width;  // floor(side * factor), at least 1
};

std::ostream& operator<<(std::ostream& os, const ChoiceCase& c)
{
    return os << "J=" << c.radius << " q=" << c.ratio;
}

class PsfDecision : public ::testing::TestWithParam<ChoiceCase> {};

// side and sigma are checked only where the table asks for deconvolution; the refusing rows leave
// them open.
TEST_P(PsfDecision, FollowsRadiusAndContrast)
{
    const ChoiceCase c = GetParam();
    p::Contrast contrast;
    contrast.valleyFound = c.valleyFound;
    contrast.ratio = c.ratio;
    p::GridGeometry grid;
    grid.radius = c.radius;
    const p::PsfChoice got = p::tableChoice(grid, contrast);
    EXPECT_EQ(got.deconvolve, c.deconvolve);
    if (c.deconvolve) {
        EXPECT_EQ(got.side, c.side);
        // For J = 12 and ratio 5, side 28 * 0.8 = 22.4 floors to width 22, so sigma is sqrt(11).
        // For side 3, 3 * 0.3 = 0.9 floors to 0 and is raised to 1, so sigma is sqrt(0.5). The
        // comparison is exact, with no tolerance.
        EXPECT_EQ(got.sigma, std::sqrt(c.width / 2.0));
    }
}

// Sides and factors of the blur table: factor 0.8 for J >= 10, else 0.4
// below a ratio of 3 and 0.3 from 3 on.
INSTANTIATE_TEST_SUITE_P(
    Table, PsfDecision,
    ::testing::Values(ChoiceCase{12, true, 5, true, 28, 22}, ChoiceCase{12, true, 7, true, 26, 20},
                      ChoiceCase{10, true, 11, true, 22, 17}, ChoiceCase{10, false, 0, true, 24, 19},
                      ChoiceCase{12, true, 12, false, 0, 0}, ChoiceCase{5, true, 2, true, 7, 2},
                      ChoiceCase{5, true, 4, true, 5, 1}, ChoiceCase{9, true, 3, true, 9, 2},
                      ChoiceCase{9, false, 0, true, 11, 4}, ChoiceCase{3, true, 11, true, 3, 1},
                      ChoiceCase{3, true, INT_MAX, false, 0, 0}));

}  // namespace
