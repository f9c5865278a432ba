// Reading images as 16-bit samples (grey, BGR or BGRA), with their size
// checked from the file's header before they are decoded, and encoding
// results.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image_header.h"

namespace sorvel::tool {

// An image to be decoded: its header, read and checked before anything
// is decoded, and for standard input ("-") its bytes, as a stream cannot
// be read a second time.
struct ImageInput {
    std::string name;
    ImageHeader header;
    std::vector<unsigned char> bytes;  // standard input's; empty for a file
};

// The input `name`, a file or "-", with its header read and checked by
// checkHeader. Throws ToolError (exit 1) saying why it cannot be taken:
// missing, a folder, not to be opened or read (the system's reason), not a
// PNG, TIFF, PNM, BMP or JPEG file, cut short, or what checkHeader refuses.
ImageInput openImage(const std::string& name, long long maxPixels);

// The same with the header read but not checked, for files whose samples
// need not be an image's (a kernel's floats).
ImageInput openUncheckedImage(const std::string& name);

// Throws ToolError (exit 1) for an image of more than `maxPixels` pixels,
// or with samples that no decoder here turns into 8 or 16 bits unsigned
// (a 32-bit or floating-point TIFF).
void checkHeader(const ImageHeader& header, long long maxPixels);

// The opened input as the codecs decode it (empty where they cannot).
// Throws ToolError (exit 1) for a decoder's exception.
cv::Mat decodeImage(const ImageInput& input);

// The opened input decoded as samples16Of makes it.
cv::Mat decodeSamples16(const ImageInput& input);

// Both of the above.
cv::Mat readSamples16(const std::string& name, long long maxPixels);

// A decoded image as a CV_16U one of its channels (1, 3 or 4, as the
// codecs give grey, colour and alpha); 8-bit samples are widened (v * 257).
// Throws ToolError (exit 1) for an empty result of the decoder, one of
// another size than `header` says or other samples than 8- or 16-bit
// unsigned, with a message that says which.
cv::Mat samples16Of(const cv::Mat& decoded, const ImageHeader& header);

// `image` encoded in `format`, an extension with its dot (".png"). Throws
// ToolError (exit 1).
std::vector<unsigned char> encodeImage(const std::string& format, const cv::Mat& image,
                                       const std::vector<int>& params = {});

}  // namespace sorvel::tool
