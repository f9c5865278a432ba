// Speed and memory of the deblurring call against the straightforward
// reference, on blurred grid scenes that take the deconvolution path, with
// one thread and with every thread (OpenCV's thread count). --rounds=N
// runs every timing N times, the rounds one after the other so that each
// sees the machine's load of the moment like the others, and keeps the
// shortest. After the runs, a summary gives the figures as ratios within
// this one run. The runs are named call/W/H/threads:T; bench/peer_scipy.py
// reads them from the JSON output (--benchmark_out=FILE
// --benchmark_out_format=json) to set them beside the same call written
// with scipy.fft.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <sorvel/deblur.hpp>

#include "bench_scene.h"
#include "blur_kernels.h"
#include "deblur_calls.h"
#include "machine_load.h"
#include "peak_memory.h"
#include "recording_reporter.h"

namespace {

using sorvel::bench::BenchScene;
using sorvel::bench::benchScene;
using sorvel::bench::RecordingReporter;

// printSummary looks up several of these sizes by number, so removing one turns its targets into
// "not measured". 2039 and 1531 are primes and 14192 is 16 * 887, which are awkward transform
// lengths; their neighbours 2048 x 1536 and 14400 x 2048 have only the factors 2, 3 and 5.
const std::vector<std::pair<int, int>> kSizes = {
    {1024, 1024}, {2048, 1536}, {2039, 1531},  {4096, 4096},
    {4000, 3000}, {6576, 4384}, {14192, 2048}, {14400, 2048}};

// Every core, OpenCV's default thread count.
const int kAllThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

// Shared by the registration and the summary's lookups, as is threadsName: a run is found again
// only by its name, so both sides must build it the same way. The slash also matches how the
// benchmark library appends Args to a name.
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
    // The count is global to the process, so the old value is saved before the new one is set and
    // put back on destruction. Without that, a one-thread run would slow the runs after it that
    // set no count of their own.
    explicit ThreadCount(int threads) : saved_(cv::getNumThreads()) { cv::setNumThreads(threads); }
    ~ThreadCount() { cv::setNumThreads(saved_); }
    // A copy would restore the saved count a second time, at the end of its own lifetime.
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int saved_;
};

// The call is a template argument, so the library and the reference go through the same timing
// loop and differ in nothing else.
template <void (*Call)(std::vector<unsigned short>&, const BenchScene&)>
void BM_Call(benchmark::State& state, int w, int h, int threads)
{
    // The scene is fetched before the loop, so that building it is not timed.
    const BenchScene& s = benchScene(w, h);
    const ThreadCount count(threads);
    std::vector<unsigned short> image;
    double seconds = 0;
    for (auto _ : state) {
        // Call gets the vector by non-const reference, so each iteration starts from a fresh copy
        // of the samples. The copy is kept out of the benchmark's time by the pause, and out of
        // `seconds` because the clock below starts after it.
        state.PauseTiming();
        image = s.samples;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        Call(image, s);
        // Summed over the iterations; kAvgIterations then divides by their number. Ten calls of
        // 0.1 s on 2048 x 1536 give 1e9 ns / 3145728 px = 317.9, and over 10 iterations 31.8
        // ns/px.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(image.data());
    }
    // Per pixel, in ns: the cost that lets sizes be compared.
    state.counters["ns/px"] = benchmark::Counter(seconds * 1e9 / double(s.samples.size()),
                                                 benchmark::Counter::kAvgIterations);
}

// In a fresh process: see peak_memory.h.
void BM_PeakMemory(benchmark::State& state, const std::string& which, int w, int h, int threads)
{
    // Negative stands for no figure, here as in the summary, because zero bytes could be a real
    // result.
    double bytes = -1.0;
    for (auto _ : state)
        bytes = sorvel::bench::childFigure(
            SORVEL_CALL_MEMORY_PATH,
            {which, std::to_string(w), std::to_string(h), std::to_string(threads)});
    if (bytes < 0)
        state.SkipWithError("sorvel_call_memory gave no figure");
    // Bytes over pixels, not samples, so a BGR image is charged for its three channels together.
    // The summary reads the counter back under this exact name.
    state.counters["B/px"] = bytes / (double(w) * h);
}

// Validation and measurement alone: what a host pays to learn what a call
// would do.
void BM_Measure(benchmark::State& state)
{
    const BenchScene& s = benchScene(int(state.range(0)), int(state.range(1)));
    sorvel::Options table;
    // The table model leaves out the blur measurement, which BM_MeasureBlur times instead. No
    // thread count is set here, so the run uses the one OpenCV has at the time.
    table.psf = sorvel::PsfModel::table;
    for (auto _ : state)
        benchmark::DoNotOptimize(sorvel::measure(s.image, s.cells, {}, table).psfSize);
}

// The modern call on a chessboard whose blur can be measured, with each PSF
// model and edge treatment, on one thread and on all; measuring alone is
// sorvel::measure with the measured model.
// The last also with the noise-to-signal ratio chosen for the image, the
// default: its choice and its weight, which falls with frequency.
enum Model { kTable, kMeasured, kMeasuredTapered, kMeasuredTaperedChosen };

// Each model in the order of the enum changes one option from the one before: the PSF from table
// to measured, then the edges from periodic to tapered, then the ratio from 0.01 to automatic. The
// difference between two neighbouring timings is therefore the cost of that one option.
sorvel::Options modelOptions(int model)
{
    sorvel::Options o;
    o.noiseToSignal = model == kMeasuredTaperedChosen ? sorvel::kAutoNoiseToSignal : 0.01;
    o.psf = model == kTable ? sorvel::PsfModel::table : sorvel::PsfModel::measured;
    o.edges = model == kMeasuredTapered || model == kMeasuredTaperedChosen ? sorvel::Edges::tapered
                                                                           : sorvel::Edges::periodic;
    return o;
}

void BM_Model(benchmark::State& state, int w, int h, int model, int threads)
{
    const BenchScene& s = sorvel::bench::chessboardScene(w, h);
    const sorvel::Options o = modelOptions(model);
    const ThreadCount count(threads);
    // Allocated once at the result's size and type, outside the timing; BM_Colour instead declares
    // its matrix inside the loop, so whatever allocation the call makes there is timed.
    cv::Mat out(s.image.size(), CV_16UC1);
    for (auto _ : state) {
        sorvel::deblur(s.image, out, s.cells, {}, o);
        benchmark::DoNotOptimize(out.data);
    }
}

// The default call (measured PSF, tapered edges) on the chessboard as grey
// 16 bits and tinted as 8- and 16-bit BGR: a colour call against a grey one.
// Each into a new matrix, as the tool and Python call it.
void BM_Colour(benchmark::State& state, int w, int h, int type, int threads)
{
    const BenchScene& s = sorvel::bench::chessboardScene(w, h);
    // The cells passed below come from the grey scene, so the tinted image has to show the same
    // board at the same size.
    const cv::Mat& image = sorvel::bench::tintedChessboard(w, h, type);
    const sorvel::Options o = modelOptions(kMeasuredTapered);
    const ThreadCount count(threads);
    for (auto _ : state) {
        cv::Mat out;
        sorvel::deblur(image, out, s.cells, {}, o);
        benchmark::DoNotOptimize(out.data);
    }
}

// The names serve three times: in the timing names, in the memory names, and as the first argument
// of the child process that measures memory. Renaming one means changing the summary's lookups and
// that program as well.
const std::vector<std::pair<const char*, int>> kColourTypes = {
    {"grey16", CV_16UC1}, {"bgr8", CV_8UC3}, {"bgr16", CV_16UC3}};

void BM_MeasureBlur(benchmark::State& state, int w, int h, int threads, bool fine)
{
    // The two scenes differ in their squares: the summary describes the fine ones as of pitch 12
    // with a blur of sigma 2, where the measurement works on the harmonics. Options and thread
    // count are the same for both, so the times compare directly.
    const BenchScene& s = fine ? sorvel::bench::fineSquaresScene(w, h) : sorvel::bench::chessboardScene(w, h);
    const sorvel::Options o = modelOptions(kMeasured);
    const ThreadCount count(threads);
    for (auto _ : state)
        benchmark::DoNotOptimize(sorvel::measure(s.image, s.cells, {}, o).psfSigma);
}

// Choosing the noise-to-signal ratio alone: sorvel::measure with the
// table PSF, which reads nothing else but the centre's window.
void BM_ChooseNoiseToSignal(benchmark::State& state, int w, int h, int threads)
{
    const BenchScene& s = sorvel::bench::chessboardScene(w, h);
    // The noise-to-signal ratio is left at its default on purpose: setting a fixed value would
    // remove the very choice being timed.
    sorvel::Options o;
    o.psf = sorvel::PsfModel::table;
    const ThreadCount count(threads);
    for (auto _ : state)
        benchmark::DoNotOptimize(sorvel::measure(s.image, s.cells, {}, o).noiseToSignal);
}

// Finding the grid alone, and the call with the image alone (the grid
// found, the PSF chosen automatically, tapered edges): what finding costs
// of a call.
void BM_FindGrid(benchmark::State& state, int w, int h, int threads)
{
    const BenchScene& s = sorvel::bench::chessboardScene(w, h);
    const ThreadCount count(threads);
    // The width is only a sink: DoNotOptimize needs some part of the result so that the call is
    // not dropped as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(sorvel::findGrid(s.image).cells.width);
}

void BM_Defaults(benchmark::State& state, int w, int h, int threads)
{
    const BenchScene& s = sorvel::bench::chessboardScene(w, h);
    const ThreadCount count(threads);
    cv::Mat out(s.image.size(), CV_16UC1);
    for (auto _ : state) {
        // Neither cells nor options are passed, which is what makes this call find the grid
        // itself. Set beside find_grid of the same size and thread count, it shows the share that
        // finding takes.
        sorvel::deblur(s.image, out);
        benchmark::DoNotOptimize(out.data);
    }
}

// The image alone, by default and with one measured PSF, on a uniform
// blur and on one that rises across the frame: what the blur map and, where
// it varies, the tiles cost over one PSF.
void BM_Varying(benchmark::State& state, int w, int h, bool rising, bool defaults)
{
    const BenchScene& s = rising ? sorvel::bench::risingChessboardScene(w, h) : sorvel::bench::chessboardScene(w, h);
    // Left untouched for the defaults, which may choose a varying PSF; otherwise the model is
    // fixed to one measured PSF.
    sorvel::Options o;
    if (!defaults)
        o.psf = sorvel::PsfModel::measured;
    cv::Mat out(s.image.size(), CV_16UC1);
    for (auto _ : state) {
        const sorvel::Report r = sorvel::deblur(s.image, out, o);
        // Set on each iteration, so the value of the last one is reported. It tells from the
        // call's own report whether the varying model was used, without which a time on the rising
        // scene could not be read.
        state.counters["varying"] = r.psfModel == sorvel::PsfModel::varying ? 1 : 0;
        benchmark::DoNotOptimize(out.data);
    }
}

// A given PSF: a Gaussian kernel of side `side`, clean (of rank 1) or with
// noise of 1e-3 of its peak (of full rank), or, for side 0, a noisy kernel
// as large as the image; tapered edges. A PSF of any rank should cost
// about what the clean one does.
void BM_GivenKernel(benchmark::State& state, int w, int h, int side, bool noisy, int threads)
{
    const BenchScene& s = sorvel::bench::chessboardScene(w, h);
    // Side 0 means a kernel of the image's own size. The registered case is 1024 x 768, so the
    // kernel there has 786432 entries against 25921 for a side of 161.
    const cv::Size size = side > 0 ? cv::Size(side, side) : s.image.size();
    // Built before the loop, so its cost is not part of the timing.
    const cv::Mat kernel = sorvel::scene::noisyGaussianKernel(size, noisy ? 1e-3 : 0.0);
    const ThreadCount count(threads);
    cv::Mat out(s.image.size(), CV_16UC1);
    for (auto _ : state) {
        sorvel::bench::givenKernelCall(out, s, kernel);
        benchmark::DoNotOptimize(out.data);
    }
}

// Gives for example given_kernel/clean/161/2048/2048/threads:1, or
// given_kernel/noisy/whole/1024/768/threads:1 for side 0. The summary calls it with the same
// arguments to find the run.
std::string givenKernelName(int side, bool noisy, int w, int h, int threads)
{
    return "given_kernel/" + std::string(noisy ? "noisy/" : "clean/") +
           (side > 0 ? std::to_string(side) : std::string("whole")) + "/" + sizeName(w, h) + "/" +
           threadsName(threads);
}

// Eight calls on eight distinct images, with every thread: one after the
// other, or all at once from eight host threads. OpenCV runs a parallel
// loop serially while another one runs, so at once the calls share the
// pool instead of oversubscribing it.
constexpr int kParallel = 8;

void BM_EightCalls(benchmark::State& state)
{
    // The third of the Args: 0 for one after the other, 1 for all at once.
    const bool concurrent = state.range(2) != 0;
    // Pointers into what benchScene returns by reference: the earlier scenes must stay where they
    // are while later ones are made.
    std::vector<const BenchScene*> scenes;
    for (int i = 0; i < kParallel; ++i)
        scenes.push_back(&benchScene(int(state.range(0)), int(state.range(1)), i + 1));
    std::vector<std::vector<unsigned short>> images(kParallel);
    for (auto _ : state) {
        // The calls write into the images, so they are refilled before each iteration, outside the
        // timing. The outer vector keeps its eight elements, and thread i touches only images[i],
        // so the host threads need no lock.
        state.PauseTiming();
        for (int i = 0; i < kParallel; ++i)
            images[i] = scenes[i]->samples;
        state.ResumeTiming();
        if (concurrent) {
            // Starting and joining the threads falls inside the timed part and counts against the
            // concurrent variant.
            std::vector<std::thread> threads;
            // i is captured by value because the loop changes it while earlier threads are already
            // running. The rest is captured by reference, which holds because every thread is
            // joined before the iteration ends.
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

// Called once per round, so with --rounds=3 each name is registered three times. Benchmarks run in
// the order of registration, which completes one round before the next begins. UseRealTime
// throughout makes the library judge a run by wall-clock time; the main thread's CPU time would
// miss the work done in other threads.
void registerTimings()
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
        // The reference runs with one thread only, and the summary sets it against the one-thread
        // call.
        benchmark::RegisterBenchmark(("reference/" + sizeName(w, h)).c_str(),
                                     BM_Call<referenceCall>, w, h, 1)
            ->MinTime(2.0)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    // The library appends the Args, so this run is called measure/4096/4096, the name the summary
    // builds with sizeName. Without MinTime it runs for the library's default duration.
    benchmark::RegisterBenchmark("measure", BM_Measure)->Args({4096, 4096})->UseRealTime();
    // The names are looked up again in printSummary; a change here has to be made there too.
    const std::vector<std::pair<const char*, int>> models = {
        {"table", kTable},
        {"measured", kMeasured},
        {"measured_tapered", kMeasuredTapered},
        {"measured_tapered_chosen", kMeasuredTaperedChosen}};
    // On a machine with a single core both values are 1, and the same names are registered twice.
    for (const int t : {1, kAllThreads}) {
        for (const auto& [name, model] : models)
            benchmark::RegisterBenchmark(
                ("model/" + std::string(name) + "/4096/4096/" + threadsName(t)).c_str(), BM_Model,
                4096, 4096, model, t)
                ->MinTime(2.0)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        for (const bool fine : {false, true})
            benchmark::RegisterBenchmark(
                ((fine ? "measure_blur_fine/4096/4096/" : "measure_blur/4096/4096/") + threadsName(t)).c_str(),
                BM_MeasureBlur, 4096, 4096, t, fine)
                ->MinTime(1.0)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("choose_k/4096/4096/" + threadsName(t)).c_str(),
                                     BM_ChooseNoiseToSignal, 4096, 4096, t)
            ->MinTime(1.0)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        for (const auto& [name, type] : kColourTypes)
            benchmark::RegisterBenchmark(
                ("colour/" + std::string(name) + "/4096/4096/" + threadsName(t)).c_str(), BM_Colour,
                4096, 4096, type, t)
                ->MinTime(2.0)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        // find_grid and defaults, like the varying runs below, appear in the benchmark output
        // only; printSummary does not read them.
        benchmark::RegisterBenchmark(("find_grid/4096/4096/" + threadsName(t)).c_str(), BM_FindGrid,
                                     4096, 4096, t)
            ->MinTime(1.0)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("defaults/4096/4096/" + threadsName(t)).c_str(), BM_Defaults,
                                     4096, 4096, t)
            ->MinTime(2.0)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    // The two loops give four runs, such as varying/rising/measured/4096/4096. They take no thread
    // count and use the one in force, which the earlier runs have put back.
    for (const bool rising : {false, true})
        for (const bool defaults : {true, false})
            benchmark::RegisterBenchmark((std::string("varying/") + (rising ? "rising/" : "uniform/") +
                                          (defaults ? "defaults" : "measured") + "/4096/4096")
                                             .c_str(),
                                         BM_Varying, 4096, 4096, rising, defaults)
                ->MinTime(2.0)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    // The side of 161 is run clean and noisy because the summary divides one by the other. The
    // kernel as large as the image is run noisy only and has no target.
    for (const int t : {1, kAllThreads}) {
        for (const bool noisy : {false, true})
            benchmark::RegisterBenchmark(givenKernelName(161, noisy, 2048, 2048, t).c_str(),
                                         BM_GivenKernel, 2048, 2048, 161, noisy, t)
                ->MinTime(1.0)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(givenKernelName(0, true, 1024, 768, t).c_str(), BM_GivenKernel,
                                     1024, 768, 0, true, t)
            ->MinTime(1.0)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    // The flag is passed as the third of the Args and so ends the name:
    // eight_calls/serial/2048/1536/0 and eight_calls/concurrent/2048/1536/1.
    for (const int concurrent : {0, 1})
        benchmark::RegisterBenchmark(concurrent ? "eight_calls/concurrent" : "eight_calls/serial",
                                     BM_EightCalls)
            ->Args({2048, 1536, concurrent})
            ->MinTime(2.0)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
}

// Kept apart from the timings because one registration is enough: each iteration starts a child
// process of its own, so a single iteration gives the figure and further rounds are not needed.
void registerMemory()
{
    for (const auto& [w, h] : kSizes)
        for (const int t : {1, kAllThreads})
            benchmark::RegisterBenchmark(
                ("memory/call/" + sizeName(w, h) + "/" + threadsName(t)).c_str(), BM_PeakMemory,
                "call", w, h, t)
                ->Iterations(1);
    // The same two sizes are listed again in printSummary, which prints the reference's memory for
    // them.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{4096, 4096}, {2039, 1531}})
        benchmark::RegisterBenchmark(("memory/reference/" + sizeName(w, h)).c_str(),
                                     BM_PeakMemory, "reference", w, h, 1)
            ->Iterations(1);
    // "kernel" selects the case in the child process; the name carries no thread count, although
    // the run uses all threads.
    benchmark::RegisterBenchmark("memory/given_kernel/whole/1024/768", BM_PeakMemory, "kernel",
                                 1024, 768, kAllThreads)
        ->Iterations(1);
    // The colour name is passed on as the child's first argument, in the place of "call" or
    // "reference" above.
    for (const auto& [name, type] : kColourTypes)
        benchmark::RegisterBenchmark(("memory/" + std::string(name) + "/4096/4096/" + threadsName(kAllThreads)).c_str(),
                                     BM_PeakMemory, name, 4096, 4096, kAllThreads)
            ->Iterations(1);
}

// Takes --rounds=N out of the arguments; 1 without it.
int takeRounds(int& argc, char** argv)
{
    int rounds = 1;
    // Position for the next argument that stays; argv[0] is always kept. It never passes i, so the
    // shift within argv overwrites no argument still to be read.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The 9 skips the length of "--rounds=". atoi gives 0 for text that is not a number, which
        // max raises to 1; if the option is repeated, the last one counts. From {bench,
        // --rounds=3, --benchmark_filter=call} the result is 3, and argc becomes 2.
        if (a.rfind("--rounds=", 0) == 0)
            rounds = std::max(1, std::atoi(a.c_str() + 9));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return rounds;
}

// Reads figures out of the recorded runs by name. A run that is absent, for instance because a
// filter left it out, gives -1.0, which ratio, figure and verdict carry through to "-" and "not
// measured" instead of failing. It keeps a reference, so the reporter must outlive it.
class Summary {
public:
    explicit Summary(const RecordingReporter& r) : r_(r) {}

    double seconds(const std::string& name) const
    {
        const auto* run = r_.find(name);
        // The accumulated time is a total in seconds, whatever unit the run displays: 2.4 s over
        // 20 iterations is 0.12 s per call. The summary scales by 1e3 for ms.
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
        // The counter is checked before it is read, because at() throws for a key that is not in
        // the map.
        return run && run->counters.count("B/px") ? double(run->counters.at("B/px")) : -1.0;
    }

private:
    const RecordingReporter& r_;
};

// Both values must be above zero, which keeps -1.0 / -1.0 from passing as a ratio of 1 and also
// rules out a division by zero.
double ratio(double a, double b)
{
    return a > 0 && b > 0 ? a / b : -1.0;
}

// value * scale with `decimals`, right-aligned in `width`; "-" when not
// measured (negative).
std::string figure(double value, double scale, int width, int decimals)
{
    // Padded to the same width as a number, so the table's columns stay aligned. A width of 1,
    // used inside sentences, gives a bare "-".
    if (value < 0)
        return std::string(static_cast<std::size_t>(std::max(0, width - 1)), ' ') + "-";
    // The width is a minimum: 0.1234 with scale 1e3, width 9 and one decimal gives "123.4" after
    // four spaces, while with width 1 it is printed without padding.
    return cv::format("%*.*f", width, decimals, value * scale);
}

// atMost gives the direction of the limit: true for costs, false for the speed-up. A value equal
// to the limit is met either way.
const char* verdict(double value, double limit, bool atMost)
{
    if (value < 0)
        return "not measured";
    return (atMost ? value <= limit : value >= limit) ? "met" : "NOT met";
}

void printSummary(const RecordingReporter& r, int rounds)
{
    const Summary s(r);
    const int all = kAllThreads;
    std::printf("\nSummary: shortest of %d round(s), ratios within this run, %d threads = all, "
                "load average at the end %s\n",
                rounds, all, sorvel::bench::loadAverage().c_str());
    std::printf("%-12s %9s %9s %8s %9s %9s %9s %9s %14s\n", "size", "1 thr ms", "all ms",
                "speed-up", "ns/px 1", "ns/px all", "ref ms", "1 thr/ref", "B/px 1 / all");
    // Starts at the mark for "not measured", so a size without a figure does not affect the
    // maximum, and only if all are absent does the mark remain.
    double worstBytes = -1.0;
    for (const auto& [w, h] : kSizes) {
        const double one = s.call(w, h, 1), every = s.call(w, h, all);
        const double ref = s.seconds("reference/" + sizeName(w, h));
        const double b1 = s.bytesPerPixel("memory/call/" + sizeName(w, h) + "/" + threadsName(1));
        const double ba = s.bytesPerPixel("memory/call/" + sizeName(w, h) + "/" + threadsName(all));
        worstBytes = std::max({worstBytes, b1, ba});
        std::printf("%5dx%-6d %s %s %s %s %s %s %s %s / %s\n", w, h, figure(one, 1e3, 9, 1).c_str(),
                    figure(every, 1e3, 9, 1).c_str(), figure(ratio(one, every), 1, 8, 2).c_str(),
                    figure(s.perPixel(w, h, 1), 1e9, 9, 2).c_str(),
                    figure(s.perPixel(w, h, all), 1e9, 9, 2).c_str(), figure(ref, 1e3, 9, 0).c_str(),
                    figure(ratio(one, ref), 1, 9, 3).c_str(), figure(b1, 1, 6, 2).c_str(),
                    figure(ba, 1, 5, 2).c_str());
    }
    std::printf("\nTargets (scipy's: bench/peer_scipy.py)\n");
    // The first two ratios compare whole calls, as their sizes are nearly equal: 2039 x 1531 has
    // over 99 % of the pixels of 2048 x 1536. The third goes by pixel, because 6576 x 4384 has
    // about 1.7 times the pixels of 4096 x 4096.
    for (const int t : {1, all}) {
        const double awkward = ratio(s.call(2039, 1531, t), s.call(2048, 1536, t));
        const double wide = ratio(s.call(14192, 2048, t), s.call(14400, 2048, t));
        const double large = ratio(s.perPixel(6576, 4384, t), s.perPixel(4096, 4096, t));
        std::printf("%2d thr: 2039x1531 / 2048x1536 %s (<= 2, %s); 14192x2048 / 14400x2048 %s "
                    "(<= 2, %s);\n        6576x4384 / 4096x4096 per pixel %s (<= 2, %s)\n",
                    t, figure(awkward, 1, 1, 2).c_str(), verdict(awkward, 2.0, true),
                    figure(wide, 1, 1, 2).c_str(), verdict(wide, 2.0, true),
                    figure(large, 1, 1, 2).c_str(), verdict(large, 2.0, true));
    }
    // One thread over all threads, so larger is better and the verdict is taken with atMost false:
    // 800 ms against 100 ms is 8.00, which meets the 6.
    const double speedUp = ratio(s.call(4096, 4096, 1), s.call(4096, 4096, all));
    std::printf("4096x4096 on %d threads against one: %s x faster (>= 6, %s)\n", all,
                figure(speedUp, 1, 1, 2).c_str(), verdict(speedUp, 6.0, false));
    std::printf("peak extra memory of a call, largest over the sizes: %s B/px (<= 8, %s)\n",
                figure(worstBytes, 1, 1, 2).c_str(), verdict(worstBytes, 8.0, true));
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{4096, 4096}, {2039, 1531}})
        std::printf("peak extra memory of the reference at %dx%d: %s B/px\n", w, h,
                    figure(s.bytesPerPixel("memory/reference/" + sizeName(w, h)), 1, 1, 1).c_str());
    // The endings /0 and /1 are the flag from the Args. Both times cover all eight calls, so their
    // ratio is at most 1 when running them at once costs nothing extra.
    const double serial = s.seconds("eight_calls/serial/" + sizeName(2048, 1536) + "/0");
    const double concurrent = s.seconds("eight_calls/concurrent/" + sizeName(2048, 1536) + "/1");
    std::printf("8 calls at 2048x1536 on 8 host threads: %s ms, one after the other: %s ms "
                "(concurrent / serial %s, <= 1, %s)\n",
                figure(concurrent, 1e3, 1, 1).c_str(), figure(serial, 1e3, 1, 1).c_str(),
                figure(ratio(concurrent, serial), 1, 1, 2).c_str(),
                verdict(ratio(concurrent, serial), 1.0, true));
    for (const int t : {1, all}) {
        auto model = [&](const char* name) {
            return s.seconds("model/" + std::string(name) + "/4096/4096/" + threadsName(t));
        };
        // The table call is the denominator for the measuring targets below: 30 ms of measuring
        // beside a call of 300 ms gives 0.100, within 0.15.
        const double table = model("table"), measured = model("measured");
        const double tapered = model("measured_tapered");
        const double measuring = s.seconds("measure_blur/4096/4096/" + threadsName(t));
        const double fine = s.seconds("measure_blur_fine/4096/4096/" + threadsName(t));
        std::printf("chessboard 4096x4096, %2d thr: table %s ms, measured %s ms, measured + "
                    "tapered %s ms, measuring alone %s ms\n        measuring / table call %s "
                    "(<= 0.15, %s); measured + tapered / table call %s\n",
                    t, figure(table, 1e3, 1, 1).c_str(), figure(measured, 1e3, 1, 1).c_str(),
                    figure(tapered, 1e3, 1, 1).c_str(), figure(measuring, 1e3, 1, 2).c_str(),
                    figure(ratio(measuring, table), 1, 1, 3).c_str(),
                    verdict(ratio(measuring, table), 0.15, true),
                    figure(ratio(tapered, table), 1, 1, 2).c_str());
        std::printf("squares of pitch 12, sigma 2, 4096x4096, %2d thr: measuring on the harmonics %s ms, "
                    "/ table call %s (<= 0.15, %s)\n",
                    t, figure(fine, 1e3, 1, 2).c_str(), figure(ratio(fine, table), 1, 1, 3).c_str(),
                    verdict(ratio(fine, table), 0.15, true));
    }
    for (const int t : {1, all}) {
        const double table = s.seconds("model/table/4096/4096/" + threadsName(t));
        const double choice = s.seconds("choose_k/4096/4096/" + threadsName(t));
        // This run and the next differ only in the noise-to-signal option, so chosen over fixed
        // shows what the choice and its weight add to a whole call.
        const double fixed = s.seconds("model/measured_tapered/4096/4096/" + threadsName(t));
        const double chosen = s.seconds("model/measured_tapered_chosen/4096/4096/" + threadsName(t));
        std::printf("chessboard 4096x4096, %2d thr: choosing the noise-to-signal ratio %s ms, / table call %s "
                    "(<= 0.05, %s); measured + tapered with it %s ms, / with K 0.01 %s\n",
                    t, figure(choice, 1e3, 1, 2).c_str(), figure(ratio(choice, table), 1, 1, 3).c_str(),
                    verdict(ratio(choice, table), 0.05, true), figure(chosen, 1e3, 1, 1).c_str(),
                    figure(ratio(chosen, fixed), 1, 1, 2).c_str());
    }
    // Both kernels have the same side and differ in the added noise alone, so the ratio shows how
    // far the cost depends on the kernel's rank.
    for (const int t : {1, all}) {
        const double clean = s.seconds(givenKernelName(161, false, 2048, 2048, t));
        const double noisy = s.seconds(givenKernelName(161, true, 2048, 2048, t));
        std::printf("given 161x161 Gaussian kernel on 2048x2048, %2d thr: clean %s ms, full rank "
                    "%s ms (full rank / clean %s, <= 3, %s)\n",
                    t, figure(clean, 1e3, 1, 1).c_str(), figure(noisy, 1e3, 1, 1).c_str(),
                    figure(ratio(noisy, clean), 1, 1, 2).c_str(),
                    verdict(ratio(noisy, clean), 3.0, true));
    }
    std::printf("given full-rank kernel as large as the 1024x768 image: 1 thr %s ms, %d thr %s ms, "
                "peak extra memory %s B/px with the result\n",
                figure(s.seconds(givenKernelName(0, true, 1024, 768, 1)), 1e3, 1, 1).c_str(), all,
                figure(s.seconds(givenKernelName(0, true, 1024, 768, all)), 1e3, 1, 1).c_str(),
                figure(s.bytesPerPixel("memory/given_kernel/whole/1024/768"), 1, 1, 1).c_str());
    for (const int t : {1, all}) {
        auto colour = [&](const char* name) {
            return s.seconds("colour/" + std::string(name) + "/4096/4096/" + threadsName(t));
        };
        // All three are the same chessboard at the same size and thread count. The larger of the
        // two BGR ratios decides the verdict, so one slow sample type is enough to miss the
        // target.
        const double grey = colour("grey16"), bgr8 = colour("bgr8"), bgr16 = colour("bgr16");
        std::printf("colour, chessboard 4096x4096 measured + tapered, %2d thr: grey 16-bit %s ms, "
                    "BGR 8-bit %s ms, BGR 16-bit %s ms\n        BGR / grey %s and %s (<= 3, %s)\n",
                    t, figure(grey, 1e3, 1, 1).c_str(), figure(bgr8, 1e3, 1, 1).c_str(),
                    figure(bgr16, 1e3, 1, 1).c_str(), figure(ratio(bgr8, grey), 1, 1, 2).c_str(),
                    figure(ratio(bgr16, grey), 1, 1, 2).c_str(),
                    verdict(std::max(ratio(bgr8, grey), ratio(bgr16, grey)), 3.0, true));
    }
    // Memory is recorded for all threads only, hence the fixed `all` where the timing lambda above
    // uses t.
    auto colourBytes = [&](const char* name) {
        return s.bytesPerPixel("memory/" + std::string(name) + "/4096/4096/" + threadsName(all));
    };
    std::printf("peak extra memory at 4096x4096, %d thr: grey 16-bit %s B/px, BGR 8-bit %s B/px, "
                "BGR 16-bit %s B/px (<= 3 x grey, %s)\n",
                all, figure(colourBytes("grey16"), 1, 1, 2).c_str(),
                figure(colourBytes("bgr8"), 1, 1, 2).c_str(), figure(colourBytes("bgr16"), 1, 1, 2).c_str(),
                verdict(ratio(std::max(colourBytes("bgr8"), colourBytes("bgr16")), colourBytes("grey16")),
                        3.0, true));
    std::printf("call on all threads / measure at 4096x4096: %s x\n",
                figure(ratio(s.call(4096, 4096, all), s.seconds("measure/" + sizeName(4096, 4096))),
                       1, 1, 0).c_str());
}

}  // namespace

// takeRounds must come first, since ReportUnrecognizedArguments would reject --rounds and end the
// program. Everything is registered before RunSpecifiedBenchmarks, and the summary is printed
// after it, when the reporter holds all the runs.
int main(int argc, char** argv)
{
    const int rounds = takeRounds(argc, argv);
    for (int round = 0; round < rounds; ++round)
        registerTimings();
    registerMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Passed as the display reporter, so it sees each run as it is reported. The file asked for
    // with --benchmark_out is written by a reporter of the library's own.
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter, rounds);
    benchmark::Shutdown();
    return 0;
}
