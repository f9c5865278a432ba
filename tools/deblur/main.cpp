// sorvel-deblur: deblurs grid-scene images from the shell.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "batch.h"
#include "code_page_arguments.h"
#include "command_line.h"
#include "deblur_job.h"
#include "image_file.h"
#include "interruption.h"
#include "kernel_file.h"
#include "output_names.h"
#include "standard_streams.h"
#include "temporary_file.h"
#include "tool_error.h"

using namespace sorvel::tool;

namespace {

void report(const std::string& file, const std::string& problem)
{
    std::cerr << problemLine(file, problem) << std::flush;
}

// Whether stderr is a terminal that understands the progress line's
// "\r\033[K". A Windows console does once asked to (Windows 10 and later);
// files, pipes and NUL are no console there.
bool progressWanted()
{
#ifdef _WIN32
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) &&
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return isatty(STDERR_FILENO);
#endif
}

// OpenCV's thread count for --threads: beyond the processors its pool runs
// no more threads, and TBB would say so on stderr.
int threadsToUse(int requested)
{
    return std::min(requested, std::max(1, cv::getNumberOfCPUs()));
}

// Each name clash as a line of its own; true when there was any.
bool reportNameClashes(const Options& options)
{
    const std::vector<NameClash> clashes = nameClashesOf(options);
    for (const NameClash& clash : clashes)
        report(clash.file, clash.problem);
    return !clashes.empty();
}

int run(const Options& given)
{
    if (reportNameClashes(given))
        return kExitUsage;
    removeStaleTemporaryFiles(outputsOf(given));

    cv::Mat background;
    Options options = given;
    try {
        if (!options.background.empty())
            background = readSamples16(options.background, options.maxPixels);
    } catch (const ToolError& e) {
        report(options.background, e.what());
        return e.exitCode;
    }
    try {
        if (!options.kernelFile.empty())
            options.kernel = readKernel(options.kernelFile, options.maxPixels);
    } catch (const ToolError& e) {
        report(options.kernelFile, e.what());
        return e.exitCode;
    }

    if (options.outputDir.empty()) {
        if (options.skipExisting && isUpToDate(options.output, options.inputs[0]))
            return kExitOk;
        // Where standard output carries an image, -v goes with the problems.
        std::ostream& log = writesStandardOutput(options) ? std::cerr : std::cout;
        try {
            deblurFile(options, background, options.inputs[0], options.output, log);
            return kExitOk;
        } catch (const ToolError& e) {
            report(options.inputs[0], e.what());
            return e.exitCode;
        }
    }

    return runBatch(options, background, progressWanted());
}

// glibc raises its mmap threshold to the size of each large block freed, so
// that the next images come from the heap of the thread that allocates
// them and stay there once freed: with files on several threads, each
// thread's heap would keep a file's worth, and the process would hold
// that for every thread however few files are in flight. With a fixed
// threshold every image's buffer goes back to the system when freed.
void returnFreedImagesToTheSystem()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

// The whole run, as its exit code.
int runTool(int argc, char** argv)
{
    // Before any thread starts, so that every thread leaves the signals to
    // the watcher.
    watchForInterruption();
    returnFreedImagesToTheSystem();

    // Decoder warnings would break the one-line-per-problem promise.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    if (const int mangled = firstArgumentOutsideCodePage(argc); mangled > 0) {
        report(argv[mangled], "the name has characters outside the ANSI code page (shown replaced)");
        return kExitUsage;
    }

    Options options;
    try {
        options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        report("", std::string(e.what()) + " (see --help)");
        return kExitUsage;
    }
    if (options.help || options.version) {
        std::cout << (options.help ? std::string(helpText()) : versionText() + "\n");
        return kExitOk;
    }
    if (options.threads > 0)
        cv::setNumThreads(threadsToUse(options.threads));
    try {
        return run(options);
    } catch (const std::exception& e) {
        report("", e.what());
        return kExitFailure;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything opens a file (the watcher's copy of stderr first).
    guardStandardStreams();
    const int code = runTool(argc, argv);
    // What -v, --help and --version wrote must have arrived.
    std::string reason;
    if (flushStandardOutput(reason))
        return code;
    report("", "cannot write to standard output" + (reason.empty() ? "" : ": " + reason));
    return code == kExitOk ? kExitFailure : code;
}
