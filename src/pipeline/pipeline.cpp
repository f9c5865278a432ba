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
#include "pipeline/varying_deconvolution.h"
#include "pipeline/varying_psf.h"
#include "psf/measured_psf.h"
#include "wiener/psf_placement.h"

namespace sorvel::pipeline {

namespace {

// The frame's straight edges are followed this far along (no pitch bounds
// them), and this many must agree on one blur.
constexpr double kStraightEdgePitch = 64.0;
constexpr int kMinStraightEdges = 12;
// A found lattice's harmonics are read where an affine map (or else a
// homography, resampled) fits its points to this share of its pitch: the
// third harmonic's phases then spread by about 0.4 radians, which loses it
// some 7 %. A chessboard's, read on its diagonals only where its edges
// cannot tell, are its lowest and bear a wider spread, but not a
// resampling: under a strong tilt its diagonals read a disc of 5 px for a
// Gaussian of 1.7.
constexpr double kAffineShare = 0.02;
constexpr double kChessboardAffineShare = 0.05;

struct Measurement {
    Refusal refusal = Refusal::none;
    std::string reason;  // the estimate's, for a blur that cannot be measured
    GridGeometry grid;
    Contrast contrast;
    PsfChoice choice;
    PsfModel model = PsfModel::table;  // the one that chose
    std::string why;                   // the evidence for it
    double gaussianResidual = 0.0, discResidual = 0.0;  // of the edges' fits, when measured
    wiener::WienerNoise noise;         // the K used
    double noiseSigma = 0.0;           // estimated, for K from the noise
    BlurMap map;                       // for the report
    std::optional<VaryingPsf> varying; // tiles that replace `choice`'s PSF
    std::vector<NoiseToSignal> channelK;  // each colour channel's, for Request::channels
};

// The cell pitch the blur estimate compares with distances between edges
// (not truncated): the found grid's own, or the extent over the cells.
double estimatePitch(const Request& r, const GridGeometry& grid)
{
    if (r.lattice)
        return std::min(r.lattice->pitch.x, r.lattice->pitch.y);
    return std::min(static_cast<double>(grid.width) / r.cells.width,
                    static_cast<double>(grid.height) / r.cells.height);
}

// The blur is measured in the corner region; around a found one, a cell
// further on every side: the found region stops short of the pattern's
// outermost cells (a chessboard's outer squares of its paper's colour do not
// show), whose edges are as good as any.
cv::Rect edgeRegion(const Request& r, const GridGeometry& grid)
{
    GridGeometry measured = grid;
    if (r.found) {
        const std::int64_t reach = static_cast<std::int64_t>(std::ceil(std::max(r.found->pitch.x, r.found->pitch.y)));
        measured.left -= reach;
        measured.top -= reach;
        measured.width += 2 * reach;
        measured.height += 2 * reach;
    }
    return regionInside(measured, r.image.size());
}

psf::BlurEstimate estimateBlur(const Request& r, const GridGeometry& grid)
{
    const double pitch = estimatePitch(r, grid);
    // The harmonics are read inside the region itself: beyond it lie the
    // pattern's edge and whatever surrounds it.
    psf::LatticeView lattice;
    lattice.window = regionInside(grid, r.image.size());
    if (r.lattice) {
        // Within the lattice's own block of cells, and of that where one
        // lattice holds, resampled where perspective bends it (none, under a
        // lens's strong bow: the edges alone measure then).
        const bool chessboard = r.lattice->chessboard;
        lattice.resampling = psf::latticeWindow(*r.lattice, lattice.window & r.lattice->region,
                                                chessboard ? kChessboardAffineShare : kAffineShare, !chessboard);
        lattice.window = lattice.resampling.window;
        lattice.pitch = r.lattice->pitch;
        lattice.angleDeg = r.lattice->angleDeg;
    } else {
        lattice.pitch = cv::Point2d(static_cast<double>(grid.width) / r.cells.width,
                                    static_cast<double>(grid.height) / r.cells.height);
    }
    return psf::estimateBlurSigma(psf::ScenePixels(r.image, r.background), edgeRegion(r, grid), pitch,
                                  lattice.window.empty() ? nullptr : &lattice, r.lattice ? &*r.lattice : nullptr);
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

bool agreeWidely(const psf::BlurEstimate& e)
{
    return e.edgesUsed >= kMinStraightEdges && 2 * e.edgesUsed >= e.edgesFitted;
}

// Without a grid, the frame's own straight edges (a board too blurred to
// find, bars, a building) show the blur where many agree on it, the
// slanted-edge way; the grid's reason and the edges' are kept otherwise.
void measureOnStraightEdges(const Request& r, Measurement& m)
{
    const cv::Rect frame(cv::Point(), r.image.size());
    const psf::BlurEstimate e = psf::estimateBlurSigma(psf::ScenePixels(r.image, r.background), frame,
                                                       kStraightEdgePitch);
    m.gaussianResidual = e.gaussianResidual;
    m.discResidual = e.discResidual;
    const bool agreed = e.measured && agreeWidely(e);
    if (agreed || e.sharp) {
        m.model = PsfModel::measured;
        m.choice = measuredChoice(e, r.image.size());
        m.why = agreed ? cv::format("no grid found (%s): the blur was measured on %d straight edges of the frame, %s",
                                    r.noGridReason.c_str(), e.edgesUsed, e.disc ? "a disc" : "a Gaussian")
                       : cv::format("no grid found (%s): the frame's straight edges are sharper than the pixels "
                                    "resolve", r.noGridReason.c_str());
        return;
    }
    m.refusal = Refusal::noGrid;
    m.reason = r.noGridReason + "; nor do the frame's straight edges show one blur (" +
               (e.measured ? cv::format("only %d of %d agree", e.edgesUsed, e.edgesFitted) : e.reason) + ")";
}

// A PSF that varies, from the map's tiles; the middle tile's stands for
// it in the report.
void chooseVarying(const Request& r, const psf::BlurEstimate& e, const psf::BlurField& f, Measurement& m)
{
    m.varying = varyingPsf(f, e, r.image.size(), r.edges);
    const VaryingPsf& v = *m.varying;
    m.model = PsfModel::varying;
    m.choice = v.tiles[static_cast<std::size_t>(v.middle)].choice;
    for (const PsfTile& t : v.tiles)
        m.choice.side = std::max(m.choice.side, t.choice.side);
    m.why = cv::format("the blur varies across the frame from %.2f px at (%.0f, %.0f) to %.2f px at (%.0f, %.0f)%s: "
                       "deconvolved in %d x %d tiles, each with its own PSF and noise-to-signal ratio",
                       f.least, f.leastAt.x, f.leastAt.y, f.most, f.mostAt.x, f.mostAt.y,
                       f.varies ? cv::format(", more than the map's uncertainty (%.2f px)", f.typicalError).c_str()
                                : ", within the map's uncertainty",
                       v.cols, v.rows);
}

// Where the blur map decides: the varying model, and the automatic one
// where the map varies by more than its uncertainty and the edges show no
// blur that differs by direction; the measured model, with one PSF of the
// map's median, where the edges disagree because the blur varies.
bool choseFromMap(const Request& r, const psf::BlurEstimate& e, const psf::BlurField& f, Measurement& m)
{
    const bool mapped = !f.empty() && f.measuredCount() > 0;
    // Edges that agree on a blur by direction, or on a disc (its zero
    // seen in their spectra), describe the frame's blur as one.
    const bool oneShape = e.measured && (e.sigma2 > 0.0 || e.motion || e.disc);
    if (r.psf == PsfModel::varying) {
        if (mapped) {
            chooseVarying(r, e, f, m);
        } else {
            m.refusal = Refusal::blurNotMeasurable;
            m.reason = r.lattice ? "too few of the lattice's edge stretches could be measured for a blur map"
                                 : "no lattice was found in the region to map the blur on";
        }
        return true;
    }
    if (!mapped || !f.varies)
        return false;
    if (r.psf == PsfModel::automatic && !oneShape) {
        chooseVarying(r, e, f, m);
        return true;
    }
    if (r.psf == PsfModel::measured && !e.measured && !e.sharp && !e.unmodelled) {
        m.model = PsfModel::measured;
        m.choice = mapChoice(psf::middleSigma(f), e, r.image.size());
        m.why = cv::format("the edges disagree because the blur varies across the frame, from %.2f to %.2f px: one "
                           "PSF of the map's median", f.least, f.most);
        return true;
    }
    return false;
}

// Chooses the PSF with the measured model, or for automatic with the
// measured one where the scene determines it and the table elsewhere.
void choosePsf(const Request& r, Measurement& m)
{
    if (r.given) {
        m.model = PsfModel::given;
        const GivenCheck check = checkGiven(*r.given, r.image.size());
        if (check.refusal != Refusal::none) {
            m.refusal = check.refusal;
            m.reason = check.reason;
            return;
        }
        m.choice = givenChoice(*r.given, r.image.size());
        return;
    }
    if (r.psf == PsfModel::table && !r.noGrid) {
        m.choice = tableChoice(m.grid, m.contrast);
        return;
    }
    if (r.noGrid) {
        if (r.psf == PsfModel::varying) {
            m.refusal = Refusal::noGrid;
            m.reason = r.noGridReason + "; a PSF that varies needs a lattice to map the blur on";
            return;
        }
        measureOnStraightEdges(r, m);
        return;
    }
    const psf::BlurEstimate estimate = estimateBlur(r, m.grid);
    m.gaussianResidual = estimate.gaussianResidual;
    m.discResidual = estimate.discResidual;
    const psf::BlurField field =
        r.lattice ? blurFieldOf(psf::ScenePixels(r.image, r.background), estimate, *r.lattice,
                                edgeRegion(r, m.grid), estimatePitch(r, m.grid))
                  : psf::BlurField();
    m.map = publicBlurMap(field, estimate);
    if (choseFromMap(r, estimate, field, m))
        return;
    // Without a lattice the region's edges may be anything's (clutter, a
    // photograph without a grid): they count only where many agree.
    if (!r.lattice && estimate.measured && !estimate.fromHarmonics && !agreeWidely(estimate)) {
        m.refusal = Refusal::blurNotMeasurable;
        m.reason = cv::format("no lattice was found in the region, and only %d of its %d edge stretches agree "
                              "on one blur", estimate.edgesUsed, estimate.edgesFitted);
        return;
    }
    if (estimate.measured || estimate.sharp) {
        m.model = PsfModel::measured;
        m.choice = measuredChoice(estimate, r.image.size());
        m.why = !estimate.measured ? "the edges are sharper than the pixels resolve"
                : estimate.fromHarmonics
                    ? cv::format("the blur was measured on the lattice's harmonics, %s",
                                 estimate.disc ? "a disc: they fit one clearly better than a Gaussian"
                                               : "a Gaussian: they fit one clearly better than a disc")
                    : cv::format("the blur was measured on %d edge stretches, %s", estimate.edgesUsed,
                                 estimate.motion ? "a motion blur: one edge direction sharp, the other spread by a streak"
                                 : estimate.sigma2 > 0.0 ? "an elliptical Gaussian: the two edge directions differ"
                                 : estimate.disc ? "a disc: their spectra fall to zero"
                                                 : "a Gaussian: their spectra show no zero");
        return;
    }
    // Neither the measured model nor the automatic one guesses: where the
    // blur cannot be measured (or the edges show one no model describes),
    // the caller is told so, not handed the table's Gaussian (PsfModel::table
    // asks for that).
    m.refusal = Refusal::blurNotMeasurable;
    m.reason = estimate.reason;
}

// Each colour channel's noise term (each tile's, for a PSF that varies,
// and the middle tile's reported), and the noisiest one's as the call's; a
// grey image's own.
void chooseNoise(const Request& r, Measurement& m)
{
    std::vector<NoiseToSignal> k;
    if (m.varying) {
        chooseTileNoise(*m.varying, r);
        k = m.varying->tiles[static_cast<std::size_t>(m.varying->middle)].noise;
    } else if (!r.channels) {
        k = {noiseToSignalFor(r, m.choice, [&] { return psf::ScenePixels(r.image, r.background); })};
    } else {
        k = channelNoiseToSignal(r, m.choice);
    }
    const NoiseToSignal* noisiest = &k.front();
    for (const NoiseToSignal& channel : k)
        if (channel.noiseSigma > noisiest->noiseSigma)
            noisiest = &channel;
    m.noise = noisiest->noise;
    m.noiseSigma = noisiest->noiseSigma;
    if (r.channels)
        m.channelK = std::move(k);
}

Measurement measureRequest(const Request& r)
{
    Measurement m;
    if (r.image.empty()) {
        m.refusal = Refusal::emptyImage;
        return m;
    }
    if (r.noGrid) {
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
    chooseNoise(r, m);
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
        report.measuredSigma = m.choice.measuredSigma;
        report.psfRadius = m.choice.radius;
        report.discRadius = m.choice.discRadius;
        report.lensSigma = m.choice.lensSigma;
        report.psfSigma2 = m.choice.sigma2;
        report.psfAngle = m.choice.angleDeg;
        report.motionLength = m.choice.motionLength;
    }
    report.gaussianResidual = m.gaussianResidual;
    report.discResidual = m.discResidual;
    report.psfModel = m.model;
    report.psfReason = m.why;
    report.blurMap = m.map;
    report.noiseToSignal = m.noise.k;
    report.noiseExponent = m.noise.exponent;
    report.noiseSigma = m.noiseSigma;
    for (const NoiseToSignal& k : m.channelK) {
        report.channelNoiseToSignal.push_back(k.noise.k);
        report.channelNoiseExponent.push_back(k.noise.exponent);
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
    if (m.varying)
        deconvolveVarying(request, *m.varying, dst);
    else if (request.channels)
        deblurChannels(request, m.choice, m.channelK, dst);
    else if (m.choice.deconvolve)
        deconvolveInto(request.image, request.background, m.choice.psf, m.noise, request.edges,
                       request.scale, dst);
    else
        subtractBackground(request.image, request.background, dst);
    return done;
}

}  // namespace sorvel::pipeline
