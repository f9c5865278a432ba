// Gaussian PSF, the plain Fourier functions, the PSF's placement and its
// separable transfer function, and the Wiener filter.
#include <cmath>
#include <complex>
#include <cstring>
#include <ostream>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "dft/real_dft_2d.h"
#include "psf/disc_psf.h"
#include "psf/gaussian_psf.h"
#include "psf/separable_psf.h"
#include "wiener/kernel_otf.h"
#include "wiener/plain_fourier.h"
#include "wiener/psf_placement.h"
#include "wiener/separable_otf.h"
#include "wiener/wiener_weight.h"
#include "blur_kernels.h"
#include "test_support.h"

namespace w = sorvel::wiener;
namespace psf = sorvel::psf;
namespace dft = sorvel::dft;

namespace {

const double kPi = std::acos(-1.0);

cv::Mat sequence(int rows, int cols)
{
    cv::Mat m(rows, cols, CV_32FC1);
    for (int i = 0; i < rows * cols; ++i)
        m.at<float>(i / cols, i % cols) = static_cast<float>(i);
    return m;
}

cv::Mat randomImage(int rows, int cols, std::uint64_t seed = 7)
{
    cv::Mat m(rows, cols, CV_32FC1);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1000.0);
    return m;
}

cv::Mat gaussianPsf(int n, double factor)
{
    cv::Mat psf(n, n, CV_32FC1);
    psf::fillGaussianPsf(psf, n, factor);
    return psf;
}

int wrap(int v, int n)
{
    return ((v % n) + n) % n;
}

// ---------------------------------------------------------------- PSF

struct WidthCase {
    int n;
    double factor;
    double width;
};

std::ostream& operator<<(std::ostream& os, const WidthCase& c)
{
    return os << "n=" << c.n << " factor=" << c.factor;
}

class GaussianWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(GaussianWidth, IsFloorOfSideTimesFactorAndNeverZero)
{
    const WidthCase c = GetParam();
    EXPECT_EQ(psf::gaussianWidth(c.n, c.factor), c.width);
}

INSTANTIATE_TEST_SUITE_P(Table, GaussianWidth,
                         ::testing::Values(WidthCase{5, 0.3, 1}, WidthCase{4, 0.4, 1},
                                           WidthCase{28, 0.8, 22}, WidthCase{7, 0.4, 2},
                                           // floor gives 0 here: raised to 1
                                           WidthCase{3, 0.3, 1}, WidthCase{2, 0.4, 1},
                                           WidthCase{1, 0.3, 1}));

TEST(GaussianPsf, FiveByFiveSamplesTheDensity)
{
    const cv::Mat psf = gaussianPsf(5, 0.3);
    EXPECT_FLOAT_EQ(psf.at<float>(2, 2), static_cast<float>(1.0 / kPi));
    for (const cv::Point p : {cv::Point(1, 2), cv::Point(3, 2), cv::Point(2, 1), cv::Point(2, 3)})
        EXPECT_FLOAT_EQ(psf.at<float>(p), static_cast<float>(std::exp(-1.0) / kPi));
    for (const cv::Point p : {cv::Point(0, 0), cv::Point(4, 0), cv::Point(0, 4), cv::Point(4, 4)})
        EXPECT_FLOAT_EQ(psf.at<float>(p), static_cast<float>(std::exp(-8.0) / kPi));
}

TEST(GaussianPsf, EvenSideCentresJustPastTheMiddle)
{
    const cv::Mat psf = gaussianPsf(4, 0.4);
    cv::Point at;
    cv::minMaxLoc(psf, nullptr, nullptr, nullptr, &at);
    EXPECT_EQ(at, cv::Point(2, 2));
    EXPECT_FLOAT_EQ(psf.at<float>(0, 0), static_cast<float>(std::exp(-8.0) / kPi));
}

TEST(GaussianPsf, ZeroWidthCaseIsFinite)
{
    const cv::Mat psf = gaussianPsf(3, 0.3);
    EXPECT_TRUE(cv::checkRange(psf));
    EXPECT_FLOAT_EQ(psf.at<float>(1, 1), static_cast<float>(1.0 / kPi));
}

TEST(GaussianPsf, NonPositiveSideWritesNothing)
{
    cv::Mat psf;
    psf::fillGaussianPsf(psf, 0, 0.4);
    psf::fillGaussianPsf(psf, -3, 0.4);
    EXPECT_TRUE(psf.empty());
}

// ---------------------------------------------------------- circShift

TEST(CircShift, NegativeHalfShiftBringsCentreToOrigin)
{
    const cv::Mat shifted = w::circShift(sequence(4, 4), -2, -2);
    EXPECT_EQ(shifted.at<float>(0, 0), 10.0f);
}

struct ShiftCase {
    int rows, cols, dx, dy;
};

std::ostream& operator<<(std::ostream& os, const ShiftCase& c)
{
    return os << c.cols << "x" << c.rows << " by (" << c.dx << ", " << c.dy << ")";
}

class CircShiftTable : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(CircShiftTable, MatchesModularIndexing)
{
    const ShiftCase c = GetParam();
    const cv::Mat src = sequence(c.rows, c.cols);
    const cv::Mat before = src.clone();
    const cv::Mat out = w::circShift(src, c.dx, c.dy);
    ASSERT_EQ(out.size(), src.size());
    ASSERT_EQ(out.type(), src.type());
    for (int y = 0; y < c.rows; ++y)
        for (int x = 0; x < c.cols; ++x)
            ASSERT_EQ(out.at<float>(y, x),
                      src.at<float>(wrap(y - c.dy, c.rows), wrap(x - c.dx, c.cols)))
                << "at (" << x << ", " << y << ")";
    EXPECT_EQ(cv::norm(src, before, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CircShiftTable,
    ::testing::Values(ShiftCase{4, 4, 5, 0}, ShiftCase{4, 4, 1, 0}, ShiftCase{4, 4, -1, 0},
                      ShiftCase{4, 4, 3, 0}, ShiftCase{4, 4, 0, -6}, ShiftCase{5, 3, 2, -4},
                      ShiftCase{1, 1, -1, -1}, ShiftCase{1, 7, -3, 0}, ShiftCase{7, 1, 0, 9},
                      ShiftCase{2, 3, -1, 1}, ShiftCase{3, 2, 0, 0}));

TEST(CircShift, ShiftByMoreThanSizeEqualsReducedShift)
{
    const cv::Mat src = sequence(4, 4);
    EXPECT_EQ(cv::norm(w::circShift(src, 5, 0), w::circShift(src, 1, 0), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(w::circShift(src, -1, 0), w::circShift(src, 3, 0), cv::NORM_INF), 0.0);
}

TEST(CircShift, WorksOnComplexMatrices)
{
    cv::Mat src(3, 4, CV_32FC2);
    cv::randu(src, -1.0, 1.0);
    const cv::Mat out = w::circShift(src, 1, 2);
    EXPECT_EQ(out.type(), CV_32FC2);
    EXPECT_EQ(out.at<cv::Vec2f>(2, 1), src.at<cv::Vec2f>(0, 0));
}

// ----------------------------------------------------------- transforms

class RoundTrip : public ::testing::TestWithParam<cv::Size> {};

TEST_P(RoundTrip, InverseOfForwardIsIdentity)
{
    const cv::Size size = GetParam();
    const cv::Mat m = randomImage(size.height, size.width);
    const cv::Mat spectrum = w::fft2(m);
    EXPECT_EQ(spectrum.type(), CV_32FC2);
    EXPECT_EQ(spectrum.size(), m.size());
    const cv::Mat back = w::ifft2(spectrum);
    EXPECT_EQ(back.type(), CV_32FC1);
    EXPECT_LE(cv::norm(back, m, cv::NORM_INF), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Values(cv::Size(1, 1), cv::Size(2, 3), cv::Size(7, 5),
                                           cv::Size(1, 13), cv::Size(17, 1), cv::Size(64, 48)));

TEST(Fft2, IsTheFullUnscaledSpectrum)
{
    const cv::Mat m = sequence(2, 3);  // 0..5
    const cv::Mat spectrum = w::fft2(m);
    EXPECT_FLOAT_EQ(spectrum.at<cv::Vec2f>(0, 0)[0], 15.0f);  // DC = sum
    // Hermitian symmetry of a real signal: X(0, 1) = conj(X(0, 2)).
    EXPECT_NEAR(spectrum.at<cv::Vec2f>(0, 1)[0], spectrum.at<cv::Vec2f>(0, 2)[0], 1e-5);
    EXPECT_NEAR(spectrum.at<cv::Vec2f>(0, 1)[1], -spectrum.at<cv::Vec2f>(0, 2)[1], 1e-5);
}

// ------------------------------------------------------------- psf2otf

// The spatial form of an OTF: where each PSF element ended up.
cv::Mat placement(const cv::Mat& psf, cv::Size size)
{
    return w::ifft2(w::psf2otf(psf, size));
}

TEST(Psf2Otf, OddPsfCentreGoesToOrigin)
{
    const cv::Mat psf = sequence(5, 5) + 1.0;  // distinct, non-zero
    const cv::Mat placed = placement(psf, cv::Size(8, 8));
    // Padding 2 on top/left, 1 below/right; then a shift by -4.
    EXPECT_NEAR(placed.at<float>(0, 0), psf.at<float>(2, 2), 1e-4);
    EXPECT_NEAR(placed.at<float>(6, 6), psf.at<float>(0, 0), 1e-4);
    EXPECT_NEAR(placed.at<float>(2, 2), psf.at<float>(4, 4), 1e-4);
    EXPECT_NEAR(placed.at<float>(3, 3), 0.0, 1e-4);  // padding
}

TEST(Psf2Otf, EvenPsfInOddSizeLandsOnePastOrigin)
{
    const cv::Mat psf = sequence(4, 4) + 1.0;
    const cv::Mat placed = placement(psf, cv::Size(7, 7));
    // Padding 2 on top/left: centre (2, 2) -> (4, 4), shifted by -3 -> (1, 1).
    EXPECT_NEAR(placed.at<float>(1, 1), psf.at<float>(2, 2), 1e-4);
}

TEST(Psf2Otf, SameOrUnspecifiedSizeDoesNoPadding)
{
    const cv::Mat psf = sequence(3, 5) + 1.0;
    const cv::Mat a = w::psf2otf(psf, psf.size());
    const cv::Mat b = w::psf2otf(psf, cv::Size(-1, -1));
    EXPECT_EQ(a.size(), psf.size());
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    EXPECT_NEAR(w::ifft2(a).at<float>(0, 0), psf.at<float>(1, 2), 1e-4);
}

TEST(Psf2Otf, PsfLargerThanOutputThrowsNamingSizes)
{
    const cv::Mat psf = gaussianPsf(9, 0.4);
    try {
        w::psf2otf(psf, cv::Size(12, 8));
        FAIL() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_NE(e.msg.find("9x9"), std::string::npos) << e.msg;
        EXPECT_NE(e.msg.find("12x8"), std::string::npos) << e.msg;
    }
}

// The call never pads and shifts a PSF: it takes every element's place
// from psfPlacement, which must be where padding and shifting put it.
struct PlacementCase {
    int psfRows, psfCols;
    cv::Size size;
};

class PsfPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PsfPlacement, EqualsPaddingThenCircularShift)
{
    const PlacementCase c = GetParam();
    const cv::Mat psf = sequence(c.psfRows, c.psfCols) + 1.0;
    const int dH = c.size.height - psf.rows, dW = c.size.width - psf.cols;
    cv::Mat padded;
    cv::copyMakeBorder(psf, padded, dH - dH / 2, dH / 2, dW - dW / 2, dW / 2, cv::BORDER_CONSTANT,
                       cv::Scalar(0));
    const cv::Mat expected = w::circShift(padded, -(c.size.width / 2), -(c.size.height / 2));
    const cv::Point offset = w::psfPlacement(psf.size(), c.size);
    for (int i = 0; i < psf.rows; ++i)
        for (int j = 0; j < psf.cols; ++j)
            EXPECT_EQ(expected.at<float>((i + offset.y) % c.size.height,
                                         (j + offset.x) % c.size.width),
                      psf.at<float>(i, j))
                << "element (" << j << ", " << i << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PsfPlacement,
    ::testing::Values(PlacementCase{1, 1, {1, 1}}, PlacementCase{1, 1, {2, 3}},
                      PlacementCase{2, 2, {2, 2}}, PlacementCase{3, 3, {3, 3}},
                      PlacementCase{3, 3, {8, 7}}, PlacementCase{4, 4, {7, 7}},
                      PlacementCase{5, 5, {8, 8}}, PlacementCase{4, 5, {9, 6}},
                      PlacementCase{2, 3, {5, 2}}));

TEST(PsfPlacement, PsfLargerThanImageThrowsNamingSizes)
{
    EXPECT_CV_ERROR(w::checkPsfFits(cv::Size(9, 9), cv::Size(12, 8)), cv::Error::StsBadSize,
                    "PSF 9x9 is larger than the 12x8 image");
}

// ------------------------------------------------- separable transfer function

// The sum of the terms' 1-D factors against psf2otf of the whole PSF in
// double: a Gaussian (one term) for odd and even sides of the image and of
// the PSF (the placement differs), sides with large prime factors (Rader
// and Bluestein stages) and a PSF as large as the image; a disc and a
// kernel of no symmetry, of several terms and uneven sides.
struct OtfCase {
    cv::Size size;
    cv::Mat kernel;  // CV_64FC1
    psf::SeparablePsf terms;
};

OtfCase gaussianOtfCase(cv::Size size, int side)
{
    const psf::Gaussian gaussian{side, 3.0};
    cv::Mat kernel(side, side, CV_64FC1);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const double d = (i - side / 2) * (i - side / 2) + (j - side / 2) * (j - side / 2);
            kernel.at<double>(i, j) = std::exp(-d / gaussian.width) / (kPi * gaussian.width);
        }
    return {size, kernel, psf::separableGaussian(gaussian)};
}

OtfCase kernelOtfCase(cv::Size size, const cv::Mat& kernel)
{
    return {size, kernel, psf::separableKernel(kernel)};
}

class SeparableOtf : public ::testing::TestWithParam<OtfCase> {};

TEST_P(SeparableOtf, EqualsTheTransferFunctionOfTheWholePsf)
{
    const OtfCase& c = GetParam();
    const cv::Mat exact = w::psf2otf(c.kernel, c.size);
    const std::vector<w::SeparableOtf> otf = w::psfOtf(c.terms, c.size);
    ASSERT_EQ(otf.size(), c.terms.terms.size());
    double worst = 0.0;
    for (const w::SeparableOtf& term : otf) {
        ASSERT_EQ(term.y.size(), static_cast<std::size_t>(c.size.height));
        ASSERT_EQ(term.x.size(), static_cast<std::size_t>(c.size.width / 2 + 1));
    }
    for (int v = 0; v < c.size.height; ++v)
        for (int u = 0; u <= c.size.width / 2; ++u) {
            const cv::Vec2d e = exact.at<cv::Vec2d>(v, u);
            std::complex<double> h = 0.0;
            for (const w::SeparableOtf& term : otf)
                h += term.x[u] * term.y[v];
            worst = std::max(worst, std::abs(h - std::complex<double>(e[0], e[1])));
        }
    EXPECT_LT(worst, 1e-12);
}

std::vector<OtfCase> gaussianOtfCases()
{
    std::vector<OtfCase> cases;
    for (const cv::Size size : {cv::Size(16, 12), cv::Size(15, 11), cv::Size(16, 11), cv::Size(5, 5),
                                cv::Size(74, 37)})
        for (const int side : {1, 4, 5})
            cases.push_back(gaussianOtfCase(size, side));
    cases.push_back(gaussianOtfCase({7, 7}, 7));
    cases.push_back(gaussianOtfCase({6, 9}, 6));
    return cases;
}

cv::Mat lopsidedKernel()
{
    cv::Mat k(3, 6, CV_64FC1);
    cv::RNG(8).fill(k, cv::RNG::UNIFORM, 0.0, 1.0);
    return k;
}

INSTANTIATE_TEST_SUITE_P(Gaussian, SeparableOtf, ::testing::ValuesIn(gaussianOtfCases()));
INSTANTIATE_TEST_SUITE_P(Kernels, SeparableOtf,
                         ::testing::Values(kernelOtfCase({16, 11}, psf::discKernel(2.5)),
                                           kernelOtfCase({37, 74}, psf::discKernel(3.2)),
                                           kernelOtfCase({15, 12}, lopsidedKernel()),
                                           kernelOtfCase({6, 3}, lopsidedKernel())));

// ------------------------------------------------------ splitting a kernel

// The sum of a PSF's terms as a kernel.
cv::Mat termsKernel(const psf::SeparablePsf& p)
{
    const cv::Size size = p.size();
    cv::Mat k = cv::Mat::zeros(size, CV_64FC1);
    for (const psf::SeparableTerm& t : p.terms)
        for (int i = 0; i < size.height; ++i)
            for (int j = 0; j < size.width; ++j)
                k.at<double>(i, j) += t.amplitude * t.down[i] * t.across[j];
    return k;
}

// A sum of `rank` random outer products, rows x cols.
cv::Mat kernelOfRank(int rank, int rows, int cols)
{
    cv::Mat k = cv::Mat::zeros(rows, cols, CV_64FC1);
    cv::RNG rng(11);
    for (int r = 0; r < rank; ++r) {
        cv::Mat down(rows, 1, CV_64FC1), across(1, cols, CV_64FC1);
        rng.fill(down, cv::RNG::UNIFORM, 0.0, 1.0);
        rng.fill(across, cv::RNG::UNIFORM, 0.0, 1.0);
        k += down * across;
    }
    return k;
}

// A Gaussian with noise of `noise` times its peak on every element, as a
// measured PSF carries: of full rank unless noise is 0.
cv::Mat noisyGaussian(int side, double noise)
{
    return sorvel::scene::noisyGaussianKernel({side, side}, noise);
}

struct SplitCase {
    const char* name;
    cv::Mat kernel;
    std::size_t terms;  // 0: kept whole
};

class SeparableKernel : public ::testing::TestWithParam<SplitCase> {};

// A kernel of a few terms is their sum; one of more is kept whole, with
// the separable PSF of its projections and sum beside it.
TEST_P(SeparableKernel, SplitsIntoAFewTermsOrKeepsTheKernelWhole)
{
    const SplitCase& c = GetParam();
    const psf::SeparablePsf p = psf::separableKernel(c.kernel);
    ASSERT_EQ(p.size(), c.kernel.size());
    const double norm = cv::norm(c.kernel, cv::NORM_L2);
    if (c.terms > 0) {
        EXPECT_TRUE(p.whole.empty());
        EXPECT_EQ(p.terms.size(), c.terms);
        EXPECT_LE(cv::norm(termsKernel(p), c.kernel, cv::NORM_L2), 1e-7 * norm);
        return;
    }
    ASSERT_EQ(p.whole.type(), CV_64FC1);
    EXPECT_EQ(cv::norm(p.whole, c.kernel, cv::NORM_INF), 0.0);
    ASSERT_EQ(p.terms.size(), 1u);
    const cv::Mat separable = termsKernel(p);
    cv::Mat down, across, expectedDown, expectedAcross;
    cv::reduce(separable, down, 1, cv::REDUCE_SUM);
    cv::reduce(separable, across, 0, cv::REDUCE_SUM);
    cv::reduce(c.kernel, expectedDown, 1, cv::REDUCE_SUM);
    cv::reduce(c.kernel, expectedAcross, 0, cv::REDUCE_SUM);
    EXPECT_LE(cv::norm(down, expectedDown, cv::NORM_INF), 1e-12 * norm);
    EXPECT_LE(cv::norm(across, expectedAcross, cv::NORM_INF), 1e-12 * norm);
    EXPECT_NEAR(p.sum(), cv::sum(c.kernel)[0], 1e-12 * norm);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeparableKernel,
    ::testing::Values(SplitCase{"Gaussian", noisyGaussian(9, 0.0), 1},
                      SplitCase{"OneElement", cv::Mat(1, 1, CV_64FC1, cv::Scalar(2.0)), 1},
                      SplitCase{"Lopsided", lopsidedKernel(), 3},
                      SplitCase{"SmallDisc", psf::discKernel(2.5), 3},
                      SplitCase{"RankFour", kernelOfRank(4, 7, 12), 4},
                      SplitCase{"RankFive", kernelOfRank(5, 7, 12), 0},
                      SplitCase{"LargerDisc", psf::discKernel(4.0), 0},
                      SplitCase{"NoisyGaussian", noisyGaussian(31, 1e-3), 0}),
    sorvel::test::RowName());

// --------------------------------------------- whole kernel's transfer function

struct KernelOtfCase {
    cv::Size size;
    cv::Mat kernel;  // CV_64FC1
};

std::ostream& operator<<(std::ostream& os, const KernelOtfCase& c)
{
    return os << "kernel " << c.kernel.cols << "x" << c.kernel.rows << " in " << c.size.width << "x"
              << c.size.height;
}

class KernelOtf : public ::testing::TestWithParam<KernelOtfCase> {};

// Against psf2otf of the kernel in double, within float's rounding: odd
// and even sides of the image and of the kernel, large prime factors
// (Rader and Bluestein stages), a kernel as large as the image, of one
// element, of fewer rows than the eight a row transform takes and of more,
// and bins in one block and in three.
TEST_P(KernelOtf, EqualsTheTransferFunctionOfTheWholePsf)
{
    const KernelOtfCase& c = GetParam();
    const cv::Mat exact = w::psf2otf(c.kernel, c.size);
    const w::KernelOtf otf = w::kernelOtf(c.kernel, c.size);
    constexpr int n = w::kKernelOtfBins;
    const int bins = c.size.width / 2 + 1, blocks = (bins + n - 1) / n;
    ASSERT_EQ(otf.values.rows, blocks * c.size.height);
    ASSERT_EQ(otf.values.cols, 2 * n);
    double worst = 0.0;
    for (int u = 0; u < blocks * n; ++u)
        for (int v = 0; v < c.size.height; ++v) {
            const float* entry = otf.values.ptr<float>(u / n * c.size.height + v);
            const std::complex<double> h(entry[u % n], entry[u % n + n]);
            const cv::Vec2d e = u < bins ? exact.at<cv::Vec2d>(v, u) : cv::Vec2d(0, 0);
            worst = std::max(worst, std::abs(h - std::complex<double>(e[0], e[1])));
        }
    EXPECT_LT(worst, 1e-6 * cv::norm(c.kernel, cv::NORM_L1));
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelOtf,
                         ::testing::Values(KernelOtfCase{{16, 11}, psf::discKernel(4.0)},
                                           KernelOtfCase{{15, 12}, noisyGaussian(9, 1e-3)},
                                           KernelOtfCase{{74, 37}, kernelOfRank(6, 8, 11)},
                                           KernelOtfCase{{12, 7}, kernelOfRank(7, 7, 12)},
                                           KernelOtfCase{{5, 5}, kernelOfRank(1, 1, 1)},
                                           KernelOtfCase{{9, 6}, kernelOfRank(2, 3, 6)}));

// ------------------------------------------------------- Wiener filter

cv::Mat deltaPsf(int n)
{
    cv::Mat psf = cv::Mat::zeros(n, n, CV_32FC1);
    psf.at<float>(n / 2, n / 2) = 1.0f;
    return psf;
}

// Circular convolution of image with psf, the forward model of the filter.
cv::Mat blurCircular(const cv::Mat& image, const cv::Mat& psf)
{
    cv::Mat product;
    cv::mulSpectrums(w::fft2(image), w::psf2otf(psf, image.size()), product, 0);
    return w::ifft2(product);
}

class DeltaPsf : public ::testing::TestWithParam<double> {};

TEST_P(DeltaPsf, OnlyScalesByOneOverOnePlusK)
{
    const double k = GetParam();
    const cv::Mat original = randomImage(9, 11);
    cv::Mat image = original.clone();
    w::deconvolve(image, deltaPsf(3), k);
    EXPECT_EQ(image.size(), original.size());
    EXPECT_LE(cv::norm(image, original / (1.0 + k), cv::NORM_INF), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Constants, DeltaPsf, ::testing::Values(0.0, 0.01, 1.0, 3.0));

TEST(Deconvolve, ZeroKIsTheInverseFilter)
{
    const cv::Mat original = randomImage(16, 12);
    const cv::Mat psf = gaussianPsf(3, 0.4);  // s = 1: H has no zeros
    cv::Mat image = blurCircular(original, psf);
    w::deconvolve(image, psf, 0.0);
    EXPECT_LE(cv::norm(image, original, cv::NORM_INF), 0.5);
}

TEST(Deconvolve, LeavesTheOldPixelsAlone)
{
    cv::Mat image = randomImage(8, 8);
    const cv::Mat alias = image;
    const cv::Mat before = image.clone();
    w::deconvolve(image, gaussianPsf(3, 0.4), 0.1);
    EXPECT_NE(image.data, alias.data);
    EXPECT_EQ(cv::norm(alias, before, cv::NORM_INF), 0.0);
}

TEST(Deconvolve, ZeroPsfGivesZero)
{
    cv::Mat image = randomImage(6, 7);
    w::deconvolve(image, cv::Mat::zeros(3, 3, CV_32FC1), 0.5);
    EXPECT_EQ(cv::countNonZero(image), 0);
}

// The weights on column batches, lane by lane, against the closed form
// g conj(h) scale / (|h|^2 + k |f|^a) with |f| = |(u / cols, v / rows)|, v
// past rows / 2 negative, in both precisions and on every instruction set
// this CPU runs. h is the sum of Hx(u) Hy(v) over one term or three, or
// that sum rounded to float and stored as a whole kernel's transfer
// function, for its weight: each term's Hx is zero in one column and its
// Hy in one row (those frequencies give 0), the batch's rows come in a
// shuffled order of frequencies, and the last batch has padding lanes.
struct WeightCase {
    bool stored;  // the weight of a stored transfer function, or the separable one
    int terms;
    w::WienerNoise noise;
    dft::InstructionSet set;
    bool single;  // float, or double
};

std::ostream& operator<<(std::ostream& os, const WeightCase& c)
{
    return os << (c.stored ? "stored, " : "separable, ") << c.terms << " terms, k " << c.noise.k
              << " exponent " << c.noise.exponent << ", set " << static_cast<int>(c.set)
              << (c.single ? ", float" : ", double");
}

class WienerWeight : public ::testing::TestWithParam<WeightCase> {
protected:
    using complexd = std::complex<double>;
    static constexpr int kWidth = 40, kRows = 5, kBins = kWidth / 2 + 1;

    void SetUp() override
    {
        if (!dft::supports(GetParam().set))
            GTEST_SKIP() << "this CPU or build does not run the set";
        cv::RNG rng(5);
        auto random = [&] { return complexd(rng.uniform(-2.0, 2.0), rng.uniform(-2.0, 2.0)); };
        otf.resize(GetParam().terms);
        for (w::SeparableOtf& term : otf) {
            for (int u = 0; u < kBins; ++u)
                term.x.push_back(u == 1 || u >= 19 ? complexd(0.0) : random());
            for (int v = 0; v < kRows; ++v)
                term.y.push_back(v == 2 ? complexd(0.0) : random());
        }
        for (complexd& value : g)
            value = random();
        constexpr int n = w::kKernelOtfBins;
        stored.size = cv::Size(kWidth, kRows);
        stored.values = cv::Mat::zeros((kBins + n - 1) / n * kRows, 2 * n, CV_32FC1);
        for (int u = 0; u < kBins; ++u)
            for (int v = 0; v < kRows; ++v) {
                complexd h = 0.0;
                for (const w::SeparableOtf& term : otf)
                    h += term.x[u] * term.y[v];
                float* entry = stored.values.ptr<float>(u / n * kRows + v);
                entry[u % n] = static_cast<float>(h.real());
                entry[u % n + n] = static_cast<float>(h.imag());
            }
    }

    complexd h(int u, int v) const
    {
        if (GetParam().stored) {
            constexpr int n = w::kKernelOtfBins;
            const float* entry = stored.values.ptr<float>(u / n * kRows + v);
            return {entry[u % n], entry[u % n + n]};
        }
        complexd sum = 0.0;
        for (const w::SeparableOtf& term : otf)
            sum += term.x[u] * term.y[v];
        return sum;
    }

    complexd expected(int u, int v) const
    {
        const w::WienerNoise noise = GetParam().noise;
        const double fx = u / double(kWidth), fy = (2 * v <= kRows ? v : v - kRows) / double(kRows);
        const double radius = std::sqrt(fx * fx + fy * fy);
        const double k = noise.exponent == 0 ? noise.k : noise.k * std::pow(radius, noise.exponent);
        const complexd hv = h(u, v);
        const double p = std::norm(hv);
        return p == 0.0 ? 0.0 : g[v * 32 + u] * std::conj(hv) * kScale / (p + k);
    }

    // Every batch of the bins, kLanes<T> columns each, weighed on `set`.
    template <class T>
    std::vector<dft::Lanes<T>> weighed(dft::InstructionSet set) const
    {
        constexpr int lanes = dft::kLanes<T>;
        std::vector<dft::Lanes<T>> all;
        for (int first = 0; first < kBins; first += lanes) {
            std::vector<dft::Lanes<T>> data(kRows);
            for (int i = 0; i < kRows; ++i)
                for (int l = 0; l < lanes; ++l) {
                    const complexd value = g[kOrder[i] * 32 + (first + l) % 32];
                    data[i].re[l] = static_cast<T>(value.real());
                    data[i].im[l] = static_cast<T>(value.imag());
                }
            const int columns = std::min(lanes, kBins - first);
            const dft::ColumnBatch<T> batch{data.data(), kOrder, kRows, first, columns, kWidth, set};
            if (GetParam().stored)
                w::applyKernelWeight(batch, stored, GetParam().noise, kScale);
            else
                w::applyWienerWeight(batch, otf, GetParam().noise, kScale);
            all.insert(all.end(), data.begin(), data.end());
        }
        return all;
    }

    // The largest difference from the closed form over every batch,
    // relative to the largest weighted value.
    template <class T>
    double worstError() const
    {
        constexpr int lanes = dft::kLanes<T>;
        const std::vector<dft::Lanes<T>> data = weighed<T>(GetParam().set);
        double worst = 0.0, largest = 0.0;
        for (int first = 0; first < kBins; first += lanes)
            for (int i = 0; i < kRows; ++i)
                for (int l = 0; l < std::min(lanes, kBins - first); ++l) {
                    const dft::Lanes<T>& got = data[first / lanes * kRows + i];
                    const complexd e = expected(first + l, kOrder[i]);
                    worst = std::max(worst, std::abs(complexd(got.re[l], got.im[l]) - e));
                    largest = std::max(largest, std::abs(e));
                }
        return worst / largest;
    }

    // Whether the case's set gives SSE2's bits, padding lanes aside.
    template <class T>
    bool sameBitsAsSse2() const
    {
        const std::vector<dft::Lanes<T>> got = weighed<T>(GetParam().set);
        const std::vector<dft::Lanes<T>> expected = weighed<T>(dft::InstructionSet::sse2);
        constexpr int lanes = dft::kLanes<T>;
        for (std::size_t b = 0; b < got.size(); ++b) {
            const int columns = std::min<int>(lanes, kBins - static_cast<int>(b / kRows) * lanes);
            if (std::memcmp(got[b].re, expected[b].re, columns * sizeof(T)) != 0 ||
                std::memcmp(got[b].im, expected[b].im, columns * sizeof(T)) != 0)
                return false;
        }
        return true;
    }

    static constexpr int kOrder[kRows] = {3, 0, 4, 1, 2};
    static constexpr double kScale = 0.125;
    std::vector<w::SeparableOtf> otf;
    w::KernelOtf stored;
    complexd g[kRows * 32];
};

TEST_P(WienerWeight, MatchesTheClosedFormPerFrequency)
{
    if (GetParam().single)
        EXPECT_LT(worstError<float>(), 1e-6);
    else
        EXPECT_LT(worstError<double>(), 1e-14);
}

// K(f) by the weight's own logarithm and exponential included.
TEST_P(WienerWeight, EverySetGivesTheSse2Bits)
{
    if (GetParam().single)
        EXPECT_TRUE(sameBitsAsSse2<float>());
    else
        EXPECT_TRUE(sameBitsAsSse2<double>());
}

std::vector<WeightCase> weightCases()
{
    std::vector<WeightCase> cases;
    for (const dft::InstructionSet set :
         {dft::InstructionSet::sse2, dft::InstructionSet::avx2, dft::InstructionSet::avx512})
        for (const w::WienerNoise noise : {w::WienerNoise{0.3, 0.0}, w::WienerNoise{0.3, 2.0},
                                           w::WienerNoise{5.0, 1.3}})
            for (const bool single : {true, false}) {
                for (const int terms : {1, 3})
                    cases.push_back({false, terms, noise, set, single});
                cases.push_back({true, 3, noise, set, single});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, WienerWeight, ::testing::ValuesIn(weightCases()));

TEST(WienerWeightOfNan, StaysNan)
{
    std::vector<w::SeparableOtf> otf(1);
    otf[0].x.assign(9, 1.0);
    otf[0].y = {1.0, std::nan(""), 1.0};
    std::vector<dft::Lanes<float>> data(3);
    for (dft::Lanes<float>& value : data)
        for (int l = 0; l < dft::kLanes<float>; ++l)
            value.re[l] = value.im[l] = 1.0f;
    const int order[3] = {0, 1, 2};
    w::applyWienerWeight(dft::ColumnBatch<float>{data.data(), order, 3, 0, 9, 16,
                                                 dft::bestInstructionSet()},
                         otf, {0.01, 0.0}, 1.0);
    EXPECT_TRUE(std::isnan(data[1].re[0]) && std::isnan(data[1].im[8]));
    EXPECT_FALSE(std::isnan(data[0].re[0]) || std::isnan(data[2].im[8]));
}

// The precision the call takes: float where the weight's gain, which
// amplifies a float transform's rounding, stays small; double for K = 0,
// a tiny K, a transfer function that is 0 at frequency 0, or K = k |f|^a
// whose bound does not hold (for a whole kernel's, any K = k |f|^a).
TEST(FloatSuffices, WhereTheWeightsGainIsBounded)
{
    const cv::Size size(64, 48);
    const std::vector<w::SeparableOtf> gaussian =
        w::psfOtf(psf::separableGaussian(psf::Gaussian{9, 3.0}), size);
    EXPECT_TRUE(w::floatSuffices(gaussian, size, {0.01, 0.0}));
    EXPECT_FALSE(w::floatSuffices(gaussian, size, {0.0, 0.0}));
    EXPECT_FALSE(w::floatSuffices(gaussian, size, {1e-8, 0.0}));
    EXPECT_FALSE(w::floatSuffices(gaussian, size, {std::nan(""), 0.0}));
    EXPECT_TRUE(w::floatSuffices(gaussian, size, {0.05, 2.0}));
    EXPECT_FALSE(w::floatSuffices(gaussian, size, {1e-8, 2.0}));
    std::vector<w::SeparableOtf> zeroSum = gaussian;
    zeroSum[0].x[0] = 0.0;
    EXPECT_FALSE(w::floatSuffices(zeroSum, size, {0.01, 0.0}));
    // A whole kernel's h (of unit sum, as the call makes it) is bounded only
    // by the constant K's 1 / (2 sqrt K).
    const cv::Mat kernel = noisyGaussian(9, 1e-3);
    w::KernelOtf whole = w::kernelOtf(kernel / cv::sum(kernel)[0], size);
    EXPECT_TRUE(w::floatSuffices(whole, {0.01, 0.0}));
    EXPECT_FALSE(w::floatSuffices(whole, {1e-8, 0.0}));
    EXPECT_FALSE(w::floatSuffices(whole, {0.05, 2.0}));
    whole.values.setTo(0.0);
    EXPECT_FALSE(w::floatSuffices(whole, {0.01, 0.0}));
}

}  // namespace
