// sorvel-deblur: deblurs grid-scene images from the shell.
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "batch.h"
#include "command_line.h"
#include "deblur_job.h"
#include "image_file.h"
#include "tool_error.h"

using namespace sorvel::tool;

namespace {

void report(const std::string& file, const std::string& problem)
{
    std::cerr << problemLine(file, problem) << std::flush;
}

int run(const Options& options)
{
    cv::Mat background;
    if (!options.background.empty()) {
        try {
            background = readGray16(options.background);
        } catch (const ToolError& e) {
            report(options.background, e.what());
            return e.exitCode;
        }
    }

    if (options.outputDir.empty()) {
        if (options.skipExisting && isUpToDate(options.output, options.inputs[0]))
            return kExitOk;
        try {
            deblurFile(options, background, options.inputs[0], options.output, std::cout);
            return kExitOk;
        } catch (const ToolError& e) {
            report(options.inputs[0], e.what());
            return e.exitCode;
        }
    }

    const bool progress = isatty(STDERR_FILENO);
    return runBatch(options, background, progress);
}

}  // namespace

int main(int argc, char** argv)
{
    // Decoder warnings would break the one-line-per-problem promise.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    Options options;
    try {
        options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        report("", std::string(e.what()) + " (see --help)");
        return kExitUsage;
    }
    if (options.help) {
        std::cout << helpText();
        return kExitOk;
    }
    if (options.threads > 0)
        cv::setNumThreads(options.threads);
    try {
        return run(options);
    } catch (const std::exception& e) {
        report("", e.what());
        return kExitFailure;
    }
}
