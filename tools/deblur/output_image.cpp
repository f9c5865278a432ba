/*
 * Settles how a result is stored and turns it into file bytes. encodingOf fixes format, depth and
 * quality from the options, and the other two functions work from that; encodeResult does not
 * check channels itself, so checkChannelsFit has to be called separately.
 */
#include "output_image.h"

#include <opencv2/imgcodecs.hpp>

#include "image_file.h"
#include "tool_error.h"

namespace sorvel::tool {

OutputEncoding encodingOf(const Options& options, const std::string& output)
{
    OutputEncoding e;
    e.format = outputFormat(output, options.format);
    // Needs the format set above: a JPEG gets 8 bits even when the options say 16.
    e.depth = isJpegFormat(e.format) ? 8 : options.depth;
    e.quality = options.quality;
    return e;
}

void checkChannelsFit(const OutputEncoding& encoding, int channels)
{
    if (encoding.format == ".pgm" && channels > 1)
        throw ToolError(kExitUsage, "a .pgm file holds one channel and the image has " +
                                        std::to_string(channels) +
                                        ": write the result as .png or .tif");
    if (isJpegFormat(encoding.format) && channels == 4)
        throw ToolError(kExitUsage, "a JPEG file holds no alpha channel and the image has one: "
                                    "write the result as .png or .tif to keep it");
}

std::vector<unsigned char> encodeResult(const OutputEncoding& encoding, const cv::Mat& result)
{
    if (encoding.depth == 16)
        return encodeImage(encoding.format, result);
    cv::Mat eight;
    // 257 maps the full range exactly, 65535 to 255; convertTo rounds, so 1000 (3.89) becomes 4.
    result.convertTo(eight, CV_8U, 1.0 / 257.0);
    std::vector<int> params;
    if (isJpegFormat(encoding.format))
        params = {cv::IMWRITE_JPEG_QUALITY, encoding.quality};
    return encodeImage(encoding.format, eight, params);
}

}  // namespace sorvel::tool
