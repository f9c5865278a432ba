// The 1-D transform against a plain double DFT, and its round trip, over
// lengths that exercise every kind of stage, and the same bits on every
// instruction set.
#include <cmath>
#include <cstring>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "dft/prime_dft.h"
#include "dft/complex_dft.h"
#include "lane_values.h"

namespace sorvel::dft {
namespace {

using complexd = std::complex<double>;

// Four different sequences, one per lane.
Quad quad(const double* v) { return {cv::v_load(v), cv::v_load(v + 2)}; }

std::vector<Lanes> randomLanes(int n, cv::RNG& rng)
{
    std::vector<double> v(8 * static_cast<std::size_t>(n));
    for (double& x : v)
        x = rng.uniform(-1.0, 1.0);
    std::vector<Lanes> out(n);
    for (int j = 0; j < n; ++j)
        out[j] = {quad(&v[8 * j]), quad(&v[8 * j + 4])};
    return out;
}

using test::lane;

// X[k] = sum x[j] exp(sign 2 pi i jk / n), with jk reduced modulo n.
std::vector<complexd> plainDft(const std::vector<complexd>& x, int sign)
{
    const int n = static_cast<int>(x.size());
    std::vector<complexd> out(n);
    for (int k = 0; k < n; ++k) {
        complexd sum = 0.0;
        for (int j = 0; j < n; ++j)
            sum += x[j] * std::polar(1.0, sign * 2.0 * std::acos(-1.0) *
                                              static_cast<double>(static_cast<long long>(j) * k % n) / n);
        out[k] = sum;
    }
    return out;
}

// Largest |a - b| over the sequence, relative to the input's RMS norm
// times sqrt(n), the size of a typical output.
double relativeError(const std::vector<complexd>& a, const std::vector<complexd>& b,
                     double inputNorm)
{
    double worst = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        worst = std::max(worst, std::abs(a[k] - b[k]));
    return worst / inputNorm;
}

class ComplexDftLength : public ::testing::TestWithParam<int> {};

// 1e-11 of the output scale is well above the double rounding of either
// side (the plain sum's grows with n), and far below what a wrong index
// (order 1) or a float-precision table (order 1e-8) would give.
constexpr double kTolerance = 1e-11;

TEST_P(ComplexDftLength, MatchesPlainDftBothWaysAndRoundTrips)
{
    const int n = GetParam();
    cv::RNG rng(n);
    const ComplexDft dft(n);
    const std::vector<Lanes> input = randomLanes(n, rng);
    std::vector<Lanes> scratch(dft.scratchLength());
    for (const bool forward : {true, false}) {
        std::vector<Lanes> data = input;
        if (forward)
            dft.forward(data.data(), scratch.data());
        else
            dft.inverse(data.data(), scratch.data());
        for (int l = 0; l < kLanes; ++l) {
            std::vector<complexd> x(n), got(n);
            double norm = 0.0;
            for (int j = 0; j < n; ++j) {
                x[j] = lane(input[j], l);
                got[j] = lane(data[j], l);
                norm += std::norm(x[j]);
            }
            const double scale = std::sqrt(norm);
            EXPECT_LT(relativeError(got, plainDft(x, forward ? -1 : 1), scale), kTolerance)
                << "n " << n << (forward ? " forward" : " inverse") << " lane " << l;
        }
    }
    std::vector<Lanes> data = input;
    dft.forward(data.data(), scratch.data());
    dft.inverse(data.data(), scratch.data());
    for (int j = 0; j < n; ++j)
        for (int l = 0; l < kLanes; ++l)
            EXPECT_LT(std::abs(lane(data[j], l) / static_cast<double>(n) - lane(input[j], l)),
                      kTolerance * std::sqrt(static_cast<double>(n)))
                << "n " << n << " j " << j;
}

// Every kind of stage: degenerate, each direct radix, direct odd primes,
// Rader and Bluestein primes alone and inside a mixed radix.
const auto kLengths =
    ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 25, 27, 29, 31, 32, 37, 49,
                      60, 64, 97, 120, 137, 240, 256, 263, 521, 887, 1000, 1531, 2039, 4384);

INSTANTIATE_TEST_SUITE_P(Lengths, ComplexDftLength, kLengths);

// The AVX2 passes against the SSE2 ones, bit for bit, both ways; a length
// with a Bluestein stage also takes the pruned first and last passes.
class InstructionSetLength : public ::testing::TestWithParam<int> {};

bool sameBits(const std::vector<Lanes>& a, const std::vector<Lanes>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Lanes)) == 0;
}

TEST_P(InstructionSetLength, Avx2GivesTheSse2Bits)
{
    if (!supports(InstructionSet::avx2))
        GTEST_SKIP() << "no AVX2 on this CPU or in this build";
    const int n = GetParam();
    cv::RNG rng(n);
    const std::vector<Lanes> input = randomLanes(n, rng);
    const ComplexDft sse2(n, InstructionSet::sse2), avx2(n, InstructionSet::avx2);
    for (const bool forward : {true, false}) {
        std::vector<Lanes> results[2];
        for (const ComplexDft* dft : {&sse2, &avx2}) {
            std::vector<Lanes> data = input, scratch(dft->scratchLength());
            if (forward)
                dft->forward(data.data(), scratch.data());
            else
                dft->inverse(data.data(), scratch.data());
            results[dft == &avx2] = data;
        }
        EXPECT_TRUE(sameBits(results[0], results[1])) << "n " << n << (forward ? " forward" : " inverse");
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, InstructionSetLength, kLengths);

// Both convolution methods on the same primes, whichever the plan would
// pick: a stage's strided input and output, and its root products.
class PrimeMethod : public ::testing::TestWithParam<int> {};

TEST_P(PrimeMethod, RaderAndBluesteinMatchPlainDft)
{
    const int p = GetParam();
    cv::RNG rng(p);
    const std::vector<Lanes> input = randomLanes(p, rng);
    const Rader rader(p, bestInstructionSet());
    const Bluestein bluestein(p, bestInstructionSet());
    for (const PrimeDft* method : {static_cast<const PrimeDft*>(&rader),
                                   static_cast<const PrimeDft*>(&bluestein)})
        for (const bool forward : {true, false}) {
            std::vector<Lanes> data = input, scratch(method->scratchLength());
            method->apply(forward, data.data(), 1, data.data(), 1, nullptr, 0, scratch.data());
            std::vector<complexd> x(p), got(p);
            double norm = 0.0;
            for (int j = 0; j < p; ++j) {
                x[j] = lane(input[j], 2);
                got[j] = lane(data[j], 2);
                norm += std::norm(x[j]);
            }
            EXPECT_LT(relativeError(got, plainDft(x, forward ? -1 : 1), std::sqrt(norm)),
                      kTolerance)
                << (method == &rader ? "Rader " : "Bluestein ") << p;
        }
}

INSTANTIATE_TEST_SUITE_P(Primes, PrimeMethod, ::testing::Values(37, 137, 263, 2039));

TEST(ComplexDftPlan, OnlyTheLargePrimeFactorGoesThroughAConvolution)
{
    EXPECT_EQ(ComplexDft(14192).radices(), (std::vector<int>{4, 4, 887}));
    EXPECT_EQ(ComplexDft(6576).radices(), (std::vector<int>{4, 4, 3, 137}));
    EXPECT_EQ(ComplexDft(7 * 31).radices(), (std::vector<int>{7, 31}));
    EXPECT_TRUE(ComplexDft(1).radices().empty());
    EXPECT_GE(convolutionLength(887), 2 * 887 - 1);
    EXPECT_EQ(convolutionLength(2039), 4096);
}

}  // namespace
}  // namespace sorvel::dft
