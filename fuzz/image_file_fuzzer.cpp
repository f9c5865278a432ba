// libFuzzer harness for sorvel-deblur's file reader: any bytes as an image
// file. The header is read from the bytes and checked against a small
// maximum of pixels, then the tool decodes the same bytes as it decodes
// standard input (OpenCV's decoders from memory) and makes 16-bit samples
// of them. Each step returns or throws its documented exception
// (HeaderError, ToolError), and where the header is taken and the decoder
// returns an image, the image has the header's size: else a file could go
// round the size check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <opencv2/core/utils/logger.hpp>

#include "image_file.h"
#include "image_header.h"
#include "tool_error.h"

namespace {

// Small enough that every decode is quick.
constexpr long long kMaxPixels = 1 << 16;

[[noreturn]] void contractBroken(const char* what)
{
    std::fprintf(stderr, "contract broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace sorvel::tool;
    const auto read = [&](std::uint64_t offset, void* into, std::size_t count) {
        if (offset > size || count > size - offset)
            return false;
        std::memcpy(into, data + offset, count);
        return true;
    };
    ImageHeader header{};
    try {
        header = readImageHeader(read);
        checkHeader(header, kMaxPixels);
    } catch (const HeaderError&) {
        return 0;
    } catch (const ToolError&) {
        return 0;
    }
    if (header.width <= 0 || header.height <= 0 || header.pixels() > kMaxPixels)
        contractBroken("a header was taken with a size out of range");

    // Standard input that ended within the bytes: nothing more is read.
    ImageInput input{"-", header, std::vector<unsigned char>(data, data + size), true};
    cv::Mat decoded;
    try {
        decoded = decodeImage(std::move(input));
    } catch (const ToolError&) {
        return 0;
    }
    if (!decoded.empty() && (decoded.cols != header.width || decoded.rows != header.height))
        contractBroken("the decoder read another size than the header says");
    try {
        const cv::Mat samples = samples16Of(decoded, header);
        if (samples.depth() != CV_16U || samples.channels() != decoded.channels() ||
            samples.size() != decoded.size())
            contractBroken("the samples are not 16-bit of the decoded size and channels");
        volatile unsigned long long sum = 0;
        for (int r = 0; r < samples.rows; ++r) {
            const std::uint16_t* row = samples.ptr<std::uint16_t>(r);
            for (int c = 0; c < samples.cols * samples.channels(); ++c)
                sum = sum + row[c];
        }
    } catch (const ToolError&) {
    }
    return 0;
}
