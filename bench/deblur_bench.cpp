// Speed and memory of the deblurring call against the straightforward
// reference, on blurred grid scenes that take the deconvolution path, with
// one thread and with every thread (OpenCV's thread count). After the runs,
// a summary gives the figures as ratios within this one run. The runs are
// named call/W/H/threads:T; bench/peer_scipy.py reads them from the JSON
// output (--benchmark_out=FILE --benchmark_out_format=json) to set them
// beside the same call written with scipy.fft.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <sorvel/deblur.hpp>

#include "bench_scene.h"
#include "deblur_calls.h"
#include "peak_memory.h"
#include "recording_reporter.h"

namespace {

using sorvel::bench::BenchScene;
using sorvel::bench::benchScene;
using sorvel::bench::RecordingReporter;

const std::vector<std::pair<int, int>> kSizes = {
    {1024, 1024}, {2048, 1536}, {2039, 1531},  {4096, 4096},
    {4000, 3000}, {6576, 4384}, {14192, 2048}, {14400, 2048}};

// Every core, OpenCV's default thread count.
const int kAllThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

std::string sizeName(int w, int h)
{
    return std::to_string(w) + "/" + std::to_string(h);
}

std::string threadsName(int threads)
{
    return "threads:" + std::to_string(threads);
}

// OpenCV's thread count for the lifetime of a run.
class ThreadCount {
public:
    explicit ThreadCount(int threads) : saved_(cv::getNumThreads()) { cv::setNumThreads(threads); }
    ~ThreadCount() { cv::setNumThreads(saved_); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int saved_;
};

template <void (*Call)(std::vector<unsigned short>&, const BenchScene&)>
void BM_Call(benchmark::State& state, int w, int h, int threads)
{
    const BenchScene& s = benchScene(w, h);
    const ThreadCount count(threads);
    std::vector<unsigned short> image;
    for (auto _ : state) {
        state.PauseTiming();
        image = s.samples;
        state.ResumeTiming();
        Call(image, s);
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["ns/px"] = benchmark::Counter(
        double(s.samples.size()) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// In a fresh process: see peak_memory.h.
void BM_PeakMemory(benchmark::State& state, const std::string& which, int w, int h, int threads)
{
    double bytes = -1.0;
    for (auto _ : state)
        bytes = sorvel::bench::childFigure(
            SORVEL_CALL_MEMORY_PATH,
            {which, std::to_string(w), std::to_string(h), std::to_string(threads)});
    if (bytes < 0)
        state.SkipWithError("sorvel_call_memory gave no figure");
    state.counters["B/px"] = bytes / (double(w) * h);
}

// Validation and measurement alone: what a host pays to learn what a call
// would do.
void BM_Measure(benchmark::State& state)
{
    const BenchScene& s = benchScene(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(sorvel::measure(s.image, s.cells).psfSize);
}

// Eight calls on eight distinct images, with every thread: one after the
// other, or all at once from eight host threads. OpenCV runs a parallel
// loop serially while another one runs, so at once the calls share the
// pool instead of oversubscribing it.
constexpr int kParallel = 8;

void BM_EightCalls(benchmark::State& state)
{
    const bool concurrent = state.range(2) != 0;
    std::vector<const BenchScene*> scenes;
    for (int i = 0; i < kParallel; ++i)
        scenes.push_back(&benchScene(int(state.range(0)), int(state.range(1)), i + 1));
    std::vector<std::vector<unsigned short>> images(kParallel);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kParallel; ++i)
            images[i] = scenes[i]->samples;
        state.ResumeTiming();
        if (concurrent) {
            std::vector<std::thread> threads;
            for (int i = 0; i < kParallel; ++i)
                threads.emplace_back([&, i] { sorvel::bench::libraryCall(images[i], *scenes[i]); });
            for (auto& t : threads)
                t.join();
        } else {
            for (int i = 0; i < kParallel; ++i)
                sorvel::bench::libraryCall(images[i], *scenes[i]);
        }
    }
}

void registerAll()
{
    using sorvel::bench::libraryCall;
    using sorvel::bench::referenceCall;
    for (const auto& [w, h] : kSizes) {
        // At least two seconds of calls each, so a figure is an average.
        for (const int t : {1, kAllThreads})
            benchmark::RegisterBenchmark(("call/" + sizeName(w, h) + "/" + threadsName(t)).c_str(),
                                         BM_Call<libraryCall>, w, h, t)
                ->MinTime(2.0)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("reference/" + sizeName(w, h)).c_str(),
                                     BM_Call<referenceCall>, w, h, 1)
            ->MinTime(2.0)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const auto& [w, h] : kSizes)
        for (const int t : {1, kAllThreads})
            benchmark::RegisterBenchmark(
                ("memory/call/" + sizeName(w, h) + "/" + threadsName(t)).c_str(), BM_PeakMemory,
                "call", w, h, t)
                ->Iterations(1);
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{4096, 4096}, {2039, 1531}})
        benchmark::RegisterBenchmark(("memory/reference/" + sizeName(w, h)).c_str(),
                                     BM_PeakMemory, "reference", w, h, 1)
            ->Iterations(1);
    benchmark::RegisterBenchmark("measure", BM_Measure)->Args({4096, 4096})->UseRealTime();
    for (const int concurrent : {0, 1})
        benchmark::RegisterBenchmark(concurrent ? "eight_calls/concurrent" : "eight_calls/serial",
                                     BM_EightCalls)
            ->Args({2048, 1536, concurrent})
            ->MinTime(2.0)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
}

class Summary {
public:
    explicit Summary(const RecordingReporter& r) : r_(r) {}

    double seconds(const std::string& name) const
    {
        const auto* run = r_.find(name);
        return run ? run->real_accumulated_time / double(run->iterations) : -1.0;
    }
    double call(int w, int h, int threads) const
    {
        return seconds("call/" + sizeName(w, h) + "/" + threadsName(threads));
    }
    double perPixel(int w, int h, int threads) const
    {
        const double s = call(w, h, threads);
        return s > 0 ? s / (double(w) * h) : -1.0;
    }
    double bytesPerPixel(const std::string& name) const
    {
        const auto* run = r_.find(name);
        return run && run->counters.count("B/px") ? double(run->counters.at("B/px")) : -1.0;
    }

private:
    const RecordingReporter& r_;
};

double ratio(double a, double b)
{
    return a > 0 && b > 0 ? a / b : -1.0;
}

const char* verdict(double value, double limit, bool atMost)
{
    if (value < 0)
        return "not measured";
    return (atMost ? value <= limit : value >= limit) ? "met" : "NOT met";
}

void printSummary(const RecordingReporter& r)
{
    const Summary s(r);
    const int all = kAllThreads;
    std::printf("\nSummary (ratios within this run; -1: not measured; %d threads = all)\n", all);
    std::printf("%-12s %9s %9s %8s %12s %12s %9s %9s %15s\n", "size", "1 thr ms", "all ms",
                "speed-up", "ns/px 1 thr", "ns/px all", "ref ms", "1 thr/ref", "peak B/px 1/all");
    double worstBytes = -1.0;
    for (const auto& [w, h] : kSizes) {
        const double one = s.call(w, h, 1), every = s.call(w, h, all);
        const double ref = s.seconds("reference/" + sizeName(w, h));
        const double b1 = s.bytesPerPixel("memory/call/" + sizeName(w, h) + "/" + threadsName(1));
        const double ba = s.bytesPerPixel("memory/call/" + sizeName(w, h) + "/" + threadsName(all));
        worstBytes = std::max({worstBytes, b1, ba});
        std::printf("%5dx%-6d %9.1f %9.1f %8.2f %12.2f %12.2f %9.0f %9.3f %7.2f / %5.2f\n", w, h,
                    one * 1e3, every * 1e3, ratio(one, every), s.perPixel(w, h, 1) * 1e9,
                    s.perPixel(w, h, all) * 1e9, ref * 1e3, ratio(one, ref), b1, ba);
    }
    std::printf("\nTargets (scipy's: bench/peer_scipy.py)\n");
    for (const int t : {1, all}) {
        const double awkward = ratio(s.call(2039, 1531, t), s.call(2048, 1536, t));
        const double wide = ratio(s.call(14192, 2048, t), s.call(14400, 2048, t));
        const double large = ratio(s.perPixel(6576, 4384, t), s.perPixel(4096, 4096, t));
        std::printf("%2d thr: 2039x1531 / 2048x1536 %.2f (<= 2.0, %s); 14192x2048 / 14400x2048 "
                    "%.2f (<= 2.0, %s); 6576x4384 / 4096x4096 per pixel %.2f (<= 2.0, %s)\n",
                    t, awkward, verdict(awkward, 2.0, true), wide, verdict(wide, 2.0, true), large,
                    verdict(large, 2.0, true));
    }
    const double speedUp = ratio(s.call(4096, 4096, 1), s.call(4096, 4096, all));
    std::printf("4096x4096 on %d threads against one: %.2f x faster (>= 6, %s)\n", all, speedUp,
                verdict(speedUp, 6.0, false));
    std::printf("peak extra memory of a call, largest over the sizes: %.2f B/px (<= 8, %s)\n",
                worstBytes, verdict(worstBytes, 8.0, true));
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{4096, 4096}, {2039, 1531}})
        std::printf("peak extra memory of the reference at %dx%d: %.1f B/px\n", w, h,
                    s.bytesPerPixel("memory/reference/" + sizeName(w, h)));
    const double serial = s.seconds("eight_calls/serial/" + sizeName(2048, 1536) + "/0");
    const double concurrent = s.seconds("eight_calls/concurrent/" + sizeName(2048, 1536) + "/1");
    std::printf("8 calls at 2048x1536 on 8 host threads: %.1f ms, one after the other: %.1f ms "
                "(concurrent / serial %.2f, <= 1, %s)\n",
                concurrent * 1e3, serial * 1e3, ratio(concurrent, serial),
                verdict(ratio(concurrent, serial), 1.0, true));
    std::printf("call on all threads / measure at 4096x4096: %.0f x\n",
                ratio(s.call(4096, 4096, all), s.seconds("measure/" + sizeName(4096, 4096))));
}

}  // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
