// sorvel_grid_evaluate: how well sorvel::findGrid finds the grid of
// generated scenes of known lattice, through the public interface.
//   sorvel_grid_evaluate generated [-v]   chessboards, squares, dots, lines and meshes:
//                                         pitch, angle, blur, coverage, perspective
//   sorvel_grid_evaluate refused [-v]     flat, noise, texture, room-like clutter and
//                                         two competing grids: every one must be refused
//   sorvel_grid_evaluate photo [-v]       photo-like chessboards: the region on the board
//   sorvel_grid_evaluate one PATTERN PITCH ANGLE BLUR [COVERAGE [PERSPECTIVE [SEED]]]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>

#include "grid_check.h"
#include "lattice_scene.h"
#include "photo_scene.h"
#include "quantile.h"

namespace {

using sorvel::bench::quantile;
using sorvel::scene::angleError;
using sorvel::scene::LatticePattern;
using sorvel::scene::pastMask;

const LatticePattern kPatterns[] = {LatticePattern::chessboard, LatticePattern::squares,
                                    LatticePattern::dots, LatticePattern::lines, LatticePattern::mesh};

struct Attempt {
    bool found = false;
    sorvel::Grid grid;
    std::string reason;
};

Attempt find(const cv::Mat& image)
{
    Attempt a;
    try {
        a.grid = sorvel::findGrid(image);
        a.found = true;
    } catch (const cv::Exception& e) {
        a.reason = e.err;
    }
    return a;
}

// On the mask but for the rounding of the corners to whole pixels (half a
// pixel on each axis) and the mask's own to whole pixels.
bool regionOnMask(const sorvel::Grid& g, const cv::Mat& mask)
{
    return pastMask(g.corners, mask) <= 1.5;
}

double quadArea(const std::vector<cv::Point>& c)
{
    return std::abs(cv::contourArea(c));
}

struct Outcome {
    bool found = false, onBoard = false;
    double pitchError = 0.0, angleError = 0.0, coverage = 0.0;
    std::string reason;
};

Outcome judge(const sorvel::scene::LatticeFrame& f, const Attempt& a)
{
    Outcome o;
    o.found = a.found;
    o.reason = a.reason;
    if (!a.found)
        return o;
    // The true lattice's x axis is its u axis for angles within 45 degrees.
    cv::Point2d truePitch = f.pitch;
    if (angleError(a.grid.angle, f.angleDeg) > 45.0 - 1e-9 || std::abs(std::remainder(f.angleDeg, 180.0)) > 45.0)
        std::swap(truePitch.x, truePitch.y);
    o.pitchError = 100.0 * std::max(std::abs(a.grid.pitch.x / truePitch.x - 1.0),
                                    std::abs(a.grid.pitch.y / truePitch.y - 1.0));
    o.angleError = angleError(a.grid.angle, f.angleDeg);
    o.onBoard = regionOnMask(a.grid, f.cells);
    o.coverage = quadArea(a.grid.corners) / std::max(1.0, static_cast<double>(cv::countNonZero(f.cells)));
    return o;
}

struct Tally {
    std::vector<double> pitch, angle, coverage;
    int scenes = 0, found = 0, offBoard = 0;
    void add(const Outcome& o)
    {
        ++scenes;
        if (!o.found)
            return;
        ++found;
        pitch.push_back(o.pitchError);
        angle.push_back(o.angleError);
        coverage.push_back(o.coverage);
        offBoard += o.onBoard ? 0 : 1;
    }
    void print(const char* name) const
    {
        std::printf("| %s | %d of %d | %.2f / %.2f | %.2f / %.2f | %d | %.2f |\n", name, found, scenes,
                    quantile(pitch, 0.5), quantile(pitch, 1.0), quantile(angle, 0.5), quantile(angle, 1.0),
                    offBoard, quantile(coverage, 0.5));
    }
};

void printHeader()
{
    std::printf("| scenes | found | pitch error %%, median / largest | angle error deg, median / largest "
                "| region off the board | region / board, median |\n|---|---|---|---|---|---|\n");
}

sorvel::scene::LatticeScene sceneOf(LatticePattern p, double pitch, double angle, double blur,
                                    double coverage, double perspective, std::uint64_t seed)
{
    sorvel::scene::LatticeScene s;
    s.pattern = p;
    s.pitch = pitch;
    s.angleDeg = angle;
    s.blurSigma = blur;
    s.coverage = coverage;
    s.perspective = perspective;
    s.seed = seed;
    s.eightBit = seed % 2 == 0;
    return s;
}

void printOutcome(const sorvel::scene::LatticeScene& s, const sorvel::scene::LatticeFrame& f,
                  const Attempt& a, const Outcome& o)
{
    std::printf("%-10s pitch %5.1f angle %4.1f blur %.1f coverage %.2f persp %.2f seed %llu: ",
                sorvel::scene::latticePatternName(s.pattern), s.pitch, s.angleDeg, s.blurSigma, s.coverage,
                s.perspective, static_cast<unsigned long long>(s.seed));
    if (!o.found) {
        std::printf("REFUSED %s\n", o.reason.c_str());
        return;
    }
    std::printf("pitch %.2f x %.2f (true %.2f) angle %.2f (true %.2f) cells %dx%d %s (%.1f px) coverage %.2f%s\n",
                a.grid.pitch.x, a.grid.pitch.y, f.pitch.x, a.grid.angle, f.angleDeg, a.grid.cells.width,
                a.grid.cells.height, o.onBoard ? "on board" : "OFF BOARD", pastMask(a.grid.corners, f.cells), o.coverage,
                o.pitchError > 3 || o.angleError > 1 ? "  << WRONG" : "");
}

void generated(bool verbose)
{
    const double pitches[] = {6, 8, 12, 20, 32, 50, 80, 120};
    const double angles[] = {0, 7, 17, 30, 40};
    const double blurs[] = {1, 2, 3, 4};
    std::printf("\nGenerated grids, 640 x 480, noise 100 counts, full frame, 16-bit and 8-bit "
                "alternately: %zu pitches x %zu angles x %zu blurs\n",
                std::size(pitches), std::size(angles), std::size(blurs));
    printHeader();
    Tally all;
    std::uint64_t seed = 1;
    for (const LatticePattern p : kPatterns) {
        Tally t;
        for (const double pitch : pitches)
            for (const double angle : angles)
                for (const double blur : blurs) {
                    const sorvel::scene::LatticeScene s = sceneOf(p, pitch, angle, blur, 1.0, 0.0, seed++);
                    const sorvel::scene::LatticeFrame f = sorvel::scene::renderLatticeScene(s);
                    const Attempt a = find(f.image);
                    const Outcome o = judge(f, a);
                    if (verbose)
                        printOutcome(s, f, a, o);
                    t.add(o);
                    all.add(o);
                }
        t.print(sorvel::scene::latticePatternName(p));
    }
    all.print("all");
}

void placed(bool verbose)
{
    std::printf("\nPlaced boards, 640 x 480, noise 100 counts, on a cluttered table: coverage 0.25 "
                "to 0.8, perspective 0 to 0.15, pitch 12 to 60, any angle\n");
    printHeader();
    Tally all;
    std::uint64_t seed = 1000;
    cv::RNG rng(7);
    for (const LatticePattern p : kPatterns) {
        Tally t;
        for (int k = 0; k < 40; ++k) {
            const double coverage = rng.uniform(0.25, 0.8);
            const double pitch = std::exp(rng.uniform(std::log(12.0), std::log(60.0)));
            const double angle = rng.uniform(-40.0, 40.0);
            const double perspective = rng.uniform(0.0, 0.15);
            const double blur = rng.uniform(1.0, 3.0);
            const sorvel::scene::LatticeScene s = sceneOf(p, pitch, angle, blur, coverage, perspective, seed++);
            const sorvel::scene::LatticeFrame f = sorvel::scene::renderLatticeScene(s);
            const Attempt a = find(f.image);
            const Outcome o = judge(f, a);
            if (verbose)
                printOutcome(s, f, a, o);
            t.add(o);
            all.add(o);
        }
        t.print(sorvel::scene::latticePatternName(p));
    }
    all.print("all");
}

void refused(bool verbose)
{
    std::printf("\nFrames without one lattice, 640 x 480 and 1024 x 768: every one must be refused\n"
                "| frames | refused |\n|---|---|\n");
    int total = 0, refusedCount = 0;
    for (const sorvel::scene::Clutter c : {sorvel::scene::Clutter::flat, sorvel::scene::Clutter::noise,
                                           sorvel::scene::Clutter::texture, sorvel::scene::Clutter::room}) {
        int n = 0, r = 0;
        for (std::uint64_t seed = 1; seed <= 30; ++seed) {
            const cv::Size size = seed % 2 == 0 ? cv::Size(640, 480) : cv::Size(1024, 768);
            const Attempt a = find(sorvel::scene::renderClutter(c, size, seed));
            ++n;
            r += a.found ? 0 : 1;
            if (verbose || a.found)
                std::printf("%s seed %llu: %s\n", sorvel::scene::clutterName(c),
                            static_cast<unsigned long long>(seed),
                            a.found ? cv::format("FOUND pitch %.2f x %.2f", a.grid.pitch.x, a.grid.pitch.y).c_str()
                                    : a.reason.c_str());
        }
        std::printf("| %s | %d of %d |\n", sorvel::scene::clutterName(c), r, n);
        total += n;
        refusedCount += r;
    }
    // Two grids of different pitch side by side.
    int n = 0, r = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        sorvel::scene::LatticeScene a = sceneOf(kPatterns[seed % 5], 10.0 + seed, 10.0 * (seed % 4), 1.5, 1.0, 0.0, seed);
        sorvel::scene::LatticeScene b = sceneOf(kPatterns[(seed + 2) % 5], (10.0 + seed) * 1.6, 25.0, 1.5, 1.0, 0.0, seed + 7);
        const cv::Mat left = sorvel::scene::renderLatticeScene(a).image;
        cv::Mat frame = sorvel::scene::renderLatticeScene(b).image;
        left.colRange(0, left.cols / 2).copyTo(frame.colRange(0, left.cols / 2));
        const Attempt at = find(frame);
        ++n;
        r += at.found ? 0 : 1;
        if (verbose || at.found)
            std::printf("two grids seed %llu: %s\n", static_cast<unsigned long long>(seed),
                        at.found ? cv::format("FOUND pitch %.2f x %.2f", at.grid.pitch.x, at.grid.pitch.y).c_str()
                                 : at.reason.c_str());
    }
    std::printf("| two grids | %d of %d |\n", r, n);
    total += n;
    refusedCount += r;
    std::printf("| all | %d of %d |\n", refusedCount, total);
}

void photo(bool verbose)
{
    std::printf("\nPhoto-like chessboards (640 x 480, 8-bit levels, noise 100): the region on the board\n"
                "| blur | found | region on the board | cells found / board's, median | pitch error %%, median / largest |\n"
                "|---|---|---|---|---|\n");
    for (const double blur : {1.5, 2.5}) {
        int n = 0, found = 0, on = 0;
        std::vector<double> share, pitchError;
        for (std::uint64_t seed = 1; seed <= 40; ++seed) {
            const sorvel::scene::PhotoScene s = sorvel::scene::renderPhotoScene(blur, seed);
            const Attempt a = find(s.blurred);
            ++n;
            if (!a.found) {
                if (verbose)
                    std::printf("blur %.1f seed %llu: REFUSED %s\n", blur, static_cast<unsigned long long>(seed), a.reason.c_str());
                continue;
            }
            ++found;
            const bool onBoard = regionOnMask(a.grid, s.board);
            on += onBoard ? 1 : 0;
            share.push_back(static_cast<double>(a.grid.cells.area()) / s.cells.area());
            const double pitch = std::sqrt(quadArea(s.corners) / s.cells.area());
            pitchError.push_back(100.0 * std::abs(std::sqrt(a.grid.pitch.x * a.grid.pitch.y) / pitch - 1.0));
            if (verbose)
                std::printf("blur %.1f seed %llu: cells %dx%d of %dx%d, pitch %.1f x %.1f (about %.1f), %s\n", blur,
                            static_cast<unsigned long long>(seed), a.grid.cells.width, a.grid.cells.height,
                            s.cells.width, s.cells.height, a.grid.pitch.x, a.grid.pitch.y, pitch,
                            onBoard ? "on board" : "OFF BOARD");
        }
        std::printf("| %.1f | %d of %d | %d of %d | %.2f | %.1f / %.1f |\n", blur, found, n, on, found,
                    quantile(share, 0.5), quantile(pitchError, 0.5), quantile(pitchError, 1.0));
    }
}

LatticePattern patternNamed(const char* name)
{
    for (const LatticePattern p : kPatterns)
        if (std::strcmp(name, sorvel::scene::latticePatternName(p)) == 0)
            return p;
    std::fprintf(stderr, "unknown pattern %s\n", name);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "all";
    const bool verbose = argc > 2 && std::strcmp(argv[2], "-v") == 0;
    if (what == "one" && argc >= 6) {
        const sorvel::scene::LatticeScene s =
            sceneOf(patternNamed(argv[2]), std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                    argc > 6 ? std::atof(argv[6]) : 1.0, argc > 7 ? std::atof(argv[7]) : 0.0,
                    argc > 8 ? std::strtoull(argv[8], nullptr, 10) : 1);
        const sorvel::scene::LatticeFrame f = sorvel::scene::renderLatticeScene(s);
        const Attempt a = find(f.image);
        printOutcome(s, f, a, judge(f, a));
        if (a.found)
            for (const cv::Point& c : a.grid.corners)
                std::printf("  corner %d,%d\n", c.x, c.y);
        return 0;
    }
    if (what == "generated" || what == "all")
        generated(verbose);
    if (what == "placed" || what == "all")
        placed(verbose);
    if (what == "refused" || what == "all")
        refused(verbose);
    if (what == "photo" || what == "all")
        photo(verbose);
    return 0;
}
