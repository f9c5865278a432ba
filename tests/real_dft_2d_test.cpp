// The 2-D passes: the spectrum the column pass hands to its weight against a
// double DFT of the image, the round trip with clipping and the maximum,
// the same bits on every instruction set, and the u16 input path against
// the float one.
#include <cmath>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "dft/real_dft_2d.h"

namespace sorvel::dft {
namespace {

double laneValue(const Quad& v, int l)
{
    double out[4];
    cv::v_store(out, v.lo);
    cv::v_store(out + 2, v.hi);
    return out[l];
}

cv::Mat randomImage(cv::Size size, double lo, double hi)
{
    cv::Mat m(size, CV_32FC1);
    cv::RNG rng(size.width * 1000 + size.height);
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

class RealDft2dSize : public ::testing::TestWithParam<cv::Size> {};

TEST_P(RealDft2dSize, ColumnPassSeesTheImageSpectrumAndTheRoundTripRestoresIt)
{
    const cv::Size size = GetParam();
    // Samples in [1, 2]: the round trip stays clear of the clipping at 0.
    const cv::Mat image = randomImage(size, 1.0, 2.0);
    cv::Mat exact;
    cv::Mat image64;
    image.convertTo(image64, CV_64F);
    cv::dft(image64, exact, cv::DFT_COMPLEX_OUTPUT);
    // Float rounding is relative to the largest bin, the mean's.
    const double norm = cv::norm(exact, cv::NORM_INF);

    const RealDft2d dft(size);
    cv::Mat work = dft.workMatrix();
    dft.forwardRows(image, cv::Mat(), work);
    std::mutex mutex;
    double worst = 0.0;
    int columnsSeen = 0;
    dft.filterColumns(work, [&](const ColumnBatch& b) {
        double batchWorst = 0.0;
        for (int v = 0; v < b.rows; ++v)
            for (int l = 0; l < b.columns; ++l) {
                const cv::Vec2d e = exact.at<cv::Vec2d>(v, b.firstColumn + l);
                batchWorst = std::max(batchWorst, std::hypot(laneValue(b.data[v].re, l) - e[0],
                                                             laneValue(b.data[v].im, l) - e[1]));
            }
        const std::lock_guard<std::mutex> lock(mutex);
        worst = std::max(worst, batchWorst);
        columnsSeen += b.columns;
    });
    EXPECT_EQ(columnsSeen, dft.spectrumColumns());
    EXPECT_LT(worst / norm, 1e-6);

    const float top = dft.inverseRows(work, static_cast<float>(1.0 / size.area()));
    double maxError = 0.0, maxValue = 0.0;
    for (int r = 0; r < size.height; ++r)
        for (int c = 0; c < size.width; ++c) {
            maxError = std::max(maxError, std::abs(double(work.at<float>(r, c)) - image.at<float>(r, c)));
            maxValue = std::max(maxValue, double(work.at<float>(r, c)));
        }
    EXPECT_LT(maxError, 1e-5);
    EXPECT_EQ(top, maxValue);
}

// The three passes with a weight between them on every instruction set:
// the same samples and the same maximum, bit for bit.
TEST_P(RealDft2dSize, EveryInstructionSetGivesTheSameBits)
{
    if (!supports(InstructionSet::avx2))
        GTEST_SKIP() << "no AVX2 on this CPU or in this build";
    const cv::Size size = GetParam();
    const cv::Mat image = randomImage(size, 0.0, 1000.0);
    cv::Mat results[2];
    float tops[2];
    for (const InstructionSet set : {InstructionSet::sse2, InstructionSet::avx2}) {
        const RealDft2d dft(size, set);
        cv::Mat work = dft.workMatrix();
        dft.forwardRows(image, cv::Mat(), work);
        dft.filterColumns(work, [](const ColumnBatch& b) {
            for (int v = 0; v < b.rows; ++v)
                b.data[v] = scaled(b.data[v], 1.0 / (1.0 + v));
        });
        const int at = set == InstructionSet::avx2;
        tops[at] = dft.inverseRows(work, static_cast<float>(1.0 / size.area()));
        results[at] = work.colRange(0, size.width).clone();
    }
    EXPECT_EQ(std::memcmp(&tops[0], &tops[1], sizeof(float)), 0);
    for (int r = 0; r < size.height; ++r)
        EXPECT_EQ(std::memcmp(results[0].ptr(r), results[1].ptr(r), size.width * sizeof(float)), 0)
            << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealDft2dSize,
                         ::testing::Values(cv::Size(1, 1), cv::Size(2, 1), cv::Size(1, 2),
                                           cv::Size(3, 3), cv::Size(2, 3), cv::Size(5, 7),
                                           cv::Size(8, 8), cv::Size(17, 6), cv::Size(64, 33),
                                           cv::Size(97, 40), cv::Size(137, 18),
                                           cv::Size(521, 263), cv::Size(167, 131)));

TEST(RealDft2d, InverseClipsNegativesAndNanToZero)
{
    const cv::Size size(9, 10);
    const RealDft2d dft(size);
    cv::Mat work = dft.workMatrix();
    dft.forwardRows(randomImage(size, -1.0, -0.5), cv::Mat(), work);
    EXPECT_EQ(dft.inverseRows(work, 1.0f), 0.0f);
    EXPECT_EQ(cv::countNonZero(work.colRange(0, size.width)), 0);

    // A NaN in bin 0 of rows 0 and 1, which share a sequence, reaches every
    // sample of both.
    dft.forwardRows(randomImage(size, 1.0, 2.0), cv::Mat(), work);
    work.at<float>(0, 0) = work.at<float>(1, 0) = std::nanf("");
    EXPECT_GT(dft.inverseRows(work, 1.0f), 0.0f);
    EXPECT_EQ(cv::countNonZero(work(cv::Rect(0, 0, size.width, 2))), 0);
    EXPECT_EQ(cv::countNonZero(work(cv::Rect(0, 2, size.width, size.height - 2))),
              size.width * (size.height - 2));
}

TEST(RealDft2d, SamplesMinusBackgroundGiveTheSameSpectrumAsTheirFloatImage)
{
    const cv::Size size(23, 11);
    cv::Mat samples(size, CV_16UC1), background(size, CV_16UC1);
    cv::RNG rng(7);
    rng.fill(samples, cv::RNG::UNIFORM, 0, 65536);
    rng.fill(background, cv::RNG::UNIFORM, 0, 65536);
    cv::Mat difference;
    cv::subtract(samples, background, difference);  // saturates at 0
    cv::Mat asFloat;
    difference.convertTo(asFloat, CV_32F);

    const RealDft2d dft(size);
    cv::Mat fromSamples = dft.workMatrix(), fromFloat = dft.workMatrix();
    dft.forwardRows(samples, background, fromSamples);
    dft.forwardRows(asFloat, cv::Mat(), fromFloat);
    const int used = 2 * dft.spectrumColumns();
    EXPECT_EQ(cv::norm(fromSamples.colRange(0, used), fromFloat.colRange(0, used), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace sorvel::dft
