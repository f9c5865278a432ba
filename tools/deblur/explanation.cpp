#include "explanation.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace sorvel::tool {

namespace {

std::string fixed(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// "0.01", "1e-05": as few digits as say the value to six.
std::string shortest(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string pointsText(const std::vector<cv::Point>& points)
{
    std::string s;
    for (const cv::Point& p : points)
        s += (s.empty() ? "" : ",") + std::to_string(p.x) + "," + std::to_string(p.y);
    return s;
}

std::string gridLine(const Report& r)
{
    const Grid& g = r.grid;
    const std::string cells =
        std::to_string(g.cells.width) + " x " + std::to_string(g.cells.height) + " cells";
    if (r.pitch.area() == 0)
        return "grid: none needed, the PSF was given";
    if (!r.gridFound)
        return "grid given: " + cells + ", pitch " + std::to_string(r.pitch.width) + " x " +
               std::to_string(r.pitch.height) + " px";
    return "grid found: " + cells + ", pitch " + fixed(g.pitch.x, 2) + " x " + fixed(g.pitch.y, 2) +
           " px, angle " + fixed(g.angle, 2) + " deg, corners " + pointsText(g.corners);
}

// The table's reading: the contrast at the image centre, a sample's peak
// over the valley next to it; the higher, the sharper.
std::string contrastText(const Report& r)
{
    const std::string window = std::to_string(2 * r.radius) + " x " + std::to_string(2 * r.radius) +
                               " px window";
    if (r.ratio == 0)
        return "no valley below the brightest sample at the image centre (a " + window + ")";
    const std::string levels =
        " (peak " + fixed(r.peak, 0) + " over valley " + fixed(r.valley, 0) + " in a " + window + ")";
    if (std::isinf(r.ratio))
        return "the highest contrast there is at the image centre, a valley of 0" + levels;
    return "contrast " + fixed(r.ratio, 2) + " at the image centre" + levels;
}

// The PSF's shape and width in words.
std::string blurText(const Report& r)
{
    if (r.psfShape == PsfShape::motion)
        return "a motion blur of " + fixed(r.motionLength, 2) + " px at " + fixed(r.psfAngle, 1) + " deg";
    if (r.psfSigma2 > 0)
        return "a blur of " + fixed(r.psfSigma, 2) + " px (sigma) at " + fixed(r.psfAngle, 1) + " deg and " +
               fixed(r.psfSigma2, 2) + " px across";
    if (r.psfShape == PsfShape::disc)
        return "a disc blur of radius " + fixed(r.psfRadius, 2) + " px" +
               (r.lensSigma > 0 ? ", seen through a lens blur of " + fixed(r.lensSigma, 2) + " px (sigma)" : "");
    if (r.psfShape == PsfShape::kernel)
        return "the kernel given (" + std::to_string(r.psfSize) + " x " + std::to_string(r.psfSize) +
               " px)";
    return "a blur of " + fixed(r.psfSigma, 2) + " px (sigma)";
}

// How much the blur varies over the map's measured regions, and where.
std::string blurMapLine(const BlurMap& m)
{
    int measured = 0;
    double least = HUGE_VAL, most = -HUGE_VAL;
    cv::Point2d leastAt, mostAt;
    for (int j = 0; j < m.sigma.rows; ++j)
        for (int i = 0; i < m.sigma.cols; ++i) {
            const double s = m.sigma.at<double>(j, i);
            if (std::isnan(s))
                continue;
            ++measured;
            const cv::Point2d at(m.x[static_cast<std::size_t>(i)], m.y[static_cast<std::size_t>(j)]);
            if (s < least)
                least = s, leastAt = at;
            if (s > most)
                most = s, mostAt = at;
        }
    const std::string regions = " (" + std::to_string(measured) + " of " + std::to_string(m.sigma.total()) +
                                " regions measured)";
    if (measured == 0)
        return "blur map: no region measured" + regions;
    auto where = [](cv::Point2d p) { return "(" + fixed(p.x, 0) + ", " + fixed(p.y, 0) + ")"; };
    return "blur map: sigma from " + fixed(least, 2) + " px at " + where(leastAt) + " to " + fixed(most, 2) +
           " px at " + where(mostAt) + (m.varies ? ", varying by more than its uncertainty" : ", about uniform") +
           regions;
}

std::string measuredLine(const Report& r)
{
    if (r.psfModel == PsfModel::given)
        return "measured: nothing, the PSF was given";
    if (r.psfModel == PsfModel::varying)
        return "measured: the blur map on the grid's straight edges; the middle tile's PSF " + blurText(r);
    if (r.psfModel == PsfModel::measured) {
        if (!r.deconvolved)
            return "measured: no blur, the edges are sharper than the pixels resolve";
        const bool harmonics = r.psfReason.find("harmonics") != std::string::npos;
        std::string line = "measured: " + blurText(r) +
                           (harmonics ? " from the lattice's harmonics" : " on the grid's straight edges");
        if (r.gaussianResidual > 0 || r.discResidual > 0)
            line += "; the edge fits' residuals " + fixed(r.gaussianResidual, 1) + " counts as a Gaussian, " +
                    fixed(r.discResidual, 1) + " as a disc (the spectra, not these, choose the shape)";
        return line;
    }
    std::string line = "measured: " + contrastText(r);
    if (r.deconvolved)
        line += "; from it and the pitch, the blur table reads a blur of " + fixed(r.psfSigma, 2) +
                " px (sigma)";
    else if (r.ratio >= 12)
        line += "; 12 or more counts as sharp";
    return line;
}

// K |f|^a: the noise-to-signal ratio at a radial frequency of |f|.
std::string noiseTerm(double k, double exponent)
{
    return shortest(k) + (exponent > 0 ? " |f|^" + fixed(exponent, 2) : std::string());
}

// K and, where it was chosen for the image, the noise it was chosen for:
// a colour image's for each of its channels.
std::string noiseText(const Report& r)
{
    if (!(r.noiseSigma > 0))
        return "noise-to-signal " + noiseTerm(r.noiseToSignal, r.noiseExponent);
    if (r.channelNoiseToSignal.empty())
        return "noise-to-signal " + noiseTerm(r.noiseToSignal, r.noiseExponent) +
               " (chosen for the image and the PSF, its noise " + fixed(r.noiseSigma, 1) + " counts)";
    std::string terms, sigmas;
    for (std::size_t c = 0; c < r.channelNoiseToSignal.size(); ++c) {
        terms += (c > 0 ? ", " : "") + noiseTerm(r.channelNoiseToSignal[c], r.channelNoiseExponent[c]);
        sigmas += (c > 0 ? ", " : "") + fixed(r.channelNoiseSigma[c], 1);
    }
    return "noise-to-signal " + terms + " for blue, green, red (chosen for each one's noise and the PSF, " +
           sigmas + " counts)";
}

std::string doneLine(const Report& r, const sorvel::Options& o, double seconds)
{
    const std::string took = ", in " + fixed(seconds, 3) + " s";
    if (!r.deconvolved)
        return std::string("done: left as it is") +
               (o.background.empty() ? "" : ", only the background subtracted") + took;
    // A given disc through a lens is deconvolved whole; a measured one's
    // lens is the optics' own and stays.
    const bool throughLens = r.psfModel == PsfModel::given && r.discRadius > 0 && r.lensSigma > 0;
    const std::string psf = throughLens ? "a disc PSF of radius " + fixed(r.discRadius, 2) +
                                              " px through a Gaussian of sigma " + fixed(r.lensSigma, 2) + " px"
                            : r.psfShape == PsfShape::motion ? "a motion PSF of " + fixed(r.motionLength, 2) + " px at " +
                                                                   fixed(r.psfAngle, 1) + " deg"
                            : r.psfSigma2 > 0 ? "an elliptical Gaussian PSF of sigma " + fixed(r.psfSigma, 2) + " x " +
                                                    fixed(r.psfSigma2, 2) + " px at " + fixed(r.psfAngle, 1) + " deg"
                            : r.psfShape == PsfShape::disc   ? "a disc PSF of radius " + fixed(r.psfRadius, 2) + " px"
                            : r.psfShape == PsfShape::kernel ? std::string("the kernel given")
                                                             : "a Gaussian PSF of sigma " + fixed(r.psfSigma, 2) + " px";
    return "done: deblurred with " + psf + " (" + std::to_string(r.psfSize) + " x " +
           std::to_string(r.psfSize) + " px), " + noiseText(r) + ", borders " + toString(o.edges) +
           (o.scale == Scale::input ? ", at the input's levels" : ", stretched to the full range") +
           took;
}

// The blur of an image as the measured PSF reads it on the grid's edges.
struct BlurReading {
    enum class Kind { measured, sharp, unmeasurable } kind = Kind::unmeasurable;
    double sigma = 0;    // for measured: the Gaussian's standard deviation in pixels
    std::string reason;  // for unmeasurable: why, in the library's words
};

std::string readingText(const BlurReading& b)
{
    return b.kind == BlurReading::Kind::sharp ? "below what the pixels resolve"
                                              : fixed(b.sigma, 2) + " px";
}

// Reads the blur of `image` (CV_16UC1, less `background` if that is not
// empty) on the grid the options give, or on the one found in it.
BlurReading readBlur(const cv::Mat& image, const cv::Mat& background, const Options& options)
{
    sorvel::Options measured;
    measured.psf = PsfModel::measured;
    measured.background = background;
    try {
        const Report r = options.findGrid
                             ? sorvel::measure(image, measured)
                             : sorvel::measure(image, options.grid, options.corners, measured);
        if (!r.deconvolved)
            return {BlurReading::Kind::sharp, 0, {}};
        return {BlurReading::Kind::measured, r.psfSigma, {}};
    } catch (const cv::Exception& e) {
        return {BlurReading::Kind::unmeasurable, 0, e.err};
    }
}

// Whether the result is sharper, from the blur of the input and of the
// result, or why that cannot be told.
std::string sharpnessVerdict(const BlurReading& input, const BlurReading& result)
{
    using Kind = BlurReading::Kind;
    if (input.kind == Kind::unmeasurable)
        return "sharpness not compared: the input's blur cannot be measured (" + input.reason + ")";
    if (result.kind == Kind::unmeasurable)
        return "sharpness not compared: the result's blur cannot be measured (" + result.reason + ")";
    const std::string blurs = ": the blur on the grid's edges is " + readingText(result) +
                              " in the result and " + readingText(input) + " in the input";
    if (result.kind == Kind::sharp && input.kind == Kind::measured)
        return "sharper" + blurs;
    if (input.kind == Kind::sharp)
        return (result.kind == Kind::sharp ? "as sharp" : "not sharper") + blurs;
    // Within a tenth of each other, two readings of the same edges agree.
    if (result.sigma < 0.9 * input.sigma)
        return "sharper" + blurs;
    if (result.sigma > 1.1 * input.sigma)
        return "not sharper" + blurs;
    return "about as sharp" + blurs;
}

}  // namespace

void explain(std::ostream& log, const std::string& input, const Options& options,
             const sorvel::Options& call, const cv::Mat& image, const cv::Mat& result,
             const Report& report, double seconds)
{
    std::vector<std::string> lines = {gridLine(report)};
    // Which model chose the PSF and on what evidence.
    if (!report.psfReason.empty())
        lines.push_back(std::string("psf ") + toString(report.psfModel) + ": " + report.psfReason);
    if (!report.blurMap.x.empty())
        lines.push_back(blurMapLine(report.blurMap));
    lines.push_back(measuredLine(report));
    lines.push_back(doneLine(report, call, seconds));
    if (report.deconvolved) {
        // The call's own reading where it measured the blur; the result
        // has the background subtracted already.
        const BlurReading before =
            report.psfModel == PsfModel::measured || report.psfModel == PsfModel::varying
                ? BlurReading{BlurReading::Kind::measured, report.psfSigma, {}}
                : readBlur(image, call.background, options);
        lines.push_back("result: " + sharpnessVerdict(before, readBlur(result, {}, options)));
    }
    std::string text;
    for (const std::string& line : lines)
        text += input + ": " + line + "\n";
    log << text << std::flush;
}

}  // namespace sorvel::tool
