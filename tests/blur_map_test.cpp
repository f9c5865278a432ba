// The blur across the frame: the map sorvel::measure reports on a
// chessboard whose blur rises across it or from its centre, and the PSF
// that varies with it, against one measured PSF; a uniform blur, which the
// default must not make worse.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "camera_scene.h"
#include "pattern_scene.h"
#include "restoration_error.h"
#include "test_support.h"

namespace {

using sorvel::scene::CameraBlur;
using sorvel::scene::CameraBlurKind;

struct Blurred {
    cv::Mat image, sharp, sigmaMap, board;
};

// A 480 x 360 chessboard of 24-pixel cells, turned 10 degrees, blurred by
// `blur` with noise 100; the board error is judged away from the frame's
// border, where the taper works.
Blurred chessboard(const CameraBlur& blur)
{
    sorvel::scene::PatternScene s;
    s.size = {480, 360};
    s.pitch = 24.0;
    s.angleDeg = 10.0;
    sorvel::scene::CameraNoise noise;
    noise.kind = sorvel::scene::CameraNoiseKind::gaussian;
    noise.sigma = 100.0;
    Blurred b;
    b.image = sorvel::scene::takePatternPicture(s, blur, noise, 7, &b.sharp, &b.sigmaMap);
    b.board = cv::Mat::zeros(b.image.size(), CV_8UC1);
    b.board(cv::Rect(40, 40, 400, 280)).setTo(255);
    return b;
}

CameraBlur blurOf(CameraBlurKind kind, double size, double size2 = 0.0)
{
    CameraBlur b;
    b.kind = kind;
    b.size = size;
    b.size2 = size2;
    return b;
}

double boardError(const Blurred& b, const sorvel::Options& o, sorvel::Report* report = nullptr)
{
    cv::Mat out;
    const sorvel::Report r = sorvel::deblur(b.image, out, o);
    if (report)
        *report = r;
    return sorvel::scene::fittedRmsError(out, b.sharp, b.board);
}

sorvel::Options withPsf(sorvel::PsfModel model)
{
    sorvel::Options o;
    o.psf = model;
    return o;
}

struct Varying {
    const char* name;
    CameraBlur blur;
};

class VaryingBlur : public ::testing::TestWithParam<Varying> {};

// Half or more of the regions measured, 90 % of them within 10 % of the
// blur the scene was given there (the area-sampled board is sharp).
TEST_P(VaryingBlur, MapMeasuresTheSigmaWhereItIs)
{
    const Blurred b = chessboard(GetParam().blur);
    const sorvel::BlurMap map = sorvel::measure(b.image).blurMap;
    ASSERT_FALSE(map.x.empty());
    ASSERT_EQ(map.sigma.rows, static_cast<int>(map.y.size()));
    ASSERT_EQ(map.sigma.cols, static_cast<int>(map.x.size()));
    EXPECT_TRUE(map.varies);
    EXPECT_FALSE(map.edges.empty());
    int measured = 0, within = 0;
    for (int j = 0; j < map.sigma.rows; ++j)
        for (int i = 0; i < map.sigma.cols; ++i) {
            const double s = map.sigma.at<double>(j, i);
            if (std::isnan(s))
                continue;
            ++measured;
            const double truth = b.sigmaMap.at<float>(cvRound(map.y[static_cast<std::size_t>(j)]),
                                                      cvRound(map.x[static_cast<std::size_t>(i)]));
            within += std::abs(s - truth) <= 0.1 * truth ? 1 : 0;
            EXPECT_TRUE(std::isfinite(map.error.at<double>(j, i)));
        }
    EXPECT_GE(2 * measured, map.sigma.rows * map.sigma.cols);
    EXPECT_GE(within, 0.9 * measured);
}

// The default deconvolves with a PSF that varies, as the option forces it,
// and leaves less of the error than one measured PSF; the measured model
// takes the map's median instead of refusing the edges' disagreement.
TEST_P(VaryingBlur, DefaultUndoesItBetterThanOnePsf)
{
    const Blurred b = chessboard(GetParam().blur);
    sorvel::Report automatic, forced, one;
    const double byDefault = boardError(b, {}, &automatic);
    const double byOption = boardError(b, withPsf(sorvel::PsfModel::varying), &forced);
    const double byOne = boardError(b, withPsf(sorvel::PsfModel::measured), &one);
    EXPECT_EQ(automatic.psfModel, sorvel::PsfModel::varying) << automatic.psfReason;
    EXPECT_EQ(forced.psfModel, sorvel::PsfModel::varying);
    EXPECT_EQ(byDefault, byOption);
    EXPECT_EQ(one.psfModel, sorvel::PsfModel::measured);
    EXPECT_LT(byDefault, 0.9 * byOne);
    const double input = sorvel::scene::fittedRmsError(b.image, b.sharp, b.board);
    EXPECT_LT(byDefault, 0.6 * input);
}

// Each colour channel is deconvolved by the tiles with its own K: a
// neutral colour image gives the grey image's result in every channel.
TEST_P(VaryingBlur, NeutralColourGivesTheGreyResultInEveryChannel)
{
    const Blurred b = chessboard(GetParam().blur);
    cv::Mat grey, colour, bgr;
    const sorvel::Report greyReport = sorvel::deblur(b.image, grey);
    cv::merge(std::vector<cv::Mat>{b.image, b.image, b.image}, bgr);
    const sorvel::Report colourReport = sorvel::deblur(bgr, colour);
    EXPECT_EQ(colourReport.psfModel, sorvel::PsfModel::varying);
    EXPECT_EQ(colourReport.channelNoiseToSignal.size(), 3u);
    EXPECT_EQ(colourReport.noiseToSignal, greyReport.noiseToSignal);
    ASSERT_EQ(colour.type(), CV_16UC3);
    for (int c = 0; c < 3; ++c) {
        cv::Mat channel;
        cv::extractChannel(colour, channel, c);
        EXPECT_EQ(cv::norm(channel, grey, cv::NORM_INF), 0.0) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, VaryingBlur,
                         ::testing::Values(Varying{"Linear1To3point5", blurOf(CameraBlurKind::linear, 1.0, 3.5)},
                                           Varying{"Radial1To3", blurOf(CameraBlurKind::radial, 1.0, 3.0)}),
                         sorvel::test::RowName());

// A uniform blur: a map that does not vary, the default's one measured
// PSF; forced to vary, the tiles restore as well as one PSF.
TEST(VaryingBlur, UniformBlurIsNotMadeWorse)
{
    const Blurred b = chessboard(blurOf(CameraBlurKind::gaussian, 2.0));
    sorvel::Report automatic, forced;
    const double byDefault = boardError(b, {}, &automatic);
    const double byOption = boardError(b, withPsf(sorvel::PsfModel::varying), &forced);
    const double byOne = boardError(b, withPsf(sorvel::PsfModel::measured));
    EXPECT_FALSE(automatic.blurMap.varies);
    EXPECT_EQ(automatic.psfModel, sorvel::PsfModel::measured) << automatic.psfReason;
    EXPECT_LE(byDefault, 1.02 * byOne);
    EXPECT_EQ(forced.psfModel, sorvel::PsfModel::varying);
    EXPECT_LE(byOption, 1.02 * byOne);
}

// Nothing to map: a frame without a lattice is refused with the reason.
TEST(VaryingBlur, FrameWithoutALatticeIsRefused)
{
    const cv::Mat flat(200, 240, CV_16UC1, cv::Scalar(20000));
    cv::Mat out;
    try {
        sorvel::deblur(flat, out, withPsf(sorvel::PsfModel::varying));
        ADD_FAILURE() << "no refusal";
    } catch (const sorvel::Exception& e) {
        EXPECT_EQ(e.error(), sorvel::Error::noGrid) << e.err;
        EXPECT_NE(e.err.find("lattice"), std::string::npos) << e.err;
    }
    EXPECT_TRUE(out.empty());
}

}  // namespace
