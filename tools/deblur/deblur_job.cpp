#include "deblur_job.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <optional>
#include <sstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <sorvel/deblur.hpp>

#include "code_page_path.h"
#include "compare_picture.h"
#include "grid_picture.h"
#include "image_file.h"
#include "temporary_file.h"
#include "tool_error.h"

namespace sorvel::tool {

namespace {

std::string sizeText(const cv::Mat& m)
{
    return std::to_string(m.cols) + "x" + std::to_string(m.rows);
}

std::string contrastText(const Report& r)
{
    std::ostringstream s;
    s << "peak " << r.peak;
    if (r.ratio == 0)
        s << ", no valley (ratio 0)";
    else if (std::isinf(r.ratio))
        s << ", valley 0, ratio infinite";
    else
        s << ", valley " << r.valley << ", ratio " << std::setprecision(3) << r.ratio;
    return s.str();
}

std::string pointsText(const std::vector<cv::Point>& points)
{
    std::string s;
    for (const cv::Point& p : points)
        s += (s.empty() ? "" : ",") + std::to_string(p.x) + "," + std::to_string(p.y);
    return s;
}

void explainGrid(std::ostream& log, const std::string& input, const Grid& g)
{
    log << input << ": grid found: " << g.cells.width << " x " << g.cells.height << " cells, pitch "
        << std::fixed << std::setprecision(2) << g.pitch.x << " x " << g.pitch.y << " px, angle "
        << g.angle << " deg, corners " << pointsText(g.corners) << "\n";
    log.unsetf(std::ios::fixed);
    log << std::setprecision(6);
}

const char* modelName(PsfModel m)
{
    switch (m) {
    case PsfModel::measured: return "measured PSF";
    case PsfModel::given: return "given PSF";
    default: return "table PSF";
    }
}

// The PSF deconvolved with, in words: its side, shape and width.
std::string psfText(const Report& r)
{
    std::ostringstream s;
    s << std::setprecision(3) << "PSF " << r.psfSize << "x" << r.psfSize << ", ";
    if (r.psfShape == PsfShape::disc)
        s << "a disc of radius " << r.psfRadius << " px, ";
    else if (r.psfShape == PsfShape::kernel)
        s << "the kernel given, ";
    s << "sigma " << r.psfSigma << " px";
    return s.str();
}

void explain(std::ostream& log, const std::string& input, const Report& r,
             const std::optional<Report>& after, double seconds)
{
    if (r.gridFound)
        explainGrid(log, input, r.grid);
    if (!r.psfReason.empty())
        log << input << ": " << modelName(r.psfModel) << ": " << r.psfReason << "\n";
    if (r.gaussianResidual > 0 || r.discResidual > 0)
        log << input << ": edge fits: residual " << std::setprecision(4) << r.gaussianResidual
            << " counts as a Gaussian, " << r.discResidual << " as a disc\n";
    if (r.noiseSigma > 0)
        log << input << ": noise " << std::setprecision(4) << r.noiseSigma << " counts: K "
            << r.noiseToSignal << "\n";
    const bool measured = r.psfModel == PsfModel::measured;
    log << input << ": ";
    if (r.pitch.area() > 0)
        log << "pitch " << r.pitch.width << " x " << r.pitch.height << " px, search radius "
            << r.radius << ", " << contrastText(r) << "; ";
    else
        log << "no grid: the contrast is not measured; ";
    if (r.deconvolved)
        log << (measured ? "measured blur: " : r.psfModel == PsfModel::given ? "given: " : "")
            << psfText(r) << "\n";
    else if (measured)
        log << "no blur measured (the edges are sharper than the pixels resolve): returned "
               "without deconvolution\n";
    else
        log << "already sharp: returned without deconvolution\n";
    log << input << ": ";
    if (after)
        log << "after: " << contrastText(*after) << "; ";
    log << "took " << std::fixed << std::setprecision(3) << seconds << " s\n";
    log.unsetf(std::ios::fixed);
    log << std::setprecision(6);
}

}  // namespace

void deblurFile(const Options& options, const cv::Mat& background, const std::string& input,
                const std::string& output, std::ostream& log, MemoryAdmission* admission)
{
    const ImageHeader header = readCheckedHeader(input, options.maxPixels);
    const MemoryAdmission::Ticket memory =
        admission ? admission->admit(peakBytesOf(header)) : MemoryAdmission::Ticket();
    const cv::Mat image = readGray16(input, header);
    if (!background.empty() && background.size() != image.size())
        throw ToolError(kExitUsage, "the background is " + sizeText(background) +
                                        " but the image is " + sizeText(image));

    sorvel::Options call;
    call.noiseToSignal = options.noiseToSignal;
    call.background = background;
    call.psf = options.psf;
    call.sigma = options.sigma;
    call.disc = options.disc;
    call.kernel = options.kernel;
    call.edges = options.edges;
    call.scale = options.scale;
    cv::Mat result;
    Report report;
    const auto start = std::chrono::steady_clock::now();
    try {
        report = options.findGrid ? sorvel::deblur(image, result, call)
                                  : sorvel::deblur(image, result, options.grid, options.corners, call);
    } catch (const cv::Exception& e) {
        if (e.code == cv::Error::StsBadArg)
            throw ToolError(kExitUsage, "invalid parameters: " + e.err);
        throw ToolError(kExitFailure, "the image library refused the image: " + e.err);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Every file is written before any is moved into place: a picture that
    // cannot be written leaves the output as it was.
    TemporaryFile written(output);
    written.write(encodeImage(output, result));
    std::optional<TemporaryFile> picture, gridPicture;
    if (!options.compare.empty()) {
        picture.emplace(options.compare);
        picture->write(encodeImage(options.compare, makeComparePicture(image, result),
                                   {cv::IMWRITE_PNG_COMPRESSION, 9}));
    }
    if (!options.showGrid.empty()) {
        gridPicture.emplace(options.showGrid);
        gridPicture->write(encodeImage(options.showGrid, makeGridPicture(image, report.grid),
                                       {cv::IMWRITE_PNG_COMPRESSION, 9}));
    }
    written.commit();
    if (picture)
        picture->commit();
    if (gridPicture)
        gridPicture->commit();
    if (options.verbose) {
        // The result's contrast, measured where the call measured the input:
        // the table's window for the pitch the call used (nothing else of
        // this report is used).
        // Without a grid (a given PSF needs none) there is no window.
        std::optional<Report> after;
        if (report.pitch.area() > 0) {
            sorvel::Options table;
            table.psf = PsfModel::table;
            const cv::Size cells = report.grid.cells;
            const std::vector<cv::Point> extent = {
                {0, 0}, {report.pitch.width * cells.width, report.pitch.height * cells.height}};
            after = sorvel::measure(result, cells, extent, table);
        }
        explain(log, input, report, after, seconds);
    }
}

bool isUpToDate(const std::string& output, const std::string& input)
{
    namespace fs = std::filesystem;
    const fs::path outputPath = pathFromName(output), inputPath = pathFromName(input);
    std::error_code outputError, inputError;
    const fs::file_time_type written = fs::last_write_time(outputPath, outputError);
    const fs::file_time_type changed = fs::last_write_time(inputPath, inputError);
    return !outputError && !inputError && fs::is_regular_file(outputPath, outputError) &&
           written > changed;
}

}  // namespace sorvel::tool
