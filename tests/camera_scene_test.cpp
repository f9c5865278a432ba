// The camera-like scenes' truth, which the evaluation judges a finder and a
// deblurring by: the feature points where the picture shows them, the
// blur, noise and encoding as described, and the check of a found
// lattice's points.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "blur_kernels.h"
#include "camera_scene.h"
#include "grid_check.h"
#include "test_support.h"

namespace {

using sorvel::scene::CameraBlur;
using sorvel::scene::CameraBlurKind;
using sorvel::scene::CameraEncoding;
using sorvel::scene::CameraFrame;
using sorvel::scene::CameraNoise;
using sorvel::scene::CameraNoiseKind;
using sorvel::scene::CameraScene;
using sorvel::scene::LatticePattern;
using sorvel::test::RowName;

struct Pose {
    const char* name;
    LatticePattern pattern;
    double pitch, tilt, tiltDirection, k1;
};

class CameraTruth : public ::testing::TestWithParam<Pose> {};

CameraScene sharpScene(const Pose& p)
{
    CameraScene s;
    s.pattern = p.pattern;
    s.pitch = p.pitch;
    s.tiltDeg = p.tilt;
    s.tiltDirectionDeg = p.tiltDirection;
    s.rotationDeg = 23.0;
    s.k1 = p.k1;
    s.coverage = 0.35;
    s.clutter.monitor = s.clutter.keyboard = s.clutter.shapes = true;
    s.seed = 3;
    return s;
}

// Where the picture's own feature is near each true point: a chessboard's
// corner refined from it, or the centroid of a dot's ink.
cv::Point2d featureNear(const cv::Mat& sharp, cv::Point2d p, double pitch, LatticePattern pattern)
{
    if (pattern == LatticePattern::chessboard) {
        std::vector<cv::Point2f> c = {cv::Point2f(p)};
        const int half = std::max(3, static_cast<int>(0.3 * pitch));
        cv::cornerSubPix(sharp, c, {half, half}, {-1, -1}, cv::TermCriteria(3, 50, 1e-4));
        return c[0];
    }
    const int r = static_cast<int>(0.45 * pitch);
    const cv::Rect box = cv::Rect(cvRound(p.x) - r, cvRound(p.y) - r, 2 * r + 1, 2 * r + 1) &
                         cv::Rect(0, 0, sharp.cols, sharp.rows);
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(sharp(box), &lo, &hi);
    double sw = 0.0, sx = 0.0, sy = 0.0;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            const double w = std::max(0.0, 0.5 * (lo + hi) - sharp.at<float>(y, x));  // the ink
            sw += w;
            sx += w * x;
            sy += w * y;
        }
    return {sx / sw, sy / sw};
}

TEST_P(CameraTruth, FeaturePointsLieOnThePicturesFeatures)
{
    const CameraFrame f = sorvel::scene::renderCameraScene(sharpScene(GetParam()));
    ASSERT_GT(f.points.size(), 8u);
    const cv::Rect inner(8, 8, f.sharp.cols - 16, f.sharp.rows - 16);
    double worst = 0.0;
    for (std::size_t i = 0; i < f.points.size(); ++i) {
        const double pitch = f.pointPitch[i];
        if (!inner.contains(f.points[i]) || !inner.contains(f.points[i] + cv::Point2d(pitch, pitch)) ||
            !inner.contains(f.points[i] - cv::Point2d(pitch, pitch)))
            continue;
        worst = std::max(worst, cv::norm(featureNear(f.sharp, f.points[i], pitch, GetParam().pattern) - f.points[i]));
    }
    EXPECT_LT(worst, 0.2);
    // The centre's larger pitch is the one asked for; the range holds it.
    EXPECT_NEAR(std::max(f.centre.pitch.x, f.centre.pitch.y), GetParam().pitch, 1e-3 * GetParam().pitch);
    EXPECT_LE(f.pitchRange.first, std::min(f.centre.pitch.x, f.centre.pitch.y) + 1e-6);
    // The cells seen are where the view maps pixels onto the board.
    cv::Point2d b;
    ASSERT_TRUE(f.view.toBoard(f.points[0], b));
    EXPECT_LT(cv::norm(f.view.toImage(b) - f.points[0]), 1e-6);
    EXPECT_EQ(f.cells.at<uchar>(cvRound(f.points[0].y), cvRound(f.points[0].x)), 255);
}

INSTANTIATE_TEST_SUITE_P(
    Poses, CameraTruth,
    ::testing::Values(Pose{"ChessboardTiltedBarrel", LatticePattern::chessboard, 40, 50, 30, -0.2},
                      Pose{"ChessboardPincushion", LatticePattern::chessboard, 28, 20, 200, 0.2},
                      Pose{"DotsTiltedBarrel", LatticePattern::dots, 36, 45, 120, -0.15},
                      Pose{"SquaresFlat", LatticePattern::squares, 30, 0, 0, 0.0}),
    RowName());

// A build whose OpenCV writes no JPEG still draws the scene; it keeps its 8-bit levels.
CameraScene drawnHere(std::uint64_t seed)
{
    CameraScene s = sorvel::scene::drawCameraScene(seed);
    if (s.noise.encoding == CameraEncoding::jpeg && !cv::haveImageWriter(".jpg"))
        s.noise.encoding = CameraEncoding::eightBit;
    return s;
}

TEST(CameraScene, SameSeedSamePictureOtherSeedOther)
{
    const CameraScene s = drawnHere(11);
    const cv::Mat a = sorvel::scene::renderCameraScene(s).image;
    EXPECT_EQ(cv::norm(a, sorvel::scene::renderCameraScene(s).image, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(a, sorvel::scene::renderCameraScene(drawnHere(12)).image,
                       cv::NORM_INF), 0.0);
}

TEST(CameraScene, RefusesABoardBehindTheCamera)
{
    CameraScene s;
    s.cells = {400, 4};
    s.pitch = 60.0;
    s.tiltDeg = 70.0;
    s.tiltDirectionDeg = 90.0;  // the long side recedes
    EXPECT_THROW(sorvel::scene::renderCameraScene(s), std::invalid_argument);
}

struct KernelMoments {
    const char* name;
    cv::Mat kernel;
    double along, across;  // variances along the x and y axes
};

class BlurKernel : public ::testing::TestWithParam<KernelMoments> {};

TEST_P(BlurKernel, HasUnitSumAndTheBlursVariances)
{
    const cv::Mat& k = GetParam().kernel;
    EXPECT_NEAR(cv::sum(k)[0], 1.0, 1e-5);
    const double cx = k.cols / 2, cy = k.rows / 2;
    double mx = 0.0, my = 0.0, vx = 0.0, vy = 0.0;
    for (int y = 0; y < k.rows; ++y)
        for (int x = 0; x < k.cols; ++x) {
            const double w = k.at<float>(y, x);
            mx += w * (x - cx);
            my += w * (y - cy);
            vx += w * (x - cx) * (x - cx);
            vy += w * (y - cy) * (y - cy);
        }
    EXPECT_NEAR(mx, 0.0, 1e-4);
    EXPECT_NEAR(my, 0.0, 1e-4);
    EXPECT_NEAR(vx, GetParam().along, 0.03 * GetParam().along + 0.01);
    EXPECT_NEAR(vy, GetParam().across, 0.03 * GetParam().across + 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, BlurKernel,
    ::testing::Values(
        KernelMoments{"Gaussian", sorvel::scene::gaussianBlurKernel(1.7), 1.7 * 1.7, 1.7 * 1.7},
        KernelMoments{"Elliptic", sorvel::scene::ellipticBlurKernel(3.0, 1.0, 90.0), 1.0, 9.0},
        // A disc's variance along an axis is r^2 / 4, a Gaussian's adds.
        KernelMoments{"Defocus", sorvel::scene::defocusBlurKernel(4.0, 1.0), 4.0 + 1.0, 4.0 + 1.0},
        // A line's is L^2 / 12; the bilinear spread of its points adds 1 / 6
        // along it.
        KernelMoments{"Motion", sorvel::scene::motionBlurKernel(12.0, 0.0), 12.0 + 1.0 / 6.0, 0.0}),
    RowName());

cv::Mat flatBeyond(double level, int margin)
{
    return cv::Mat(64 + 2 * margin, 80 + 2 * margin, CV_32FC1, cv::Scalar(level));
}

TEST(CameraCapture, ShotNoiseGrowsWithTheLevelAndReadNoiseStays)
{
    CameraNoise n;
    n.kind = CameraNoiseKind::camera;
    n.fullWell = 5000.0;
    n.sigma = 200.0;
    cv::Mat psf, sigmaMap;
    for (const double level : {4000.0, 40000.0}) {
        const cv::Mat image = sorvel::scene::takePicture(flatBeyond(level, 8), 8, CameraBlur{}, n, 5, psf, sigmaMap);
        cv::Scalar mean, dev;
        cv::meanStdDev(image, mean, dev);
        const double expected = std::sqrt(level * 65535.0 / n.fullWell + n.sigma * n.sigma);
        EXPECT_NEAR(dev[0], expected, 0.05 * expected) << level;
        EXPECT_NEAR(mean[0], level, 0.05 * expected) << level;
    }
}

TEST(CameraCapture, EightBitAndJpegAreWidenedEightBitLevels)
{
    for (const CameraEncoding e : {CameraEncoding::eightBit, CameraEncoding::jpeg}) {
        if (e == CameraEncoding::jpeg && !cv::haveImageWriter(".jpg"))
            continue;  // this build's OpenCV writes no JPEG
        CameraNoise n;
        n.encoding = e;
        n.jpegQuality = 75;
        cv::Mat sharp = flatBeyond(20000.0, 8), psf, sigmaMap;
        cv::rectangle(sharp, {30, 30}, {60, 50}, cv::Scalar(50000.0), cv::FILLED);
        const cv::Mat image = sorvel::scene::takePicture(sharp, 8, CameraBlur{}, n, 1, psf, sigmaMap);
        ASSERT_EQ(image.type(), CV_16UC1);
        for (auto it = image.begin<unsigned short>(); it != image.end<unsigned short>(); ++it)
            ASSERT_EQ(*it % 257, 0) << sorvel::scene::cameraEncodingName(e);
    }
}

TEST(CameraCapture, AVaryingBlurIsItsGaussianWhereTheSigmaIsALevel)
{
    // Stripes across the frame; the sigma rises from 1 on the left to 3 on
    // the right, 2 in the middle column.
    constexpr int margin = 16;
    cv::Mat sharp(64 + 2 * margin, 81 + 2 * margin, CV_32FC1);
    for (int y = 0; y < sharp.rows; ++y)
        for (int x = 0; x < sharp.cols; ++x)
            sharp.at<float>(y, x) = (y / 5) % 2 ? 40000.0f : 8000.0f;
    CameraBlur b;
    b.kind = CameraBlurKind::linear;
    b.size = 1.0;
    b.size2 = 3.0;
    CameraNoise none;
    none.encoding = CameraEncoding::sixteenBit;
    cv::Mat psf, sigmaMap, gauss;
    const cv::Mat image = sorvel::scene::takePicture(sharp, margin, b, none, 1, psf, sigmaMap);
    EXPECT_TRUE(psf.empty());
    EXPECT_NEAR(sigmaMap.at<float>(10, 0), 1.0 + 2.0 / 81.0 * 0.5, 0.05);
    EXPECT_NEAR(sigmaMap.at<float>(10, 80), 3.0 - 2.0 / 81.0 * 0.5, 0.05);
    ASSERT_NEAR(sigmaMap.at<float>(10, 40), 2.0, 1e-6);
    cv::GaussianBlur(sharp, gauss, cv::Size(), 2.0, 2.0, cv::BORDER_REFLECT);
    for (int y = 0; y < image.rows; ++y)
        EXPECT_NEAR(image.at<unsigned short>(y, 40), gauss.at<float>(y + margin, 40 + margin), 1.0) << y;
}

// A 6 x 5 lattice of pitch 20 and its indices.
struct Lattice {
    std::vector<cv::Point2d> points;
    std::vector<cv::Point> indices;
    std::vector<double> pitch;
};

Lattice trueLattice()
{
    Lattice l;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 6; ++i) {
            l.points.emplace_back(100.0 + 20.0 * i, 50.0 + 20.0 * j);
            l.indices.emplace_back(i, j);
            l.pitch.push_back(20.0);
        }
    return l;
}

TEST(CheckPoints, IndicesTurnedAndShiftedAreOneLatticeAndStrayPointsAreOff)
{
    const Lattice t = trueLattice();
    // Found with the axes swapped and one reversed (a symmetry), shifted.
    std::vector<cv::Point> found;
    for (const cv::Point& i : t.indices)
        found.emplace_back(3 - i.y + 1, i.x);
    sorvel::scene::PointsCheck c = sorvel::scene::checkPoints(t.points, found, t.points, t.indices, t.pitch);
    EXPECT_EQ(c.found, 30);
    EXPECT_EQ(c.offBoard, 0);
    EXPECT_EQ(c.consistent, 30);

    std::vector<cv::Point2d> points = t.points;
    points[7] += cv::Point2d(4.0, 3.0);   // within a quarter of the pitch: still on its feature
    points[12] += cv::Point2d(10.0, 0.0);  // half way to the next
    found[20] += cv::Point(1, 0);          // a wrong index
    c = sorvel::scene::checkPoints(points, found, t.points, t.indices, t.pitch);
    EXPECT_EQ(c.offBoard, 1);
    EXPECT_EQ(c.matched, 29);
    EXPECT_EQ(c.consistent, 28);
    // Without indices, only the positions are judged.
    EXPECT_EQ(sorvel::scene::checkPoints(points, {}, t.points, {}, t.pitch).consistent, 0);
}

}  // namespace
