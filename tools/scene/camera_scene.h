// Camera-like scenes, as nasty as real photographs of a board: a lattice
// pattern (chessboard, squares, dots, lines) printed on paper with a white
// margin, on a card with a dark rim, seen in any pose through a lens with
// radial distortion, among clutter that holds lattices of its own (a second
// board on a monitor, a keyboard, a striped shirt, handwriting on a
// whiteboard, shapes), sometimes partly outside the frame or under a hand,
// unevenly lit and vignetted. The sharp picture is rendered supersampled
// with a small lens blur of its own; then come the blur under test, noise
// and the encoding. Every parameter can be set; drawCameraScene draws them
// all from a seed. The frame returns the truth a finder and a deblurring
// are judged by.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "camera_view.h"
#include "lattice_pattern.h"
#include "pattern_scene.h"

namespace sorvel::scene {

// The blur under test.
enum class CameraBlurKind {
    none,
    gaussian,  // size: sigma
    disc,      // size: radius (a uniform disc)
    defocus,   // size: the disc's radius, size2: the lens's Gaussian sigma
    elliptic,  // size: sigma along angleDeg, size2: sigma across
    motion,    // size: length along angleDeg
    linear,    // a Gaussian whose sigma rises linearly across the frame along
               // angleDeg, from size on the side it starts to size2 on the other
    radial,    // a Gaussian whose sigma rises from size at the centre to size2
               // at the corners, linearly with the distance
};

const char* cameraBlurName(CameraBlurKind k);

struct CameraBlur {
    CameraBlurKind kind = CameraBlurKind::none;
    double size = 0.0;
    double size2 = 0.0;
    double angleDeg = 0.0;
};

enum class CameraNoiseKind {
    none,
    gaussian,  // sigma counts
    camera,    // shot noise of fullWell electrons at 65535 counts, plus read
               // noise of sigma counts
};

enum class CameraEncoding {
    sixteenBit,
    eightBit,  // 8-bit levels, widened by 257
    jpeg,      // an 8-bit JPEG of jpegQuality, widened by 257
};

const char* cameraNoiseName(CameraNoiseKind k);
const char* cameraEncodingName(CameraEncoding e);

struct CameraNoise {
    CameraNoiseKind kind = CameraNoiseKind::none;
    double sigma = 0.0;
    double fullWell = 10000.0;
    CameraEncoding encoding = CameraEncoding::sixteenBit;
    int jpegQuality = 90;
};

// What stands around the board, behind it; each drawn where it hides little
// of the board.
struct CameraClutter {
    bool monitor = false;   // a monitor showing a smaller board at another angle and pitch
    bool stripes = false;   // a striped shirt with folds
    bool keyboard = false;  // rows of rounded keys
    bool text = false;      // handwriting on a whiteboard
    bool shapes = false;    // generic shapes of any level
};

struct CameraScene {
    LatticePattern pattern = LatticePattern::chessboard;
    cv::Size size{640, 480};
    // The board's cells; 0 x 0: as many as cover `coverage` of the frame
    // (at least 3 x 3), in the proportions `aspect`.
    cv::Size cells{0, 0};
    double coverage = 0.3;
    double aspect = 1.4;
    double pitch = 30.0;              // the larger pitch at the board's centre, pixels
    double rotationDeg = 0.0;         // in the board's plane
    double tiltDeg = 0.0;             // away from the camera, 0 to 60
    double tiltDirectionDeg = 0.0;    // the axis it turns about, in the image plane
    cv::Point2d centre{0.5, 0.5};     // where the board's centre is seen, shares of the frame
    double k1 = 0.0;                  // radial distortion (see BoardPose), |k1| <= 0.2
    double fovDeg = 55.0;             // horizontal field of view, 30 to 70
    double paperMargin = 0.6;         // white paper around the cells, in cells
    double cardRim = 0.4;             // dark card around the paper, in cells
    // Reflectances, 0 to 1: the paper, the pattern's ink, the card.
    double paper = 0.85, ink = 0.07, card = 0.12;
    double exposure = 0.85;           // 65535 counts times this for a reflectance of 1
    double lensSigma = 0.7;           // the sharp picture's own blur, pixels
    double lightGradient = 0.1;       // light falling off across the frame, 0: even
    double lightDirectionDeg = 0.0;
    double vignetting = 0.3;          // share of cos^4 falloff toward the corners
    bool hand = false;                // a hand-like blob over the board's rim
    int fingers = 0;                  // 0 to 4
    CameraClutter clutter;
    CameraBlur blur;
    CameraNoise noise;
    // The layout of the clutter and the hand, and the noise.
    std::uint64_t seed = 1;
};

// A scene with every parameter drawn from `seed`: any of the four patterns,
// pitch 6 to 120 px (the tilt limited so the smaller pitch at the centre is
// at least 6), tilt up to 60 degrees in any direction, any rotation,
// |k1| <= 0.2, the board covering 10 to 70 % of the frame, partly outside
// it in one of five, a hand in one of three, clutter, uneven light, any
// blur kind, Gaussian or camera noise, 16-bit, 8-bit or JPEG (quality 70 to
// 95).
CameraScene drawCameraScene(std::uint64_t seed);

struct CameraFrame {
    cv::Mat image;   // CV_16UC1: the picture taken
    cv::Mat sharp;   // CV_32FC1 counts: before the blur under test
    // CV_8UC1: 255 on the board's cells where they are seen (in the frame,
    // not under the hand).
    cv::Mat cells;
    // The board's feature points in the frame and not under the hand (a
    // chessboard's inner corners; the cells' centres of the other
    // patterns), their board indices (a chessboard's first inner corner is
    // (0, 0)) and the smaller local pitch at each.
    std::vector<cv::Point2d> points;
    std::vector<cv::Point> indices;
    std::vector<double> pointPitch;
    // The lattice at the board's centre, as a finder should report it.
    LocalLattice centre;
    // The least and the largest local pitch over the points.
    std::pair<double, double> pitchRange{0.0, 0.0};
    cv::Size boardCells;
    double coverage = 0.0;    // share of the frame the seen cells cover
    // The blur under test: a unit-sum CV_32FC1 kernel, or for a blur that
    // varies across the frame its sigma at every pixel (CV_32FC1) and no
    // kernel.
    cv::Mat psf;
    cv::Mat sigmaMap;
    double sharpSigma = 0.0;  // the sharp picture's own blur, approximately
    CameraView view;
    // The sharp picture with `margin` pixels more on every side, which a
    // blur reads so that the frame's borders see what lies beyond them.
    cv::Mat sharpBeyond;
    int margin = 0;
};

// The pose the scene's board is seen in, its cells resolved.
BoardPose boardPoseOf(const CameraScene& scene);

// Whether the card of a board of `cells` with `edge` cells of paper and
// rim around them lies well in front of the camera.
bool boardInFront(const CameraView& view, cv::Size cells, double edge);

// Throws std::invalid_argument where the parameters are out of range or
// the board reaches behind the camera.
CameraFrame renderCameraScene(const CameraScene& scene);

// The picture a camera takes of `sharp` (CV_32FC1 counts, with `margin`
// pixels beyond the frame on every side, which the blur reads): the blur,
// the noise (drawn from `seed`) and the encoding; CV_16UC1 of the frame's
// size. `psf` and `sigmaMap` are set as CameraFrame has them. Throws
// std::invalid_argument for a blur that reaches past the margin, or
// parameters out of range.
cv::Mat takePicture(const cv::Mat& sharp, int margin, const CameraBlur& blur, const CameraNoise& noise,
                    std::uint64_t seed, cv::Mat& psf, cv::Mat& sigmaMap);

// A pattern scene (pattern_scene.h, its own blur and noise left out)
// taken with `blur` and `noise` by takePicture: a blur that varies across
// a frame of scene.size. `sharp` and `sigmaMap`, when given, get the sharp
// frame (CV_32FC1 counts) and the sigma at every pixel.
cv::Mat takePatternPicture(PatternScene scene, const CameraBlur& blur, const CameraNoise& noise,
                           std::uint64_t seed, cv::Mat* sharp = nullptr, cv::Mat* sigmaMap = nullptr);

// The same frame taken again with another blur and noise (drawn from
// `seed`): its image and PSF replaced, the rest kept.
void retake(CameraFrame& frame, const CameraBlur& blur, const CameraNoise& noise,
            std::uint64_t seed);

}  // namespace sorvel::scene
