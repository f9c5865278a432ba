// sorvel_accuracy [--small]: the call's accuracy on grid scenes. Each
// result is set against the same call done in double precision by the
// straightforward reference, next to that reference's own float result:
// per size, how many samples differ from the double result, how many by
// one count, and the largest difference. The scenes are the equivalence
// test's and the benchmark's (--small: the test's only). Exits 1 when the
// call is more than one count off anywhere, or, where it transforms in
// double (K = 0), further from the double result than the float reference.
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "grid_scene.h"
#include "reference_deblur.h"

namespace {

struct Scene {
    int width, height, pitch;
    double noiseToSignal;
    int span;  // 0: cells of the pitch over the whole image; else one cell (0, 0)-(span, span)
};

struct Difference {
    int samples = 0, offByOne = 0;
    double largest = 0;
};

Difference compare(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat delta;
    cv::absdiff(a, b, delta);
    Difference d;
    cv::minMaxLoc(delta, nullptr, &d.largest);
    d.samples = cv::countNonZero(delta);
    d.offByOne = cv::countNonZero(delta == 1);
    return d;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool small = argc > 1 && std::string(argv[1]) == "--small";
    std::vector<Scene> scenes = {
        {96, 80, 16, 0.01, 0},    {64, 64, 16, 0.01, 0},    {160, 120, 16, 0.01, 0},
        {128, 128, 16, 0.0, 0},   {1000, 750, 25, 0.01, 0}, {521, 240, 16, 0.01, 0},
        {240, 521, 16, 0.01, 0},  {521, 263, 16, 0.1, 0},   {3, 3, 2, 0.01, 2},
        {3, 37, 2, 0.01, 2},      {37, 3, 2, 0.01, 2},      {4, 5, 2, 0.0, 2}};
    if (!small)
        for (const auto& [w, h] : std::vector<std::pair<int, int>>{
                 {1024, 1024}, {2048, 1536}, {2039, 1531}, {4096, 4096}, {4000, 3000},
                 {6576, 4384}, {14192, 2048}, {14400, 2048}})
            scenes.push_back({w, h, 16, 0.01, 0});
    std::printf("%-11s %5s %4s | %21s | %21s | %s\n", "size", "K", "PSF", "ours: differ (by 1) max",
                "float ref: differ (by 1) max", "");
    int worse = 0;
    for (const Scene& s : scenes) {
        sorvel::scene::GridSceneOptions o;
        o.width = s.width;
        o.height = s.height;
        o.pitch = s.pitch;
        std::vector<unsigned short> samples = sorvel::scene::makeGridScene(o);
        const cv::Mat image(s.height, s.width, CV_16UC1, samples.data());
        const cv::Size cells =
            s.span > 0 ? cv::Size(1, 1) : cv::Size(s.width / s.pitch, s.height / s.pitch);
        const std::vector<cv::Point> corners =
            s.span > 0 ? std::vector<cv::Point>{{0, 0}, {s.span, s.span}} : std::vector<cv::Point>{};
        // The class's call: the table PSF, periodic edges, the full range.
        sorvel::Options options;
        options.psf = sorvel::PsfModel::table;
        options.edges = sorvel::Edges::periodic;
        options.scale = sorvel::Scale::full;
        options.noiseToSignal = s.noiseToSignal;
        cv::Mat ours;
        const sorvel::Report report = sorvel::deblur(image, ours, cells, corners, options);
        const cv::Mat exact = sorvel::reference::deblur(image, cells, corners, options, CV_64F);
        const cv::Mat single = sorvel::reference::deblur(image, cells, corners, options, CV_32F);
        const Difference a = compare(ours, exact), b = compare(single, exact);
        const bool ok = a.largest <= 1 && (s.noiseToSignal != 0.0 || a.samples <= b.samples);
        worse += ok ? 0 : 1;
        std::printf("%5dx%-5d %5g %2d/%-2.0f | %9d (%7d) %3.0f | %9d (%7d) %5.0f | %s\n", s.width,
                    s.height, s.noiseToSignal, report.psfSize,
                    2 * report.psfSigma * report.psfSigma, a.samples, a.offByOne, a.largest,
                    b.samples, b.offByOne, b.largest, ok ? "ok" : "WORSE");
        std::fflush(stdout);
    }
    return worse == 0 ? 0 : 1;
}
