#include "pipeline/pipeline.h"

#include <algorithm>
#include <limits>

#include "pipeline/blur_estimate.h"
#include "pipeline/deconvolution_stage.h"
#include "pipeline/psf_choice.h"
#include "pipeline/samples.h"
#include "psf/measured_psf.h"
#include "wiener/psf_placement.h"

namespace sorvel::pipeline {

namespace {

struct Measurement {
    Refusal refusal = Refusal::none;
    std::string reason;  // the estimate's, for a blur that cannot be measured
    GridGeometry grid;
    Contrast contrast;
    PsfChoice choice;
};

// The blur of the corner region, in pixels of the cell pitch that the
// extent and the cell counts give (not truncated: the estimate compares it
// with distances between edges).
psf::BlurEstimate estimateBlur(const Request& r, const GridGeometry& grid)
{
    const double pitch = std::min(static_cast<double>(grid.width) / r.cells.width,
                                  static_cast<double>(grid.height) / r.cells.height);
    return psf::estimateBlurSigma(psf::ScenePixels(r.image, r.background),
                                  regionInside(grid, r.image.size()), pitch);
}

Measurement measureRequest(const Request& r)
{
    Measurement m;
    if (r.image.empty()) {
        m.refusal = Refusal::emptyImage;
        return m;
    }
    m.refusal = checkGrid(r.cells, r.corners, r.noiseToSignal, m.grid);
    if (m.refusal != Refusal::none)
        return m;
    if (!r.background.empty() && r.background.size() != r.image.size()) {
        m.refusal = Refusal::backgroundSize;
        return m;
    }
    // Only the window is converted: the contrast needs nothing else.
    const cv::Rect window = searchWindow(r.centreOf, m.grid.radius, r.image.size());
    const cv::Mat background = r.background.empty() ? cv::Mat() : r.background(window);
    m.contrast = measureContrast(toFloatImage(r.image(window), background));
    if (r.psf == PsfModel::measured) {
        const psf::BlurEstimate estimate = estimateBlur(r, m.grid);
        if (!estimate.measured && !estimate.sharp) {
            m.refusal = Refusal::blurNotMeasurable;
            m.reason = estimate.reason;
            return m;
        }
        m.choice = measuredChoice(estimate, r.image.size());
    } else {
        m.choice = tableChoice(m.grid, m.contrast);
    }
    if (m.choice.deconvolve)
        wiener::checkPsfFits(cv::Size(m.choice.gaussian.side, m.choice.gaussian.side),
                             r.image.size());
    return m;
}

double ratioOf(const Contrast& c)
{
    if (!c.valleyFound)
        return 0.0;
    // The peak is positive whenever a valley was found below it.
    return c.valley == 0.0 ? std::numeric_limits<double>::infinity() : c.peak / c.valley;
}

Report reportOf(const Measurement& m)
{
    Report report;
    // Both pitches fit an int: the window, 2 * max(pitch) - 2 wide, fits
    // the image.
    report.pitch = cv::Size(static_cast<int>(m.grid.pitchX), static_cast<int>(m.grid.pitchY));
    report.radius = static_cast<int>(m.grid.radius);
    report.peak = m.contrast.peak;
    report.valley = m.contrast.valleyFound ? m.contrast.valley : 0.0;
    report.ratio = ratioOf(m.contrast);
    report.deconvolved = m.choice.deconvolve;
    if (m.choice.deconvolve) {
        report.psfSize = m.choice.gaussian.side;
        report.psfSigma = m.choice.sigma;
    }
    return report;
}

Outcome refused(const Measurement& m)
{
    Outcome o;
    o.refusal = m.refusal;
    o.reason = m.reason;
    return o;
}

}  // namespace

Outcome measure(const Request& request)
{
    const Measurement m = measureRequest(request);
    if (m.refusal != Refusal::none)
        return refused(m);
    return {Refusal::none, {}, reportOf(m)};
}

Outcome deblur(const Request& request, cv::Mat& dst)
{
    const Measurement m = measureRequest(request);
    if (m.refusal != Refusal::none)
        return refused(m);
    if (dst.empty())
        dst.create(request.image.size(), CV_16UC1);
    if (m.choice.deconvolve)
        deconvolveInto(request.image, request.background, m.choice.gaussian,
                       request.noiseToSignal, request.edges, dst);
    else
        subtractBackground(request.image, request.background, dst);
    return {Refusal::none, {}, reportOf(m)};
}

}  // namespace sorvel::pipeline
