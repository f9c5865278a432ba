#include "image_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

cv::Mat readGray16(const std::string& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status))
        throw ToolError(kExitFailure, "no such file");
    if (fs::is_directory(status))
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
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    TemporaryFile temporary{name.data()};

    bool written = false;
    try {
        const QuietStderr quiet;
        written = cv::imwrite(temporary.path, image, params);
    } catch (const cv::Exception& e) {
        throw ToolError(kExitFailure, "cannot write the image: " + e.err);
    }
    if (!written)
        throw ToolError(kExitFailure, "cannot write the image in this format");
    std::error_code ec;
    fs::rename(temporary.path, target, ec);
    if (ec)
        throw ToolError(kExitFailure, "cannot move the result into place as " + path + ": " + ec.message());
    temporary.kept = true;
}

}  // namespace sorvel::tool
