// The fast deconvolution against the straightforward one it replaced, on
// whole calls, at every kind of size (smooth, with large prime factors,
// degenerate): every sample within one count of the same call done in
// double precision, and where the call transforms in double no more
// samples off by one from it than the float reference has.
#include <cmath>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include <sorvel/deblur.hpp>

#include "blur_kernels.h"
#include "grid_scene.h"
#include "reference_deblur.h"

namespace {

struct Scene {
    int width;
    int height;
    int pitch;
    double noiseToSignal;
    // 0: the corner region is the whole image, one cell per pitch. Else a
    // single cell from (0, 0) to (span, span): a radius of span - 1 that
    // tiny images can hold.
    int span = 0;
};

std::ostream& operator<<(std::ostream& os, const Scene& s)
{
    return os << s.width << "x" << s.height << " pitch " << s.pitch << " K " << s.noiseToSignal
              << (s.span > 0 ? " one cell" : "");
}

struct Difference {
    int samples = 0;  // how many differ
    int largest = 0;
};

Difference compare(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat delta;
    cv::absdiff(a, b, delta);
    double largest = 0;
    cv::minMaxLoc(delta, nullptr, &largest);
    return {cv::countNonZero(delta), static_cast<int>(largest)};
}

class Equivalence : public ::testing::TestWithParam<Scene> {
protected:
    void SetUp() override
    {
        const Scene s = GetParam();
        sorvel::scene::GridSceneOptions o;
        o.width = s.width;
        o.height = s.height;
        o.pitch = s.pitch;
        std::vector<unsigned short> samples = sorvel::scene::makeGridScene(o);
        scene = cv::Mat(s.height, s.width, CV_16UC1, samples.data()).clone();
        if (s.span > 0) {
            cells = cv::Size(1, 1);
            corners = {{0, 0}, {s.span, s.span}};
        } else {
            cells = cv::Size(s.width / s.pitch, s.height / s.pitch);
        }
        options.noiseToSignal = s.noiseToSignal;
    }

    cv::Mat fast()
    {
        cv::Mat out;
        const sorvel::Report report = sorvel::deblur(scene, out, cells, corners, options);
        EXPECT_TRUE(report.deconvolved) << "the scene must take the deconvolution path";
        return out;
    }

    cv::Mat reference(int depth)
    {
        return sorvel::reference::deblur(scene, cells, corners, options, depth);
    }

    cv::Mat scene;
    cv::Size cells;
    std::vector<cv::Point> corners;
    sorvel::Options options = sorvel::test::classOptions();
};

// Both pipelines round at every stage, so neither reproduces the other;
// the double call tells which is nearer the exact result, and every sample
// stays within one count of it. Where the call transforms in double (here
// where K = 0: the inverse filter would amplify float's rounding without
// bound) it is also no further from it than the float reference (which
// then differs in far more samples). In float the call is at that
// reference's level: the samples off by one are those that lie near an
// integer, on one side in one pipeline and on the other in the other.
TEST_P(Equivalence, WithinOneCountOfDoubleAndInDoubleNoFurtherFromItThanTheFloatReference)
{
    const cv::Mat exact = reference(CV_64F);
    const Difference ours = compare(fast(), exact);
    EXPECT_LE(ours.largest, 1);
    if (GetParam().noiseToSignal != 0.0)
        return;
    const Difference baseline = compare(reference(CV_32F), exact);
    EXPECT_LE(ours.samples, baseline.samples)
        << "the float reference: " << baseline.samples << " differ, by at most "
        << baseline.largest;
}

// A given kernel of several separable terms: the sum of the terms' transfer
// functions stands for the whole kernel's, within the same one count.
struct KernelCase {
    Scene scene;
    cv::Mat kernel;
};

std::ostream& operator<<(std::ostream& os, const KernelCase& c)
{
    return os << c.scene << " kernel " << c.kernel.cols << "x" << c.kernel.rows;
}

class KernelEquivalence : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelEquivalence, WithinOneCountOfTheWholeKernelsDeconvolutionInDouble)
{
    const KernelCase& c = GetParam();
    sorvel::scene::GridSceneOptions o;
    o.width = c.scene.width;
    o.height = c.scene.height;
    o.pitch = c.scene.pitch;
    std::vector<unsigned short> samples = sorvel::scene::makeGridScene(o);
    const cv::Mat scene = cv::Mat(o.height, o.width, CV_16UC1, samples.data()).clone();
    const cv::Size cells(o.width / o.pitch, o.height / o.pitch);
    sorvel::Options options = sorvel::test::classOptions();
    options.noiseToSignal = c.scene.noiseToSignal;
    options.kernel = c.kernel;
    cv::Mat out;
    const sorvel::Report report = sorvel::deblur(scene, out, cells, {}, options);
    EXPECT_EQ(report.psfModel, sorvel::PsfModel::given);
    const Difference d =
        compare(out, sorvel::reference::deblur(scene, cells, {}, options, CV_64F));
    EXPECT_LE(d.largest, 1);
}

cv::Mat discKernel(double radius)
{
    const int half = static_cast<int>(std::ceil(radius));
    cv::Mat k(2 * half + 1, 2 * half + 1, CV_32FC1);
    for (int i = 0; i < k.rows; ++i)
        for (int j = 0; j < k.cols; ++j)
            k.at<float>(i, j) = std::hypot(i - half, j - half) <= radius ? 1.0f : 0.0f;
    return k;
}

cv::Mat randomKernel(cv::Size size)
{
    cv::Mat k(size, CV_64FC1);
    cv::RNG(2).fill(k, cv::RNG::UNIFORM, 0.0, 1.0);
    return k;
}

// A Gaussian with noise of 1e-3 of its peak on every element, as a
// measured PSF carries: of full rank.
cv::Mat noisyGaussian(int side)
{
    return sorvel::scene::noisyGaussianKernel({side, side}, 1e-3);
}

// Kernels of a few separable terms, and of too many, which are deconvolved
// by their whole 2-D transfer function.
INSTANTIATE_TEST_SUITE_P(
    Kernels, KernelEquivalence,
    ::testing::Values(KernelCase{{160, 120, 16, 0.01}, discKernel(3.5)},
                      KernelCase{{521, 263, 16, 0.01}, discKernel(2.0)},
                      KernelCase{{96, 80, 16, 0.1}, randomKernel({7, 4})},
                      KernelCase{{96, 80, 16, 0.1}, randomKernel({9, 9})},
                      KernelCase{{263, 131, 16, 0.01}, noisyGaussian(25)},
                      KernelCase{{64, 48, 16, 0.01}, noisyGaussian(47)}));

INSTANTIATE_TEST_SUITE_P(Smooth, Equivalence,
                         ::testing::Values(Scene{96, 80, 16, 0.01}, Scene{64, 64, 16, 0.01},
                                           Scene{160, 120, 16, 0.01}, Scene{128, 128, 16, 0.0},
                                           Scene{1000, 750, 25, 0.01}));

// Rows, columns or both with a large prime factor.
INSTANTIATE_TEST_SUITE_P(LargePrimes, Equivalence,
                         ::testing::Values(Scene{521, 240, 16, 0.01}, Scene{240, 521, 16, 0.01},
                                           Scene{521, 263, 16, 0.1}));

// The smallest images the call deconvolves (a 2 x 2 window, a 3 x 3 PSF),
// one or both sides of three.
INSTANTIATE_TEST_SUITE_P(Degenerate, Equivalence,
                         ::testing::Values(Scene{3, 3, 2, 0.01, 2}, Scene{3, 37, 2, 0.01, 2},
                                           Scene{37, 3, 2, 0.01, 2}, Scene{4, 5, 2, 0.0, 2}));

}  // namespace
