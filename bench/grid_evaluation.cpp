/*
 * Turns raw evaluation results into comparable figures and text, and prepares photographs for the
 * same use. A library exception becomes a stored reason, which a tally can group with others that
 * differ only in their numbers; a restoration becomes error ratios, with NaN for what cannot be
 * judged until it is printed. Photographs pass from a directory lookup through a name filter and a
 * 16-bit reader to the dot detector, which derives centres, spacing and a board mask from the
 * pixels alone.
 */
#include "grid_evaluation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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
        // err is the bare message; what() would add the source location around it.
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
        // A point opens a number only when a digit follows, so ".5" is masked while an ordinary
        // full stop is kept. The cast is needed because isdigit is undefined for negative char
        // values.
        const bool number = std::isdigit(static_cast<unsigned char>(reason[i])) ||
                            (reason[i] == '.' && i + 1 < reason.size() &&
                             std::isdigit(static_cast<unsigned char>(reason[i + 1])));
        if (!number) {
            kind += reason[i++];
            continue;
        }
        // Inside a number points are swallowed too: "12.5 px" becomes "# px", not "#.# px".
        while (i < reason.size() && (std::isdigit(static_cast<unsigned char>(reason[i])) || reason[i] == '.'))
            ++i;
        kind += '#';
    }
    ++counts_[kind];
    ++total_;
}

void Reasons::add(const Reasons& other)
{
    // The other tally's keys are already masked, so they are summed as they stand.
    for (const auto& c : other.counts_)
        counts_[c.first] += c.second;
    total_ += other.total_;
}

std::string Reasons::text() const
{
    if (counts_.empty())
        return "none";
    std::vector<std::pair<int, std::string>> byCount;
    // Negated counts let one ascending sort put the largest first and break ties alphabetically: a
    // 2, b 5, c 2 gives "5: b; 2: a; 2: c".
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
    // restoreWith gets here only if its call did not throw, and fills in the report afterwards.
    r.done = true;
    const cv::Mat band = sorvel::scene::borderBand(image.size(), kBand);
    // A ratio below 1 means the output is nearer the sharp picture than the input was. Under 100
    // mask pixels it is NaN, which figure() prints as n/a.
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
    // A variable set to an empty string counts as unset, but a wrong path does not fall back to
    // the default: the result is then empty.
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
        // The length test keeps prefix and ending from overlapping and the subtraction below from
        // wrapping: "abc" does not match "ab" plus "bc".
        if (name.size() >= prefix.size() + ending.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            names.push_back(name);
    }
    // Directory order is unspecified; sorting keeps it the same between runs.
    std::sort(names.begin(), names.end());
    return names;
}

cv::Mat readGray16(const std::string& path)
{
    const cv::Mat m = cv::imread(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
    if (m.empty() || m.depth() == CV_16U)
        return m;
    cv::Mat out;
    // 257 maps the full range exactly: 255 * 257 = 65535.
    m.convertTo(out, CV_16UC1, 257.0);
    return out;
}

std::vector<Photograph> dotGridPhotographs()
{
    const std::string root = vispImages();
    std::vector<Photograph> photos;
    for (const std::string& file : root.empty() ? std::vector<std::string>() : filesIn(root + "/calibration", "grid36-0", ".pgm")) {
        const std::string name = "calibration/" + file;
        const cv::Mat photo = readGray16(root + "/" + name);
        if (!photo.empty())
            photos.push_back({name, photo});
    }
    return photos;
}

// The dark dots of a photograph: compact components of its Otsu threshold
// of a dot's size, clear of the frame's border; the 36 of the most typical
// size where more are left (the printed digits beside some are far smaller).
Dots dotsOf(const cv::Mat& photo)
{
    cv::Mat eight, dark, labels, stats, centroids;
    photo.convertTo(eight, CV_8U, 1.0 / 257.0);
    cv::GaussianBlur(eight, eight, cv::Size(), 1.0);
    // Inverted, so dark pixels become the foreground; Otsu picks the level and the 0 is ignored.
    cv::threshold(eight, dark, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    const int n = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8, CV_32S);
    std::vector<std::pair<int, cv::Point2d>> found;
    // Label 0 is the background.
    for (int i = 1; i < n; ++i) {
        const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        const bool clear = x > 0 && y > 0 && x + w < photo.cols && y + h < photo.rows;
        // A disc fills about 0.785 of its bounding box and passes the 0.6 limit; a thin slanted
        // stroke does not.
        const bool compact = area >= 150 && w <= 2 * h && h <= 2 * w && area >= 0.6 * w * h;
        if (clear && compact)
            found.push_back({area, {centroids.at<double>(i, 0), centroids.at<double>(i, 1)}});
    }
    if (found.size() > 36) {
        std::vector<int> areas;
        for (const auto& f : found)
            areas.push_back(f.first);
        std::nth_element(areas.begin(), areas.begin() + areas.size() / 2, areas.end());
        const int median = areas[areas.size() / 2];
        // Sorting by distance from the median area loses the order of position, so centres follow
        // no grid order afterwards.
        std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
            return std::abs(a.first - median) < std::abs(b.first - median);
        });
        found.resize(36);
    }
    Dots d;
    for (const auto& f : found)
        d.centres.push_back(f.second);
    for (const cv::Point2d& c : d.centres) {
        // A lone dot keeps infinity as its pitch.
        double nearest = HUGE_VAL;
        for (const cv::Point2d& o : d.centres)
            if (o != c)
                nearest = std::min(nearest, cv::norm(o - c));
        d.pitch.push_back(nearest);
    }
    d.board = cv::Mat::zeros(photo.size(), CV_8UC1);
    // With fewer than three dots the mask stays all zero.
    if (d.centres.size() >= 3) {
        std::vector<cv::Point> points, hull;
        for (const cv::Point2d& c : d.centres)
            points.emplace_back(cvRound(c.x), cvRound(c.y));
        cv::convexHull(points, hull);
        cv::fillConvexPoly(d.board, hull, cv::Scalar(255));
        // Copied because nth_element reorders, and pitch must stay parallel to centres.
        std::vector<double> p = d.pitch;
        std::nth_element(p.begin(), p.begin() + p.size() / 2, p.end());
        // The hull runs through the outer dots' centres, so it is grown by half the median pitch:
        // 60 px gives r = 30 and a 61 x 61 ellipse.
        const int r = static_cast<int>(0.5 * p[p.size() / 2]);
        cv::dilate(d.board, d.board, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * r + 1, 2 * r + 1)));
    }
    return d;
}

}  // namespace sorvel::bench
