// libFuzzer harness for sorvel-deblur's command line: the bytes, split at
// each zero byte, are the arguments. Parsing returns options or throws
// UsageError; parsed options hold what the help text promises (two files or
// a batch, a known output format, counts in range), and the outputs they
// name and their clashes can be worked out for any names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "output_names.h"
#include "tool_error.h"

namespace {

[[noreturn]] void contractBroken(const char* what)
{
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
}

std::vector<std::string> argumentsOf(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    return args;
}

void checkOptions(const sorvel::tool::Options& o)
{
    using namespace sorvel::tool;
    if (o.help || o.version)
        return;
    if (o.inputs.empty())
        contractBroken("no input");
    if (o.outputDir.empty() && (o.inputs.size() != 1 || !isSupportedOutput(o.output)))
        contractBroken("a single file without one input and a known output format");
    if (o.threads < 0 || o.threads > kMaxThreads || o.jobs < 0)
        contractBroken("a count out of range");
    if (o.maxPixels < 1 || o.maxPixels > kMaxMaxPixels)
        contractBroken("--max-pixels out of range");
    for (const std::string* picture : {&o.compare, &o.showGrid, &o.blurMap})
        if (!picture->empty() && *picture != "-" && lowerExtension(*picture) != ".png")
            contractBroken("a picture that is no PNG");
    if (!isOutputFormat(o.format))
        contractBroken("an output format the tool does not write");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace sorvel::tool;
    Options options;
    try {
        options = parseCommandLine(argumentsOf(data, size));
    } catch (const UsageError&) {
        return 0;
    }
    checkOptions(options);
    if (options.help || options.version)
        return 0;
    // One file per input and picture, but for standard output ("-").
    std::size_t files = options.outputDir.empty() && options.output == "-" ? 0 : options.inputs.size();
    for (const std::string* picture : {&options.compare, &options.showGrid, &options.blurMap})
        files += !picture->empty() && *picture != "-";
    if (outputsOf(options).size() != files)
        contractBroken("not one output file per input and picture");
    for (const NameClash& clash : nameClashesOf(options)) {
        const std::string line = problemLine(clash.file, clash.problem);
        if (clash.file.empty() || clash.problem.empty() ||
            line.find('\n') != line.size() - 1)
            contractBroken("a name clash that is not one line about a file");
    }
    return 0;
}
