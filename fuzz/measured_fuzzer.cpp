// libFuzzer harness for sorvel::deblur and sorvel::measure with tapered
// edges and a PSF the input chooses: the measured one, whose estimate reads
// the scene in ways of its own, or a given one (a sigma or disc radius from
// the usable range's ends and beyond, or a kernel of up to 9 x 9 values,
// of low or full rank, from the bytes). The input bytes are laid out as
// for the deblur harness, the PSF's bytes between the parameters and the
// samples; the class's sample count and ignored value play no part. After
// each call: a success gives a CV_16UC1 result of the image's size; a
// failure is cv::Exception and leaves `dst` as it was; measure and deblur
// agree, on the report when both succeed and on the error code when
// measure refuses.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <sorvel/deblur.hpp>

#include "fuzz_input.h"

namespace {

using namespace sorvel::fuzz;

bool sameReport(const sorvel::Report& a, const sorvel::Report& b)
{
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return a.pitch == b.pitch && a.radius == b.radius && same(a.peak, b.peak) &&
           same(a.valley, b.valley) && same(a.ratio, b.ratio) && a.deconvolved == b.deconvolved &&
           a.psfSize == b.psfSize && same(a.psfSigma, b.psfSigma);
}

// A width for Options::sigma or disc: the ends of their ranges, values
// past them, any double.
double width(ByteReader& in)
{
    static const double table[] = {0.2,  0.5,     1.0,    2.5,   7.0, 19.5, 29.9, 1e300,
                                   1e-200, -1.0, std::numeric_limits<double>::quiet_NaN()};
    const std::uint8_t b = in.byte();
    return b < sizeof table / sizeof table[0] ? table[b] : in.take<double>();
}

// Up to 9 x 9: a Gaussian with a little noise on every element (of full
// rank, the 2-D transfer function's path), a separable product of two
// profiles from the bytes (one term), or any doubles.
cv::Mat kernel(ByteReader& in)
{
    const int rows = 1 + in.byte() % 9, cols = 1 + in.byte() % 9;
    cv::Mat k(rows, cols, CV_64FC1);
    const std::uint8_t kind = in.byte() % 3;
    std::vector<double> down(rows), across(cols);
    for (double& v : down)
        v = in.byte() / 16.0;
    for (double& v : across)
        v = in.byte() / 16.0;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            const double d = (i - rows / 2) * (i - rows / 2) + (j - cols / 2) * (j - cols / 2);
            k.at<double>(i, j) = kind == 0   ? std::exp(-d / 4.0) + 1e-3 * (in.byte() - 128)
                                 : kind == 1 ? down[i] * across[j]
                                             : in.take<double>();
        }
    return k;
}

// The PSF of the call: measured for half the inputs, else given.
void choosePsf(ByteReader& in, sorvel::Options& options)
{
    switch (in.byte() % 8) {
    case 4: options.sigma = width(in); break;
    case 5: options.disc = width(in); break;
    case 6:
    case 7: options.kernel = kernel(in); break;
    default: options.psf = sorvel::PsfModel::measured;
    }
}

}  // namespace

// One thread, as in the deblur harness.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cv::setNumThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const CallParameters p = callParameters(in, false);
    const int width = p.width, height = p.height;
    std::vector<cv::Point> corners;
    for (const auto& [x, y] : p.corners)
        corners.emplace_back(x, y);
    sorvel::Options options;
    choosePsf(in, options);
    const std::size_t count = std::size_t(width) * std::size_t(height);
    Samples image = samples(in, count);
    Samples background = p.backgroundMode == 1 ? samples(in, count) : Samples();

    const cv::Mat src = count == 0 ? cv::Mat() : cv::Mat(height, width, CV_16UC1, image.data());
    options.noiseToSignal = p.noiseToSignal;
    options.edges = sorvel::Edges::tapered;
    if (!background.empty())
        options.background = cv::Mat(height, width, CV_16UC1, background.data());

    cv::Mat dst(std::max(height, 1), std::max(width, 1), CV_16UC1, cv::Scalar(7));
    const cv::Mat dstBefore = dst.clone();
    sorvel::Report deblurred;
    int deblurCode = 0;
    try {
        deblurred = sorvel::deblur(src, dst, cv::Size(p.gridCols, p.gridRows), corners, options);
    } catch (const cv::Exception& e) {
        deblurCode = e.code == 0 ? -1 : e.code;
    }
    if (deblurCode == 0) {
        if (dst.type() != CV_16UC1 || dst.size() != src.size())
            contractBroken("the result has another type or size");
        volatile unsigned long long sum = 0;
        for (int r = 0; r < dst.rows; ++r)
            for (int c = 0; c < dst.cols; ++c)
                sum = sum + dst.at<unsigned short>(r, c);
    } else if (dst.size() != dstBefore.size() || cv::norm(dst, dstBefore, cv::NORM_INF) != 0) {
        contractBroken("a failed call changed dst");
    }

    sorvel::Report measured;
    int measureCode = 0;
    try {
        measured = sorvel::measure(src, cv::Size(p.gridCols, p.gridRows), corners, options);
    } catch (const cv::Exception& e) {
        measureCode = e.code == 0 ? -1 : e.code;
    }
    if (measureCode != 0 && deblurCode != measureCode)
        contractBroken("measure refused what deblur did not refuse alike");
    if (measureCode == 0 && deblurCode == cv::Error::StsBadArg)
        contractBroken("deblur refused the parameters that measure took");
    if (measureCode == 0 && deblurCode == 0 && !sameReport(measured, deblurred))
        contractBroken("measure and deblur report differently");
    return 0;
}
