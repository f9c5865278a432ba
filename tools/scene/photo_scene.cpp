/*
 * Builds a synthetic photograph of a chessboard from a seed, together with its ground truth.
 * renderBlurred draws a board placement, renders the sharp picture on a canvas larger than the
 * frame, applies the blur passed in by either renderPhotoScene overload, then crops, adds noise
 * and quantises. One cv::RNG runs through all these steps, so adding, removing or reordering a
 * draw changes everything drawn after it. The blur takes no draws, so calls that differ only in
 * blur share the same scene and noise pattern.
 */
#include "photo_scene.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "blur_kernels.h"

namespace sorvel::scene {

namespace {

// The canvas adds kMargin on each side, making 672 x 512, and is rendered at 2688 x 2048 before
// reduction.
constexpr int kWidth = 640, kHeight = 480;
constexpr int kMargin = 16;  // rendered around the frame so the blur sees real content
constexpr int kScale = 4;    // supersampling

// Coordinates here are canvas pixels; subtract kMargin to get positions in the final frame.
struct Layout {
    cv::Size cells;
    double margin;            // paper border, in cells
    cv::Mat toImage;          // board (cells) -> canvas pixels, 3 x 3
    std::vector<cv::Point2f> grid;  // outer corners of the cells, canvas pixels
};

std::vector<cv::Point2f> mapPoints(const cv::Mat& h, const std::vector<cv::Point2f>& p)
{
    std::vector<cv::Point2f> out;
    cv::perspectiveTransform(p, out, h);
    return out;
}

// A board placement whose paper lies inside the frame with room to spare.
Layout placeBoard(cv::RNG& rng)
{
    // Draws whole placements until one fits. Rejected attempts also consume random numbers, so
    // they affect the rest of the scene.
    for (;;) {
        Layout l;
        // The integer upper bounds are exclusive: 6 to 11 cells across and 4 to 8 down.
        l.cells = cv::Size(rng.uniform(6, 12), rng.uniform(4, 9));
        l.margin = rng.uniform(0.4, 0.9);
        const double wCells = l.cells.width + 2 * l.margin, hCells = l.cells.height + 2 * l.margin;
        const double fill = rng.uniform(0.45, 0.8);
        // The tighter direction sets the cell size. For 8 x 6 cells, margin 0.5 and fill 0.6, the
        // choice is between 42.7 and 41.1 pixels, so 41.1 is used.
        const double cell = std::min(fill * kWidth / wCells, fill * kHeight / hCells);
        const double angle = rng.uniform(-20.0, 20.0) * CV_PI / 180.0;
        const cv::Point2d centre(kMargin + kWidth / 2.0 + rng.uniform(-40.0, 40.0),
                                 kMargin + kHeight / 2.0 + rng.uniform(-30.0, 30.0));
        const std::vector<cv::Point2f> paper = {
            {static_cast<float>(-l.margin), static_cast<float>(-l.margin)},
            {static_cast<float>(l.cells.width + l.margin), static_cast<float>(-l.margin)},
            {static_cast<float>(l.cells.width + l.margin), static_cast<float>(l.cells.height + l.margin)},
            {static_cast<float>(-l.margin), static_cast<float>(l.cells.height + l.margin)}};
        std::vector<cv::Point2f> image;
        // Moving each corner independently is what creates the perspective; in the example above
        // the shift is up to about 22 pixels per axis.
        const double jitter = 0.06 * cell * std::max(wCells, hCells);
        for (const cv::Point2f& p : paper) {
            // Measured from the middle of the board, so the rotation turns it about its own
            // centre.
            const double x = (p.x - l.cells.width / 2.0) * cell, y = (p.y - l.cells.height / 2.0) * cell;
            image.emplace_back(static_cast<float>(centre.x + std::cos(angle) * x - std::sin(angle) * y +
                                                  rng.uniform(-jitter, jitter)),
                               static_cast<float>(centre.y + std::sin(angle) * x + std::cos(angle) * y +
                                                  rng.uniform(-jitter, jitter)));
        }
        // Stays 8 pixels inside the final frame, expressed in canvas coordinates. Checking the
        // corners is enough, as a quadrilateral cannot extend beyond them.
        const cv::Rect frame(kMargin + 8, kMargin + 8, kWidth - 16, kHeight - 16);
        const bool inside = std::all_of(image.begin(), image.end(), [&](const cv::Point2f& p) {
            return frame.contains(cv::Point(static_cast<int>(p.x), static_cast<int>(p.y)));
        });
        if (!inside)
            continue;
        // Four point pairs determine the homography, so the paper's corners land exactly on the
        // jittered positions and the cell corners follow from the same mapping.
        l.toImage = cv::getPerspectiveTransform(paper, image);
        l.grid = mapPoints(l.toImage, {{0.f, 0.f},
                                       {static_cast<float>(l.cells.width), 0.f},
                                       {static_cast<float>(l.cells.width), static_cast<float>(l.cells.height)},
                                       {0.f, static_cast<float>(l.cells.height)}});
        return l;
    }
}

// Table: smooth shading and a few objects with hard edges, 8-bit levels.
cv::Mat renderTable(cv::RNG& rng, cv::Size size)
{
    cv::Mat coarse(6, 8, CV_32FC1);
    rng.fill(coarse, cv::RNG::UNIFORM, -18.0, 18.0);
    cv::Mat table;
    // Enlarging a 6 x 8 grid of random levels with cubic interpolation gives shading without
    // visible steps.
    cv::resize(coarse, table, size, 0, 0, cv::INTER_CUBIC);
    table += rng.uniform(60.0, 130.0);
    const int objects = rng.uniform(2, 5);
    for (int i = 0; i < objects; ++i) {
        const cv::RotatedRect r(cv::Point2f(static_cast<float>(rng.uniform(0, size.width)),
                                            static_cast<float>(rng.uniform(0, size.height))),
                                cv::Size2f(static_cast<float>(rng.uniform(0.05, 0.3) * size.width),
                                           static_cast<float>(rng.uniform(0.05, 0.3) * size.height)),
                                static_cast<float>(rng.uniform(0.0, 180.0)));
        cv::Point2f v[4];
        r.points(v);
        std::vector<cv::Point> poly(v, v + 4);
        // LINE_8 draws without antialiasing, which keeps the object edges hard.
        cv::fillConvexPoly(table, poly, cv::Scalar(rng.uniform(40.0, 170.0)), cv::LINE_8);
    }
    return table;
}

// Printed board over the table at 4x, then the sharp picture's own blur,
// then area-averaged to the canvas.
cv::Mat renderSharp(const Layout& l, cv::RNG& rng, double opticalSigma)
{
    const cv::Size canvas(kWidth + 2 * kMargin, kHeight + 2 * kMargin);
    const cv::Size hi(canvas.width * kScale, canvas.height * kScale);
    cv::Mat table;
    // Nearest-neighbour enlargement repeats each table pixel as a 4 x 4 block, adding no softness
    // of its own.
    cv::resize(renderTable(rng, canvas), table, hi, 0, 0, cv::INTER_NEAREST);
    const double white = rng.uniform(170.0, 225.0), black = rng.uniform(15.0, 45.0);
    // Mapping each picture position back to the board gives every sample exactly one value, with
    // no holes.
    const cv::Mat toBoard = l.toImage.inv();
    cv::Mat_<double> hb = toBoard;
    cv::Mat scene(hi, CV_32FC1);
    cv::parallel_for_(cv::Range(0, hi.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* out = scene.ptr<float>(y);
            const float* t = table.ptr<float>(y);
            // Centres the four subsamples on their canvas pixel: rows 0 to 3 map to -0.375,
            // -0.125, 0.125 and 0.375.
            const double py = (y + 0.5) / kScale - 0.5;
            for (int x = 0; x < hi.width; ++x) {
                const double px = (x + 0.5) / kScale - 0.5;
                const double w = hb(2, 0) * px + hb(2, 1) * py + hb(2, 2);
                const double bx = (hb(0, 0) * px + hb(0, 1) * py + hb(0, 2)) / w;
                const double by = (hb(1, 0) * px + hb(1, 1) * py + hb(1, 2)) / w;
                const bool onPaper = bx >= -l.margin && by >= -l.margin &&
                                     bx <= l.cells.width + l.margin && by <= l.cells.height + l.margin;
                // Requiring non-negative coordinates makes the integer casts below equal to floor,
                // so the parity of the cell indices gives the colour; cell (0, 0) is black. The
                // grid is tested before the paper because it lies inside it.
                const bool onGrid = bx >= 0 && by >= 0 && bx < l.cells.width && by < l.cells.height;
                float v = t[x];
                if (onGrid)
                    v = static_cast<float>(((static_cast<int>(bx) + static_cast<int>(by)) % 2) ? white : black);
                else if (onPaper)
                    v = static_cast<float>(white);
                out[x] = v;
            }
        }
    });
    // The sigma is given in canvas pixels, hence the factor: 0.5 becomes 2 at this resolution. It
    // must run before the reduction.
    cv::GaussianBlur(scene, scene, cv::Size(), opticalSigma * kScale, opticalSigma * kScale, cv::BORDER_REFLECT);
    cv::Mat low;
    cv::resize(scene, low, canvas, 0, 0, cv::INTER_AREA);
    // Uneven light: a gentle tilt and vignetting.
    const double gx = rng.uniform(-0.1, 0.1), gy = rng.uniform(-0.1, 0.1);
    for (int y = 0; y < low.rows; ++y) {
        float* row = low.ptr<float>(y);
        for (int x = 0; x < low.cols; ++x) {
            // u and v run from about -0.5 to 0.5, so vignetting leaves 0.875 of the light in the
            // corners. The factor 257 below turns 8-bit levels into 16-bit counts.
            const double u = (x - canvas.width / 2.0) / canvas.width, v = (y - canvas.height / 2.0) / canvas.height;
            row[x] = static_cast<float>(row[x] * 257.0 * (1.0 + gx * u + gy * v) * (1.0 - 0.25 * (u * u + v * v)));
        }
    }
    return low;
}

}  // namespace

namespace {

// The scene of `seed` blurred by `blur` (canvas to canvas), given noise of
// `noise` counts and quantised to 8 bits.
template <class Blur>
PhotoScene renderBlurred(std::uint64_t seed, double noise, Blur blur)
{
    cv::RNG rng(seed);
    const Layout layout = placeBoard(rng);
    // In canvas pixels. Variances add, so 0.6 combined with the pixel box gives a sharpSigma of
    // sqrt(0.36 + 0.0833), about 0.67.
    const double optical = rng.uniform(0.4, 0.75);
    const cv::Mat sharpCanvas = renderSharp(layout, rng, optical);
    // Blurring before the crop lets pixels at the frame's edge mix with rendered content; border
    // reflection matters only to a kernel reaching past the margin.
    const cv::Mat blurredCanvas = blur(sharpCanvas);

    const cv::Rect frame(kMargin, kMargin, kWidth, kHeight);
    PhotoScene s;
    s.sharp = sharpCanvas(frame).clone();
    s.clean = blurredCanvas(frame).clone();
    // A deep copy, because the noise is added in place and would otherwise end up in clean too.
    s.blurred = s.clean.clone();
    cv::Mat n(s.blurred.size(), CV_32FC1);
    rng.fill(n, cv::RNG::NORMAL, 0.0, noise);
    s.blurred += n;
    // This header keeps the float buffer alive while s.blurred is replaced by the 16-bit result.
    const cv::Mat noisy = s.blurred;
    s.blurred = cv::Mat(noisy.size(), CV_16UC1);
    for (int y = 0; y < noisy.rows; ++y) {
        const float* row = noisy.ptr<float>(y);
        unsigned short* out = s.blurred.ptr<unsigned short>(y);
        for (int x = 0; x < noisy.cols; ++x)
            out[x] = static_cast<unsigned short>(257.0 * std::clamp(std::round(row[x] / 257.0), 0.0, 255.0));
    }
    // Rounded to whole pixels, so the mask filled from these corners is accurate only to about a
    // pixel.
    for (const cv::Point2f& p : layout.grid)
        s.corners.emplace_back(cvRound(p.x - kMargin), cvRound(p.y - kMargin));
    s.board = cv::Mat::zeros(s.blurred.size(), CV_8UC1);
    cv::fillConvexPoly(s.board, s.corners, cv::Scalar(255));
    s.cells = layout.cells;
    // Box of one pixel (variance 1/12) on top of the optical blur.
    s.sharpSigma = std::sqrt(optical * optical + 1.0 / 12.0);
    return s;
}

}  // namespace

// A positive discRadius takes precedence and blurSigma is then ignored. With neither above 0 the
// picture passes through unblurred, but still gets noise and quantisation.
PhotoScene renderPhotoScene(double blurSigma, std::uint64_t seed, double noise, double discRadius)
{
    return renderBlurred(seed, noise, [&](const cv::Mat& sharp) {
        cv::Mat blurred;
        if (discRadius > 0.0)
            cv::filter2D(sharp, blurred, CV_32F, discBlurKernel(discRadius), cv::Point(-1, -1), 0.0,
                         cv::BORDER_REFLECT);
        else if (blurSigma > 0.0)
            cv::GaussianBlur(sharp, blurred, cv::Size(), blurSigma, blurSigma, cv::BORDER_REFLECT);
        else
            blurred = sharp.clone();
        return blurred;
    });
}

PhotoScene renderPhotoScene(const cv::Mat& kernel, std::uint64_t seed, double noise)
{
    return renderBlurred(seed, noise, [&](const cv::Mat& sharp) {
        cv::Mat blurred;
        // The anchor (-1, -1) means the kernel's middle element. filter2D correlates, so the
        // kernel is applied as given, without flipping.
        cv::filter2D(sharp, blurred, CV_32F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT);
        return blurred;
    });
}

}  // namespace sorvel::scene
