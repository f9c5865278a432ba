// The points of a lattice by their indices, and what the points around an
// index say of where its own point lies: a homography fitted to the points
// within two steps of it follows perspective and a lens's bow over that
// span; with fewer points, an affine map.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <opencv2/core.hpp>

namespace sorvel::grid {

class LatticeMap {
public:
    // x's and y's bits side by side; shifted unsigned, since a negative x
    // shifted left is undefined.
    static std::int64_t key(cv::Point index)
    {
        const std::uint64_t x = static_cast<std::uint32_t>(index.x);
        return static_cast<std::int64_t>((x << 32) | static_cast<std::uint32_t>(index.y));
    }

    void add(cv::Point index, cv::Point2d point);
    bool has(cv::Point index) const { return slot_.count(key(index)) != 0; }
    // The point's slot in the order of adding, -1 where there is none.
    int slot(cv::Point index) const;
    cv::Point2d point(int slot) const { return points_[static_cast<std::size_t>(slot)]; }
    const std::vector<cv::Point2d>& points() const { return points_; }
    const std::vector<cv::Point>& indices() const { return indices_; }
    int size() const { return static_cast<int>(points_.size()); }

    // How many points lie within two index steps of `index` (on each axis).
    int support(cv::Point index) const;
    // Where the point of `index` should lie, from the points within two
    // steps of it (not its own). False where they do not span both axes.
    bool predict(cv::Point index, cv::Point2d& predicted) const;
    // The image's derivatives along the two index axes at `index`, from the
    // same fit: the local lattice vectors. False as above.
    bool localAxes(cv::Point index, cv::Point2d& alongI, cv::Point2d& alongJ) const;

private:
    std::unordered_map<std::int64_t, int> slot_;
    std::vector<cv::Point2d> points_;
    std::vector<cv::Point> indices_;
};

// Index -> image map fitted to pairs (index offsets from an origin, image
// points): a homography with h33 = 1 where `projective`, else affine.
struct LocalMap {
    cv::Matx33d h = cv::Matx33d::eye();
    cv::Point2d apply(cv::Point2d u) const;
    // The derivatives of the map at u along the two index axes.
    void derivatives(cv::Point2d u, cv::Point2d& du, cv::Point2d& dv) const;
};

// False where the fit is degenerate. CAUTION: at least 3 pairs (affine)
// or 5 (projective).
bool fitLocalMap(const std::vector<cv::Point2d>& from, const std::vector<cv::Point2d>& to, bool projective,
                 LocalMap& map);

}  // namespace sorvel::grid
