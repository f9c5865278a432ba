// Throughput and peak memory of sorvel-deblur's batch mode. 200 generated
// 1024x768 scenes are written as PNG files to a temporary folder and the
// built tool deblurs them as a child process: all files at once on every
// core (its default), one file at a time with every thread (--jobs 1), and
// fully serially (--jobs 1 --threads 1). The child's peak resident size is
// measured against one image's worth: what the serial run needs above the
// idle tool. After the runs, a summary gives the ratios within this run.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sorvel/deblur.hpp>

#include "grid_scene.h"
#include "recording_reporter.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using sorvel::bench::RecordingReporter;

constexpr int kFiles = 200;
constexpr int kWidth = 1024, kHeight = 768, kPitch = 16;
// Whole cells fit the picture on both axes: 1024 / 16 is 64 and 768 / 16 is 48, so this is
// "64x48".
const std::string kGrid = std::to_string(kWidth / kPitch) + "x" + std::to_string(kHeight / kPitch);

// The scenes as files, written on first use and removed at exit.
struct SceneFolder {
    // Fills the folder before the object counts as built: names first, then the files in parallel,
    // then one check. A failure ends the program, since the benchmarks read from this folder.
    SceneFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "sorvel-batch-bench-XXXXXX").string();
        // mkdtemp writes the final name over the six X's in place, so it needs a writable string,
        // and root is taken from it only afterwards.
        if (!mkdtemp(pattern.data())) {
            std::perror("sorvel_batch_bench: mkdtemp");
            std::exit(1);
        }
        root = pattern;
        // The list is complete before the parallel loop starts, so the workers only read it and
        // each writes files of its own.
        for (int i = 0; i < kFiles; ++i)
            inputs.push_back((root / ("scene" + std::to_string(i) + ".png")).string());
        cv::parallel_for_(cv::Range(0, kFiles), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i)
                cv::imwrite(inputs[i], scene(i + 1));
        });
        // One scene stands for all, which differ only in their seed. If it were not deconvolved,
        // the runs would time another path and their figures would say nothing about this one.
        if (!sorvel::measure(scene(1), cv::Size(kWidth / kPitch, kHeight / kPitch)).deconvolved) {
            std::fprintf(stderr, "sorvel_batch_bench: the scenes do not take the deconvolution path\n");
            std::exit(1);
        }
    }
    ~SceneFolder() { fs::remove_all(root); }

    static cv::Mat scene(int seed)
    {
        sorvel::scene::GridSceneOptions o;
        o.width = kWidth;
        o.height = kHeight;
        o.pitch = kPitch;
        o.seed = static_cast<std::uint64_t>(seed);
        std::vector<unsigned short> samples = sorvel::scene::makeGridScene(o);
        // The header only borrows the samples, which are freed on return; the clone owns its
        // pixels.
        return cv::Mat(kHeight, kWidth, CV_16UC1, samples.data()).clone();
    }

    fs::path root;
    std::vector<std::string> inputs;
};

const SceneFolder& scenes()
{
    static const SceneFolder folder;
    return folder;
}

struct ToolRun {
    bool succeeded = false;
    double seconds = 0;
    double peakBytes = 0;  // the tool's peak resident size
};

// Runs the tool through sorvel_peak_rss_run, which measures it alone.
ToolRun runTool(const std::vector<std::string>& args)
{
    // The measuring program's first argument is the file the peak is read from afterwards; the
    // tool's path and the tool's own arguments follow.
    const std::string result = (scenes().root / "peak-kilobytes.txt").string();
    // posix_spawn takes pointers to non-const char. They point into args and result, which outlive
    // the child, since the function waits for it.
    std::vector<char*> argv = {const_cast<char*>(SORVEL_PEAK_RSS_RUN_PATH),
                               const_cast<char*>(result.c_str()),
                               const_cast<char*>(SORVEL_DEBLUR_PATH)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ToolRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    // Returns an error number rather than -1, and takes argv[0] as a path without searching PATH.
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return run;
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return run;
    // Wall time of the whole child, so process start-up and the measuring program are included.
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The exit code has a meaning only after a normal exit; a child killed by a signal counts as
    // failed.
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    double kilobytes = 0;
    // Leaves 0 when the file is missing or holds no number.
    std::ifstream(result) >> kilobytes;
    // The file counts in units of 1024 bytes while the counters print millions of bytes: 500000 in
    // the file becomes 512 MB.
    run.peakBytes = kilobytes * 1024.0;
    return run;
}

fs::path outputFolder()
{
    return scenes().root / "sharp";
}

std::vector<std::string> batchArgs(int jobs, int threads)
{
    // A value of 0 leaves the option out, so the tool picks its own default: batchArgs(4, 0)
    // passes --jobs 4 and no --threads.
    std::vector<std::string> args = {"--grid", kGrid, "--quiet", "--output-dir",
                                      outputFolder().string()};
    if (jobs > 0)
        args.insert(args.end(), {"--jobs", std::to_string(jobs)});
    if (threads > 0)
        args.insert(args.end(), {"--threads", std::to_string(threads)});
    const std::vector<std::string>& inputs = scenes().inputs;
    args.insert(args.end(), inputs.begin(), inputs.end());
    return args;
}

// The whole batch; range(0) is --jobs and range(1) --threads, 0 for the
// tool's default (one per core).
void BM_Batch(benchmark::State& state)
{
    const std::vector<std::string> args = batchArgs(int(state.range(0)), int(state.range(1)));
    double peak = 0, seconds = 0;
    for (auto _ : state) {
        // Each iteration starts without earlier results. The removal is not timed, because only
        // run.seconds is reported as the iteration's time.
        fs::remove_all(outputFolder());
        const ToolRun run = runTool(args);
        if (!run.succeeded) {
            state.SkipWithError("sorvel-deblur failed");
            return;
        }
        state.SetIterationTime(run.seconds);
        seconds += run.seconds;
        peak = std::max(peak, run.peakBytes);
    }
    // Files over the summed tool time: three iterations of 10 s each give 600 / 30 = 20 files/s.
    state.counters["files/s"] = double(kFiles) * double(state.iterations()) / seconds;
    state.counters["peak_MB"] = peak * 1e-6;
}

// The tool with nothing to deblur (its only input is missing): the
// resident size of the program and its libraries alone.
void BM_IdleTool(benchmark::State& state)
{
    const std::vector<std::string> args = {"--grid", kGrid, "--quiet", "--output-dir",
                                           outputFolder().string(),
                                           (scenes().root / "missing.png").string()};
    double peak = 0;
    // The run's success is not looked at, as a missing input is expected to fail; the peak is read
    // all the same.
    for (auto _ : state)
        peak = std::max(peak, runTool(args).peakBytes);
    state.counters["peak_MB"] = peak * 1e-6;
}

// What a file costs besides the call: decoding its PNG and encoding the
// result, as the tool does, against the call alone.
void BM_FileCodecs(benchmark::State& state)
{
    const std::string input = scenes().inputs[0];
    const std::string output = (scenes().root / "codec-check.png").string();
    for (auto _ : state) {
        const cv::Mat image = cv::imread(input, cv::IMREAD_UNCHANGED);
        cv::imwrite(output, image);
    }
}

// On one thread, as in the fully serial batch.
void BM_FileCall(benchmark::State& state)
{
    const cv::Mat image = cv::imread(scenes().inputs[0], cv::IMREAD_UNCHANGED);
    cv::Mat result;
    const int threads = cv::getNumThreads();
    // OpenCV's thread count holds for the whole process, so it is put back after the loop for the
    // benchmarks that follow.
    cv::setNumThreads(1);
    for (auto _ : state)
        sorvel::deblur(image, result, cv::Size(kWidth / kPitch, kHeight / kPitch));
    cv::setNumThreads(threads);
}

struct Config {
    const char* name;
    int jobs, threads, iterations;
};

// printSummary looks some results up by these names, so a renamed entry has to be renamed there
// too.
const Config kConfigs[] = {
    {"batch/serial", 1, 1, 1},
    {"batch/one_file_all_threads", 1, 0, 1},
    {"batch/all_cores", 0, 0, 3},
    {"batch/four_jobs", 4, 0, 2},
};

void registerAll()
{
    benchmark::RegisterBenchmark("idle_tool", BM_IdleTool)->Iterations(3);
    for (const Config& c : kConfigs)
        benchmark::RegisterBenchmark(c.name, BM_Batch)
            ->Args({c.jobs, c.threads})
            ->Iterations(c.iterations)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("file/codecs", BM_FileCodecs)->MinTime(1.0)->UseRealTime();
    benchmark::RegisterBenchmark("file/call", BM_FileCall)->MinTime(1.0)->UseRealTime();
}

void printSummary(const RecordingReporter& r)
{
    // Gives -1 when the benchmark did not run, for instance because a filter left it out, or when
    // it has no such counter.
    auto counter = [&](const std::string& name, const std::string& key) {
        const auto* run = r.find(name);
        return run && run->counters.count(key) ? double(run->counters.at(key)) : -1.0;
    };
    auto seconds = [&](const std::string& name) {
        const auto* run = r.find(name);
        // The accumulated time covers all iterations, so the division gives seconds for one.
        return run ? run->real_accumulated_time / double(run->iterations) : -1.0;
    };
    // The -1 of a missing figure, or a zero, gives -1 instead of a misleading quotient.
    auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : -1.0; };
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    const double idle = counter("idle_tool", "peak_MB");
    // With a serial peak of 120 MB over an idle 80 MB one image is worth 40 MB, and a run that
    // peaks at 280 MB comes to (280 - 80) / 40 = 5 images.
    const double image = counter("batch/serial", "peak_MB") - idle;
    auto imagesWorth = [&](const char* name) {
        return ratio(counter(name, "peak_MB") - idle, image);
    };
    std::printf("\nSummary: %d files of %dx%d, 16-bit PNG on disk (in the page cache), "
                "%u hardware threads; ratios within this run, -1: not measured\n",
                kFiles, kWidth, kHeight, cores);
    std::printf("%-28s %9s %9s %15s\n", "run", "files/s", "peak MB", "images' worth");
    for (const Config& c : kConfigs)
        std::printf("%-28s %9.2f %9.1f %15.2f\n", c.name, counter(c.name, "files/s"),
                    counter(c.name, "peak_MB"), imagesWorth(c.name));
    std::printf("idle tool: %.1f MB; one image's worth (serial peak above it): %.1f MB, "
                "%.1f bytes per pixel\n",
                idle, image, image * 1e6 / (double(kWidth) * kHeight));
    std::printf("all cores against fully serial: %.2f x the throughput (target >= 6 on 15 cores)\n",
                ratio(counter("batch/all_cores", "files/s"), counter("batch/serial", "files/s")));
    std::printf("all cores against --jobs 1 with all threads: %.2f x (target >= 1.5)\n",
                ratio(counter("batch/all_cores", "files/s"),
                      counter("batch/one_file_all_threads", "files/s")));
    std::printf("--jobs 1 with all threads against fully serial: %.2f x\n",
                ratio(counter("batch/one_file_all_threads", "files/s"),
                      counter("batch/serial", "files/s")));
    std::printf("peak memory, all cores (N = %u): %.2f images' worth (target <= %u)\n", cores,
                imagesWorth("batch/all_cores"), cores + 1);
    std::printf("peak memory, --jobs 4: %.2f images' worth (target <= 5)\n",
                imagesWorth("batch/four_jobs"));
    const double codecs = seconds("file/codecs"), call = seconds("file/call");
    std::printf("reading and writing a file: %.1f ms, the call: %.1f ms (%.0f %% of a file's work "
                "is the codecs)\n",
                codecs * 1e3, call * 1e3, 100.0 * ratio(codecs, codecs + call));
}

}  // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; whatever is left is an unknown argument and
    // ends the program.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    scenes();  // written before any timing
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
