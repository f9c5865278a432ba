// The blur estimate on generated grid scenes of known blur: how close it
// comes, what it refuses and why, and the inputs it must survive; the
// profile fit it rests on; the unit-sum Gaussian it hands on.
#include <climits>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pattern_scene.h"
#include "psf/defocus_psf.h"
#include "psf/directional_psf.h"
#include "psf/disc_psf.h"
#include "psf/edge_profile_fit.h"
#include "psf/lattice_window.h"
#include "psf/measured_psf.h"

namespace {

using sorvel::psf::BlurEstimate;
using sorvel::psf::ScenePixels;
using sorvel::scene::Pattern;

struct Case {
    Pattern pattern;
    double pitch, sigma, angle;
    bool eightBit;
};

std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << sorvel::scene::patternName(c.pattern) << " pitch " << c.pitch << " sigma "
              << c.sigma << " angle " << c.angle << (c.eightBit ? " 8-bit" : " 16-bit");
}

cv::Mat scene(const Case& c, int size = 256)
{
    sorvel::scene::PatternScene s;
    s.pattern = c.pattern;
    s.size = {size, size};
    s.pitch = c.pitch;
    s.sigma = c.sigma;
    s.angleDeg = c.angle;
    s.eightBit = c.eightBit;
    return sorvel::scene::renderPatternScene(s);
}

cv::Size cellsOf(const Case& c, int size = 256)
{
    return {static_cast<int>(size / c.pitch), static_cast<int>(size / c.pitch)};
}

BlurEstimate estimate(const cv::Mat& image, cv::Size cells, cv::Rect region = {})
{
    return sorvel::psf::estimateBlurSigma(ScenePixels(image, cv::Mat()), cells, region);
}

class MeasuresKnownBlur : public ::testing::TestWithParam<Case> {};

TEST_P(MeasuresKnownBlur, WithinFivePercent)
{
    const Case c = GetParam();
    const BlurEstimate e = estimate(scene(c), cellsOf(c));
    ASSERT_TRUE(e.measured) << e.reason;
    EXPECT_NEAR(e.sigma, c.sigma, 0.05 * c.sigma);
    EXPECT_TRUE(e.fromHarmonics || e.edgesUsed >= 6) << e.edgesUsed << " edges";
    EXPECT_TRUE(e.reason.empty());
}

// Each pattern, the smallest and largest pitches, both ends of the blur
// range, rotation and 8-bit quantisation; and lattices whose edges are too
// close for edge fits (pitch 4 to 6 sigma), which their harmonics measure.
INSTANTIATE_TEST_SUITE_P(
    Scenes, MeasuresKnownBlur,
    ::testing::Values(Case{Pattern::chessboard, 8, 1.0, 0, false}, Case{Pattern::chessboard, 8, 2.0, 0, true},
                      Case{Pattern::chessboard, 16, 4.0, 0, false}, Case{Pattern::chessboard, 12, 2.5, 30, true},
                      Case{Pattern::squares, 12, 1.0, 0, false}, Case{Pattern::squares, 32, 3.5, 0, true},
                      Case{Pattern::squares, 24, 2.0, 17, false}, Case{Pattern::discs, 24, 1.5, 0, true},
                      Case{Pattern::discs, 32, 2.0, 10, false}, Case{Pattern::lines, 12, 1.0, 0, true},
                      Case{Pattern::lines, 32, 3.0, 0, false}, Case{Pattern::lines, 24, 2.0, 40, false},
                      Case{Pattern::squares, 12, 2.0, 0, false}, Case{Pattern::lines, 16, 3.0, 0, false}));

struct Refusal {
    const char* name;
    cv::Mat image;
    cv::Size cells;
    const char* because;  // part of the reason given
    bool sharp;
};

std::ostream& operator<<(std::ostream& os, const Refusal& r)
{
    return os << r.name;
}

class RefusesToGuess : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusesToGuess, WithAReason)
{
    const Refusal& r = GetParam();
    const BlurEstimate e = estimate(r.image, r.cells);
    EXPECT_FALSE(e.measured) << "measured " << e.sigma;
    EXPECT_NE(e.reason.find(r.because), std::string::npos) << e.reason;
    EXPECT_EQ(e.sharp, r.sharp);
}

cv::Mat noiseOnly()
{
    cv::Mat noise(256, 256, CV_32FC1);
    cv::RNG(7).fill(noise, cv::RNG::NORMAL, 20000.0, 100.0);
    cv::Mat samples;
    noise.convertTo(samples, CV_16UC1);
    return samples;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, RefusesToGuess,
    ::testing::Values(
        Refusal{"flat", cv::Mat(256, 256, CV_16UC1, cv::Scalar(20000)), {16, 16}, "flat", false},
        Refusal{"noise only", noiseOnly(), {16, 16}, "noise", false},
        // Edges 2 sigma apart merge into a near-sinusoid.
        Refusal{"chessboard pitch 8 sigma 4", scene({Pattern::chessboard, 8, 4.0, 0, false}),
                {32, 32}, "too close", false},
        Refusal{"sharp chessboard", scene({Pattern::chessboard, 16, 0.0, 0, false}), {16, 16},
                "sharper", true},
        // Rims of blurred 4 px squares bend too much to be steps; their
        // curvature-corrected sigma comes out as 0, which is no sign of a
        // sharp scene.
        Refusal{"squares pitch 8 sigma 3", scene({Pattern::squares, 8, 3.0, 0, false}), {32, 32},
                "too short or too curved", false},
        Refusal{"cells of 2 px", scene({Pattern::chessboard, 16, 1.0, 0, false}), {128, 128},
                "too small", false},
        Refusal{"no cells", scene({Pattern::chessboard, 16, 1.0, 0, false}), {0, 16}, "positive",
                false}));

TEST(EstimateBlurSigma, SubtractsTheBackgroundAsItReads)
{
    const cv::Mat image = scene({Pattern::chessboard, 16, 2.0, 0, false});
    const cv::Mat background(image.size(), CV_16UC1, cv::Scalar(300));
    const cv::Mat raised = image + background;  // saturates, as no sample here is near it
    const BlurEstimate plain = estimate(image, {16, 16});
    const BlurEstimate subtracted =
        sorvel::psf::estimateBlurSigma(ScenePixels(raised, background), cv::Size(16, 16));
    ASSERT_TRUE(plain.measured) << plain.reason;
    EXPECT_EQ(plain.sigma, subtracted.sigma);
}

TEST(EstimateBlurSigma, SameResultWithOneThreadOrMany)
{
    const cv::Mat im = scene({Pattern::squares, 24, 2.0, 17, true}, 512);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const BlurEstimate one = estimate(im, {21, 21});
    cv::setNumThreads(std::max(threads, 4));
    const BlurEstimate many = estimate(im, {21, 21});
    cv::setNumThreads(threads);
    ASSERT_TRUE(one.measured) << one.reason;
    EXPECT_EQ(one.sigma, many.sigma);
    EXPECT_EQ(one.edgesUsed, many.edgesUsed);
}

// Odd inputs: tiny or off-image regions, a region crossing the border,
// saturated and zero frames, huge cell counts or pitches. The estimate
// either measures a finite positive sigma or refuses; it never throws or
// reads outside the image.
TEST(EstimateBlurSigma, OddInputsMeasureOrRefuse)
{
    const cv::Mat board = scene({Pattern::chessboard, 16, 2.0, 0, false});
    const cv::Mat saturated(256, 256, CV_16UC1, cv::Scalar(65535));
    const cv::Mat zero(256, 256, CV_16UC1, cv::Scalar(0));
    const cv::Mat tiny = board(cv::Rect(0, 0, 12, 12)).clone();
    struct Odd {
        const cv::Mat* image;
        cv::Size cells;
        cv::Rect region;
    } odd[] = {{&board, {16, 16}, cv::Rect(-100, -100, 50, 50)},
               {&board, {4, 4}, cv::Rect(200, 200, 400, 400)},
               {&board, {1, 1}, cv::Rect(100, 100, 20, 20)},
               {&board, {INT_MAX, INT_MAX}, cv::Rect()},
               {&board, {-3, 16}, cv::Rect()},
               {&saturated, {16, 16}, cv::Rect()},
               {&zero, {16, 16}, cv::Rect()},
               {&tiny, {1, 1}, cv::Rect()}};
    auto check = [](const BlurEstimate& e) {
        if (e.measured) {
            EXPECT_TRUE(e.sigma > 0.0 && std::isfinite(e.sigma));
        } else {
            EXPECT_FALSE(e.reason.empty());
        }
    };
    for (const Odd& o : odd) {
        BlurEstimate e;
        ASSERT_NO_THROW(e = estimate(*o.image, o.cells, o.region));
        check(e);
    }
    for (const double pitch : {1e12, HUGE_VAL, std::nan("")}) {
        BlurEstimate e;
        ASSERT_NO_THROW(e = sorvel::psf::estimateBlurSigma(ScenePixels(board, cv::Mat()),
                                                           cv::Rect(0, 0, 256, 256), pitch));
        check(e);
    }
}

TEST(MeasuredGaussian, SideCoversThreeSigmaAndFitsTheImage)
{
    using sorvel::psf::measuredGaussian;
    EXPECT_EQ(measuredGaussian(1.0, {640, 480}).side, 7);
    EXPECT_EQ(measuredGaussian(2.5, {640, 480}).side, 17);
    EXPECT_EQ(measuredGaussian(2.34, {640, 480}).side, 17);
    // Never larger than the image, and odd so that it has a centre.
    EXPECT_EQ(measuredGaussian(4.0, {40, 20}).side, 19);
    EXPECT_EQ(measuredGaussian(4.0, {40, 21}).side, 21);
    EXPECT_EQ(measuredGaussian(1e300, {40, 21}).side, 21);
    EXPECT_DOUBLE_EQ(measuredGaussian(1.5, {640, 480}).sigma(), 1.5);
    EXPECT_THROW(measuredGaussian(std::nan(""), {40, 40}), cv::Exception);
    EXPECT_THROW(measuredGaussian(0.0, {40, 40}), cv::Exception);
}

TEST(MeasuredGaussian, KernelHasUnitSumAndTheSecondMomentOfSigma)
{
    const cv::Mat k = sorvel::psf::measuredGaussian(2.0, {100, 100}).kernel();
    ASSERT_EQ(k.type(), CV_32FC1);
    ASSERT_EQ(k.size(), cv::Size(13, 13));
    EXPECT_NEAR(cv::sum(k)[0], 1.0, 1e-6);
    double maxValue = 0;
    cv::Point at;
    cv::minMaxLoc(k, nullptr, &maxValue, nullptr, &at);
    EXPECT_EQ(at, cv::Point(6, 6));
    cv::Mat flipped;
    cv::flip(k, flipped, -1);
    EXPECT_EQ(cv::norm(k, flipped, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(k, k.t(), cv::NORM_INF), 0.0);
    // Second moment along x is sigma^2, up to the truncation at 3 sigma.
    double m2 = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x)
            m2 += k.at<float>(y, x) * (x - 6) * (x - 6);
    EXPECT_NEAR(m2, 4.0, 0.15);
}

// ------------------------------------------------------------ profile fit

using sorvel::psf::fitEdgeProfile;
using sorvel::psf::ProfileFit;
using sorvel::psf::ProfileSample;

double cdf(double z)
{
    return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

// Samples every 0.25 px over [from, to] of c + a * sum (+-1) Phi((d - t_k) /
// sigma) plus noise.
std::vector<ProfileSample> profile(const std::vector<double>& edges, double sigma, double from,
                                   double to, double noise, std::uint64_t seed)
{
    cv::RNG rng(seed);
    std::vector<ProfileSample> s;
    for (double d = from; d <= to; d += 0.25) {
        double v = 5000.0;
        for (std::size_t k = 0; k < edges.size(); ++k)
            v += (k % 2 ? -40000.0 : 40000.0) * cdf((d - edges[k]) / sigma);
        s.push_back({d, v + rng.gaussian(noise)});
    }
    return s;
}

TEST(FitEdgeProfile, RecoversSigmaOfOneEdgeWithinItsErrorBar)
{
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        const ProfileFit f = fitEdgeProfile(profile({0.3}, 1.7, -8, 8, 100, seed), {0.0}, 1.0, 1.2, 20);
        ASSERT_TRUE(f.converged);
        EXPECT_NEAR(f.sigma, 1.7, 4 * f.sigmaError);
        EXPECT_LT(f.sigmaError, 0.02);
        EXPECT_NEAR(f.step, 40000, 500);
        EXPECT_NEAR(f.positions[0], 0.3, 0.05);
        EXPECT_NEAR(f.residualRms, 100, 20);
    }
}

TEST(FitEdgeProfile, NeighbouringEdgesOfAlternatingSign)
{
    // A chessboard line at pitch 12, sigma 3: edges overlap but each reaches
    // a plateau 4 sigma wide.
    const ProfileFit f =
        fitEdgeProfile(profile({-12, 0, 12}, 3.0, -18, 18, 100, 3), {-11, 0.5, 11}, 1.0, 2.0, 36);
    ASSERT_TRUE(f.converged);
    EXPECT_NEAR(f.sigma, 3.0, 0.1);
    ASSERT_EQ(f.positions.size(), 3u);
    EXPECT_NEAR(f.positions[2], 12, 0.2);
}

TEST(FitEdgeProfile, MergedEdgesAreInsensitiveToSigma)
{
    // Pitch 8, sigma 4: nearly a sinusoid, where contrast and spacing can
    // stand in for the blur. The sensitivity says so, whatever sigma comes out.
    const ProfileFit sharp = fitEdgeProfile(profile({0.0}, 2.0, -10, 10, 0, 1), {0.0}, 1.0, 1.5, 20);
    const ProfileFit merged = fitEdgeProfile(profile({-16, -8, 0, 8, 16}, 4.0, -12, 12, 0, 1),
                                             {-16, -8, 0, 8, 16}, 1.0, 3.0, 24);
    ASSERT_TRUE(sharp.converged);
    EXPECT_GT(sharp.sensitivity, 0.005);
    if (merged.converged) {
        EXPECT_LT(merged.sensitivity, 0.1 * sharp.sensitivity);
    }
}

TEST(FitEdgeProfile, FailsOnTooFewSamplesOrNoEdge)
{
    EXPECT_FALSE(fitEdgeProfile(profile({0.0}, 1.0, -0.5, 0.5, 0, 1), {0.0}, 1.0, 1.0, 5).converged);
    EXPECT_FALSE(fitEdgeProfile(profile({0.0}, 1.0, -8, 8, 0, 1), {}, 1.0, 1.0, 5).converged);
}

// The rendered disc's line spread, as the shape's fit takes it, against
// the kernel's own column sums; and the disc through a lens: unit sum, the
// disc itself without a lens, the variances added with one.
TEST(DefocusPsf, DiscLineSpreadIsTheKernelsColumnSums)
{
    for (const double r : {0.7, 2.0, 3.5, 5.3}) {
        const cv::Mat k = sorvel::psf::discKernel(r);
        cv::Mat columns;
        cv::reduce(k, columns, 0, cv::REDUCE_SUM);
        const std::vector<double> lsf = sorvel::psf::discLineSpread(r);
        ASSERT_EQ(static_cast<int>(2 * lsf.size() - 1), k.cols) << r;
        const int middle = k.cols / 2;
        for (int x = 0; x < k.cols; ++x)
            EXPECT_NEAR(columns.at<double>(x), lsf[static_cast<std::size_t>(std::abs(x - middle))], 1e-12) << r;
    }
}

TEST(DefocusPsf, IsTheDiscThroughTheGaussian)
{
    EXPECT_EQ(cv::norm(sorvel::psf::defocusKernel(2.5, 0.0), sorvel::psf::discKernel(2.5), cv::NORM_INF), 0.0);
    const double r = 3.0, s = 1.2;
    const cv::Mat k = sorvel::psf::defocusKernel(r, s);
    EXPECT_NEAR(cv::sum(k)[0], 1.0, 1e-12);
    EXPECT_EQ(k.cols, sorvel::psf::discKernel(r).cols + 2 * 4);
    double variance = 0.0;
    const int middle = k.cols / 2;
    for (int y = 0; y < k.rows; ++y)
        for (int x = 0; x < k.cols; ++x)
            variance += k.at<double>(y, x) * (x - middle) * (x - middle);
    // A rendered disc spreads r^2 / 4 + 1/12 (its pixels' coverage).
    EXPECT_NEAR(variance, r * r / 4 + 1.0 / 12 + s * s, 0.02 * variance);
}

// The PSFs of blurs that differ by direction: a streak along a row is that
// many pixels of equal share; an oblique one and an elliptical Gaussian
// spread as they should along and across their direction.
double spreadAlong(const cv::Mat& k, double angleDeg)
{
    const double a = angleDeg * CV_PI / 180.0;
    const int mx = k.cols / 2, my = k.rows / 2;
    double v = 0.0;
    for (int y = 0; y < k.rows; ++y)
        for (int x = 0; x < k.cols; ++x) {
            const double t = (x - mx) * std::cos(a) + (y - my) * std::sin(a);
            v += k.at<double>(y, x) * t * t;
        }
    return v;
}

TEST(DirectionalPsf, StreakAndEllipseSpreadAlongTheirDirection)
{
    const cv::Mat row = sorvel::psf::streakKernel(9.0, 0.0);
    EXPECT_EQ(cv::countNonZero(row), 9);
    EXPECT_NEAR(cv::norm(row, cv::NORM_INF), 1.0 / 9.0, 1e-12);
    const cv::Mat oblique = sorvel::psf::streakKernel(9.0, 30.0);
    EXPECT_NEAR(cv::sum(oblique)[0], 1.0, 1e-12);
    EXPECT_NEAR(spreadAlong(oblique, 30.0), 81.0 / 12.0, 0.05 * 81.0 / 12.0);
    EXPECT_LT(spreadAlong(oblique, 120.0), 0.25);
    const cv::Mat ellipse = sorvel::psf::ellipticalGaussianKernel(4.0, 1.0, 90.0);
    EXPECT_NEAR(spreadAlong(ellipse, 90.0), 16.0, 0.03 * 16.0);
    EXPECT_NEAR(spreadAlong(ellipse, 0.0), 1.0, 0.03);
}

}  // namespace

// A lattice seen in perspective: no affine window of it is the whole, a
// homography's is, and the resampled window holds it as one affine lattice
// whose steps are the lattice's at the window's middle.
TEST(LatticeWindow, APerspectiveLatticeIsResampledIntoOneAffineLattice)
{
    const cv::Matx33d view(22.0, 3.0, 320.0, -2.0, 20.0, 240.0, 0.004, 0.002, 1.0);
    sorvel::psf::LatticePoints lattice;
    lattice.pitch = {20.0, 20.0};
    for (int j = -8; j <= 8; ++j)
        for (int i = -10; i <= 10; ++i) {
            const cv::Vec3d p = view * cv::Vec3d(i, j, 1.0);
            lattice.indices.emplace_back(i, j);
            lattice.points.emplace_back(p[0] / p[2], p[1] / p[2]);
        }
    const cv::Rect window = cv::boundingRect(std::vector<cv::Point2f>(lattice.points.begin(), lattice.points.end()));
    const cv::Rect inside(window.x + 20, window.y + 20, window.width - 40, window.height - 40);
    const sorvel::psf::LatticeWindow w = sorvel::psf::latticeWindow(lattice, inside, 0.02, true);
    ASSERT_TRUE(w.resampled);
    EXPECT_EQ(w.window, inside);
    // Each point, taken back into the resampled window, steps by the
    // inverse of indexPerPixel per index.
    const cv::Matx22d steps = w.indexPerPixel.inv();
    const cv::Matx33d back = w.toImage.inv();
    cv::Point2d origin;
    for (std::size_t k = 0; k < lattice.points.size(); ++k) {
        const cv::Vec3d q = back * cv::Vec3d(lattice.points[k].x, lattice.points[k].y, 1.0);
        const cv::Point2d at(q[0] / q[2], q[1] / q[2]);
        const cv::Vec2d index(lattice.indices[k].x, lattice.indices[k].y);
        const cv::Vec2d offset = steps * index;
        if (k == 0)
            origin = at - cv::Point2d(offset[0], offset[1]);
        EXPECT_NEAR(cv::norm(at - origin - cv::Point2d(offset[0], offset[1])), 0.0, 1e-6) << lattice.indices[k];
    }
    // An affine lattice is read as it is, over all of the window.
    for (std::size_t k = 0; k < lattice.points.size(); ++k)
        lattice.points[k] = cv::Point2d(320.0 + 20.0 * lattice.indices[k].x, 240.0 + 20.0 * lattice.indices[k].y);
    const sorvel::psf::LatticeWindow flat = sorvel::psf::latticeWindow(lattice, cv::Rect(160, 120, 320, 240), 0.02, true);
    EXPECT_FALSE(flat.resampled);
    EXPECT_EQ(flat.window, cv::Rect(160, 120, 320, 240));
}
