#include "image_file.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <cerrno>
#include <random>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <opencv2/imgcodecs.hpp>

#include "quiet_stderr.h"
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

enum class Entry { missing, folder, file };

// Removes a temporary file unless it was renamed into place.
struct TemporaryFile {
    std::string path;
    bool kept = false;
    ~TemporaryFile()
    {
        if (!kept && !path.empty())
            std::remove(path.c_str());
    }
};

#ifdef _WIN32

// Paths stay in the narrow (ANSI) form the command line gave them: that is
// how cv::imwrite opens them, so the temporary file, the codec and the move
// all name the same file whatever its characters.

// `path` cut after its last separator; "" when it has none.
std::string folderOf(const std::string& path)
{
    const std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Eight random letters and digits, as mkstemps' XXXXXX would be.
std::string randomTag(std::mt19937& engine)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
    std::string tag(8, '0');
    for (char& c : tag)
        c = kAlphabet[pick(engine)];
    return tag;
}

// The system's text for a Win32 error code, without the closing period.
std::string systemMessage(DWORD code)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
}

// Creates an empty file beside `path`, named like it with a random middle
// part and the same extension (the extension picks the codec). _O_EXCL makes
// the creation fail rather than open a file someone else made first.
std::string createTemporaryBeside(const std::string& path)
{
    const std::string folder = folderOf(path);
    const std::string name = path.substr(folder.size());
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();

    std::random_device seed;
    std::mt19937 engine(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = folder + "." + stem + ".tmp-" + randomTag(engine) + extension;
        int fd = -1;
        const errno_t error = _sopen_s(&fd, candidate.c_str(),
                                       _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO,
                                       _S_IREAD | _S_IWRITE);
        if (error == 0) {
            _close(fd);
            return candidate;
        }
        if (error != EEXIST)
            break;
    }
    throw ToolError(kExitFailure, "cannot create a file in " + (folder.empty() ? "." : folder));
}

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

// MoveFileEx replaces an existing `to` in one step, as rename(2) does. It
// gets the narrow names as they are: std::filesystem would convert them with
// its own codecvt facet, not the ANSI code page that imwrite's fopen uses.
// No MOVEFILE_COPY_ALLOWED: a copy would not be atomic.
void moveIntoPlace(const std::string& from, const std::string& to)
{
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw ToolError(kExitFailure, "cannot move the result into place as " + to + ": " +
                                          systemMessage(GetLastError()));
}

#else

Entry entryAt(const std::string& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status))
        return Entry::missing;
    return fs::is_directory(status) ? Entry::folder : Entry::file;
}

// The process's file-creation mask. Reading it means setting it, and a
// batch writes files from several threads, where swapping it on every call
// could leave it at 0 for good; so it is read once.
mode_t creationMask()
{
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// Creates an empty file beside `path`, named like it with a random middle
// part and the same extension (the extension picks the codec).
std::string createTemporaryBeside(const std::string& path)
{
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern =
        (folder / ("." + target.stem().string() + ".tmp-XXXXXX" + target.extension().string()))
            .string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), static_cast<int>(target.extension().string().size()));
    if (fd < 0)
        throw ToolError(kExitFailure, "cannot create a file in " + folder.string());
    // mkstemps makes the file private; give it the permissions of a new file.
    fchmod(fd, 0666 & ~creationMask());
    close(fd);
    return name.data();
}

void moveIntoPlace(const std::string& from, const std::string& to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        throw ToolError(kExitFailure, "cannot move the result into place as " + to + ": " + ec.message());
}

#endif

}  // namespace

cv::Mat readGray16(const std::string& path)
{
    const Entry entry = entryAt(path);
    if (entry == Entry::missing)
        throw ToolError(kExitFailure, "no such file");
    if (entry == Entry::folder)
        throw ToolError(kExitFailure, "is a directory, not an image file");

    cv::Mat image;
    try {
        const QuietStderr quiet;
        image = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& e) {
        throw ToolError(kExitFailure, "cannot decode the image: " + e.err);
    }
    if (image.empty())
        throw ToolError(kExitFailure,
                        "cannot read the image (unreadable, truncated or not a PNG, TIFF or PGM file)");
    if (image.channels() != 1)
        throw ToolError(kExitFailure, "has " + std::to_string(image.channels()) +
                                          " channels; only single-channel grayscale is supported");
    if (image.depth() == CV_8U) {
        cv::Mat wide;
        image.convertTo(wide, CV_16U, 257.0);
        return wide;
    }
    if (image.depth() != CV_16U)
        throw ToolError(kExitFailure, std::string("has ") + depthName(image.depth()) +
                                          " samples; only 8- and 16-bit unsigned are supported");
    return image;
}

void writeAtomically(const std::string& path, const cv::Mat& image,
                     const std::vector<int>& params)
{
    TemporaryFile temporary{createTemporaryBeside(path)};

    bool written = false;
    try {
        const QuietStderr quiet;
        written = cv::imwrite(temporary.path, image, params);
    } catch (const cv::Exception& e) {
        throw ToolError(kExitFailure, "cannot write the image: " + e.err);
    }
    if (!written)
        throw ToolError(kExitFailure, "cannot write the image in this format");
    moveIntoPlace(temporary.path, path);
    temporary.kept = true;
}

}  // namespace sorvel::tool
