// The blur map's fit and the tiles that undo a blur that varies: a field
// that rises linearly is fitted exactly through widths that read wrong,
// too few widths make no field, and blended tiles leave no seam.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "pipeline/channels.h"
#include "pipeline/varying_deconvolution.h"
#include "pipeline/varying_psf.h"
#include "psf/blur_map.h"

namespace {

namespace p = sorvel::pipeline;
namespace psf = sorvel::psf;

const cv::Rect kBoard(20, 10, 600, 400);

double rising(cv::Point2d at)
{
    return 1.2 + 2.0 * (at.x - kBoard.x) / kBoard.width + 0.5 * (at.y - kBoard.y) / kBoard.height;
}

// Stretches every 25 pixels over the board, each reading the field where
// it lies; every eleventh reads half as wide again.
std::vector<psf::EdgeWidth> widthsOnTheBoard()
{
    std::vector<psf::EdgeWidth> widths;
    int n = 0;
    for (int y = kBoard.y + 12; y < kBoard.br().y; y += 25)
        for (int x = kBoard.x + 12; x < kBoard.br().x; x += 25, ++n) {
            const cv::Point2d at(x, y);
            widths.push_back({at, {0.0, 8.0}, rising(at) * (n % 11 == 5 ? 1.5 : 1.0), 0.02});
        }
    return widths;
}

TEST(BlurField, LinearRiseIsFittedThroughWidthsThatReadWrong)
{
    const psf::BlurField f = psf::fitBlurField(widthsOnTheBoard(), kBoard);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.measuredCount(), f.sigma.rows * f.sigma.cols);
    for (int j = 0; j < f.sigma.rows; ++j)
        for (int i = 0; i < f.sigma.cols; ++i) {
            const cv::Point2d at(f.x[static_cast<std::size_t>(i)], f.y[static_cast<std::size_t>(j)]);
            EXPECT_NEAR(f.sigma.at<double>(j, i), rising(at), 0.03 * rising(at)) << at;
            EXPECT_LT(f.error.at<double>(j, i), 0.05);
        }
    EXPECT_TRUE(f.varies);
    EXPECT_LT(f.leastAt.x, f.mostAt.x);
    EXPECT_NEAR(psf::fieldAt(f, {320, 210}), rising({320, 210}), 0.02);
}

TEST(BlurField, FewerThanSixWidthsMakeNoField)
{
    std::vector<psf::EdgeWidth> widths = widthsOnTheBoard();
    widths.resize(5);
    EXPECT_TRUE(psf::fitBlurField(widths, kBoard).empty());
}

// Every tile deconvolves a constant to itself, so weights that sum to 1
// give it back everywhere, bands and borders alike, in each colour
// channel and at either scale's levels.
TEST(VaryingDeconvolution, ConstantStaysConstantAcrossTheBlends)
{
    const psf::BlurField field = psf::fitBlurField(widthsOnTheBoard(), kBoard);
    const cv::Size frame(640, 420);
    const cv::Scalar bgr(12000, 30000, 50000);
    for (const bool colour : {false, true})
        for (const sorvel::Edges edges : {sorvel::Edges::tapered, sorvel::Edges::periodic}) {
            p::VaryingPsf plan = p::varyingPsf(field, psf::BlurEstimate(), frame, edges);
            ASSERT_GT(plan.cols * plan.rows, 1);
            p::Request r;
            r.noiseToSignal = 0.01;
            r.edges = edges;
            r.scale = sorvel::Scale::input;
            const cv::Mat image(frame, colour ? CV_16UC3 : CV_16UC1, colour ? bgr : cv::Scalar(30000));
            if (colour)
                r.channels = p::ChannelImage{image, cv::Mat()};
            r.image = p::luminanceOf(image);
            p::chooseTileNoise(plan, r);
            cv::Mat out;
            p::deconvolveVarying(r, plan, out);
            ASSERT_EQ(out.type(), image.type());
            for (int c = 0; c < image.channels(); ++c) {
                cv::Mat channel;
                cv::extractChannel(out, channel, c);
                double least = 0.0, most = 0.0;
                cv::minMaxLoc(channel, &least, &most);
                const double level = colour ? bgr[c] : 30000.0;
                EXPECT_GE(least, level - 1) << "channel " << c;
                EXPECT_LE(most, level + 1) << "channel " << c;
            }
        }
}

}  // namespace
