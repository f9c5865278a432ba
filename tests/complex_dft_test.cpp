// The 1-D transform against a plain double DFT both ways, its round trip,
// over lengths that exercise every kind of stage, in both precisions; the
// same bits on every instruction set; both convolution methods on the same
// primes; and the plans.
#include <cmath>
#include <complex>
#include <cstring>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "dft/complex_dft.h"
#include "dft/prime_dft.h"

namespace sorvel::dft {
namespace {

using complexd = std::complex<double>;

// Different sequences in every lane.
template <class T>
std::vector<Lanes<T>> randomLanes(std::size_t length, int n, cv::RNG& rng)
{
    std::vector<Lanes<T>> out(length);
    for (int j = 0; j < n; ++j)
        for (int l = 0; l < kLanes<T>; ++l) {
            out[j].re[l] = static_cast<T>(rng.uniform(-1.0, 1.0));
            out[j].im[l] = static_cast<T>(rng.uniform(-1.0, 1.0));
        }
    return out;
}

template <class T>
complexd lane(const Lanes<T>& v, int l)
{
    return {v.re[l], v.im[l]};
}

// X[k] = sum x[j] exp(sign 2 pi i jk / n), with jk reduced modulo n.
std::vector<complexd> plainDft(const std::vector<complexd>& x, int sign)
{
    const int n = static_cast<int>(x.size());
    std::vector<complexd> roots(n);
    for (int q = 0; q < n; ++q)
        roots[q] = std::polar(1.0, sign * 2.0 * std::acos(-1.0) * q / n);
    std::vector<complexd> out(n);
    for (int k = 0; k < n; ++k) {
        complexd sum = 0.0;
        for (int j = 0, q = 0; j < n; ++j, q = q + k < n ? q + k : q + k - n)
            sum += x[j] * roots[q];
        out[k] = sum;
    }
    return out;
}

// Lane l of the first n elements, in the order `at` gives (natural if null).
template <class T>
std::vector<complexd> laneOf(const std::vector<Lanes<T>>& data, int n, int l, const int* at)
{
    std::vector<complexd> out(n);
    for (int k = 0; k < n; ++k)
        out[k] = lane(data[at ? at[k] : k], l);
    return out;
}

// Largest |a - b| relative to sqrt(n) times the input's RMS, the size of a
// typical output.
double relativeError(const std::vector<complexd>& a, const std::vector<complexd>& b,
                     const std::vector<complexd>& input)
{
    double worst = 0.0, norm = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        worst = std::max(worst, std::abs(a[k] - b[k]));
    for (const complexd& x : input)
        norm += std::norm(x);
    return worst / std::sqrt(norm);
}

struct LengthCase {
    int n;
    bool single;
};

std::ostream& operator<<(std::ostream& os, const LengthCase& c)
{
    return os << c.n << (c.single ? " float" : " double");
}

class ComplexDftLength : public ::testing::TestWithParam<LengthCase> {
protected:
    // 1e-11 of the output scale is well above double's rounding (the plain
    // sum's grows with n) and far below a wrong index (order 1) or a float
    // table (order 1e-8); float transforms round about 1e-7 a stage.
    template <class T>
    void check(double tolerance)
    {
        const int n = GetParam().n;
        cv::RNG rng(n);
        const ComplexDft<T> dft(n);
        ASSERT_GE(dft.bufferLength(), static_cast<std::size_t>(n));
        const std::vector<Lanes<T>> input = randomLanes<T>(dft.bufferLength(), n, rng);
        const int* positions = dft.positions().data();
        std::vector<Lanes<T>> spectrum = input;
        dft.forwardToDigitOrder(spectrum.data());
        std::vector<Lanes<T>> back = spectrum;
        dft.inverseFromDigitOrder(back.data());
        // The input placed as a spectrum: its inverse against the plain one.
        std::vector<Lanes<T>> placed(dft.bufferLength());
        for (int k = 0; k < n; ++k)
            placed[positions[k]] = input[k];
        dft.inverseFromDigitOrder(placed.data());
        for (const int l : {0, kLanes<T> / 2 + 1, kLanes<T> - 1}) {
            const std::vector<complexd> x = laneOf(input, n, l, nullptr);
            EXPECT_LT(relativeError(laneOf(spectrum, n, l, positions), plainDft(x, -1), x), tolerance)
                << "forward, lane " << l;
            EXPECT_LT(relativeError(laneOf(placed, n, l, nullptr), plainDft(x, 1), x), tolerance)
                << "inverse, lane " << l;
            std::vector<complexd> scaledBack = laneOf(back, n, l, nullptr);
            for (complexd& v : scaledBack)
                v /= n;
            EXPECT_LT(relativeError(scaledBack, x, x), tolerance / std::sqrt(double(n)))
                << "round trip, lane " << l;
        }
    }
};

TEST_P(ComplexDftLength, MatchesPlainDftBothWaysAndRoundTrips)
{
    if (GetParam().single)
        check<float>(2e-6);
    else
        check<double>(1e-11);
}

// Every kind of stage: degenerate, each butterfly radix, direct odd primes,
// Rader and Bluestein primes alone and inside a mixed radix (548 = 4 137
// takes a Rader stage, 789 = 3 263 and 1774 = 2 887 a Bluestein one).
const int kLengths[] = {1,  2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,   13,   15,
                        16, 17,  25,  27,  29,  31,  32,  37,  49,  60,  64,  97,  120,  137,
                        240, 256, 263, 521, 548, 789, 887, 1000, 1531, 1774, 2039, 4096, 4384};

std::vector<LengthCase> lengthCases()
{
    std::vector<LengthCase> cases;
    for (const int n : kLengths)
        for (const bool single : {true, false})
            cases.push_back({n, single});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lengths, ComplexDftLength, ::testing::ValuesIn(lengthCases()));

// Every instruction set against SSE2, bit for bit, both ways.
class InstructionSetLength : public ::testing::TestWithParam<LengthCase> {
protected:
    template <class T>
    void check()
    {
        const int n = GetParam().n;
        cv::RNG rng(n);
        const ComplexDft<T> baseline(n, InstructionSet::sse2);
        const std::vector<Lanes<T>> input = randomLanes<T>(baseline.bufferLength(), n, rng);
        auto run = [&](InstructionSet set) {
            const ComplexDft<T> dft(n, set);
            std::vector<Lanes<T>> forward = input, inverse = input;
            dft.forwardToDigitOrder(forward.data());
            dft.inverseFromDigitOrder(inverse.data());
            forward.resize(n);
            inverse.resize(n);
            forward.insert(forward.end(), inverse.begin(), inverse.end());
            return forward;
        };
        const std::vector<Lanes<T>> expected = run(InstructionSet::sse2);
        for (const InstructionSet set : {InstructionSet::avx2, InstructionSet::avx512}) {
            if (!supports(set))
                continue;
            const std::vector<Lanes<T>> got = run(set);
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(Lanes<T>)), 0)
                << "set " << static_cast<int>(set);
        }
    }
};

TEST_P(InstructionSetLength, EverySetGivesTheSse2Bits)
{
    if (GetParam().single)
        check<float>();
    else
        check<double>();
}

INSTANTIATE_TEST_SUITE_P(Lengths, InstructionSetLength, ::testing::ValuesIn(lengthCases()));

// Both convolution methods on the same primes, whichever the plan would
// pick, as a stage: strided input and output, and the stage roots of a
// forward pass (after) and of an inverse one (conjugated, before).
class PrimeMethod : public ::testing::TestWithParam<int> {};

TEST_P(PrimeMethod, RaderAndBluesteinMatchPlainDftWithStageRoots)
{
    const int p = GetParam();
    constexpr int stride = 3;
    cv::RNG rng(p);
    const std::vector<Lanes<double>> input = randomLanes<double>(stride * p, stride * p, rng);
    std::vector<Complex<double>> roots(stride * p);
    std::vector<complexd> w(p, 1.0);
    for (int k = 1; k < p; ++k) {
        const double angle = 0.37 * k;
        roots[(k - 1) * stride] = {std::cos(angle), std::sin(angle)};
        w[k] = {std::cos(angle), std::sin(angle)};
    }
    const Rader<double> rader(p, bestInstructionSet());
    const Bluestein<double> bluestein(p, bestInstructionSet());
    for (const PrimeDft<double>* method :
         {static_cast<const PrimeDft<double>*>(&rader), static_cast<const PrimeDft<double>*>(&bluestein)})
        for (const bool forward : {true, false}) {
            std::vector<Lanes<double>> data = input, scratch(method->scratchLength());
            method->apply(forward, data.data(), stride, data.data(), stride, roots.data(), stride,
                          scratch.data());
            std::vector<complexd> x(p), got(p);
            for (int j = 0; j < p; ++j) {
                x[j] = lane(input[j * stride], 2);
                got[j] = lane(data[j * stride], 2);
                if (!forward)
                    x[j] *= std::conj(w[j]);
            }
            std::vector<complexd> expected = plainDft(x, forward ? -1 : 1);
            if (forward)
                for (int k = 0; k < p; ++k)
                    expected[k] *= w[k];
            EXPECT_LT(relativeError(got, expected, x), 1e-11)
                << (method == &rader ? "Rader " : "Bluestein ") << p << (forward ? " forward" : " inverse");
        }
}

INSTANTIATE_TEST_SUITE_P(Primes, PrimeMethod, ::testing::Values(37, 137, 1531, 2311));

TEST(ComplexDftPlan, OnlyTheLargePrimeFactorGoesThroughAConvolution)
{
    EXPECT_EQ(ComplexDft<float>(14192).radices(), (std::vector<int>{8, 2, 887}));
    EXPECT_EQ(ComplexDft<float>(6576).radices(), (std::vector<int>{8, 2, 3, 137}));
    EXPECT_EQ(ComplexDft<float>(4096).radices(), (std::vector<int>{8, 8, 8, 8}));
    EXPECT_EQ(ComplexDft<float>(7 * 31).radices(), (std::vector<int>{7, 31}));
    EXPECT_TRUE(ComplexDft<float>(1).radices().empty());
    for (const int p : {37, 887, 2039}) {
        EXPECT_GE(convolutionLength(p), 2 * p - 1);
        EXPECT_EQ(convolutionLength(p) % 2, 0);
    }
    // Rader needs p - 1 in direct radices: 2039 - 1 = 2 1019 is not.
    EXPECT_FALSE(prefersRader(2039));
}

}  // namespace
}  // namespace sorvel::dft
