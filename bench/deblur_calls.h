// The two deblurring calls the benchmark compares, on a benchmark scene:
// the library's, through the exported class as a host makes it, and the
// straightforward reference's; both replace `image` by the result.
#pragma once

#include <vector>

#include "bench_scene.h"

namespace sorvel::bench {

constexpr double kNoiseToSignal = 0.01;

void libraryCall(std::vector<unsigned short>& image, const BenchScene& s);

// sorvel::deblur with `kernel` given, tapered edges, the scene's grid.
void givenKernelCall(cv::Mat& out, const BenchScene& s, const cv::Mat& kernel);
void referenceCall(std::vector<unsigned short>& image, const BenchScene& s);

}  // namespace sorvel::bench
