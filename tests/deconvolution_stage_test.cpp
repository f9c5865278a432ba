// Clipping, full-range scaling and the float-to-sample conversion.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "entry/deconvolution_stage.h"
#include "entry/samples.h"

namespace e = sorvel::entry;

namespace {

std::vector<unsigned short> clipScaleAndWrite(cv::Mat image)
{
    const float scale = e::fullRangeFactor(e::clipNegatives(image));
    std::vector<unsigned short> out(image.total());
    e::writeBack(image, out, scale);
    return out;
}

TEST(ClipAndScale, NegativesBecomeZeroAndMaximumFullRange)
{
    const cv::Mat image = (cv::Mat_<float>(1, 5) << -20, -0.5f, 2000, 1000, 4000);
    const std::vector<unsigned short> out = clipScaleAndWrite(image);
    EXPECT_EQ(out, (std::vector<unsigned short>{0, 0, 32767, 16383, 65535}));
}

TEST(ClipAndScale, FactorRoundingDownGives65534)
{
    const cv::Mat image = (cv::Mat_<float>(1, 3) << 3000, 1500, 0);
    EXPECT_EQ(clipScaleAndWrite(image), (std::vector<unsigned short>{65534, 32767, 0}));
}

TEST(ClipAndScale, AllNonPositiveWritesZerosWithoutDividing)
{
    const cv::Mat image = (cv::Mat_<float>(2, 2) << -1, 0, -300, -0.0f);
    EXPECT_EQ(clipScaleAndWrite(image), (std::vector<unsigned short>(4, 0)));
}

TEST(ClipAndScale, NanIsClippedToZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const cv::Mat image = (cv::Mat_<float>(1, 3) << nan, 4000, 2000);
    EXPECT_EQ(clipScaleAndWrite(image), (std::vector<unsigned short>{0, 65535, 32767}));
}

TEST(ToSample, TruncatesAndClampsEveryFloat)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, unsigned short> cases[] = {
        {0.0f, 0},         {0.99f, 0},      {1.0f, 1},         {1.99f, 1},
        {32767.5f, 32767}, {65534.99f, 65534}, {65535.0f, 65535}, {70000.0f, 65535},
        {-0.5f, 0},        {-7.0f, 0},      {inf, 65535},      {-inf, 0},
        {nan, 0}};
    for (const auto& [value, sample] : cases)
        EXPECT_EQ(e::toSample(value), sample) << value;
}

TEST(FloatImage, SubtractsBackgroundSaturating)
{
    const std::vector<unsigned short> image = {100, 5, 65535, 0, 7, 8};
    const std::vector<unsigned short> background = {40, 9, 1, 0, 7, 0};
    const cv::Mat f = e::toFloatImage(image, background, cv::Size(3, 2));
    const cv::Mat expected = (cv::Mat_<float>(2, 3) << 60, 0, 65534, 0, 0, 8);
    EXPECT_EQ(cv::norm(f, expected, cv::NORM_INF), 0.0);
    const cv::Mat plain = e::toFloatImage(image, {}, cv::Size(2, 3));
    EXPECT_EQ(plain.at<float>(1, 0), 65535.0f);
    EXPECT_EQ(plain.size(), cv::Size(2, 3));
}

TEST(SampleGrid, CountMustBeWholeRows)
{
    EXPECT_EQ(e::sampleGrid(12, 4), cv::Size(3, 4));
    for (const int height : {5, -3, 0}) {
        try {
            e::sampleGrid(12, height);
            ADD_FAILURE() << "no exception for height " << height;
        } catch (const cv::Exception& ex) {
            EXPECT_NE(ex.msg.find("12 samples"), std::string::npos) << ex.msg;
            EXPECT_NE(ex.msg.find(std::to_string(height)), std::string::npos) << ex.msg;
        }
    }
}

TEST(DeconvolutionStage, PsfLargerThanImageThrowsNamingSizes)
{
    cv::Mat image(20, 30, CV_32FC1, cv::Scalar(100));
    e::PsfChoice choice;
    choice.deconvolve = true;
    choice.side = 24;
    choice.widthFactor = 0.8;
    try {
        e::deconvolveAndClip(image, choice, 0.01);
        FAIL() << "no exception";
    } catch (const cv::Exception& ex) {
        EXPECT_NE(ex.msg.find("24x24"), std::string::npos) << ex.msg;
        EXPECT_NE(ex.msg.find("30x20"), std::string::npos) << ex.msg;
    }
}

}  // namespace
