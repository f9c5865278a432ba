// The local features a regular pattern is made of, found at one level of
// the frame's pyramid: a chessboard's crossings (saddle points of the
// smoothed image, with the two edge lines through them) and the compact
// blobs of the other patterns (squares, dots, the holes between lines or
// wires), each with its position to a fraction of a pixel. The lattice is
// grown from them (lattice_growth.h); clutter gives features too, but not on
// one lattice.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::grid {

enum class FeatureKind : std::uint8_t { saddle, brightBlob, darkBlob };

struct Feature {
    FeatureKind kind = FeatureKind::saddle;
    cv::Point2f at;          // level pixels
    float scale = 0.0f;      // of the Gaussian it was found at, level pixels
    float strength = 0.0f;   // |s^4 det H|, the scale-normalised response
    // Saddles: the directions of the two edge lines through the crossing,
    // radians in [0, pi), and which of 32 samples on a ring around it
    // (sample k at angle 2 pi k / 32, from the x axis toward y) are bright.
    float lineA = 0.0f, lineB = 0.0f;
    std::uint32_t bright = 0;
    float ring = 0.0f;       // the ring's radius
};

// Whether the ring is bright at `angle` (radians from x toward y).
bool brightAt(const Feature& f, double angle);

struct LevelFeatures {
    std::vector<Feature> features;
    // The level lightly smoothed (a Gaussian of a pixel), where the growth
    // reads the pattern between features; its contrast (between the 2nd and
    // 98th percentiles) and the noise's standard deviation.
    cv::Mat smoothed;
    double contrast = 0.0;
    double noise = 0.0;
};

// Samples `image` (CV_32FC1) at (x, y) between pixels; CAUTION: at least
// one pixel inside its border.
float bilinear(const cv::Mat& image, double x, double y);

struct FeatureSearch {
    // Scales every Gaussian and the rings: 2 finds on a level the features
    // of the next coarser one, without the folding of a pattern too fine
    // for that level.
    double zoom = 1.0;
    // A level with a finer one below it leaves to that one, where their
    // cells span twice the pixels, the patterns that need the scales below
    // this (before the zoom, of 1 to 4), and those whose features of one
    // kind lie closer than this many level pixels (0: none left).
    double leastScale = 1.0;
    double leastSpacing = 0.0;
};

// The features of `level` (CV_32FC1), strongest first, in an order that
// does not depend on the number of threads.
LevelFeatures findFeatures(const cv::Mat& level, const FeatureSearch& search = {});

}  // namespace sorvel::grid
