// sorvel::deblur, sorvel::measure, sorvel::findGrid and
// sorvel::releaseMemory: the modern interface over cv::Mat.
// Checks what only this interface has (types, option values), turns
// refusals into StsBadArg with the reason, and runs the pipeline.
#include <sorvel/deblur.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "api/error_boundary.h"
#include "dft/work_pool.h"
#include "grid/find_grid.h"
#include "pipeline/blur_estimate.h"
#include "pipeline/channels.h"
#include "pipeline/pipeline.h"

namespace sorvel {

namespace {

// The most a kernel's magnitudes may sum to against its sum: 2^16.
constexpr double kMostKernelGain = 65536.0;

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
    // Normalised to unit sum, a kernel whose elements cancel out more than
    // that lets one count of some frequency of the scene become more than
    // 16 bits' worth in its blurred image.
    const double magnitudes = cv::norm(k, cv::NORM_L1);
    if (!(magnitudes <= kMostKernelGain * sum))
        CV_Error(cv::Error::StsBadArg,
                 cv::format("the PSF kernel's sum must be at least 1/%g of the sum of its "
                            "magnitudes, not %g against %g",
                            kMostKernelGain, sum, magnitudes));
}

// The PSF the caller gave, checked; none when the options give none.
std::optional<pipeline::GivenPsf> givenPsf(const Options& o)
{
    const int given = (o.sigma.has_value() || o.disc.has_value()) + !o.kernel.empty();
    if (given > 1)
        CV_Error(cv::Error::StsBadArg,
                 "give the PSF's sigma, disc or both (a disc through a lens), or a kernel, not both");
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
    const double k = o.noiseToSignal;
    if (k != kAutoNoiseToSignal && !(k >= 0.0 && k <= kMaxNoiseToSignal))
        CV_Error(cv::Error::StsBadArg,
                 cv::format("the noise-to-signal constant K must be from 0 to %.4g, not %g",
                            kMaxNoiseToSignal, k));
    if (o.psf != PsfModel::table && o.psf != PsfModel::measured && o.psf != PsfModel::automatic &&
        o.psf != PsfModel::given && o.psf != PsfModel::varying)
        CV_Error(cv::Error::StsBadArg, "unknown PSF model");
    if (o.edges != Edges::periodic && o.edges != Edges::tapered)
        CV_Error(cv::Error::StsBadArg, "unknown edge treatment");
    if (o.scale != Scale::full && o.scale != Scale::input)
        CV_Error(cv::Error::StsBadArg, "unknown scale");
}

// The grid found in `grey` (CV_8UC1 or CV_16UC1), or Error::noGrid with
// the reason.
grid::GridSearch gridIn(const cv::Mat& grey)
{
    grid::GridSearch found = grid::findGrid(grey);
    if (!found.found)
        api::refuse(Error::noGrid, "no grid found: " + found.reason);
    return found;
}

psf::LatticePoints latticeOf(const grid::GridSearch& found)
{
    return {found.grid.points, found.grid.indices, found.chessboard, found.grid.pitch, found.grid.angle,
            cv::boundingRect(found.grid.corners)};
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
grid::GridSearch foundGrid(const cv::Mat& image)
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

// A grid given as the exported class takes it (a region and its cell
// count) says where to look and at what scale, not where the edges are:
// the blur is measured on a lattice found inside the region where there is
// one (the count may be off, the region turned against the pattern), on
// the region's edges otherwise. The table needs neither.
void lookForLattice(pipeline::Request& r)
{
    if (r.given || r.psf == PsfModel::table || r.image.empty() || r.cells.width <= 0 || r.cells.height <= 0 ||
        r.corners.empty())
        return;
    const pipeline::GridGeometry g = pipeline::gridGeometry(r.corners, r.cells);
    const cv::Rect region = pipeline::regionInside(g, r.image.size());
    if (region.empty())
        return;
    grid::GridHint hint;
    hint.region = region;
    hint.pitch = std::min(static_cast<double>(g.width) / r.cells.width, static_cast<double>(g.height) / r.cells.height);
    grid::GridSearch found = grid::findGrid(r.image, hint);
    // Where the region and its count do not lead to it (a count far off,
    // the region cut through the pattern), the lattice the image alone
    // shows, where it lies on the region: a given region never measures
    // worse than the image alone.
    if (!found.found) {
        found = grid::findGrid(r.image);
        const auto inside = std::count_if(found.grid.points.begin(), found.grid.points.end(),
                                          [&](const cv::Point2d& p) { return region.contains(p); });
        if (found.found && 2 * inside < static_cast<std::ptrdiff_t>(found.grid.points.size()))
            found.found = false;
    }
    if (found.found)
        r.lattice = latticeOf(found);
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
    const grid::GridSearch found = grid::findGrid(searchedImage(image, r.image));
    if (found.found) {
        r.found = found.grid;
        r.lattice = latticeOf(found);
    } else {
        r.noGrid = true;
        r.noGridReason = found.reason;
    }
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
    if (outcome.refusal == pipeline::Refusal::blurNotMeasurable)
        api::refuse(Error::blurNotMeasurable, message);
    if (outcome.refusal == pipeline::Refusal::noGrid)
        api::refuse(Error::noGrid, message);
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
    return api::modernGuarded([&] {
        pipeline::Request request = requestFor(src, cells, corners, options);
        lookForLattice(request);
        cv::Mat result = resultFor(dst, request);
        Report report = accepted(pipeline::deblur(request, result));
        publish(result, dst);
        return report;
    });
}

Report measure(cv::InputArray src, cv::Size cells, const std::vector<cv::Point>& corners,
               const Options& options)
{
    return api::modernGuarded([&] {
        pipeline::Request request = requestFor(src, cells, corners, options);
        lookForLattice(request);
        return accepted(pipeline::measure(request));
    });
}

Report deblur(cv::InputArray src, cv::OutputArray dst, const Options& options)
{
    return api::modernGuarded([&] {
        const pipeline::Request request = requestFor(src, options);
        cv::Mat result = resultFor(dst, request);
        Report report = accepted(pipeline::deblur(request, result));
        publish(result, dst);
        return report;
    });
}

Report measure(cv::InputArray src, const Options& options)
{
    return api::modernGuarded([&] { return accepted(pipeline::measure(requestFor(src, options))); });
}

Grid findGrid(cv::InputArray image)
{
    return api::modernGuarded([&] { return foundGrid(image.getMat()).grid; });
}

void releaseMemory()
{
    api::modernGuarded([] { dft::releaseIdleWorkMatrices(); });
}

}  // namespace sorvel
