// The fast deconvolution against the straightforward one it replaced, on
// whole calls: every sample within one count, and nearly all identical.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <sorvel/deblur.hpp>

#include "grid_scene.h"
#include "reference_deblur.h"

namespace {

struct Scene {
    int width;
    int height;
    int pitch;
    double noiseToSignal;
};

std::ostream& operator<<(std::ostream& os, const Scene& s)
{
    return os << s.width << "x" << s.height << " pitch " << s.pitch << " K " << s.noiseToSignal;
}

struct Difference {
    int samples = 0;  // how many differ
    int largest = 0;
};

Difference compare(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat delta;
    cv::absdiff(a, b, delta);
    double largest = 0;
    cv::minMaxLoc(delta, nullptr, &largest);
    return {cv::countNonZero(delta), static_cast<int>(largest)};
}

class Equivalence : public ::testing::TestWithParam<Scene> {
protected:
    void SetUp() override
    {
        const Scene s = GetParam();
        sorvel::scene::GridSceneOptions o;
        o.width = s.width;
        o.height = s.height;
        o.pitch = s.pitch;
        std::vector<unsigned short> samples = sorvel::scene::makeGridScene(o);
        scene = cv::Mat(s.height, s.width, CV_16UC1, samples.data()).clone();
        cells = cv::Size(s.width / s.pitch, s.height / s.pitch);
        options.noiseToSignal = s.noiseToSignal;
    }

    cv::Mat fast()
    {
        cv::Mat out;
        const sorvel::Report report = sorvel::deblur(scene, out, cells, {}, options);
        EXPECT_TRUE(report.deconvolved) << "the scene must take the deconvolution path";
        return out;
    }

    cv::Mat reference(int depth = CV_32F)
    {
        return sorvel::reference::deblur(scene, cells, {}, options, depth);
    }

    cv::Mat scene;
    cv::Size cells;
    sorvel::Options options;
};

using SmoothSizes = Equivalence;
using ChirpZSizes = Equivalence;

// Where OpenCV transforms both lengths, the forward spectra are the same to
// the bit and only the inverse transform rounds differently.
TEST_P(SmoothSizes, NearlyAllSamplesIdenticalToTheReference)
{
    const Difference d = compare(fast(), reference());
    EXPECT_LE(d.largest, 1);
    EXPECT_LE(d.samples, static_cast<int>(scene.total() / 1000))
        << d.samples << " of " << scene.total() << " differ";
}

// The reference's own float butterfly for a large prime rounds differently
// from any other exact DFT, so a fraction of a percent of samples differ by
// one count; the fast result must be at least as close as the reference to
// the same steps done in double precision.
TEST_P(ChirpZSizes, WithinOneCountAndNoFurtherFromTheExactResult)
{
    const cv::Mat result = fast();
    const cv::Mat baseline = reference();
    const cv::Mat exact = reference(CV_64F);
    EXPECT_LE(compare(result, baseline).largest, 1);
    const Difference fromExact = compare(result, exact);
    const Difference baselineFromExact = compare(baseline, exact);
    EXPECT_LE(fromExact.largest, 1);
    EXPECT_LE(fromExact.samples, baselineFromExact.samples);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SmoothSizes,
                         ::testing::Values(Scene{96, 80, 16, 0.01}, Scene{64, 64, 16, 0.01},
                                           Scene{160, 120, 16, 0.01}, Scene{128, 128, 16, 0.0},
                                           Scene{1000, 750, 25, 0.01}));

// Rows, columns or both transformed by the chirp-z.
INSTANTIATE_TEST_SUITE_P(Scenes, ChirpZSizes,
                         ::testing::Values(Scene{521, 240, 16, 0.01}, Scene{240, 521, 16, 0.01},
                                           Scene{521, 263, 16, 0.1}));

}  // namespace
