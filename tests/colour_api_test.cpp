// sorvel::deblur, measure and findGrid on what cv::imread gives: 8- and
// 16-bit images of one, three and four channels, each returned in its own
// type. A neutral colour image is the grey one three times over, 8 bits
// are the 16-bit result rounded, alpha is passed through, and every colour
// channel gets the K of its own noise.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "pattern_scene.h"
#include "photo_scene.h"
#include "test_support.h"

namespace {

using sorvel::test::RowName;
using sorvel::test::narrowed;
using sorvel::test::widened;

cv::Mat chessboard(double noise = 100.0, std::uint64_t seed = 1)
{
    sorvel::scene::PatternScene p;
    p.size = {160, 128};
    p.pitch = 16;
    p.sigma = 2.0;
    p.noise = noise;
    p.seed = seed;
    return sorvel::scene::renderPatternScene(p);
}

const cv::Size kCells(10, 8);

// The image as three (or four) equal channels, at `depth` (8-bit: the
// nearest value of v / 257).
cv::Mat neutral(const cv::Mat& grey16, int channels, int depth)
{
    cv::Mat grey = grey16;
    if (depth == CV_8U)
        grey16.convertTo(grey, CV_8U, 1.0 / 257.0);
    std::vector<cv::Mat> planes(static_cast<std::size_t>(channels), grey);
    cv::Mat out;
    cv::merge(planes, out);
    return out;
}

cv::Mat deblurred(const cv::Mat& image, const sorvel::Options& options = {})
{
    cv::Mat out;
    sorvel::deblur(image, out, kCells, {}, options);
    return out;
}

cv::Mat channel(const cv::Mat& image, int c)
{
    cv::Mat plane;
    cv::extractChannel(image, plane, c);
    return plane;
}

struct Neutral {
    const char* name;
    int channels;
    int depth;
    sorvel::Options options;
};

class NeutralColour : public ::testing::TestWithParam<Neutral> {};

// Equal channels have that grey as their luminance: the same PSF, and each
// channel deconvolved exactly as the grey image is (for 8 bits, the grey
// image's 16-bit result rounded).
TEST_P(NeutralColour, EveryChannelIsTheGreyResult)
{
    const Neutral& c = GetParam();
    const cv::Mat grey = chessboard();
    const cv::Mat image = neutral(grey, c.channels, c.depth);
    cv::Mat expected = deblurred(c.depth == CV_8U ? widened(channel(image, 0)) : grey, c.options);
    if (c.depth == CV_8U)
        expected = narrowed(expected);

    cv::Mat out;
    const sorvel::Report report = sorvel::deblur(image, out, kCells, {}, c.options);
    ASSERT_EQ(out.type(), image.type());
    EXPECT_TRUE(report.deconvolved);
    for (int ch = 0; ch < (c.channels == 1 ? 1 : 3); ++ch)
        EXPECT_EQ(cv::norm(channel(out, ch), expected, cv::NORM_INF), 0.0) << "channel " << ch;
    if (c.channels == 4) {
        EXPECT_EQ(cv::norm(channel(out, 3), channel(image, 3), cv::NORM_INF), 0.0);
    }
}

sorvel::Options autoK()
{
    sorvel::Options o;
    o.noiseToSignal = sorvel::kAutoNoiseToSignal;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NeutralColour,
    ::testing::Values(Neutral{"Grey8", 1, CV_8U, {}}, Neutral{"Bgr8", 3, CV_8U, {}},
                      Neutral{"Bgra8", 4, CV_8U, {}}, Neutral{"Bgr16", 3, CV_16U, {}},
                      Neutral{"Bgra16", 4, CV_16U, {}},
                      Neutral{"Bgr16FullScale", 3, CV_16U, sorvel::test::classOptions()},
                      Neutral{"Bgr8FullScale", 3, CV_8U, sorvel::test::classOptions()},
                      Neutral{"Bgr16KFromTheNoise", 3, CV_16U, autoK()}),
    RowName());

// Three boards of different noise as the channels of one image (and a
// ramp as its alpha), with a PSF given: each channel is deblurred as that
// board alone, with the K of its own noise, the alpha comes back as it
// was, and measure says what deblur does.
TEST(Colour, EachChannelHasTheKOfItsOwnNoiseAndAlphaIsKept)
{
    sorvel::Options options = autoK();
    options.sigma = 2.0;
    const std::vector<cv::Mat> boards = {chessboard(60, 1), chessboard(200, 2), chessboard(500, 3)};
    cv::Mat alpha(boards[0].size(), CV_16UC1);
    for (int r = 0; r < alpha.rows; ++r)
        for (int x = 0; x < alpha.cols; ++x)
            alpha.at<unsigned short>(r, x) = static_cast<unsigned short>(r * 500 + x * 7);
    cv::Mat image;
    cv::merge(std::vector<cv::Mat>{boards[0], boards[1], boards[2], alpha}, image);

    cv::Mat out;
    const sorvel::Report report = sorvel::deblur(image, out, kCells, {}, options);
    ASSERT_EQ(report.channelNoiseToSignal.size(), 3u);
    ASSERT_EQ(report.channelNoiseSigma.size(), 3u);
    for (int c = 0; c < 3; ++c) {
        cv::Mat alone;
        const sorvel::Report own = sorvel::deblur(boards[c], alone, kCells, {}, options);
        EXPECT_EQ(report.channelNoiseToSignal[c], own.noiseToSignal) << "channel " << c;
        EXPECT_EQ(report.channelNoiseSigma[c], own.noiseSigma) << "channel " << c;
        EXPECT_EQ(cv::norm(channel(out, c), alone, cv::NORM_INF), 0.0) << "channel " << c;
    }
    EXPECT_LT(report.channelNoiseToSignal[0], report.channelNoiseToSignal[2]);
    EXPECT_EQ(report.noiseToSignal, report.channelNoiseToSignal[2]);
    EXPECT_EQ(cv::norm(channel(out, 3), alpha, cv::NORM_INF), 0.0);

    const sorvel::Report measured = sorvel::measure(image, kCells, {}, options);
    EXPECT_EQ(measured.channelNoiseToSignal, report.channelNoiseToSignal);
    EXPECT_EQ(measured.noiseToSignal, report.noiseToSignal);
}

// What cv::imread gives, grey or colour 8-bit, with the grid found in it:
// the result in its own type, in place as into a new matrix, and the grid
// the one of its luminance.
class ImreadTypes : public ::testing::TestWithParam<int> {};

TEST_P(ImreadTypes, GridFoundAndResultOfTheSameType)
{
    const int channels = GetParam();
    const sorvel::scene::PhotoScene photo = sorvel::scene::renderPhotoScene(2.0, 5);
    cv::Mat grey8 = narrowed(photo.blurred);
    std::vector<cv::Mat> tinted = {grey8 * 0.6, grey8 * 0.85, grey8};
    if (channels == 4)
        tinted.push_back(cv::Mat(grey8.size(), CV_8UC1, cv::Scalar(200)));
    cv::Mat image = grey8;
    if (channels > 1)
        cv::merge(std::vector<cv::Mat>(tinted.begin(), tinted.begin() + channels), image);

    cv::Mat out;
    const sorvel::Report report = sorvel::deblur(image, out);
    EXPECT_EQ(out.type(), image.type());
    EXPECT_EQ(out.size(), image.size());
    EXPECT_TRUE(report.gridFound);
    EXPECT_EQ(report.psfModel, sorvel::PsfModel::measured) << report.psfReason;
    EXPECT_EQ(sorvel::findGrid(image).corners, report.grid.corners);

    cv::Mat inPlace = image.clone();
    sorvel::deblur(inPlace, inPlace);
    EXPECT_EQ(cv::norm(inPlace, out, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Channels, ImreadTypes, ::testing::Values(1, 3, 4),
                         [](const auto& p) { return std::to_string(p.param) + "Channels"; });

struct BadType {
    const char* name;
    cv::Mat image;
    cv::Mat background;
    const char* mentions;
};

class BadTypes : public ::testing::TestWithParam<BadType> {};

TEST_P(BadTypes, AreRefusedAndLeaveTheDestinationAlone)
{
    const BadType& c = GetParam();
    sorvel::Options options;
    options.background = c.background;
    cv::Mat dst(4, 4, CV_8UC3, cv::Scalar::all(7));
    const cv::Mat before = dst.clone();
    EXPECT_CV_ERROR(sorvel::deblur(c.image, dst, kCells, {}, options),
                    cv::Error::StsUnsupportedFormat, c.mentions);
    EXPECT_CV_ERROR(sorvel::measure(c.image, options), cv::Error::StsUnsupportedFormat, c.mentions);
    EXPECT_EQ(cv::norm(dst, before, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadTypes,
    ::testing::Values(
        BadType{"Float", cv::Mat(128, 160, CV_32FC1, cv::Scalar(0.5)), {}, "not CV_32FC1"},
        BadType{"TwoChannels", cv::Mat(128, 160, CV_16UC2, cv::Scalar::all(9)), {}, "not CV_16UC2"},
        BadType{"SignedBytes", cv::Mat(128, 160, CV_8SC3, cv::Scalar::all(9)), {}, "not CV_8SC3"},
        BadType{"GreyBackgroundOfAColourImage", cv::Mat(128, 160, CV_8UC3, cv::Scalar::all(9)),
                cv::Mat(128, 160, CV_8UC1, cv::Scalar(1)),
                "the background must be of the image's type, CV_8UC3, not CV_8UC1"}),
    RowName());

// A colour call that is refused after its checks (no blur to measure on a
// flat frame) leaves a destination of the image's own type untouched too.
TEST(Colour, RefusedCallLeavesTheDestinationAlone)
{
    const cv::Mat flat(128, 160, CV_8UC3, cv::Scalar(30, 90, 200));
    sorvel::Options measured;
    measured.psf = sorvel::PsfModel::measured;
    cv::Mat dst(128, 160, CV_8UC3, cv::Scalar::all(7));
    const cv::Mat alias = dst;
    EXPECT_CV_ERROR(sorvel::deblur(flat, dst, kCells, {}, measured), cv::Error::StsBadArg,
                    "the region is flat");
    EXPECT_EQ(dst.data, alias.data);
    EXPECT_EQ(cv::countNonZero(channel(dst, 1) != 7), 0);
}

// A colour image with a background of its type: each colour channel less
// its own, and a sharp one left as it is but for that.
TEST(Colour, BackgroundIsSubtractedChannelByChannel)
{
    const cv::Mat grey = chessboard();
    const cv::Mat image = neutral(grey, 3, CV_16U);
    const cv::Mat background(grey.size(), CV_16UC3, cv::Scalar(300, 300, 300));
    sorvel::Options options;
    options.background = background;
    sorvel::Options greyOptions;
    greyOptions.background = cv::Mat(grey.size(), CV_16UC1, cv::Scalar(300));
    const cv::Mat expected = deblurred(grey, greyOptions);
    const cv::Mat out = deblurred(image, options);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(cv::norm(channel(out, c), expected, cv::NORM_INF), 0.0) << "channel " << c;
}

}  // namespace
