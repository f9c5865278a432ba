/*
 * Paints a random room onto a canvas, and makes the mask of a hand at a card's edge. drawRoom
 * starts with the shading, which overwrites the whole canvas, then adds loose shapes and up to
 * four larger items, later ones covering earlier ones. place finds each larger item a spot,
 * weighing the card and the items already placed, and paint maps canvas samples back into the
 * item's own coordinates to find their level. Sizes are in undistorted pixels until canvas.at and
 * canvas.scale turn them into samples. The steps share one generator, so an added or removed draw
 * changes what follows.
 */
#include "camera_clutter.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace sorvel::scene {

namespace {

constexpr double kDegree = CV_PI / 180.0;

// A rectangle of `size` (undistorted pixels), squashed across by `squash`
// (an object seen from above), turned by `angleDeg` about its centre; its
// own coordinates (x, y) run over [0, width] x [0, height].
struct Placement {
    cv::Point2d centre;
    cv::Size2d size;
    double angleDeg = 0.0;
    // Must stay above 0, as toLocal divides by it.
    double squash = 1.0;

    // The squash comes before the turn, so it shortens the item's own height: a size of 100 x 40
    // with squash 0.5 and no turn puts local (100, 40) at centre + (50, 10).
    cv::Point2d toPlane(cv::Point2d local) const
    {
        const double a = angleDeg * kDegree, c = std::cos(a), s = std::sin(a);
        const double x = local.x - 0.5 * size.width, y = (local.y - 0.5 * size.height) * squash;
        return centre + cv::Point2d(c * x - s * y, s * x + c * y);
    }
    // Undoes toPlane in reverse order, the turn first and then the squash.
    cv::Point2d toLocal(cv::Point2d plane) const
    {
        const double a = angleDeg * kDegree, c = std::cos(a), s = std::sin(a);
        const cv::Point2d d = plane - centre;
        return {c * d.x + s * d.y + 0.5 * size.width, (-s * d.x + c * d.y) / squash + 0.5 * size.height};
    }
    // The corners go round the rectangle in order, which keeps the outline convex, as overlap
    // needs.
    std::vector<cv::Point2f> outline() const
    {
        std::vector<cv::Point2f> o;
        for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(size.width, 0),
                                         cv::Point2d(size.width, size.height), cv::Point2d(0, size.height)})
            o.emplace_back(toPlane(corner));
        return o;
    }
    double area() const { return size.width * size.height * squash; }
};

double overlap(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b)
{
    std::vector<cv::Point2f> common;
    // The last argument makes an outline lying wholly inside the other count too; the points of
    // the common polygon are not used.
    return std::max(0.0, static_cast<double>(cv::intersectConvexConvex(a, b, common, true)));
}

// Somewhere in the frame where the item hides at most a quarter of itself
// behind the card and meets no earlier item; where nothing is free after a
// few tries, the place that does least harm.
Placement place(cv::Size2d size, double maxAngleDeg, double leastSquash, const std::vector<cv::Point2f>& card,
                std::vector<std::vector<cv::Point2f>>& taken, cv::Size frame, cv::RNG& rng)
{
    Placement best;
    double bestHarm = HUGE_VAL;
    // The first try beats HUGE_VAL, so `best` is set even when no try is free of harm.
    for (int attempt = 0; attempt < 40 && bestHarm > 0.0; ++attempt) {
        Placement p;
        p.size = size;
        p.angleDeg = rng.uniform(-maxAngleDeg, maxAngleDeg);
        p.squash = rng.uniform(leastSquash, 1.0);
        p.centre = {rng.uniform(0.0, static_cast<double>(frame.width)),
                    rng.uniform(0.0, static_cast<double>(frame.height))};
        const std::vector<cv::Point2f> o = p.outline();
        double clash = 0.0;
        for (const std::vector<cv::Point2f>& t : taken)
            clash = std::max(clash, overlap(o, t) / p.area());
        // Up to a quarter behind the card and a twentieth over the worst-hit earlier item cost
        // nothing, and a clash weighs four times as much: 40% behind the card and 10% over an item
        // give 0.15 + 4 * 0.05 = 0.35.
        const double harm = std::max(0.0, overlap(o, card) / p.area() - 0.25) + 4.0 * std::max(0.0, clash - 0.05);
        if (harm < bestHarm) {
            bestHarm = harm;
            best = p;
        }
    }
    // Recorded even when the place does some harm, so that later items are steered away from it.
    taken.push_back(best.outline());
    return best;
}

// Sets every canvas sample inside `p` to `value(local)`, where that is not
// NaN.
template <class Value>
void paint(PlaneCanvas& canvas, const Placement& p, Value value)
{
    std::vector<cv::Point2f> corners;
    for (const cv::Point2f& c : p.outline())
        corners.emplace_back(canvas.at(c));
    // The box only limits the search, and the test in local coordinates decides. An item wholly
    // off the canvas gives an empty box and paints nothing.
    const cv::Rect box = cv::boundingRect(corners) & cv::Rect(0, 0, canvas.image.cols, canvas.image.rows);
    // Rows may run on several threads, so `value` must only read what it captures and must not
    // draw from the generator; the callers make their draws beforehand.
    cv::parallel_for_(cv::Range(box.y, box.y + box.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* row = canvas.image.ptr<float>(y);
            for (int x = box.x; x < box.x + box.width; ++x) {
                const cv::Point2d local = p.toLocal(canvas.plane({double(x), double(y)}));
                if (local.x < 0 || local.y < 0 || local.x >= p.size.width || local.y >= p.size.height)
                    continue;
                const double v = value(local);
                if (!std::isnan(v))
                    row[x] = static_cast<float>(v);
            }
        }
    });
}

void fillPlanePolygon(PlaneCanvas& canvas, const std::vector<cv::Point2d>& plane, double level)
{
    // Corners are passed with 4 fractional bits, to a sixteenth of a sample: 10.3 becomes 165,
    // which stands for 10.3125.
    constexpr int shift = 4;
    std::vector<cv::Point> pts;
    for (const cv::Point2d& p : plane) {
        const cv::Point2d c = canvas.at(p) * double(1 << shift);
        pts.emplace_back(cvRound(c.x), cvRound(c.y));
    }
    cv::fillPoly(canvas.image, std::vector<std::vector<cv::Point>>{pts}, cv::Scalar(level), cv::LINE_8, shift);
}

void drawShading(PlaneCanvas& canvas, cv::Size frame, cv::RNG& rng)
{
    cv::Mat coarse(4, 5, CV_32FC1);
    rng.fill(coarse, cv::RNG::UNIFORM, -0.12, 0.12);
    // Stretching 5 x 4 random offsets over the canvas gives slow changes of light. The old
    // contents are replaced, so this has to run before anything else is drawn.
    cv::resize(coarse, canvas.image, canvas.image.size(), 0, 0, cv::INTER_CUBIC);
    canvas.image += rng.uniform(0.3, 0.55);
    // A desk's edge across the frame, the desk lighter or darker than the wall.
    const double edgeY = rng.uniform(0.45, 0.85) * frame.height, slope = rng.uniform(-0.15, 0.15);
    const double step = rng.uniform(-0.15, 0.2);
    for (int y = 0; y < canvas.image.rows; ++y) {
        float* row = canvas.image.ptr<float>(y);
        for (int x = 0; x < canvas.image.cols; ++x) {
            const cv::Point2d p = canvas.plane({double(x), double(y)});
            if (p.y > edgeY + slope * (p.x - 0.5 * frame.width))
                row[x] += static_cast<float>(step);
        }
    }
}

// The cubic Bezier curve of control points c[0..3] at t in [0, 1].
cv::Point2d bezier(const cv::Point2d (&c)[4], double t)
{
    const double u = 1.0 - t;
    return u * u * u * c[0] + 3 * u * u * t * c[1] + 3 * u * t * t * c[2] + t * t * t * c[3];
}

// A patch of band-limited random texture (fabric, wood, a carpet).
void drawTexture(PlaneCanvas& canvas, const Placement& p, cv::RNG& rng)
{
    const double grain = rng.uniform(1.5, 8.0);  // pixels
    // Noise cells of `grain` pixels, at least 2 a side. 100 pixels at grain 3 give 33 cells, and
    // the last pixel's index of 33 is clamped to 32 below.
    const cv::Size coarse(std::max(2, static_cast<int>(p.size.width / grain)),
                          std::max(2, static_cast<int>(p.size.height / grain)));
    cv::Mat noise(coarse, CV_32FC1);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(), 0.8);
    const double level = rng.uniform(0.2, 0.7), depth = rng.uniform(0.05, 0.2);
    // The integer form of rng.uniform leaves out its upper bound, so this is an even chance
    // between an oval and a rectangle.
    const bool round = rng.uniform(0, 2) == 0;
    paint(canvas, p, [&](cv::Point2d l) {
        const double ex = 2.0 * l.x / p.size.width - 1.0, ey = 2.0 * l.y / p.size.height - 1.0;
        if (round && ex * ex + ey * ey > 1.0)
            return double(NAN);
        const int x = std::min(coarse.width - 1, static_cast<int>(l.x / grain));
        const int y = std::min(coarse.height - 1, static_cast<int>(l.y / grain));
        return level + depth * noise.at<float>(y, x);
    });
}

// A cable: a thick dark curve across part of the frame.
void drawCable(PlaneCanvas& canvas, cv::Size frame, cv::RNG& rng)
{
    cv::Point2d c[4];
    // Control points may lie up to a tenth of the frame outside it, so a cable can come in from
    // beyond the edge.
    for (cv::Point2d& q : c)
        q = {rng.uniform(-0.1, 1.1) * frame.width, rng.uniform(-0.1, 1.1) * frame.height};
    std::vector<cv::Point> line;
    for (int k = 0; k <= 40; ++k) {
        const cv::Point2d at = canvas.at(bezier(c, k / 40.0));
        line.emplace_back(cvRound(at.x), cvRound(at.y));
    }
    const int thickness = std::max(1, static_cast<int>(rng.uniform(2.0, 7.0) * canvas.scale));
    cv::polylines(canvas.image, line, false, cv::Scalar(rng.uniform(0.02, 0.3)), thickness, cv::LINE_8);
}

// Generic objects: polygons and ovals of any level, patches of texture,
// cables.
void drawShapes(PlaneCanvas& canvas, cv::Size frame, cv::RNG& rng)
{
    const int n = rng.uniform(6, 19);
    for (int k = 0; k < n; ++k) {
        const cv::Point2d c(rng.uniform(0.0, 1.0) * frame.width, rng.uniform(0.0, 1.0) * frame.height);
        const double w = rng.uniform(0.04, 0.25) * frame.width, h = rng.uniform(0.04, 0.25) * frame.width;
        const double a = rng.uniform(0.0, CV_PI), level = rng.uniform(0.05, 0.9);
        // Six kinds, equally likely: 0 and 1 are rectangles, 2 an oval of 40 corners, 3 a
        // triangle, 4 a patch of texture and 5 a cable.
        const int kind = rng.uniform(0, 6);
        if (kind == 4) {
            Placement p;
            p.centre = c;
            p.size = {w, h};
            p.angleDeg = a * 180.0 / CV_PI;
            drawTexture(canvas, p, rng);
            continue;
        }
        if (kind == 5) {
            drawCable(canvas, frame, rng);
            continue;
        }
        std::vector<cv::Point2d> poly;
        const int corners = kind <= 1 ? 4 : kind == 2 ? 40 : 3;
        for (int i = 0; i < corners; ++i) {
            // The half step puts four corners on the diagonals, which makes a rectangle and not a
            // diamond: w = 100 and h = 60 give (35.4, 21.2) and its mirror images before the turn.
            const double t = 2.0 * CV_PI * (i + (corners == 4 ? 0.5 : 0.0)) / corners;
            const double x = 0.5 * w * std::cos(t), y = 0.5 * h * std::sin(t);
            poly.emplace_back(c.x + std::cos(a) * x - std::sin(a) * y, c.y + std::sin(a) * x + std::cos(a) * y);
        }
        fillPlanePolygon(canvas, poly, level);
    }
}

// A shirt: stripes with folds in a rounded outline.
void drawStripes(PlaneCanvas& canvas, const Placement& p, cv::RNG& rng)
{
    const double period = rng.uniform(6.0, 28.0), angle = rng.uniform(0.0, CV_PI);
    const double a = rng.uniform(0.1, 0.45), b = a + rng.uniform(0.25, 0.45);
    const double fold = rng.uniform(0.0, 0.6) * period, foldLength = rng.uniform(40.0, 120.0);
    const cv::Point2d along(std::cos(angle), std::sin(angle)), across(-along.y, along.x);
    paint(canvas, p, [&](cv::Point2d l) {
        const double ex = 2.0 * l.x / p.size.width - 1.0, ey = 2.0 * l.y / p.size.height - 1.0;
        if (std::pow(ex, 4) + std::pow(ey, 4) > 1.0)
            return double(NAN);
        // The position across the stripes in periods, shifted by a sine that runs along them and
        // bends them. floor keeps the fraction in [0, 1) for negative positions too: -0.3 becomes
        // 0.7 and takes level b.
        const double t = (l.dot(along) + fold * std::sin(2.0 * CV_PI * l.dot(across) / foldLength)) / period;
        return t - std::floor(t) < 0.5 ? a : b;
    });
}

// Rows of rounded keys, staggered, a wide space bar in the last.
void drawKeyboard(PlaneCanvas& canvas, const Placement& p, int cols, int rows, double key, cv::RNG& rng)
{
    const double base = rng.uniform(0.08, 0.35);
    const double keys = rng.uniform(0, 2) ? base + rng.uniform(0.15, 0.4) : std::max(0.02, base - rng.uniform(0.06, 0.2));
    const double side = rng.uniform(0.78, 0.88) * key, round = rng.uniform(0.15, 0.3) * side;
    const double stagger[] = {0.0, 0.5, 0.75, 1.25, 0.0, 0.25};
    paint(canvas, p, [&](cv::Point2d l) {
        // A quarter key is left free before the first row and column, so `cols`, `rows` and `key`
        // must be those that p.size was made from.
        const int row = static_cast<int>(std::floor((l.y - 0.25 * key) / key));
        if (row < 0 || row >= rows)
            return base;
        const double x = l.x - 0.25 * key - stagger[row % 6] * key * 0.5;
        int col = static_cast<int>(std::floor(x / key));
        // Rows after the first hold one key fewer, so that a shift of up to 0.625 key does not
        // push the last key off the base.
        if (col < 0 || col >= cols - (row > 0 ? 1 : 0))
            return base;
        double cx = x - (col + 0.5) * key, half = 0.5 * side;
        // With 14 columns these are columns 3 to 9, and the bar's middle lies at 0.5 * 13 = 6.5
        // keys, the middle of that span.
        if (row == rows - 1 && col >= 3 && col < cols - 4) {
            // The space bar spans these keys.
            cx = x - 0.5 * (cols - 1) * key;
            half = 0.5 * (cols - 7) * key + 0.5 * side;
        }
        const double cy = l.y - 0.25 * key - (row + 0.5) * key;
        // Offsets from a core rectangle that is `round` smaller than the key on each side; points
        // within `round` of the core belong to the key, which rounds its corners. With half 8,
        // side 16 and round 4, the point (7, 0) has d = 3 and is on the key, while (7, 7) has d =
        // 4.24 and is not.
        const double qx = std::abs(cx) - (half - round), qy = std::abs(cy) - (0.5 * side - round);
        const double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0);
        return d <= round ? keys : base;
    });
}

// A whiteboard with lines of handwriting: words of strokes that curve.
void drawWhiteboard(PlaneCanvas& canvas, const Placement& p, cv::RNG& rng)
{
    const double white = rng.uniform(0.82, 0.95), rim = rng.uniform(0.35, 0.6);
    const double border = 0.015 * p.size.width;
    // The board goes first, as it would cover any writing already there.
    paint(canvas, p, [&](cv::Point2d l) {
        const bool onRim = l.x < border || l.y < border || l.x > p.size.width - border || l.y > p.size.height - border;
        return onRim ? rim : white;
    });
    const double xHeight = rng.uniform(7.0, 15.0), spacing = rng.uniform(2.2, 3.0) * xHeight;
    const double ink = rng.uniform(0.08, 0.35);
    const int thickness = std::max(1, static_cast<int>(std::lround(rng.uniform(1.2, 2.5) * canvas.scale)));
    const double slope = rng.uniform(-0.04, 0.04);
    // `base` is the baseline of one line of writing. The limits leave 1.6 x-heights above the
    // first line and 0.6 below the last, inside twice the border; a board too low for that gets no
    // writing.
    for (double base = 2 * border + 1.6 * xHeight; base < p.size.height - 2 * border - 0.6 * xHeight; base += spacing) {
        double x = 2 * border + rng.uniform(0.0, 3.0) * xHeight;
        while (x < p.size.width - 2 * border - 3 * xHeight) {
            const int letters = rng.uniform(2, 8);
            for (int i = 0; i < letters && x < p.size.width - 2 * border - xHeight; ++i) {
                const double width = rng.uniform(0.6, 1.0) * xHeight;
                // One letter in four is tall and one in six goes below the line, on average. Local
                // y grows downward, so the stroke's draw is subtracted: positive values rise
                // toward `top`, negative ones sink toward `bottom`.
                const double top = rng.uniform(0, 4) == 0 ? 1.7 * xHeight : xHeight;
                const double bottom = rng.uniform(0, 6) == 0 ? 0.6 * xHeight : 0.0;
                const int strokes = rng.uniform(1, 3);
                for (int s = 0; s < strokes; ++s) {
                    cv::Point2d c[4];
                    for (cv::Point2d& q : c)
                        q = {x + rng.uniform(0.0, width), base + slope * x - rng.uniform(-bottom, top)};
                    std::vector<cv::Point> line;
                    for (int k = 0; k <= 12; ++k) {
                        const cv::Point2d at = canvas.at(p.toPlane(bezier(c, k / 12.0)));
                        line.emplace_back(cvRound(at.x), cvRound(at.y));
                    }
                    cv::polylines(canvas.image, line, false, cv::Scalar(ink), thickness, cv::LINE_8);
                }
                x += width * rng.uniform(0.9, 1.2);
            }
            // The gap between words is at least 0.8 x-heights, so x keeps growing and the loop
            // ends.
            x += rng.uniform(0.8, 1.6) * xHeight;
        }
    }
}

// A monitor showing a smaller board at another angle and pitch than the
// board's own (at least a fifth apart).
void drawMonitor(PlaneCanvas& canvas, const Placement& p, double pitch, cv::RNG& rng)
{
    const double bezel = rng.uniform(0.03, 0.08), screen = rng.uniform(0.6, 0.9);
    const double inset = 0.035 * p.size.width;
    const cv::Size2d glass(p.size.width - 2 * inset, p.size.height - 2 * inset);
    const LatticePattern kinds[] = {LatticePattern::chessboard, LatticePattern::chessboard, LatticePattern::squares,
                                    LatticePattern::dots, LatticePattern::lines};
    const LatticePattern kind = kinds[rng.uniform(0, 5)];
    const cv::Size cells(rng.uniform(5, 10), rng.uniform(4, 8));
    const double fill = rng.uniform(0.55, 0.8);
    // The pattern and one more cell take up `fill` of the glass in its tighter direction: a glass
    // of 200 x 110, 7 x 5 cells and fill 0.6 give min(15, 11) = 11 pixels.
    double cell = std::min(fill * glass.width / (cells.width + 1), fill * glass.height / (cells.height + 1));
    if (std::abs(cell / pitch - 1.0) < 0.2)
        cell *= 0.7;
    // The floor comes after the shrinking above and has the last word: a cell of 6 pixels shrunk
    // to 4.2 ends at 5.
    cell = std::max(cell, 5.0);
    const double turn = rng.uniform(-25.0, 25.0) * kDegree, c = std::cos(turn), s = std::sin(turn);
    const double ink = rng.uniform(0.04, 0.2), margin = latticeMarginValue(kind);
    // 0.3 pixel expressed in cells, the unit of u and v.
    const double soft = 0.3 / cell;
    paint(canvas, p, [&](cv::Point2d l) {
        const cv::Point2d g = l - cv::Point2d(inset, inset);
        if (g.x < 0 || g.y < 0 || g.x >= glass.width || g.y >= glass.height)
            return bezel;
        const cv::Point2d d = (g - cv::Point2d(0.5 * glass.width, 0.5 * glass.height)) / cell;
        const double u = c * d.x + s * d.y + 0.5 * cells.width, v = -s * d.x + c * d.y + 0.5 * cells.height;
        if (u < 0 || v < 0 || u >= cells.width || v >= cells.height)
            return screen;
        // Where the pattern has the value `margin` the level is the screen's, and where it is 1
        // away the ink's, whichever of the two values is the higher.
        return screen + (ink - screen) * std::abs(latticePatternValue(kind, u, v, soft) - margin);
    });
}

// An outline in board coordinates as a polygon of the canvas.
std::vector<cv::Point> onCanvas(const PlaneCanvas& canvas, const CameraView& view,
                                const std::vector<cv::Point2d>& board, int shift)
{
    std::vector<cv::Point> pts;
    for (const cv::Point2d& b : board) {
        // The map is projective, so the result is divided by q[2], which must not be 0. The points
        // come back scaled by 2^shift, and fillPoly has to be given the same shift.
        const cv::Vec3d q = view.boardToPlane * cv::Vec3d(b.x, b.y, 1.0);
        const cv::Point2d c = canvas.at({q[0] / q[2], q[1] / q[2]}) * double(1 << shift);
        pts.emplace_back(cvRound(c.x), cvRound(c.y));
    }
    return pts;
}

}  // namespace

// `card` is only avoided here, not drawn. The order of the items matters: each is fitted round
// those before it, while the loose shapes are not recorded in `taken` and may be covered. An item
// that is switched off makes no draws, which changes the look of those after it.
void drawRoom(PlaneCanvas& canvas, const CameraClutter& clutter, const std::vector<cv::Point2f>& card,
              cv::Size frame, double pitch, cv::RNG& rng)
{
    drawShading(canvas, frame, rng);
    if (clutter.shapes)
        drawShapes(canvas, frame, rng);
    std::vector<std::vector<cv::Point2f>> taken;
    if (clutter.stripes) {
        const cv::Size2d size(rng.uniform(0.18, 0.32) * frame.width, rng.uniform(0.25, 0.45) * frame.height);
        drawStripes(canvas, place(size, 20.0, 0.9, card, taken, frame, rng), rng);
    }
    if (clutter.keyboard) {
        const int cols = rng.uniform(12, 17), rows = rng.uniform(4, 7);
        const double key = rng.uniform(0.028, 0.05) * frame.width;
        // The half key more on each axis is the border of a quarter key that drawKeyboard leaves
        // on each side.
        const cv::Size2d size((cols + 0.5) * key, (rows + 0.5) * key);
        drawKeyboard(canvas, place(size, 15.0, 0.45, card, taken, frame, rng), cols, rows, key, rng);
    }
    if (clutter.text) {
        const cv::Size2d size(rng.uniform(0.3, 0.5) * frame.width, rng.uniform(0.22, 0.38) * frame.height);
        drawWhiteboard(canvas, place(size, 8.0, 0.8, card, taken, frame, rng), rng);
    }
    if (clutter.monitor) {
        const double width = rng.uniform(0.25, 0.42) * frame.width;
        const cv::Size2d size(width, width * rng.uniform(0.56, 0.66));
        drawMonitor(canvas, place(size, 6.0, 0.85, card, taken, frame, rng), pitch, rng);
    }
}

// Works in cells of the board, whose pattern spans (0, 0) to (w, h) with the card's edge `edge`
// beyond it. The canvas is read only for its mapping, size and scale: the hand goes into a new
// `alpha`, near 1 well inside and falling to 0 across a soft rim, and its brightness into `level`.
void drawHand(const PlaneCanvas& canvas, const CameraView& view, cv::Size cells, double edge, int fingers,
              cv::RNG& rng, cv::Mat& alpha, double& level)
{
    const int side = rng.uniform(0, 4);
    const double t = rng.uniform(0.2, 0.8);
    const double w = cells.width, h = cells.height;
    // The card's edge point and the outward normal, in cells.
    const cv::Point2d edgePoint[] = {{t * w, -edge}, {w + edge, t * h}, {t * w, h + edge}, {-edge, t * h}};
    const cv::Point2d outward[] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    const cv::Point2d n = outward[side], along(-n.y, n.x);
    const double a = std::max(1.2, 0.14 * std::max(w, h)) * rng.uniform(0.9, 1.3);
    const double b = a * rng.uniform(0.7, 1.0);
    // The palm's centre lies outside the card, and its half axis across the edge is b. So it
    // reaches 0.45 b onto the card when there are fingers to reach farther, and 0.8 b when there
    // are none.
    const cv::Point2d palm = edgePoint[side] + n * ((fingers > 0 ? 0.55 : 0.2) * b);
    constexpr int shift = 4;
    std::vector<std::vector<cv::Point>> parts;
    std::vector<cv::Point2d> outline;
    for (int i = 0; i < 48; ++i) {
        const double q = 2.0 * CV_PI * i / 48;
        outline.push_back(palm + along * (a * std::cos(q)) + n * (b * std::sin(q)));
    }
    parts.push_back(onCanvas(canvas, view, outline, shift));
    const double spread = rng.uniform(0.18, 0.28), length = b * rng.uniform(1.2, 1.8);
    const double radius = 0.5 * a * rng.uniform(0.28, 0.36);
    for (int f = 0; f < fingers; ++f) {
        // The fingers fan out evenly about the inward direction: 4 of them at spread 0.2 turn by
        // -0.3, -0.1, 0.1 and 0.3 radians.
        const double turn = (f - 0.5 * (fingers - 1)) * spread;
        const cv::Point2d dir = -n * std::cos(turn) + along * std::sin(turn), across(-dir.y, dir.x);
        const cv::Point2d tip = palm + dir * (length * rng.uniform(0.85, 1.1));
        std::vector<cv::Point2d> finger;
        // Half a circle round the tip, then the opposite half round the palm's centre, make one
        // closed outline with straight sides. The second half has to start at pi, where the first
        // ended, or the sides would cross.
        for (int i = 0; i <= 12; ++i) {
            const double q = CV_PI * i / 12;
            finger.push_back(tip + across * (radius * std::cos(q)) + dir * (radius * std::sin(q)));
        }
        for (int i = 0; i <= 12; ++i) {
            const double q = CV_PI + CV_PI * i / 12;
            finger.push_back(palm + across * (radius * std::cos(q)) + dir * (radius * std::sin(q)));
        }
        parts.push_back(onCanvas(canvas, view, finger, shift));
    }
    alpha = cv::Mat::zeros(canvas.image.size(), CV_32FC1);
    // Each part is filled by a call of its own: in a single call the even-odd rule would leave
    // holes where fingers overlap the palm.
    for (const std::vector<cv::Point>& part : parts)
        cv::fillPoly(alpha, std::vector<std::vector<cv::Point>>{part}, cv::Scalar(1.0), cv::LINE_8, shift);
    const double soft = rng.uniform(1.0, 2.5) * canvas.scale;
    // The zero border makes the mask fade where the hand runs off the canvas.
    cv::GaussianBlur(alpha, alpha, cv::Size(), soft, soft, cv::BORDER_CONSTANT);
    level = rng.uniform(0.4, 0.65);
}

}  // namespace sorvel::scene
