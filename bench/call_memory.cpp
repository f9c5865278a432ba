// sorvel_call_memory call|reference|kernel WIDTH HEIGHT THREADS: prints the
// peak memory in bytes that one deblurring call (the library's, the
// straightforward reference's, or sorvel::deblur's with a full-rank kernel
// as large as the image given) adds to this fresh process, on the
// benchmark's scene of that size, with OpenCV's thread count set first.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <sorvel/deblur.hpp>

#include "bench_scene.h"
#include "blur_kernels.h"
#include "deblur_calls.h"
#include "peak_memory.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: sorvel_call_memory call|reference|kernel WIDTH HEIGHT THREADS\n");
        return 2;
    }
    const std::string which = argv[1];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), threads = std::atoi(argv[4]);
    if ((which != "call" && which != "reference" && which != "kernel") || width < 1 || height < 1 ||
        threads < 1) {
        std::fprintf(stderr, "sorvel_call_memory: bad arguments\n");
        return 2;
    }
    cv::setNumThreads(threads);
    const sorvel::bench::BenchScene& s = sorvel::bench::benchScene(width, height);
    std::vector<unsigned short> image;
    cv::Mat kernel, out;
    const double bytes = sorvel::bench::peakExtraBytes(
        [&] {
            image = s.samples;
            if (which == "kernel")
                kernel = sorvel::scene::noisyGaussianKernel(s.image.size(), 1e-3);
        },
        [&] {
            if (which == "call")
                sorvel::bench::libraryCall(image, s);
            else if (which == "reference")
                sorvel::bench::referenceCall(image, s);
            else
                sorvel::bench::givenKernelCall(out, s, kernel);
        });
    std::printf("%.0f\n", bytes);
    return bytes < 0 ? 1 : 0;
}
