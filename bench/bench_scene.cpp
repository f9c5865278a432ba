/*
 * Builds synthetic scenes on demand and keeps them for the rest of the run, each as an OpenCV
 * picture and as the plain samples, sizes and corners that the exported class takes. The public
 * functions keep their results in static maps, directly or through patternBenchScene, under a
 * mutex held while a missing entry is built, so callers on other threads wait rather than build it
 * twice. The returned references stay valid because map entries do not move and none is erased.
 * Tinted pictures are derived from the chessboard scene, and only benchScene's pictures are
 * checked for the deconvolution path.
 */
#include "bench_scene.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include <sorvel/deblur.hpp>

#include "camera_scene.h"
#include "grid_scene.h"
#include "pattern_scene.h"

namespace sorvel::bench {

namespace {

constexpr int kPitch = 16;

BenchScene makeScene(int width, int height, int seed)
{
    scene::GridSceneOptions o;
    o.width = width;
    o.height = height;
    o.pitch = kPitch;
    o.seed = static_cast<std::uint64_t>(seed);
    BenchScene s;
    s.samples = scene::makeGridScene(o);
    // A copy of its own: a header over s.samples would dangle once a copy of the scene outlived
    // it.
    s.image = cv::Mat(height, width, CV_16UC1, s.samples.data()).clone();
    // Whole cells only: a width of 1000 gives 62, with 8 px left over.
    s.cells = cv::Size(width / kPitch, height / kPitch);
    s.size = ostrel::HVSize(width, height);
    s.grid = ostrel::HVSize(s.cells.width, s.cells.height);
    s.corners = {{0, 0}, {width, 0}, {width, height}, {0, height}};
    if (!measure(s.image, s.cells).deconvolved) {
        std::fprintf(stderr, "scene %dx%d does not take the deconvolution path\n", width, height);
        std::abort();
    }
    return s;
}

BenchScene sceneOf(const cv::Mat& image, int pitch)
{
    BenchScene s;
    s.image = image;
    // The iterators step over row padding and read 16-bit samples, so the picture has to be
    // CV_16UC1.
    s.samples.assign(image.begin<unsigned short>(), image.end<unsigned short>());
    s.cells = cv::Size(image.cols / pitch, image.rows / pitch);
    s.size = ostrel::HVSize(image.cols, image.rows);
    s.grid = ostrel::HVSize(s.cells.width, s.cells.height);
    s.corners = {{0, 0}, {image.cols, 0}, {image.cols, image.rows}, {0, image.rows}};
    return s;
}

// A pattern scene of `pitch` pixels blurred by a Gaussian of sigma 2,
// built on first use and kept, by pattern and size.
const BenchScene& patternBenchScene(scene::Pattern pattern, int width, int height, int pitch)
{
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int>, BenchScene> scenes;
    const std::lock_guard<std::mutex> lock(mutex);
    // The pitch is not part of the key, which works because each pattern comes with one pitch: 32
    // for the chessboard, 12 for the squares.
    const auto key = std::make_tuple(static_cast<int>(pattern), width, height);
    auto it = scenes.find(key);
    if (it == scenes.end()) {
        scene::PatternScene p;
        p.pattern = pattern;
        p.size = {width, height};
        p.pitch = pitch;
        p.sigma = 2.0;
        it = scenes.emplace(key, sceneOf(scene::renderPatternScene(p), pitch)).first;
    }
    return it->second;
}

}  // namespace

const BenchScene& chessboardScene(int width, int height)
{
    return patternBenchScene(scene::Pattern::chessboard, width, height, 32);
}

const BenchScene& risingChessboardScene(int width, int height)
{
    // Has a cache of its own, keyed by size alone, apart from the evenly blurred chessboards in
    // patternBenchScene.
    static std::mutex mutex;
    static std::map<std::pair<int, int>, BenchScene> scenes;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(width, height);
    auto it = scenes.find(key);
    if (it == scenes.end()) {
        constexpr int pitch = 32;
        scene::PatternScene p;
        p.size = {width, height};
        p.pitch = pitch;
        scene::CameraBlur blur;
        blur.kind = scene::CameraBlurKind::linear;
        blur.size = 1.0;
        blur.size2 = 3.5;
        scene::CameraNoise noise;
        noise.kind = scene::CameraNoiseKind::gaussian;
        noise.sigma = 100.0;
        it = scenes.emplace(key, sceneOf(scene::takePatternPicture(p, blur, noise, 1), pitch)).first;
    }
    return it->second;
}

const BenchScene& fineSquaresScene(int width, int height)
{
    return patternBenchScene(scene::Pattern::squares, width, height, 12);
}

const cv::Mat& tintedChessboard(int width, int height, int type)
{
    // Fetched before this function takes its own lock, so the two mutexes are never held together.
    const cv::Mat& grey = chessboardScene(width, height).image;
    if (type == CV_16UC1)
        return grey;
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int>, cv::Mat> images;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_tuple(width, height, type);
    auto it = images.find(key);
    if (it == images.end()) {
        // 65535 / 257 is 255, so the full 16-bit range maps to the full 8-bit range; with a gain
        // of 0.55 white becomes 140.
        const double depthScale = CV_MAT_DEPTH(type) == CV_8U ? 1.0 / 257.0 : 1.0;
        std::vector<cv::Mat> planes;
        for (const double gain : {0.55, 0.8, 1.0}) {
            cv::Mat plane;
            grey.convertTo(plane, CV_MAT_DEPTH(type), gain * depthScale);
            planes.push_back(plane);
        }
        cv::Mat bgr;
        cv::merge(planes, bgr);
        it = images.emplace(key, bgr).first;
    }
    return it->second;
}

const BenchScene& benchScene(int width, int height, int seed)
{
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int>, BenchScene> scenes;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_tuple(width, height, seed);
    auto it = scenes.find(key);
    if (it == scenes.end())
        it = scenes.emplace(key, makeScene(width, height, seed)).first;
    return it->second;
}

}  // namespace sorvel::bench
