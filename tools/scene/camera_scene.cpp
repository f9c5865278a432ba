/*
 * Renders a photograph-like picture of a patterned board, along with the truth a finder can be
 * checked against. Parameters are validated and turned into a camera view, which then says what
 * point of the undistorted plane each supersample looks at. The room and the hand are drawn flat
 * on a plane canvas and looked up through those points, while the board is computed directly at
 * each sample. The result is blurred by the lens, averaged down to pixels and lit, keeping a
 * margin around the frame for the later blur. The truth comes from the same view and the hand's
 * mask, not from the finished picture.
 */
#include "camera_scene.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "camera_clutter.h"
#include "seeded_rng.h"

namespace sorvel::scene {

namespace {

constexpr double kDegree = CV_PI / 180.0;
// Pixels rendered beyond the frame on every side, for the blur to read.
constexpr int kMargin = 48;

void require(bool ok, const std::string& what)
{
    if (!ok)
        throw std::invalid_argument("camera scene: " + what);
}

// Runs before any geometry, because later code divides by the pitch and sizes its buffers from the
// frame. Each range is written as a condition that must hold, so a NaN compares false and is
// refused as well. The blur and the noise are not checked here.
void validate(const CameraScene& s)
{
    require(s.size.width >= 16 && s.size.height >= 16 && s.size.area() <= 8192LL * 8192LL,
            "the frame must be 16 x 16 to 8192 x 8192 pixels");
    require(s.pitch >= 2.0 && s.pitch <= 2000.0, "the pitch must be 2 to 2000 pixels");
    // A zero area asks boardPoseOf to choose the cells, so it passes here and the next check
    // applies instead.
    require(s.cells.area() == 0 || (s.cells.width >= 2 && s.cells.height >= 2 && s.cells.area() <= 1000000),
            "a board of 2 x 2 to a million cells");
    // Coverage and aspect matter only when the cells are left to be derived; with explicit cells
    // they are ignored and may hold any value.
    require(s.cells.area() > 0 || (s.coverage > 0.0 && s.coverage <= 1.0 && s.aspect >= 0.1 && s.aspect <= 10.0),
            "coverage in (0, 1] and aspect 0.1 to 10");
    require(s.tiltDeg >= 0.0 && s.tiltDeg <= 75.0, "the tilt must be 0 to 75 degrees");
    // Angles may be any number of turns, so they have no range to catch a NaN or an infinity.
    require(std::isfinite(s.rotationDeg) && std::isfinite(s.tiltDirectionDeg) && std::isfinite(s.lightDirectionDeg),
            "angles must be finite");
    require(std::isfinite(s.centre.x) && std::isfinite(s.centre.y), "the centre must be finite");
    require(std::abs(s.k1) <= 0.3, "|k1| must be at most 0.3");
    require(s.fovDeg >= 20.0 && s.fovDeg <= 90.0, "the field of view must be 20 to 90 degrees");
    require(s.paperMargin >= 0.0 && s.cardRim >= 0.0 && s.paperMargin + s.cardRim <= 20.0,
            "the margin and rim must be 0 to 20 cells");
    for (const double r : {s.paper, s.ink, s.card, s.exposure})
        require(r >= 0.0 && r <= 1.0, "reflectances and the exposure must be 0 to 1");
    require(s.lensSigma >= 0.0 && s.lensSigma <= 3.0, "the lens blur must be 0 to 3 pixels");
    require(s.lightGradient >= 0.0 && s.lightGradient <= 0.9 && s.vignetting >= 0.0 && s.vignetting <= 1.0,
            "the light's gradient must be 0 to 0.9, the vignetting 0 to 1");
    require(s.fingers >= 0 && s.fingers <= 4, "0 to 4 fingers");
}

// Samples per pixel along each axis. The cost grows with the square, so large frames get fewer: a
// side of 640 gives 3 (nine samples a pixel), 1025 to 2048 gives 2, and anything larger gives 1.
int supersampling(cv::Size frame)
{
    const int side = std::max(frame.width, frame.height);
    return side > 2048 ? 1 : side > 1024 ? 2 : 3;
}

// The card's corners, in cells.
std::vector<cv::Point2d> cardCorners(cv::Size cells, double edge)
{
    // The corners run round the outline, so they can be used as a polygon in this order. For 8 x 6
    // cells and an edge of 1 they span (-1, -1) to (9, 7).
    const double w = cells.width, h = cells.height;
    return {{-edge, -edge}, {w + edge, -edge}, {w + edge, h + edge}, {-edge, h + edge}};
}

// Divides by the depth without checking its sign, so the point must lie in front of the camera;
// renderCameraScene calls boardInFront on the same corners first.
cv::Point2d onPlane(const CameraView& v, cv::Point2d board)
{
    const cv::Vec3d q = v.boardToPlane * cv::Vec3d(board.x, board.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}

// Where each supersample of the frame and its margin sees the undistorted
// plane (NaN where it sees none): CV_32FC2.
cv::Mat planePoints(const CameraView& view, cv::Size beyond, int scale)
{
    cv::Mat points(beyond.height * scale, beyond.width * scale, CV_32FC2);
    cv::parallel_for_(cv::Range(0, points.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            cv::Vec2f* row = points.ptr<cv::Vec2f>(y);
            // Centres the samples within their pixel. At scale 3 the first three rows fall at
            // -48.33, -48 and -47.67, whose mean is pixel row -48, so averaging them later shifts
            // nothing.
            const double iy = (y + 0.5) / scale - 0.5 - kMargin;
            for (int x = 0; x < points.cols; ++x) {
                const double ix = (x + 0.5) / scale - 0.5 - kMargin;
                cv::Point2d u;
                row[x] = view.undistort({ix, iy}, u) ? cv::Vec2f(static_cast<float>(u.x), static_cast<float>(u.y))
                                                     : cv::Vec2f(NAN, NAN);
            }
        }
    });
    return points;
}

// A canvas covering every point the samples see.
PlaneCanvas canvasFor(const cv::Mat& points, int scale)
{
    // The bounds start inverted, so the first visible sample sets all four.
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (int y = 0; y < points.rows; ++y) {
        const cv::Vec2f* row = points.ptr<cv::Vec2f>(y);
        for (int x = 0; x < points.cols; ++x)
            if (!std::isnan(row[x][0])) {
                x0 = std::min(x0, double(row[x][0]));
                x1 = std::max(x1, double(row[x][0]));
                y0 = std::min(y0, double(row[x][1]));
                y1 = std::max(y1, double(row[x][1]));
            }
    }
    PlaneCanvas c;
    // Two plane pixels are added on each side so that bilinear reads at the extremes stay inside
    // the image. With x from -48.3 to 687.6 at scale 3, the origin is -51 and the width is
    // ceil(740.6 * 3) = 2222 samples.
    c.origin = {std::floor(x0) - 2.0, std::floor(y0) - 2.0};
    c.scale = scale;
    c.image = cv::Mat::zeros(static_cast<int>(std::ceil((y1 - c.origin.y + 2.0) * scale)),
                             static_cast<int>(std::ceil((x1 - c.origin.x + 2.0) * scale)), CV_32FC1);
    return c;
}

// Where each of the frame's supersamples finds its point on the canvas, for
// cv::remap; far outside it where the sample sees no point of the plane.
cv::Mat canvasMap(const PlaneCanvas& canvas, const cv::Mat& points)
{
    cv::Mat map(points.size(), CV_32FC2);
    for (int y = 0; y < points.rows; ++y) {
        const cv::Vec2f* in = points.ptr<cv::Vec2f>(y);
        cv::Vec2f* out = map.ptr<cv::Vec2f>(y);
        for (int x = 0; x < points.cols; ++x) {
            // Both components are set to NaN together, so testing one is enough. The replacement
            // lies far off the canvas, which makes cv::remap return its border value there.
            const cv::Point2d s = std::isnan(in[x][0]) ? cv::Point2d(-1e6, -1e6) : canvas.at({in[x][0], in[x][1]});
            out[x] = cv::Vec2f(static_cast<float>(s.x), static_cast<float>(s.y));
        }
    }
    return map;
}

// `layer` (a canvas's samples) as each of the frame's supersamples sees it.
cv::Mat seenThroughLens(const cv::Mat& layer, const cv::Mat& map, double outside)
{
    cv::Mat seen;
    // The constant border supplies `outside` for samples that see no plane: a dark 0.03 for the
    // room, and 0 for the hand's alpha so that nothing counts as covered there.
    cv::remap(layer, seen, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(outside));
    return seen;
}

// The board, analytically at every supersample where it is seen, over the
// room elsewhere; in reflectances.
void drawBoard(cv::Mat& picture, const CameraScene& s, const CameraView& view, cv::Size cells, const cv::Mat& points)
{
    const double paperEdge = s.paperMargin, cardEdge = s.paperMargin + s.cardRim;
    // The pattern's value on the margin serves as the paper level: the ink's share is the distance
    // from it, so cells that match the margin come out as plain paper whichever way round the
    // pattern is defined.
    const double margin = latticeMarginValue(s.pattern);
    // 0.3 of a pixel expressed in cells, 0.01 at a pitch of 30. It uses the pitch at the board's
    // centre for the whole board.
    const double soft = 0.3 / s.pitch;
    cv::parallel_for_(cv::Range(0, picture.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const cv::Vec2f* in = points.ptr<cv::Vec2f>(y);
            float* out = picture.ptr<float>(y);
            for (int x = 0; x < picture.cols; ++x) {
                if (std::isnan(in[x][0]))
                    continue;
                const cv::Vec3d q = view.planeToBoard * cv::Vec3d(in[x][0], in[x][1], 1.0);
                // This component is the inverse of the depth, so it is positive only in front of
                // the camera. Without the test, points past the plane's horizon would divide to
                // plausible cell coordinates and draw a ghost of the board.
                if (!(q[2] > 0.0))
                    continue;
                const double u = q[0] / q[2], v = q[1] / q[2];
                // How far the point lies outside the rectangle of cells, negative inside. On 8 x 6
                // cells with a margin of 0.6 and a rim of 0.4, (8.5, 3) gives 0.5 and is paper,
                // (8.8, 3) gives 0.8 and is card, and beyond 1.0 the room is left as it was.
                const double off = std::max({-u, -v, u - cells.width, v - cells.height});
                if (off > cardEdge)
                    continue;
                if (off > paperEdge)
                    out[x] = static_cast<float>(s.card);
                else if (off > 0.0)
                    out[x] = static_cast<float>(s.paper);
                else
                    out[x] = static_cast<float>(
                        s.paper + (s.ink - s.paper) * std::abs(latticePatternValue(s.pattern, u, v, soft) - margin));
            }
        }
    });
}

// Light falling off along a direction and the lens's cos^4 vignetting, on
// the frame and its margin.
void light(cv::Mat& beyond, const CameraScene& s, const CameraView& view)
{
    // The direction points toward the darker side.
    const cv::Point2d dir(std::cos(s.lightDirectionDeg * kDegree), std::sin(s.lightDirectionDeg * kDegree));
    const double halfDiagonal = 0.5 * std::hypot(s.size.width, s.size.height);
    for (int y = 0; y < beyond.rows; ++y) {
        float* row = beyond.ptr<float>(y);
        for (int x = 0; x < beyond.cols; ++x) {
            const cv::Point2d d = cv::Point2d(x - kMargin, y - kMargin) - view.principal;
            // Falls from about 1 at the bright end of the diagonal to 1 - lightGradient at the
            // dark end; a gradient of 0.1 gives 0.95 at the centre.
            const double gradient = 1.0 - s.lightGradient * 0.5 * (1.0 + d.dot(dir) / halfDiagonal);
            // The cosine of the angle off the optical axis. For 640 x 480 at 55 degrees the focal
            // length is about 615, so a corner 399 pixels out has a cos^4 near 0.49, and a
            // vignetting of 0.3 leaves about 0.85 of the light.
            const double c = 1.0 / std::sqrt(1.0 + d.dot(d) / (view.focal * view.focal));
            const double vignette = 1.0 - s.vignetting * (1.0 - c * c * c * c);
            // From here on the values are counts, not reflectances, so anything blended as a
            // reflectance must come before this.
            row[x] = static_cast<float>(65535.0 * s.exposure * row[x] * gradient * vignette);
        }
    }
}

// The board's feature points, in cells, with their indices.
void featurePoints(LatticePattern p, cv::Size cells, std::vector<cv::Point2d>& board, std::vector<cv::Point>& index)
{
    // An 8 x 6 chessboard yields 7 x 5 inner corners from (1, 1) to (7, 5); another pattern yields
    // 48 cell centres from (0.5, 0.5). Both vectors are filled together, row by row, so equal
    // positions belong to the same feature.
    const bool corners = p == LatticePattern::chessboard;
    const int nx = corners ? cells.width - 1 : cells.width, ny = corners ? cells.height - 1 : cells.height;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            board.emplace_back(corners ? i + 1.0 : i + 0.5, corners ? j + 1.0 : j + 0.5);
            index.emplace_back(i, j);
        }
}

double sampleAt(const cv::Mat& m, cv::Point2d p)
{
    // Takes the nearest pixel and clamps it, since the ring probed around a point near the border
    // can reach outside the frame.
    const int x = std::clamp(static_cast<int>(std::lround(p.x)), 0, m.cols - 1);
    const int y = std::clamp(static_cast<int>(std::lround(p.y)), 0, m.rows - 1);
    return m.at<float>(y, x);
}

// The truth a finder is judged by: the cells seen, the feature points seen
// and the pitch about them.
void fillTruth(CameraFrame& f, const CameraScene& s, const cv::Mat& hand)
{
    const cv::Size frame = s.size;
    f.cells = cv::Mat::zeros(frame, CV_8UC1);
    cv::parallel_for_(cv::Range(0, frame.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            uchar* out = f.cells.ptr<uchar>(y);
            const float* covered = hand.ptr<float>(y);
            for (int x = 0; x < frame.width; ++x) {
                cv::Point2d b;
                if (covered[x] < 0.05f && f.view.toBoard({double(x), double(y)}, b) && b.x >= 0 && b.y >= 0 &&
                    b.x <= f.boardCells.width && b.y <= f.boardCells.height)
                    out[x] = 255;
            }
        }
    });
    // The pixels the cells' outline crosses count as the cells' too (as a
    // polygon fill has them), but for those under the hand.
    cv::dilate(f.cells, f.cells, cv::Mat());
    // The dilation also grows into the hand, so the covered pixels are cleared again with the same
    // 0.05 threshold as above.
    f.cells.setTo(0, hand >= 0.05f);
    // The share actually seen, which can differ from the scene's requested coverage through
    // cropping, the hand and the rounding of the cell counts.
    f.coverage = cv::countNonZero(f.cells) / static_cast<double>(frame.area());
    std::vector<cv::Point2d> board;
    std::vector<cv::Point> index;
    featurePoints(s.pattern, f.boardCells, board, index);
    f.pitchRange = {HUGE_VAL, 0.0};
    for (std::size_t k = 0; k < board.size(); ++k) {
        const cv::Point2d p = f.view.toImage(board[k]);
        cv::Point2d back;
        // Seen: in the frame, where the lens does not fold it over, and
        // clear of the hand by a third of the pitch.
        if (!(p.x >= 0 && p.y >= 0 && p.x <= frame.width - 1 && p.y <= frame.height - 1) ||
            !f.view.toBoard(p, back) || cv::norm(back - board[k]) > 1e-6)
            continue;
        // Measured at the feature itself, since tilt and distortion make the pitch vary over the
        // board.
        const LocalLattice l = f.view.lattice(board[k]);
        const double pitch = std::min(l.pitch.x, l.pitch.y);
        // Takes the strongest cover at the point and at eight places around it; at a pitch of 30
        // the ring has a radius of 9.9 pixels, and a single touched probe drops the point.
        double covered = sampleAt(hand, p);
        for (int i = 0; i < 8; ++i)
            covered = std::max(covered, sampleAt(hand, p + 0.33 * pitch * cv::Point2d(std::cos(i * CV_PI / 4),
                                                                                     std::sin(i * CV_PI / 4))));
        if (covered >= 0.05)
            continue;
        // The three vectors grow together, so one position describes one feature in all of them.
        f.points.push_back(p);
        f.indices.push_back(index[k]);
        f.pointPitch.push_back(pitch);
        // The minimum takes the shorter axis and the maximum the longer, so the range covers both
        // directions: a lone point with pitches 28 and 30 gives 28 to 30.
        f.pitchRange.first = std::min(f.pitchRange.first, pitch);
        f.pitchRange.second = std::max(f.pitchRange.second, std::max(l.pitch.x, l.pitch.y));
    }
    // Replaces the infinite starting minimum when no feature is visible.
    if (f.points.empty())
        f.pitchRange = {0.0, 0.0};
}

}  // namespace

const char* cameraBlurName(CameraBlurKind k)
{
    // There is no default case, so a compiler can warn when a new kind lacks a name; the fallback
    // after the switch serves only values outside the enumerators.
    switch (k) {
    case CameraBlurKind::none: return "none";
    case CameraBlurKind::gaussian: return "gaussian";
    case CameraBlurKind::disc: return "disc";
    case CameraBlurKind::defocus: return "defocus";
    case CameraBlurKind::elliptic: return "elliptic";
    case CameraBlurKind::motion: return "motion";
    case CameraBlurKind::linear: return "linear";
    case CameraBlurKind::radial: return "radial";
    }
    return "?";
}

const char* cameraNoiseName(CameraNoiseKind k)
{
    switch (k) {
    case CameraNoiseKind::none: return "none";
    case CameraNoiseKind::gaussian: return "gaussian";
    case CameraNoiseKind::camera: return "camera";
    }
    return "?";
}

const char* cameraEncodingName(CameraEncoding e)
{
    switch (e) {
    case CameraEncoding::sixteenBit: return "16";
    case CameraEncoding::eightBit: return "8";
    case CameraEncoding::jpeg: return "jpeg";
    }
    return "?";
}

BoardPose boardPoseOf(const CameraScene& s)
{
    BoardPose p;
    p.frame = s.size;
    p.fovDeg = s.fovDeg;
    p.k1 = s.k1;
    p.pitch = s.pitch;
    p.rotationDeg = s.rotationDeg;
    p.tiltDeg = s.tiltDeg;
    p.tiltDirectionDeg = s.tiltDirectionDeg;
    // Scaled by size - 1 because pixel centres are at integers: 0.5 of 640 gives 319.5, the view's
    // principal point. Shares outside 0 to 1 place the centre off the frame.
    p.centre = {s.centre.x * (s.size.width - 1), s.centre.y * (s.size.height - 1)};
    p.cells = s.cells;
    if (p.cells.area() == 0) {
        // The pitch at the centre hardly depends on the cells' count.
        p.cells = {8, 6};
        // Views a provisional 8 x 6 board, whose middle is (4, 3), only to measure the pitches
        // along both axes; tilt shortens one of them, so more cells are needed for the same
        // coverage.
        const LocalLattice l = viewBoard(p).lattice({4.0, 3.0});
        // The wanted area over the area of one cell. For 640 x 480, coverage 0.3 and both pitches
        // 30, n is 92160 / 900 = 102.4; aspect 1.4 then gives 12 across, and 102.4 / 12 rounds to
        // 9 down. Dividing by the rounded width keeps the total close to n.
        const double n = s.coverage * s.size.area() / (l.pitch.x * l.pitch.y);
        const int across = std::clamp(static_cast<int>(std::lround(std::sqrt(n * s.aspect))), 3, 1000);
        const int down = std::clamp(static_cast<int>(std::lround(n / across)), 3, 1000);
        p.cells = {across, down};
    }
    return p;
}

// Depth changes linearly over the flat board, so its minimum over the card is at a corner and four
// tests cover the whole card. The limit is a tenth of the depth at the middle: with the middle 20
// cells away, each corner must be more than 2 away. The negated comparison also refuses a NaN.
bool boardInFront(const CameraView& view, cv::Size cells, double edge)
{
    const double middle = view.depth({0.5 * cells.width, 0.5 * cells.height});
    for (const cv::Point2d& c : cardCorners(cells, edge))
        if (!(view.depth(c) > 0.1 * middle))
            return false;
    return true;
}

CameraFrame renderCameraScene(const CameraScene& s)
{
    validate(s);
    // Use the pose's cells from here on, as the scene's own may be 0 x 0.
    const BoardPose pose = boardPoseOf(s);
    CameraFrame f;
    f.view = viewBoard(pose);
    f.boardCells = pose.cells;
    const double edge = s.paperMargin + s.cardRim;
    // Must precede the projection of the card's corners, which would divide by a zero or negative
    // depth.
    require(boardInFront(f.view, pose.cells, edge), "the board reaches behind the camera");

    cv::RNG rng = seededRng(s.seed, 1);
    const int scale = supersampling(s.size);
    const cv::Size beyond(s.size.width + 2 * kMargin, s.size.height + 2 * kMargin);
    const cv::Mat points = planePoints(f.view, beyond, scale);
    // The canvas holds the plane before lens distortion, so straight shapes drawn on it bend as
    // the board does once looked up through the map.
    PlaneCanvas canvas = canvasFor(points, scale);
    std::vector<cv::Point2f> card;
    for (const cv::Point2d& c : cardCorners(pose.cells, edge))
        card.emplace_back(onPlane(f.view, c));
    drawRoom(canvas, s.clutter, card, s.size, s.pitch, rng);
    const cv::Mat map = canvasMap(canvas, points);
    cv::Mat picture = seenThroughLens(canvas.image, map, 0.03);
    // Comes after the room so that the board hides it, and is evaluated at the samples rather than
    // drawn on the canvas, which spares its edges the bilinear resampling.
    drawBoard(picture, s, f.view, pose.cells, points);

    // Stays zero without a hand, so fillTruth needs no separate case.
    cv::Mat hand = cv::Mat::zeros(s.size, CV_32FC1);
    if (s.hand) {
        cv::Mat alpha;
        double level = 0.0;
        drawHand(canvas, f.view, pose.cells, edge, s.fingers, rng, alpha, level);
        const cv::Mat seen = seenThroughLens(alpha, map, 0.0);
        // An ordinary alpha blend in reflectances: 0.85 under an alpha of 0.25 and a level of 0.5
        // becomes 0.7625.
        picture = picture.mul(1.0 - seen) + level * seen;
        cv::Mat handBeyond;
        // The truth works in frame pixels, so the alpha is averaged down like the picture and then
        // cropped to the frame.
        cv::resize(seen, handBeyond, beyond, 0, 0, cv::INTER_AREA);
        hand = handBeyond(cv::Rect(kMargin, kMargin, s.size.width, s.size.height)).clone();
    }
    // The sigma is given in pixels but applied to samples, so 0.7 at scale 3 becomes 2.1. Zero is
    // skipped because the empty kernel size makes OpenCV derive it from a positive sigma.
    if (s.lensSigma > 0.0)
        cv::GaussianBlur(picture, picture, cv::Size(), s.lensSigma * scale, s.lensSigma * scale, cv::BORDER_REFLECT);
    cv::resize(picture, f.sharpBeyond, beyond, 0, 0, cv::INTER_AREA);
    // Lit before the crop below, so that the frame and its margin carry the same light.
    light(f.sharpBeyond, s, f.view);
    f.margin = kMargin;
    f.sharp = f.sharpBeyond(cv::Rect(kMargin, kMargin, s.size.width, s.size.height)).clone();
    // A box of one pixel (variance 1/12) on top of the lens's blur.
    f.sharpSigma = std::sqrt(s.lensSigma * s.lensSigma + 1.0 / 12.0);
    f.centre = f.view.lattice({0.5 * pose.cells.width, 0.5 * pose.cells.height});
    fillTruth(f, s, hand);
    // Comes last, as the picture is taken from the sharp one and its margin set above; another
    // blur or noise can be tried on the same frame this way without rendering again.
    retake(f, s.blur, s.noise, s.seed);
    return f;
}

}  // namespace sorvel::scene
