// The work matrices kept between calls: a call's result never depends on
// what its block held, and the pool holds no more than it should.
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "dft/work_pool.h"
#include "pipeline/deconvolution_stage.h"

namespace dft = sorvel::dft;
namespace p = sorvel::pipeline;

namespace {

cv::Mat deconvolved(const cv::Mat& image, sorvel::Edges edges)
{
    cv::Mat out(image.size(), CV_16UC1);
    p::deconvolveInto(image, cv::Mat(), sorvel::psf::separableGaussian({9, 6.0}), {0.01}, edges,
                      sorvel::Scale::full, out);
    return out;
}

// A block left full of NaN by an earlier lease, larger than the call
// needs, is the one the call takes over: the result is that of a fresh one.
TEST(WorkPool, ResultDoesNotDependOnWhatTheBlockHeld)
{
    cv::Mat image(37, 61, CV_16UC1);
    cv::randu(image, 0, 40000);
    for (const sorvel::Edges edges : {sorvel::Edges::periodic, sorvel::Edges::tapered}) {
        dft::releaseIdleWorkMatrices();
        const cv::Mat fresh = deconvolved(image, edges);
        dft::releaseIdleWorkMatrices();
        {
            dft::PooledMatrix stale(64, 80);
            stale.mat().setTo(std::numeric_limits<float>::quiet_NaN());
        }
        EXPECT_EQ(dft::idleWorkMatrixFloats(), 64u * 80u);
        EXPECT_EQ(cv::norm(deconvolved(image, edges), fresh, cv::NORM_INF), 0.0);
    }
}

// Leases held at once get blocks of their own; a lease that no idle block
// fits frees the largest idle one, so there are never more blocks than
// leases held at once; releaseIdleWorkMatrices frees what none holds.
TEST(WorkPool, BlocksAreOwnedOnceAndReleasedOnDemand)
{
    dft::releaseIdleWorkMatrices();
    {
        dft::PooledMatrix a(10, 1024), b(10, 1024);
        EXPECT_NE(a.mat().data, b.mat().data);
        EXPECT_EQ(a.mat().size(), cv::Size(1024, 10));
    }
    EXPECT_EQ(dft::idleWorkMatrixFloats(), 2u * 10 * 1024);
    { dft::PooledMatrix large(30, 1024); }
    EXPECT_EQ(dft::idleWorkMatrixFloats(), (10u + 30) * 1024);
    {
        dft::PooledMatrix small(5, 1024);
        EXPECT_EQ(dft::idleWorkMatrixFloats(), 30u * 1024);
    }
    dft::releaseIdleWorkMatrices();
    EXPECT_EQ(dft::idleWorkMatrixFloats(), 0u);
}

}  // namespace
