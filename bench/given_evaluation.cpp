// sorvel_grid_evaluate given: the geometry given as the exported class takes
// it (an axis-aligned region and the count of whole cells it spans) inside
// a rotated pattern, against the image alone; telling the library more must
// not lose a blur width it measures right without.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <sorvel/deblur.hpp>

#include "grid_evaluation.h"
#include "lattice_scene.h"

namespace sorvel::bench {

namespace {

using sorvel::scene::LatticePattern;

struct GivenScene {
    sorvel::scene::LatticeScene scene;
    double width = 0.0;  // the blur's sigma; a disc's r / 2, as the report gives it
};

// The outcome of one measurement. Where the call deconvolved, the reason starts with "measured"
// even when the width is wrong, and the tally below relies on that prefix.
struct Measured {
    bool right = false;
    std::string reason;  // why refused, or what was measured
};

// The width measured within 10 % of the truth, deconvolution and all.
template <class Call>
Measured measureWidth(double truth, Call call)
{
    Measured m;
    try {
        const sorvel::Report r = call();
        // The error is relative: for a truth of 2.0, widths from about 1.8 to 2.2 pass. A close
        // width still counts as wrong if the report says the image was not deconvolved.
        m.right = r.deconvolved && std::abs(r.psfSigma / truth - 1.0) <= 0.1;
        m.reason = r.deconvolved ? cv::format("measured %.2f", r.psfSigma) : std::string("not deconvolved");
    } catch (const cv::Exception& e) {
        // A refusal arrives as an exception; it is kept as a reason so that one refused scene does
        // not end the run.
        m.reason = e.err;
    }
    return m;
}

// Builds 4 patterns x 6 angles x 28 blurs, 672 scenes: 4 Gaussian widths and 3 disc radii, each
// with 4 pitches.
std::vector<GivenScene> givenScenes()
{
    std::vector<GivenScene> scenes;
    std::uint64_t seed = 1;
    for (const LatticePattern p : {LatticePattern::chessboard, LatticePattern::squares, LatticePattern::dots,
                                   LatticePattern::lines})
        for (const double angle : {7.0, 12.0, 17.0, 23.0, 30.0, 36.0})
            for (const bool disc : {false, true})
                for (const double width : disc ? std::vector<double>{2, 3, 4} : std::vector<double>{1, 1.5, 2, 3})
                    for (const double times : disc ? std::vector<double>{2.5, 3, 4, 6} : std::vector<double>{5, 6, 8, 12}) {
                        GivenScene g;
                        sorvel::scene::LatticeScene& s = g.scene;
                        s.pattern = p;
                        s.size = {400, 400};
                        s.clutter = false;
                        // The pitch scales with the blur, so the multiples set how well the cells
                        // survive it: sigma 1.5 times 6 gives 9 pixels, radius 3 times 2.5 gives
                        // 7.5.
                        s.pitch = times * width;
                        s.angleDeg = angle;
                        s.blurSigma = disc ? 0.0 : width;
                        s.discRadius = disc ? width : 0.0;
                        // Seeds start at 1 and the four multiples run innermost, so the second and
                        // fourth multiple of each width are the 8-bit ones. The parity must be
                        // read before the next line advances the seed.
                        s.eightBit = seed % 2 == 0;
                        s.seed = seed++;
                        // A uniform disc of radius r has a standard deviation of r / 2 along each
                        // axis, so radius 4 is compared with a reported sigma of 2.
                        g.width = disc ? width / 2 : width;
                        scenes.push_back(g);
                    }
    return scenes;
}

}  // namespace

void evaluateGiven(bool verbose)
{
    const std::vector<GivenScene> scenes = givenScenes();
    // One slot for each scene, sized beforehand: the parallel loop writes only to index i, so it
    // needs no lock and the results keep the scenes' order.
    std::vector<Measured> alone(scenes.size()), given(scenes.size());
    std::vector<std::string> lines(scenes.size());
    forEachScene(static_cast<int>(scenes.size()), [&](int i) {
        const sorvel::scene::LatticeScene& s = scenes[i].scene;
        const cv::Mat image = sorvel::scene::renderLatticeScene(s).image;
        sorvel::Options o;
        o.psf = sorvel::PsfModel::measured;
        // The largest square of whole cells within 0.6 of the frame, centred.
        const int n = std::max(2, static_cast<int>(0.6 * std::min(s.size.width, s.size.height) / s.pitch));
        const int side = static_cast<int>(std::lround(n * s.pitch));
        const int x0 = s.size.width / 2 - side / 2, y0 = s.size.height / 2 - side / 2;
        // The corners run from the top left through the top right, in step with the n x n count.
        // The square stays upright while the pattern is turned, so its sides do not follow the
        // cells' lines.
        const std::vector<cv::Point> corners = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
        // Both calls get the same image and options, so a difference between them comes from the
        // geometry alone.
        alone[i] = measureWidth(scenes[i].width, [&] { return sorvel::measure(image, o); });
        given[i] = measureWidth(scenes[i].width, [&] { return sorvel::measure(image, cv::Size(n, n), corners, o); });
        if (verbose)
            lines[i] = cv::format("%-10s angle %4.1f %s %.1f pitch %5.1f, %d x %d cells given: alone %s (%s), "
                                  "given %s (%s)\n",
                                  sorvel::scene::latticePatternName(s.pattern), s.angleDeg,
                                  s.discRadius > 0 ? "disc" : "gaussian", s.discRadius > 0 ? s.discRadius : s.blurSigma,
                                  s.pitch, n, n, alone[i].right ? "right" : "WRONG", alone[i].reason.c_str(),
                                  given[i].right ? "right" : "WRONG", given[i].reason.c_str());
    });
    // Without verbose the lines are empty and nothing is printed here.
    for (const std::string& l : lines)
        std::fputs(l.c_str(), stdout);
    std::printf("\nGiven geometry, 400 x 400 patterns rotated 7 to 36 degrees, Gaussian 1 to 3 (pitch 5 to 12 "
                "sigmas) and disc 2 to 4 (pitch 2.5 to 6 radii), noise 100: measure(psf = measured) with an "
                "axis-aligned square of whole cells and its count, against the image alone; right: the width "
                "within 10 %%\n| pattern | scenes | alone right | given right | right alone, not given | right "
                "given, not alone | given refused |\n|---|---|---|---|---|---|---|\n");
    // Compares the two ways scene by scene; given equals alone - lost + gained, so equal totals
    // can still hide scenes that changed sides.
    struct Tally {
        int scenes = 0, alone = 0, given = 0, lost = 0, gained = 0;
        Reasons refusals;
        void add(const Measured& a, const Measured& g)
        {
            ++scenes;
            alone += a.right;
            given += g.right;
            lost += a.right && !g.right;
            gained += g.right && !a.right;
            // rfind from position 0 tests for the prefix only. A wrong width that was measured is
            // no refusal; an exception or "not deconvolved" is.
            if (!g.right && g.reason.rfind("measured", 0) != 0)
                refusals.add(g.reason);
        }
        void print(const char* name) const
        {
            std::printf("| %s | %d | %d | %d | %d | %d | %d |\n", name, scenes, alone, given, lost, gained,
                        refusals.total());
        }
    };
    Tally all;
    for (const LatticePattern p : {LatticePattern::chessboard, LatticePattern::squares, LatticePattern::dots,
                                   LatticePattern::lines}) {
        Tally t;
        // The four patterns are the ones givenScenes uses, so the total row takes in each scene
        // exactly once.
        for (std::size_t i = 0; i < scenes.size(); ++i)
            if (scenes[i].scene.pattern == p) {
                t.add(alone[i], given[i]);
                all.add(alone[i], given[i]);
            }
        t.print(sorvel::scene::latticePatternName(p));
    }
    all.print("all");
    std::printf("given refused or not deconvolved, by reason: %s\n", all.refusals.text().c_str());
}

}  // namespace sorvel::bench
