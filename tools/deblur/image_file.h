// Reading images as 16-bit samples (grey, BGR or BGRA), with their size
// checked from the file's header before they are decoded, and encoding
// results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image_header.h"

namespace sorvel::tool {

// An image to be decoded: its header, read and checked before anything
// is decoded, and for standard input ("-") the bytes read so far, as a
// stream cannot be read a second time.
struct ImageInput {
    std::string name;
    ImageHeader header;
    std::vector<unsigned char> bytes;  // standard input's; empty for a file
    bool ended = false;                // standard input ended within them
};

// The most bytes a file of `pixels` pixels takes in any format read here:
// 8 a pixel (four 16-bit channels, uncompressed) and 16 MiB besides, for
// what the formats hold next to the samples. Files are read that far and
// no further.
std::uint64_t largestFileBytes(long long pixels);

// The input `name`, a file or "-", with its header read and checked by
// `check` (by default checkHeader). Reads no more than the header needs,
// and of standard input no more than largestFileBytes(maxPixels). Throws
// ToolError (exit 1) saying why it cannot be taken: missing, a folder, not
// to be opened or read (the system's reason), not a PNG, TIFF, PNM, BMP or
// JPEG file, cut short, or what `check` refuses.
ImageInput openImage(const std::string& name, long long maxPixels);
ImageInput openImage(const std::string& name, long long maxPixels,
                     const std::function<void(const ImageHeader&)>& check);

// Throws ToolError (exit 1) for an image of more than `maxPixels` pixels,
// or with samples that no decoder here turns into 8 or 16 bits unsigned
// (a 32-bit or floating-point TIFF).
void checkHeader(const ImageHeader& header, long long maxPixels);

// The opened input as the codecs decode it (empty where they cannot), from
// its bytes up to largestFileBytes of its header's size, read now (the
// system's reason where that fails, "Too many open files" among them) and
// freed once decoded. Throws ToolError (exit 1) for a decoder's exception
// and, where the bytes did not hold the whole file, for an undecodable
// start of it.
cv::Mat decodeImage(ImageInput&& input);

// The opened input decoded as samples16Of makes it.
cv::Mat decodeSamples16(ImageInput&& input);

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
