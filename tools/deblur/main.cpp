// sorvel-deblur: deblurs grid-scene images from the shell.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <opencv2/core/utils/logger.hpp>

#include "code_page_arguments.h"
#include "command_line.h"
#include "deblur_job.h"
#include "image_file.h"
#include "tool_error.h"

namespace fs = std::filesystem;
using namespace sorvel::tool;

namespace {

constexpr const char* kName = "sorvel-deblur: ";

void report(const std::string& file, const std::string& problem)
{
    std::cerr << kName << (file.empty() ? "" : file + ": ") << problem << std::endl;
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

// Where a batch writes `input`: DIR/<name>, as .png when the input's
// extension is not a 16-bit output format.
std::string batchOutput(const std::string& dir, const std::string& input)
{
    fs::path name = fs::path(input).filename();
    if (!isSupportedOutput(name.string()))
        name.replace_extension(".png");
    return (fs::path(dir) / name).string();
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
        try {
            deblurFile(options, background, options.inputs[0], options.output, std::cout);
            return kExitOk;
        } catch (const ToolError& e) {
            report(options.inputs[0], e.what());
            return e.exitCode;
        }
    }

    std::error_code ec;
    fs::create_directories(options.outputDir, ec);
    if (!fs::is_directory(options.outputDir)) {
        report(options.outputDir, "cannot create the output folder");
        return kExitFailure;
    }
    const bool progress = progressWanted();
    const std::size_t count = options.inputs.size();
    bool anyUsage = false, anyFailure = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& input = options.inputs[i];
        if (progress)
            std::cerr << "\r\033[K" << kName << "[" << i + 1 << "/" << count << "] " << input
                      << std::flush;
        try {
            deblurFile(options, background, input, batchOutput(options.outputDir, input),
                       std::cout);
        } catch (const ToolError& e) {
            if (progress)
                std::cerr << "\r\033[K";
            report(input, e.what());
            (e.exitCode == kExitUsage ? anyUsage : anyFailure) = true;
        }
    }
    if (progress)
        std::cerr << "\r\033[K" << std::flush;
    return anyUsage ? kExitUsage : anyFailure ? kExitFailure : kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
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
    if (options.help) {
        std::cout << helpText();
        return kExitOk;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        report("", e.what());
        return kExitFailure;
    }
}
