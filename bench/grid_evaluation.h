// What the modes of sorvel_grid_evaluate share: the grid found or the
// refusal, refusals grouped by kind, the restoration's error on a board
// against the blurred input's, figures printed as n/a where there are none,
// scenes judged in parallel, and where Debian's visp-images-data is.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "camera_scene.h"

namespace sorvel::bench {

struct FoundGrid {
    bool found = false;
    sorvel::Grid grid;
    std::string reason;  // why not
};

FoundGrid findGridIn(const cv::Mat& image);

// Whether the found region lies on `mask` (CV_8UC1, the pattern's cells),
// but for the rounding of its corners and of the mask to whole pixels.
bool regionInside(const sorvel::Grid& grid, const cv::Mat& mask);

// Refusals counted by their reason with its figures taken out ("two
// periods compete: a lattice of # px and one of # px").
class Reasons {
public:
    void add(const std::string& reason);
    void add(const Reasons& other);
    int total() const { return total_; }
    // "n: reason; m: reason", most frequent first; "none" for none.
    std::string text() const;

private:
    std::map<std::string, int> counts_;
    int total_ = 0;
};

// A deblurring call's outcome on a scene of known sharp picture: the error
// over the board (the fitted RMS error against the sharp picture over the
// mask) and over the border band, each over the blurred input's.
struct Restoration {
    bool done = false;
    std::string reason;  // why it was refused
    sorvel::Report report;
    double board = 0.0;  // NaN where the mask is too small to judge
    double band = 0.0;
};

// `call` deblurs `image` into its argument and returns the report.
template <class Call>
Restoration restoreWith(const cv::Mat& image, const cv::Mat& sharp, const cv::Mat& board, Call call);

Restoration judgeRestoration(const cv::Mat& image, const cv::Mat& out, const cv::Mat& sharp,
                             const cv::Mat& board);

// The blurs and noises the modes take their pictures with.
sorvel::scene::CameraBlur blurOf(sorvel::scene::CameraBlurKind kind, double size);
sorvel::scene::CameraNoise noiseOf(sorvel::scene::CameraNoiseKind kind, double sigma,
                                   sorvel::scene::CameraEncoding encoding);

// The border band the restorations are judged on: 40 px along the frame.
constexpr int kBand = 40;

// `value` with printf's `format`, or "n/a" for NaN.
std::string figure(double value, const char* format = "%.2f");

// "median / worst" of `v` (worst the largest), or "n/a".
std::string medianWorst(const std::vector<double>& v, const char* format = "%.2f");

// Runs body(i) for every i in [0, n) on OpenCV's threads, each scene on its
// own: a body writes only its own slot, so the figures do not depend on the
// thread count.
template <class Body>
void forEachScene(int n, Body body)
{
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            body(i);
    }, n);
}

// Debian's visp-images-data (ViSP-images/), or SORVEL_VISP_IMAGES where
// set; empty where it is not there.
std::string vispImages();

// The names of the files in `dir` that start with `prefix` and end with
// `ending`, sorted; none where `dir` is not there.
std::vector<std::string> filesIn(const std::string& dir, const std::string& prefix, const std::string& ending);

// An 8-bit or 16-bit grayscale file as CV_16UC1 (8-bit levels times 257);
// empty where it cannot be read.
cv::Mat readGray16(const std::string& path);

// The dot-grid photographs of visp-images-data (calibration/grid36-0*.pgm,
// 6 x 6 dark dots on paper, 640 x 480) as CV_16UC1, with their names;
// none where the package is not there.
struct Photograph {
    std::string name;
    cv::Mat image;
};
std::vector<Photograph> dotGridPhotographs();

struct Dots {
    std::vector<cv::Point2d> centres;
    std::vector<double> pitch;  // to the nearest other dot
    cv::Mat board;              // the dots' hull and half a pitch around it
};

// The dark dots of a photograph: compact components of its Otsu threshold
// of a dot's size, clear of the frame's border; the 36 of the most typical
// size where more are left (the printed digits beside some are far smaller).
Dots dotsOf(const cv::Mat& photo);

template <class Call>
Restoration restoreWith(const cv::Mat& image, const cv::Mat& sharp, const cv::Mat& board, Call call)
{
    cv::Mat out;
    sorvel::Report report;
    try {
        report = call(out);
    } catch (const cv::Exception& e) {
        Restoration r;
        r.reason = e.err;
        return r;
    }
    Restoration r = judgeRestoration(image, out, sharp, board);
    r.report = report;
    return r;
}

// The modes, each printing its tables.
void evaluateCamera(int geometries, bool verbose);
void evaluateGiven(bool verbose);
void evaluateRefusals(bool verbose);
void evaluateReal(bool verbose);
void evaluateVarying(int scenes, bool verbose);

}  // namespace sorvel::bench
