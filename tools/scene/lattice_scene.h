// Lattice patterns placed in part of a frame: a chessboard, squares, dots,
// lines or a woven mesh, printed on a board that covers a chosen share of a
// cluttered frame, rotated and seen under a mild perspective, then blurred,
// given noise and quantised. The lattice of the board is known exactly, so
// the scenes measure how well a grid is found: its pitch, its angle and
// whether the region found stays on the board.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "lattice_pattern.h"

namespace sorvel::scene {

struct LatticeScene {
    LatticePattern pattern = LatticePattern::chessboard;
    cv::Size size{640, 480};
    double pitch = 24.0;        // cell pitch at the board's centre, pixels
    double angleDeg = 0.0;      // the cells' x axis, from the image's x toward y
    double coverage = 1.0;      // share of the frame the cells cover, (0, 1]; 1: all of it
    double perspective = 0.0;   // tilt: 0.1 makes the far side about 10 % smaller
    bool clutter = true;        // a table with objects around the board (else flat grey)
    double blurSigma = 2.0;     // Gaussian blur, pixels (sampled kernel)
    double discRadius = 0.0;    // > 0: a uniform disc of this radius instead
    double noise = 100.0;       // Gaussian, counts
    double low = 6000.0, high = 52000.0;  // the pattern's two levels
    bool eightBit = false;      // quantised to 8 bits, then widened by 257
    std::uint64_t seed = 1;
};

struct LatticeFrame {
    cv::Mat image;    // CV_16UC1
    cv::Mat cells;    // CV_8UC1: 255 on the board's cells, 0 elsewhere
    // The cell lattice at the board's centre: pitch along the cells' x and
    // y axes and the angle of the x axis, as a finder should report them.
    cv::Point2d pitch;
    double angleDeg = 0.0;
    // Board cell coordinates (u, v) -> image pixels, 3 x 3 (CV_64F); cell
    // (i, j) spans [i, i + 1] x [j, j + 1].
    cv::Mat toImage;
    cv::Size boardCells;  // whole cells on the board
};

LatticeFrame renderLatticeScene(const LatticeScene& scene);

// Frames without any lattice, which a grid finder must refuse.
enum class Clutter {
    flat,     // one level and noise
    noise,    // strong noise only
    texture,  // band-limited random texture at a few scales
    room,     // a room-like jumble of shaded shapes, edges and gradients
};

const char* clutterName(Clutter c);

// CV_16UC1, drawn from `seed`.
cv::Mat renderClutter(Clutter kind, cv::Size size, std::uint64_t seed);

}  // namespace sorvel::scene
