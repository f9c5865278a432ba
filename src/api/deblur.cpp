// sorvel::deblur, sorvel::measure, sorvel::findGrid and
// sorvel::releaseMemory: the modern interface over cv::Mat.
// Checks what only this interface has (types, option values), turns
// refusals into StsBadArg with the reason, and runs the pipeline.
#include <sorvel/deblur.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "api/error_boundary.h"
#include "dft/work_pool.h"
#include "grid/find_grid.h"
#include "pipeline/blur_estimate.h"
#include "pipeline/channels.h"
#include "pipeline/pipeline.h"

namespace sorvel {

namespace {

void checkImageType(const cv::Mat& image)
{
    if (!pipeline::isSupportedImageType(image.type()))
        CV_Error(cv::Error::StsUnsupportedFormat,
                 cv::format("the image must be CV_8U or CV_16U with 1, 3 or 4 channels, not %s",
                            cv::typeToString(image.type()).c_str()));
}

void checkBackgroundType(const cv::Mat& background, const cv::Mat& image)
{
    if (!background.empty() && background.type() != image.type())
        CV_Error(cv::Error::StsUnsupportedFormat,
                 cv::format("the background must be of the image's type, %s, not %s",
                            cv::typeToString(image.type()).c_str(),
                            cv::typeToString(background.type()).c_str()));
}

bool positiveAndFinite(double v)
{
    return v > 0.0 && std::isfinite(v);
}

void checkKernel(const cv::Mat& k)
{
    if (k.empty())
        CV_Error(cv::Error::StsBadArg, "the PSF kernel is empty");
    if (k.type() != CV_32FC1 && k.type() != CV_64FC1)
        CV_Error(cv::Error::StsUnsupportedFormat,
                 cv::format("the PSF kernel must be CV_32FC1 or CV_64FC1, not %s",
                            cv::typeToString(k.type()).c_str()));
    if (!cv::checkRange(k))
        CV_Error(cv::Error::StsBadArg, "the PSF kernel holds a NaN or an infinity");
    const double sum = cv::sum(k)[0];
    if (!(sum > 0.0) || !std::isfinite(sum))
        CV_Error(cv::Error::StsBadArg,
                 cv::format("the PSF kernel must have a positive sum, not %g", sum));
}

// The PSF the caller gave, checked; none when the options give none.
std::optional<pipeline::GivenPsf> givenPsf(const Options& o)
{
    const int given = o.sigma.has_value() + o.disc.has_value() + !o.kernel.empty();
    if (given > 1)
        CV_Error(cv::Error::StsBadArg, "give at most one of the PSF's sigma, disc and kernel");
    if (given == 0) {
        if (o.psf == PsfModel::given)
            CV_Error(cv::Error::StsBadArg, "PsfModel::given needs a sigma, disc or kernel");
        return std::nullopt;
    }
    if (o.sigma && !positiveAndFinite(*o.sigma))
        CV_Error(cv::Error::StsBadArg,
                 cv::format("the PSF's sigma must be finite and > 0, not %g", *o.sigma));
    if (o.disc && !positiveAndFinite(*o.disc))
        CV_Error(cv::Error::StsBadArg,
                 cv::format("the disc's radius must be finite and > 0, not %g", *o.disc));
    if (!o.kernel.empty())
        checkKernel(o.kernel);
    return pipeline::GivenPsf{o.sigma, o.disc, o.kernel};
}

void checkOptions(const Options& o)
{
    if (o.psf != PsfModel::table && o.psf != PsfModel::measured && o.psf != PsfModel::automatic &&
        o.psf != PsfModel::given)
        CV_Error(cv::Error::StsBadArg, "unknown PSF model");
    if (o.edges != Edges::periodic && o.edges != Edges::tapered)
        CV_Error(cv::Error::StsBadArg, "unknown edge treatment");
    if (o.scale != Scale::full && o.scale != Scale::input)
        CV_Error(cv::Error::StsBadArg, "unknown scale");
}

// The grid found in `grey` (CV_8UC1 or CV_16UC1), or StsBadArg with the
// reason.
Grid gridIn(const cv::Mat& grey)
{
    const grid::GridSearch found = grid::findGrid(grey);
    if (!found.found)
        CV_Error(cv::Error::StsBadArg, "no grid found: " + found.reason);
    return found.grid;
}

// What the grid is found in: a grey image as it is, a colour one's 16-bit
// luminance (`luminance`, where the caller has made it already).
cv::Mat searchedImage(const cv::Mat& image, const cv::Mat& luminance = cv::Mat())
{
    if (image.channels() == 1)
        return image;
    return luminance.empty() ? pipeline::luminanceOf(image) : luminance;
}

// The grid of an image of a supported type.
Grid foundGrid(const cv::Mat& image)
{
    if (image.empty())
        CV_Error(cv::Error::StsBadArg, "the image has no samples");
    checkImageType(image);
    return gridIn(searchedImage(image));
}

// An empty image is a refusal like the class's, not a type error.
pipeline::Request requestFor(cv::InputArray src, cv::Size cells,
                             const std::vector<cv::Point>& corners, const Options& options)
{
    checkOptions(options);
    const cv::Mat image = src.getMat();
    pipeline::Request r;
    if (!image.empty()) {
        checkImageType(image);
        checkBackgroundType(options.background, image);
    }
    r.image = pipeline::luminanceOf(image);
    r.background = pipeline::luminanceOf(options.background);
    if (!image.empty() && image.type() != CV_16UC1)
        r.channels = pipeline::ChannelImage{image, options.background};
    r.centreOf = r.image.size();
    r.cells = cells;
    r.corners = corners.empty() ? pipeline::wholeImageCorners(r.image.size()) : corners;
    r.estimateNoise = options.noiseToSignal == kAutoNoiseToSignal;
    r.noiseToSignal = r.estimateNoise ? 0.0 : options.noiseToSignal;
    r.psf = options.psf;
    r.given = givenPsf(options);
    r.edges = options.edges;
    r.scale = options.scale;
    return r;
}

// The same with the grid found in the image: its type is checked first,
// then the options, then the grid is looked for. A given PSF needs no
// grid: where none is found, the call goes on without one.
pipeline::Request requestFor(cv::InputArray src, const Options& options)
{
    const cv::Mat image = src.getMat();
    if (!image.empty())
        checkImageType(image);
    checkOptions(options);
    if (image.empty())
        return requestFor(src, cv::Size(), {}, options);  // refused as an empty image
    pipeline::Request r = requestFor(src, cv::Size(1, 1), {}, options);
    const cv::Mat grey = searchedImage(image, r.image);  // as findGrid searches
    if (!r.given) {
        r.found = gridIn(grey);
        return r;
    }
    const grid::GridSearch found = grid::findGrid(grey);
    if (found.found)
        r.found = found.grid;
    else
        r.noGrid = true;
    return r;
}

// The report is moved out, not copied: a copy allocates, and after a
// deblurring pass has written `dst` nothing may fail.
Report accepted(pipeline::Outcome&& outcome)
{
    if (outcome.refusal == pipeline::Refusal::none)
        return std::move(outcome.report);
    std::string message = pipeline::describe(outcome.refusal);
    if (!outcome.reason.empty())
        message += ": " + outcome.reason;
    CV_Error(cv::Error::StsBadArg, message);
}

// Where the result is computed: `dst` itself when it already is a CV_16UC1
// matrix of the right size (also when it is `src`) and the image is 16-bit
// grey, else an empty matrix that the pipeline allocates once the call is
// accepted and that replaces `dst` at the end, so a failed call never
// touches `dst`. Other images are written channel by channel, so never
// into `dst` itself.
cv::Mat resultFor(cv::OutputArray dst, const pipeline::Request& request)
{
    if (dst.isMat() && !request.channels) {
        const cv::Mat& m = dst.getMatRef();
        if (!m.empty() && m.type() == CV_16UC1 && m.size() == request.image.size())
            return m;
    }
    return cv::Mat();
}

void publish(const cv::Mat& result, cv::OutputArray dst)
{
    if (dst.isMat()) {
        cv::Mat& m = dst.getMatRef();
        if (m.data != result.data)
            m = result;
    } else {
        result.copyTo(dst);
    }
}

}  // namespace

Report deblur(cv::InputArray src, cv::OutputArray dst, cv::Size cells,
              const std::vector<cv::Point>& corners, const Options& options)
{
    return api::guarded([&] {
        const pipeline::Request request = requestFor(src, cells, corners, options);
        cv::Mat result = resultFor(dst, request);
        Report report = accepted(pipeline::deblur(request, result));
        publish(result, dst);
        return report;
    });
}

Report measure(cv::InputArray src, cv::Size cells, const std::vector<cv::Point>& corners,
               const Options& options)
{
    return api::guarded(
        [&] { return accepted(pipeline::measure(requestFor(src, cells, corners, options))); });
}

Report deblur(cv::InputArray src, cv::OutputArray dst, const Options& options)
{
    return api::guarded([&] {
        const pipeline::Request request = requestFor(src, options);
        cv::Mat result = resultFor(dst, request);
        Report report = accepted(pipeline::deblur(request, result));
        publish(result, dst);
        return report;
    });
}

Report measure(cv::InputArray src, const Options& options)
{
    return api::guarded([&] { return accepted(pipeline::measure(requestFor(src, options))); });
}

Grid findGrid(cv::InputArray image)
{
    return api::guarded([&] { return foundGrid(image.getMat()); });
}

void releaseMemory()
{
    api::guarded([] { dft::releaseIdleWorkMatrices(); });
}

}  // namespace sorvel
