// Blurred grid scenes for the benchmark, made once per size and checked to
// take the deconvolution path.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <ostrel/ostreldata.h>

namespace sorvel::bench {

struct BenchScene {
    cv::Mat image;  // CV_16UC1
    cv::Size cells;
    // The same scene as the exported class takes it.
    std::vector<unsigned short> samples;
    ostrel::HVSize size;
    ostrel::HVSize grid;
    std::vector<ostrel::AlgorithmPoint> corners;
};

// The scene of the given size (seed picks the noise); built on first use and
// kept for the rest of the run. Aborts when the call would not deconvolve it.
const BenchScene& benchScene(int width, int height, int seed = 1);

// A chessboard of pitch 32 blurred by a Gaussian of sigma 2 in closed form,
// noise 100, whose blur the measured PSF can measure; built on first use.
const BenchScene& chessboardScene(int width, int height);

// The chessboard of pitch 32 blurred by a Gaussian whose sigma rises
// linearly across the frame from 1 to 3.5 px, noise 100; built on first
// use.
const BenchScene& risingChessboardScene(int width, int height);
// The chessboard tinted (blue, green, red times 0.55, 0.8, 1) as BGR of
// `depth` (CV_8U: the nearest of v / 257), or as itself for CV_16UC1;
// built on first use.
const cv::Mat& tintedChessboard(int width, int height, int type);

// Squares of pitch 12 blurred by a Gaussian of sigma 2, noise 100: edges
// too close for edge fits, measured on the lattice's harmonics.
const BenchScene& fineSquaresScene(int width, int height);

}  // namespace sorvel::bench
