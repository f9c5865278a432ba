/*
 * Takes one image from opening to finished output, and tells whether an output is newer than its
 * input. deblurFile reads the header, waits for memory if asked to, decodes, checks the background
 * and the output format, calls the library, then encodes and writes everything before committing.
 * Library refusals become ToolErrors with an exit code and a hint. The report that the call
 * returns feeds the grid picture, the blur map picture and the verbose explanation.
 */
#include "deblur_job.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>

#include "code_page_path.h"
#include "blur_map_picture.h"
#include "compare_picture.h"
#include "explanation.h"
#include "grid_picture.h"
#include "image_file.h"
#include "output_image.h"
#include "pending_output.h"
#include "tool_error.h"

namespace sorvel::tool {

namespace {

std::string sizeText(const cv::Mat& m)
{
    return std::to_string(m.cols) + "x" + std::to_string(m.rows);
}

std::string channelsText(const cv::Mat& m)
{
    return std::to_string(m.channels()) + (m.channels() == 1 ? " channel" : " channels");
}

// A picture's view of a colour image: its luminance.
cv::Mat greyOf(const cv::Mat& image)
{
    // This returns a second header on the same pixels, not a copy, so the result must not be drawn
    // on.
    if (image.channels() == 1)
        return image;
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

}  // namespace

void deblurFile(const Options& options, const cv::Mat& background, const std::string& input,
                const std::string& output, std::ostream& log, MemoryAdmission* admission)
{
    ImageInput opened = openImage(input, options.maxPixels);
    // Must come before decoding, which moves `opened` away and allocates the samples. Declared
    // before `image` and `result`, the ticket is destroyed after both.
    const MemoryAdmission::Ticket memory =
        admission ? admission->admit(peakBytesOf(opened.header)) : MemoryAdmission::Ticket();
    const cv::Mat image = decodeSamples16(std::move(opened));
    if (!background.empty() && background.size() != image.size())
        throw ToolError(kExitUsage, "the background is " + sizeText(background) +
                                        " but the image is " + sizeText(image));
    if (!background.empty() && background.channels() != image.channels())
        throw ToolError(kExitUsage, "the background has " + channelsText(background) +
                                        " but the image has " + channelsText(image));
    // Settled before the library call, so a format that cannot hold the channels is refused before
    // time is spent deblurring.
    const OutputEncoding encoding = encodingOf(options, output);
    checkChannelsFit(encoding, image.channels());

    // Qualified because plain Options here is the command line's type. Grid and corners are not
    // copied; they go to the call as arguments.
    sorvel::Options call;
    call.noiseToSignal = options.noiseToSignal;
    call.background = background;
    call.psf = options.psf;
    call.edges = options.edges;
    call.scale = options.scale;
    call.sigma = options.sigma;
    call.disc = options.disc;
    call.kernel = options.kernel;
    cv::Mat result;
    Report report;
    // Times the library call alone, without decoding or encoding.
    const auto start = std::chrono::steady_clock::now();
    try {
        report = options.findGrid ? sorvel::deblur(image, result, call)
                                  : sorvel::deblur(image, result, options.grid, options.corners, call);
    } catch (const sorvel::Exception& e) {
        // Each refusal names the options that would get past it.
        switch (e.error()) {
        case sorvel::Error::noGrid:
            throw ToolError(kExitUsage, e.err + "; give the grid (--grid COLSxROWS, --corners) or the blur "
                                                "(--sigma or --disc)");
        case sorvel::Error::blurNotMeasurable:
            throw ToolError(kExitUsage, e.err + "; give the blur (--sigma or --disc), or --psf table for the "
                                                "class's table");
        case sorvel::Error::invalidArgument:
            throw ToolError(kExitUsage, "invalid parameters: " + e.err);
        // Other errors count as a failure, not as a usage mistake, and carry no hint about
        // options.
        default:
            throw ToolError(kExitFailure, "the image library refused the image: " + e.err);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Every file is written before any is moved into place: a picture that
    // cannot be written leaves the output as it was.
    PendingOutput written(output);
    written.write(encodeResult(encoding, result));
    // Declared outside the ifs so that the pictures, made only on request, live until the commits
    // below.
    std::optional<PendingOutput> picture, gridPicture, mapPicture;
    if (!options.compare.empty()) {
        picture.emplace(options.compare);
        // makeComparePicture asserts single-channel input, hence greyOf on both images. The
        // picture is PNG whatever its file name says; level 9 trades time for size and loses
        // nothing.
        picture->write(encodeImage(".png", makeComparePicture(greyOf(image), greyOf(result)),
                                   {cv::IMWRITE_PNG_COMPRESSION, 9}));
    }
    if (!options.showGrid.empty()) {
        gridPicture.emplace(options.showGrid);
        gridPicture->write(encodeImage(".png", makeGridPicture(greyOf(image), report.grid),
                                       {cv::IMWRITE_PNG_COMPRESSION, 9}));
    }
    if (!options.blurMap.empty()) {
        mapPicture.emplace(options.blurMap);
        mapPicture->write(encodeImage(".png", makeBlurMapPicture(greyOf(image), report.blurMap),
                                      {cv::IMWRITE_PNG_COMPRESSION, 9}));
    }
    // The result goes first: if its commit throws, no picture has been moved into place.
    written.commit();
    if (mapPicture)
        mapPicture->commit();
    if (picture)
        picture->commit();
    if (gridPicture)
        gridPicture->commit();
    // Runs after the commits, and any measuring explain does for its verdict is not part of
    // `seconds`.
    if (options.verbose)
        explain(log, input, options, call, image, result, report, seconds);
}

// Only a strictly newer output counts: equal timestamps give false, as does an output that is
// missing or is a directory.
bool isUpToDate(const std::string& output, const std::string& input)
{
    namespace fs = std::filesystem;
    const fs::path outputPath = pathFromName(output), inputPath = pathFromName(input);
    // The error_code overloads report a missing file without throwing, but return the smallest
    // time. Both codes must therefore be tested, or a missing input would look older than its
    // output.
    std::error_code outputError, inputError;
    const fs::file_time_type written = fs::last_write_time(outputPath, outputError);
    const fs::file_time_type changed = fs::last_write_time(inputPath, inputError);
    return !outputError && !inputError && fs::is_regular_file(outputPath, outputError) &&
           written > changed;
}

}  // namespace sorvel::tool
