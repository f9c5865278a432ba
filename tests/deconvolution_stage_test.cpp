// Full-range scaling, the float-to-sample conversion and the background.
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "pipeline/deconvolution_stage.h"
#include "pipeline/samples.h"
#include "test_support.h"

namespace p = sorvel::pipeline;

namespace {

using Samples = std::vector<unsigned short>;

// The stretch of a clipped result as the last pass writes it.
Samples stretchAndWrite(const cv::Mat& image)
{
    double top = 0.0;
    // The factor is taken from the image's own maximum, so a result depends on its brightest
    // sample. The minimum is not asked for, hence the null pointer.
    cv::minMaxLoc(image, nullptr, &top);
    cv::Mat out(image.size(), CV_16UC1);
    p::writeSamples(image, p::fullRangeFactor(top), out);
    return Samples(out.begin<unsigned short>(), out.end<unsigned short>());
}

TEST(FullRange, MaximumBecomes65535)
{
    // The factor is 65535 / 4000 = 16.38375, so 2000 gives 32767.5 and 1000 gives 16383.75. Both
    // are cut down, not rounded, and 0.05 becomes 0.
    const cv::Mat image = (cv::Mat_<float>(1, 5) << 0, 0.05f, 2000, 1000, 4000);
    EXPECT_EQ(stretchAndWrite(image), (Samples{0, 0, 32767, 16383, 65535}));
}

TEST(FullRange, FactorRoundingDownGives65534)
{
    // 65535 / 3000 = 21.845 lies between two floats and the nearest is slightly below it. The
    // product for 3000 then falls just short of 65535, and truncation leaves 65534.
    const cv::Mat image = (cv::Mat_<float>(1, 3) << 3000, 1500, 0);
    EXPECT_EQ(stretchAndWrite(image), (Samples{65534, 32767, 0}));
}

TEST(FullRange, AllZeroWritesZerosWithoutDividing)
{
    // A quotient by a zero maximum would be infinite, and zero times infinity is NaN, so the
    // factor falls back to 1.
    EXPECT_EQ(p::fullRangeFactor(0.0), 1.0f);
    EXPECT_EQ(stretchAndWrite(cv::Mat::zeros(2, 2, CV_32FC1)), (Samples(4, 0)));
}

// toSample, and writeSamples on a row long enough for its vector loop and
// its scalar tail, on the same values.
TEST(ToSample, TruncatesAndClampsEveryFloat)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, unsigned short> cases[] = {
        {0.0f, 0},         {0.99f, 0},      {1.0f, 1},         {1.99f, 1},
        {32767.5f, 32767}, {65534.99f, 65534}, {65535.0f, 65535}, {70000.0f, 65535},
        {-0.5f, 0},        {-7.0f, 0},      {inf, 65535},      {-inf, 0},
        {nan, 0}};
    const int count = static_cast<int>(std::size(cases));
    cv::Mat row(1, 2 * count, CV_32FC1);
    // The 13 values are laid out twice, so each is converted at two columns 13 apart.
    for (int c = 0; c < row.cols; ++c)
        row.at<float>(0, c) = cases[c % count].first;
    cv::Mat written(row.size(), CV_16UC1);
    // A factor of 1 leaves the values unscaled, so both conversions can share one table of
    // expected samples.
    p::writeSamples(row, 1.0f, written);
    for (int c = 0; c < row.cols; ++c) {
        const auto [value, sample] = cases[c % count];
        EXPECT_EQ(p::toSample(value), sample) << value;
        EXPECT_EQ(written.at<unsigned short>(0, c), sample) << value << " at column " << c;
    }
}

TEST(FloatImage, SubtractsBackgroundSaturating)
{
    // The pairs cover an ordinary difference (100 - 40), one below zero that stops at 0 (5 - 9),
    // the largest sample, and equal values.
    const cv::Mat image = (cv::Mat_<unsigned short>(2, 3) << 100, 5, 65535, 0, 7, 8);
    const cv::Mat background = (cv::Mat_<unsigned short>(2, 3) << 40, 9, 1, 0, 7, 0);
    const cv::Mat expected = (cv::Mat_<float>(2, 3) << 60, 0, 65534, 0, 0, 8);
    EXPECT_EQ(cv::norm(p::toFloatImage(image, background), expected, cv::NORM_INF), 0.0);
    // A window of the image, without a background.
    const cv::Mat window = p::toFloatImage(image(cv::Rect(1, 0, 2, 2)), cv::Mat());
    // The window's rows are not adjacent in memory, so stepping by its width instead of the
    // parent's row step would read wrong samples.
    EXPECT_EQ(cv::norm(window, cv::Mat((cv::Mat_<float>(2, 2) << 5, 65535, 7, 8)), cv::NORM_INF),
              0.0);
}

// Three copies of four samples in a row: the vector loop and the tail.
cv::Mat tiled(std::vector<unsigned short> four)
{
    // The Mat over the vector only borrows its data; repeat writes a new 1 x 12 matrix, which
    // outlives the parameter.
    return cv::repeat(cv::Mat(four).reshape(1, 1), 1, 3);
}

TEST(SubtractBackground, SaturatesAndWorksInPlace)
{
    cv::Mat image = tiled({100, 5, 65535, 0});
    p::subtractBackground(image, tiled({40, 9, 1, 0}), image);
    EXPECT_EQ(cv::norm(image, tiled({60, 0, 65534, 0}), cv::NORM_INF), 0.0);
}

TEST(DeconvolutionStage, PsfLargerThanImageThrowsNamingSizes)
{
    // Mat takes rows first, so this image is 30 wide and 20 high: the 24 x 24 PSF fits across but
    // not down.
    const cv::Mat image(20, 30, CV_16UC1, cv::Scalar(100));
    cv::Mat dst(image.size(), CV_16UC1, cv::Scalar(7));
    EXPECT_CV_ERROR(p::deconvolveInto(image, cv::Mat(), sorvel::psf::separableGaussian({24, 19.0}), {0.01},
                                      sorvel::Edges::periodic,
                                      sorvel::Scale::full, dst),
                    cv::Error::StsBadSize, "PSF 24x24 is larger than the 30x20 image");
    // The destination still holds its fill of 7 everywhere, so the error came before anything was
    // written.
    EXPECT_EQ(cv::countNonZero(dst != 7), 0);
}

}  // namespace
