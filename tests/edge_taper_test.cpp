// The edge taper's weights, the blend toward the circularly blurred image
// (against a direct circular convolution), and the hand-over back to the
// input after the deconvolution.
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "dft/real_dft.h"
#include "psf/measured_psf.h"
#include "wiener/edge_taper.h"
#include "wiener/psf_placement.h"

namespace {

namespace w = sorvel::wiener;

cv::Mat gaussian(double sigma, cv::Size image)
{
    return sorvel::psf::measuredGaussian(sigma, image).kernel();
}

TEST(TaperProfile, ZeroAtBothEndsOneBeyondThePsfSymmetric)
{
    const cv::Mat psf = gaussian(2.0, {100, 100});  // 13 x 13
    cv::Mat projection;
    cv::reduce(psf, projection, 0, cv::REDUCE_SUM, CV_32F);
    const cv::Mat p = w::taperProfile(projection, 61);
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

// The circular convolution with the PSF centred on the origin, summed
// directly.
cv::Mat circularBlur(const cv::Mat& image, const cv::Mat& psf)
{
    cv::Mat out(image.size(), CV_32FC1);
    const int c = psf.rows / 2;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            double sum = 0.0;
            for (int i = 0; i < psf.rows; ++i)
                for (int j = 0; j < psf.cols; ++j) {
                    const int yy = ((y - (i - c)) % image.rows + image.rows) % image.rows;
                    const int xx = ((x - (j - c)) % image.cols + image.cols) % image.cols;
                    sum += psf.at<float>(i, j) * image.at<float>(yy, xx);
                }
            out.at<float>(y, x) = static_cast<float>(sum);
        }
    return out;
}

class TaperEdges : public ::testing::TestWithParam<cv::Size> {};

TEST_P(TaperEdges, BlendsTheBordersTowardTheCircularBlur)
{
    const cv::Size size = GetParam();
    cv::Mat image(size, CV_32FC1);
    cv::RNG(3).fill(image, cv::RNG::UNIFORM, 0.0, 60000.0);
    const cv::Mat psf = gaussian(1.5, size);  // 11 x 11
    const w::TaperWeights weights = w::taperWeights(psf, size);
    const cv::Mat blurred = circularBlur(image, psf);
    cv::Mat expected = image.clone();
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const float wt = weights.down.at<float>(0, y) * weights.across.at<float>(0, x);
            expected.at<float>(y, x) = wt * image.at<float>(y, x) + (1 - wt) * blurred.at<float>(y, x);
        }

    cv::Mat H = w::placePsf(psf, size);
    sorvel::dft::forwardRealDft(H);
    cv::Mat tapered = image.clone();
    w::taperEdges(tapered, H, weights);
    EXPECT_LT(cv::norm(tapered, expected, cv::NORM_INF), 0.05);
    // Beyond the PSF's reach of every border the image is untouched.
    const cv::Rect inner(11, 11, size.width - 22, size.height - 22);
    EXPECT_EQ(cv::norm(tapered(inner), image(inner), cv::NORM_INF), 0.0);
}

// Odd and even lengths: the packed spectra differ in their last column and row.
INSTANTIATE_TEST_SUITE_P(Sizes, TaperEdges,
                         ::testing::Values(cv::Size(37, 29), cv::Size(40, 30), cv::Size(31, 64)));

TEST(HandOverBorders, BorderFromTheInputAtTheGainMiddleFromTheRestored)
{
    const cv::Size size(40, 30);
    const w::TaperWeights weights = w::taperWeights(gaussian(1.5, size), size);
    cv::Mat restored(size, CV_32FC1, cv::Scalar(10.0f));
    const cv::Mat input(size, CV_16UC1, cv::Scalar(3));
    const cv::Mat background(size, CV_16UC1, cv::Scalar(1));
    w::handOverBorders(restored, sorvel::psf::ScenePixels(input, background), weights, 0.5);
    EXPECT_EQ(restored.at<float>(0, 20), 1.0f);
    EXPECT_EQ(restored.at<float>(15, 39), 1.0f);
    EXPECT_EQ(restored.at<float>(15, 20), 10.0f);
    const float wt = weights.across.at<float>(0, 3);
    EXPECT_FLOAT_EQ(restored.at<float>(15, 3), wt * 10.0f + (1 - wt) * 1.0f);
}

}  // namespace
