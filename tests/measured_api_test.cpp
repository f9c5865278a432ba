// sorvel::deblur and sorvel::measure with the measured PSF and tapered
// edges, on generated scenes of known blur: the sigma they measure, the
// error left against the sharp scene, the border the taper keeps from
// ringing, the scenes they refuse, and results that do not depend on the
// thread count.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "blur_kernels.h"
#include "camera_scene.h"
#include "lattice_scene.h"
#include "pattern_scene.h"
#include "photo_scene.h"
#include "restoration_error.h"
#include "test_support.h"

namespace {

using sorvel::scene::Pattern;

constexpr int kBand = 40;  // the border band the taper is judged on

struct Generated {
    Pattern pattern;
    double pitch, sigma, angle;
    const char* refusal;  // nullptr: the scene determines sigma
    // Blurred over 4 to 5 sigma per period, the pattern's harmonics are all
    // but gone at the borders too: neither kind of edge restores them, and
    // which comes out closer there is no sign of the taper's worth.
    bool fine = false;
};

std::ostream& operator<<(std::ostream& os, const Generated& g)
{
    return os << sorvel::scene::patternName(g.pattern) << " pitch " << g.pitch << " sigma "
              << g.sigma << " angle " << g.angle;
}

// 400 x 360 holds no whole number of periods, so the frame cuts the
// pattern as a photograph's would; noise 100 counts.
struct Scene {
    cv::Mat blurred, sharp;
    cv::Size cells;
    std::vector<cv::Point> corners;
};

Scene generated(const Generated& g)
{
    sorvel::scene::PatternScene s;
    s.pattern = g.pattern;
    s.size = {400, 360};
    s.pitch = g.pitch;
    s.sigma = g.sigma;
    s.angleDeg = g.angle;
    Scene out;
    out.blurred = sorvel::scene::renderPatternScene(s);
    s.sigma = 0.0;
    s.noise = 0.0;
    out.sharp = sorvel::scene::renderPatternScene(s);
    out.cells = {static_cast<int>(400 / g.pitch), static_cast<int>(360 / g.pitch)};
    const int w = static_cast<int>(out.cells.width * g.pitch);
    const int h = static_cast<int>(out.cells.height * g.pitch);
    out.corners = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    return out;
}

// Stretched to the full range, so that nothing clips: these tests are about
// the blur and the borders.
sorvel::Options measuredOptions(sorvel::Edges edges)
{
    sorvel::Options o;
    o.psf = sorvel::PsfModel::measured;
    o.edges = edges;
    o.scale = sorvel::Scale::full;
    return o;
}

class MeasuredPsf : public ::testing::TestWithParam<Generated> {};

TEST_P(MeasuredPsf, SigmaWithinTenPercentRestoresAndTheTaperKeepsTheBorder)
{
    const Generated& g = GetParam();
    const Scene s = generated(g);
    cv::Mat periodic, tapered;
    if (g.refusal != nullptr) {
        EXPECT_CV_ERROR(sorvel::deblur(s.blurred, tapered, s.cells, s.corners,
                                       measuredOptions(sorvel::Edges::tapered)),
                        cv::Error::StsBadArg, g.refusal);
        EXPECT_TRUE(tapered.empty());
        return;
    }
    const sorvel::Report r = sorvel::deblur(s.blurred, periodic, s.cells, s.corners,
                                            measuredOptions(sorvel::Edges::periodic));
    ASSERT_TRUE(r.deconvolved);
    EXPECT_NEAR(r.measuredSigma, g.sigma, 0.1 * g.sigma);
    EXPECT_EQ(r.psfSize, 2 * static_cast<int>(std::ceil(3 * r.psfSigma)) + 1);
    const sorvel::Report t = sorvel::deblur(s.blurred, tapered, s.cells, s.corners,
                                            measuredOptions(sorvel::Edges::tapered));
    EXPECT_EQ(t.psfSigma, r.psfSigma);

    using sorvel::scene::fittedRmsError;
    const cv::Mat all(s.blurred.size(), CV_8UC1, cv::Scalar(255));
    const cv::Mat band = sorvel::scene::borderBand(s.blurred.size(), kBand);
    EXPECT_LT(fittedRmsError(tapered, s.sharp, all), fittedRmsError(s.blurred, s.sharp, all));
    if (!g.fine) {
        EXPECT_LT(fittedRmsError(tapered, s.sharp, band), fittedRmsError(periodic, s.sharp, band));
    }
}

// Sigma 1 to 4 on every pattern at pitches where the edges are far enough
// apart to tell the blur from the pattern, and where they are not.
INSTANTIATE_TEST_SUITE_P(
    Scenes, MeasuredPsf,
    ::testing::Values(Generated{Pattern::chessboard, 16, 1.0, 0, nullptr},
                      Generated{Pattern::chessboard, 24, 2.5, 0, nullptr},
                      Generated{Pattern::chessboard, 32, 4.0, 0, nullptr},
                      Generated{Pattern::chessboard, 20, 2.0, 23, nullptr},
                      Generated{Pattern::squares, 24, 1.5, 0, nullptr},
                      Generated{Pattern::squares, 32, 3.0, 0, nullptr},
                      Generated{Pattern::discs, 24, 1.0, 0, nullptr},
                      Generated{Pattern::discs, 32, 2.0, 0, nullptr},
                      Generated{Pattern::lines, 24, 1.5, 0, nullptr},
                      Generated{Pattern::lines, 32, 3.0, 0, nullptr},
                      Generated{Pattern::chessboard, 8, 4.0, 0, "too close for their blur"},
                      // Too fine for edge fits: measured on the lattice's harmonics.
                      Generated{Pattern::squares, 12, 3.0, 0, nullptr, true},
                      Generated{Pattern::discs, 16, 3.0, 0, nullptr, true},
                      Generated{Pattern::lines, 16, 3.0, 0, nullptr, true}));

// The scene tiled to 2000 x 1440, so that what grows with the image would
// show beside what the estimates read (a bounded sample of rows and crops)
// and the lattice looked for in the corner region (a window of at most
// 640 x 640 of each level of its pyramid at a time).
TEST(MeasuredPsf, MeasureReportsWhatDeblurDoesAndAllocatesNothingOfTheImageSize)
{
    const Scene s = generated({Pattern::chessboard, 24, 2.0, 0, nullptr});
    cv::Mat frame;
    cv::repeat(s.blurred, 4, 5, frame);
    const sorvel::Options o = measuredOptions(sorvel::Edges::tapered);
    sorvel::Report measured;
    {
        const sorvel::test::CountingAllocator counting;
        measured = sorvel::measure(frame, s.cells, s.corners, o);
        EXPECT_LE(counting.largest, std::size_t(640 * 640) * sizeof(float));
    }

    cv::Mat out;
    const sorvel::Report done = sorvel::deblur(frame, out, s.cells, s.corners, o);
    EXPECT_TRUE(measured.deconvolved);
    EXPECT_EQ(measured.psfSigma, done.psfSigma);
    EXPECT_EQ(measured.psfSize, done.psfSize);
    EXPECT_EQ(measured.ratio, done.ratio);
    EXPECT_EQ(measured.noiseToSignal, done.noiseToSignal);
    EXPECT_EQ(measured.noiseExponent, done.noiseExponent);
    EXPECT_EQ(measured.noiseSigma, done.noiseSigma);
    EXPECT_EQ(measured.pitch, cv::Size(24, 24));
}

// The region the corners span is where the blur is measured: here the left
// and right halves of the frame are blurred differently.
TEST(MeasuredPsf, MeasuresInsideTheCornerRegion)
{
    const cv::Mat left = generated({Pattern::chessboard, 20, 1.5, 0, nullptr}).blurred;
    const cv::Mat right = generated({Pattern::chessboard, 20, 3.0, 0, nullptr}).blurred;
    cv::Mat frame = left.clone();
    right.colRange(200, 400).copyTo(frame.colRange(200, 400));
    const sorvel::Options o = measuredOptions(sorvel::Edges::periodic);
    const sorvel::Report l = sorvel::measure(frame, {9, 18}, {{0, 0}, {180, 0}, {180, 360}, {0, 360}}, o);
    // Corners beyond the frame are clipped to it; the pitch stays theirs.
    const sorvel::Report r =
        sorvel::measure(frame, {12, 18}, {{220, 0}, {460, 0}, {460, 360}, {220, 360}}, o);
    EXPECT_NEAR(l.measuredSigma, 1.5, 0.1);
    EXPECT_NEAR(r.measuredSigma, 3.0, 0.2);
}

// The table's ratio plays no part: a scene without blur is left as it is,
// as the table leaves a sharp one; the background is still subtracted.
TEST(MeasuredPsf, SceneWithoutBlurIsLeftAsItIs)
{
    sorvel::scene::PatternScene p;
    p.size = {160, 160};
    p.sigma = 0.0;
    const cv::Mat sharp = sorvel::scene::renderPatternScene(p);
    sorvel::Options o = measuredOptions(sorvel::Edges::tapered);
    o.background = cv::Mat(sharp.size(), CV_16UC1, cv::Scalar(100));
    cv::Mat out;
    const sorvel::Report r = sorvel::deblur(sharp, out, {10, 10}, {}, o);
    EXPECT_FALSE(r.deconvolved);
    EXPECT_EQ(r.psfSize, 0);
    EXPECT_EQ(r.psfSigma, 0.0);
    EXPECT_EQ(cv::norm(out, sharp - o.background, cv::NORM_INF), 0.0);
}

TEST(MeasuredPsf, SameSamplesForAnyThreadCountAndInPlace)
{
    const Scene s = generated({Pattern::squares, 24, 2.0, 17, nullptr});
    const sorvel::Options o = measuredOptions(sorvel::Edges::tapered);
    const int threads = cv::getNumThreads();
    cv::Mat serial, parallel;
    cv::setNumThreads(1);
    sorvel::deblur(s.blurred, serial, s.cells, s.corners, o);
    cv::setNumThreads(std::max(threads, 4));
    sorvel::deblur(s.blurred, parallel, s.cells, s.corners, o);
    cv::setNumThreads(threads);
    EXPECT_EQ(cv::norm(serial, parallel, cv::NORM_INF), 0.0);
    cv::Mat inPlace = s.blurred.clone();
    sorvel::deblur(inPlace, inPlace, s.cells, s.corners, o);
    EXPECT_EQ(cv::norm(serial, inPlace, cv::NORM_INF), 0.0);
}

// ------------------------------------------------------------ photo-like

struct Photo {
    double sigma;
    std::uint64_t seed;
};

std::ostream& operator<<(std::ostream& os, const Photo& p)
{
    return os << "sigma " << p.sigma << " seed " << p.seed;
}

class PhotoLikeBoard : public ::testing::TestWithParam<Photo> {};

// The measured sigma is the whole blur of the picture: the one applied and
// the sharp picture's own, in quadrature. Deblurring with it leaves at most
// 0.7 of the blurred picture's error on the board, where the table's PSF
// makes it worse.
TEST_P(PhotoLikeBoard, MeasuresTheTotalBlurAndCutsTheError)
{
    const Photo& p = GetParam();
    const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(p.sigma, p.seed);
    cv::Mat measured, table;
    const sorvel::Report r = sorvel::deblur(s.blurred, measured, s.cells, s.corners,
                                            measuredOptions(sorvel::Edges::tapered));
    const double total = std::hypot(p.sigma, s.sharpSigma);
    EXPECT_NEAR(r.measuredSigma, total, 0.08 * total);
    // Deconvolved: the blur beyond the optics' own in-focus spread.
    EXPECT_NEAR(r.psfSigma, std::sqrt(r.measuredSigma * r.measuredSigma - 0.36), 1e-9);
    sorvel::deblur(s.blurred, table, s.cells, s.corners, sorvel::test::classOptions());

    using sorvel::scene::fittedRmsError;
    const double blurred = fittedRmsError(s.blurred, s.sharp, s.board);
    EXPECT_LT(fittedRmsError(measured, s.sharp, s.board), 0.7 * blurred);
    EXPECT_GT(fittedRmsError(table, s.sharp, s.board), blurred);
}

INSTANTIATE_TEST_SUITE_P(Boards, PhotoLikeBoard,
                         ::testing::Values(Photo{1.5, 11}, Photo{1.5, 12}, Photo{2.5, 13},
                                           Photo{2.5, 14}));

// A board of dots seen at a slant and bowed by the lens (drawn from seed 3):
// its pitch goes from 17 to 25 px over it, so its harmonics, read over the
// whole board, cancelled in part and showed 2.3 px of blur for about 1.65
// (and a result 3.9 times worse than its input). The image alone measures
// the blur it has.
TEST(MeasuredPsf, ATiltedBoardsPerspectiveIsNotReadAsBlur)
{
    sorvel::scene::CameraScene s = sorvel::scene::drawCameraScene(3);
    s.pattern = sorvel::scene::LatticePattern::dots;
    s.noise.encoding = sorvel::scene::CameraEncoding::sixteenBit;  // taken again below
    sorvel::scene::CameraFrame f = sorvel::scene::renderCameraScene(s);
    sorvel::scene::CameraNoise noise;
    noise.kind = sorvel::scene::CameraNoiseKind::gaussian;
    noise.sigma = 100.0;
    sorvel::scene::retake(f, {sorvel::scene::CameraBlurKind::gaussian, 1.5}, noise, 49);
    const sorvel::Report r = sorvel::measure(f.image);
    ASSERT_TRUE(r.gridFound);
    const double total = std::hypot(1.5, s.lensSigma);
    EXPECT_NEAR(r.measuredSigma, total, 0.1 * total);
}

// K chosen for the image and its PSF, the default, against constant Ks
// with the same measured PSF: as good as the best of them in hindsight on
// a Gaussian blur, better under a disc, whose transfer function has zeros
// (a constant K cannot follow them).
struct Chosen {
    const char* name;
    double sigma, disc, noise;
    double atMost;  // of the best constant K's board error
};

std::ostream& operator<<(std::ostream& os, const Chosen& c)
{
    return os << c.name;
}

class ChosenNoiseToSignal : public ::testing::TestWithParam<Chosen> {};

TEST_P(ChosenNoiseToSignal, MatchesOrBeatsTheBestConstantInHindsight)
{
    const Chosen& c = GetParam();
    const cv::Mat kernel = c.disc > 0 ? sorvel::scene::discBlurKernel(c.disc) : sorvel::scene::gaussianBlurKernel(c.sigma);
    const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(kernel, 21, c.noise);
    using sorvel::scene::fittedRmsError;
    sorvel::Options o;
    o.psf = sorvel::PsfModel::measured;
    cv::Mat out;
    const sorvel::Report r = sorvel::deblur(s.blurred, out, s.cells, s.corners, o);
    EXPECT_GT(r.noiseExponent, 1.0);
    const double chosen = fittedRmsError(out, s.sharp, s.board);
    double best = HUGE_VAL;
    for (const double k : {1e-4, 3e-4, 1e-3, 3e-3, 1e-2, 3e-2}) {
        o.noiseToSignal = k;
        sorvel::deblur(s.blurred, out, s.cells, s.corners, o);
        best = std::min(best, fittedRmsError(out, s.sharp, s.board));
    }
    EXPECT_LE(chosen, c.atMost * best);
}

INSTANTIATE_TEST_SUITE_P(Boards, ChosenNoiseToSignal,
                         ::testing::Values(Chosen{"GaussianLowNoise", 2.5, 0, 30, 1.05},
                                           Chosen{"DiscNoise100", 0, 3.5, 100, 0.95}),
                         sorvel::test::RowName());

// A small defocus seen through a camera's optics: their blur rounds the
// disc's edges and fills its spectrum's zero in, and the disc of radius 2
// was once called a Gaussian. The disc through a lens is fitted to the
// edges' spectra; the disc is deconvolved, the lens (the optics' own
// blur, 0.4 to 0.75 px here) reported beside it; beside a wide disc it
// reads high. A Gaussian stays one.
struct Defocus {
    const char* name;
    double radius, sigma;  // the blur applied: a disc, else a Gaussian
    std::uint64_t seed;
    double lensAtMost;
};

std::ostream& operator<<(std::ostream& os, const Defocus& c)
{
    return os << c.name;
}

class DefocusThroughTheOptics : public ::testing::TestWithParam<Defocus> {};

TEST_P(DefocusThroughTheOptics, IsADiscAndItsLensNotAGaussian)
{
    const Defocus& c = GetParam();
    const cv::Mat kernel =
        c.radius > 0 ? sorvel::scene::discBlurKernel(c.radius) : sorvel::scene::gaussianBlurKernel(c.sigma);
    const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(kernel, c.seed);
    sorvel::Options o;
    o.psf = sorvel::PsfModel::measured;
    const sorvel::Report r = sorvel::measure(s.blurred, s.cells, s.corners, o);
    if (c.radius > 0) {
        EXPECT_EQ(r.psfShape, sorvel::PsfShape::disc);
        EXPECT_NEAR(r.discRadius, c.radius, 0.05 * c.radius);
        EXPECT_EQ(r.psfRadius, r.discRadius);
        EXPECT_EQ(r.psfSigma, r.discRadius / 2);
        EXPECT_GT(r.lensSigma, 0.2);
        EXPECT_LT(r.lensSigma, c.lensAtMost);
    } else {
        EXPECT_EQ(r.psfShape, sorvel::PsfShape::gaussian);
        EXPECT_EQ(r.discRadius, 0.0);
        EXPECT_EQ(r.lensSigma, r.psfSigma);
        EXPECT_NEAR(r.psfSigma, std::hypot(c.sigma, s.sharpSigma), 0.08 * c.sigma);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, DefocusThroughTheOptics,
                         ::testing::Values(Defocus{"DiscOfRadiusTwo", 2.0, 0, 41, 1.0},
                                           Defocus{"DiscOfRadiusTwoAgain", 2.0, 0, 42, 1.0},
                                           Defocus{"DiscOfRadiusFive", 5.0, 0, 43, 2.0},
                                           Defocus{"Gaussian", 0, 2.0, 44, 0}),
                         sorvel::test::RowName());

// Blurs that differ by direction, the grid's two edge directions measured
// apart: a horizontal motion of 9 px was once reported as no blur, and a
// Gaussian of 1 px across and 4 px down as one of 0.91 px.
TEST(BlurByDirection, MotionOfNinePixelsIsAStreakNotSharp)
{
    const sorvel::scene::PhotoScene s =
        sorvel::scene::renderPhotoScene(sorvel::scene::motionBlurKernel(9.0, 0.0), 2 * 104729u + 17u);
    sorvel::Options o;
    o.psf = sorvel::PsfModel::measured;
    const sorvel::Report r = sorvel::measure(s.blurred, s.cells, s.corners, o);
    EXPECT_TRUE(r.deconvolved);
    EXPECT_EQ(r.psfShape, sorvel::PsfShape::motion) << r.psfReason;
    EXPECT_NEAR(r.motionLength, 9.0, 0.9);
    EXPECT_NEAR(r.psfAngle, 0.0, 10.0);
    cv::Mat out;
    sorvel::deblur(s.blurred, out, s.cells, s.corners, o);
    using sorvel::scene::fittedRmsError;
    EXPECT_LT(fittedRmsError(out, s.sharp, s.board), 0.8 * fittedRmsError(s.blurred, s.sharp, s.board));
}

TEST(BlurByDirection, GaussianOfOneByFourIsAnEllipseNotOneWidth)
{
    const sorvel::scene::PhotoScene s =
        sorvel::scene::renderPhotoScene(sorvel::scene::ellipticBlurKernel(1.0, 4.0, 0.0), 104729u + 17u);
    sorvel::Options o;
    o.psf = sorvel::PsfModel::measured;
    const sorvel::Report r = sorvel::measure(s.blurred, s.cells, s.corners, o);
    EXPECT_EQ(r.psfShape, sorvel::PsfShape::gaussian);
    EXPECT_NEAR(r.psfSigma, std::hypot(4.0, s.sharpSigma), 0.4);
    EXPECT_NEAR(r.psfSigma2, std::hypot(1.0, s.sharpSigma), 0.3);
    EXPECT_NEAR(std::abs(r.psfAngle), 90.0, 5.0);
}

// The blur's shape and width from the image alone: on the edges where they
// stand apart, on the lattice's harmonics where they do not (a chessboard
// read on its diagonals), rotated or not.
struct Shape {
    const char* name;
    sorvel::scene::LatticePattern pattern;
    double pitch, angle;
    bool disc;
    double width;  // the disc's radius or the Gaussian's sigma
};

std::ostream& operator<<(std::ostream& os, const Shape& c)
{
    return os << c.name;
}

class BlurShape : public ::testing::TestWithParam<Shape> {};

TEST_P(BlurShape, IsMeasuredFromTheImageAlone)
{
    const Shape& c = GetParam();
    sorvel::scene::LatticeScene l;
    l.pattern = c.pattern;
    l.size = {400, 400};
    l.clutter = false;
    l.pitch = c.pitch;
    l.angleDeg = c.angle;
    l.blurSigma = c.disc ? 0.0 : c.width;
    l.discRadius = c.disc ? c.width : 0.0;
    sorvel::Options o;
    o.psf = sorvel::PsfModel::measured;
    const sorvel::Report r = sorvel::measure(sorvel::scene::renderLatticeScene(l).image, o);
    EXPECT_EQ(r.psfShape, c.disc ? sorvel::PsfShape::disc : sorvel::PsfShape::gaussian) << r.psfReason;
    EXPECT_NEAR(c.disc ? r.psfRadius : r.psfSigma, c.width, 0.05 * c.width);
}

using sorvel::scene::LatticePattern;
INSTANTIATE_TEST_SUITE_P(
    Lattices, BlurShape,
    ::testing::Values(Shape{"ChessboardEdgesDisc", LatticePattern::chessboard, 18, 0, true, 3.0},
                      Shape{"ChessboardDiagonalsDisc", LatticePattern::chessboard, 9, 17, true, 3.0},
                      Shape{"ChessboardGaussian", LatticePattern::chessboard, 10, 0, false, 2.0},
                      Shape{"ChessboardAtFortyFiveDegreesGaussian", LatticePattern::chessboard, 24, 45, false, 2.5},
                      Shape{"FineSquaresDisc", LatticePattern::squares, 9, 17, true, 3.0},
                      Shape{"FineSquaresGaussian", LatticePattern::squares, 12, 0, false, 2.0},
                      Shape{"DotsGaussian", LatticePattern::dots, 16, 0, false, 3.0},
                      Shape{"LinesGaussian", LatticePattern::lines, 15, 17, false, 3.0}),
    sorvel::test::RowName());

}  // namespace
