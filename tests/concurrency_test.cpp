// Many calls at once on distinct vectors give exactly the serial results,
// from a host's threads or from inside its own OpenCV loop: the library
// shares nothing between calls that a result could see. A call's own
// passes run on the thread pool, and give the same bits for any thread
// count. Run under ThreadSanitizer too.
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <sorvel/sorveldll.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "grid_scene.h"

// Debian's TBB, under OpenCV's thread pool, is not built with
// ThreadSanitizer, so the synchronisation inside it is invisible: memory it
// clears with memset for one host thread and later for another reads as a
// race. ThreadSanitizer is told to ignore the calls it intercepts from TBB;
// accesses by this library's own code are still checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libtbb.so\n";
}

namespace {

using Samples = std::vector<unsigned short>;

// For the same reason ThreadSanitizer does not see that the host's own
// OpenCV loop starts its iterations after the code before it, nor that it
// joins them: it is told (elsewhere these do nothing).
void handOver(void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(token);
#else
    (void)token;
#endif
}

void takeOver(void* token)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(token);
#else
    (void)token;
#endif
}

struct Job {
    Samples image;
    int width;
    int height;
};

Job makeJob(int width, int height, double blur, int seed)
{
    sorvel::scene::GridSceneOptions o;
    o.width = width;
    o.height = height;
    o.pitch = 16;
    o.blurSigma = blur;
    o.seed = static_cast<std::uint64_t>(seed);
    return {sorvel::scene::makeGridScene(o), width, height};
}

// Scenes of different sizes and seeds, some deconvolved and some already
// sharp, so that the calls take different paths at the same time.
std::vector<Job> makeJobs()
{
    std::vector<Job> jobs;
    for (int i = 0; i < 24; ++i)
        jobs.push_back(makeJob(96 + 16 * (i % 4), 80 + 16 * (i % 3), i % 5 == 0 ? 0.0 : 3.0, i + 1));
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

// How a host runs its calls at once: from threads of its own, or as the
// iterations of its own OpenCV loop (the tool's batch), so that each
// call's passes start inside the pool's arena.
enum class Host { threads, openCvLoop };

class Concurrency : public ::testing::TestWithParam<Host> {};

// The host's loop: one call per iteration.
struct HostLoop : cv::ParallelLoopBody {
    HostLoop(std::vector<Job>& j, std::vector<int>& r) : jobs(j), results(r) {}
    void operator()(const cv::Range& range) const override
    {
        takeOver(&start);
        for (int i = range.start; i < range.end; ++i)
            results[i] = deblur(jobs[i]);
        handOver(&done);
    }
    std::vector<Job>& jobs;
    std::vector<int>& results;
    mutable char start = 0, done = 0;
};

TEST_P(Concurrency, ParallelCallsMatchSerialCalls)
{
    std::vector<Job> serial = makeJobs();
    for (Job& job : serial)
        ASSERT_EQ(deblur(job), 0);

    std::vector<Job> parallel = makeJobs();
    std::vector<int> results(parallel.size(), -1);
    if (GetParam() == Host::threads) {
        std::vector<std::thread> threads;
        const std::size_t workers = 6;
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                for (std::size_t i = w; i < parallel.size(); i += workers)
                    results[i] = deblur(parallel[i]);
            });
        for (auto& t : threads)
            t.join();
    } else {
        HostLoop loop(parallel, results);
        handOver(&loop.start);
        cv::parallel_for_(cv::Range(0, static_cast<int>(parallel.size())), loop);
        takeOver(&loop.done);
    }

    for (std::size_t i = 0; i < parallel.size(); ++i) {
        EXPECT_EQ(results[i], 0) << "job " << i;
        EXPECT_EQ(parallel[i].image, serial[i].image) << "job " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Concurrency, ::testing::Values(Host::threads, Host::openCvLoop),
                         [](const ::testing::TestParamInfo<Host>& row) {
                             return row.param == Host::threads ? "HostThreads" : "HostOpenCvLoop";
                         });

// Only the grouping of a pass's rows and columns into stripes depends on
// the thread count, never what is computed for one of them: a smooth size,
// sizes with large prime factors both ways (Rader and Bluestein stages),
// and an already sharp scene, on one thread, three and all.
TEST(ThreadCount, EveryCountGivesTheSameBits)
{
    auto jobs = [] {
        return std::vector<Job>{makeJob(160, 128, 3.0, 1), makeJob(521, 263, 3.0, 2),
                                makeJob(263, 521, 3.0, 3), makeJob(2039, 64, 3.0, 4),
                                makeJob(144, 96, 0.0, 5)};
    };
    const int all = cv::getNumThreads();
    std::vector<Job> expected = jobs();
    cv::setNumThreads(1);
    for (Job& job : expected)
        ASSERT_EQ(deblur(job), 0);
    for (const int threads : {3, all}) {
        cv::setNumThreads(threads);
        std::vector<Job> got = jobs();
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(deblur(got[i]), 0);
            EXPECT_EQ(got[i].image, expected[i].image) << "job " << i << ", " << threads << " threads";
        }
    }
    cv::setNumThreads(all);
}

}  // namespace
