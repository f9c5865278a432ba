/*
 * Loads a kernel image in two stages: openImage is given a size check to apply to the header, then
 * decodeImage produces the samples, whose channel count and depth are checked before any
 * conversion.
 */
#include "kernel_file.h"

#include <utility>

#include "image_file.h"
#include "tool_error.h"

namespace sorvel::tool {

cv::Mat readKernel(const std::string& path, long long maxPixels)
{
    // Its samples may be floats: only the size is checked.
    ImageInput input = openImage(path, maxPixels, [maxPixels](const ImageHeader& header) {
        // The limit itself is allowed: with 1000000, a 1000x1000 kernel passes and a 1001x1000 one
        // is refused.
        if (header.pixels() > maxPixels)
            throw ToolError(kExitFailure, "is " + std::to_string(header.width) + "x" +
                                              std::to_string(header.height) + " pixels, more than " +
                                              "--max-pixels " + std::to_string(maxPixels));
    });
    const cv::Mat decoded = decodeImage(std::move(input));
    // Tested first, since a default-constructed Mat reports one 8-bit channel and would pass the
    // checks below.
    if (decoded.empty())
        throw ToolError(kExitFailure, "cannot read the kernel (unreadable or truncated)");
    if (decoded.channels() != 1)
        throw ToolError(kExitFailure, "has " + std::to_string(decoded.channels()) +
                                          " channels; a kernel is single-channel");
    const int depth = decoded.depth();
    if (depth != CV_8U && depth != CV_16U && depth != CV_32F && depth != CV_64F)
        throw ToolError(kExitFailure,
                        "has signed integer samples; a kernel is unsigned or floating point");
    if (depth == CV_32F || depth == CV_64F)
        return decoded;
    cv::Mat kernel;
    // No scaling: 65535 becomes 65535.0, which a float holds exactly.
    decoded.convertTo(kernel, CV_32F);
    return kernel;
}

}  // namespace sorvel::tool
