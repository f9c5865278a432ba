// Grid patterns of known Gaussian blur: the blurred image is computed in
// closed form at every pixel centre (no discrete blur, no resampling), so
// the blur in the picture is exactly the one asked for. For measuring how
// well a blur estimate does; the demo's dot grid (grid_scene.h) is blurred
// by a sampled kernel instead.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace sorvel::scene {

enum class Pattern {
    chessboard,  // cells of alternating level
    squares,     // a square of half the pitch centred in every cell
    discs,       // a disc of half the pitch in diameter in every cell
    lines,       // lines a quarter of the pitch wide along both axes
};

const char* patternName(Pattern p);

struct PatternScene {
    Pattern pattern = Pattern::chessboard;
    cv::Size size{256, 256};
    double pitch = 16.0;
    double sigma = 2.0;      // 0: the sharp scene, area-sampled
    double angleDeg = 0.0;   // rotation of the grid
    double low = 8000.0;
    double high = 56000.0;
    double noise = 100.0;    // Gaussian, in counts
    bool eightBit = false;   // quantised to 8 bits, then widened by 257
    std::uint64_t seed = 1;
};

// CV_16UC1 samples.
cv::Mat renderPatternScene(const PatternScene& scene);

}  // namespace sorvel::scene
