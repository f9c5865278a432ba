#include "pipeline/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "pipeline/blur_estimate.h"
#include "pipeline/channel_stage.h"
#include "pipeline/deconvolution_stage.h"
#include "pipeline/noise_to_signal.h"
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
    PsfModel model = PsfModel::table;  // the one that chose
    std::string why;                   // automatic's reason for it
    double gaussianResidual = 0.0, discResidual = 0.0;  // of the edges' fits, when measured
    double k = 0.0;                    // the K used
    double noiseSigma = 0.0;           // estimated, for K from the noise
    std::vector<NoiseToSignal> channelK;  // each colour channel's, for Request::channels
};

// The cell pitch the blur estimate compares with distances between edges
// (not truncated): the found grid's own, or the extent over the cells.
double estimatePitch(const Request& r, const GridGeometry& grid)
{
    if (r.found)
        return std::min(r.found->pitch.x, r.found->pitch.y);
    return std::min(static_cast<double>(grid.width) / r.cells.width,
                    static_cast<double>(grid.height) / r.cells.height);
}

// The blur is measured in the corner region; around a found one, a cell
// further on every side: the found region stops short of the pattern's
// outermost cells (a chessboard's outer squares of its paper's colour do not
// show), whose edges are as good as any.
psf::BlurEstimate estimateBlur(const Request& r, const GridGeometry& grid)
{
    const double pitch = estimatePitch(r, grid);
    GridGeometry measured = grid;
    if (r.found) {
        const std::int64_t reach = static_cast<std::int64_t>(std::ceil(std::max(r.found->pitch.x, r.found->pitch.y)));
        measured.left -= reach;
        measured.top -= reach;
        measured.width += 2 * reach;
        measured.height += 2 * reach;
    }
    // The harmonics are read inside the region itself: beyond it lie the
    // pattern's edge and whatever surrounds it.
    psf::LatticeView lattice;
    lattice.window = regionInside(grid, r.image.size());
    if (r.found) {
        lattice.pitch = r.found->pitch;
        lattice.angleDeg = r.found->angle;
    } else {
        lattice.pitch = cv::Point2d(static_cast<double>(grid.width) / r.cells.width,
                                    static_cast<double>(grid.height) / r.cells.height);
    }
    return psf::estimateBlurSigma(psf::ScenePixels(r.image, r.background),
                                  regionInside(measured, r.image.size()), pitch, &lattice);
}

// The checks of the grid and K, in the class's order for a given grid.
Refusal checkRequest(const Request& r, GridGeometry& grid)
{
    if (!r.found)
        return checkGrid(r.cells, r.corners, r.noiseToSignal, grid);
    if (!isValidNoiseToSignal(r.noiseToSignal))
        return Refusal::invalidNoiseToSignal;
    grid = foundGeometry(*r.found);
    return Refusal::none;
}

// Chooses the PSF with the measured model, or for automatic with the
// measured one where the scene determines it and the table elsewhere.
void choosePsf(const Request& r, Measurement& m)
{
    if (r.given) {
        m.model = PsfModel::given;
        m.reason = givenPsfTooLarge(*r.given, r.image.size());
        if (!m.reason.empty()) {
            m.refusal = Refusal::givenPsfTooLarge;
            return;
        }
        m.choice = givenChoice(*r.given, r.image.size());
        return;
    }
    if (r.psf == PsfModel::table) {
        m.choice = tableChoice(m.grid, m.contrast);
        return;
    }
    const psf::BlurEstimate estimate = estimateBlur(r, m.grid);
    m.gaussianResidual = estimate.gaussianResidual;
    m.discResidual = estimate.discResidual;
    if (estimate.measured || estimate.sharp) {
        m.model = PsfModel::measured;
        m.choice = measuredChoice(estimate, r.image.size());
        m.why = !estimate.measured ? "the edges are sharper than the pixels resolve"
                : estimate.fromHarmonics
                    ? cv::format("the blur was measured on the lattice's harmonics, %s",
                                 estimate.disc ? "a disc: they fit one clearly better than a Gaussian"
                                               : "a Gaussian: they fit one clearly better than a disc")
                    : cv::format("the blur was measured on %d edge stretches, %s", estimate.edgesUsed,
                                 estimate.disc ? "a disc: their spectra fall to zero"
                                               : "a Gaussian: their spectra show no zero");
        return;
    }
    if (r.psf == PsfModel::measured) {
        m.refusal = Refusal::blurNotMeasurable;
        m.reason = estimate.reason;
        return;
    }
    m.choice = tableChoice(m.grid, m.contrast);
    m.why = "no blur can be measured (" + estimate.reason + "): the blur table was used";
}

Measurement measureRequest(const Request& r)
{
    Measurement m;
    if (r.image.empty()) {
        m.refusal = Refusal::emptyImage;
        return m;
    }
    if (r.noGrid) {
        CV_Assert(r.given);
        if (!isValidNoiseToSignal(r.noiseToSignal))
            m.refusal = Refusal::invalidNoiseToSignal;
    } else {
        m.refusal = checkRequest(r, m.grid);
    }
    if (m.refusal != Refusal::none)
        return m;
    if (!r.background.empty() && r.background.size() != r.image.size()) {
        m.refusal = Refusal::backgroundSize;
        return m;
    }
    if (!r.noGrid) {
        // Only the window is converted: the contrast needs nothing else.
        const cv::Rect window = searchWindow(r.centreOf, m.grid.radius, r.image.size());
        const cv::Mat background = r.background.empty() ? cv::Mat() : r.background(window);
        m.contrast = measureContrast(toFloatImage(r.image(window), background));
    }
    choosePsf(r, m);
    if (m.refusal != Refusal::none)
        return m;
    if (m.choice.deconvolve)
        wiener::checkPsfFits(m.choice.psf.size(), r.image.size());
    if (r.channels) {
        m.channelK = channelNoiseToSignal(r);
        for (const NoiseToSignal& k : m.channelK) {
            m.k = std::max(m.k, k.k);
            m.noiseSigma = std::max(m.noiseSigma, k.noiseSigma);
        }
    } else {
        const NoiseToSignal k =
            noiseToSignalFor(r, [&] { return psf::ScenePixels(r.image, r.background); });
        m.k = k.k;
        m.noiseSigma = k.noiseSigma;
    }
    return m;
}

double ratioOf(const Contrast& c)
{
    if (!c.valleyFound)
        return 0.0;
    // The peak is positive whenever a valley was found below it.
    return c.valley == 0.0 ? std::numeric_limits<double>::infinity() : c.peak / c.valley;
}

Report reportOf(const Request& r, const Measurement& m)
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
        report.psfSize = m.choice.side;
        report.psfShape = m.choice.shape;
        report.psfSigma = m.choice.sigma;
        report.psfRadius = m.choice.radius;
    }
    report.gaussianResidual = m.gaussianResidual;
    report.discResidual = m.discResidual;
    report.psfModel = m.model;
    report.psfReason = m.why;
    report.noiseToSignal = m.k;
    report.noiseSigma = m.noiseSigma;
    for (const NoiseToSignal& k : m.channelK) {
        report.channelNoiseToSignal.push_back(k.k);
        report.channelNoiseSigma.push_back(k.noiseSigma);
    }
    report.gridFound = r.found.has_value();
    if (!r.noGrid)
        report.grid = r.found ? *r.found : givenGrid(r.cells, r.corners, m.grid);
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
    return {Refusal::none, {}, reportOf(request, m)};
}

Outcome deblur(const Request& request, cv::Mat& dst)
{
    const Measurement m = measureRequest(request);
    if (m.refusal != Refusal::none)
        return refused(m);
    // The report is made first: it allocates, and nothing may fail once
    // `dst` is being written.
    Outcome done{Refusal::none, {}, reportOf(request, m)};
    if (dst.empty())
        dst.create(request.image.size(), request.channels ? request.channels->image.type() : CV_16UC1);
    if (request.channels)
        deblurChannels(request, m.choice, m.channelK, dst);
    else if (m.choice.deconvolve)
        deconvolveInto(request.image, request.background, m.choice.psf, m.k, request.edges,
                       request.scale, dst);
    else
        subtractBackground(request.image, request.background, dst);
    return done;
}

}  // namespace sorvel::pipeline
