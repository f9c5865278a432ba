/*
 * Runs a benchmark scene through the exported class, through the C++ call with a known kernel, and
 * through the reference, all at the same noise-to-signal ratio so that their results are
 * comparable.
 */
#include "deblur_calls.h"

#include <cstdlib>

#include <sorvel/deblur.hpp>
#include <sorvel/sorveldll.h>

#include "reference_deblur.h"

namespace sorvel::bench {

void libraryCall(std::vector<unsigned short>& image, const BenchScene& s)
{
    Csorveldll dll;
    std::vector<unsigned short> background;
    std::vector<ostrel::AlgorithmPoint> corners = s.corners;
    // A void call cannot report failure, so a failed one ends the process.
    if (dll.SorvelProc_WNR(image, background, s.size, s.grid, corners, 0.0, kNoiseToSignal) !=
        ostrel::Algorithm_Success)
        std::abort();
}

void givenKernelCall(cv::Mat& out, const BenchScene& s, const cv::Mat& kernel)
{
    Options options;
    options.noiseToSignal = kNoiseToSignal;
    options.kernel = kernel;
    deblur(s.image, out, s.cells, {}, options);
}

void referenceCall(std::vector<unsigned short>& image, const BenchScene& s)
{
    Options options;
    options.noiseToSignal = kNoiseToSignal;
    // The view shares the vector's memory, so copyTo writes the result straight into `image`.
    const cv::Mat view(s.image.size(), CV_16UC1, image.data());
    reference::deblur(view, s.cells, {}, options).copyTo(view);
}

}  // namespace sorvel::bench
