// libFuzzer harness for Csorveldll::SorvelProc_WNR: the input bytes choose
// every parameter, and after each call the harness checks the contract: the
// call returns 0 or 2 or raises cv::Exception; a failed call leaves `image`
// as it was; `background` and `corners` are never changed; a successful call
// keeps the sample count and every sample can be read. Where the class and
// sorvel::deblur take the same parameters, both must agree: the same
// samples, a refusal where the other refuses, an exception where the other
// throws; and the image as three equal channels must give the grey result
// in each (or the same refusal or exception). (The measured PSF has a
// harness of its own, measured_fuzzer.cpp: its estimate costs ten times a
// small image's call.)
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <sorvel/deblur.hpp>
#include <sorvel/sorveldll.h>

#include "fuzz_input.h"

namespace {

using namespace sorvel::fuzz;
using Corners = std::vector<ostrel::AlgorithmPoint>;

bool sameCorners(const Corners& a, const Corners& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y)
            return false;
    return true;
}

// sorvel::deblur on the same parameters, as the class's result code: 0 with
// `out` filled, 2 for a refusal, -1 for any other cv::Exception.
int modernResult(const Samples& image, const Samples& background, int width, int height,
                 int gridCols, int gridRows, const Corners& corners, double k, Samples& out)
{
    const cv::Mat src = image.empty() ? cv::Mat()
                                      : cv::Mat(height, width, CV_16UC1,
                                                const_cast<unsigned short*>(image.data()));
    // The class's call, where the two interfaces must agree.
    sorvel::Options options;
    options.psf = sorvel::PsfModel::table;
    options.edges = sorvel::Edges::periodic;
    options.scale = sorvel::Scale::full;
    options.noiseToSignal = k;
    if (!background.empty())
        options.background =
            background.size() == image.size()
                ? cv::Mat(height, width, CV_16UC1, const_cast<unsigned short*>(background.data()))
                : cv::Mat(1, static_cast<int>(background.size()), CV_16UC1,
                          const_cast<unsigned short*>(background.data()));
    std::vector<cv::Point> points;
    for (const auto& p : corners)
        points.emplace_back(p.x, p.y);
    const auto call = [&](const cv::Mat& image, const sorvel::Options& o, cv::Mat& dst) {
        try {
            sorvel::deblur(image, dst, cv::Size(gridCols, gridRows), points, o);
        } catch (const cv::Exception& e) {
            return e.code == cv::Error::StsBadArg ? 2 : -1;
        }
        if (dst.type() != image.type() || dst.size() != image.size())
            contractBroken("sorvel::deblur wrote a result of another type or size");
        return 0;
    };
    cv::Mat dst, colourDst, colour;
    const int result = call(src, options, dst);
    sorvel::Options colourOptions = options;
    if (!src.empty())  // cv::merge fails on empty matrices
        cv::merge(std::vector<cv::Mat>(3, src), colour);
    if (!options.background.empty())
        cv::merge(std::vector<cv::Mat>(3, options.background), colourOptions.background);
    if (call(colour, colourOptions, colourDst) != result)
        contractBroken("the image as three equal channels fared otherwise than the grey one");
    if (result != 0)
        return result;
    for (int c = 0; c < 3; ++c) {
        cv::Mat plane;
        cv::extractChannel(colourDst, plane, c);
        if (cv::norm(plane, dst, cv::NORM_INF) != 0.0)
            contractBroken("a channel of three equal ones is not the grey result");
    }
    out.assign(dst.begin<unsigned short>(), dst.end<unsigned short>());
    return 0;
}

}  // namespace

// One thread: the images are small, so handing their passes to a pool
// would cost more than it saves, and results do not depend on the count.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cv::setNumThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const CallParameters p = callParameters(in, true);
    const int width = p.width, height = p.height, gridCols = p.gridCols, gridRows = p.gridRows;
    const std::size_t count = p.count;
    const double ignored = p.ignored, k = p.noiseToSignal;
    Corners corners;
    for (const auto& [x, y] : p.corners)
        corners.push_back({x, y});

    Samples image = samples(in, count);
    Samples background;
    if (p.backgroundMode == 1)
        background = samples(in, count);
    else if (p.backgroundMode == 2)
        background = samples(in, count + 1 + in.byte() % 3);

    const Samples imageBefore = image;
    const Samples backgroundBefore = background;
    const Corners cornersBefore = corners;

    int result;
    try {
        Csorveldll lib;
        result = lib.SorvelProc_WNR(image, background, ostrel::HVSize(width, height),
                                    ostrel::HVSize(gridCols, gridRows), corners, ignored, k);
    } catch (const cv::Exception&) {
        result = -1;
    }

    if (background != backgroundBefore)
        contractBroken("background changed");
    if (!sameCorners(corners, cornersBefore))
        contractBroken("corners changed");
    if (result == ostrel::Algorithm_Success) {
        if (image.size() != imageBefore.size())
            contractBroken("sample count changed");
        volatile unsigned long long sum = 0;
        for (unsigned short v : image)
            sum = sum + v;
    } else if (result == ostrel::Algorithm_ParamError || result == -1) {
        if (image != imageBefore)
            contractBroken("a failed call changed the image");
    } else {
        contractBroken("undocumented result");
    }

    // Empty corners mean the whole image there, and the class's nominal size
    // must be the real one for both to measure the same window. Minus
    // infinity, which the class refuses as a negative K, is the modern
    // interface's word for K from the noise: no call of the class's.
    if (p.countMatches && !corners.empty() && k != sorvel::kAutoNoiseToSignal) {
        Samples modern;
        const int other = modernResult(imageBefore, background, width, height, gridCols, gridRows,
                                       corners, k, modern);
        // A finite K beyond what a 16-bit image holds: the class takes it
        // as its contract says, sorvel::deblur refuses it.
        if (std::isfinite(k) && k > sorvel::kMaxNoiseToSignal) {
            if (other != ostrel::Algorithm_ParamError)
                contractBroken("sorvel::deblur took a K beyond kMaxNoiseToSignal");
            return 0;
        }
        if (other != result)
            contractBroken("the class and sorvel::deblur disagree on the outcome");
        if (result == ostrel::Algorithm_Success && modern != image)
            contractBroken("the class and sorvel::deblur give different samples");
    }
    return 0;
}
