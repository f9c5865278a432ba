// The edge taper's weights, the tapered image (against a direct circular
// convolution), and the hand-over back to the input after the
// deconvolution.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "dft/real_dft_2d.h"
#include "psf/disc_psf.h"
#include "psf/measured_psf.h"
#include "psf/separable_psf.h"
#include "wiener/edge_taper.h"
#include "wiener/psf_placement.h"
#include "wiener/separable_otf.h"
#include "wiener/wiener_weight.h"

namespace {

namespace w = sorvel::wiener;

TEST(TaperProfile, ZeroAtBothEndsOneBeyondThePsfSymmetric)
{
    const std::vector<double> profile = sorvel::psf::measuredGaussian(2.0, {100, 100}).profile();
    ASSERT_EQ(profile.size(), 13u);
    const cv::Mat p = w::taperProfile(profile, 61);
    ASSERT_EQ(p.size(), cv::Size(61, 1));
    EXPECT_EQ(p.at<float>(0, 0), 0.0f);
    EXPECT_EQ(p.at<float>(0, 60), 0.0f);
    for (int i = 0; i < 61; ++i) {
        EXPECT_EQ(p.at<float>(0, i), p.at<float>(0, 60 - i));
        if (i >= 13 && i <= 47) {
            EXPECT_EQ(p.at<float>(0, i), 1.0f) << i;
        }
        if (i > 0 && i <= 30) {
            EXPECT_GE(p.at<float>(0, i), p.at<float>(0, i - 1)) << i;
        }
    }
    // A Gaussian's autocorrelation: 1 - exp(-d^2 / (4 sigma^2)) at distance d.
    EXPECT_NEAR(p.at<float>(0, 4), 1.0 - std::exp(-16.0 / 16.0), 0.02);
}

// The circular convolution with PSF element (i, j) placed at
// ((i + offset.y) mod rows, (j + offset.x) mod cols), summed directly.
cv::Mat circularBlur(const cv::Mat& image, const cv::Mat& psf)
{
    const cv::Point offset = w::psfPlacement(psf.size(), image.size());
    cv::Mat out(image.size(), CV_32FC1);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            double sum = 0.0;
            for (int i = 0; i < psf.rows; ++i)
                for (int j = 0; j < psf.cols; ++j) {
                    const int yy = ((y - i - offset.y) % image.rows + image.rows) % image.rows;
                    const int xx = ((x - j - offset.x) % image.cols + image.cols) % image.cols;
                    sum += psf.at<float>(i, j) * image.at<float>(yy, xx);
                }
            out.at<float>(y, x) = static_cast<float>(sum);
        }
    return out;
}

struct TaperCase {
    cv::Size size;
    cv::Mat kernel;  // CV_32FC1
    sorvel::psf::SeparablePsf psf;
};

TaperCase gaussianCase(cv::Size size, const sorvel::psf::Gaussian& g)
{
    return {size, g.kernel(), sorvel::psf::separableGaussian(g)};
}

// Any kernel, split into its separable terms. The border blur of one kept
// whole is that of its one term, the separable PSF of its projections.
TaperCase kernelCase(cv::Size size, const cv::Mat& kernel)
{
    const sorvel::psf::SeparablePsf psf = sorvel::psf::separableKernel(kernel);
    cv::Mat k = kernel;
    if (!psf.whole.empty()) {
        const sorvel::psf::SeparableTerm& t = psf.terms.front();
        k = t.amplitude * cv::Mat(t.down) * cv::Mat(t.across).t();
    }
    k.convertTo(k, CV_32F);
    return {size, k, psf};
}

class TaperEdges : public ::testing::TestWithParam<TaperCase> {};

// The spectra the taper leaves, transformed back, are the image blended
// toward its circular blur in the borders and the image itself inside.
TEST_P(TaperEdges, BlendsTheBordersTowardTheCircularBlur)
{
    const cv::Size size = GetParam().size;
    const sorvel::psf::SeparablePsf& psf = GetParam().psf;
    cv::Mat image(size, CV_16UC1), background(size, CV_16UC1);
    cv::RNG(3).fill(image, cv::RNG::UNIFORM, 0, 60000);
    cv::RNG(4).fill(background, cv::RNG::UNIFORM, 0, 2000);
    cv::Mat input;
    cv::subtract(image, background, input);  // saturates at 0
    input.convertTo(input, CV_32FC1);
    const w::TaperWeights weights = w::taperWeights(psf, size);
    const cv::Mat blurred = circularBlur(input, GetParam().kernel);
    cv::Mat expected = input.clone();
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const float wt = weights.down.at<float>(0, y) * weights.across.at<float>(0, x);
            expected.at<float>(y, x) = wt * input.at<float>(y, x) + (1 - wt) * blurred.at<float>(y, x);
        }

    const sorvel::dft::RealDft2d<double> dft(size);
    cv::Mat work = dft.workMatrix();
    w::taperedRowSpectra(dft, psf, image, background, weights, work);
    const double scale = 1.0 / size.area();
    const std::vector<w::SeparableOtf> identity = {w::separableOtf({1.0}, 1.0, size)};
    dft.filterColumns(work, [&](const sorvel::dft::ColumnBatch<double>& batch) {
        w::applyWienerWeight(batch, identity, {}, scale);
    });
    dft.inverseRows(work, 1.0f);
    const cv::Mat tapered = work.colRange(0, size.width);
    EXPECT_LT(cv::norm(tapered, expected, cv::NORM_INF), 0.05);
    // Beyond the PSF's reach of every border the image is as it was, up to
    // the transforms' rounding.
    const int n = std::max(psf.size().width, psf.size().height);
    if (2 * n < std::min(size.width, size.height)) {
        const cv::Rect inner(n, n, size.width - 2 * n, size.height - 2 * n);
        EXPECT_LT(cv::norm(tapered(inner), input(inner), cv::NORM_INF), 0.05);
    }
}

TaperCase measured(double sigma, cv::Size size)
{
    return gaussianCase(size, sorvel::psf::measuredGaussian(sigma, size));
}

// A kernel of every shape: uneven, wider than high, of even width.
cv::Mat lopsided()
{
    cv::Mat k(3, 6, CV_64FC1);
    cv::RNG(8).fill(k, cv::RNG::UNIFORM, 0.0, 1.0);
    return k / cv::sum(k)[0];
}

// Odd and even lengths (the packed spectra differ in their last column and
// row), the table's Gaussian of even side, PSFs reaching past half the
// image, where every row is border, PSFs of several separable terms (a
// disc and a kernel of no symmetry at all) and a disc kept whole.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TaperEdges,
    ::testing::Values(measured(1.5, {37, 29}), measured(1.5, {40, 30}), measured(1.5, {31, 64}),
                      gaussianCase({48, 41}, sorvel::psf::Gaussian{8, 12.0}),
                      measured(2.0, {20, 50}),
                      gaussianCase({50, 16}, sorvel::psf::Gaussian{10, 30.0}),
                      kernelCase({37, 30}, sorvel::psf::discKernel(2.5)),
                      kernelCase({12, 40}, sorvel::psf::discKernel(3.2)),
                      kernelCase({41, 28}, lopsided()),
                      kernelCase({45, 38}, sorvel::psf::discKernel(5.0))));

TEST(HandOverRow, BorderFromTheInputAtTheGainMiddleFromTheRestored)
{
    const cv::Size size(40, 30);
    const w::TaperWeights weights = w::taperWeights(
        sorvel::psf::separableGaussian(sorvel::psf::measuredGaussian(1.5, size)), size);
    const cv::Mat input(size, CV_16UC1, cv::Scalar(3));
    const cv::Mat background(size, CV_16UC1, cv::Scalar(1));
    const sorvel::psf::ScenePixels pixels(input, background);
    std::vector<float> top(40, 10.0f), middle(40, 10.0f);
    w::handOverRow(top.data(), 0, pixels, weights, 0.5f);
    w::handOverRow(middle.data(), 15, pixels, weights, 0.5f);
    EXPECT_EQ(top[20], 1.0f);
    EXPECT_EQ(middle[39], 1.0f);
    EXPECT_EQ(middle[20], 10.0f);
    const float wt = weights.across.at<float>(0, 3);
    EXPECT_FLOAT_EQ(middle[3], wt * 10.0f + (1 - wt) * 1.0f);
}

}  // namespace
