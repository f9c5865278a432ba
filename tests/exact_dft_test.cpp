// Exact DFTs at awkward lengths: the chirp-z against OpenCV's own transform,
// and the packed 2-D real transform built from row and column passes.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "dft/exact_dft.h"
#include "dft/real_dft.h"

namespace dft = sorvel::dft;

namespace {

cv::Mat randomMat(int rows, int cols, int type, std::uint64_t seed)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, -1000.0, 1000.0);
    return m;
}

// Largest difference relative to the largest magnitude of `expected`.
double relativeError(const cv::Mat& got, const cv::Mat& expected)
{
    return cv::norm(got, expected, cv::NORM_INF) / cv::norm(expected, cv::NORM_INF);
}

TEST(ChirpZChoice, OnlyWhereOpenCvsButterflyIsMuchSlower)
{
    for (const int n : {1, 2, 97, 1000, 1536, 2048, 4096, 9568, 6380, 14400, 16384})
        EXPECT_FALSE(dft::prefersChirpZ(n)) << n;
    for (const int n : {257, 1021, 1531, 2039, 4384, 6576, 14192})
        EXPECT_TRUE(dft::prefersChirpZ(n)) << n;
}

struct Length {
    int n;
    int rows;  // fewer and more than one block of rows
    dft::DftMethod method = dft::DftMethod::cheapest;
};

class ExactDftRows : public ::testing::TestWithParam<Length> {};

TEST_P(ExactDftRows, MatchOpenCvForwardAndInverse)
{
    const auto [n, rows, method] = GetParam();
    const dft::ExactDft dft(n, method);
    const cv::Mat x = randomMat(rows, n, CV_32FC2, n);
    for (const int flags : {0, static_cast<int>(cv::DFT_INVERSE)}) {
        cv::Mat expected;
        cv::dft(x, expected, cv::DFT_ROWS | flags);
        cv::Mat got = x.clone();
        if (flags == 0)
            dft.forward(got);
        else
            dft.inverse(got);
        EXPECT_LE(relativeError(got, expected), 2e-6) << n << " flags " << flags;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ExactDftRows,
                         ::testing::Values(Length{1, 3}, Length{16, 3}, Length{257, 3},
                                           Length{257, 19}, Length{1021, 5},
                                           Length{1, 2, dft::DftMethod::chirpZ},
                                           Length{2, 2, dft::DftMethod::chirpZ},
                                           Length{12, 9, dft::DftMethod::chirpZ},
                                           Length{257, 2, dft::DftMethod::opencv}));

class RealDft : public ::testing::TestWithParam<cv::Size> {};

TEST_P(RealDft, PackedSpectrumMatchesOpenCvAndInverts)
{
    const cv::Size size = GetParam();
    const cv::Mat image = randomMat(size.height, size.width, CV_32FC1, 11);
    cv::Mat expected;
    cv::dft(image, expected, 0);
    cv::Mat spectrum = image.clone();
    dft::forwardRealDft(spectrum);
    EXPECT_LE(relativeError(spectrum, expected), 2e-6) << size;
    dft::inverseRealDft(spectrum);
    EXPECT_LE(relativeError(spectrum, image), 2e-6) << size;
}

// Chirp-z on the rows, the columns or both, with odd and even sides (which
// decide where the real-valued bins of the packed layout go).
INSTANTIATE_TEST_SUITE_P(Sizes, RealDft,
                         ::testing::Values(cv::Size(257, 6), cv::Size(514, 7), cv::Size(257, 1),
                                           cv::Size(6, 257), cv::Size(7, 514), cv::Size(1, 257),
                                           cv::Size(257, 514), cv::Size(64, 48)));

}  // namespace
