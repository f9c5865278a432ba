// Reading grayscale images as 16-bit samples, with their size checked from
// the file's header before they are decoded, and encoding results.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image_header.h"

namespace sorvel::tool {

// The header of the file at `path`, read before anything is decoded.
// Throws ToolError (exit 1) saying why it cannot be taken: missing, a
// folder, not to be opened (the system's reason), not a PNG, TIFF, PNM or
// BMP file, or cut short.
ImageHeader readHeader(const std::string& path);

// The same, checked by checkHeader, which may refuse it too.
ImageHeader readCheckedHeader(const std::string& path, long long maxPixels);

// Throws ToolError (exit 1) for an image of more than `maxPixels` pixels,
// or with samples that no decoder here turns into 8 or 16 bits unsigned
// (a 32-bit or floating-point TIFF).
void checkHeader(const ImageHeader& header, long long maxPixels);

// The file at `path` as the codecs decode it (empty where they cannot).
// Throws ToolError (exit 1) for a decoder's exception.
cv::Mat decodeImage(const std::string& path);

// The file at `path`, whose checked header is `header`, decoded as
// gray16Of makes it.
cv::Mat readGray16(const std::string& path, const ImageHeader& header);

// Both of the above.
cv::Mat readGray16(const std::string& path, long long maxPixels);

// A decoded image as a single-channel CV_16UC1 one; 8-bit samples are
// widened (v * 257). Throws ToolError (exit 1) for an empty result of the
// decoder, one of another size than `header` says, a colour image or other
// samples than 8- or 16-bit unsigned, with a message that says which.
cv::Mat gray16Of(const cv::Mat& decoded, const ImageHeader& header);

// `image` encoded in the format of `path`'s extension. Throws ToolError
// (exit 1).
std::vector<unsigned char> encodeImage(const std::string& path, const cv::Mat& image,
                                       const std::vector<int>& params = {});

}  // namespace sorvel::tool
