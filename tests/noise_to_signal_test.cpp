// The noise a Wiener filter of an image must allow for, and the
// noise-to-signal ratio chosen from the image's spectrum and the PSF.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "psf/gaussian_psf.h"
#include "psf/measured_psf.h"
#include "psf/noise_estimate.h"
#include "psf/separable_psf.h"
#include "wiener/noise_to_signal.h"

namespace {

namespace psf = sorvel::psf;
namespace w = sorvel::wiener;

cv::Mat samples(const cv::Mat& values)
{
    cv::Mat out;
    values.convertTo(out, CV_16UC1);  // rounded and saturated
    return out;
}

psf::NoiseEstimate imageNoise(const cv::Mat& image)
{
    return psf::estimateImageNoise(psf::ScenePixels(image, cv::Mat()), cv::Rect(0, 0, image.cols, image.rows));
}

// A camera's noise grows with the signal: a ramp from dark to bright with
// read noise of 30 counts and shot noise of variance 1.8 counts per count.
// The estimate reads the noise's RMS over the frame, where one median over
// all brightnesses reads it low.
TEST(ImageNoise, ShotNoiseIsReadOverTheWholeRangeOfBrightness)
{
    const cv::Size size(600, 400);
    cv::Mat values(size, CV_32FC1), z(size, CV_32FC1);
    cv::RNG(7).fill(z, cv::RNG::NORMAL, 0.0, 1.0);
    double variance = 0.0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double level = 2000.0 + 60000.0 * x / size.width;
            const double v = 30.0 * 30.0 + 1.8 * level;
            values.at<float>(y, x) = static_cast<float>(level + std::sqrt(v) * z.at<float>(y, x));
            variance += v;
        }
    const double truth = std::sqrt(variance / size.area());
    const cv::Mat image = samples(values);
    EXPECT_NEAR(imageNoise(image).sigma, truth, 0.03 * truth);
    EXPECT_LT(psf::estimateNoise(psf::ScenePixels(image, cv::Mat())).sigma, 0.95 * truth);
}

// 8-bit levels widened to 16 bits: their rounding is noise the filter must
// allow for (74 counts), however smooth the frame and however little else
// the Laplacian sees.
TEST(ImageNoise, EightBitLevelsReadAtLeastTheirRounding)
{
    cv::Mat values(300, 320, CV_32FC1);
    for (int y = 0; y < values.rows; ++y)
        for (int x = 0; x < values.cols; ++x)
            values.at<float>(y, x) = static_cast<float>(257.0 * std::round(80.0 + 0.2 * x + 0.1 * y));
    const psf::NoiseEstimate e = imageNoise(samples(values));
    EXPECT_EQ(e.step, 257.0);
    EXPECT_FALSE(e.blocks);
    EXPECT_GE(e.sigma, 257.0 / std::sqrt(12.0));
    EXPECT_LT(e.sigma, 257.0);
}

// A JPEG's 8 x 8 blocks: the smooth ramp as a JPEG at a low quality leaves
// it, each block one level. The error it carries is not the Laplacian's to
// see, so at least two levels are allowed for; without blocks, the
// rounding alone.
TEST(ImageNoise, JpegBlocksOfEightBitLevelsRaiseTheNoise)
{
    cv::Mat blocky(304, 320, CV_32FC1), noisy(304, 320, CV_32FC1);
    cv::RNG rng(3);
    for (int y = 0; y < blocky.rows; ++y)
        for (int x = 0; x < blocky.cols; ++x) {
            const double level = 80.0 + 0.2 * x + 0.1 * y;
            blocky.at<float>(y, x) = static_cast<float>(257.0 * std::round(80.0 + 0.2 * (x / 8 * 8) + 0.1 * (y / 8 * 8)));
            noisy.at<float>(y, x) = static_cast<float>(257.0 * std::round(level + rng.gaussian(0.3)));
        }
    const psf::NoiseEstimate jpeg = imageNoise(samples(blocky)), plain = imageNoise(samples(noisy));
    EXPECT_TRUE(jpeg.blocks);
    EXPECT_GE(jpeg.sigma, 2.0 * 257.0);
    EXPECT_FALSE(plain.blocks);
    EXPECT_LT(plain.sigma, 257.0);
}

// A random scene whose power spectrum is c / |f|^3, blurred circularly by
// `blur` and given white noise of `sigma`.
struct PowerLawScene {
    cv::Mat image;
    double c = 0.0;  // counts^2, the power at |f| = 1 cycle per pixel, per frequency
};

// White noise shaped in frequency: E|X(f)|^2 / n^2 = c / |f|^3.
PowerLawScene powerLawScene(int n, const psf::SeparablePsf& blur, double sigma)
{
    constexpr double kC = 4.0;
    cv::RNG rng(11);
    cv::Mat white(n, n, CV_64FC1), spectrum;
    rng.fill(white, cv::RNG::NORMAL, 0.0, 1.0);
    cv::dft(white, spectrum, cv::DFT_COMPLEX_OUTPUT);
    const std::vector<double> across = blur.acrossProjection(), down = blur.downProjection();
    auto dtft = [n](const std::vector<double>& p, int u) {
        std::complex<double> s = 0.0;
        for (std::size_t j = 0; j < p.size(); ++j)
            s += p[j] * std::polar(1.0, -2.0 * CV_PI * u * static_cast<double>(j) / n);
        return s;
    };
    for (int v = 0; v < n; ++v)
        for (int u = 0; u < n; ++u) {
            const double f = std::hypot((u <= n / 2 ? u : u - n) / double(n), (v <= n / 2 ? v : v - n) / double(n));
            const double a = f == 0.0 ? 0.0 : std::sqrt(kC) * std::pow(f, -1.5);
            const cv::Vec2d& g = spectrum.at<cv::Vec2d>(v, u);
            const std::complex<double> x = a * std::complex<double>(g[0], g[1]) * dtft(across, u) * dtft(down, v);
            spectrum.at<cv::Vec2d>(v, u) = {x.real(), x.imag()};
        }
    cv::Mat field, noise(n, n, CV_64FC1);
    cv::idft(spectrum, field, cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
    PowerLawScene s;
    s.image = samples(field + 30000.0 + noise);
    s.c = kC;
    return s;
}

psf::SeparablePsf gaussian(double sigma)
{
    return psf::separableGaussian(psf::measuredGaussian(sigma, {512, 512}));
}

TEST(NoiseToSignal, ReadsThePowerLawOfTheSignal)
{
    const double sigma = 20.0;
    const PowerLawScene s = powerLawScene(384, gaussian(1.5), sigma);
    const w::WienerNoise n = w::chooseNoiseToSignal(psf::ScenePixels(s.image, cv::Mat()), gaussian(1.5), sigma);
    EXPECT_NEAR(n.exponent, 3.0, 0.3);
    const double truth = sigma * sigma / s.c;
    EXPECT_GT(n.k, truth / 1.5);
    EXPECT_LT(n.k, truth * 1.5);
}

// A PSF much wider than the image's blur passes less than the image shows:
// the signal read through it would be far too strong where it passes
// almost nothing, and K is the constant 0.01 instead.
TEST(NoiseToSignal, PsfWiderThanTheBlurFallsBackToTheConstant)
{
    const PowerLawScene s = powerLawScene(384, gaussian(1.5), 20.0);
    const w::WienerNoise n = w::chooseNoiseToSignal(psf::ScenePixels(s.image, cv::Mat()), gaussian(5.0), 20.0);
    EXPECT_EQ(n.k, 0.01);
    EXPECT_EQ(n.exponent, 0.0);
}

// Nothing above the noise, or too few pixels to tell: the constant 1.
TEST(NoiseToSignal, NoSignalOrTooSmallAnImageIsTheConstantOne)
{
    cv::Mat flat(200, 200, CV_16UC1);
    cv::RNG(5).fill(flat, cv::RNG::NORMAL, 30000.0, 50.0);
    for (const cv::Mat& image : {flat, cv::Mat(flat, cv::Rect(0, 0, 15, 40))}) {
        const w::WienerNoise n = w::chooseNoiseToSignal(psf::ScenePixels(image, cv::Mat()), gaussian(1.5), 50.0);
        EXPECT_EQ(n.k, 1.0);
        EXPECT_EQ(n.exponent, 0.0);
    }
}

}  // namespace
