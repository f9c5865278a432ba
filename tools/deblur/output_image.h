// How an OUTPUT holds the result: its format, 8 or 16 bits, a JPEG's
// quality, and whether the result's channels fit it.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "command_line.h"

namespace sorvel::tool {

struct OutputEncoding {
    std::string format;  // an extension with its dot: ".png"
    int depth = 16;      // bits per sample
    int quality = 95;    // of a JPEG
};

// The encoding of `output` as the options say: a JPEG at 8 bits and
// --quality, PNG, TIFF and PGM at --depth (16 unless asked).
OutputEncoding encodingOf(const Options& options, const std::string& output);

// Throws ToolError (exit 2) where an image of `channels` channels does not
// fit the format: colour in a PGM, alpha in a JPEG.
void checkChannelsFit(const OutputEncoding& encoding, int channels);

// The 16-bit `result` as the encoding says: narrowed to 8 bits (the nearest
// of v / 257) where it asks for them. Throws ToolError (exit 1).
std::vector<unsigned char> encodeResult(const OutputEncoding& encoding, const cv::Mat& result);

}  // namespace sorvel::tool
