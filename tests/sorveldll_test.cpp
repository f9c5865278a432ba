// The exported call as a host sees it: results, errors and what happens to
// the caller's vectors.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <ostream>

#include <gtest/gtest.h>
#include <sorvel/sorveldll.h>

#include "grid_scene.h"
#include "test_support.h"

using ostrel::AlgorithmPoint;
using ostrel::HVSize;
using Samples = std::vector<unsigned short>;
using Corners = std::vector<AlgorithmPoint>;
using sorvel::test::RowName;

namespace {

// Calls the exported SorvelProc_WNR the way a host would, through Call, which holds a full set of
// arguments that is valid until a test changes some. The image vector is input and output at once,
// so tests copy what they need before run and compare afterwards. Bad arguments show up either as
// Algorithm_ParamError or as a cv::Exception, and in both cases the vectors must stay as they
// were. The remaining tests check the samples of successful calls. The corners built here run from
// the origin, with the far edges one past the last pixel.
Corners wholeImage(int width, int height)
{
    return {{0, 0}, {width, 0}, {width, height}, {0, height}};
}

// One call's arguments; defaults are a valid call on a blurred 64 x 64 scene
// with a pitch of 16 pixels.
struct Call {
    Samples image;
    // Left empty, nothing is subtracted; otherwise it needs one sample per image sample.
    Samples background;
    HVSize imageSize{64, 64};
    // Grid cells across the region between the corners, not pixels: 64 / 4 gives the pitch of 16.
    HVSize gridSize{4, 4};
    Corners corners = wholeImage(64, 64);
    double ignoredValue = 0.0;
    double noiseToSignal = 0.01;

    // Two Calls have to start from identical samples, since some tests compare the results of one
    // with those of another.
    Call()
    {
        sorvel::scene::GridSceneOptions o;
        o.width = o.height = 64;
        image = sorvel::scene::makeGridScene(o);
    }

    // Uses a new library object each time and lets exceptions through to the test.
    ostrel::enum_AlgorithmErrorType run()
    {
        Csorveldll lib;
        return lib.SorvelProc_WNR(image, background, imageSize, gridSize, corners, ignoredValue,
                                  noiseToSignal);
    }
};

// ------------------------------------------------------ parameter errors

struct BadCall {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*spoil)(Call&);
};

class ParameterError : public ::testing::TestWithParam<BadCall> {};

TEST_P(ParameterError, Returns2AndTouchesNothing)
{
    Call call;
    // Filled before spoil runs, so that a row can make it one sample too short or too long, and so
    // that a stray write would show.
    call.background = Samples(call.image.size(), 3);
    GetParam().spoil(call);
    // Copied after spoiling: the comparison is with what the call was given, not with the valid
    // defaults.
    const Call before = call;
    EXPECT_EQ(call.run(), ostrel::Algorithm_ParamError);
    EXPECT_EQ(call.image, before.image);
    EXPECT_EQ(call.background, before.background);
}

// The grid rows depend on the pitch: 64 cells over 64 pixels make it 1 on both axes, and 65 cells
// push it below 1. Four identical corners leave a region of no size.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterError,
    ::testing::Values(
        BadCall{"EmptyImage", [](Call& c) { c.image.clear(); }},
        BadCall{"EmptyCorners", [](Call& c) { c.corners.clear(); }},
        BadCall{"ZeroGridWidth", [](Call& c) { c.gridSize = HVSize(0, 4); }},
        BadCall{"ZeroGridHeight", [](Call& c) { c.gridSize = HVSize(4, 0); }},
        BadCall{"ZeroImageWidth", [](Call& c) { c.imageSize = HVSize(0, 64); }},
        BadCall{"ZeroImageHeight", [](Call& c) { c.imageSize = HVSize(64, 0); }},
        BadCall{"IdenticalCorners", [](Call& c) { c.corners = Corners(4, {5, 5}); }},
        BadCall{"GridLargerThanRegion", [](Call& c) { c.gridSize = HVSize(65, 4); }},
        BadCall{"NegativeGrid", [](Call& c) { c.gridSize = HVSize(4, -4); }},
        BadCall{"PitchOneOnBothAxes", [](Call& c) { c.gridSize = HVSize(64, 64); }},
        BadCall{"BackgroundTooShort", [](Call& c) { c.background.pop_back(); }},
        BadCall{"BackgroundTooLong", [](Call& c) { c.background.push_back(0); }},
        BadCall{"NegativeNoiseToSignal", [](Call& c) { c.noiseToSignal = -0.01; }},
        BadCall{"NanNoiseToSignal",
                [](Call& c) { c.noiseToSignal = std::numeric_limits<double>::quiet_NaN(); }},
        BadCall{"InfiniteNoiseToSignal",
                [](Call& c) { c.noiseToSignal = std::numeric_limits<double>::infinity(); }}),
    RowName());

// ----------------------------------------------- image library failures

struct GeometryFailure {
    const char* name;
    void (*spoil)(Call&);
    const char* mentions;  // a size the message must name
};

class GeometryError : public ::testing::TestWithParam<GeometryFailure> {};

TEST_P(GeometryError, ThrowsNamingSizesAndTouchesNothing)
{
    Call call;
    call.background = Samples(call.image.size(), 500);
    GetParam().spoil(call);
    const Call before = call;
    try {
        call.run();
        // FAIL returns from the test, so the vectors below are compared only after an exception
        // was caught.
        FAIL() << "no exception";
    } catch (const cv::Exception& ex) {
        EXPECT_NE(ex.msg.find(GetParam().mentions), std::string::npos) << ex.msg;
    }
    EXPECT_EQ(call.image, before.image);
    EXPECT_EQ(call.background, before.background);
}

// A square window named in a message has a side of 2 * (pitch - 1). One cell over 64 pixels gives
// 2 * 63 = 126, more than the image has; four cells give 2 * 15 = 30, which would fit in the 64
// real columns but not where a nominal width of 200 puts it.
INSTANTIATE_TEST_SUITE_P(
    Table, GeometryError,
    ::testing::Values(
        GeometryFailure{"SamplesNotWholeRows",
                        [](Call& c) {
                            // The background shrinks with the image; a length that no longer
                            // matched would be reported as a parameter error before the row check
                            // could throw.
                            c.image.resize(12);
                            c.background.resize(12);
                            // 12 samples over 5 rows leave 2 over. The height decides here,
                            // although 12 is a multiple of the width.
                            c.imageSize = HVSize(3, 5);
                        },
                        "12 samples"},
        GeometryFailure{"NegativeHeight", [](Call& c) { c.imageSize = HVSize(64, -4); },
                        "4096 samples do not form whole rows of an image -4 rows high"},
        GeometryFailure{"WindowOutsideImage", [](Call& c) { c.gridSize = HVSize(1, 1); },
                        "126x126"},
        GeometryFailure{"NominalWidthBeyondColumns", [](Call& c) { c.imageSize = HVSize(200, 64); },
                        "30x30"},
        // pitch 11, J = 10: the window fills 20 x 20, a flat image asks for a
        // PSF of 24.
        GeometryFailure{"PsfLargerThanImage",
                        [](Call& c) {
                            c.image = Samples(400, 2000);
                            c.background = Samples(400, 100);
                            c.imageSize = HVSize(20, 20);
                            // The corners may reach past the 20 x 20 image: 22 / 2 gives the pitch
                            // of 11 that makes the window fill it exactly, so the window passes
                            // and the PSF is what fails.
                            c.corners = wholeImage(22, 22);
                            c.gridSize = HVSize(2, 2);
                        },
                        "24x24"},
        GeometryFailure{"ExtremeCornersOverflowNothing",
                        [](Call& c) {
                            // The span between these corners is 4294967295, too large for a 32-bit
                            // int, and must still end in an ordinary exception. Two corners are
                            // enough to define a region.
                            c.corners = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}};
                            c.gridSize = HVSize(1, 1);
                        },
                        "64x64"}),
    RowName());

// ------------------------------------------------------------- results

struct SharpCase {
    const char* name;
    unsigned short base;       // level between the dots
    // 0 leaves the background vector empty instead of filling it with zeros.
    unsigned short backgroundLevel;
};

class AlreadySharp : public ::testing::TestWithParam<SharpCase> {};

// Dots of 5000 on a flat base: the centre contrast is at least 12, so the
// result is the background-subtracted input, not rescaled.
TEST_P(AlreadySharp, ReturnsBackgroundSubtractedInput)
{
    const SharpCase c = GetParam();
    Call call;
    sorvel::scene::GridSceneOptions o;
    o.width = o.height = 64;
    // Without blur or noise the dots keep their full contrast, which is what makes the call skip
    // the deconvolution.
    o.blurSigma = 0;
    o.noiseSigma = 0;
    o.base = c.base;
    o.dot = 5000;
    call.image = sorvel::scene::makeGridScene(o);
    if (c.backgroundLevel > 0)
        call.background = Samples(call.image.size(), c.backgroundLevel);
    // Taken before the call, which overwrites the image.
    Samples expected = call.image;
    // Clips at 0 as the library must: with base 300 and background 400 the flat parts become 0 and
    // do not wrap round.
    for (auto& v : expected)
        v = v > c.backgroundLevel ? v - c.backgroundLevel : 0;

    EXPECT_EQ(call.run(), ostrel::Algorithm_Success);
    EXPECT_EQ(call.image, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, AlreadySharp,
                         ::testing::Values(SharpCase{"NoBackground", 100, 0},
                                           SharpCase{"Background", 300, 200},
                                           // valley 0: infinite contrast
                                           SharpCase{"BackgroundAboveBase", 300, 400},
                                           SharpCase{"BlackBase", 0, 0}),
                         RowName());

TEST(Deblur, RaisesCentreContrastOfABlurredGrid)
{
    sorvel::scene::GridSceneOptions o;
    o.width = 160;
    o.height = 120;
    o.pitch = 16;
    o.blurSigma = 3.0;
    Call call;
    call.image = sorvel::scene::makeGridScene(o);
    call.imageSize = HVSize(o.width, o.height);
    call.corners = wholeImage(o.width, o.height);
    call.gridSize = HVSize(10, 7);  // pitch 16 x 17
    const double before = sorvel::scene::centreContrast(call.image, o.width, o.height, 32);
    // The result has to land in the caller's own buffer, so pointers a host took into the vector
    // stay good.
    const unsigned short* storage = call.image.data();

    ASSERT_EQ(call.run(), ostrel::Algorithm_Success);
    const double after = sorvel::scene::centreContrast(call.image, o.width, o.height, 32);
    EXPECT_GT(after, before + 0.1) << "before " << before << ", after " << after;
    EXPECT_EQ(call.image.size(), static_cast<size_t>(o.width * o.height));
    EXPECT_EQ(call.image.data(), storage);
    const unsigned short top = *std::max_element(call.image.begin(), call.image.end());
    // A deconvolved result is stretched to the full 16-bit range; one count is allowed for
    // rounding.
    EXPECT_GE(top, 65534);
}

TEST(Deblur, IgnoredValueHasNoEffect)
{
    Call reference;
    ASSERT_EQ(reference.run(), ostrel::Algorithm_Success);
    // A NaN would spread through any arithmetic it entered, so equal samples show that the value
    // is not used.
    for (const double v : {-1.0, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
        Call call;
        call.ignoredValue = v;
        ASSERT_EQ(call.run(), ostrel::Algorithm_Success);
        EXPECT_EQ(call.image, reference.image) << v;
    }
}

TEST(Deblur, BackgroundIsSubtractedBeforeDeconvolution)
{
    Call withBackground;
    withBackground.background = Samples(withBackground.image.size(), 600);
    // The same scene with 600 taken off beforehand and no background passed; equal results show
    // that subtraction comes first and clips at 0.
    Call subtractedByHand;
    for (auto& v : subtractedByHand.image)
        v = v > 600 ? v - 600 : 0;
    ASSERT_EQ(withBackground.run(), ostrel::Algorithm_Success);
    ASSERT_EQ(subtractedByHand.run(), ostrel::Algorithm_Success);
    EXPECT_EQ(withBackground.image, subtractedByHand.image);
}

// Pitch 4 (J = 3) with a contrast of 5 picks n = 3 and factor 0.3, whose
// Gaussian width rounds down to 0; the narrowest Gaussian is used instead.
TEST(Deblur, NarrowestPsfGivesAFiniteResult)
{
    Call call;
    call.image = Samples(16 * 16, 200);
    // The 6 x 6 window is centred in the 16 x 16 image and so starts at row and column 5: pixel
    // (6, 8) is window (1, 3). The peak of 1000 over the flat 200 is the contrast of 5.
    call.image[6 * 16 + 8] = 1000;  // window (1, 3): the peak
    call.image[9 * 16 + 8] = 600;   // window (4, 3): the rise after the valley
    call.imageSize = HVSize(16, 16);
    call.corners = wholeImage(16, 16);
    call.gridSize = HVSize(4, 4);
    ASSERT_EQ(call.run(), ostrel::Algorithm_Success);
    EXPECT_GE(*std::max_element(call.image.begin(), call.image.end()), 65534);
    // A corner far from both bright pixels must keep some light; an image black except for its
    // peak would pass the check above.
    EXPECT_GT(call.image[0], 0);
}

// Degenerate frames a camera produces: flat black, flat saturated, and a
// background as bright as the frame. Each gives a flat result.
struct FlatFrame {
    const char* name;
    unsigned short level;
    // Passes a copy of the frame as its own background, so every difference is 0.
    bool backgroundLikeFrame;
    unsigned short expected;
};

class FlatFrames : public ::testing::TestWithParam<FlatFrame> {};

TEST_P(FlatFrames, GiveAFlatResult)
{
    const FlatFrame& c = GetParam();
    Call call;
    // Replaces the scene but keeps its 4096 samples, so the default sizes and corners still fit.
    call.image.assign(call.image.size(), c.level);
    if (c.backgroundLikeFrame)
        call.background = call.image;
    ASSERT_EQ(call.run(), ostrel::Algorithm_Success);
    EXPECT_EQ(call.image, Samples(call.image.size(), c.expected));
}

// A black frame has a maximum of 0, which no factor can raise to full range, so it must stay 0 and
// not turn into the result of a division by zero. The saturated frame must come back at 65535
// without wrapping.
INSTANTIATE_TEST_SUITE_P(Table, FlatFrames,
                         ::testing::Values(FlatFrame{"Black", 0, false, 0},
                                           FlatFrame{"Saturated", 65535, false, 65535},
                                           FlatFrame{"BackgroundLikeFrame", 65535, true, 0}),
                         RowName());

// Assignment has to return a reference to the left object, so that chained assignments act on the
// objects themselves.
TEST(Csorveldll, CopyAssignmentReturnsItself)
{
    Csorveldll a, b;
    EXPECT_EQ(&(a = b), &a);
}

}  // namespace
