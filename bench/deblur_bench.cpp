// Speed and memory of the deblurring call against the straightforward
// reference, on blurred grid scenes that take the deconvolution path. After
// the runs, a summary gives the figures as ratios within this one run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <sorvel/deblur.hpp>
#include <sorvel/sorveldll.h>

#include "bench_scene.h"
#include "peak_memory.h"
#include "recording_reporter.h"
#include "reference_deblur.h"

namespace {

using sorvel::bench::BenchScene;
using sorvel::bench::benchScene;
using sorvel::bench::RecordingReporter;

constexpr double kNoiseToSignal = 0.01;

const std::vector<std::pair<int, int>> kSizes = {
    {1024, 1024}, {2048, 1536}, {2039, 1531},  {4096, 4096},
    {4000, 3000}, {6576, 4384}, {14192, 2048}, {14400, 2048}};

void fastCall(std::vector<unsigned short>& image, const BenchScene& s)
{
    Csorveldll dll;
    std::vector<unsigned short> background;
    std::vector<ostrel::AlgorithmPoint> corners = s.corners;
    if (dll.SorvelProc_WNR(image, background, s.size, s.grid, corners, 0.0, kNoiseToSignal) !=
        ostrel::Algorithm_Success)
        std::abort();
}

void referenceCall(std::vector<unsigned short>& image, const BenchScene& s)
{
    sorvel::Options options;
    options.noiseToSignal = kNoiseToSignal;
    const cv::Mat view(s.image.size(), CV_16UC1, image.data());
    sorvel::reference::deblur(view, s.cells, {}, options).copyTo(view);
}

template <void (*Call)(std::vector<unsigned short>&, const BenchScene&)>
void BM_Call(benchmark::State& state)
{
    const BenchScene& s = benchScene(int(state.range(0)), int(state.range(1)));
    std::vector<unsigned short> image;
    for (auto _ : state) {
        state.PauseTiming();
        image = s.samples;
        state.ResumeTiming();
        Call(image, s);
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(s.samples.size()) * 1e-6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

template <void (*Call)(std::vector<unsigned short>&, const BenchScene&)>
void BM_PeakMemory(benchmark::State& state)
{
    const BenchScene& s = benchScene(int(state.range(0)), int(state.range(1)));
    double bytes = 0;
    for (auto _ : state) {
        std::vector<unsigned short> image;
        bytes = sorvel::bench::peakExtraBytes([&] { image = s.samples; }, [&] { Call(image, s); });
    }
    state.counters["B/px"] = bytes / double(s.samples.size());
}

// Validation and measurement alone: what a host pays to learn what a call
// would do.
void BM_Measure(benchmark::State& state)
{
    const BenchScene& s = benchScene(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        benchmark::DoNotOptimize(sorvel::measure(s.image, s.cells).psfSize);
}

// Eight calls on eight distinct images: one after the other, or all at once
// on eight threads.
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
                threads.emplace_back([&, i] { fastCall(images[i], *scenes[i]); });
            for (auto& t : threads)
                t.join();
        } else {
            for (int i = 0; i < kParallel; ++i)
                fastCall(images[i], *scenes[i]);
        }
    }
}

void registerAll()
{
    for (const auto& [w, h] : kSizes) {
        // At least two seconds of calls each, so a figure is an average.
        benchmark::RegisterBenchmark("call", BM_Call<fastCall>)
            ->Args({w, h})
            ->MinTime(2.0)
            ->UseRealTime();
        benchmark::RegisterBenchmark("reference", BM_Call<referenceCall>)
            ->Args({w, h})
            ->MinTime(2.0)
            ->UseRealTime();
    }
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{4096, 4096}, {2039, 1531}}) {
        benchmark::RegisterBenchmark("memory/call", BM_PeakMemory<fastCall>)
            ->Args({w, h})
            ->Iterations(1);
        benchmark::RegisterBenchmark("memory/reference", BM_PeakMemory<referenceCall>)
            ->Args({w, h})
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("measure", BM_Measure)->Args({4096, 4096})->UseRealTime();
    for (const int concurrent : {0, 1})
        benchmark::RegisterBenchmark(concurrent ? "eight_calls/concurrent" : "eight_calls/serial",
                                     BM_EightCalls)
            ->Args({2048, 1536, concurrent})
            ->MinTime(2.0)
            ->UseRealTime();
}

void printSummary(const RecordingReporter& r)
{
    auto seconds = [&](const std::string& name) {
        const auto* run = r.find(name);
        return run ? run->real_accumulated_time / double(run->iterations) : -1.0;
    };
    auto counter = [&](const std::string& name, const std::string& key) {
        const auto* run = r.find(name);
        return run && run->counters.count(key) ? double(run->counters.at(key)) : -1.0;
    };
    auto size = [](int w, int h) { return std::to_string(w) + "/" + std::to_string(h); };
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : -1.0; };

    std::printf("\nSummary (ratios within this run; -1: not measured)\n");
    std::printf("%-12s %10s %12s %8s\n", "size", "call s", "reference s", "ratio");
    for (const auto& [w, h] : kSizes) {
        const double call = seconds("call/" + size(w, h));
        const double ref = seconds("reference/" + size(w, h));
        std::printf("%5dx%-6d %10.3f %12.3f %8.3f\n", w, h, call, ref, ratio(call, ref));
    }
    std::printf("awkward/smooth  2039x1531 vs 2048x1536: %.2f\n",
                ratio(seconds("call/" + size(2039, 1531)), seconds("call/" + size(2048, 1536))));
    std::printf("awkward/smooth 14192x2048 vs 14400x2048: %.2f\n",
                ratio(seconds("call/" + size(14192, 2048)), seconds("call/" + size(14400, 2048))));
    std::printf("call / measure at 4096x4096: %.0f x\n",
                ratio(seconds("call/" + size(4096, 4096)), seconds("measure/" + size(4096, 4096))));
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{4096, 4096}, {2039, 1531}})
        std::printf("peak extra memory at %dx%d: call %.1f B/px, reference %.1f B/px\n", w, h,
                    counter("memory/call/" + size(w, h), "B/px"),
                    counter("memory/reference/" + size(w, h), "B/px"));
    std::printf("8 concurrent calls: %.2f x the throughput of 8 serial calls (%u hardware threads)\n",
                ratio(seconds("eight_calls/serial/" + size(2048, 1536) + "/0"),
                      seconds("eight_calls/concurrent/" + size(2048, 1536) + "/1")),
                std::thread::hardware_concurrency());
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
