// Camera scenes drawn from a seed: every parameter of CameraScene at random
// over the range a hand-held photograph of a board spans.
#include <algorithm>
#include <cmath>

#include "camera_scene.h"
#include "seeded_rng.h"

namespace sorvel::scene {

namespace {

// Draws evenly in the logarithm, so equal ratios are equally likely: between 6 and 120 half the
// draws fall below sqrt(6 * 120), about 26.8. Both bounds must be above zero.
double logUniform(cv::RNG& rng, double lo, double hi)
{
    return std::exp(rng.uniform(std::log(lo), std::log(hi)));
}

// Takes one value from the generator whatever p is, so changing a probability does not by itself
// shift the draws after it.
bool chance(cv::RNG& rng, double p)
{
    return rng.uniform(0.0, 1.0) < p;
}

// The share of the board's cells inside the frame, and whether its whole
// card is, from points along the card's outline and over its cells.
struct Seen {
    double cells = 0.0;
    bool card = false;
};

Seen seenOf(const CameraView& view, cv::Size cells, double edge)
{
    // cv::Rect2d::contains leaves out the right and bottom edges, so a 640 pixel wide frame
    // accepts x from 0 to just below 639.
    const cv::Rect2d frame(0, 0, view.frame.width - 1, view.frame.height - 1);
    auto inFrame = [&](cv::Point2d b) {
        const cv::Point2d p = view.toImage(b);
        cv::Point2d back;
        // Landing in the frame is not enough: the image point must also lead back to the same
        // board point, which rejects places where the two mappings do not invert each other.
        return frame.contains(p) && view.toBoard(p, back) && cv::norm(back - b) < 1e-6;
    };
    Seen s;
    s.card = true;
    const double w = cells.width + 2 * edge, h = cells.height + 2 * edge;
    // Walks all four sides at once in 33 steps, corners included, and stops at the first step with
    // a point outside.
    for (int i = 0; i <= 32 && s.card; ++i) {
        const double t = i / 32.0;
        s.card = inFrame({-edge + t * w, -edge}) && inFrame({-edge + t * w, cells.height + edge}) &&
                 inFrame({-edge, -edge + t * h}) && inFrame({cells.width + edge, -edge + t * h});
    }
    int inside = 0;
    // Samples sit at the middles of a 24 x 24 division of the cells, whatever their number: across
    // 12 cells they run from 0.25 to 11.75.
    constexpr int n = 24;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            inside += inFrame({(i + 0.5) * cells.width / n, (j + 0.5) * cells.height / n}) ? 1 : 0;
    s.cells = inside / double(n * n);
    return s;
}

// The board's cells and where its centre is seen: its card wholly in the
// frame (the board shrunk where it cannot be), or crossing the frame's
// border with 40 to 90 % of its cells inside.
void placeBoard(CameraScene& s, bool partlyOutside, cv::RNG& rng)
{
    const double edge = s.paperMargin + s.cardRim;
    for (int shrink = 0; shrink < 12; ++shrink) {
        // Zero cells let the count follow from the coverage. It is then stored before the centres
        // are tried, so that all attempts of this round place the same board.
        s.cells = {0, 0};
        const BoardPose pose = boardPoseOf(s);
        s.cells = pose.cells;
        for (int attempt = 0; attempt < 40; ++attempt) {
            s.centre = partlyOutside ? cv::Point2d(rng.uniform(0.05, 0.95), rng.uniform(0.05, 0.95))
                                     : cv::Point2d(rng.uniform(0.25, 0.75), rng.uniform(0.25, 0.75));
            const CameraView view = viewBoard(boardPoseOf(s));
            if (!boardInFront(view, s.cells, edge))
                continue;
            const Seen seen = seenOf(view, s.cells, edge);
            // Crossing the border takes 231 to 518 of the 576 samples inside, and a card that is
            // not wholly seen.
            if (partlyOutside ? !seen.card && seen.cells >= 0.4 && seen.cells <= 0.9 : seen.card)
                return;
        }
        // After 40 failed centres the scene itself is changed, and the next round derives new
        // cells from it: coverage 0.6 and tilt 50 become 0.51 and 45.
        s.coverage *= 0.85;
        s.tiltDeg *= 0.9;
    }
    // Nothing fitted: the last board, centred.
    s.centre = {0.5, 0.5};
}

CameraBlur drawBlur(cv::RNG& rng)
{
    CameraBlur b;
    const double kind = rng.uniform(0.0, 1.0);
    b.angleDeg = rng.uniform(0.0, 180.0);
    if (kind < 0.2) {
        b.kind = CameraBlurKind::none;
    } else if (kind < 0.5) {
        b.kind = CameraBlurKind::gaussian;
        b.size = rng.uniform(0.8, 3.0);
    } else if (kind < 0.6) {
        b.kind = CameraBlurKind::disc;
        b.size = rng.uniform(1.0, 4.0);
    } else if (kind < 0.7) {
        b.kind = CameraBlurKind::defocus;
        b.size = rng.uniform(1.0, 4.0);
        b.size2 = rng.uniform(0.4, 1.2);
    } else if (kind < 0.8) {
        b.kind = CameraBlurKind::elliptic;
        b.size = rng.uniform(1.0, 3.0);
        b.size2 = b.size * rng.uniform(0.4, 0.9);
    } else if (kind < 0.9) {
        b.kind = CameraBlurKind::motion;
        b.size = rng.uniform(3.0, 15.0);
    } else {
        // Of the last tenth, half is linear and half radial. Here size2 exceeds size by at least
        // 0.5, and the angle drawn above is replaced by one over the full circle.
        b.kind = kind < 0.95 ? CameraBlurKind::linear : CameraBlurKind::radial;
        b.size = rng.uniform(0.5, 1.5);
        b.size2 = b.size + rng.uniform(0.5, 2.5);
        b.angleDeg = rng.uniform(0.0, 360.0);
    }
    return b;
}

CameraNoise drawNoise(cv::RNG& rng)
{
    CameraNoise n;
    if (chance(rng, 0.4)) {
        n.kind = CameraNoiseKind::gaussian;
        n.sigma = logUniform(rng, 30.0, 300.0);
    } else {
        n.kind = CameraNoiseKind::camera;
        n.fullWell = logUniform(rng, 3000.0, 30000.0);
        n.sigma = rng.uniform(50.0, 400.0);
    }
    const double e = rng.uniform(0.0, 1.0);
    n.encoding = e < 0.4 ? CameraEncoding::sixteenBit : e < 0.7 ? CameraEncoding::eightBit : CameraEncoding::jpeg;
    // The integer form excludes its upper bound, so the quality is 70 to 95. It is drawn for every
    // encoding, which keeps the number of draws independent of that choice.
    n.jpegQuality = rng.uniform(70, 96);
    return n;
}

}  // namespace

// One generator feeds every field in turn, so adding, removing or reordering a draw changes what
// existing seeds give from that point on. The placement comes last because it needs the pose,
// margins and lens, and uses a varying number of draws.
CameraScene drawCameraScene(std::uint64_t seed)
{
    cv::RNG rng = seededRng(seed, 0);
    CameraScene s;
    s.seed = seed;
    const LatticePattern kinds[] = {LatticePattern::chessboard, LatticePattern::squares, LatticePattern::dots,
                                    LatticePattern::lines};
    s.pattern = kinds[rng.uniform(0, 4)];
    s.pitch = logUniform(rng, 6.0, 120.0);
    // The smaller pitch at the centre, about pitch cos(tilt), at least 6.
    const double tiltLimit = std::min(60.0, std::acos(std::min(1.0, 6.0 / s.pitch)) * 180.0 / CV_PI);
    // The limit is 0 degrees at pitch 6, 41.4 at pitch 8, and 60 from pitch 12 on. The inner
    // minimum keeps acos defined should rounding leave the pitch just under 6.
    s.tiltDeg = rng.uniform(0.0, 1.0) * tiltLimit;
    s.tiltDirectionDeg = rng.uniform(0.0, 360.0);
    s.rotationDeg = rng.uniform(0.0, 360.0);
    s.fovDeg = rng.uniform(45.0, 62.0);
    s.k1 = rng.uniform(-0.2, 0.2);
    s.coverage = rng.uniform(0.1, 0.7);
    s.aspect = rng.uniform(1.0, 1.6);
    s.paperMargin = rng.uniform(0.3, 1.0);
    s.cardRim = rng.uniform(0.2, 0.6);
    s.paper = rng.uniform(0.75, 0.9);
    s.ink = rng.uniform(0.03, 0.12);
    s.card = rng.uniform(0.04, 0.2);
    s.exposure = rng.uniform(0.7, 0.95);
    s.lensSigma = rng.uniform(0.5, 0.9);
    s.lightGradient = rng.uniform(0.0, 0.3);
    s.lightDirectionDeg = rng.uniform(0.0, 360.0);
    s.vignetting = rng.uniform(0.0, 0.5);
    s.hand = chance(rng, 1.0 / 3.0);
    // One to four fingers, as the upper bound is excluded.
    s.fingers = chance(rng, 0.6) ? rng.uniform(1, 5) : 0;
    s.clutter.monitor = chance(rng, 0.5);
    s.clutter.stripes = chance(rng, 0.4);
    s.clutter.keyboard = chance(rng, 0.4);
    s.clutter.text = chance(rng, 0.4);
    s.clutter.shapes = chance(rng, 0.8);
    s.blur = drawBlur(rng);
    s.noise = drawNoise(rng);
    placeBoard(s, chance(rng, 0.2), rng);
    return s;
}

}  // namespace sorvel::scene
