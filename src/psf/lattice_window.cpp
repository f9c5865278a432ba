#include "psf/lattice_window.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "grid/lattice_map.h"

namespace sorvel::psf {

namespace {

// Each step looks at this share of the last window's sides.
constexpr double kShrink = 0.75;
constexpr int kLeastPoints = 9;
constexpr double kLeastCells = 4.0;
// Resampled, the blur scales with the lattice's local pitch over the one
// at the window's middle: at most by this much at its corners.
constexpr double kMostScaleChange = 1.15;

struct Fitted {
    cv::Rect window;
    cv::Matx33d indexToImage = cv::Matx33d::eye();
};

// The lattice's local scale (its cell's area, as a length) at an image point.
double scaleAt(const grid::LocalMap& map, cv::Point2d p)
{
    cv::Point2d du, dv;
    map.derivatives(grid::LocalMap{map.h.inv()}.apply(p), du, dv);
    return std::sqrt(std::abs(du.x * dv.y - du.y * dv.x));
}

// Whether the scale at the window's corners stays within kMostScaleChange
// of the one at its middle.
bool evenScale(const grid::LocalMap& map, cv::Rect r)
{
    const double middle = scaleAt(map, cv::Point2d(r.x + 0.5 * r.width, r.y + 0.5 * r.height));
    for (const cv::Point2d c : {cv::Point2d(r.x, r.y), cv::Point2d(r.x + r.width, r.y),
                                cv::Point2d(r.x, r.y + r.height), cv::Point2d(r.x + r.width, r.y + r.height)}) {
        const double ratio = scaleAt(map, c) / middle;
        if (!(ratio <= kMostScaleChange && ratio >= 1.0 / kMostScaleChange))
            return false;
    }
    return true;
}

// The largest window about the middle of `window` where the map fits.
Fitted fittedWindow(const LatticePoints& lattice, cv::Rect window, double share, bool projective)
{
    Fitted none;
    const double pitch = std::min(lattice.pitch.x, lattice.pitch.y);
    if (!(pitch > 0.0))
        return none;
    const cv::Point2d centre(window.x + 0.5 * window.width, window.y + 0.5 * window.height);
    double w = window.width, h = window.height;
    for (; std::min(w, h) >= kLeastCells * pitch; w *= kShrink, h *= kShrink) {
        const cv::Rect at(cvRound(centre.x - 0.5 * w), cvRound(centre.y - 0.5 * h), cvRound(w), cvRound(h));
        std::vector<cv::Point2d> points;
        std::vector<cv::Point> indices;
        for (std::size_t k = 0; k < lattice.points.size(); ++k)
            if (at.contains(cv::Point(cvFloor(lattice.points[k].x), cvFloor(lattice.points[k].y)))) {
                points.push_back(lattice.points[k]);
                indices.push_back(lattice.indices[k]);
            }
        if (static_cast<int>(points.size()) < kLeastPoints)
            return none;
        std::vector<cv::Point2d> from(indices.begin(), indices.end());
        grid::LocalMap map;
        if (!grid::fitLocalMap(from, points, projective, map))
            continue;
        Fitted f;
        f.indexToImage = map.h;
        double sum = 0.0;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const cv::Point2d d = map.apply(cv::Point2d(indices[k])) - points[k];
            sum += d.dot(d);
        }
        if (std::sqrt(sum / static_cast<double>(points.size())) <= share * pitch &&
            (!projective || evenScale(map, at & window))) {
            f.window = at & window;
            return f;
        }
    }
    return none;
}

}  // namespace

LatticeWindow latticeWindow(const LatticePoints& lattice, cv::Rect window, double share, bool resample)
{
    LatticeWindow out;
    const Fitted affine = fittedWindow(lattice, window, share, false);
    out.window = affine.window;
    if (affine.window == window || !resample)
        return out;
    const Fitted projective = fittedWindow(lattice, window, share, true);
    if (projective.window.area() <= affine.window.area())
        return out;
    // The homography's derivative at the window's middle: the lattice's
    // steps there, which the resampled window keeps.
    const cv::Matx33d& h = projective.indexToImage;
    const cv::Rect& r = projective.window;
    const cv::Point2d middle(r.x + 0.5 * r.width, r.y + 0.5 * r.height);
    const cv::Point2d u = grid::LocalMap{h.inv()}.apply(middle);
    cv::Point2d du, dv;
    grid::LocalMap{h}.derivatives(u, du, dv);
    const cv::Matx22d steps(du.x, dv.x, du.y, dv.y);
    if (!(std::abs(cv::determinant(steps)) > 0.0))
        return out;
    const cv::Matx22d perPixel = steps.inv();
    // A resampled pixel x: index u + perPixel (x - its middle), then the image.
    const cv::Point2d centre(0.5 * r.width, 0.5 * r.height);
    const cv::Vec2d offset = cv::Vec2d(u.x, u.y) - perPixel * cv::Vec2d(centre.x, centre.y);
    const cv::Matx33d toIndex(perPixel(0, 0), perPixel(0, 1), offset[0], perPixel(1, 0), perPixel(1, 1), offset[1],
                              0, 0, 1);
    out.window = r;
    out.resampled = true;
    out.toImage = h * toIndex;
    out.indexPerPixel = perPixel;
    return out;
}

cv::Mat resampledWindow(const ScenePixels& scene, const LatticeWindow& w)
{
    // The part of the image the window reads, with a margin for the kernel.
    std::vector<cv::Point2f> corners = {{0, 0},
                                        {static_cast<float>(w.window.width), 0},
                                        {static_cast<float>(w.window.width), static_cast<float>(w.window.height)},
                                        {0, static_cast<float>(w.window.height)}};
    cv::perspectiveTransform(corners, corners, cv::Matx33f(w.toImage));
    cv::Rect source = cv::boundingRect(corners);
    source.x -= 3, source.y -= 3, source.width += 6, source.height += 6;
    source &= cv::Rect(0, 0, scene.cols(), scene.rows());
    cv::Mat read(source.size(), CV_32FC1);
    for (int y = 0; y < source.height; ++y) {
        const ScenePixels::Row row = scene.row(source.y + y);
        float* out = read.ptr<float>(y);
        for (int x = 0; x < source.width; ++x)
            out[x] = row[source.x + x];
    }
    const cv::Matx33d shift(1, 0, -source.x, 0, 1, -source.y, 0, 0, 1);
    cv::Mat resampled, levels;
    cv::warpPerspective(read, resampled, cv::Mat(shift * w.toImage), w.window.size(),
                        cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    resampled.convertTo(levels, CV_16UC1);
    return levels;
}

}  // namespace sorvel::psf
