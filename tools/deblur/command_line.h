// Options of sorvel-deblur and their parsing.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

namespace sorvel::tool {


// The largest image read when --max-pixels is not given: 2^28 pixels, some
// 16k x 16k, about 4 GB at a file's peak. The codecs refuse more than 2^30
// whatever is asked.
inline constexpr long long kDefaultMaxPixels = 1LL << 28;
inline constexpr long long kMaxMaxPixels = 1LL << 30;

// The most --threads takes. Beyond the processors the thread pool runs no
// more threads anyway.
inline constexpr int kMaxThreads = 1024;

struct Options {
    bool findGrid = true;            // no --grid: the grid is found in each image
    cv::Size grid;                   // cells across and down
    std::vector<cv::Point> corners;  // empty: the whole image
    double noiseToSignal = kAutoNoiseToSignal;  // --nsr auto, the default, or a K
    PsfModel psf = PsfModel::automatic;
    // A known PSF: --sigma, --disc or both (a disc through a lens), or
    // --kernel's file, which the run reads into `kernel` before any image.
    std::optional<double> sigma;
    std::optional<double> disc;
    std::string kernelFile;
    cv::Mat kernel;
    Edges edges = Edges::tapered;
    Scale scale = Scale::input;
    std::string background;  // empty: none
    std::string compare;     // empty: no picture
    std::string showGrid;    // empty: no picture of the grid
    std::string blurMap;     // empty: no picture of the blur map
    bool verbose = false;
    bool help = false;
    bool version = false;
    std::string outputDir;   // batch mode when set
    std::vector<std::string> inputs;
    std::string output;      // single-file mode (the second INPUT or -o); "-": standard output
    std::string format = ".png";  // of an OUTPUT on standard output (--format)
    int depth = 16;          // bits per sample of a PNG, TIFF or PGM output (--depth)
    int quality = 95;        // of a JPEG output (--quality)
    int jobs = 0;            // files at once in a batch; 0: one per core
    int threads = 0;         // OpenCV's thread count; 0: its own default
    bool quiet = false;      // no progress display
    bool skipExisting = false;  // keep outputs newer than their inputs
    bool inPlace = false;       // an output may replace its own input
    long long maxPixels = kDefaultMaxPixels;  // the largest image read
};

// A command line that cannot be run; exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options of a command line. "--name=value" and "--name value" are
// the same for every option that takes a value, and "-" is a name like any
// other: standard input or output, wherever a file is read or written.
Options parseCommandLine(const std::vector<std::string>& args);

// The extension of `path`, lower-cased, with its dot: ".png".
std::string lowerExtension(const std::string& path);

// True for the formats the tool writes, as extensions with their dot:
// .png, .tif, .tiff, .pgm, .jpg, .jpeg.
bool isOutputFormat(const std::string& extension);

// True for .jpg and .jpeg: 8-bit and lossy, written only where asked for
// by name (a batch writes its JPEG inputs' results as .png).
bool isJpegFormat(const std::string& extension);

// True for a name with one of those extensions, and for "-", standard
// output, written as --format says.
bool isSupportedOutput(const std::string& path);

// The format `name` is written in, as an extension with its dot: its own
// extension, or for standard output `format` (--format).
std::string outputFormat(const std::string& name, const std::string& format);

// The version line of --version: "sorvel-deblur 1.1.0".
std::string versionText();

const char* helpText();

}  // namespace sorvel::tool
