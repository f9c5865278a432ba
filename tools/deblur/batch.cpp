#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

#include <opencv2/core/utility.hpp>

#include "code_page_path.h"
#include "deblur_job.h"
#include "interruption.h"
#include "memory_admission.h"
#include "output_names.h"
#include "progress.h"
#include "quiet_stderr.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace sorvel::tool {

namespace {

// How many files may be in flight at once: --jobs, by default one per core,
// and never more than there are files.
int stripeCount(const Options& options)
{
    const long long jobs = options.jobs > 0 ? options.jobs : std::max(1, cv::getNumberOfCPUs());
    return static_cast<int>(std::min<long long>(jobs, static_cast<long long>(options.inputs.size())));
}

ProgressStyle progressStyle(const Options& options, bool liveProgress)
{
    if (options.quiet)
        return ProgressStyle::none;
    return liveProgress ? ProgressStyle::liveLine : ProgressStyle::plainLines;
}

// The outcome of a batch so far; set from any file's thread.
struct Outcome {
    std::atomic<bool> anyUsage{false};
    std::atomic<bool> anyFailure{false};

    int exitCode() const { return anyUsage ? kExitUsage : anyFailure ? kExitFailure : kExitOk; }
};

// One file of the batch, start to end. Nothing escapes, so that a failure
// never stops the files on other threads.
void processFile(const Options& options, const cv::Mat& background, const std::string& input,
                 MemoryAdmission& admission, BatchConsole& console, Outcome& outcome)
{
    try {
        const std::string output = batchOutput(options.outputDir, input);
        if (options.skipExisting && isUpToDate(output, input)) {
            console.fileFinished(FileOutcome::upToDate);
            return;
        }
        std::ostringstream explanation;
        deblurFile(options, background, input, output, explanation, &admission);
        if (!explanation.str().empty())
            console.toStdout(explanation.str());
        console.fileFinished(FileOutcome::deblurred);
        return;
    } catch (const ToolError& e) {
        console.problem(input, e.what());
        (e.exitCode == kExitUsage ? outcome.anyUsage : outcome.anyFailure) = true;
    } catch (const std::exception& e) {
        console.problem(input, std::string("unexpected failure: ") + e.what());
        outcome.anyFailure = true;
    }
    console.fileFinished(FileOutcome::failed);
}

}  // namespace

int runBatch(const Options& options, const cv::Mat& background, bool liveProgress)
{
    const fs::path outputDir = pathFromName(options.outputDir);
    std::error_code ec;
    fs::create_directories(outputDir, ec);
    if (!fs::is_directory(outputDir, ec)) {
        std::cerr << problemLine(options.outputDir, "cannot create the output folder");
        return kExitFailure;
    }

    const std::size_t count = options.inputs.size();
    BatchConsole console(count, progressStyle(options, liveProgress));
    const InterruptionSummaryScope summary(
        [&console](const std::string& signalName) { return console.interrupted(signalName); });
    // What the machine has now, the tool and the background already in.
    MemoryAdmission admission(availableMemory());
    // QuietStderr points descriptor 2 of the whole process at the null
    // device and back. Instances on several threads would restore each
    // other's saved descriptors out of order; with one held around the
    // batch, every per-file instance saves and restores the null device, so
    // their order does not matter. The console writes to its own copy of
    // the real stderr.
    const QuietStderr quietCodecs;

    Outcome outcome;
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i = next++; i < count; i = next++)
            processFile(options, background, options.inputs[i], admission, console, outcome);
    };
    // The files run as the stripes of one of OpenCV's parallel loops, so
    // that --threads bounds the threads of the whole run. While one of its
    // loops runs, OpenCV runs any other loop serially on the caller's
    // thread, so each file's own passes stay on its stripe's thread and the
    // two levels never oversubscribe the machine. Each stripe holds one file
    // at a time and there are `stripes` of them, so at most that many images
    // are in memory, whichever thread the scheduler gives a stripe to, even
    // one that picks up a stripe while it waits inside another. A single
    // stripe runs here, outside any loop, where the call's passes may use
    // every thread. A stripe that waits for memory holds none, and those
    // that hold it wait for nothing, so the waits always end.
    const int stripes = stripeCount(options);
    if (stripes <= 1)
        drain();
    else
        cv::parallel_for_(
            cv::Range(0, stripes),
            [&](const cv::Range& range) {
                for (int stripe = range.start; stripe < range.end; ++stripe)
                    drain();
            },
            stripes);
    console.finish();
    return outcome.exitCode();
}

}  // namespace sorvel::tool
