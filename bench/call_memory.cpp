// sorvel_call_memory call|reference|kernel|grey16|bgr8|bgr16 WIDTH HEIGHT
// THREADS: prints the peak memory in bytes that one deblurring call (the
// library's through the exported class, the straightforward reference's,
// or sorvel::deblur's with a full-rank kernel as large as the image given;
// or the modern call, measured PSF and tapered edges, on the chessboard as
// grey 16 bits or tinted BGR) adds to this fresh process, on the
// benchmark's scene of that size, with OpenCV's thread count set first.
// The input is made before; the result counts.
#include <cstdio>
#include <cstdlib>
#include <map>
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
        std::fprintf(stderr,
                     "usage: sorvel_call_memory call|reference|kernel|grey16|bgr8|bgr16 WIDTH HEIGHT "
                     "THREADS\n");
        return 2;
    }
    const std::string which = argv[1];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), threads = std::atoi(argv[4]);
    const std::map<std::string, int> modern = {
        {"grey16", CV_16UC1}, {"bgr8", CV_8UC3}, {"bgr16", CV_16UC3}};
    if ((which != "call" && which != "reference" && which != "kernel" && !modern.count(which)) ||
        width < 1 || height < 1 || threads < 1) {
        std::fprintf(stderr, "sorvel_call_memory: bad arguments\n");
        return 2;
    }
    cv::setNumThreads(threads);
    if (modern.count(which)) {
        const sorvel::bench::BenchScene& s = sorvel::bench::chessboardScene(width, height);
        const cv::Mat& image = sorvel::bench::tintedChessboard(width, height, modern.at(which));
        sorvel::Options o;
        o.psf = sorvel::PsfModel::measured;
        cv::Mat out;
        const double bytes = sorvel::bench::peakExtraBytes([] {}, [&] {
            sorvel::deblur(image, out, s.cells, {}, o);
        });
        std::printf("%.0f\n", bytes);
        return bytes < 0 ? 1 : 0;
    }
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
