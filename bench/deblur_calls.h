// The two deblurring calls the benchmark compares, on a benchmark scene:
// the library's, through the exported class as a host makes it, and the
// straightforward reference's; both replace `image` by the result.
#pragma once

#include <vector>

#include "bench_scene.h"

namespace sorvel::bench {

constexpr double kNoiseToSignal = 0.01;

void libraryCall(std::vector<unsigned short>& image, const BenchScene& s);

// A Gaussian of sigma = side / 6 on each axis as a CV_64FC1 kernel of
// `size`, with Gaussian noise of `noise` times its peak on every element,
// as a measured PSF carries (of full rank unless noise is 0).
cv::Mat noisyGaussianKernel(cv::Size size, double noise);

// sorvel::deblur with `kernel` given, tapered edges, the scene's grid.
void givenKernelCall(cv::Mat& out, const BenchScene& s, const cv::Mat& kernel);
void referenceCall(std::vector<unsigned short>& image, const BenchScene& s);

}  // namespace sorvel::bench
