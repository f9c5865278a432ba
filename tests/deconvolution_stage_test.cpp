// Clipping, full-range scaling and the float-to-sample conversion.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "pipeline/deconvolution_stage.h"
#include "pipeline/samples.h"
#include "test_support.h"

namespace p = sorvel::pipeline;

namespace {

using Samples = std::vector<unsigned short>;

Samples clipScaleAndWrite(cv::Mat image)
{
    const float scale = p::fullRangeFactor(p::clipNegatives(image));
    cv::Mat out(image.size(), CV_16UC1);
    p::writeSamples(image, scale, out);
    return Samples(out.begin<unsigned short>(), out.end<unsigned short>());
}

TEST(ClipAndScale, NegativesBecomeZeroAndMaximumFullRange)
{
    const cv::Mat image = (cv::Mat_<float>(1, 5) << -20, -0.5f, 2000, 1000, 4000);
    EXPECT_EQ(clipScaleAndWrite(image), (Samples{0, 0, 32767, 16383, 65535}));
}

TEST(ClipAndScale, FactorRoundingDownGives65534)
{
    const cv::Mat image = (cv::Mat_<float>(1, 3) << 3000, 1500, 0);
    EXPECT_EQ(clipScaleAndWrite(image), (Samples{65534, 32767, 0}));
}

TEST(ClipAndScale, AllNonPositiveWritesZerosWithoutDividing)
{
    const cv::Mat image = (cv::Mat_<float>(2, 2) << -1, 0, -300, -0.0f);
    EXPECT_EQ(clipScaleAndWrite(image), (Samples(4, 0)));
}

TEST(ClipAndScale, NanIsClippedToZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const cv::Mat image = (cv::Mat_<float>(1, 3) << nan, 4000, 2000);
    EXPECT_EQ(clipScaleAndWrite(image), (Samples{0, 65535, 32767}));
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
        EXPECT_EQ(p::toSample(value), sample) << value;
}

TEST(FloatImage, SubtractsBackgroundSaturating)
{
    const cv::Mat image = (cv::Mat_<unsigned short>(2, 3) << 100, 5, 65535, 0, 7, 8);
    const cv::Mat background = (cv::Mat_<unsigned short>(2, 3) << 40, 9, 1, 0, 7, 0);
    const cv::Mat expected = (cv::Mat_<float>(2, 3) << 60, 0, 65534, 0, 0, 8);
    EXPECT_EQ(cv::norm(p::toFloatImage(image, background), expected, cv::NORM_INF), 0.0);
    // A window of the image, without a background.
    const cv::Mat window = p::toFloatImage(image(cv::Rect(1, 0, 2, 2)), cv::Mat());
    EXPECT_EQ(cv::norm(window, cv::Mat((cv::Mat_<float>(2, 2) << 5, 65535, 7, 8)), cv::NORM_INF),
              0.0);
}

TEST(SubtractBackground, SaturatesAndWorksInPlace)
{
    cv::Mat image = (cv::Mat_<unsigned short>(1, 4) << 100, 5, 65535, 0);
    const cv::Mat background = (cv::Mat_<unsigned short>(1, 4) << 40, 9, 1, 0);
    p::subtractBackground(image, background, image);
    EXPECT_EQ(cv::norm(image, cv::Mat((cv::Mat_<unsigned short>(1, 4) << 60, 0, 65534, 0)),
                       cv::NORM_INF),
              0.0);
}

TEST(DeconvolutionStage, PsfLargerThanImageThrowsNamingSizes)
{
    const cv::Mat image(20, 30, CV_16UC1, cv::Scalar(100));
    cv::Mat dst(image.size(), CV_16UC1, cv::Scalar(7));
    EXPECT_CV_ERROR(p::deconvolveInto(image, cv::Mat(), {24, 19.0}, 0.01, sorvel::Edges::periodic, dst),
                    cv::Error::StsBadSize, "PSF 24x24 is larger than the 30x20 image");
    EXPECT_EQ(cv::countNonZero(dst != 7), 0);
}

}  // namespace
