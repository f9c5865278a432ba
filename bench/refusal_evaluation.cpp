// sorvel_grid_evaluate refused: frames without a grid, generated and
// natural (the images of Debian's visp-images-data where installed), which
// findGrid must refuse; and with a grid given (10 x 7 cells over the whole
// frame, as --grid 10x7 gives it) the default deblurring must refuse them or
// leave them no worse, and never deblur them by the blur table.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <sorvel/deblur.hpp>

#include "camera_scene.h"
#include "grid_evaluation.h"
#include "lattice_scene.h"
#include "quantile.h"
#include "restoration_error.h"

namespace sorvel::bench {

namespace {

struct Frame {
    std::string name;
    cv::Mat image;  // CV_16UC1
};

// One row of the printed table. With withGivenGrid false, judgeFrame stops after findGrid and
// printSets prints "not asked" in the grid columns.
struct FrameSet {
    std::string name;
    std::vector<Frame> frames;
    bool withGivenGrid = true;  // a frame holding grids is not asked with one given
};

// What the default deblurring did with a grid given.
enum class Given { refused, leftAsIs, measured, table };

// The defaults double as the values of a frame that was not asked with a given grid, so asIs and
// blurred mean nothing unless the set's withGivenGrid is true. blurredRatio stays 0.0 where the
// blurred copy was not deblurred.
struct FrameOutcome {
    FoundGrid found;
    Given asIs = Given::refused, blurred = Given::refused;
    bool blurredNoWorse = false;
    double blurredRatio = 0.0;  // the output's error over the blurred copy's, against the frame
    std::string asIsReason, blurredReason;
};

// Builds 140 frames from fixed seeds, so that runs can be compared: 30 for each of four clutters,
// then 20 with two grids.
std::vector<FrameSet> generatedSets()
{
    std::vector<FrameSet> sets;
    for (const sorvel::scene::Clutter c : {sorvel::scene::Clutter::flat, sorvel::scene::Clutter::noise,
                                           sorvel::scene::Clutter::texture, sorvel::scene::Clutter::room}) {
        FrameSet set{sorvel::scene::clutterName(c), {}, true};
        for (std::uint64_t seed = 1; seed <= 30; ++seed) {
            // Even seeds give the small size and odd seeds the large one, 15 frames of each per
            // clutter.
            const cv::Size size = seed % 2 == 0 ? cv::Size(640, 480) : cv::Size(1024, 768);
            set.frames.push_back({cv::format("%s seed %llu", set.name.c_str(), static_cast<unsigned long long>(seed)),
                                  sorvel::scene::renderClutter(c, size, seed)});
        }
        sets.push_back(set);
    }
    // Two grids of different pitch side by side.
    const sorvel::scene::LatticePattern kinds[] = {
        sorvel::scene::LatticePattern::chessboard, sorvel::scene::LatticePattern::squares,
        sorvel::scene::LatticePattern::dots, sorvel::scene::LatticePattern::lines, sorvel::scene::LatticePattern::mesh};
    // The last field is false: these frames do hold lattices, so a grid given over the whole frame
    // is not a fair question here; findGrid alone is judged.
    FrameSet two{"two grids", {}, false};
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        sorvel::scene::LatticeScene a, b;
        // The two indices differ by 2 modulo 5, so the halves never show the same pattern: seed 5
        // pairs kinds[0] with kinds[2], chessboard with dots.
        a.pattern = kinds[seed % 5];
        a.pitch = 10.0 + seed;
        // Gives 0, 10, 20 or 30 degrees, so this lattice is always at least 5 degrees away from
        // the other one's 25.
        a.angleDeg = 10.0 * (seed % 4);
        b.pattern = kinds[(seed + 2) % 5];
        // The pitches keep the ratio 1.6 for all seeds: seed 1 gives 11 and 17.6, seed 20 gives 30
        // and 48.
        b.pitch = (10.0 + seed) * 1.6;
        b.angleDeg = 25.0;
        a.blurSigma = b.blurSigma = 1.5;
        a.eightBit = b.eightBit = seed % 2 == 0;
        a.seed = seed;
        b.seed = seed + 7;
        const cv::Mat left = sorvel::scene::renderLatticeScene(a).image;
        cv::Mat frame = sorvel::scene::renderLatticeScene(b).image;
        // colRange is a view, so the copy writes into frame itself. This relies on both renders
        // having the same size and type; the scenes set neither size differently.
        left.colRange(0, left.cols / 2).copyTo(frame.colRange(0, left.cols / 2));
        two.frames.push_back({cv::format("two grids seed %llu", static_cast<unsigned long long>(seed)), frame});
    }
    sets.push_back(two);
    return sets;
}

// Every `step`-th file of `dir` (sorted) whose name ends in `ending`.
std::vector<Frame> filesOf(const std::string& root, const std::string& dir, const std::string& ending, int step)
{
    // The stride thins out long image sequences: with step 10, names 0, 10, 20 and so on are read.
    // step must be positive, or the loop would not advance.
    const std::vector<std::string> names = filesIn(root + "/" + dir, "", ending);
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < names.size(); i += step) {
        const cv::Mat image = readGray16(root + "/" + dir + "/" + names[i]);
        // A file that yields an empty image is left out without a message, so the frame count in
        // the table is of images actually read.
        if (!image.empty())
            frames.push_back({dir + "/" + names[i], image});
    }
    return frames;
}

// The natural images of visp-images-data that hold no grid. Left out: the
// calibration grids and the AprilTag benchmark's frames (each a chessboard
// floor under the tags).
std::vector<FrameSet> naturalSets(const std::string& root)
{
    // Entries that share a name end up in one set, and must stand next to each other, because the
    // merge below compares with the last set alone.
    const struct {
        const char* name;
        const char* dir;
        const char* ending;
        int step;
    } wanted[] = {
        {"Klimt (a painting)", "Klimt", "Klimt.pgm", 1},
        {"Solvay (a group photograph)", "Solvay", ".png", 1},
        {"cube among posters", "cube", ".pgm", 10},
        {"box with dots (mire-2)", "mire-2", ".pgm", 50},
        {"office desk (mbt/cube)", "mbt/cube", ".pgm", 30},
        {"rendered castle", "mbt-depth/Castle-simu/Images", ".pgm", 10},
        {"AprilTag sheet (tags in rows)", "AprilTag", "AprilTag.pgm", 1},
        {"ellipse and line frames", "ellipse-1", ".pgm", 10},
        {"ellipse and line frames", "line", ".pgm", 8},
        {"four dots (mire)", "mire", "mire.pgm", 1},
    };
    std::vector<FrameSet> sets;
    for (const auto& w : wanted) {
        std::vector<Frame> frames = filesOf(root, w.dir, w.ending, w.step);
        // An entry without frames adds no set. If the first of two entries with the same name
        // finds nothing, the second starts the set itself.
        if (!sets.empty() && sets.back().name == w.name)
            sets.back().frames.insert(sets.back().frames.end(), frames.begin(), frames.end());
        else if (!frames.empty())
            sets.push_back({w.name, frames, true});
    }
    return sets;
}

// Sorts one default call into the four outcomes. reason is written on a refusal or a deblurring,
// and keeps its old value when the image is left as it is. Exceptions other than cv::Exception
// pass through.
Given givenOutcome(const cv::Mat& image, cv::Mat& out, std::string& reason)
{
    try {
        const sorvel::Report r = sorvel::deblur(image, out, cv::Size(10, 7));
        if (!r.deconvolved)
            return Given::leftAsIs;
        reason = r.psfReason;
        // Any model but the table counts as measured, a varying PSF included.
        return r.psfModel == sorvel::PsfModel::table ? Given::table : Given::measured;
    } catch (const cv::Exception& e) {
        reason = e.err;
        return Given::refused;
    }
}

// Judges a frame twice with a given grid: as it is, where no truth exists and the outcome alone
// counts, and as a blurred copy, where the frame serves as truth and the error can be compared.
FrameOutcome judgeFrame(const FrameSet& set, const Frame& f, std::uint64_t seed)
{
    FrameOutcome o;
    o.found = findGridIn(f.image);
    if (!set.withGivenGrid)
        return o;
    cv::Mat out;
    o.asIs = givenOutcome(f.image, out, o.asIsReason);
    // A blurred copy, the frame its sharp truth.
    cv::Mat sharp, beyond, psf, sigmaMap;
    f.image.convertTo(sharp, CV_32F);
    // The blur needs pixels from beyond the frame's edges, and reflection supplies them. The 16
    // pixels are 8 sigma of the Gaussian used, and must agree with the margin passed to
    // takePicture.
    cv::copyMakeBorder(sharp, beyond, 16, 16, 16, 16, cv::BORDER_REFLECT);
    const cv::Mat blurred = sorvel::scene::takePicture(
        beyond, 16, blurOf(sorvel::scene::CameraBlurKind::gaussian, 2.0),
        noiseOf(sorvel::scene::CameraNoiseKind::gaussian, 100.0, sorvel::scene::CameraEncoding::sixteenBit), seed,
        psf, sigmaMap);
    o.blurred = givenOutcome(blurred, out, o.blurredReason);
    // out is compared only when the call deblurred. The ratio divides the output's error by the
    // blurred input's over the whole frame: errors of 300 and 400 give 0.75, no worse; exactly 1
    // still passes, and a NaN ratio counts as worse.
    if (o.blurred == Given::measured || o.blurred == Given::table) {
        const cv::Mat all(f.image.size(), CV_8UC1, cv::Scalar(255));
        o.blurredRatio = sorvel::scene::fittedRmsError(out, sharp, all) / sorvel::scene::fittedRmsError(blurred, sharp, all);
        o.blurredNoWorse = o.blurredRatio <= 1.0;
    } else {
        // Without a deblurring nothing was made worse.
        o.blurredNoWorse = true;
    }
    return o;
}

// The capitals make the one outcome that must not happen stand out in the listing.
const char* givenName(Given g)
{
    switch (g) {
    case Given::refused: return "refused";
    case Given::leftAsIs: return "left as it is";
    case Given::measured: return "deblurred, measured";
    case Given::table: return "DEBLURRED BY THE TABLE";
    }
    return "?";
}

// Flattens the sets into one list of jobs, judges them, then walks the sets again in the same
// order to print a row for each. The pointers stay valid because the sets are not changed
// meanwhile.
void printSets(const std::vector<FrameSet>& sets, bool verbose)
{
    std::vector<const Frame*> frames;
    std::vector<const FrameSet*> owner;
    for (const FrameSet& s : sets)
        for (const Frame& f : s.frames) {
            frames.push_back(&f);
            owner.push_back(&s);
        }
    // Sized before the jobs start, so that each writes its own element and the printout does not
    // depend on the order in which they finish.
    std::vector<FrameOutcome> outcomes(frames.size());
    // The seed comes from the frame's place in the flat list, so adding or removing a set changes
    // the noise of the frames after it.
    forEachScene(static_cast<int>(frames.size()),
                 [&](int i) { outcomes[i] = judgeFrame(*owner[i], *frames[i], static_cast<std::uint64_t>(i) + 1); });
    std::printf("| frames | findGrid refused | grid given, as is: refused / left / measured / table | blurred "
                "copy: refused / left / measured, no worse / measured, worse / table | worst ratio: measured / "
                "table |\n|---|---|---|---|---|\n");
    std::size_t k = 0;
    int frameCount = 0, refused = 0, tableCount = 0, worseCount = 0;
    for (const FrameSet& s : sets) {
        // The four counters are indexed by Given: 0 refused, 1 left, 2 measured, 3 table.
        // Reordering the enumerators would silently swap the printed columns.
        int n = 0, r = 0, asIs[4] = {0, 0, 0, 0}, blurred[4] = {0, 0, 0, 0}, noWorse = 0;
        std::vector<double> measuredRatio, tableRatio;
        // k runs on across the sets and must advance for every frame, also for those skipped by
        // the continue below; otherwise later sets would read the wrong outcomes.
        for (std::size_t i = 0; i < s.frames.size(); ++i, ++k) {
            const FrameOutcome& o = outcomes[k];
            ++n;
            r += o.found.found ? 0 : 1;
            // A grid found here is a failure, so it is printed even when not verbose.
            if (verbose || o.found.found)
                std::printf("%s: %s\n", frames[k]->name.c_str(),
                            o.found.found ? cv::format("FOUND pitch %.2f x %.2f", o.found.grid.pitch.x,
                                                       o.found.grid.pitch.y).c_str()
                                          : o.found.reason.c_str());
            if (!s.withGivenGrid)
                continue;
            ++asIs[static_cast<int>(o.asIs)];
            ++blurred[static_cast<int>(o.blurred)];
            const bool measuredWorse = o.blurred == Given::measured && !o.blurredNoWorse;
            noWorse += o.blurred == Given::measured && o.blurredNoWorse ? 1 : 0;
            if (o.blurred == Given::measured)
                measuredRatio.push_back(o.blurredRatio);
            if (o.blurred == Given::table)
                tableRatio.push_back(o.blurredRatio);
            // Failures are listed without verbose too. A ratio of 0 here means that the blurred
            // copy was not deblurred.
            if (verbose || o.asIs == Given::table || o.blurred == Given::table || measuredWorse)
                std::printf("%s, 10 x 7 given: as is %s (%s); blurred copy %s (%s), ratio %s\n",
                            frames[k]->name.c_str(), givenName(o.asIs), o.asIsReason.c_str(), givenName(o.blurred),
                            o.blurredReason.c_str(), figure(o.blurredRatio).c_str());
        }
        frameCount += n;
        refused += r;
        if (!s.withGivenGrid) {
            std::printf("| %s | %d of %d | not asked | not asked | |\n", s.name.c_str(), r, n);
            continue;
        }
        const int measured = blurred[static_cast<int>(Given::measured)];
        // Counts calls, not frames: a frame deblurred by the table both as it is and as a blurred
        // copy adds 2.
        tableCount += asIs[3] + blurred[3];
        // Only the blurred copies enter, since the frames as they are have no truth to be worse
        // than.
        worseCount += measured - noWorse;
        // The quantile at 1.0 is the largest ratio of the set, taken separately for measured PSFs
        // and for the table.
        std::printf("| %s | %d of %d | %d / %d / %d / %d | %d / %d / %d / %d / %d | %s / %s |\n", s.name.c_str(), r,
                    n, asIs[0], asIs[1], asIs[2], asIs[3], blurred[0], blurred[1], noWorse, measured - noWorse,
                    blurred[3], figure(quantile(measuredRatio, 1.0)).c_str(),
                    figure(quantile(tableRatio, 1.0)).c_str());
    }
    std::printf("all: findGrid refused %d of %d; with a grid given, %d deblurred by the table, %d measured and "
                "made worse\n", refused, frameCount, tableCount, worseCount);
}

}  // namespace

// Prints its findings and returns nothing, so a failure shows in the tables and the closing "all:"
// line alone. The generated sets run in any case, the natural ones only where the images are
// found.
void evaluateRefusals(bool verbose)
{
    std::printf("\nFrames without one lattice, generated (640 x 480 and 1024 x 768): findGrid must refuse every "
                "one; with 10 x 7 cells given over the whole frame, deblur with the defaults must refuse or leave "
                "it no worse (a copy blurred by Gaussian 2 with noise 100, the frame its truth), never deblur by "
                "the table\n");
    printSets(generatedSets(), verbose);
    const std::string root = vispImages();
    if (root.empty()) {
        std::printf("\nNatural images: n/a (visp-images-data is not installed; scripts/evaluate.sh installs it)\n");
        return;
    }
    std::printf("\nNatural images of visp-images-data, the same checks\n");
    printSets(naturalSets(root), verbose);
}

}  // namespace sorvel::bench
