// How the library's passes over an image run in parallel: a pass is a loop
// over fixed units (rows, or blocks of rows or columns), handed out in a
// few stripes per thread for balance. Only the grouping of units into
// stripes depends on the thread count, never what a unit computes, so
// results are the same to the bit for any thread count. The library starts
// no threads of its own, and cv::setNumThreads decides how many run a pass.
//
// Where OpenCV schedules with TBB (Debian's build), the stripes run as a
// TBB loop in an arena of that many threads, or, started from inside a
// host's parallel loop, in that loop's arena: TBB's one pool serves them,
// OpenCV's own loops and a host's, so concurrent calls share the cores
// (OpenCV's own loop would run serially while another one runs) and a
// host's loop still bounds the threads of what it calls. Elsewhere (the
// Windows build) they run through cv::parallel_for_. runStripes() decides,
// once per loop, in stripes.cpp.
#pragma once

#include <algorithm>

#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
#define SORVEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SORVEL_THREAD_SANITIZER 1
#endif
#endif
#ifdef SORVEL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace sorvel::parallel {

namespace detail {

// ThreadSanitizer does not see the synchronisation inside the thread pool
// (TBB, not instrumented), so it is told that the caller's work
// before a loop happens before every stripe, and every stripe before the
// caller's work after it. Elsewhere these do nothing.
inline void handOver(const void* token)
{
#ifdef SORVEL_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#else
    (void)token;
#endif
}

inline void takeOver(const void* token)
{
#ifdef SORVEL_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#else
    (void)token;
#endif
}

// Hands `token` over when it goes out of scope, also while unwinding.
class HandOverAtExit {
public:
    explicit HandOverAtExit(const void* token) : token_(token) {}
    ~HandOverAtExit() { handOver(token_); }
    HandOverAtExit(const HandOverAtExit&) = delete;
    HandOverAtExit& operator=(const HandOverAtExit&) = delete;

private:
    const void* token_;
};

class TakeOverAtExit {
public:
    explicit TakeOverAtExit(const void* token) : token_(token) {}
    ~TakeOverAtExit() { takeOver(token_); }
    TakeOverAtExit(const TakeOverAtExit&) = delete;
    TakeOverAtExit& operator=(const TakeOverAtExit&) = delete;

private:
    const void* token_;
};

template <class Body>
class Loop final : public cv::ParallelLoopBody {
public:
    explicit Loop(const Body& body) : body_(body) {}

    void operator()(const cv::Range& units) const override
    {
        takeOver(&start_);
        const HandOverAtExit done(&done_);
        body_(units);
    }

    const void* start() const { return &start_; }
    const void* done() const { return &done_; }

private:
    const Body& body_;
    char start_ = 0, done_ = 0;
};

// Runs body over [0, units) in `stripes` disjoint ranges on the library's
// threads (see above).
void runStripes(int units, int stripes, const cv::ParallelLoopBody& body);

}  // namespace detail

// Stripes for `units` units: four per thread, fewer if there are fewer
// units.
inline int stripesFor(int units)
{
    return std::min(units, 4 * std::max(1, cv::getNumThreads()));
}

// Calls body(range) for disjoint ranges covering [0, units), possibly on
// several threads at once. An exception from a stripe (std::bad_alloc
// among them) reaches the caller.
template <class Body>
void forEachStripe(int units, const Body& body)
{
    if (units <= 0)
        return;
    const detail::Loop<Body> loop(body);
    const detail::TakeOverAtExit joined(loop.done());
    detail::handOver(loop.start());
    detail::runStripes(units, stripesFor(units), loop);
}

// The same over [0, n) in blocks of `block` items (the last one shorter):
// a small pass runs as a few stripes, or as one, rather than as many
// stripes of little work each.
template <class Body>
void forEachBlock(int n, int block, const Body& body)
{
    forEachStripe((n + block - 1) / block, [&](const cv::Range& blocks) {
        body(cv::Range(blocks.start * block, std::min(n, blocks.end * block)));
    });
}

}  // namespace sorvel::parallel
