#include "bench_scene.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "entry/deblur.h"
#include "grid_scene.h"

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
    BenchScene s{scene::makeGridScene(o), ostrel::HVSize(width, height),
                 ostrel::HVSize(width / kPitch, height / kPitch),
                 entry::wholeImageCorners(width, height)};

    entry::DeblurReport report;
    std::vector<unsigned short> probe = s.image;
    if (entry::deblur(probe, {}, s.size, s.grid, s.corners, 0.01, &report) !=
            entry::DeblurStatus::ok ||
        !report.psf.deconvolve) {
        std::fprintf(stderr, "scene %dx%d does not take the deconvolution path\n", width, height);
        std::abort();
    }
    return s;
}

}  // namespace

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
