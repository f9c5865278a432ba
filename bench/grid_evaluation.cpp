#include "grid_evaluation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "grid_check.h"
#include "quantile.h"
#include "restoration_error.h"

namespace sorvel::bench {

FoundGrid findGridIn(const cv::Mat& image)
{
    FoundGrid f;
    try {
        f.grid = sorvel::findGrid(image);
        f.found = true;
    } catch (const cv::Exception& e) {
        f.reason = e.err;
    }
    return f;
}

bool regionInside(const sorvel::Grid& grid, const cv::Mat& mask)
{
    // Half a pixel on each axis for the corners, and the mask's own.
    return sorvel::scene::pastMask(grid.corners, mask) <= 1.5;
}

void Reasons::add(const std::string& reason)
{
    std::string kind;
    for (std::size_t i = 0; i < reason.size();) {
        const bool number = std::isdigit(static_cast<unsigned char>(reason[i])) ||
                            (reason[i] == '.' && i + 1 < reason.size() &&
                             std::isdigit(static_cast<unsigned char>(reason[i + 1])));
        if (!number) {
            kind += reason[i++];
            continue;
        }
        while (i < reason.size() && (std::isdigit(static_cast<unsigned char>(reason[i])) || reason[i] == '.'))
            ++i;
        kind += '#';
    }
    ++counts_[kind];
    ++total_;
}

void Reasons::add(const Reasons& other)
{
    for (const auto& c : other.counts_)
        counts_[c.first] += c.second;
    total_ += other.total_;
}

std::string Reasons::text() const
{
    if (counts_.empty())
        return "none";
    std::vector<std::pair<int, std::string>> byCount;
    for (const auto& c : counts_)
        byCount.emplace_back(-c.second, c.first);
    std::sort(byCount.begin(), byCount.end());
    std::string out;
    for (const auto& c : byCount)
        out += (out.empty() ? "" : "; ") + std::to_string(-c.first) + ": " + c.second;
    return out;
}

Restoration judgeRestoration(const cv::Mat& image, const cv::Mat& out, const cv::Mat& sharp, const cv::Mat& board)
{
    Restoration r;
    r.done = true;
    const cv::Mat band = sorvel::scene::borderBand(image.size(), kBand);
    r.board = cv::countNonZero(board) >= 100
                  ? sorvel::scene::fittedRmsError(out, sharp, board) / sorvel::scene::fittedRmsError(image, sharp, board)
                  : NAN;
    r.band = sorvel::scene::fittedRmsError(out, sharp, band) / sorvel::scene::fittedRmsError(image, sharp, band);
    return r;
}

sorvel::scene::CameraBlur blurOf(sorvel::scene::CameraBlurKind kind, double size)
{
    sorvel::scene::CameraBlur b;
    b.kind = kind;
    b.size = size;
    return b;
}

sorvel::scene::CameraNoise noiseOf(sorvel::scene::CameraNoiseKind kind, double sigma,
                                   sorvel::scene::CameraEncoding encoding)
{
    sorvel::scene::CameraNoise n;
    n.kind = kind;
    n.sigma = sigma;
    n.encoding = encoding;
    return n;
}

std::string figure(double value, const char* format)
{
    return std::isnan(value) ? std::string("n/a") : cv::format(format, value);
}

std::string medianWorst(const std::vector<double>& v, const char* format)
{
    if (v.empty())
        return "n/a";
    return figure(quantile(v, 0.5), format) + " / " + figure(quantile(v, 1.0), format);
}

std::string vispImages()
{
    const char* given = std::getenv("SORVEL_VISP_IMAGES");
    const std::string dir = given && *given ? given : "/usr/share/visp-images-data/ViSP-images";
    std::error_code error;
    return std::filesystem::is_directory(dir, error) ? dir : std::string();
}

std::vector<std::string> filesIn(const std::string& dir, const std::string& prefix, const std::string& ending)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= prefix.size() + ending.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

cv::Mat readGray16(const std::string& path)
{
    const cv::Mat m = cv::imread(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
    if (m.empty() || m.depth() == CV_16U)
        return m;
    cv::Mat out;
    m.convertTo(out, CV_16UC1, 257.0);
    return out;
}

}  // namespace sorvel::bench
