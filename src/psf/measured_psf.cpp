#include "psf/measured_psf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <cstdio>
#include <cstdlib>

#include "parallel/stripes.h"
#include "psf/blur_shape.h"
#include "psf/edge_band.h"
#include "psf/edge_profile_fit.h"
#include "psf/edge_segments.h"
#include "psf/harmonic_blur.h"
#include "psf/lattice_edges.h"
#include "psf/noise_estimate.h"

namespace sorvel::psf {

namespace {

constexpr int kMaxSegments = 160;      // bounds the cost whatever the image size
constexpr int kMinEdges = 6;
constexpr double kMinContrast = 12.0;  // edge step over the fit's residual RMS
// Pure Gaussian noise spreads over about 4.1 sigma between its 2nd and 98th
// percentiles; dense sharp edges inflate the difference-based noise figure,
// so the bar sits only a little above that.
constexpr double kMinSpreadOverNoise = 6.0;
// A 10 % change of sigma must move the re-fitted model by this share of the
// edge step (an isolated edge gives about 0.7 %): below it, the profile
// cannot tell the blur from the spacing and contrast of overlapping edges,
// and small model errors would decide the answer.
constexpr double kMinSensitivity = 0.002;
constexpr double kMaxRelativeError = 0.1;
// The central edge must reach a plateau on at least one side (its neighbour
// there 4 sigma away or more) and keep 2.5 sigma from the other: closer
// edges merge into a near-sinusoid whose fitted sigma drifts low however
// many profiles are combined.
constexpr double kPlateauSpacing = 4.0;
constexpr double kMinSpacing = 2.5;
// A grid repeats every pitch, so no plateau is wider than one: a sigma above
// a quarter of the pitch cannot pass the spacing test on a grid edge.
constexpr double kMaxSigmaPerPitch = 0.25;
// A step of less than this share of the scene's contrast is a ripple of
// merged edges (diagonal ones in a blurred grid of squares, say), not an
// edge between the scene's two levels.
constexpr double kMinStepShare = 0.4;
// A bent edge (a dot's rim) is still a blurred step across, shifted inward
// by sigma^2 / 2r and widened to sigma^2 + sigma^4 / 2r^2 (the rim's
// sagitta varies across the blur's footprint), which is corrected for while
// sigma / r stays below this. Sharper bends are rounded corners of small
// blurred features, whose profile is no blurred step.
constexpr double kMaxBendPerSigma = 0.35;
constexpr double kInlierBand = 0.1;    // relative distance from the median kept
// An edge direction holds the normals within this of its own (radians).
constexpr double kFamilyReach = CV_PI / 8.0;
// Two directions' widths differ where they do by this share of the wider,
// beside three standard errors: the pixel grid alone makes axis-aligned
// and slanted edges read a few per cent apart.
constexpr double kLeastAnisotropy = 0.1;
// Where the two normals make with the image's axes a cos(2 t) below this,
// they tell nothing of an ellipse along the axes.
constexpr double kLeastAxisTell = 0.3;
// A motion's streak across an edge direction tells its length from this
// long (pixels; shorter ones look like the optics' blur).
constexpr double kLeastStreakShown = 3.0;
// Edges across the agreeing direction count as wider from this share of
// its width.
constexpr double kWiderAcross = 1.5;
// A Gaussian misses edges that are none by more than this misfit per bin
// (the shape fits' bar, blur_shape.cpp).
constexpr double kDefocusShown = 2.0;
// The normals tell the three moments where the normal equations' smallest
// eigenvalue is this share of the largest at least; an ellipse is taken
// where it leaves this share of one width's squared misfit at most.
constexpr double kLeastMomentsTold = 0.003;
constexpr double kEllipseGain = 0.25;
// Below about half a pixel a step spans one or two samples and its width is
// not resolved: such a scene is sharp rather than unmeasurable.
constexpr double kSharpSigma = 0.5;
// A pixel's square, as a spread across an edge of any direction; and the
// least variance a measured blur keeps once it is taken off.
constexpr double kPixelVariance = 1.0 / 12.0;
constexpr double kLeastVariance = 0.01;
// The harmonics are read over at most this square of the lattice's window:
// enough periods for the noise to average out, few enough that a mild
// perspective does not smear them.
constexpr int kMostHarmonicWindow = 512;

double medianOf(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

struct EdgeMeasure {
    enum class Outcome { notFitted, lowContrast, curved, crowded, ambiguous, imprecise, usable };
    Outcome outcome = Outcome::notFitted;
    double sigma = 0.0;
    double error = 0.0;
    double residual = 0.0;
    double step = 0.0;
    cv::Point2d normal;  // the edge stretch's, toward its brighter side
    cv::Point2d centre;  // and its middle and half its length along the edge
    double halfLength = 0.0;
    // A usable edge's band and fit, for its line spread and the disc's fit.
    EdgeBand band;
    ProfileFit fit;
};

// The spacing test above, for the fitted edge nearest the band's centre. A
// side without a neighbour counts as a plateau only where the window shows
// 3 sigma of it.
bool isCrowded(const ProfileFit& fit, const EdgeBand& band, double pitch)
{
    if (fit.sigma > kMaxSigmaPerPitch * pitch)
        return true;
    const std::vector<double>& t = fit.positions;
    std::size_t c = 0;
    for (std::size_t k = 1; k < t.size(); ++k)
        if (std::abs(t[k]) < std::abs(t[c]))
            c = k;
    const double seen = 3.0 * fit.sigma;
    const double open = HUGE_VAL;
    const double left = c > 0 ? t[c] - t[c - 1] : (t[c] - band.windowLow >= seen ? open : 0.0);
    const double right = c + 1 < t.size() ? t[c + 1] - t[c]
                                          : (band.windowHigh - t[c] >= seen ? open : 0.0);
    const double nearest = std::min(c > 0 ? left : open, c + 1 < t.size() ? right : open);
    return std::max(left, right) < kPlateauSpacing * fit.sigma || nearest < kMinSpacing * fit.sigma;
}

EdgeMeasure measureEdge(const ScenePixels& image, const EdgeSegment& segment, double pitch,
                        double contrast)
{
    using Outcome = EdgeMeasure::Outcome;
    EdgeMeasure m;
    m.normal = segment.normal;
    m.centre = segment.centre;
    m.halfLength = segment.halfLength;
    EdgeBand band;
    if (!sampleEdgeBand(image, segment, pitch, 0.0, band))
        return m;
    ProfileFit fit = fitEdgeProfile(band.samples, band.edges, band.firstSign, band.sigma,
                                    band.windowHigh - band.windowLow);
    // The window and the edges it holds were chosen for the starting sigma;
    // when the fit lands far from it, choose them again for the fitted one.
    if (fit.converged && std::abs(fit.sigma / band.sigma - 1.0) > 0.2) {
        if (!sampleEdgeBand(image, segment, pitch, fit.sigma, band))
            return m;
        fit = fitEdgeProfile(band.samples, band.edges, band.firstSign, band.sigma,
                             band.windowHigh - band.windowLow);
    }
    if (!fit.converged)
        return m;
    const double bend = segment.curvature * fit.sigma;
    m.sigma = fit.sigma * std::sqrt(std::max(0.0, 1.0 - 0.5 * bend * bend));
    m.error = fit.sigmaError;
    m.residual = fit.residualRms;
    m.step = std::abs(fit.step);
    if (!(std::abs(fit.step) > kMinContrast * fit.residualRms) ||
        !(std::abs(fit.step) >= kMinStepShare * contrast))
        m.outcome = Outcome::lowContrast;
    else if (!(segment.curvature * fit.sigma <= kMaxBendPerSigma))
        m.outcome = Outcome::curved;
    else if (isCrowded(fit, band, pitch))
        m.outcome = Outcome::crowded;
    else if (!(fit.sensitivity >= kMinSensitivity))
        m.outcome = Outcome::ambiguous;
    else if (!(fit.sigmaError <= kMaxRelativeError * fit.sigma))
        m.outcome = Outcome::imprecise;
    else
        m.outcome = Outcome::usable;
    if (m.outcome == Outcome::usable) {
        m.band = std::move(band);
        m.fit = std::move(fit);
    }
    return m;
}

double weight(const EdgeMeasure& m)
{
    // The floor keeps one very clean edge from outweighing all the others.
    const double floor = 0.01 * m.sigma;
    return 1.0 / (m.error * m.error + floor * floor);
}

double weightedMedian(std::vector<EdgeMeasure> m)
{
    std::sort(m.begin(), m.end(), [](const EdgeMeasure& a, const EdgeMeasure& b) { return a.sigma < b.sigma; });
    double total = 0.0;
    for (const EdgeMeasure& x : m)
        total += weight(x);
    double run = 0.0;
    for (const EdgeMeasure& x : m) {
        run += weight(x);
        if (run >= 0.5 * total)
            return x.sigma;
    }
    return m.back().sigma;
}

struct Refusal {
    std::string reason;
    bool sharp = false;
    bool unmodelled = false;
};

double normalAngle(const EdgeMeasure& m)
{
    return std::atan2(m.normal.y, m.normal.x);
}

// The normals' dominant orientation, folded to a quarter turn (radians,
// weighed by `weigh`): a grid's two edge directions are one.
template <class Weigh>
double dominantNormal(const std::vector<EdgeMeasure>& measures, Weigh weigh)
{
    double c = 0.0, s = 0.0;
    for (const EdgeMeasure& m : measures) {
        c += weigh(m) * std::cos(4.0 * normalAngle(m));
        s += weigh(m) * std::sin(4.0 * normalAngle(m));
    }
    return 0.25 * std::atan2(s, c);
}

// The normal's turn from `dominant`, in [0, pi/2].
double turnFrom(const EdgeMeasure& m, double dominant)
{
    return std::abs(std::remainder(normalAngle(m) - dominant, CV_PI));
}

// Whether the sharp fits all lie across one direction while the fitted
// edges across the other are not sharp: a blur along one direction only.
bool sharpOneWayOnly(const std::vector<EdgeMeasure>& all)
{
    using Outcome = EdgeMeasure::Outcome;
    std::vector<EdgeMeasure> sharp, blurred;
    for (const EdgeMeasure& m : all) {
        if (m.outcome == Outcome::notFitted)
            continue;
        (m.sigma < kSharpSigma && m.outcome != Outcome::lowContrast && m.outcome != Outcome::curved ? sharp : blurred)
            .push_back(m);
    }
    const double dominant = dominantNormal(sharp, [](const EdgeMeasure&) { return 1.0; });
    auto acrossTheSharp = [&](const EdgeMeasure& m) { return turnFrom(m, dominant) >= 0.5 * CV_PI - kFamilyReach; };
    const long sharpAcross = std::count_if(sharp.begin(), sharp.end(), acrossTheSharp);
    const long blurredAcross = std::count_if(blurred.begin(), blurred.end(), acrossTheSharp);
    return sharpAcross == 0 && blurredAcross >= kMinEdges / 2;
}

Refusal refusal(const std::vector<EdgeMeasure>& all, double pitch)
{
    using Outcome = EdgeMeasure::Outcome;
    auto count = [&](Outcome o) {
        // At most a few hundred stretches: an int holds the count.
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [&](const EdgeMeasure& m) { return m.outcome == o; }));
    };
    const int fitted = static_cast<int>(all.size()) - count(Outcome::notFitted);
    if (all.empty())
        return {"no straight edge found in the region (flat or featureless)"};
    if (fitted < kMinEdges)
        return {cv::format("only %d of %d edge stretches could be fitted; at least %d are needed",
                           fitted, static_cast<int>(all.size()), kMinEdges)};
    // Sharp means most fits are clean steps narrower than a pixel resolves.
    // Ripples and bent rims do not count: their corrected sigma can be 0
    // however blurred the scene.
    const long sharp = std::count_if(all.begin(), all.end(), [](const EdgeMeasure& m) {
        return m.outcome != Outcome::notFitted && m.outcome != Outcome::lowContrast &&
               m.outcome != Outcome::curved && m.sigma < kSharpSigma;
    });
    if (sharp >= kMinEdges && 2 * sharp >= fitted) {
        if (sharpOneWayOnly(all))
            return {"the edges of one direction are sharp and those across them too blurred to be fitted: "
                    "a blur that differs by direction (a motion's?) the estimate cannot model",
                    false, true};
        return {"the edges are sharper than the pixels can resolve: there is no blur to measure",
                true};
    }
    if (count(Outcome::curved) >= fitted / 2)
        return {"the edges are too short or too curved for their blur to be measured"};
    if (count(Outcome::lowContrast) >= fitted / 2)
        return {"the edges do not stand out from the noise"};
    if (count(Outcome::crowded) + count(Outcome::ambiguous) >= fitted / 2)
        return {cv::format("the edges are too close for their blur (pitch %.1f px): the blur "
                           "cannot be told apart from the spacing and contrast of the pattern",
                           pitch)};
    return {cv::format("too few edges give a consistent blur (%d usable of %d fitted)",
                       count(Outcome::usable), fitted)};
}

struct Levels {
    double contrast = 0.0;  // spread between the 2nd and 98th percentiles
    double noise = 0.0;     // from neighbour differences, robustly
};

// Every pixel of a small region; of a larger one, one pixel in each cell of
// a 128 x 128 division, at a position within the cell that the R2
// low-discrepancy sequence moves from cell to cell. A regular lattice would
// fall in step with the grid (a step of twice the pitch sees one colour of
// a chessboard only). Rows of cells are read in parallel, each into its own
// slots.
Levels sceneLevels(const ScenePixels& image, cv::Rect region)
{
    constexpr int kDivisions = 128;
    const bool whole = static_cast<std::int64_t>(region.width) * region.height <=
                       static_cast<std::int64_t>(kDivisions) * kDivisions;
    const int across = whole ? region.width : kDivisions;
    const int down = whole ? region.height : kDivisions;
    const std::size_t count = static_cast<std::size_t>(across) * static_cast<std::size_t>(down);
    std::vector<double> v(count), diff(count);
    // 1 / g and 1 / g^2 for g the plastic number, the root of g^3 = g + 1.
    constexpr double a1 = 0.7548776662466927, a2 = 0.5698402909980532;
    const double cellW = static_cast<double>(region.width) / across;
    const double cellH = static_cast<double>(region.height) / down;
    cv::parallel_for_(cv::Range(0, down), [&](const cv::Range& range) {
        for (int j = range.start; j < range.end; ++j) {
            // The cells of a row share one image row, at its first cell's jitter.
            const std::size_t first = static_cast<std::size_t>(j) * across;
            const double w = whole ? 0.0 : std::fmod(0.5 + a2 * static_cast<double>(first), 1.0);
            const int y = region.y + std::min(region.height - 1, static_cast<int>((j + w) * cellH));
            const ScenePixels::Row row = image.row(y);
            for (int i = 0; i < across; ++i) {
                const double u =
                    whole ? 0.0 : std::fmod(0.5 + a1 * static_cast<double>(first + i), 1.0);
                const int x = region.x + std::min(region.width - 1, static_cast<int>((i + u) * cellW));
                const int next = x + 1 < region.x + region.width ? x + 1 : x - 1;
                v[first + i] = row[x];
                diff[first + i] = std::abs(static_cast<double>(row[next]) - row[x]);
            }
        }
    });
    Levels l;
    const std::size_t lo = v.size() / 50, hi = v.size() - 1 - v.size() / 50;
    std::nth_element(v.begin(), v.begin() + lo, v.end());
    const double low = v[lo];
    std::nth_element(v.begin(), v.begin() + hi, v.end());
    l.contrast = v[hi] - low;
    // Median |difference| of two noisy samples: 0.954 sigma.
    l.noise = diff.empty() ? 0.0 : medianOf(diff) / 0.954;
    return l;
}

// Every segment fitted, at its own pitch where it has one; each writes only
// its own slot, in segment order, so threads change the speed, never the
// answer.
std::vector<EdgeMeasure> measureEdges(const ScenePixels& image, const std::vector<EdgeSegment>& segments,
                                      double pitch, double contrast)
{
    std::vector<EdgeMeasure> all(segments.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(segments.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            const EdgeSegment& s = segments[i];
            all[i] = measureEdge(image, s, s.pitch > 0.0 ? s.pitch : pitch, contrast);
        }
    });
    return all;
}

// The usable measures, less those that fit much worse than is typical of
// their direction: they cross something the model does not describe (a
// corner, a textured edge); a blur that differs by direction fits one
// direction's edges worse than the other's. Empty when fewer than a third
// of the fitted profiles are usable: the few that pass are then more
// likely flukes of a scene the model does not describe than a measurement.
std::vector<EdgeMeasure> usableMeasures(const std::vector<EdgeMeasure>& all, int fitted)
{
    std::vector<EdgeMeasure> usable;
    for (const EdgeMeasure& m : all)
        if (m.outcome == EdgeMeasure::Outcome::usable)
            usable.push_back(m);
    if (usable.empty() || 3 * static_cast<int>(usable.size()) < fitted)
        return {};
    const double dominant = dominantNormal(usable, [](const EdgeMeasure&) { return 1.0; });
    auto across = [&](const EdgeMeasure& m) { return turnFrom(m, dominant) > 0.25 * CV_PI; };
    double typical[2];
    for (int family = 0; family < 2; ++family) {
        std::vector<double> residuals;
        for (const EdgeMeasure& m : usable)
            if (across(m) == (family == 1))
                residuals.push_back(m.residual);
        typical[family] = residuals.empty() ? 0.0 : medianOf(residuals);
    }
    usable.erase(std::remove_if(usable.begin(), usable.end(),
                                [&](const EdgeMeasure& m) { return m.residual > 3.0 * typical[across(m) ? 1 : 0]; }),
                 usable.end());
    return usable;
}

bool isInlier(const EdgeMeasure& m, double median)
{
    return std::abs(m.sigma - median) <= std::max(3.0 * m.error, kInlierBand * median);
}

// The line spreads of the measures that agree (each into its own slot, in
// the edges' order), for the shape fits, with those measures.
struct Spreads {
    std::vector<const EdgeMeasure*> inliers;
    std::vector<LineSpread> spreads;
    std::vector<double> weights;
};

Spreads agreeingSpreads(const std::vector<EdgeMeasure>& measures, double median)
{
    Spreads s;
    for (const EdgeMeasure& m : measures)
        if (isInlier(m, median))
            s.inliers.push_back(&m);
    s.spreads.assign(s.inliers.size(), {});
    s.weights.assign(s.inliers.size(), 0.0);
    parallel::forEachStripe(static_cast<int>(s.inliers.size()), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            s.spreads[i] = lineSpread(s.inliers[i]->band, s.inliers[i]->fit);
            s.weights[i] = s.inliers[i]->step * s.inliers[i]->step;
        }
    });
    return s;
}

// Gaussian or disc, from the agreeing edges' line spreads; with a disc, its
// radius and the residual of its fit beside the Gaussian's.
void decideShape(const std::vector<EdgeMeasure>& usable, double median, BlurEstimate& result)
{
    const Spreads agreeing = agreeingSpreads(usable, median);
    const std::vector<const EdgeMeasure*>& inliers = agreeing.inliers;
    const std::vector<LineSpread>& spreads = agreeing.spreads;
    const int n = static_cast<int>(inliers.size());
    const BlurShape shape = blurShape(spreads, agreeing.weights, result.sigma);
    result.shapeTold = std::any_of(spreads.begin(), spreads.end(),
                                   [](const LineSpread& l) { return !l.spectrum.empty(); });
    result.gaussianResidual = result.noise;
    result.zero = shape.zero;
    const double radius = shape.disc ? shape.radius : 2.0 * result.sigma;  // a disc's sigma is r / 2
    std::vector<double> residuals(inliers.size());
    parallel::forEachStripe(n, [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            residuals[i] = discResidual(inliers[i]->band, inliers[i]->fit, radius);
    });
    result.discResidual = medianOf(residuals);
    if (shape.disc) {
        result.disc = true;
        result.radius = shape.radius;
        result.lensSigma = shape.lensSigma;
    }
}

// The measures near their weighted median and their weighted mean: the
// width they agree on, with its standard error.
struct Agreement {
    double median = 0.0, sigma = 0.0, standardError = 0.0;
    int inliers = 0;
    double residual = 0.0, step = 0.0;  // medians of the inliers'
};

Agreement agreeOn(const std::vector<EdgeMeasure>& measures)
{
    Agreement a;
    if (measures.empty())
        return a;
    a.median = weightedMedian(measures);
    double sumW = 0.0, sumWS = 0.0;
    std::vector<double> residuals, steps;
    for (const EdgeMeasure& m : measures) {
        if (!isInlier(m, a.median))
            continue;
        sumW += weight(m);
        sumWS += weight(m) * m.sigma;
        residuals.push_back(m.residual);
        steps.push_back(m.step);
    }
    a.inliers = static_cast<int>(steps.size());
    if (a.inliers == 0)
        return a;
    a.sigma = sumWS / sumW;
    double scatter = 0.0;
    for (const EdgeMeasure& m : measures)
        if (isInlier(m, a.median))
            scatter += weight(m) * (m.sigma - a.sigma) * (m.sigma - a.sigma);
    a.standardError = std::sqrt(scatter / sumW / std::max(1, a.inliers - 1));
    a.residual = medianOf(residuals);
    a.step = medianOf(steps);
    return a;
}

// Whether enough of the measures agree: six, and half of them.
bool agreed(const Agreement& a, std::size_t measures)
{
    return a.inliers >= kMinEdges && 2 * a.inliers >= static_cast<int>(measures);
}

// The profiles are of pixels, each the mean over its square: they show
// the blur and the pixel's own spread (variance 1/12 across any edge), but
// the image's sharp scene is of such pixels too, so only the blur is to be
// undone.
double withoutPixel(double sigma)
{
    return std::sqrt(std::max(sigma * sigma - kPixelVariance, kLeastVariance));
}

std::vector<EdgeWidth> widthsOf(const std::vector<EdgeMeasure>& usable)
{
    std::vector<EdgeWidth> widths;
    for (const EdgeMeasure& m : usable)
        widths.push_back({m.centre, m.halfLength * cv::Point2d(-m.normal.y, m.normal.x), withoutPixel(m.sigma),
                          m.error});
    return widths;
}

// Weighted mean of the measures near their weighted median, or a refusal
// when too few of them agree.
void combine(const std::vector<EdgeMeasure>& usable, BlurEstimate& result)
{
    const Agreement a = agreeOn(usable);
    if (!agreed(a, usable.size())) {
        result.reason = cv::format("the edges disagree about the blur: only %d of %zu agree "
                                   "within 10 %% of %.2f px",
                                   a.inliers, usable.size(), a.median);
        return;
    }
    result.measured = true;
    result.sigma = a.sigma;
    result.standardError = a.standardError;
    result.edgesUsed = a.inliers;
    result.noise = a.residual;
    result.step = a.step;
    decideShape(usable, a.median, result);
    result.sigma = withoutPixel(result.sigma);
}

// The grid's two edge directions: each usable measure by its normal, within
// 22.5 degrees of the dominant orientation (folded to a quarter turn) or of
// the one across it; others (a dot's rim between them) in neither.
struct Directions {
    std::vector<EdgeMeasure> first, second;
    double angleDeg = 0.0;  // the first's normal, from x toward y, in (-45, 45]
};

Directions splitByDirection(const std::vector<EdgeMeasure>& usable)
{
    Directions d;
    const double dominant = dominantNormal(usable, weight);
    d.angleDeg = dominant * 180.0 / CV_PI;
    for (const EdgeMeasure& m : usable) {
        const double turn = turnFrom(m, dominant);
        if (turn <= kFamilyReach)
            d.first.push_back(m);
        else if (turn >= 0.5 * CV_PI - kFamilyReach)
            d.second.push_back(m);
    }
    return d;
}

// Whether two directions' widths differ by more than their uncertainty:
// three standard errors, and a share of the wider.
bool differ(const Agreement& a, const Agreement& b)
{
    const double gap = std::abs(a.sigma - b.sigma);
    return gap > 3.0 * std::hypot(a.standardError, b.standardError) &&
           gap > kLeastAnisotropy * std::max(a.sigma, b.sigma);
}

StreakShape streakOf(const std::vector<EdgeMeasure>& measures, const Agreement& a)
{
    const Spreads agreeing = agreeingSpreads(measures, a.median);
    return streakShape(agreeing.spreads, agreeing.weights, a.sigma);
}

// An angle in degrees folded to (-90, 90].
double foldedAngle(double deg)
{
    double a = std::remainder(deg, 180.0);
    return a <= -90.0 ? a + 180.0 : a;
}

// Two directions tell two of a blur's three second moments; the third is
// taken from the image's axes, along which a camera's shake and its
// sensor's blur run, where they fit: the ellipse along x and y whose
// projections on the two normals (angle `first` and across it) are the
// variances `a` and `b`. False near 45 degrees, where they tell nothing of
// it, or where no such ellipse has them.
bool alongTheAxes(double first, double a, double b, double& vx, double& vy)
{
    const double t = first * CV_PI / 180.0, c2 = std::cos(t) * std::cos(t), s2 = 1.0 - c2;
    const double det = c2 * c2 - s2 * s2;  // cos(2 t)
    if (!(std::abs(det) >= kLeastAxisTell))
        return false;
    vx = (c2 * a - s2 * b) / det;
    vy = (c2 * b - s2 * a) / det;
    return vx >= kLeastVariance && vy >= kLeastVariance;
}

// An elliptical Gaussian with the two directions' widths: along the image's
// axes where they fit, else along the two directions.
void ellipse(double first, double a, double b, BlurEstimate& result)
{
    double vx = 0.0, vy = 0.0;
    if (alongTheAxes(first, a, b, vx, vy)) {
        result.sigma = std::sqrt(std::max(vx, vy));
        result.sigma2 = std::sqrt(std::min(vx, vy));
        result.angleDeg = vx >= vy ? 0.0 : 90.0;
        return;
    }
    result.sigma = std::sqrt(std::max(a, b));
    result.sigma2 = std::sqrt(std::min(a, b));
    result.angleDeg = foldedAngle(a >= b ? first : first + 90.0);
}

// A motion shows a streak across the wider direction's edges, `wide`
// pixels long, and one of `narrow` across the other's (0 where they show
// none: an edge that sharp tells lengths from kLeastStreakShown). Two
// directions tell the motion's angle to their normals but not its sign:
// it runs along the wider's normal where the other shows no streak, and
// where it shows one, either way round; false then.
bool motionDirection(double wideAngle, double wide, double narrow, double& angle, double& length)
{
    if (narrow > 0.0)
        return false;
    angle = foldedAngle(wideAngle);
    length = wide;
    return true;
}

// Whether the edges across an ellipse's long axis are Gaussian (their fit
// by a streak tried, none shown): else neither model describes them, and
// the blur is refused rather than guessed.
bool gaussianAcross(const StreakShape& tried, BlurEstimate& result)
{
    if (!(tried.gaussianMisfit > kDefocusShown))
        return true;
    result.measured = false;
    result.unmodelled = true;
    result.reason = "the edges' widths differ by direction, but those across the widest are neither a "
                    "Gaussian's nor a motion's streak: a blur the estimate cannot model";
    return false;
}

// Edges of every direction (a dot's rim) that disagree about the blur:
// where their widths follow their normals n as n^T C n, C the blur's
// covariance (a least-squares fit of the three moments, weighed by the
// widths' errors), clearly better than one width: the elliptical Gaussian
// of C's axes; or, where the rims across its long axis show a streak, a
// motion blur along it.
void ellipseOverAllNormals(const std::vector<EdgeMeasure>& usable, BlurEstimate& result)
{
    if (usable.size() < static_cast<std::size_t>(kMinEdges))
        return;
    cv::Matx33d normal = cv::Matx33d::zeros();
    cv::Vec3d right(0, 0, 0);
    double sumW = 0.0, sumWV = 0.0;
    std::vector<cv::Vec3d> rows;
    std::vector<double> variances, weights;
    for (const EdgeMeasure& m : usable) {
        const double t = normalAngle(m), c = std::cos(t), s = std::sin(t), v = m.sigma * m.sigma;
        const double e = 2.0 * m.sigma * m.error + 0.01 * v;  // the variance's error
        const double w = 1.0 / (e * e);
        const cv::Vec3d row(c * c, s * s, 2.0 * s * c);
        normal += w * row * row.t();
        right += w * v * row;
        sumW += w;
        sumWV += w * v;
        rows.push_back(row);
        variances.push_back(v);
        weights.push_back(w);
    }
    cv::Vec3d moments;
    cv::Vec3d eigen;
    cv::eigen(normal, eigen);
    // The spread of the normals must tell all three moments.
    if (!(eigen[2] > kLeastMomentsTold * eigen[0]) || !cv::solve(normal, right, moments, cv::DECOMP_CHOLESKY))
        return;
    const double mean = sumWV / sumW;
    double alone = 0.0, fitted = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double r = variances[i] - rows[i].dot(moments);
        alone += weights[i] * (variances[i] - mean) * (variances[i] - mean);
        fitted += weights[i] * r * r;
    }
    const double vx = moments[0], vy = moments[1], vxy = moments[2];
    const double half = 0.5 * (vx + vy), gap = std::hypot(0.5 * (vx - vy), vxy);
    const double major = half + gap - kPixelVariance, minor = half - gap - kPixelVariance;
    if (!(fitted < kEllipseGain * alone) || !(minor > kLeastVariance) ||
        !(std::sqrt(major / minor) > 1.0 + kLeastAnisotropy))
        return;
    result.measured = true;
    result.reason.clear();
    result.angleDeg = foldedAngle(0.5 * std::atan2(2.0 * vxy, vx - vy) * 180.0 / CV_PI);
    result.edgesUsed = static_cast<int>(usable.size());
    // The rims whose normals run along the long axis, for a streak.
    std::vector<EdgeMeasure> along;
    const double axis = result.angleDeg * CV_PI / 180.0;
    for (const EdgeMeasure& m : usable)
        if (std::abs(std::remainder(normalAngle(m) - axis, CV_PI)) <= kFamilyReach)
            along.push_back(m);
    const Agreement a = agreeOn(along);
    const StreakShape streak = a.inliers > 0 ? streakOf(along, a) : StreakShape{};
    if (streak.streak) {
        result.motion = true;
        result.motionLength = streak.length;
        result.sigma = streak.length / std::sqrt(12.0);
        result.lensSigma = std::sqrt(minor);
        return;
    }
    if (!gaussianAcross(streak, result))
        return;
    result.sigma = std::sqrt(major);
    result.sigma2 = std::sqrt(minor);
}

// One direction's edges agree while those across them were fitted but not
// usable, and wider: a blur along one direction that the edges across it
// cannot measure (a motion's ramps, say). Refused, as neither the one
// direction's width nor sharpness describes it.
bool blurredAcrossOnly(const std::vector<EdgeMeasure>& all, const Directions& d, const Agreement& a,
                       const Agreement& b, BlurEstimate& result)
{
    const bool firstAgreed = agreed(a, d.first.size()) && d.second.size() < 2;
    const bool secondAgreed = agreed(b, d.second.size()) && d.first.size() < 2;
    if (!firstAgreed && !secondAgreed)
        return false;
    const double dominant = d.angleDeg * CV_PI / 180.0;
    const Agreement& agreedOn = firstAgreed ? a : b;
    long wider = 0;
    for (const EdgeMeasure& m : all) {
        if (m.outcome == EdgeMeasure::Outcome::notFitted || m.outcome == EdgeMeasure::Outcome::usable)
            continue;
        const double turn = turnFrom(m, dominant);
        const bool across = firstAgreed ? turn >= 0.5 * CV_PI - kFamilyReach : turn <= kFamilyReach;
        wider += across && m.sigma > kWiderAcross * agreedOn.sigma;
    }
    if (wider < kMinEdges / 2)
        return false;
    result.unmodelled = true;
    result.reason = cv::format("the edges of one direction show a blur of %.2f px and those across them a "
                               "wider one they cannot measure: a blur that differs by direction (a motion's?) "
                               "the estimate cannot model",
                               withoutPixel(agreedOn.sigma));
    return true;
}

// Two directions of different widths: a motion blur where the wider
// direction's edges show a streak across them (the narrower's width, where
// it shows none, is the optics' own), refused where no direction of motion
// gives the streaks both show; else an elliptical Gaussian.
void directional(const Directions& d, const Agreement& a, const Agreement& b, BlurEstimate& result)
{
    const bool firstWider = a.sigma > b.sigma;
    const std::vector<EdgeMeasure>& wide = firstWider ? d.first : d.second;
    const std::vector<EdgeMeasure>& narrow = firstWider ? d.second : d.first;
    const Agreement& w = firstWider ? a : b;
    const Agreement& n = firstWider ? b : a;
    const double wideAngle = d.angleDeg + (firstWider ? 0.0 : 90.0);
    const StreakShape streak = streakOf(wide, w);
    result.measured = true;
    if (streak.streak) {
        const StreakShape across = streakOf(narrow, n);
        const double narrowLength = across.streak && across.length > kLeastStreakShown ? across.length : 0.0;
        if (!motionDirection(wideAngle, streak.length, narrowLength, result.angleDeg, result.motionLength)) {
            result.measured = false;
            result.unmodelled = true;
            result.reason = cv::format("a motion blur oblique to both edge directions (streaks of %.1f and "
                                       "%.1f px across them): two directions cannot tell which way it runs",
                                       streak.length, narrowLength);
            return;
        }
        result.motion = true;
        result.sigma = result.motionLength / std::sqrt(12.0);
        result.lensSigma = narrowLength > 0.0 ? across.lensSigma : withoutPixel(n.sigma);
    } else {
        if (!gaussianAcross(streak, result))
            return;
        const double va = withoutPixel(a.sigma), vb = withoutPixel(b.sigma);
        ellipse(d.angleDeg, va * va, vb * vb, result);
    }
    result.shapeTold = true;
    result.standardError = w.standardError;
    result.edgesUsed = a.inliers + b.inliers;
    result.noise = 0.5 * (a.residual + b.residual);
    result.step = 0.5 * (a.step + b.step);
    result.gaussianResidual = result.noise;
}

// The blur from the lattice's harmonics over the middle of its window; the
// harmonics' reason where they do not tell it. The noise is Immerkaer's
// estimate: neighbour differences would count a fine pattern's own slopes.
// The same over the resampled window (at most the window above, about its
// middle), where the lattice has the waves of its steps there.
HarmonicBlur measureResampled(const ScenePixels& image, LatticeWindow w, LatticeReading reading)
{
    const int width = std::min(w.window.width, kMostHarmonicWindow), height = std::min(w.window.height, kMostHarmonicWindow);
    const int ox = (w.window.width - width) / 2, oy = (w.window.height - height) / 2;
    w.toImage = w.toImage * cv::Matx33d(1, 0, ox, 0, 1, oy, 0, 0, 1);
    w.window = cv::Rect(w.window.x + ox, w.window.y + oy, width, height);
    const double noise = estimateNoise(image, w.window).sigma;
    const cv::Mat resampled = resampledWindow(image, w);
    const LatticeWave first{{w.indexPerPixel(0, 0), w.indexPerPixel(0, 1)}};
    const LatticeWave second{{w.indexPerPixel(1, 0), w.indexPerPixel(1, 1)}};
    return harmonicBlur(ScenePixels(resampled, cv::Mat()), cv::Rect(0, 0, width, height), first, second, noise,
                        reading);
}

HarmonicBlur measureHarmonics(const ScenePixels& image, const LatticeView& lattice, LatticeReading reading)
{
    if (lattice.resampling.resampled)
        return measureResampled(image, lattice.resampling, reading);
    cv::Rect window = lattice.window & cv::Rect(0, 0, image.cols(), image.rows());
    const int w = std::min(window.width, kMostHarmonicWindow), h = std::min(window.height, kMostHarmonicWindow);
    window = cv::Rect(window.x + (window.width - w) / 2, window.y + (window.height - h) / 2, w, h);
    const double noise = estimateNoise(image, window).sigma;
    if (window.width < 16 || window.height < 16) {
        HarmonicBlur none;
        none.reason = "the lattice's window is too small";
        return none;
    }
    const double a = lattice.angleDeg * CV_PI / 180.0;
    const LatticeWave first{{std::cos(a) / lattice.pitch.x, std::sin(a) / lattice.pitch.x}};
    const LatticeWave second{{-std::sin(a) / lattice.pitch.y, std::cos(a) / lattice.pitch.y}};
    return harmonicBlur(image, window, first, second, noise, reading);
}


BlurEstimate fromHarmonics(const HarmonicBlur& found)
{
    BlurEstimate result;
    result.measured = true;
    result.fromHarmonics = true;
    result.sigma = found.sigma;
    result.standardError = 0.5 * found.relativeError * found.sigma;
    result.disc = found.disc;
    result.radius = found.radius;
    return result;
}

int fittedCount(const std::vector<EdgeMeasure>& all)
{
    return static_cast<int>(std::count_if(all.begin(), all.end(), [](const EdgeMeasure& m) {
        return m.outcome != EdgeMeasure::Outcome::notFitted;
    }));
}

// `keepWidths`: the usable widths go into the result, for the blur map.
BlurEstimate edgeEstimateOf(const ScenePixels& image, const std::vector<EdgeSegment>& segments, double pitch,
                            double contrast, bool keepWidths)
{
    BlurEstimate result;
    const std::vector<EdgeMeasure> all = measureEdges(image, segments, pitch, contrast);
    result.edgesFitted = fittedCount(all);
    const std::vector<EdgeMeasure> usable = usableMeasures(all, result.edgesFitted);
    if (keepWidths)
        result.widths = widthsOf(usable);
    if (static_cast<int>(usable.size()) < kMinEdges) {
        const Refusal r = refusal(all, pitch);
        result.reason = r.reason;
        result.sharp = r.sharp;
        result.unmodelled = r.unmodelled;
        return result;
    }
    // Each direction on its own first: where their widths differ, the blur
    // does too.
    const Directions d = splitByDirection(usable);
    const Agreement a = agreeOn(d.first), b = agreeOn(d.second);
    if (agreed(a, d.first.size()) && agreed(b, d.second.size()) && differ(a, b)) {
        directional(d, a, b, result);
        return result;
    }
    if (blurredAcrossOnly(all, d, a, b, result))
        return result;
    combine(usable, result);
    if (!result.measured && !result.unmodelled)
        ellipseOverAllNormals(usable, result);
    return result;
}

// The blur on the edges of `lattice` where it is given and they show it,
// else on the edges found in the region.
BlurEstimate edgeEstimate(const ScenePixels& image, cv::Rect region, double pitch, const LatticePoints* lattice)
{
    BlurEstimate result;
    region &= cv::Rect(0, 0, image.cols(), image.rows());
    if (region.width < 16 || region.height < 16) {
        result.reason = "the corner region is smaller than 16 x 16 pixels inside the image";
        return result;
    }
    if (!(pitch >= 4.0)) {
        result.reason = cv::format("a grid cell of %.1f px is too small to measure the blur", pitch);
        return result;
    }
    const Levels levels = sceneLevels(image, region);
    if (!(levels.contrast > 0.0)) {
        result.reason = "the region is flat";
        return result;
    }
    if (levels.contrast < kMinSpreadOverNoise * levels.noise) {
        result.reason = "the region holds no edge that stands out from the noise";
        return result;
    }

    std::vector<EdgeWidth> latticeWidths;
    if (lattice) {
        BlurEstimate onLattice = edgeEstimateOf(image, latticeEdgeSegments(image, *lattice, kMaxSegments), pitch,
                                                levels.contrast, true);
        if (onLattice.measured || onLattice.sharp || onLattice.unmodelled)
            return onLattice;
        latticeWidths = std::move(onLattice.widths);
    }
    BlurEstimate inRegion =
        edgeEstimateOf(image, findEdgeSegments(image, region, pitch, kMaxSegments), pitch, levels.contrast, false);
    inRegion.widths = std::move(latticeWidths);
    return inRegion;
}

}  // namespace

std::vector<EdgeWidth> latticeEdgeWidths(const ScenePixels& image, cv::Rect region, double pitch,
                                         const LatticePoints& lattice)
{
    region &= cv::Rect(0, 0, image.cols(), image.rows());
    if (region.width < 16 || region.height < 16 || !(pitch >= 4.0))
        return {};
    const Levels levels = sceneLevels(image, region);
    if (!(levels.contrast >= kMinSpreadOverNoise * levels.noise) || !(levels.contrast > 0.0))
        return {};
    const std::vector<EdgeMeasure> all =
        measureEdges(image, latticeEdgeSegments(image, lattice, kMaxSegments), pitch, levels.contrast);
    return widthsOf(usableMeasures(all, fittedCount(all)));
}

BlurEstimate estimateBlurSigma(const ScenePixels& image, cv::Rect region, double pitch,
                               const LatticeView* lattice, const LatticePoints* points)
{
    // A lattice of squares, lines or dots tells its blur (and its shape)
    // best through its harmonics, which read the whole window; a
    // chessboard, which shows no fundamental along its axes, and any
    // pattern they do not describe, are left to the edges.
    if (lattice) {
        const HarmonicBlur found = measureHarmonics(image, *lattice, LatticeReading::waves);
        if (found.measured)
            return fromHarmonics(found);
        if (found.undecidable) {
            BlurEstimate refused;
            refused.reason = found.reason;
            return refused;
        }
    }
    const BlurEstimate edges = edgeEstimate(image, region, pitch, points);
    // Where a chessboard's edges are too close to be measured, or to tell a
    // disc from a Gaussian (a window across them too short to hold the
    // disc's zero), its harmonics, read on its diagonals, may still tell.
    if (lattice && ((!edges.measured && !edges.sharp) || (edges.measured && !edges.shapeTold))) {
        const HarmonicBlur found = measureHarmonics(image, *lattice, LatticeReading::chessboard);
        if (found.measured) {
            BlurEstimate onHarmonics = fromHarmonics(found);
            onHarmonics.widths = edges.widths;
            return onHarmonics;
        }
    }
    return edges;
}

BlurEstimate estimateBlurSigma(const ScenePixels& image, cv::Size cells, cv::Rect region)
{
    const cv::Rect whole(0, 0, image.cols(), image.rows());
    region = region.empty() ? whole : region & whole;
    if (!(cells.width > 0 && cells.height > 0)) {
        BlurEstimate result;
        result.reason = "the number of grid cells must be positive on both axes";
        return result;
    }
    const cv::Point2d pitches(static_cast<double>(region.width) / cells.width,
                              static_cast<double>(region.height) / cells.height);
    const LatticeView lattice{pitches, 0.0, region, {}};
    return estimateBlurSigma(image, region, std::min(pitches.x, pitches.y), &lattice, nullptr);
}

Gaussian measuredGaussian(double sigma, cv::Size image)
{
    CV_Assert(sigma > 0.0 && std::isfinite(sigma));
    const std::int64_t fits = std::min(image.width, image.height);
    const std::int64_t largest = std::max<std::int64_t>(1, fits % 2 == 1 ? fits : fits - 1);
    // Clamped in double first: a huge sigma must not overflow the cast.
    const double halfSide = std::min(std::ceil(3.0 * sigma), static_cast<double>(largest));
    const std::int64_t side = std::min(2 * static_cast<std::int64_t>(halfSide) + 1, largest);
    Gaussian g;
    g.side = static_cast<int>(side);
    g.width = 2.0 * sigma * sigma;
    g.unitSum = true;
    return g;
}

}  // namespace sorvel::psf
