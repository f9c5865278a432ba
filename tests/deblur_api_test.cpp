// sorvel::deblur and sorvel::measure as a host sees them: the exported
// class's results to the bit, in place or not, what they report, and what
// they refuse without touching the destination.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sorvel/deblur.hpp>
#include <sorvel/sorveldll.h>

#include "grid_scene.h"
#include "test_support.h"

namespace {

using sorvel::test::RowName;
using Samples = std::vector<unsigned short>;

// One row drives both routes under comparison: sceneImage draws it, optionsOf sets up the library
// call and byClass the class call. Rows are brace-initialised by position, so a new field belongs
// at the end or every row must change.
struct Scene {
    const char* name;
    int width, height, pitch;
    double blur;            // 0: a sharp, noiseless scene, returned as it is
    unsigned short background;  // a flat background level, 0 for none
};

// Two things follow from a blur of 0: the scene is not softened, and its noise is switched off as
// well, so these rows differ from the blurred ones in more than sharpness.
cv::Mat sceneImage(const Scene& s)
{
    sorvel::scene::GridSceneOptions o;
    o.width = s.width;
    o.height = s.height;
    o.pitch = s.pitch;
    o.blurSigma = s.blur;
    // Without noise the walk from a sharp dot runs down to the base.
    if (s.blur == 0)
        o.noiseSigma = 0;
    Samples samples = sorvel::scene::makeGridScene(o);
    // The Mat header only borrows the vector's memory, which is freed on return; clone() gives the
    // result storage of its own.
    return cv::Mat(s.height, s.width, CV_16UC1, samples.data()).clone();
}

// Integer division drops the remainder: 131 x 127 at pitch 16 gives 8 x 7 cells, so over the whole
// image a cell is about 16.4 x 18.1 pixels and not square.
cv::Size cellsOf(const Scene& s)
{
    return {s.width / s.pitch, s.height / s.pitch};
}

// A level of 0 must mean "no background" on both routes: here the option is left as classOptions()
// made it, and byClass passes an empty vector. A level above 0 becomes a constant image of the
// scene's size, again as in byClass.
sorvel::Options optionsOf(const Scene& s)
{
    sorvel::Options o = sorvel::test::classOptions();
    if (s.background > 0)
        o.background = cv::Mat(s.height, s.width, CV_16UC1, cv::Scalar(s.background));
    return o;
}

// What the exported class makes of the same scene.
cv::Mat byClass(const cv::Mat& image, const Scene& s)
{
    // The class call writes its result over the samples it is given, so it works on a copy; the
    // caller still needs the original image for the library calls it compares with. The iterators
    // go row by row, which also drops any padding between rows.
    Samples samples(image.begin<unsigned short>(), image.end<unsigned short>());
    Samples background;
    if (s.background > 0)
        background.assign(samples.size(), s.background);
    // The corners of the whole image, clockwise from the top left, with width and height
    // themselves as the far coordinates. They match the empty corner list the tests pass to
    // sorvel::deblur.
    std::vector<ostrel::AlgorithmPoint> corners = {
        {0, 0}, {s.width, 0}, {s.width, s.height}, {0, s.height}};
    const cv::Size cells = cellsOf(s);
    Csorveldll lib;
    // EXPECT and not ASSERT, because ASSERT_EQ returns without a value and so cannot be used in a
    // function that returns a cv::Mat. After a failure the function still returns whatever the
    // samples then hold.
    EXPECT_EQ(lib.SorvelProc_WNR(samples, background, ostrel::HVSize(s.width, s.height),
                                 ostrel::HVSize(cells.width, cells.height), corners, 0.0, 0.01),
              ostrel::Algorithm_Success);
    return cv::Mat(image.size(), CV_16UC1, samples.data()).clone();
}

class SameAsClass : public ::testing::TestWithParam<Scene> {};

// The largest absolute difference being 0 means that each sample is equal, so no tolerance hides a
// rounding change between the two routes. The class result is computed once and serves as the
// reference for three kinds of destination: empty, the source itself, and a Mat of the wrong
// shape.
TEST_P(SameAsClass, ToTheBitIntoANewImageAndInPlace)
{
    const Scene& s = GetParam();
    const cv::Mat image = sceneImage(s);
    const cv::Mat expected = byClass(image, s);

    cv::Mat out;
    const sorvel::Report report = sorvel::deblur(image, out, cellsOf(s), {}, optionsOf(s));
    // Checked with ASSERT first, since cv::norm throws on two images of different types instead of
    // reporting a plain mismatch.
    ASSERT_EQ(out.type(), CV_16UC1);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(report.deconvolved, s.blur > 0);

    // Source and destination share one buffer here, so a result written before its input samples
    // were last read would show up as a difference.
    cv::Mat inPlace = image.clone();
    sorvel::deblur(inPlace, inPlace, cellsOf(s), {}, optionsOf(s));
    EXPECT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0.0);

    // A destination of another size or type is replaced, not written into.
    cv::Mat other(3, 3, CV_8UC1, cv::Scalar(1));
    // A second header on the same 3 x 3 buffer keeps that buffer alive after deblur gives `other`
    // a new one. Its nine values must still be 1 at the end.
    const cv::Mat alias = other;
    sorvel::deblur(image, other, cellsOf(s), {}, optionsOf(s));
    EXPECT_EQ(cv::norm(other, expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(alias != 1), 0);
}

// 131 and 127 are both prime, so neither side of that scene splits into smaller factors as 96 and
// 80 do. The sharp scenes appear with and without a background, because returning the input as it
// is must still agree with the class when a level of 300 was given.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SameAsClass,
    ::testing::Values(Scene{"Smooth", 96, 80, 16, 3.0, 0}, Scene{"Prime", 131, 127, 16, 3.0, 0},
                      Scene{"WithBackground", 160, 120, 16, 3.0, 600},
                      Scene{"AlreadySharp", 64, 64, 16, 0.0, 0},
                      Scene{"AlreadySharpWithBackground", 64, 64, 16, 0.0, 300}),
    RowName());

TEST(Deblur, ReadsARegionOfInterestAndWritesIntoOne)
{
    const Scene s{"Smooth", 96, 80, 16, 3.0, 0};
    const cv::Mat expected = byClass(sceneImage(s), s);
    // The frame is 120 samples wide and the region 96, so the region's rows are not contiguous:
    // code that stepped 96 samples per row would read a sheared image. The region ends at column
    // 106 and row 85, inside the 120 x 100 frame.
    cv::Mat frame(100, 120, CV_16UC1, cv::Scalar(9));
    sceneImage(s).copyTo(frame(cv::Rect(10, 5, 96, 80)));
    cv::Mat roi = frame(cv::Rect(10, 5, 96, 80));
    sorvel::deblur(roi, roi, cellsOf(s), {}, sorvel::test::classOptions());
    EXPECT_EQ(cv::norm(roi, expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(frame.at<unsigned short>(0, 0), 9);
}

TEST(Report, SaysWhatWasMeasuredAndChosen)
{
    // 160 / 16 = 10 and 128 / 16 = 8 cells, which divide the image evenly. The pitch reported is
    // therefore exactly 16 on both axes, and the radius is one less, 15.
    const Scene s{"Smooth", 160, 128, 16, 3.0, 0};
    const cv::Mat image = sceneImage(s);
    const sorvel::Report r = sorvel::measure(image, cellsOf(s), {}, sorvel::test::classOptions());
    EXPECT_EQ(r.pitch, cv::Size(16, 16));
    EXPECT_EQ(r.radius, 15);
    EXPECT_GT(r.peak, r.valley);
    EXPECT_DOUBLE_EQ(r.ratio, r.peak / r.valley);
    EXPECT_TRUE(r.deconvolved);
    // J = 15 with a ratio below 6: side 2J + 4 = 34, s = floor(34 * 0.8).
    EXPECT_EQ(r.psfSize, 34);
    // 34 * 0.8 = 27.2, floored to 27, and sqrt(27 / 2) is about 3.67 pixels.
    EXPECT_DOUBLE_EQ(r.psfSigma, std::sqrt(27.0 / 2.0));

    cv::Mat out;
    const sorvel::Report d = sorvel::deblur(image, out, cellsOf(s), {}, sorvel::test::classOptions());
    // measure and deblur must agree exactly, so the peak and valley are compared as doubles
    // without a tolerance: a host may measure first and rely on deblur choosing the same PSF.
    EXPECT_EQ(d.psfSize, r.psfSize);
    EXPECT_EQ(d.peak, r.peak);
    EXPECT_EQ(d.valley, r.valley);
}

TEST(Report, ZeroValleyIsInfiniteAndNoDeconvolution)
{
    // 64 pixels over 4 cells give a pitch of 16. Apart from the two samples set below the image is
    // 0, so the walk from the peak of 5000 meets a valley of 0, and the ratio has to be reported
    // as infinity.
    cv::Mat image(64, 64, CV_16UC1, cv::Scalar(0));
    image.at<unsigned short>(32, 32) = 5000;
    // The peak is in the window's lower half, so the walk goes up, and stops
    // at this rise over a zero valley.
    image.at<unsigned short>(28, 32) = 10;
    const sorvel::Report r = sorvel::measure(image, cv::Size(4, 4), {}, sorvel::test::classOptions());
    EXPECT_EQ(r.valley, 0.0);
    EXPECT_EQ(r.ratio, std::numeric_limits<double>::infinity());
    // An infinite ratio counts as sharp. No PSF is chosen then, and its size and sigma are
    // reported as 0.
    EXPECT_FALSE(r.deconvolved);
    EXPECT_EQ(r.psfSize, 0);
    EXPECT_EQ(r.psfSigma, 0.0);
}

TEST(Corners, EmptyMeansTheWholeImageAndOnlyTheFirstFourCount)
{
    const Scene s{"Smooth", 96, 80, 16, 3.0, 0};
    const cv::Mat image = sceneImage(s);
    const sorvel::Options table = sorvel::test::classOptions();
    cv::Mat a, b;
    sorvel::deblur(image, a, cellsOf(s), {}, table);
    // The first four corners spell out the whole image. The fifth lies far outside the 96 x 80
    // scene, so if it counted, the region and with it the pitch would change.
    sorvel::deblur(image, b, cellsOf(s), {{0, 0}, {96, 0}, {96, 80}, {0, 80}, {500, 500}}, table);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

TEST(Measure, AllocatesNothingOfTheImageSize)
{
    const Scene s{"Smooth", 320, 240, 16, 3.0, 0};
    const cv::Mat image = sceneImage(s);
    sorvel::Options options = sorvel::test::classOptions();
    // With a background given, a subtraction into a temporary image would need a full-size buffer,
    // which is what the bound below catches.
    options.background = cv::Mat(image.size(), CV_16UC1, cv::Scalar(100));
    // Constructed after the image and the background, whose own buffers are far above the bound.
    const sorvel::test::CountingAllocator counting;
    const sorvel::Report r = sorvel::measure(image, cellsOf(s), {}, options);
    EXPECT_TRUE(r.deconvolved);
    // The image takes 320 * 240 * 2 = 153600 bytes, so the largest single allocation must stay
    // below 9600.
    EXPECT_LT(counting.largest, image.total() * image.elemSize() / 16);
}

// ------------------------------------------------------------ refusals

struct BadCall {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture. Each one changes the
    // arguments that Refused has prepared, and may touch several of them where one fault would
    // otherwise be hidden by another.
    void (*spoil)(cv::Mat& image, cv::Size& cells, std::vector<cv::Point>& corners,
                  sorvel::Options& options);
    int code;
    const char* reason;
};

class Refused : public ::testing::TestWithParam<BadCall> {};

TEST_P(Refused, ThrowsAndLeavesTheDestinationAlone)
{
    const BadCall& c = GetParam();
    cv::Mat image = sceneImage({"Smooth", 64, 64, 16, 3.0, 0});
    cv::Size cells(4, 4);
    std::vector<cv::Point> corners;
    sorvel::Options options;
    // A background is present in each case, so a row that changes the image's size must replace or
    // drop it unless its own fault is reported earlier, as the empty image's is.
    options.background = cv::Mat(image.size(), CV_16UC1, cv::Scalar(3));
    c.spoil(image, cells, corners, options);

    // Same size and type as the prepared image, so deblur could write here without reallocating. A
    // refusal that came after the first write would leave values other than 7.
    cv::Mat dst(64, 64, CV_16UC1, cv::Scalar(7));
    EXPECT_CV_ERROR(sorvel::deblur(image, dst, cells, corners, options), c.code, c.reason);
    EXPECT_EQ(cv::countNonZero(dst != 7), 0);
    // An empty destination shows the other mistake: allocating the output before the arguments
    // have been checked.
    cv::Mat empty;
    EXPECT_CV_ERROR(sorvel::deblur(image, empty, cells, corners, options), c.code, c.reason);
    EXPECT_TRUE(empty.empty());
    // measure has no destination but must refuse the same calls with the same code and reason,
    // including those whose fault lies in an option such as K or the edge treatment.
    EXPECT_CV_ERROR(sorvel::measure(image, cells, corners, options), c.code, c.reason);
}

using cv::Error::StsBadArg;

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        BadCall{"EmptyImage", [](cv::Mat& i, cv::Size&, auto&, auto&) { i = cv::Mat(); },
                StsBadArg, "no samples"},
        BadCall{"ZeroCellsAcross", [](auto&, cv::Size& c, auto&, auto&) { c.width = 0; },
                StsBadArg, "zero width or height"},
        BadCall{"ZeroCellsDown", [](auto&, cv::Size& c, auto&, auto&) { c.height = 0; },
                StsBadArg, "zero width or height"},
        BadCall{"NegativeCells", [](auto&, cv::Size& c, auto&, auto&) { c.height = -4; },
                StsBadArg, "smaller than one pixel per grid cell"},
        BadCall{"IdenticalCorners",
                [](auto&, auto&, std::vector<cv::Point>& p, auto&) { p.assign(4, {5, 5}); },
                StsBadArg, "smaller than one pixel per grid cell"},
        BadCall{"MoreCellsThanPixels", [](auto&, cv::Size& c, auto&, auto&) { c.width = 65; },
                StsBadArg, "smaller than one pixel per grid cell"},
        BadCall{"PitchOneOnBothAxes", [](auto&, cv::Size& c, auto&, auto&) { c = {64, 64}; },
                StsBadArg, "1 pixel on both axes"},
        BadCall{"BackgroundOfAnotherSize",
                [](auto&, auto&, auto&, sorvel::Options& o) {
                    // cv::Mat takes rows first: 64 high and 63 wide, one column short of the
                    // image.
                    o.background = cv::Mat(64, 63, CV_16UC1, cv::Scalar(1));
                },
                StsBadArg, "background"},
        BadCall{"NegativeNoiseToSignal",
                [](auto&, auto&, auto&, sorvel::Options& o) { o.noiseToSignal = -0.01; },
                StsBadArg, "noise-to-signal"},
        BadCall{"NanNoiseToSignal",
                [](auto&, auto&, auto&, sorvel::Options& o) {
                    // NaN compares false with any bound, so a check written as "K < 0 or K >
                    // maximum" would let it through.
                    o.noiseToSignal = std::numeric_limits<double>::quiet_NaN();
                },
                StsBadArg, "noise-to-signal"},
        BadCall{"InfiniteNoiseToSignal",
                [](auto&, auto&, auto&, sorvel::Options& o) {
                    o.noiseToSignal = std::numeric_limits<double>::infinity();
                },
                StsBadArg, "noise-to-signal"},
        BadCall{"NoiseToSignalBeyondWhatSixteenBitsHold",
                [](auto&, auto&, auto&, sorvel::Options& o) { o.noiseToSignal = 1e300; },
                StsBadArg, "the noise-to-signal constant K must be from 0 to 1.288e+10, not 1e+300"},
        // These gave an image of zeros, or blamed the image for the PSF.
        BadCall{"GivenSigmaTooNarrowToShow",
                [](auto&, auto&, auto&, sorvel::Options& o) { o.sigma = 1e-200; },
                StsBadArg,
                "the PSF given is outside what a 16-bit image of its size can show: its sigma "
                "must be from 0.2 to 47.97 pixels for a 64x64 image, not 1e-200"},
        BadCall{"GivenSigmaWiderThanTheFrameShows",
                [](auto&, auto&, auto&, sorvel::Options& o) { o.sigma = 1e300; },
                StsBadArg, "its sigma must be from 0.2 to 47.97 pixels for a 64x64 image, not 1e+300"},
        BadCall{"GivenDiscWithinItsPixel",
                [](auto&, auto&, auto&, sorvel::Options& o) { o.disc = 1e-170; },
                StsBadArg,
                "the disc's radius must be from 0.5 to 31.5 pixels for a 64x64 image, not 1e-170"},
        BadCall{"GivenDiscLargerThanTheImage",
                [](auto&, auto&, auto&, sorvel::Options& o) { o.disc = 32.0; },
                StsBadArg, "the disc's radius must be from 0.5 to 31.5 pixels for a 64x64 image, not 32"},
        BadCall{"GivenKernelThatCancelsItselfOut",
                [](auto&, auto&, auto&, sorvel::Options& o) {
                    // The sum is about 1e285, which is positive, so a test of the sign alone would
                    // accept it. Against magnitudes adding up to 2e300 it is a share of about
                    // 5e-16, far below 1/65536.
                    o.kernel = (cv::Mat_<double>(1, 3) << 1e300, -1e300 + 1e285, 1.0);
                },
                StsBadArg, "the PSF kernel's sum must be at least 1/65536 of the sum of its magnitudes"},
        BadCall{"FloatImage",
                [](cv::Mat& i, auto&, auto&, auto&) { i = cv::Mat(64, 64, CV_32FC1, cv::Scalar(9)); },
                cv::Error::StsUnsupportedFormat, "32FC1"},
        BadCall{"EightBitBackground",
                [](auto&, auto&, auto&, sorvel::Options& o) {
                    // The size is right, so the sample type is the fault; the error code tells
                    // this case from the background of another size.
                    o.background = cv::Mat(64, 64, CV_8UC1, cv::Scalar(1));
                },
                cv::Error::StsUnsupportedFormat, "background"},
        BadCall{"UnknownPsfModel",
                [](auto&, auto&, auto&, sorvel::Options& o) {
                    // A cast can give the enum a value that no enumerator names, so the compiler
                    // cannot rule this out and the check has to happen at run time.
                    o.psf = static_cast<sorvel::PsfModel>(77);
                },
                StsBadArg, "PSF model"},
        BadCall{"UnknownEdges",
                [](auto&, auto&, auto&, sorvel::Options& o) {
                    o.edges = static_cast<sorvel::Edges>(-1);
                },
                StsBadArg, "edge treatment"},
        BadCall{"MeasuredOnAFlatFrame",
                [](cv::Mat& i, auto&, auto&, sorvel::Options& o) {
                    i = cv::Mat(64, 64, CV_16UC1, cv::Scalar(2000));
                    o.psf = sorvel::PsfModel::measured;
                },
                StsBadArg, "no blur can be measured in the corner region: the region is flat"},
        // Flat: a lattice found in the image would be measured on at its own
        // pitch, whatever the count says.
        BadCall{"MeasuredOnTooSmallCells",
                [](cv::Mat& i, cv::Size& c, auto&, sorvel::Options& o) {
                    i = cv::Mat(64, 64, CV_16UC1, cv::Scalar(2000));
                    // 64 / 32 = 2 pixels per cell, which gets past the refusal of a 1 pixel pitch.
                    // The frame is flat as well, yet the reason expected is the cell size, so that
                    // check has to come first.
                    c = {32, 32};
                    o.psf = sorvel::PsfModel::measured;
                },
                StsBadArg, "a grid cell of 2.0 px is too small"},
        BadCall{"WindowOutsideImage", [](auto&, cv::Size& c, auto&, auto&) { c = {1, 1}; },
                cv::Error::StsOutOfRange, "126x126"},
        BadCall{"PsfLargerThanImage",
                [](cv::Mat& i, cv::Size& c, std::vector<cv::Point>& p, sorvel::Options& o) {
                    // Two cells over 22 pixels give a pitch of 11 and a radius of 10. On a flat
                    // frame the ratio is 2000 / 2000 = 1, below 6, so the PSF's side is 2 * 10 + 4
                    // = 24, more than the 20 pixels there are.
                    i = cv::Mat(20, 20, CV_16UC1, cv::Scalar(2000));
                    c = {2, 2};
                    p = {{0, 0}, {22, 22}};
                    // The prepared 64 x 64 background would be refused first for not matching the
                    // 20 x 20 image.
                    o.background = cv::Mat();
                    // The table needs no edges; the measured model would refuse this flat frame
                    // before any PSF size was known.
                    o.psf = sorvel::PsfModel::table;
                },
                cv::Error::StsBadSize, "24x24"}),
    RowName());

// The ends of the usable ranges of K and the given widths: deblurred, and
// at the input's scale the flat level stays where it was (no image of
// zeros, as K = 1e300 or sigma = 1e-200 gave).
struct UsableEnd {
    const char* name;
    void (*set)(sorvel::Options& options);
};

class UsableRangeEnd : public ::testing::TestWithParam<UsableEnd> {};

TEST_P(UsableRangeEnd, IsDeblurredKeepingTheImagesLevel)
{
    const cv::Mat image = sceneImage({"Smooth", 64, 64, 16, 3.0, 0});
    sorvel::Options options;
    GetParam().set(options);
    cv::Mat dst;
    const sorvel::Report r = sorvel::deblur(image, dst, cv::Size(4, 4), {}, options);
    EXPECT_TRUE(r.deconvolved);
    const double level = cv::mean(image)[0];
    // The tolerance is a share of the level, 5 percent, so it does not depend on how bright the
    // scene is. An image of zeros would miss by the whole level.
    EXPECT_NEAR(cv::mean(dst)[0], level, 0.05 * level);
}

// These rows pair with the refusals above: a disc of 31.5 = (64 - 1) / 2 is accepted where 32 is
// refused, and 47.9 lies just inside the sigma limit shown as 47.97. If a limit moves, both tables
// have to follow.
INSTANTIATE_TEST_SUITE_P(
    Table, UsableRangeEnd,
    ::testing::Values(
        UsableEnd{"LargestNoiseToSignal",
                  [](sorvel::Options& o) {
                      // The constant itself must be accepted, so the upper limit is inclusive.
                      o.noiseToSignal = sorvel::kMaxNoiseToSignal;
                      o.psf = sorvel::PsfModel::table;  // these dots' blur cannot be measured
                  }},
        UsableEnd{"NarrowestSigma", [](sorvel::Options& o) { o.sigma = 0.2; }},
        UsableEnd{"WidestSigma", [](sorvel::Options& o) { o.sigma = 47.9; }},
        UsableEnd{"NarrowestDisc", [](sorvel::Options& o) { o.disc = 0.5; }},
        UsableEnd{"WidestDisc", [](sorvel::Options& o) { o.disc = 31.5; }}),
    RowName());

}  // namespace
