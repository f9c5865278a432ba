/*
 * Renders a lattice board in a frame together with its exact geometry, and lattice-free frames to
 * go with it. A board scene is placed first, as a homography from cells to a finer canvas; each
 * canvas pixel is then traced back to the board, and the canvas is averaged down, blurred, given
 * noise and quantised. The truth returned comes from the same homography, shifted to frame pixels.
 * One generator, seeded per frame, is passed through the steps, so adding, removing or moving a
 * draw changes what later draws yield for the same seed.
 */
#include "lattice_scene.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "blur_kernels.h"
#include "lattice_pattern.h"

namespace sorvel::scene {

namespace {

// Smooth shading and a few objects with hard edges, in counts.
cv::Mat renderTable(cv::RNG& rng, cv::Size size, double low, double high)
{
    // A few random levels stretched by cubic interpolation give shading without edges. Up to the
    // last line the values are fractions of the range from low to high.
    cv::Mat coarse(5, 7, CV_32FC1);
    rng.fill(coarse, cv::RNG::UNIFORM, -0.12, 0.12);
    cv::Mat table;
    cv::resize(coarse, table, size, 0, 0, cv::INTER_CUBIC);
    table += rng.uniform(0.25, 0.6);
    // The upper bound of an integer draw is exclusive: 2 to 5 objects.
    const int objects = rng.uniform(2, 6);
    for (int k = 0; k < objects; ++k) {
        const cv::RotatedRect r(
            cv::Point2f(static_cast<float>(rng.uniform(0, size.width)),
                        static_cast<float>(rng.uniform(0, size.height))),
            cv::Size2f(static_cast<float>(rng.uniform(0.05, 0.3) * size.width),
                       static_cast<float>(rng.uniform(0.05, 0.3) * size.height)),
            static_cast<float>(rng.uniform(0.0, 180.0)));
        cv::Point2f v[4];
        r.points(v);
        const std::vector<cv::Point> poly(v, v + 4);
        cv::fillConvexPoly(table, poly, cv::Scalar(rng.uniform(0.1, 0.9)), cv::LINE_8);
    }
    // With 6000 and 52000, a fraction of 0.5 becomes 29000.
    return low + (high - low) * table;
}

// Where a board lies. The margin stays 0 when the board covers the whole frame, because its rim is
// then out of sight.
struct Board {
    cv::Size cells;
    double margin = 0.0;    // in cells
    cv::Mat toImage;        // cells -> supersampled canvas pixels
};

// Takes four pairs of corners, matched by position in the two lists. The result is held as doubles
// because apply reads it through a double pointer.
cv::Mat homographyThrough(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to)
{
    cv::Mat h = cv::getPerspectiveTransform(from, to);
    h.convertTo(h, CV_64F);
    return h;
}

// This corner order is also that of placedOutline, which walks this list; the homography relies on
// the two agreeing. Ten by eight cells with a margin of 0.5 run from (-0.5, -0.5) to (10.5, 8.5).
std::vector<cv::Point2f> boardOutline(cv::Size cells, double margin)
{
    const float m = static_cast<float>(margin);
    const float w = static_cast<float>(cells.width), h = static_cast<float>(cells.height);
    return {{-m, -m}, {w + m, -m}, {w + m, h + m}, {-m, h + m}};
}

// The board's corners in the frame (`scale` canvas pixels per frame pixel):
// the cell rectangle rotated about `centre`, its far side pulled in by the
// perspective.
std::vector<cv::Point2f> placedOutline(const LatticeScene& s, cv::Size cells, double margin,
                                       cv::Point2d centre, double tiltAngle, double scale)
{
    const double a = s.angleDeg * CV_PI / 180.0;
    const double c = std::cos(a), sn = std::sin(a);
    const double tc = std::cos(tiltAngle), ts = std::sin(tiltAngle);
    // Half the diagonal, in cells: no corner is farther from the middle, which keeps depth within
    // -1 to 1 whatever the tilt direction.
    const double half = 0.5 * std::hypot(cells.width + 2 * margin, cells.height + 2 * margin);
    std::vector<cv::Point2f> out;
    for (const cv::Point2f& p : boardOutline(cells, margin)) {
        // Coordinates are taken from the board's middle, so that the turn and the shrinking below
        // act about that point.
        const double x = (p.x - cells.width / 2.0) * s.pitch, y = (p.y - cells.height / 2.0) * s.pitch;
        double ix = c * x - sn * y, iy = sn * x + c * y;
        const double depth = (ix * tc + iy * ts) / (half * s.pitch);  // -1 near, +1 far
        // With a perspective of 0.1, a corner at depth 1 is drawn in to 0.95 of its distance and
        // one at -1 pushed out to 1.05, which makes the two sides differ by about 10 %.
        const double shrink = 1.0 - 0.5 * s.perspective * depth;
        ix *= shrink;
        iy *= shrink;
        out.emplace_back(static_cast<float>((centre.x + ix) * scale),
                         static_cast<float>((centre.y + iy) * scale));
    }
    return out;
}

// Keeps a border of two frame pixels. The outline is in canvas pixels, so the limits are scaled
// too: at scale 3 a frame 640 wide allows x from 6 to 1914. Testing the corners is enough, as the
// outline between them is straight.
bool insideFrame(const std::vector<cv::Point2f>& outline, cv::Size frame, double scale)
{
    return std::all_of(outline.begin(), outline.end(), [&](const cv::Point2f& p) {
        return p.x >= 2 * scale && p.y >= 2 * scale && p.x <= (frame.width - 2) * scale &&
               p.y <= (frame.height - 2) * scale;
    });
}

// A board of whole cells that covers the asked share of the frame, placed
// at random where it fits (smaller when it does not); covering the whole
// frame, it reaches past it on every side.
Board placeBoard(const LatticeScene& s, cv::RNG& rng, double scale)
{
    const double tilt = rng.uniform(0.0, 2.0 * CV_PI);
    Board b;
    if (s.coverage >= 1.0) {
        // The frame's diagonal is used so that the board covers it at any angle, and the divisor
        // makes up for the strongest shrinking. At 640 x 480, pitch 24 and no perspective, 800 /
        // 24 rounds up to 34, and 4 spare cells make 38.
        const int n = static_cast<int>(std::ceil(std::hypot(s.size.width, s.size.height) /
                                                 (s.pitch * (1.0 - 0.5 * s.perspective)))) + 4;
        b.cells = cv::Size(n, n);
        // The shift of up to half a cell varies where the lattice falls on the pixels; the spare
        // cells absorb it.
        const cv::Point2d centre(s.size.width / 2.0 + rng.uniform(-0.5, 0.5) * s.pitch,
                                 s.size.height / 2.0 + rng.uniform(-0.5, 0.5) * s.pitch);
        b.toImage = homographyThrough(boardOutline(b.cells, 0.0),
                                      placedOutline(s, b.cells, 0.0, centre, tilt, scale));
        return b;
    }
    // The asked area counted in cells: a quarter of 640 x 480 at pitch 24 is 76800 / 576, about
    // 133.
    const double area = s.coverage * s.size.width * s.size.height / (s.pitch * s.pitch);
    double aspect = rng.uniform(0.75, 1.4) * s.size.width / s.size.height;
    for (double shrink = 1.0;; shrink *= 0.97) {
        const int across = std::max(2, static_cast<int>(std::round(std::sqrt(area * aspect) * shrink)));
        // The count across already carries one factor of shrink, so dividing by it and multiplying
        // by the square leaves one factor here as well, and both sides shrink alike. Rounding can
        // keep a count unchanged for several rounds.
        const int down = std::max(2, static_cast<int>(std::round(area / across * shrink * shrink)));
        b.cells = cv::Size(across, down);
        b.margin = rng.uniform(0.3, 0.8);
        // Each size gets 40 random centres in the middle part of the frame before a smaller one is
        // tried, so the coverage reached can be less than asked.
        for (int attempt = 0; attempt < 40; ++attempt) {
            const cv::Point2d centre(rng.uniform(0.3, 0.7) * s.size.width,
                                     rng.uniform(0.3, 0.7) * s.size.height);
            const std::vector<cv::Point2f> outline =
                placedOutline(s, b.cells, b.margin, centre, tilt, scale);
            if (insideFrame(outline, s.size, scale)) {
                b.toImage = homographyThrough(boardOutline(b.cells, b.margin), outline);
                return b;
            }
        }
        if (across == 2 && down == 2)
            aspect = 1.0 / aspect;  // give the other shape a chance
    }
}

// Maps a point by a 3 x 3 homography, dividing by the third coordinate. The matrix must hold
// doubles in one continuous block, row by row.
cv::Point2d apply(const cv::Mat& h, cv::Point2d p)
{
    const double* m = h.ptr<double>();
    const double w = m[6] * p.x + m[7] * p.y + m[8];
    return {(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

// A disc takes precedence over the Gaussian when both are set. An empty matrix means no blur, and
// the caller skips the filter on it.
cv::Mat blurKernel(const LatticeScene& s)
{
    if (s.discRadius > 0.0)
        return discBlurKernel(s.discRadius);
    return s.blurSigma > 0.0 ? gaussianBlurKernel(s.blurSigma) : cv::Mat();
}

cv::Mat toSamples(const cv::Mat& counts, bool eightBit)
{
    cv::Mat out(counts.size(), CV_16UC1);
    for (int y = 0; y < counts.rows; ++y) {
        const float* in = counts.ptr<float>(y);
        unsigned short* o = out.ptr<unsigned short>(y);
        for (int x = 0; x < counts.cols; ++x) {
            // Noise can push counts past either end, so they are clamped before the cast, which
            // could not represent them.
            const double v = std::clamp(static_cast<double>(in[x]), 0.0, 65535.0);
            // Steps of 257 spread 256 levels over the full range, as 255 x 257 is 65535. A count
            // of 1000 is 3.89 steps, which rounds to 4 and gives 1028.
            o[x] = static_cast<unsigned short>(eightBit ? 257.0 * std::round(v / 257.0) : std::round(v));
        }
    }
    return out;
}

void addNoise(cv::Mat& counts, double sigma, cv::RNG& rng)
{
    // Returns before drawing anything, so a sigma of 0 leaves the generator where it was.
    if (sigma <= 0.0)
        return;
    cv::Mat n(counts.size(), CV_32FC1);
    rng.fill(n, cv::RNG::NORMAL, 0.0, sigma);
    counts += n;
}

}  // namespace

LatticeFrame renderLatticeScene(const LatticeScene& s)
{
    cv::RNG rng(s.seed);
    // Canvas pixels per frame pixel along each axis, fewer for large frames to bound memory and
    // time: a longer side of 640 gives 3, 1500 gives 2 and 3000 gives 1.
    const int scale = std::max(s.size.width, s.size.height) > 2048 ? 1
                      : std::max(s.size.width, s.size.height) > 1024 ? 2 : 3;
    const Board board = placeBoard(s, rng, scale);
    const cv::Size canvas(s.size.width * scale, s.size.height * scale);
    cv::Mat table;
    // The table is drawn at frame size and enlarged by repeating pixels, so the averaging below
    // returns the drawn levels wherever the board does not reach.
    if (s.clutter)
        cv::resize(renderTable(rng, s.size, s.low, s.high), table, canvas, 0, 0, cv::INTER_NEAREST);
    else
        table = cv::Mat(canvas, CV_32FC1, cv::Scalar(0.5 * (s.low + s.high)));
    // Inverted so that each canvas pixel looks up its own board position; drawing the other way
    // round could leave gaps.
    const cv::Mat toBoard = board.toImage.inv();
    const double marginValue = latticeMarginValue(s.pattern);
    // Edges 0.3 px wide: enough that the supersampling does not alias.
    const double soft = 0.3 / s.pitch;
    cv::Mat sharp(canvas, CV_32FC1);
    // Each row is written by one task and the shared inputs are only read. No random numbers are
    // drawn here, so the image does not depend on how the rows are split.
    cv::parallel_for_(cv::Range(0, canvas.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* out = sharp.ptr<float>(y);
            const float* t = table.ptr<float>(y);
            for (int x = 0; x < canvas.width; ++x) {
                // The half moves from a pixel's index to its centre, as canvas pixel x spans x to
                // x + 1.
                const cv::Point2d b = apply(toBoard, {x + 0.5, y + 0.5});
                double v = t[x];
                const bool onCells = b.x >= 0 && b.y >= 0 && b.x < board.cells.width &&
                                     b.y < board.cells.height;
                const bool onBoard = b.x >= -board.margin && b.y >= -board.margin &&
                                     b.x < board.cells.width + board.margin &&
                                     b.y < board.cells.height + board.margin;
                if (onCells)
                    v = s.low + (s.high - s.low) * latticePatternValue(s.pattern, b.x, b.y, soft);
                else if (onBoard)
                    v = s.low + (s.high - s.low) * marginValue;
                out[x] = static_cast<float>(v);
            }
        }
    });
    cv::Mat counts;
    // Averages each block of canvas pixels into one frame pixel. This comes before the blur, whose
    // size is given in frame pixels.
    cv::resize(sharp, counts, s.size, 0, 0, cv::INTER_AREA);
    const cv::Mat kernel = blurKernel(s);
    if (!kernel.empty())
        cv::filter2D(counts, counts, CV_32F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT);
    // Noise follows the blur, which would otherwise smooth it and lower its strength.
    addNoise(counts, s.noise, rng);

    LatticeFrame f;
    f.image = toSamples(counts, s.eightBit);
    f.boardCells = board.cells;
    // Frame pixels from board cells; pixel centres at integer coordinates.
    const cv::Mat toFrame = (cv::Mat_<double>(3, 3) << 1.0 / scale, 0, -0.5, 0, 1.0 / scale, -0.5, 0, 0, 1);
    // At scale 3 the middle of the first frame pixel lies at canvas position 1.5, and 1.5 / 3 -
    // 0.5 gives 0.
    f.toImage = toFrame * board.toImage;
    const cv::Point2d centre(board.cells.width / 2.0, board.cells.height / 2.0);
    const cv::Point2d o = apply(f.toImage, centre);
    // Perspective makes pitch and angle vary over the board, so they are measured at its centre by
    // a step of a thousandth of a cell; the factor 1e3 below turns the steps back into whole
    // cells.
    const cv::Point2d du = apply(f.toImage, centre + cv::Point2d(1e-3, 0)) - o;
    const cv::Point2d dv = apply(f.toImage, centre + cv::Point2d(0, 1e-3)) - o;
    f.pitch = cv::Point2d(std::hypot(du.x, du.y), std::hypot(dv.x, dv.y)) * 1e3;
    f.angleDeg = std::atan2(du.y, du.x) * 180.0 / CV_PI;
    f.cells = cv::Mat::zeros(s.size, CV_8UC1);
    std::vector<cv::Point2f> outline;
    // The mask leaves out the margin: only cells carry the lattice. Parts of the outline beyond
    // the frame are clipped by the fill.
    cv::perspectiveTransform(boardOutline(board.cells, 0.0), outline, f.toImage);
    std::vector<cv::Point> poly;
    for (const cv::Point2f& p : outline)
        poly.emplace_back(cvRound(p.x), cvRound(p.y));
    cv::fillConvexPoly(f.cells, poly, cv::Scalar(255));
    return f;
}

const char* clutterName(Clutter c)
{
    switch (c) {
    case Clutter::flat: return "flat";
    case Clutter::noise: return "noise";
    case Clutter::texture: return "texture";
    case Clutter::room: return "room";
    }
    return "?";
}

cv::Mat renderClutter(Clutter kind, cv::Size size, std::uint64_t seed)
{
    cv::RNG rng(seed);
    // The base level is drawn first, for every kind; what follows is added to it or painted over
    // it.
    cv::Mat counts(size, CV_32FC1, cv::Scalar(rng.uniform(8000.0, 40000.0)));
    switch (kind) {
    case Clutter::flat:
        addNoise(counts, 100.0, rng);
        break;
    case Clutter::noise:
        addNoise(counts, rng.uniform(2000.0, 8000.0), rng);
        break;
    case Clutter::texture: {
        // White noise low-passed at a few scales, each with its own weight.
        for (const double sigma : {1.5, 4.0, 12.0, 30.0}) {
            cv::Mat n(size, CV_32FC1);
            rng.fill(n, cv::RNG::NORMAL, 0.0, 1.0);
            cv::GaussianBlur(n, n, cv::Size(), sigma, sigma, cv::BORDER_REFLECT);
            cv::Scalar mean, dev;
            cv::meanStdDev(n, mean, dev);
            // Blurring weakens the noise, more so at larger scales. Dividing by the deviation
            // measured makes the drawn weight the layer's real strength in counts; the small floor
            // prevents a division by zero.
            counts += n * (rng.uniform(1000.0, 6000.0) / std::max(dev[0], 1e-9));
        }
        addNoise(counts, 100.0, rng);
        break;
    }
    case Clutter::room: {
        // Walls, furniture and frames: large shaded polygons, smaller boxes,
        // a few long edges and soft light, then the optics' own blur.
        cv::Mat shade(3, 4, CV_32FC1);
        rng.fill(shade, cv::RNG::UNIFORM, -6000.0, 6000.0);
        cv::Mat light;
        cv::resize(shade, light, size, 0, 0, cv::INTER_CUBIC);
        counts += light;
        const int shapes = rng.uniform(12, 30);
        for (int k = 0; k < shapes; ++k) {
            // The first four shapes may reach 0.6 of the frame and the rest 0.25, so later,
            // smaller ones are painted over the large ones.
            const double big = k < 4 ? 0.6 : 0.25;
            // Shapes stay within 15 degrees of upright, except that about one in four is turned by
            // a further 45.
            const cv::RotatedRect r(
                cv::Point2f(static_cast<float>(rng.uniform(0, size.width)),
                            static_cast<float>(rng.uniform(0, size.height))),
                cv::Size2f(static_cast<float>(rng.uniform(0.03, big) * size.width),
                           static_cast<float>(rng.uniform(0.03, big) * size.height)),
                static_cast<float>(rng.uniform(-15.0, 15.0) + (rng.uniform(0, 4) == 0 ? 45.0 : 0.0)));
            const double level = rng.uniform(3000.0, 50000.0);
            if (rng.uniform(0, 3) == 0) {
                cv::ellipse(counts, r, cv::Scalar(level), cv::FILLED, cv::LINE_AA);
            } else {
                cv::Point2f v[4];
                r.points(v);
                const std::vector<cv::Point> poly(v, v + 4);
                cv::fillConvexPoly(counts, poly, cv::Scalar(level), cv::LINE_AA);
            }
        }
        for (int k = 0; k < 6; ++k)
            cv::line(counts,
                     cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height)),
                     cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height)),
                     cv::Scalar(rng.uniform(3000.0, 50000.0)), rng.uniform(1, 6), cv::LINE_AA);
        const double optics = rng.uniform(0.7, 2.0);
        // Softens the edges of everything drawn so far; the noise is added afterwards and stays
        // sharp.
        cv::GaussianBlur(counts, counts, cv::Size(), optics, optics, cv::BORDER_REFLECT);
        addNoise(counts, 100.0, rng);
        break;
    }
    }
    // Full 16-bit levels, whatever the kind.
    return toSamples(counts, false);
}

}  // namespace sorvel::scene
