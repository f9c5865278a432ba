// Many calls at once on distinct vectors give exactly the serial results:
// the library shares nothing between calls. Run under ThreadSanitizer too.
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sorvel/sorveldll.h>

#include "grid_scene.h"

namespace {

using Samples = std::vector<unsigned short>;

struct Job {
    Samples image;
    int width;
    int height;
};

// Scenes of different sizes and seeds, some deconvolved and some already
// sharp, so that the calls take different paths at the same time.
std::vector<Job> makeJobs()
{
    std::vector<Job> jobs;
    for (int i = 0; i < 24; ++i) {
        sorvel::scene::GridSceneOptions o;
        o.width = 96 + 16 * (i % 4);
        o.height = 80 + 16 * (i % 3);
        o.pitch = 16;
        o.blurSigma = i % 5 == 0 ? 0.0 : 3.0;
        o.seed = static_cast<std::uint64_t>(i + 1);
        jobs.push_back({sorvel::scene::makeGridScene(o), o.width, o.height});
    }
    return jobs;
}

int deblur(Job& job)
{
    Csorveldll lib;
    Samples background;
    std::vector<ostrel::AlgorithmPoint> corners = {
        {0, 0}, {job.width, 0}, {job.width, job.height}, {0, job.height}};
    return lib.SorvelProc_WNR(job.image, background, ostrel::HVSize(job.width, job.height),
                              ostrel::HVSize(job.width / 16, job.height / 16), corners, 0.0, 0.01);
}

TEST(Concurrency, ParallelCallsMatchSerialCalls)
{
    std::vector<Job> serial = makeJobs();
    for (Job& job : serial)
        ASSERT_EQ(deblur(job), 0);

    std::vector<Job> parallel = makeJobs();
    std::vector<int> results(parallel.size(), -1);
    std::vector<std::thread> threads;
    const std::size_t workers = 6;
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (std::size_t i = w; i < parallel.size(); i += workers)
                results[i] = deblur(parallel[i]);
        });
    for (auto& t : threads)
        t.join();

    for (std::size_t i = 0; i < parallel.size(); ++i) {
        EXPECT_EQ(results[i], 0) << "job " << i;
        EXPECT_EQ(parallel[i].image, serial[i].image) << "job " << i;
    }
}

}  // namespace
