// The fast deconvolution against the straightforward one it replaced, on
// whole calls: every sample within one count, and nearly all identical.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "entry/deblur.h"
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
    std::size_t samples = 0;  // how many differ
    int largest = 0;
};

Difference compare(const std::vector<unsigned short>& a, const std::vector<unsigned short>& b)
{
    Difference d;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int delta = std::abs(int(a[i]) - int(b[i]));
        d.samples += delta != 0;
        d.largest = std::max(d.largest, delta);
    }
    return d;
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
        scene = sorvel::scene::makeGridScene(o);
        corners = {{0, 0}, {s.width, 0}, {s.width, s.height}, {0, s.height}};
        grid = ostrel::HVSize(s.width / s.pitch, s.height / s.pitch);
        size = ostrel::HVSize(s.width, s.height);
    }

    std::vector<unsigned short> fast()
    {
        std::vector<unsigned short> out = scene;
        sorvel::entry::DeblurReport report;
        EXPECT_EQ(sorvel::entry::deblur(out, {}, size, grid, corners, GetParam().noiseToSignal,
                                        &report),
                  sorvel::entry::DeblurStatus::ok);
        EXPECT_TRUE(report.psf.deconvolve) << "the scene must take the deconvolution path";
        return out;
    }

    std::vector<unsigned short> reference(int depth = CV_32F)
    {
        std::vector<unsigned short> out = scene;
        sorvel::reference::deblur(out, {}, size, grid, corners, GetParam().noiseToSignal, depth);
        return out;
    }

    std::vector<unsigned short> scene;
    std::vector<ostrel::AlgorithmPoint> corners;
    ostrel::HVSize grid, size;
};

using SmoothSizes = Equivalence;
using ChirpZSizes = Equivalence;

// Where OpenCV transforms both lengths, the forward spectra are the same to
// the bit and only the inverse transform rounds differently.
TEST_P(SmoothSizes, NearlyAllSamplesIdenticalToTheReference)
{
    const Difference d = compare(fast(), reference());
    EXPECT_LE(d.largest, 1);
    EXPECT_LE(d.samples, scene.size() / 1000) << d.samples << " of " << scene.size() << " differ";
}

// The reference's own float butterfly for a large prime rounds differently
// from any other exact DFT, so a fraction of a percent of samples differ by
// one count; the fast result must be at least as close as the reference to
// the same steps done in double precision.
TEST_P(ChirpZSizes, WithinOneCountAndNoFurtherFromTheExactResult)
{
    const std::vector<unsigned short> result = fast();
    const std::vector<unsigned short> baseline = reference();
    const std::vector<unsigned short> exact = reference(CV_64F);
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
