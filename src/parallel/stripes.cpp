#include "parallel/stripes.h"

#if SORVEL_HAVE_TBB
#include <cstring>
#include <memory>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace cv {
// OpenCV's core exports the name of its parallel backend ("tbb",
// "openmp", a plugin's name ...) without declaring it in its headers.
CV_EXPORTS const char* currentParallelFramework();
}  // namespace cv
#endif

namespace sorvel::parallel::detail {

#if SORVEL_HAVE_TBB
namespace {

bool openCvSchedulesWithTbb()
{
    const char* name = cv::currentParallelFramework();
    return name != nullptr && std::strcmp(name, "tbb") == 0;
}

// One arena for every loop of the library, of `threads` threads, made anew
// when the count changes; loops still running keep the one they entered.
// At namespace scope, initialised before any thread can call: this file is
// not instrumented for ThreadSanitizer (see CMakeLists.txt), which would
// not see the guard of a function's static.
std::mutex arenaMutex;
std::shared_ptr<tbb::task_arena> currentArena;
int currentThreads = 0;

std::shared_ptr<tbb::task_arena> arenaOf(int threads)
{
    const std::lock_guard<std::mutex> lock(arenaMutex);
    if (!currentArena || currentThreads != threads) {
        currentArena = std::make_shared<tbb::task_arena>(threads);
        currentThreads = threads;
    }
    return currentArena;
}

// The stripes as ranges of ceil(units / stripes) units, split no further,
// so that each range's buffers are made once, as with OpenCV's stripes.
void tbbLoop(int units, int stripes, const cv::ParallelLoopBody& body)
{
    const int grain = (units + stripes - 1) / stripes;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, units, static_cast<std::size_t>(grain)),
        [&](const tbb::blocked_range<int>& r) { body(cv::Range(r.begin(), r.end())); },
        tbb::simple_partitioner());
}

// A loop started inside an arena (a host's own parallel loop, OpenCV's or
// its own) runs in that arena, among the host's threads: the host's loop
// bounds the threads of both. Any other runs in the library's arena.
void runOnTbb(int units, int stripes, int threads, const cv::ParallelLoopBody& body)
{
    if (tbb::this_task_arena::current_thread_index() != tbb::task_arena::not_initialized) {
        tbbLoop(units, stripes, body);
        return;
    }
    arenaOf(threads)->execute([&] { tbbLoop(units, stripes, body); });
}

}  // namespace
#endif

void runStripes(int units, int stripes, const cv::ParallelLoopBody& body)
{
#if SORVEL_HAVE_TBB
    const int threads = cv::getNumThreads();
    if (threads <= 1 || units <= 1) {
        body(cv::Range(0, units));
        return;
    }
    if (openCvSchedulesWithTbb()) {
        runOnTbb(units, stripes, threads, body);
        return;
    }
#endif
    cv::parallel_for_(cv::Range(0, units), body, stripes);
}

}  // namespace sorvel::parallel::detail
