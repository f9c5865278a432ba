/*
 * Blurs sharp scenes with known kernels, adds camera noise, restores them through the library and
 * prints Markdown tables of the board error against what the true PSF reaches. A Source and a
 * kernel give a Blurred, whose clean image then takes the noise; deblurred() turns one library
 * call into an Outcome in which a cv::Exception counts as a refusal. The run over round blurs
 * stores its results as Case records and filters its tables from them afterwards, while the run
 * over directed blurs gathers ratios blur by blur. Positions in the source, blur and noise lists
 * serve as case labels and enter the noise seeds, so reordering a list changes the figures.
 */
#include "psf_conditions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <sorvel/deblur.hpp>

#include "blur_kernels.h"
#include "camera_noise.h"
#include "lattice_scene.h"
#include "photo_scene.h"
#include "quantile.h"
#include "real_photos.h"
#include "restoration_error.h"

namespace sorvel::bench {

namespace {

using scene::fittedRmsError;

// A sharp scene to blur, with its board.
struct Source {
    std::string name;
    // Decides which of the two fields below blurredSource() reads: the photo when true, the seed
    // otherwise.
    bool real = false;
    RealPhoto photo;          // a real one's
    std::uint64_t seed = 0;   // a photo-like board's
};

// The scene blurred by `kernel`, before the noise, and its truth.
struct Blurred {
    cv::Mat sharp, clean, board;
    std::vector<cv::Point> corners;
    cv::Size cells;
};

// A photograph is filtered here, while a photo-like board is rendered with the kernel, so its
// sharp and clean images come from one call and share their geometry.
Blurred blurredSource(const Source& s, const cv::Mat& kernel)
{
    Blurred b;
    if (s.real) {
        b.sharp = s.photo.sharp;
        // Float output keeps the fractions, so no rounding comes in before the noise is added.
        // filter2D correlates rather than convolves; the two agree only for a kernel symmetric
        // about its centre, so a lopsided one would need flipping first. The mirrored border keeps
        // the frame's edge from darkening.
        cv::filter2D(s.photo.sharp, b.clean, CV_32F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REFLECT);
        b.board = s.photo.board;
        b.corners = s.photo.corners;
        b.cells = s.photo.cells;
        return b;
    }
    const scene::PhotoScene p = scene::renderPhotoScene(kernel, s.seed);
    b.sharp = p.sharp;
    b.clean = p.clean;
    b.board = p.board;
    b.corners = p.corners;
    b.cells = p.cells;
    return b;
}

// Photographs come first and the boards follow, numbered from 1. With `scenes` at 0 or below only
// the photographs remain.
std::vector<Source> sources(int scenes)
{
    std::vector<Source> all;
    for (RealPhoto& p : dotGridPhotos()) {
        Source s;
        s.name = p.name;
        s.real = true;
        // The name is copied before this move, which leaves p with unspecified contents; p must
        // not be read afterwards.
        s.photo = std::move(p);
        all.push_back(std::move(s));
    }
    for (int i = 1; i <= scenes; ++i) {
        Source s;
        s.name = cv::format("photo-like %d", i);
        // The cast comes first so that the product is formed in 64 bits. Board 1 gets 104746 and
        // board 2 gets 209475.
        s.seed = static_cast<std::uint64_t>(i) * 104729u + 17u;
        all.push_back(std::move(s));
    }
    return all;
}

struct Blur {
    std::string name;
    cv::Mat kernel;
    // The true shape, which the measured one is held against; it also selects whether a report's
    // radius or sigma is compared with `width`.
    bool disc = false;
    double width = 0.0;  // a Gaussian's sigma or a disc's radius
};

std::vector<Blur> roundBlurs()
{
    std::vector<Blur> b;
    for (const double s : {1.5, 2.5, 3.5})
        b.push_back({cv::format("Gaussian %.1f", s), scene::gaussianBlurKernel(s), false, s});
    for (const double r : {2.0, 3.5, 5.0})
        b.push_back({cv::format("disc %.1f", r), scene::discBlurKernel(r), true, r});
    return b;
}

// evaluateConditions() picks the white noise of 100 by its position, index 1, so a new entry
// belongs after it. The quality given here is replaced case by case there.
std::vector<CameraNoise> noises()
{
    return {{NoiseKind::white, 30.0, 0.0, 90, "30"},
            {NoiseKind::white, 100.0, 0.0, 90, "100"},
            {NoiseKind::white, 300.0, 0.0, 90, "300"},
            {NoiseKind::shotRead, 30.0, 1.8, 90, "shot + read"},
            {NoiseKind::eightBit, 30.0, 0.0, 90, "8-bit"},
            {NoiseKind::jpeg, 100.0, 0.0, 90, "JPEG 70-95"}};
}

// The constant Ks of the reference: half decades from 1e-6 to 1.
std::vector<double> constantKs()
{
    std::vector<double> k;
    // Counting whole steps rather than adding to a running exponent makes sure that both ends are
    // included: i = 0 gives 1e-6, i = 1 about 3.16e-6 and i = 12 gives 1, 13 values in all.
    for (int i = 0; i <= 12; ++i)
        k.push_back(std::pow(10.0, -6.0 + 0.5 * i));
    return k;
}

// After a refusal only `refused` and `reason` are filled in; the report and the error keep their
// defaults and carry no measurement.
struct Outcome {
    bool refused = false;
    std::string reason;
    Report report;
    double error = 0.0;
};

// The board's cells and corners are handed over, so the outcome reflects the PSF and K and not the
// search for the grid. Only cv::Exception is taken as a refusal; another exception type passes
// through to the caller.
Outcome deblurred(const cv::Mat& input, const Blurred& b, const Options& o)
{
    Outcome out;
    cv::Mat result;
    try {
        out.report = deblur(input, result, b.cells, b.corners, o);
    } catch (const cv::Exception& e) {
        out.refused = true;
        // `err` is the bare description, without the function, file and line that what() adds, so
        // it fits into a table row.
        out.reason = e.err;
        return out;
    }
    out.error = fittedRmsError(result, b.sharp, b.board);
    return out;
}

// The true PSF with the best constant K, and with the K the library chooses.
struct Reference {
    double best = HUGE_VAL, bestK = 0.0, chosen = 0.0;
};

// Runs the library with the true kernel once for each constant K and once more with the automatic
// K, which makes 14 deblurs per case and most of the running time.
Reference reference(const cv::Mat& input, const Blurred& b, const cv::Mat& kernel)
{
    Reference r;
    Options o;
    o.kernel = kernel;
    for (const double k : constantKs()) {
        o.noiseToSignal = k;
        const double e = deblurred(input, b, o).error;
        // The Ks ascend, so the strict comparison keeps the smaller one on a tie. A NaN error
        // compares false and cannot become the best.
        if (e < r.best) {
            r.best = e;
            r.bestK = k;
        }
    }
    // The kernel stays in `o`, so the gap between `chosen` and `best` comes from K alone.
    o.noiseToSignal = kAutoNoiseToSignal;
    r.chosen = deblurred(input, b, o).error;
    return r;
}

struct Case {
    int source = 0, blur = 0, noise = 0;
    bool real = false, refused = false, shapeRight = false;
    // Board errors in the image's own units, except bestK, which is the constant K that gave
    // `best`. They are divided only in ratios(), so one record serves several comparisons.
    double input = 0, library = 0, best = 0, bestK = 0, chosen = 0;
    Report report;
};

// The member pointers name the two errors to divide: library 12 over best 10 gives 1.2. Refused
// cases are left out because their library error is still 0 and would read as a perfect result.
// They are left out of chosen over best as well, so the columns of a row cover the same cases.
std::vector<double> ratios(const std::vector<Case>& cases, double Case::*num, double Case::*den)
{
    std::vector<double> v;
    for (const Case& c : cases)
        if (!c.refused)
            v.push_back(c.*num / c.*den);
    return v;
}

template <class Keep>
std::vector<Case> only(const std::vector<Case>& cases, Keep keep)
{
    std::vector<Case> v;
    std::copy_if(cases.begin(), cases.end(), std::back_inserter(v), keep);
    return v;
}

// The case count includes refusals while the quantiles do not, so a row with many refusals rests
// on fewer values than its count suggests. Quantile 1.0 is the worst case.
void printConditionRow(const std::string& label, const std::vector<Case>& c)
{
    const std::vector<double> lib = ratios(c, &Case::library, &Case::best);
    const std::vector<double> in = ratios(c, &Case::library, &Case::input);
    const std::vector<double> chosen = ratios(c, &Case::chosen, &Case::best);
    const long refused = std::count_if(c.begin(), c.end(), [](const Case& x) { return x.refused; });
    // Counts cases in which the library took off less than 5 % of the input's error: 0.97 counts,
    // and so does 1.2, where the result is worse than the input.
    const long above = std::count_if(in.begin(), in.end(), [](double r) { return r > 0.95; });
    std::printf("| %s | %zu | %.3f / %.3f / %.3f | %.3f / %.3f | %ld | %ld | %.3f / %.3f |\n",
                label.c_str(), c.size(), quantile(lib, 0.5), quantile(lib, 0.9), quantile(lib, 1.0),
                quantile(in, 0.5), quantile(in, 1.0), above, refused, quantile(chosen, 0.5),
                quantile(chosen, 0.9));
}

}  // namespace

void evaluateConditions(int scenes, bool listCases)
{
    const std::vector<Source> all = sources(scenes);
    const std::vector<Blur> blurs = roundBlurs();
    const std::vector<CameraNoise> conditions = noises();
    const int qualities[] = {70, 80, 90, 95};
    std::vector<Case> cases;
    for (std::size_t si = 0; si < all.size(); ++si)
        for (std::size_t bi = 0; bi < blurs.size(); ++bi) {
            // Blurred once outside the noise loop, so the six conditions work on the same clean
            // image and differ by their noise.
            const Blurred b = blurredSource(all[si], blurs[bi].kernel);
            for (std::size_t ni = 0; ni < conditions.size(); ++ni) {
                CameraNoise noise = conditions[ni];
                // Steps through the qualities with source and blur but not with noise: source 1
                // with blur 2 takes index 3, quality 95. The JPEG row thus mixes all four.
                noise.quality = qualities[(si + bi) % 4];
                // Source 2, blur 3, noise 4 gives seed 2035. Seeds stay distinct while there are
                // at most 10 noises and 100 blurs; longer lists need wider factors.
                const cv::Mat input = addCameraNoise(b.clean, noise, 1000 * si + 10 * bi + ni + 1);
                Case c;
                c.source = static_cast<int>(si);
                c.blur = static_cast<int>(bi);
                c.noise = static_cast<int>(ni);
                c.real = all[si].real;
                c.input = fittedRmsError(input, b.sharp, b.board);
                const Outcome lib = deblurred(input, b, Options());
                c.refused = lib.refused;
                c.library = lib.error;
                c.report = lib.report;
                const bool disc = lib.report.psfShape == PsfShape::disc;
                // A matching shape is not enough: the PSF must also have been measured from the
                // image, and a refusal, whose report holds only defaults, never counts.
                c.shapeRight = !lib.refused && lib.report.psfModel == PsfModel::measured && disc == blurs[bi].disc;
                const Reference r = reference(input, b, blurs[bi].kernel);
                c.best = r.best;
                c.bestK = r.bestK;
                c.chosen = r.chosen;
                if (listCases)
                    std::printf("%s | %s | %s | library / best K %.3f, true PSF with the K chosen / best K %.3f, library / "
                                "input %.3f | best K %.2g | K %.3g |f|^%.2f, noise %.1f | shape %d, radius %.2f, sigma %.2f\n",
                                all[si].name.c_str(), blurs[bi].name.c_str(), noise.name.c_str(), c.library / c.best,
                                c.chosen / c.best, c.library / c.input, c.bestK, lib.report.noiseToSignal,
                                lib.report.noiseExponent, lib.report.noiseSigma, int(lib.report.psfShape),
                                lib.report.psfRadius, lib.report.psfSigma);
                if (lib.refused)
                    std::printf("refused: %s, %s, noise %s: %s\n", all[si].name.c_str(), blurs[bi].name.c_str(),
                                noise.name.c_str(), lib.reason.c_str());
                cases.push_back(c);
            }
        }
    const int reals = static_cast<int>(std::count_if(all.begin(), all.end(), [](const Source& s) { return s.real; }));
    std::printf("\n%d real photographs and %d photo-like boards, %zu blurs, the defaults with the board "
                "given: board error over the best constant K's with the true PSF (median / 90th percentile / "
                "worst), over the input's (median / worst), cases above 0.95 of the input, refused; the "
                "true PSF with the K chosen over the best constant K (median / 90th percentile)\n",
                reals, scenes, blurs.size());
    std::printf("| noise | cases | library / best K | library / input | above 0.95 | refused | true PSF, K "
                "chosen / best K |\n|---|---|---|---|---|---|---|\n");
    for (std::size_t ni = 0; ni < conditions.size(); ++ni) {
        printConditionRow(conditions[ni].name, only(cases, [&](const Case& c) { return c.noise == int(ni); }));
        if (reals > 0)
            printConditionRow(conditions[ni].name + ", real",
                              only(cases, [&](const Case& c) { return c.noise == int(ni) && c.real; }));
    }
    printConditionRow("all", cases);

    // The disc-blurred and Gaussian-blurred boards at noise 100, and the
    // noise read on 8-bit frames.
    auto atNoise100 = [&](bool disc) {
        // Index 1 is the white noise of 100 in noises(). The width limit drops the disc of radius
        // 5 and leaves 2 and 3.5, the radii named in the printed line; Gaussians are not limited.
        return only(cases, [&](const Case& c) {
            return c.noise == 1 && blurs[static_cast<std::size_t>(c.blur)].disc == disc &&
                   (!disc || blurs[static_cast<std::size_t>(c.blur)].width <= 3.5);
        });
    };
    const std::vector<Case> discs = atNoise100(true), gaussians = atNoise100(false);
    const long discsFound = std::count_if(discs.begin(), discs.end(), [](const Case& c) { return c.shapeRight; });
    double leastEightBit = HUGE_VAL;
    // The 8-bit frames are found by exclusion, neither white nor shot and read, which leaves 8-bit
    // and JPEG. A further noise kind would be counted among them unless excluded here. With no
    // such case the minimum prints as infinity.
    for (const Case& c : cases)
        if (!c.refused && conditions[static_cast<std::size_t>(c.noise)].kind != NoiseKind::white &&
            conditions[static_cast<std::size_t>(c.noise)].kind != NoiseKind::shotRead)
            leastEightBit = std::min(leastEightBit, c.report.noiseSigma);
    std::printf("\nAt noise 100: discs of radius 2 and 3.5 found in %ld of %zu, board error over the input's "
                "%.3f (median); Gaussians %.3f. The least noise read on 8-bit frames: %.1f counts (their "
                "rounding: 74.2)\n",
                discsFound, discs.size(), quantile(ratios(discs, &Case::library, &Case::input), 0.5),
                quantile(ratios(gaussians, &Case::library, &Case::input), 0.5), leastEightBit);

    std::printf("\nPer blur and noise: shape right, width measured (median), board error over the input's "
                "(median), library over the best constant K (median), the best K (median), the K chosen (median "
                "k, exponent), the noise read (median)\n| blur | noise | shape right | width | library / input | "
                "library / best K | best K | K chosen | exponent | noise read |\n"
                "|---|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t bi = 0; bi < blurs.size(); ++bi)
        for (std::size_t ni = 0; ni < conditions.size(); ++ni) {
            const std::vector<Case> c =
                only(cases, [&](const Case& x) { return x.blur == int(bi) && x.noise == int(ni); });
            std::vector<double> width, bestK, k, exponent, noise;
            int right = 0, measured = 0;
            for (const Case& x : c) {
                // Taken before the refusal check, since the reference with the true PSF is worked
                // out whether or not the library accepted the case.
                bestK.push_back(x.bestK);
                if (x.refused)
                    continue;
                // Counts cases that were not refused, whichever PSF model the library ended up
                // using.
                ++measured;
                right += x.shapeRight;
                // The field follows the true shape, not the one found, so that the median can be
                // read against the width in the blur's name.
                width.push_back(blurs[bi].disc ? x.report.psfRadius : x.report.psfSigma);
                k.push_back(x.report.noiseToSignal);
                exponent.push_back(x.report.noiseExponent);
                noise.push_back(x.report.noiseSigma);
            }
            std::printf("| %s | %s | %d of %d | %.2f | %.3f | %.3f | %.2g | %.3g | %.2f | %.0f |\n",
                        blurs[bi].name.c_str(), conditions[ni].name.c_str(), right, measured,
                        quantile(width, 0.5), quantile(ratios(c, &Case::library, &Case::input), 0.5),
                        quantile(ratios(c, &Case::library, &Case::best), 0.5), quantile(bestK, 0.5),
                        quantile(k, 0.5), quantile(exponent, 0.5), quantile(noise, 0.5));
        }
}

namespace {

// A blur that differs by direction, on every source at noise 100.
struct DirectedBlur {
    std::string name;
    cv::Mat kernel;
};

// The names repeat the kernel arguments by hand and are what the table prints, so both must be
// changed together.
std::vector<DirectedBlur> directedBlurs()
{
    return {{"motion 9 px, horizontal", scene::motionBlurKernel(9.0, 0.0)},
            {"motion 9 px at 30 deg", scene::motionBlurKernel(9.0, 30.0)},
            {"Gaussian 1 x 4 px", scene::ellipticBlurKernel(1.0, 4.0, 0.0)},
            {"Gaussian 1.5 x 3 px at 30 deg", scene::ellipticBlurKernel(1.5, 3.0, 30.0)}};
}

const char* shapeName(PsfShape s)
{
    switch (s) {
    case PsfShape::disc: return "disc";
    case PsfShape::kernel: return "kernel";
    case PsfShape::motion: return "motion";
    default: return "Gaussian";
    }
}

// Chessboards of known lattice turned by `angle`, blurred by a Gaussian:
// the shape and width measured from the image alone.
void boardsAtAnAngle(double angle)
{
    std::printf("\nChessboards turned by %.0f deg, Gaussian blur, noise 100, the image alone: the shape "
                "and the widths measured\n| sigma | pitch | shape | sigma measured | second sigma | "
                "angle |\n|---|---|---|---|---|---|\n",
                angle);
    for (const double sigma : {1.5, 2.5, 3.5})
        for (const double pitch : {24.0, 40.0}) {
            // Sets no noise level, so the 100 in the heading relies on the scene's default.
            scene::LatticeScene l;
            l.pattern = scene::LatticePattern::chessboard;
            l.size = {640, 480};
            l.clutter = false;
            l.pitch = pitch;
            l.angleDeg = angle;
            l.blurSigma = sigma;
            Options o;
            o.psf = PsfModel::measured;
            // The try sits inside the loops, so a refused board costs one row and the table goes
            // on.
            try {
                const Report r = measure(scene::renderLatticeScene(l).image, o);
                std::printf("| %.1f | %.0f | %s | %.2f | %.2f | %.1f |\n", sigma, pitch, shapeName(r.psfShape),
                            r.psfSigma, r.psfSigma2, r.psfAngle);
            } catch (const cv::Exception& e) {
                std::printf("| %.1f | %.0f | refused: %s | | | |\n", sigma, pitch, e.err.c_str());
            }
        }
}

}  // namespace

void evaluateDirections(int scenes, bool listCases)
{
    boardsAtAnAngle(45.0);
    boardsAtAnAngle(30.0);
    const std::vector<Source> all = sources(scenes);
    // Left at its defaults, which the heading states as noise 100; a changed default has to be
    // carried over to the text.
    CameraNoise noise;
    std::printf("\nBlurs that differ by direction, %zu sources, noise 100, the defaults with the board given: "
                "the shape measured, undone (board error over the input's, median / worst) or refused; the "
                "true PSF with the K chosen beside it\n| blur | undone | refused | shapes | library / input | "
                "true PSF / input |\n|---|---|---|---|---|---|\n",
                all.size());
    for (const DirectedBlur& blur : directedBlurs()) {
        std::vector<double> lib, truth;
        int refused = 0;
        std::string reasons;
        // Indexed by the numeric value of PsfShape, which must stay between 0 and 3. A further
        // shape needs a larger array and its own entry in the printed row.
        int counts[4] = {0, 0, 0, 0};
        for (std::size_t si = 0; si < all.size(); ++si) {
            const Blurred b = blurredSource(all[si], blur.kernel);
            // The seed depends on the source alone, so the four blurs of one source are given the
            // same one.
            const cv::Mat input = addCameraNoise(b.clean, noise, 7000 + si);
            const double in = fittedRmsError(input, b.sharp, b.board);
            const Outcome o = deblurred(input, b, Options());
            Options t;
            t.kernel = blur.kernel;
            // Pushed before the refusal check, so the true-PSF columns cover every source while
            // the library's cover only those it undid: with 3 of 15 refused, 15 values stand
            // against 12.
            truth.push_back(deblurred(input, b, t).error / in);
            if (o.refused) {
                ++refused;
                if (reasons.empty())
                    reasons = o.reason;
                // Skips the shape count too, since a refused outcome still carries the default
                // shape and would be counted under it.
                continue;
            }
            lib.push_back(o.error / in);
            ++counts[static_cast<int>(o.report.psfShape)];
            if (listCases)
                std::printf("%s | %s | library / input %.3f, true PSF / input %.3f | %s, sigma %.2f x %.2f at "
                            "%.1f deg, length %.2f, lens %.2f | K %.3g |f|^%.2f\n",
                            all[si].name.c_str(), blur.name.c_str(), o.error / in, truth.back(),
                            shapeName(o.report.psfShape), o.report.psfSigma, o.report.psfSigma2, o.report.psfAngle,
                            o.report.motionLength, o.report.lensSigma, o.report.noiseToSignal,
                            o.report.noiseExponent);
        }
        std::printf("| %s | %zu | %d | Gaussian %d, disc %d, motion %d | %.3f / %.3f | %.3f / %.3f |\n",
                    blur.name.c_str(), lib.size(), refused, counts[static_cast<int>(PsfShape::gaussian)],
                    counts[static_cast<int>(PsfShape::disc)], counts[static_cast<int>(PsfShape::motion)],
                    quantile(lib, 0.5), quantile(lib, 1.0), quantile(truth, 0.5), quantile(truth, 1.0));
        if (!reasons.empty())
            std::printf("  (refused, for instance: %s)\n", reasons.c_str());
    }
}

}  // namespace sorvel::bench
