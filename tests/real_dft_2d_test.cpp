// The 2-D passes in both precisions: the spectrum the column pass hands to
// its weight against a double DFT of the image, the round trip with
// clipping and the maximum, the same bits on every instruction set, and
// the u16 input path against the float one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "dft/real_dft_2d.h"

namespace sorvel::dft {
namespace {

// Runs the passes of a real 2-D Fourier transform, which share one work matrix: forwardRows fills
// it from the image, filterColumns hands the column spectrum to a callback in batches and
// transforms it back, and inverseRows leaves the samples in the first columns and returns their
// maximum. The order matters, since each pass works on what the previous one left there. The
// parameterised tests run in float and double over a table of sizes; the single ones cover shared
// plans, clipping and input with a background.
cv::Mat randomImage(cv::Size size, double lo, double hi)
{
    cv::Mat m(size, CV_32FC1);
    // Seeded from the size, so a case sees the same samples on every run: 64 x 33 gives seed
    // 64033.
    cv::RNG rng(size.width * 1000 + size.height);
    rng.fill(m, cv::RNG::UNIFORM, lo, hi);
    return m;
}

struct SizeCase {
    cv::Size size;
    // Picks the precision of the passes only; the input image and the restored samples are float
    // either way.
    bool single;
};

// GoogleTest prints the parameter of a failing case through this operator, found because it sits
// in the namespace of SizeCase.
std::ostream& operator<<(std::ostream& os, const SizeCase& c)
{
    return os << c.size << (c.single ? " float" : " double");
}

class RealDft2dSize : public ::testing::TestWithParam<SizeCase> {
protected:
    // spectrum: largest error of the weight's view relative to the largest
    // bin; roundTrip: largest error of the restored samples (in [1, 2]).
    template <class T>
    void checkSpectrumAndRoundTrip(double spectrum, double roundTrip)
    {
        const cv::Size size = GetParam().size;
        // Samples in [1, 2]: the round trip stays clear of the clipping at 0.
        const cv::Mat image = randomImage(size, 1.0, 2.0);
        cv::Mat exact, image64;
        image.convertTo(image64, CV_64F);
        // The complex output has all columns, so a bin can be looked up directly by row and column
        // frequency.
        cv::dft(image64, exact, cv::DFT_COMPLEX_OUTPUT);
        // The samples are positive, so bin 0, their sum, is the largest: between 64 and 128 for an
        // 8 x 8 image.
        const double norm = cv::norm(exact, cv::NORM_INF);

        const RealDft2d<T> dft(size);
        cv::Mat work = dft.workMatrix();
        dft.forwardRows(image, cv::Mat(), work);
        std::mutex mutex;
        double worst = 0.0;
        int columnsSeen = 0;
        // Batches may run on several threads at once. Each one collects its own worst error and
        // takes the lock only once, to merge it.
        dft.filterColumns(work, [&](const ColumnBatch<T>& b) {
            double batchWorst = 0.0;
            std::vector<bool> seen(b.rows, false);
            for (int i = 0; i < b.rows; ++i) {
                // Row i of a batch need not hold frequency i; rowFrequency names the one it does
                // hold.
                const int v = b.rowFrequency[i];
                seen[v] = true;
                for (int l = 0; l < b.columns; ++l) {
                    const cv::Vec2d e = exact.at<cv::Vec2d>(v, b.firstColumn + l);
                    batchWorst = std::max(batchWorst, std::hypot(b.data[i].re[l] - e[0],
                                                                 b.data[i].im[l] - e[1]));
                }
            }
            const std::lock_guard<std::mutex> lock(mutex);
            // As many distinct frequencies as rows means that each frequency from 0 to rows - 1
            // came exactly once.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), true), b.rows);
            EXPECT_EQ(b.width, size.width);
            worst = std::max(worst, batchWorst);
            columnsSeen += b.columns;
        });
        // A batch left out or delivered twice would change this sum.
        EXPECT_EQ(columnsSeen, dft.spectrumColumns());
        EXPECT_LT(worst / norm, spectrum);

        // Neither direction scales, so a round trip multiplies the samples by width times height;
        // for 5 x 7 the factor passed here is 1/35.
        const float top = dft.inverseRows(work, static_cast<float>(1.0 / size.area()));
        double maxError = 0.0, maxValue = 0.0;
        for (int r = 0; r < size.height; ++r)
            for (int c = 0; c < size.width; ++c) {
                maxError = std::max(maxError, std::abs(double(work.at<float>(r, c)) - image.at<float>(r, c)));
                maxValue = std::max(maxValue, double(work.at<float>(r, c)));
            }
        EXPECT_LT(maxError, roundTrip);
        // Exact on purpose: widening a float to double loses nothing, and the maximum must be one
        // of the samples written.
        EXPECT_EQ(top, maxValue);
    }

    // The three passes with a weight between them on every instruction set:
    // the same samples and the same maximum, bit for bit.
    template <class T>
    void checkEverySetAlike()
    {
        const cv::Size size = GetParam().size;
        const cv::Mat image = randomImage(size, 0.0, 1000.0);
        cv::Mat expected;
        float expectedTop = 0.0f;
        // sse2 has to come first, because its result is the reference for the sets after it.
        for (const InstructionSet set :
             {InstructionSet::sse2, InstructionSet::avx2, InstructionSet::avx512}) {
            if (!supports(set))
                continue;
            const RealDft2d<T> dft(size, set);
            cv::Mat work = dft.workMatrix();
            dft.forwardRows(image, cv::Mat(), work);
            dft.filterColumns(work, [](const ColumnBatch<T>& b) {
                for (int i = 0; i < b.rows; ++i)
                    for (int l = 0; l < kLanes<T>; ++l) {
                        // The divisor follows the row's frequency, not its place in the batch:
                        // frequency 3 is divided by 4, and the added 1 keeps frequency 0 from
                        // dividing by zero.
                        b.data[i].re[l] /= static_cast<T>(1 + b.rowFrequency[i]);
                        b.data[i].im[l] /= static_cast<T>(1 + b.rowFrequency[i]);
                    }
            });
            const float top = dft.inverseRows(work, static_cast<float>(1.0 / size.area()));
            // Keeps only the image's columns; whatever the work matrix holds to their right is not
            // compared.
            const cv::Mat samples = work.colRange(0, size.width).clone();
            if (set == InstructionSet::sse2) {
                expected = samples;
                expectedTop = top;
                continue;
            }
            // Comparing bytes also tells -0.0 from 0.0, which == would not.
            EXPECT_EQ(std::memcmp(&top, &expectedTop, sizeof(float)), 0) << "set " << int(set);
            for (int r = 0; r < size.height; ++r)
                EXPECT_EQ(std::memcmp(samples.ptr(r), expected.ptr(r), size.width * sizeof(float)), 0)
                    << "set " << int(set) << " row " << r;
        }
    }
};

// The double passes still read and return float samples, which is why their round trip is not held
// to double precision.
TEST_P(RealDft2dSize, ColumnPassSeesTheImageSpectrumAndTheRoundTripRestoresIt)
{
    if (GetParam().single)
        checkSpectrumAndRoundTrip<float>(3e-6, 2e-5);
    else
        checkSpectrumAndRoundTrip<double>(1e-6, 1e-5);
}

TEST_P(RealDft2dSize, EveryInstructionSetGivesTheSameBits)
{
    if (GetParam().single)
        checkEverySetAlike<float>();
    else
        checkEverySetAlike<double>();
}

// Covers axes of one sample, odd and even lengths, and primes such as 521 and 263; with two
// precisions, 14 sizes make 28 cases.
std::vector<SizeCase> sizeCases()
{
    std::vector<SizeCase> cases;
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 1), cv::Size(1, 2), cv::Size(3, 3),
                                cv::Size(2, 3), cv::Size(5, 7), cv::Size(8, 8), cv::Size(17, 6),
                                cv::Size(64, 33), cv::Size(97, 40), cv::Size(137, 18),
                                cv::Size(521, 263), cv::Size(167, 131), cv::Size(40, 70)})
        for (const bool single : {true, false})
            cases.push_back({size, single});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealDft2dSize, ::testing::ValuesIn(sizeCases()));

TEST(RealDft2d, TakesOverThePlansOfARecentCallOfTheSameLengths)
{
    // The second size swaps width and height, so its columns need the row length of the first,
    // 2039, and its rows need 1531. Both objects are alive when compared, so equal addresses mean
    // one shared plan.
    const RealDft2d<float> first(cv::Size(2039, 1531)), second(cv::Size(1531, 2039));
    EXPECT_EQ(&first.rowTransform(), &second.columnTransform());
    EXPECT_EQ(&first.columnTransform(), &second.rowTransform());
}

TEST(RealDft2d, InverseClipsNegativesAndNanToZero)
{
    const cv::Size size(9, 10);
    const RealDft2d<float> dft(size);
    cv::Mat work = dft.workMatrix();
    // With no column pass in between, each row goes forward and back by itself. At scale 1 the
    // samples return about nine times as large, which changes neither their sign nor the result of
    // clipping.
    dft.forwardRows(randomImage(size, -1.0, -0.5), cv::Mat(), work);
    EXPECT_EQ(dft.inverseRows(work, 1.0f), 0.0f);
    EXPECT_EQ(cv::countNonZero(work.colRange(0, size.width)), 0);

    // A NaN in bin 0 of rows 0 and 1, which share a sequence, reaches every
    // sample of both.
    dft.forwardRows(randomImage(size, 1.0, 2.0), cv::Mat(), work);
    work.at<float>(0, 0) = work.at<float>(1, 0) = std::nanf("");
    // The maximum must come from the intact rows; a NaN must not take its place.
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
    // The upper bound is exclusive, so the full 16-bit range is drawn, and where the background is
    // the brighter one the difference has to clip at 0.
    rng.fill(samples, cv::RNG::UNIFORM, 0, 65536);
    rng.fill(background, cv::RNG::UNIFORM, 0, 65536);
    cv::Mat difference;
    cv::subtract(samples, background, difference);  // saturates at 0
    cv::Mat asFloat;
    difference.convertTo(asFloat, CV_32F);

    const RealDft2d<float> dft(size);
    cv::Mat fromSamples = dft.workMatrix(), fromFloat = dft.workMatrix();
    dft.forwardRows(samples, background, fromSamples);
    dft.forwardRows(asFloat, cv::Mat(), fromFloat);
    // A spectrum column takes two floats, real and imaginary part; the rest of each row is not
    // compared.
    const int used = 2 * dft.spectrumColumns();
    EXPECT_EQ(cv::norm(fromSamples.colRange(0, used), fromFloat.colRange(0, used), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace sorvel::dft
