#include "psf/edge_segments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sorvel::psf {

namespace {

constexpr int kMaxScanlines = 32;   // per direction
constexpr int kMaxBins = 12;        // per axis, for spreading the seeds
constexpr double kMinCoherence = 0.5;
constexpr double kMinHalfLength = 1.0;
constexpr double kMaxTurn = 0.42;   // sin(25 deg): the gradient may turn this much along a stretch

struct Candidate {
    cv::Point at;
    double magnitude;
    int family;  // 0: the gradient there more across the rows than down, else 1
};

using PeaksByLine = std::vector<std::vector<Candidate>>;

// 3x3 Sobel gradient at x of the middle one of three rows, scaled to counts
// per pixel.
template <class Row>
cv::Point2d sobelOf(const Row& a, const Row& b, const Row& c, int x)
{
    const double gx = (a[x + 1] - a[x - 1]) + 2.0 * (b[x + 1] - b[x - 1]) + (c[x + 1] - c[x - 1]);
    const double gy = (c[x - 1] - a[x - 1]) + 2.0 * (c[x] - a[x]) + (c[x + 1] - a[x + 1]);
    return {gx / 8.0, gy / 8.0};
}

// The same at an integer pixel of the image.
// CAUTION: 1 <= x < cols - 1 and 1 <= y < rows - 1.
cv::Point2d sobel(const ScenePixels& im, int x, int y)
{
    return sobelOf(im.row(y - 1), im.row(y), im.row(y + 1), x);
}

bool insideForGradient(const ScenePixels& im, cv::Point2d p)
{
    return p.x >= 1.0 && p.y >= 1.0 && p.x < im.cols() - 2.0 && p.y < im.rows() - 2.0;
}

// Sobel gradient interpolated bilinearly at a sub-pixel position.
// CAUTION: insideForGradient(im, p).
cv::Point2d gradientAt(const ScenePixels& im, cv::Point2d p)
{
    const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
    const double fx = p.x - x, fy = p.y - y;
    return (1 - fx) * (1 - fy) * sobel(im, x, y) + fx * (1 - fy) * sobel(im, x + 1, y) +
           (1 - fx) * fy * sobel(im, x, y + 1) + fx * fy * sobel(im, x + 1, y + 1);
}

// Rows (or columns) at low-discrepancy offsets, so that the scanlines never
// fall in step with the grid whatever its pitch.
std::vector<int> scanlineOffsets(int span, double pitch)
{
    const int count = std::clamp(static_cast<int>(span / std::max(2.0, pitch / 2.0)), 1,
                                 kMaxScanlines);
    std::vector<int> offsets;
    for (int i = 0; i < count; ++i) {
        const double u = std::fmod(0.5 + i * 0.6180339887498949, 1.0);
        offsets.push_back(static_cast<int>(u * span));
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

// The local maxima of one row's gradient magnitudes.
void peaksAlongRow(const double* mag, int x0, int n, int y, std::vector<Candidate>& found)
{
    for (int i = 1; i + 1 < n; ++i)
        if (mag[i] > mag[i - 1] && mag[i] >= mag[i + 1])
            found.push_back({cv::Point(x0 + i, y), mag[i], 0});
}

// The samples of row y from x0 - 1 to x0 + n, one beyond each end.
void readRow(const ScenePixels& im, int y, int x0, int n, std::vector<float>& out)
{
    const ScenePixels::Row row = im.row(y);
    out.resize(static_cast<std::size_t>(n) + 2);
    for (int i = 0; i < n + 2; ++i)
        out[i] = row[x0 - 1 + i];
}

// Gradient magnitudes along row y from x0 on, the same as sobel's but from
// the three rows read once. CAUTION: 1 <= x0, x0 + n < cols, 1 <= y < rows - 1.
void rowMagnitudes(const ScenePixels& im, int x0, int n, int y, std::vector<float>& above,
                   std::vector<float>& at, std::vector<float>& below, double* mag)
{
    readRow(im, y - 1, x0, n, above);
    readRow(im, y, x0, n, at);
    readRow(im, y + 1, x0, n, below);
    const float* a = above.data() + 1;
    const float* b = at.data() + 1;
    const float* c = below.data() + 1;
    for (int x = 0; x < n; ++x)
        mag[x] = cv::norm(sobelOf(a, b, c, x));
}

// Gradient magnitudes down the given columns of `inner`, row after row
// (blocks of rows in parallel): a column walked on its own would touch a
// new page at every step. mag[i * cols.size() + c] is column c's row i.
std::vector<double> columnMagnitudes(const ScenePixels& im, cv::Rect inner,
                                     const std::vector<int>& cols)
{
    const std::size_t n = cols.size();
    std::vector<double> mag(n * static_cast<std::size_t>(inner.height), 0.0);
    constexpr int kBlock = 64;
    constexpr int kAhead = 16;  // rows fetched ahead, measured best on x86-64
    const int blocks = (inner.height + kBlock - 1) / kBlock;
    cv::parallel_for_(cv::Range(0, blocks), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b)
            for (int i = b * kBlock; i < std::min(inner.height, (b + 1) * kBlock); ++i) {
                if (i + kAhead + 1 < inner.height)
                    for (std::size_t c = 0; c < n; ++c)
                        im.prefetch(inner.x + cols[c], inner.y + i + kAhead + 1);
                for (std::size_t c = 0; c < n; ++c)
                    mag[static_cast<std::size_t>(i) * n + c] =
                        cv::norm(sobel(im, inner.x + cols[c], inner.y + i));
            }
    });
    return mag;
}

// Gradient-magnitude peaks along rows and columns, each scanline into its
// own list, in order: the rows, then the columns; each of one family by the
// direction of its gradient.
PeaksByLine scanForPeaks(const ScenePixels& im, cv::Rect r, double pitch)
{
    const cv::Rect inner(r.x + 1, r.y + 1, r.width - 2, r.height - 2);
    if (inner.width < 3 || inner.height < 3)
        return {};
    const std::vector<int> rows = scanlineOffsets(inner.height, pitch);
    const std::vector<int> cols = scanlineOffsets(inner.width, pitch);
    PeaksByLine perLine(rows.size() + cols.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(rows.size())), [&](const cv::Range& range) {
        std::vector<double> mag(static_cast<std::size_t>(inner.width));
        std::vector<float> above, at, below;
        for (int l = range.start; l < range.end; ++l) {
            const int y = inner.y + rows[l];
            rowMagnitudes(im, inner.x, inner.width, y, above, at, below, mag.data());
            peaksAlongRow(mag.data(), inner.x, inner.width, y, perLine[l]);
        }
    });
    const std::vector<double> mag = columnMagnitudes(im, inner, cols);
    const std::size_t n = cols.size();
    cv::parallel_for_(cv::Range(0, static_cast<int>(n)), [&](const cv::Range& range) {
        for (int c = range.start; c < range.end; ++c) {
            const double* m = mag.data() + c;
            std::vector<Candidate>& found = perLine[rows.size() + static_cast<std::size_t>(c)];
            for (int i = 1; i + 1 < inner.height; ++i) {
                const double here = m[static_cast<std::size_t>(i) * n];
                if (here > m[static_cast<std::size_t>(i - 1) * n] &&
                    here >= m[static_cast<std::size_t>(i + 1) * n])
                    found.push_back({cv::Point(inner.x + cols[c], inner.y + i), here, 1});
            }
        }
    });
    // The family by the gradient's own direction, not the scanline's: a row
    // running along a sharp edge peaks on it too.
    cv::parallel_for_(cv::Range(0, static_cast<int>(perLine.size())), [&](const cv::Range& range) {
        for (int l = range.start; l < range.end; ++l)
            for (Candidate& c : perLine[static_cast<std::size_t>(l)]) {
                const cv::Point2d g = sobel(im, c.at.x, c.at.y);
                c.family = std::abs(g.x) >= std::abs(g.y) ? 0 : 1;
            }
    });
    return perLine;
}

// The strongest peak per family in each cell of a coarse grid over the
// region, among the peaks that stand out (a quarter of the typical strong
// peak of their family at least: a blur that differs by direction, a
// motion's, weakens one family's edges all alike).
std::vector<Candidate> spreadSeeds(const PeaksByLine& peaks, cv::Rect r, double pitch)
{
    double floor[2] = {0.0, 0.0};
    for (int family = 0; family < 2; ++family) {
        std::vector<double> m;
        for (const std::vector<Candidate>& line : peaks)
            for (const Candidate& c : line)
                if (c.family == family)
                    m.push_back(c.magnitude);
        if (m.empty())
            continue;
        auto q = m.begin() + static_cast<std::ptrdiff_t>(m.size() * 3 / 4);
        std::nth_element(m.begin(), q, m.end());
        floor[family] = 0.3 * *q;
    }

    const int bx = std::clamp(static_cast<int>(r.width / (2.0 * pitch)), 2, kMaxBins);
    const int by = std::clamp(static_cast<int>(r.height / (2.0 * pitch)), 2, kMaxBins);
    std::vector<const Candidate*> best(static_cast<std::size_t>(bx) * by * 2, nullptr);
    for (const std::vector<Candidate>& line : peaks)
        for (const Candidate& c : line) {
            if (c.magnitude < floor[c.family])
                continue;
            const int cx = static_cast<int>(std::min<std::int64_t>(bx - 1, std::int64_t{c.at.x - r.x} * bx / r.width));
            const int cy = static_cast<int>(std::min<std::int64_t>(by - 1, std::int64_t{c.at.y - r.y} * by / r.height));
            const Candidate*& slot = best[(static_cast<std::size_t>(cy) * bx + cx) * 2 + c.family];
            if (slot == nullptr || c.magnitude > slot->magnitude)
                slot = &c;
        }
    std::vector<Candidate> seeds;
    for (const Candidate* c : best)
        if (c != nullptr)
            seeds.push_back(*c);
    return seeds;
}

// Unit normal of the dominant orientation around p (structure tensor over
// 5 x 5), pointing up the gradient; false where no single orientation
// dominates (corners, small dots, noise).
bool localNormal(const ScenePixels& im, cv::Point p, cv::Point2d& normal)
{
    double jxx = 0, jxy = 0, jyy = 0;
    cv::Point2d sum(0, 0);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int x = p.x + dx, y = p.y + dy;
            if (x < 1 || y < 1 || x >= im.cols() - 1 || y >= im.rows() - 1)
                return false;
            // Weighted toward the centre so that small squares and dots,
            // whose corners fall inside the window, still show one direction.
            const double w = std::exp(-(dx * dx + dy * dy) / 3.0);
            const cv::Point2d g = sobel(im, x, y);
            jxx += w * g.x * g.x;
            jxy += w * g.x * g.y;
            jyy += w * g.y * g.y;
            sum += w * g;
        }
    const double trace = jxx + jyy;
    const double spread = std::sqrt((jxx - jyy) * (jxx - jyy) + 4.0 * jxy * jxy);
    if (!(trace > 0.0) || spread / trace < kMinCoherence)
        return false;
    const double angle = 0.5 * std::atan2(2.0 * jxy, jxx - jyy);
    normal = {std::cos(angle), std::sin(angle)};
    if (normal.dot(sum) < 0.0)
        normal = -normal;
    return true;
}

// Moves p along the normal onto the largest directional derivative within
// two pixels, to a fraction of a pixel by a parabola through the best three.
cv::Point2d onEdge(const ScenePixels& im, cv::Point2d p, cv::Point2d n)
{
    constexpr int kSteps = 4;  // half-pixel steps each way
    double best = -HUGE_VAL;
    int bestAt = 0;
    double v[2 * kSteps + 1];
    for (int i = -kSteps; i <= kSteps; ++i) {
        const cv::Point2d q = p + 0.5 * i * n;
        v[i + kSteps] = insideForGradient(im, q) ? gradientAt(im, q).dot(n) : -HUGE_VAL;
        if (v[i + kSteps] > best) {
            best = v[i + kSteps];
            bestAt = i;
        }
    }
    double shift = 0.5 * bestAt;
    if (bestAt > -kSteps && bestAt < kSteps) {
        const double a = v[bestAt + kSteps - 1], b = v[bestAt + kSteps], c = v[bestAt + kSteps + 1];
        const double curvature = a - 2.0 * b + c;
        if (curvature < 0.0)
            shift += 0.25 * (a - c) / curvature;
    }
    return p + shift * n;
}

// Follows the edge through e along its tangent while the derivative across
// it stays strong and the gradient keeps its direction. `along` gets the
// derivative at every whole step k in [lo, hi] (index k + reach).
struct Trace {
    int reach = 0, lo = 0, hi = 0;
    std::vector<double> along;
    double at(int k) const { return along[reach + k]; }
};

bool traceEdge(const ScenePixels& im, cv::Point2d e, cv::Point2d n, double pitch, Trace& tr)
{
    const cv::Point2d t(-n.y, n.x);
    tr.reach = static_cast<int>(std::clamp(1.5 * pitch, 8.0, 96.0));
    tr.lo = tr.hi = 0;
    const double d0 = gradientAt(im, e).dot(n);
    if (!(d0 > 0.0))
        return false;
    tr.along.assign(2 * tr.reach + 1, 0.0);
    tr.along[tr.reach] = d0;
    for (int dir = -1; dir <= 1; dir += 2) {
        for (int k = 1; k <= tr.reach; ++k) {
            const cv::Point2d q = e + (dir * k) * t;
            if (!insideForGradient(im, q))
                break;
            const cv::Point2d g = gradientAt(im, q);
            const double across = g.dot(n);
            const double turn = std::abs(g.x * n.y - g.y * n.x);
            if (across < 0.3 * d0 || turn > kMaxTurn * cv::norm(g))
                break;
            tr.along[tr.reach + dir * k] = across;
            (dir < 0 ? tr.lo : tr.hi) = dir * k;
        }
    }
    return true;
}

// The edge direction from the structure tensor of the pixels along the
// stretch, within two pixels of the edge: its corners and the crossing edges
// stay outside, which a small square window around one point cannot ensure.
bool refineDirection(const ScenePixels& im, cv::Point2d e, cv::Point2d& n, const Trace& tr)
{
    const cv::Point2d t(-n.y, n.x);
    if (tr.hi - tr.lo < 2)
        return false;
    const cv::Point2d mid = e + (0.5 * (tr.lo + tr.hi)) * t;
    const double half = 0.5 * (tr.hi - tr.lo);
    const double ex = 2.0 * std::abs(n.x) + half * std::abs(t.x);
    const double ey = 2.0 * std::abs(n.y) + half * std::abs(t.y);
    double jxx = 0, jxy = 0, jyy = 0;
    for (int y = static_cast<int>(std::ceil(mid.y - ey)); y <= static_cast<int>(mid.y + ey); ++y)
        for (int x = static_cast<int>(std::ceil(mid.x - ex)); x <= static_cast<int>(mid.x + ex); ++x) {
            const cv::Point2d q(x - mid.x, y - mid.y);
            if (std::abs(q.dot(n)) > 2.0 || std::abs(q.dot(t)) > half)
                continue;
            if (x < 1 || y < 1 || x >= im.cols() - 1 || y >= im.rows() - 1)
                return false;
            const cv::Point2d g = sobel(im, x, y);
            jxx += g.x * g.x;
            jxy += g.x * g.y;
            jyy += g.y * g.y;
        }
    if (!(jxx + jyy > 0.0))
        return false;
    const double angle = 0.5 * std::atan2(2.0 * jxy, jxx - jyy);
    cv::Point2d refined(std::cos(angle), std::sin(angle));
    n = refined.dot(n) < 0.0 ? -refined : refined;
    return true;
}

// The stretch around the strongest traced point where the derivative is
// at least 60 % of it.
EdgeSegment strongestStretch(cv::Point2d e, cv::Point2d n, const Trace& tr)
{
    int peak = tr.lo;
    for (int k = tr.lo; k <= tr.hi; ++k)
        if (tr.at(k) > tr.at(peak))
            peak = k;
    const double keep = 0.6 * tr.at(peak);
    int a = peak, b = peak;
    while (a > tr.lo && tr.at(a - 1) >= keep)
        --a;
    while (b < tr.hi && tr.at(b + 1) >= keep)
        ++b;
    EdgeSegment s;
    s.centre = e + (0.5 * (a + b)) * cv::Point2d(-n.y, n.x);
    s.normal = n;
    s.halfLength = 0.5 * (b - a);
    s.strength = tr.at(peak);
    return s;
}

// Trace, straighten the direction, and trace again from the middle of the
// stretch with the better direction.
bool straightStretch(const ScenePixels& im, cv::Point2d e, cv::Point2d n, double pitch,
                     EdgeSegment& segment)
{
    Trace tr;
    for (int pass = 0; pass < 2; ++pass) {
        if (!traceEdge(im, e, n, pitch, tr))
            return false;
        if (!refineDirection(im, e, n, tr))
            break;
        const EdgeSegment s = strongestStretch(e, n, tr);
        e = onEdge(im, s.centre, n);
        if (!insideForGradient(im, e))
            return false;
    }
    if (!traceEdge(im, e, n, pitch, tr))
        return false;
    segment = strongestStretch(e, n, tr);
    segment.centre = onEdge(im, segment.centre, n);
    return insideForGradient(im, segment.centre);
}

// How fast the edge turns at c: the angle between its normals two pixels
// either side along the tangent, per pixel. Gradient directions do not lock
// to the pixel grid as interpolated edge positions do.
double bendAt(const ScenePixels& im, cv::Point2d c, cv::Point2d n)
{
    constexpr double kArm = 2.0;
    const cv::Point2d t(-n.y, n.x);
    cv::Point2d a, b;
    const cv::Point pa(cvRound(c.x - kArm * t.x), cvRound(c.y - kArm * t.y));
    const cv::Point pb(cvRound(c.x + kArm * t.x), cvRound(c.y + kArm * t.y));
    if (!localNormal(im, pa, a) || !localNormal(im, pb, b))
        return HUGE_VAL;
    const double turn = std::atan2(std::abs(a.x * b.y - a.y * b.x), a.dot(b));
    return turn / cv::norm(cv::Point2d(pb - pa));
}

}  // namespace

bool sameSegment(const EdgeSegment& a, const EdgeSegment& b)
{
    return cv::norm(a.centre - b.centre) < 1.5 && a.normal.dot(b.normal) > 0.95;
}

bool edgeSegmentAt(const ScenePixels& image, cv::Point2d seed, double pitch, EdgeSegment& segment)
{
    cv::Point2d n;
    const cv::Point at(cvRound(seed.x), cvRound(seed.y));
    if (!insideForGradient(image, seed) || !localNormal(image, at, n))
        return false;
    const cv::Point2d e = onEdge(image, seed, n);
    // Shorter stretches are the rounded corners of small blurred features,
    // not straight edges.
    if (!insideForGradient(image, e) || !straightStretch(image, e, n, pitch, segment) ||
        segment.halfLength < kMinHalfLength)
        return false;
    segment.curvature = bendAt(image, segment.centre, segment.normal);
    return true;
}

std::vector<EdgeSegment> findEdgeSegments(const ScenePixels& image, cv::Rect region, double pitch,
                                          int maxSegments)
{
    region &= cv::Rect(0, 0, image.cols(), image.rows());
    std::vector<EdgeSegment> segments;
    if (region.width < 8 || region.height < 8 || maxSegments <= 0)
        return segments;

    // Seeds are followed in parallel, each into its own slot; duplicates are
    // then dropped in seed order, so threads never change the outcome.
    const PeaksByLine peaks = scanForPeaks(image, region, pitch);
    const std::vector<Candidate> seeds = spreadSeeds(peaks, region, pitch);
    std::vector<EdgeSegment> found(seeds.size());
    std::vector<char> valid(seeds.size(), 0);
    cv::parallel_for_(cv::Range(0, static_cast<int>(seeds.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            valid[i] = edgeSegmentAt(image, cv::Point2d(seeds[i].at), pitch, found[i]);
    });
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        if (!valid[i])
            continue;
        const bool duplicate = std::any_of(segments.begin(), segments.end(),
                                           [&](const EdgeSegment& o) { return sameSegment(o, found[i]); });
        if (!duplicate)
            segments.push_back(found[i]);
    }
    // Strongest first; position breaks ties so the order never depends on
    // anything but the image.
    std::sort(segments.begin(), segments.end(), [](const EdgeSegment& a, const EdgeSegment& b) {
        if (a.strength != b.strength)
            return a.strength > b.strength;
        if (a.centre.y != b.centre.y)
            return a.centre.y < b.centre.y;
        return a.centre.x < b.centre.x;
    });
    if (static_cast<int>(segments.size()) > maxSegments)
        segments.resize(maxSegments);
    return segments;
}

}  // namespace sorvel::psf
