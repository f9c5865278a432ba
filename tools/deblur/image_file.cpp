/*
 * Takes an image in two stages: its header is read and checked first, and only then are its bytes
 * read, within a limit set by the header's size, decoded in memory and brought to 16-bit samples.
 * ImageInput carries the header between the stages, together with whatever was already consumed of
 * standard input. Decoding moves those bytes out, so an opened input can be decoded once. Failures
 * found along the way are thrown as ToolError. Encoding is separate and also works in memory.
 */
#include "image_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <opencv2/imgcodecs.hpp>

#include "quiet_stderr.h"
#include "standard_streams.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace sorvel::tool {

namespace {

const char* depthName(int depth)
{
    switch (depth) {
    case CV_8U: return "8-bit unsigned";
    case CV_8S: return "8-bit signed";
    case CV_16U: return "16-bit unsigned";
    case CV_16S: return "16-bit signed";
    case CV_32S: return "32-bit integer";
    case CV_32F: return "32-bit float";
    case CV_64F: return "64-bit float";
    default: return "unknown";
    }
}

[[noreturn]] void unsupportedSamples(const std::string& samples)
{
    throw ToolError(kExitFailure,
                    "has " + samples + " samples; only 8- and 16-bit unsigned are supported");
}

// Returned rather than thrown, so that a bad header and a failed decode can both throw the same
// text.
ToolError unreadableImage()
{
    return ToolError(kExitFailure,
                     "cannot read the image (unreadable, truncated or not a PNG, TIFF, PGM, BMP or "
                     "JPEG file)");
}

enum class Entry { missing, folder, file };

#ifdef _WIN32

// What `path` names, asked with the narrow name itself, as imread opens it:
// std::filesystem would first convert it by a rule of its own, which
// differs from the ANSI code page outside ASCII (the euro sign, say).
Entry entryAt(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Entry::missing;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? Entry::folder : Entry::file;
}

// Returns 0 on success. The 64-bit call is needed because `long` has 32 bits on Windows and plain
// fseek would stop at 2 GiB.
int seekTo(std::FILE* file, std::uint64_t offset)
{
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET);
}

#else

Entry entryAt(const std::string& path)
{
    // With an error code the call does not throw; a failure shows in the status instead. Symbolic
    // links are followed, so a link to a folder counts as a folder.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status))
        return Entry::missing;
    return fs::is_directory(status) ? Entry::folder : Entry::file;
}

int seekTo(std::FILE* file, std::uint64_t offset)
{
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
}

#endif

// The file, opened as the codecs open it (the C runtime's fopen, which
// takes the narrow name in the ANSI code page on Windows).
struct OpenFile {
    // Must not be null, as the destructor closes it unconditionally; make an OpenFile only after
    // fopen has succeeded.
    std::FILE* file;
    ~OpenFile() { std::fclose(file); }
};

// The header read through `read`, as a failed decode says it: the same
// file gives the same line whichever finds it wanting (and the Dask
// example, which has no header reader, gives it too).
ImageHeader headerOf(const ReadBytes& read)
{
    // Only HeaderError is replaced, and its more detailed reason is dropped. Anything else that
    // `read` throws passes through.
    try {
        return readImageHeader(read);
    } catch (const HeaderError&) {
        throw unreadableImage();
    }
}

ImageHeader fileHeader(const std::string& path)
{
    // Asked before opening, since fopen can succeed on a folder (it does on Linux) and the failure
    // would then look like a damaged image.
    const Entry entry = entryAt(path);
    if (entry == Entry::missing)
        throw ToolError(kExitFailure, "no such file");
    if (entry == Entry::folder)
        throw ToolError(kExitFailure, "is a directory, not an image file");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw ToolError(kExitFailure, "cannot open: " + std::generic_category().message(errno));
    const OpenFile open{file};
    // A short read counts as failure, which the header reader takes as the end of the file; it may
    // ask again for less, so every request seeks anew. `open` keeps the file open until the header
    // is done.
    return headerOf([file](std::uint64_t offset, void* into, std::size_t size) {
        return seekTo(file, offset) == 0 && std::fread(into, 1, size, file) == size;
    });
}

// The header of standard input, read as far as it needs and at most as far
// as a file of --max-pixels takes.
ImageHeader standardInputHeader(ImageInput& input, long long maxPixels)
{
    const std::uint64_t limit = largestFileBytes(maxPixels);
    return headerOf([&](std::uint64_t offset, void* into, std::size_t size) {
        // Written as a subtraction because an offset taken from the file may be near the 64-bit
        // maximum, where offset + size would wrap. Once past this test the sum is at most `limit`,
        // so the additions below cannot overflow.
        if (offset > limit || size > limit - offset)
            throw ToolError(kExitFailure, "cannot read the image: its header lies past the " +
                                              std::to_string(limit) +
                                              " bytes that an image of --max-pixels " +
                                              std::to_string(maxPixels) + " takes");
        // The stream is read only when the request reaches past what is held, and not again once
        // it has ended. The bytes stay in `input` for decodeImage.
        if (!input.ended && offset + size > input.bytes.size())
            input.ended = readStandardInput(input.bytes, offset + size);
        if (offset > input.bytes.size() || size > input.bytes.size() - offset)
            return false;
        std::memcpy(into, input.bytes.data() + offset, size);
        return true;
    });
}

// Returns 0 when the length cannot be had; readFile uses it only to reserve memory, so a wrong
// length does not change what is read.
std::uint64_t fileLength(std::FILE* file)
{
#ifdef _WIN32
    struct _stat64 s;
    return _fstat64(_fileno(file), &s) == 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
#else
    struct stat s;
    return fstat(fileno(file), &s) == 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
#endif
}

// Appends the file at `path` to `bytes`, at most `limit` bytes of it; true
// when that was the whole file.
bool readFile(const std::string& path, std::uint64_t limit, std::vector<unsigned char>& bytes)
{
    // Keeps an error left over from before this call out of the messages below.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw ToolError(kExitFailure, "cannot open: " + std::generic_category().message(errno));
    const OpenFile open{file};
    bytes.reserve(static_cast<std::size_t>(std::min(fileLength(file), limit)));
    constexpr std::size_t kChunk = 1 << 20;
    while (bytes.size() < limit) {
        const std::size_t at = bytes.size();
        // The last piece is cut to the limit: with a limit of 2.5 MiB the requests are 1, 1 and
        // 0.5 MiB.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - at));
        bytes.resize(at + wanted);
        const std::size_t n = std::fread(bytes.data() + at, 1, wanted, file);
        // Drops the part of the chunk that was not filled. A short count means end of file or an
        // error, which ferror tells apart after the loop.
        bytes.resize(at + n);
        if (n < wanted)
            break;
    }
    if (std::ferror(file))
        throw ToolError(kExitFailure, "cannot read: " + std::generic_category().message(errno));
    // Stopping below the limit means the end was reached. At exactly the limit one more byte is
    // tried, so that a file of just that length still counts as whole.
    return bytes.size() < limit || std::fgetc(file) == EOF;
}

}  // namespace

std::uint64_t largestFileBytes(long long pixels)
{
    // For 1,000,000 pixels this gives 8,000,000 + 16,777,216 = 24,777,216 bytes. A negative count
    // is taken as 0, and a product too large for 64 bits becomes the maximum instead of wrapping
    // to a small limit.
    constexpr std::uint64_t kBytesPerPixel = 8, kBesides = std::uint64_t(16) << 20;
    const std::uint64_t p = pixels > 0 ? static_cast<std::uint64_t>(pixels) : 0;
    if (p > (UINT64_MAX - kBesides) / kBytesPerPixel)
        return UINT64_MAX;
    return p * kBytesPerPixel + kBesides;
}

ImageInput openImage(const std::string& name, long long maxPixels,
                     const std::function<void(const ImageHeader&)>& check)
{
    ImageInput input{name, {}, {}, false};
    // standardInputHeader also fills `input.bytes` and `input.ended`. `maxPixels` bounds the
    // reading of standard input only; refusing a large image is up to `check`.
    input.header = isStandardStream(name) ? standardInputHeader(input, maxPixels) : fileHeader(name);
    check(input.header);
    return input;
}

ImageInput openImage(const std::string& name, long long maxPixels)
{
    return openImage(name, maxPixels,
                     [maxPixels](const ImageHeader& header) { checkHeader(header, maxPixels); });
}

void checkHeader(const ImageHeader& header, long long maxPixels)
{
    if (header.pixels() > maxPixels)
        throw ToolError(kExitFailure, "is " + std::to_string(header.width) + "x" +
                                          std::to_string(header.height) + " pixels, more than " +
                                          "--max-pixels " + std::to_string(maxPixels));
    // Among the header readers only the TIFF one looks at the sample format, so the tests below
    // apply to it alone. Other formats are judged by the decoded depth in samples16Of.
    if (header.format != ImageFormat::tiff)
        return;
    if (!header.unsignedSamples)
        unsupportedSamples(header.bitsPerSample > 0
                               ? std::to_string(header.bitsPerSample) + "-bit signed or floating-point"
                               : std::string("signed or floating-point"));
    if (header.bitsPerSample > 16)
        unsupportedSamples(std::to_string(header.bitsPerSample) + "-bit unsigned");
}

cv::Mat decodeImage(ImageInput&& input)
{
    // The bytes are read here, not by the codecs, so that a failure to
    // open or read the file says the system's reason.
    const std::uint64_t limit = largestFileBytes(input.header.pixels());
    std::vector<unsigned char> bytes = std::move(input.bytes);
    // `bytes` may already hold the start of standard input, and reading goes on from there unless
    // the stream has ended. For a file it starts empty and the file is read from its beginning.
    const bool whole = isStandardStream(input.name)
                           ? input.ended || readStandardInput(bytes, limit)
                           : readFile(input.name, limit, bytes);
    cv::Mat decoded;
    try {
        const QuietStderr quiet;
        // IMREAD_UNCHANGED keeps depth and channels and ignores any EXIF orientation, so a rotated
        // photo keeps the width and height of its header, which samples16Of compares.
        decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& e) {
        throw ToolError(kExitFailure, "cannot decode the image: " + e.err);
    }
    // Bytes that decode are accepted even if more followed them. An empty result from a whole
    // input is returned as it is, for samples16Of to refuse.
    if (decoded.empty() && !whole)
        throw ToolError(kExitFailure,
                        "cannot read the image: it is longer than the " + std::to_string(limit) +
                            " bytes that a " + std::to_string(input.header.width) + "x" +
                            std::to_string(input.header.height) +
                            " image takes, and they hold no image; it was read no further");
    return decoded;
}

cv::Mat decodeSamples16(ImageInput&& input)
{
    // Copied first, because the order in which the arguments below are evaluated is unspecified
    // and one of them gives `input` away.
    const ImageHeader header = input.header;
    return samples16Of(decodeImage(std::move(input)), header);
}

cv::Mat readSamples16(const std::string& name, long long maxPixels)
{
    return decodeSamples16(openImage(name, maxPixels));
}

cv::Mat samples16Of(const cv::Mat& image, const ImageHeader& header)
{
    if (image.empty())
        throw unreadableImage();
    // The size was checked from the header; a decoder that read another
    // one would have gone round the check.
    if (image.cols != header.width || image.rows != header.height)
        throw ToolError(kExitFailure, "cannot read the image: its header says " +
                                          std::to_string(header.width) + "x" +
                                          std::to_string(header.height) + ", the decoder read " +
                                          std::to_string(image.cols) + "x" +
                                          std::to_string(image.rows));
    if (image.depth() == CV_8U) {
        cv::Mat wide;
        // The factor 257 maps the full 8-bit range onto the full 16-bit one: 0 stays 0, 128
        // becomes 32896 and 255 becomes 65535.
        image.convertTo(wide, CV_16U, 257.0);
        return wide;
    }
    if (image.depth() != CV_16U)
        unsupportedSamples(depthName(image.depth()));
    // Shares its pixels with the argument, as copying a cv::Mat does not copy the data; the
    // widened image above has its own.
    return image;
}

std::vector<unsigned char> encodeImage(const std::string& format, const cv::Mat& image,
                                       const std::vector<int>& params)
{
    std::vector<unsigned char> bytes;
    // imencode can fail in two ways, by an exception or by returning false, and both end as a
    // ToolError.
    bool encoded = false;
    try {
        const QuietStderr quiet;
        encoded = cv::imencode(format, image, bytes, params);
    } catch (const cv::Exception& e) {
        throw ToolError(kExitFailure, "cannot encode the image: " + e.err);
    }
    if (!encoded)
        throw ToolError(kExitFailure, "cannot encode the image as " + format);
    return bytes;
}

}  // namespace sorvel::tool
