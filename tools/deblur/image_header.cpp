#include "image_header.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

namespace sorvel::tool {

namespace {

constexpr const char* kNotAnImage = "not a PNG, TIFF, PGM, BMP or JPEG file";

[[noreturn]] void unreadable(const std::string& reason)
{
    throw HeaderError{reason};
}

[[noreturn]] void cutShort()
{
    unreadable("the header is cut short");
}

// Reads the file in order from a given offset, a byte at a time, through a
// small buffer: for the text header of a PNM file, whose comments may be
// of any length.
class ByteStream {
public:
    ByteStream(const ReadBytes& read, std::uint64_t offset) : read_(read), offset_(offset) {}

    // The next byte, or -1 past the end of the file.
    int next()
    {
        if (pos_ == buffer_.size() && !refill())
            return -1;
        return buffer_[pos_++];
    }

private:
    bool refill()
    {
        // The last piece of a file is shorter than the buffer: halve the
        // request until it fits, down to a single byte.
        for (std::size_t size = 4096; size > 0; size /= 2) {
            buffer_.resize(size);
            if (read_(offset_, buffer_.data(), size)) {
                offset_ += size;
                pos_ = 0;
                return true;
            }
        }
        buffer_.clear();
        pos_ = 0;
        return false;
    }

    const ReadBytes& read_;
    std::uint64_t offset_;
    std::vector<unsigned char> buffer_;
    std::size_t pos_ = 0;
};

template <std::size_t N>
std::array<unsigned char, N> bytesAt(const ReadBytes& read, std::uint64_t offset)
{
    std::array<unsigned char, N> out{};
    if (!read(offset, out.data(), N))
        cutShort();
    return out;
}

// `size` bytes at `p` as an unsigned number, big- or little-endian.
std::uint64_t number(const unsigned char* p, std::size_t size, bool bigEndian)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i)
        v |= std::uint64_t(p[bigEndian ? i : size - 1 - i]) << (8 * (size - 1 - i));
    return v;
}

void requireSize(const ImageHeader& h)
{
    if (h.width <= 0 || h.height <= 0)
        unreadable("the header gives no image size");
}

// PNG: the signature, then the IHDR chunk with the size, big-endian.
ImageHeader pngHeader(const ReadBytes& read)
{
    const auto ihdr = bytesAt<16>(read, 8);
    if (std::memcmp(ihdr.data() + 4, "IHDR", 4) != 0)
        unreadable("the PNG file does not start with its header chunk");
    ImageHeader h{ImageFormat::png};
    h.width = static_cast<long long>(number(ihdr.data() + 8, 4, true));
    h.height = static_cast<long long>(number(ihdr.data() + 12, 4, true));
    requireSize(h);
    return h;
}

// TIFF and BigTIFF: the first image file directory, as libtiff reads it;
// of repeated tags the first counts.
class TiffDirectory {
public:
    TiffDirectory(const ReadBytes& read, bool bigEndian, bool big)
        : read_(read), bigEndian_(bigEndian), big_(big)
    {
    }

    ImageHeader header()
    {
        const std::uint64_t directory = offsetAt(4 + (big_ ? 4 : 0));
        const std::size_t countSize = big_ ? 8 : 2, entrySize = big_ ? 20 : 12;
        const std::uint64_t count = unsignedAt(directory, countSize);
        ImageHeader h{ImageFormat::tiff};
        bool seen[4] = {};
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t entry = directory + countSize + i * entrySize;
            if (entry < directory)
                cutShort();
            const std::uint64_t tag = unsignedAt(entry, 2);
            const int which = tag == 256 ? 0 : tag == 257 ? 1 : tag == 258 ? 2 : tag == 339 ? 3 : -1;
            if (which < 0 || seen[which])
                continue;
            seen[which] = true;
            const std::uint64_t v = firstValue(entry);
            if (which == 0)
                h.width = clamped(v);
            else if (which == 1)
                h.height = clamped(v);
            else if (which == 2)
                h.bitsPerSample = static_cast<int>(std::min<std::uint64_t>(v, INT_MAX));
            else
                h.unsignedSamples = v == 1;
        }
        requireSize(h);
        return h;
    }

private:
    static long long clamped(std::uint64_t v)
    {
        return static_cast<long long>(std::min<std::uint64_t>(v, LLONG_MAX / 2));
    }

    std::uint64_t unsignedAt(std::uint64_t offset, std::size_t size) const
    {
        unsigned char bytes[8];
        if (!read_(offset, bytes, size))
            cutShort();
        return number(bytes, size, bigEndian_);
    }

    std::uint64_t offsetAt(std::uint64_t offset) const { return unsignedAt(offset, big_ ? 8 : 4); }

    // The entry's first value: SHORT, LONG or LONG8 (BigTIFF), held in the
    // entry itself when all its values fit there, else at the offset it
    // gives.
    std::uint64_t firstValue(std::uint64_t entry) const
    {
        const std::uint64_t type = unsignedAt(entry + 2, 2);
        const std::size_t size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (size == 0)
            unreadable("a TIFF size or sample tag has an unexpected type");
        const std::size_t countSize = big_ ? 8 : 4, valueSize = big_ ? 8 : 4;
        const std::uint64_t count = unsignedAt(entry + 4, countSize);
        if (count == 0)
            unreadable("a TIFF size or sample tag has no value");
        const std::uint64_t field = entry + 4 + countSize;
        const bool inside = count <= valueSize / size;
        return unsignedAt(inside ? field : offsetAt(field), size);
    }

    const ReadBytes& read_;
    bool bigEndian_, big_;
};

ImageHeader tiffHeader(const ReadBytes& read, bool bigEndian, bool big)
{
    return TiffDirectory(read, bigEndian, big).header();
}

// PNM: the magic number, then width, height and (except for bitmaps) the
// largest sample value as decimal text, with white space and comments
// between, the way OpenCV's reader takes them.
class PnmText {
public:
    explicit PnmText(const ReadBytes& read) : stream_(read, 2) {}

    long long number()
    {
        int c = stream_.next();
        while (c < 0 || !std::isdigit(c)) {
            if (c == '#') {
                do
                    c = stream_.next();
                while (c != '\n' && c != '\r' && c >= 0);
                c = stream_.next();
            } else if (c >= 0 && std::isspace(c)) {
                c = stream_.next();
            } else {
                unreadable(c < 0 ? "the header is cut short" : "the PNM header is malformed");
            }
        }
        long long v = 0;
        for (; c >= 0 && std::isdigit(c); c = stream_.next()) {
            v = v * 10 + (c - '0');
            if (v > INT_MAX)
                unreadable("a number in the PNM header is too large");
        }
        return v;
    }

private:
    ByteStream stream_;
};

ImageHeader pnmHeader(const ReadBytes& read)
{
    PnmText text(read);
    ImageHeader h{ImageFormat::pnm};
    h.width = text.number();
    h.height = text.number();
    requireSize(h);
    return h;
}

// BMP: the size after the file header, in the Windows (40 bytes or more,
// signed 32-bit, a negative height for a top-down image) or the OS/2 form
// (12 bytes, unsigned 16-bit).
ImageHeader bmpHeader(const ReadBytes& read)
{
    const auto info = bytesAt<12>(read, 14);
    const std::uint64_t infoSize = number(info.data(), 4, false);
    ImageHeader h{ImageFormat::bmp};
    if (infoSize == 12) {
        h.width = static_cast<long long>(number(info.data() + 4, 2, false));
        h.height = static_cast<long long>(number(info.data() + 6, 2, false));
    } else if (infoSize >= 36) {
        h.width = static_cast<std::int32_t>(number(info.data() + 4, 4, false));
        const long long height = static_cast<std::int32_t>(number(info.data() + 8, 4, false));
        h.height = height < 0 ? -height : height;
    } else {
        unreadable("the BMP header has an unknown form");
    }
    requireSize(h);
    return h;
}

// JPEG: the segments after the start-of-image marker, each a marker (0xFF,
// any number of fill bytes 0xFF, a code) and, except for the standalone
// ones, a big-endian length that counts itself, up to the first
// start-of-frame segment: its precision, height and width.
bool isStartOfFrame(unsigned code)
{
    // 0xC0 to 0xCF, but for 0xC4 (Huffman tables), 0xC8 (reserved) and
    // 0xCC (arithmetic coding conditioning).
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

bool isStandalone(unsigned code)
{
    return code == 0x01 || (code >= 0xD0 && code <= 0xD8);
}

ImageHeader jpegHeader(const ReadBytes& read)
{
    std::uint64_t at = 2;
    for (;;) {
        if (bytesAt<1>(read, at)[0] != 0xFF)
            unreadable("the JPEG file has data where a segment should start");
        unsigned code = 0xFF;
        while (code == 0xFF)
            code = bytesAt<1>(read, ++at)[0];
        ++at;
        if (isStandalone(code))
            continue;
        if (code == 0xD9 || code == 0xDA)
            unreadable("the JPEG file has no frame header before its image data");
        const std::uint64_t length = number(bytesAt<2>(read, at).data(), 2, true);
        if (length < 2)
            unreadable("a JPEG segment is shorter than its own length field");
        if (isStartOfFrame(code)) {
            const auto frame = bytesAt<5>(read, at + 2);
            ImageHeader h{ImageFormat::jpeg};
            h.bitsPerSample = frame[0];
            h.height = static_cast<long long>(number(frame.data() + 1, 2, true));
            h.width = static_cast<long long>(number(frame.data() + 3, 2, true));
            requireSize(h);
            return h;
        }
        at += length;
    }
}

}  // namespace

ImageHeader readImageHeader(const ReadBytes& read)
{
    unsigned char magic[8] = {};
    const bool eight = read(0, magic, 8);
    if (!eight && !read(0, magic, 4) && !read(0, magic, 2))
        unreadable(kNotAnImage);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (eight && std::memcmp(magic, kPng, 8) == 0)
        return pngHeader(read);
    const bool little = magic[0] == 'I' && magic[1] == 'I', big = magic[0] == 'M' && magic[1] == 'M';
    if (little || big) {
        const unsigned version = unsigned(number(magic + 2, 2, big));
        if (version == 42)
            return tiffHeader(read, big, false);
        if (version == 43)
            return tiffHeader(read, big, true);
    }
    if (magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6')
        return pnmHeader(read);
    if (magic[0] == 'B' && magic[1] == 'M')
        return bmpHeader(read);
    if (magic[0] == 0xFF && magic[1] == 0xD8)
        return jpegHeader(read);
    unreadable(kNotAnImage);
}

}  // namespace sorvel::tool
