// sorvel's C++ interface over OpenCV matrices: deblur an image of a regular
// grid scene (8- or 16-bit; grey, BGR or BGRA, as cv::imread gives them),
// only measure what the deblurring would do, or find the scene's grid. This header is the reference for these calls;
// the exported class in sorveldll.h runs the same pipeline with the table
// PSF, periodic edges and the full-range scale.
#pragma once

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/export.h>

namespace sorvel {

// How the point-spread function is chosen.
enum class PsfModel {
    // The exported class's rule: a Gaussian whose size and width follow the
    // cell pitch and the peak-to-valley ratio at the image centre; a ratio of
    // 12 or more means the image is already sharp and is not deconvolved.
    // Use it to get the class's results, on the scenes it was tuned for.
    table,
    // A Gaussian of the blur measured on the scene's own edges in the corner
    // region, normalised to unit sum; a disc (a defocus) where the edges'
    // spectra show one, an elliptical Gaussian where the grid's two edge
    // directions show different widths, a motion blur's streak where one
    // direction is sharp and the other spread by it (Report::psfShape). Use it for any other scene: the table
    // knows nothing of the blur itself, and on other scenes its PSF can be
    // several times too wide. The edges must be straight stretches between
    // flat levels (a chessboard, a grid of squares, lines or dots) and far
    // enough apart for their blur: on the scenes the README lists, a
    // chessboard needs a pitch of at least 4 sigma, squares 8, lines 10 and
    // dots 11.4; other scenes are refused with the reason. The centre's
    // ratio plays no part: a scene whose edges are sharper than the pixels
    // resolve is left as it is, like an already sharp one in the table
    // mode, and any measured blur is deconvolved, however small. One PSF
    // for the whole frame: where the edges disagree because the blur
    // varies across it (Report::blurMap), the map's median.
    measured,
    // The measured PSF where the scene determines it (its blur measured, or
    // no blur to measure), a PSF that varies (below) where the blur map
    // varies by more than its uncertainty; a blur it cannot measure is
    // refused, never guessed. The report says which and why. The default.
    automatic,
    // The PSF the caller knows (Options::sigma, disc or kernel), which
    // replaces the measurement and the table whatever Options::psf says;
    // reports say `given` then. As an option it only insists on one: a
    // call without any is refused.
    given,
    // A PSF that varies across the frame, from the blur map
    // (Report::blurMap): overlapping tiles, each deconvolved with the
    // measured PSF of its part of the map and its own noise-to-signal
    // ratio, blended per pixel so that their weights sum to 1 (no seams).
    // The automatic model takes it where the map varies by more than its
    // uncertainty; as an option it forces it. A scene whose lattice's
    // edges make no map is refused with the reason.
    varying,
};

// The shape of the PSF a call deconvolved with, or of its dominant part.
enum class PsfShape {
    // A Gaussian: the table's, a measured one or Options::sigma; or a disc
    // through a Gaussian that spreads more than the disc (sigma^2 above
    // r^2 / 4).
    gaussian,
    // A uniform disc (pillbox), the blur of a defocus: measured, where the
    // edges show it, or Options::disc; alone or through a Gaussian (the
    // optics' own blur) that spreads less.
    disc,
    // Options::kernel as given.
    kernel,
    // A motion blur: a straight streak of Report::motionLength pixels in
    // the direction Report::psfAngle, seen through the optics' blur;
    // measured where one edge direction is sharp and the other spread by
    // a box.
    motion,
};

// Options::noiseToSignal's value asking for the ratio to be chosen for the
// image and its PSF (see Options::noiseToSignal), the default: minus
// infinity, which no computed K comes out as by accident.
constexpr double kAutoNoiseToSignal = -std::numeric_limits<double>::infinity();

// The largest Options::noiseToSignal taken: 3 * 65535^2, the power of
// noise spread over the whole 16-bit range against that of a signal of
// one count's rounding. No 16-bit image holds more noise against its
// signal.
constexpr double kMaxNoiseToSignal = 3.0 * 65535.0 * 65535.0;

// How the transform treats the image's borders.
enum class Edges {
    // The image is taken to wrap around, as in the exported class. Right
    // for a scene that repeats across the frame; elsewhere the jump where
    // opposite borders meet rings into a band about the restoring filter's
    // width along the frame.
    periodic,
    // The borders are blended toward the image blurred circularly by the
    // PSF before the transform and handed back to the input after, within
    // the PSF's extent of the frame: no ringing from the wrap. Use it for
    // any scene the frame cuts through (a photograph); it costs about one
    // more pass over the image. The default.
    tapered,
};

// How the deconvolved result is brought back to 16-bit samples.
enum class Scale {
    // Stretched so that its brightest sample is 65535 (or 65534), as the
    // exported class does: every frame comes out at full range, whatever
    // its exposure.
    full,
    // At the input's own scale: the filter's gain at zero frequency is
    // undone, so flat areas keep their level and the frames of a batch keep
    // one gain; clipped to 0 .. 65535, not stretched. The default.
    input,
};

// Why a call of this interface was refused or failed: every exception it
// throws is a sorvel::Exception, which says which beside its message (a
// cv::Exception all the same, of the code given below).
enum class Error {
    // A parameter or option refused (cv::Error::StsBadArg).
    invalidArgument,
    // An image, background or kernel of a type it does not take
    // (StsUnsupportedFormat).
    unsupportedFormat,
    // The measurement window or the PSF does not fit the image
    // (StsOutOfRange, StsBadSize).
    outOfRange,
    // No grid found in the image, where the call needs one: give the grid
    // (cells and corners) or the blur (Options::sigma, disc or kernel)
    // (StsBadArg).
    noGrid,
    // The blur cannot be measured on the scene: give it (Options::sigma,
    // disc or kernel), or use PsfModel::table for the exported class's
    // table (StsBadArg).
    blurNotMeasurable,
    // Memory ran out (StsNoMem).
    outOfMemory,
    // Anything else (StsInternal).
    internal,
};

class SORVEL_API Exception : public cv::Exception {
public:
    // `cause` gives the message and the code.
    Exception(Error error, const cv::Exception& cause);
    ~Exception() override;
    Error error() const noexcept { return error_; }

private:
    Error error_;
};

// Each choice's name, as the tool and the Python package spell it: the
// enumerator's own ("measured", "disc", "tapered", "input"); "unknown" for
// a value that is no enumerator.
inline const char* toString(PsfModel model)
{
    switch (model) {
    case PsfModel::table: return "table";
    case PsfModel::measured: return "measured";
    case PsfModel::automatic: return "automatic";
    case PsfModel::given: return "given";
    case PsfModel::varying: return "varying";
    }
    return "unknown";
}

inline const char* toString(PsfShape shape)
{
    switch (shape) {
    case PsfShape::gaussian: return "gaussian";
    case PsfShape::disc: return "disc";
    case PsfShape::kernel: return "kernel";
    case PsfShape::motion: return "motion";
    }
    return "unknown";
}

inline const char* toString(Edges edges)
{
    switch (edges) {
    case Edges::periodic: return "periodic";
    case Edges::tapered: return "tapered";
    }
    return "unknown";
}

inline const char* toString(Scale scale)
{
    switch (scale) {
    case Scale::full: return "full";
    case Scale::input: return "input";
    }
    return "unknown";
}

// The same names on a stream.
inline std::ostream& operator<<(std::ostream& os, PsfModel model) { return os << toString(model); }
inline std::ostream& operator<<(std::ostream& os, PsfShape shape) { return os << toString(shape); }
inline std::ostream& operator<<(std::ostream& os, Edges edges) { return os << toString(edges); }
inline std::ostream& operator<<(std::ostream& os, Scale scale) { return os << toString(scale); }

// The defaults suit any scene: the blur measured where the scene shows it,
// the noise-to-signal ratio chosen for the image, tapered borders, the
// input's scale. psf = table, edges = periodic, scale = full and the K
// given to the class give the exported class's results to the bit.
struct Options {
    // The Wiener filter's noise-to-signal power ratio. kAutoNoiseToSignal
    // (the default) chooses it for the image and its PSF: the noise's
    // standard deviation sigma is estimated (Immerkaer's Laplacian, in bins
    // of brightness for a camera's shot noise; at least the rounding of the
    // samples' levels, 74 counts for 8-bit ones, and two levels in JPEG
    // blocks), the sharp scene's power spectrum is read off the image's
    // through the PSF's transfer function and fitted as c / |f|^a, and the
    // ratio is sigma^2 |f|^a / c at a radial frequency of |f| cycles per
    // pixel, which beats every constant under a disc and matches the best
    // one under a Gaussian. Where the image shows more than the PSF passes
    // (a PSF wider than the blur, as the blur table's often is) it is the
    // constant 0.01, where nothing stands above the noise the constant 1.
    // The report gives the ratio and the noise; a colour image's are
    // chosen for each colour channel. Any other value is that
    // constant K, from 0 to kMaxNoiseToSignal; larger values deblur more
    // gently and amplify less noise; any other negative value is refused.
    double noiseToSignal = kAutoNoiseToSignal;
    // Empty, or a frame of the image's type and size that is subtracted
    // first (saturating at 0; from each colour channel, not from alpha).
    cv::Mat background;
    PsfModel psf = PsfModel::automatic;
    Edges edges = Edges::tapered;
    Scale scale = Scale::input;
    // A PSF the caller knows: sigma, disc, both, or a kernel; it replaces
    // the measurement and the table (PsfModel::given). Refused, with the
    // usable range: a kernel with a width, a width a 16-bit image of the
    // image's size cannot show (below), a disc larger than the image, a
    // kernel that is empty, not CV_32FC1 or CV_64FC1, holds a NaN or an
    // infinity, sums to 0 or less or to less than 2^-16 of the sum of its
    // magnitudes, or is larger than the image.
    // sigma: a unit-sum Gaussian of this standard deviation in pixels, of
    // side 2 ceil(3 sigma) + 1 (at most the image's); from 0.2 (narrower
    // moves less than half a count into the next pixel) to 0.75 times the
    // image's smaller side (wider leaves no frequency above 2^-16).
    std::optional<double> sigma;
    // disc: a uniform disc of this radius in pixels, rendered by exact area
    // coverage, unit sum; from 0.5 (within its pixel: no blur) to half the
    // largest odd side within the image's smaller side (it must fit). With
    // sigma, a defocus seen through a lens: the disc convolved with the
    // Gaussian of sigma (sampled out to 3 sigma).
    std::optional<double> disc;
    // kernel: any PSF, normalised to unit sum; its middle element
    // (cols / 2, rows / 2) is the blur's centre. A kernel of rank above 4
    // (a measured PSF, which carries noise) is deconvolved by its 2-D
    // transfer function, about half a transform more than a Gaussian, so
    // the cost hardly depends on the rank.
    cv::Mat kernel;
};

// A regular pattern's grid as found in an image (see findGrid).
struct Grid {
    // The corners of a region of whole cells inside the pattern, clockwise
    // on screen from the top left, as the deblurring calls take them.
    std::vector<cv::Point> corners;
    // How many cells the region spans along the two lattice directions,
    // the one nearest the image's x axis first.
    cv::Size cells;
    // The cell pitch in pixels along those two directions, at the region's
    // centre. A cell is one square of a chessboard and one period of the
    // other patterns (squares, dots, lines, meshes).
    cv::Point2d pitch;
    // The direction of the first one, in degrees from the image's x axis
    // toward its y axis (clockwise on screen), in (-45, 45].
    double angle = 0.0;
    // The lattice found: its points in image pixels (a chessboard's inner
    // corners; the centres of the cells of the other patterns) and, in the
    // same order, their lattice indices along the two directions above
    // (the least of each 0). Empty for a grid that was given.
    std::vector<cv::Point2d> points;
    std::vector<cv::Point> indices;
    // The least and the largest cell pitch across the lattice, pixels:
    // perspective makes the far side's cells smaller.
    std::pair<double, double> pitchRange{0.0, 0.0};
    // How many other lattices the frame shows apart from this one (a second
    // board on a monitor, a keyboard's keys): the largest one is the grid.
    int otherLattices = 0;
};

// The blur measured across the frame: a smooth field, over a coarse grid
// of regions that covers the board, fitted to the widths of the lattice's
// own edge stretches (robustly, with a smoothness prior that ties the
// regions together). Empty without a lattice, for the table and a given
// PSF, and where fewer than six stretches could be measured.
struct BlurMap {
    // The regions' centres in pixels: the columns' along x, the rows'
    // along y.
    std::vector<double> x, y;
    // CV_64FC1, y.size() x x.size(): the blur's sigma at each centre in
    // pixels as Report::measuredSigma measures it, NaN where no stretch
    // lies near enough to tell; the disc's radius where the edges show a
    // disc (0 otherwise, NaN with sigma); the fit's standard error of
    // sigma (NaN with it).
    cv::Mat sigma, radius, error;
    // Whether sigma varies over the map by more than its uncertainty
    // (three standard errors, and a tenth of its middle).
    bool varies = false;
    // The stretches the map was fitted to, from one end to the other, and
    // the sigma each showed.
    struct Edge {
        cv::Point2d from, to;
        double sigma = 0;
    };
    std::vector<Edge> edges;
};

// What a call measured and decided.
struct Report {
    cv::Size pitch;                   // cell pitch in pixels, across and down
    int radius = 0;                   // half the side of the measurement window
    double peak = 0, valley = 0;
    double ratio = 0;                 // peak / valley; infinity for a zero valley; 0 when no valley was found
    bool deconvolved = false;
    int psfSize = 0;                  // larger side of the PSF used; 0 when not deconvolved
    // The shape of the PSF deconvolved with (of its dominant part) and its
    // standard deviation along an axis in pixels: the table's sqrt(s / 2)
    // for exp(-d / s), the measured or given Gaussian's sigma, r / 2 for a
    // disc of radius r, sqrt(r^2 / 4 + s^2) for a disc through a Gaussian of
    // s, an elliptical Gaussian's along psfAngle, L / sqrt(12) for a motion's
    // streak of L, a kernel's from its second moments; and the disc's radius
    // where the disc is the dominant part (0 otherwise). 0 when not
    // deconvolved.
    PsfShape psfShape = PsfShape::gaussian;
    double psfSigma = 0;
    double psfRadius = 0;
    // The PSF as a defocus seen through a lens, a disc of discRadius
    // convolved with a Gaussian of lensSigma: 0 and the sigma for a
    // Gaussian, the radius and 0 for a disc alone; 0 for a kernel and when
    // not deconvolved. A measured disc is deconvolved alone: its lens's
    // blur, reported beside it, is the optics' own, which the picture in
    // focus has too (psfSigma is then r / 2); a given disc and sigma are
    // deconvolved together.
    double discRadius = 0;
    double lensSigma = 0;
    // A blur that differs by direction: an elliptical Gaussian of psfSigma
    // along the direction psfAngle (degrees from the x axis toward y, in
    // (-90, 90]) and psfSigma2 across it, where the grid's two edge
    // directions show widths that differ by more than their uncertainty;
    // or a motion blur of motionLength pixels in the direction psfAngle.
    // 0 for a blur alike in every direction.
    double psfSigma2 = 0;
    double psfAngle = 0;
    double motionLength = 0;
    // The blur the scene shows, where it was measured: the measured
    // Gaussian's sigma (of its wider axis), the spread a camera's optics
    // give a point even in focus included. A measured Gaussian is
    // deconvolved by the part beyond that spread, about 0.6 px: psfSigma is
    // sqrt(measuredSigma^2 - 0.36), so the result is as sharp as the
    // camera's best, not sharper (undoing the optics' own blur as well
    // rings, and costs more noise than it gains). 0 where nothing was
    // measured.
    double measuredSigma = 0;
    // Where the blur was measured on the edges: the median RMS residual, in
    // counts, of each model's fit of the edge profiles (the measured
    // Gaussian's, and the disc's of the measured radius, or of 2 sigma
    // where no disc was found). 0 where nothing was measured. The shape is
    // chosen by the edges' spectra, not by these: a small disc seen through
    // a camera's optics fits a Gaussian as well.
    double gaussianResidual = 0;
    double discResidual = 0;
    // The model that chose the PSF: table, measured, varying (automatic
    // resolves to one of them) or given, and in words the evidence that
    // chose a measured PSF and its shape, or how the blur varies (empty for
    // the table and a given PSF). With a PSF that varies, the fields above
    // and the ratios below are the middle tile's (of the median sigma),
    // psfSize the largest tile PSF's.
    PsfModel psfModel = PsfModel::table;
    std::string psfReason;
    // The blur across the frame, with the measured, automatic and varying
    // models (see BlurMap).
    BlurMap blurMap;
    // The noise-to-signal ratio used, K |f|^noiseExponent at a radial
    // frequency of |f| cycles per pixel (K = noiseToSignal; an exponent of 0
    // for a constant), and with kAutoNoiseToSignal the noise's estimated
    // standard deviation in counts it was chosen for (0 otherwise); for a
    // colour image those of its noisiest channel.
    double noiseToSignal = 0;
    double noiseSigma = 0;
    double noiseExponent = 0;
    // A colour image's K, exponent and noise for each colour channel, in
    // its order (blue, green, red; an alpha channel is not deblurred);
    // empty for a grey image.
    std::vector<double> channelNoiseToSignal;
    std::vector<double> channelNoiseExponent;
    std::vector<double> channelNoiseSigma;
    // The grid the call used: found in the image (gridFound), or the one
    // given (its corners as given, its cells, the pitch of its extent and
    // angle 0).
    Grid grid;
    bool gridFound = false;
};

// Deblurs the image `src` into `dst`, an image of the same type and size
// (`dst` may be `src` itself). `src` is CV_8U or CV_16U with 1 channel, 3
// (BGR) or 4 (BGRA), as cv::imread gives them. 8-bit samples are worked on
// as 16-bit ones (times 257) and the result rounded back. Of a colour
// image, the grid and the blur are found on its luminance (0.114 B + 0.587 G
// + 0.299 R) and every colour channel is deconvolved with that PSF, each
// with its own K where K comes from the noise; an alpha channel is passed
// through as it is. A colour call costs about three grey ones; it holds
// the luminance and one channel at 16 bits beside the work matrix, and
// writes into a new matrix that replaces `dst` at the end.
//
// cells    the number of grid cells that the corner region spans across
//          (width) and down (height); with the region's extent it gives the
//          pixel pitch of one cell (extent / cells, truncating).
// corners  the corner points of that region in pixels; the extent of the
//          first four (or of all, if fewer) is used. Empty: the whole image,
//          (0, 0) to (cols, rows).
//
// The contrast is measured in a square window of side 2 * radius centred
// at (cols / 2, rows / 2), with radius = max(pitch) - 1: the ratio of its
// brightest sample to the first valley below it in the same column. The
// table PSF follows from it; the measured PSF comes from the corner region
// instead (see PsfModel::measured), and the ratio is only reported. When
// the image is deconvolved, negatives are clipped and the result is brought
// to 16-bit samples as Options::scale says; an image left as it is only has
// the background subtracted.
//
// Throws cv::Exception, and leaves `dst` exactly as it was, when:
// - src is of another type, or a background not of src's:
//   StsUnsupportedFormat;
// - the parameters are refused, with the reason in words: StsBadArg. That is
//   an empty image; a zero cell count; a pitch below one pixel on an axis
//   (identical corners, more cells than pixels, a negative count); a pitch
//   of 1 on both axes; a background of another size; a noise-to-signal
//   constant outside 0 .. kMaxNoiseToSignal (but kAutoNoiseToSignal) or
//   NaN; an unknown PSF model, edge treatment or scale; a given PSF that
//   Options refuses (a width the image cannot show: "the PSF given is
//   outside what a 16-bit image of its size can show: " and the range; a
//   kernel larger than the image: "the PSF given is larger than the image:
//   " and the sizes); PsfModel::given without a PSF; with the
//   measured PSF, a scene whose blur cannot be measured ("no blur can be
//   measured in the corner region: " and the estimate's reason, e.g. a flat
//   region, too few straight edges, or edges too close for their blur);
// - a kernel that is not CV_32FC1 or CV_64FC1: StsUnsupportedFormat;
// - the measurement window does not fit the image, or the PSF is larger than
//   the image (the message names the sizes);
// - memory runs out: StsNoMem.
// No other exception escapes.
//
// The passes over the image run on the thread pool OpenCV uses:
// cv::setNumThreads decides how many threads (by default one per core, 1
// for a serial call) and the library starts none of its own. Change it
// between calls, not while one runs: OpenCV makes its pool anew under the
// loops that run in it (with TBB, a crash). The Python module's
// set_num_threads waits for the calls that run. The result is
// the same to the bit for any thread count and on every CPU. Calls on
// distinct images may run concurrently and share the pool (where OpenCV
// schedules with TBB; elsewhere, while one pass uses the pool, OpenCV runs
// any other on its caller's thread). A call started inside a host's own
// parallel loop runs its passes among that loop's threads. The call keeps
// its work matrix for later calls: see releaseMemory.
SORVEL_API Report deblur(cv::InputArray src, cv::OutputArray dst, cv::Size cells,
                         const std::vector<cv::Point>& corners = {}, const Options& options = {});

// Validates the parameters and measures as deblur would, without
// transforming the image and without any buffer of the image's size (but a
// 16-bit luminance, for an image other than 16-bit grey, and with K from
// the noise each colour channel at 16 bits in turn): the report says what
// deblur would do. Throws as deblur does. It reads the measurement window
// and, with the measured PSF, sparse pixels of the corner region: at most
// 32 of its rows and 32 of its columns, about 65,000 pixels on a lattice,
// and small bands across at most 160 edge stretches; for the
// noise-to-signal ratio chosen, 32 rows of at most 1024 pixels and at most
// nine crops of 128 x 128 pixels (of each colour channel), which it
// transforms; so its cost does not
// grow with the image.
SORVEL_API Report measure(cv::InputArray src, cv::Size cells,
                          const std::vector<cv::Point>& corners = {}, const Options& options = {});

// The same two calls with the grid found in the image first (findGrid on
// src): the image alone is enough. Report::grid says what was found. Throw
// as the calls above do, and, with StsBadArg and findGrid's reason, when no
// grid can be found; findGrid's cost is added (a small part of a
// deblurring call's). With a given PSF (Options::sigma, disc or kernel) no
// grid is needed: where none is found the image is deblurred all the same,
// the report's grid, pitch and contrast left at 0.
SORVEL_API Report deblur(cv::InputArray src, cv::OutputArray dst, const Options& options = {});
SORVEL_API Report measure(cv::InputArray src, const Options& options = {});

// Finds the grid of a regular pattern (a chessboard, squares, dots, lines or
// a mesh of two or more levels) in an image of the types deblur takes (in
// a colour one's luminance): at any rotation and under a mild perspective,
// with a pitch of 6 to 200 pixels, blurred (as far as a deblurring call can
// undo it) and noisy, covering at least a quarter of the frame. The region is the largest of whole cells
// that the pattern fills; it never reaches past the pattern.
//
// Throws cv::Exception, rather than guess:
// - the image is empty or of another type: StsBadArg,
//   StsUnsupportedFormat;
// - there is no regular pattern (a flat image, noise, texture, clutter), two
//   periods compete, or the pattern is too small to hold two cells:
//   StsBadArg with the reason.
// It reads a few tiles of the image at several scales and then the pattern
// at one, so its cost stays a small part of a deblurring call's. The result
// is the same for any thread count.
SORVEL_API Grid findGrid(cv::InputArray image);

// Frees the memory that deblurring keeps between calls, deblur's and the
// exported class's alike: a work matrix of 4 bytes per pixel of the largest
// image deblurred, one for each call that ran at the same time, which
// spares a later call of that size or smaller the cost of fresh memory.
// Results never depend on it. Thread-safe; calls that are running keep
// their matrices and leave them for later calls when they end.
SORVEL_API void releaseMemory();

}  // namespace sorvel
