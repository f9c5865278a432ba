// What an image file's header says, read before the file is decoded: its
// size (so that a file that would need gigabytes is refused, and a batch
// can hold back a decode until there is memory for it) and, where the
// header tells, a sample type that no decoder here turns into an image.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sorvel::tool {

enum class ImageFormat { png, tiff, pnm, bmp, jpeg };

struct ImageHeader {
    ImageFormat format;
    long long width = 0;
    long long height = 0;
    // What the header's samples are, when the format tells (TIFF): the
    // bits per sample, 0 when not told, and whether they are unsigned
    // integers.
    int bitsPerSample = 0;
    bool unsignedSamples = true;

    // width x height, or the largest long long where that is more (sizes
    // read from a file can be up to 2^63).
    long long pixels() const
    {
        return height > 0 && width > LLONG_MAX / height ? LLONG_MAX : width * height;
    }
};

// Reads `size` bytes at `offset` into `into`; false when the file holds
// fewer. The reader asks only for what it needs, so a TIFF's directory may
// be anywhere in a large file.
using ReadBytes = std::function<bool(std::uint64_t offset, void* into, std::size_t size)>;

// A header that cannot be read: `reason` says why, in words that follow
// "cannot read the image".
struct HeaderError {
    std::string reason;
};

// The header of a PNG, TIFF (classic or BigTIFF, its first image), PNM
// (PBM, PGM, PPM), BMP or JPEG file, from its first bytes (for a JPEG, its
// segments up to the frame header). Throws HeaderError for any other
// content, or a header cut short or out of range.
ImageHeader readImageHeader(const ReadBytes& read);

}  // namespace sorvel::tool
