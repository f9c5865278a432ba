#include "deblur_job.h"

#include <chrono>
#include <iomanip>
#include <sstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "compare_picture.h"
#include "entry/blur_estimate.h"
#include "entry/deblur.h"
#include "entry/samples.h"
#include "image_file.h"
#include "tool_error.h"

namespace sorvel::tool {

namespace {

std::vector<unsigned short> samplesOf(const cv::Mat& image16)
{
    const cv::Mat continuous = image16.isContinuous() ? image16 : image16.clone();
    const auto* first = continuous.ptr<unsigned short>(0);
    return std::vector<unsigned short>(first, first + continuous.total());
}

std::string sizeText(const cv::Mat& m)
{
    return std::to_string(m.cols) + "x" + std::to_string(m.rows);
}

// Peak-to-valley ratio of the result, measured where the call measured the
// input.
entry::Contrast contrastOf(const std::vector<unsigned short>& samples, cv::Size size,
                           const entry::GridGeometry& grid, ostrel::HVSize imageSize)
{
    const cv::Mat f = entry::toFloatImage(samples, {}, size);
    return entry::measureContrast(f(entry::searchWindow(imageSize, grid.radius, size)));
}

std::string contrastText(const entry::Contrast& c)
{
    std::ostringstream s;
    s << "peak " << c.peak;
    if (c.valleyFound && c.valley == 0)
        s << ", valley 0, ratio infinite";
    else if (c.valleyFound)
        s << ", valley " << c.valley << ", ratio " << c.ratio;
    else
        s << ", no valley (ratio 0)";
    return s.str();
}

void explain(std::ostream& log, const std::string& input, const entry::DeblurReport& r,
             const entry::Contrast& after, double seconds)
{
    log << input << ": pitch " << r.grid.pitchX << " x " << r.grid.pitchY
        << " px, search radius " << r.grid.radius << ", " << contrastText(r.contrast) << "; ";
    if (r.psf.deconvolve)
        log << "PSF " << r.psf.side << "x" << r.psf.side << ", width factor " << r.psf.widthFactor
            << "\n";
    else
        log << "already sharp: returned without deconvolution\n";
    log << input << ": after: " << contrastText(after) << "; took " << std::fixed
        << std::setprecision(3) << seconds << " s\n";
    log.unsetf(std::ios::fixed);
}

}  // namespace

void deblurFile(const Options& options, const cv::Mat& background, const std::string& input,
                const std::string& output, std::ostream& log)
{
    const cv::Mat image = readGray16(input);
    if (!background.empty() && background.size() != image.size())
        throw ToolError(kExitUsage, "the background is " + sizeText(background) +
                                        " but the image is " + sizeText(image));

    const ostrel::HVSize imageSize(image.cols, image.rows);
    const std::vector<ostrel::AlgorithmPoint> corners =
        options.corners.value_or(entry::wholeImageCorners(image.cols, image.rows));
    std::vector<unsigned short> samples = samplesOf(image);
    const std::vector<unsigned short> backgroundSamples =
        background.empty() ? std::vector<unsigned short>() : samplesOf(background);

    entry::DeblurReport report;
    const auto start = std::chrono::steady_clock::now();
    entry::DeblurStatus status;
    try {
        status = entry::deblur(samples, backgroundSamples, imageSize, options.grid, corners,
                               options.noiseToSignal, &report);
    } catch (const cv::Exception& e) {
        throw ToolError(kExitFailure, "the image library refused the image: " + e.err);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != entry::DeblurStatus::ok)
        throw ToolError(kExitUsage,
                        std::string("invalid parameters (result 2): ") + entry::describe(status));

    const cv::Mat result(image.size(), CV_16UC1, samples.data());
    writeAtomically(output, result);
    if (!options.compare.empty())
        writeAtomically(options.compare, makeComparePicture(image, result),
                        {cv::IMWRITE_PNG_COMPRESSION, 9});
    if (options.verbose)
        explain(log, input, report, contrastOf(samples, image.size(), report.grid, imageSize),
                seconds);
}

}  // namespace sorvel::tool
