// Running out of memory, through both public interfaces: the call raises
// cv::Exception (StsNoMem) and leaves the caller's image alone. No
// std::bad_alloc gets out. This program replaces the global operator new so
// that it can make any one allocation fail.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <sorvel/deblur.hpp>
#include <sorvel/sorveldll.h>

#include "grid_scene.h"
#include "test_support.h"

namespace {

// -1: every allocation succeeds; n >= 0: the allocation after the next n
// fails, once.
std::atomic<long> allocationsBeforeFailure{-1};
std::atomic<long> allocations{0};

}  // namespace

// GCC sees operator new and delete pair malloc with free, and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    if (allocationsBeforeFailure.load() >= 0 && allocationsBeforeFailure.fetch_sub(1) == 0)
        throw std::bad_alloc();
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The nothrow form too (std::stable_sort takes its buffer so, and gives it
// back through the plain delete): on malloc, failed in turn as the others.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

// OpenCV's matrix allocator and its DFT plans lose what they hold when an
// allocation inside them throws, which this program makes happen on
// purpose; LeakSanitizer is told so. Leaks elsewhere are still reported.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libopencv_core.so\n";
}

namespace {

using Samples = std::vector<unsigned short>;

using sorvel::test::kUnderSanitizer;

// On Windows a DLL's calls to operator new are bound to the runtime DLL's
// when it is linked, so this program's replacement never sees the shared
// library's allocations.
#if defined(_WIN32) && !defined(SORVEL_STATIC_DEFINE)
constexpr bool kReplacementReachesTheLibrary = false;
#else
constexpr bool kReplacementReachesTheLibrary = true;
#endif
#define SKIP_UNLESS_REPLACEMENT_REACHES_THE_LIBRARY()                                       \
    if (!kReplacementReachesTheLibrary)                                                    \
    GTEST_SKIP() << "a replaced operator new does not reach a Windows DLL's allocations"

// 167 x 131, both prime: the rows go through a Bluestein stage (a 384-point
// convolution), the columns through a Rader stage (130 points).
constexpr int kWidth = 167, kHeight = 131;

cv::Mat awkwardScene(double blur = 3.0)
{
    sorvel::scene::GridSceneOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.pitch = 16;
    o.blurSigma = blur;
    Samples s = sorvel::scene::makeGridScene(o);
    return cv::Mat(kHeight, kWidth, CV_16UC1, s.data()).clone();
}

// OpenCV sets up its per-thread state in a pool thread the first time that
// thread runs a stripe of a parallel loop, outside any exception handler:
// a failed allocation there ends the process, whoever's loop it is. Every
// pool thread runs a stripe here first, so that the failures made below
// fall on the call's own allocations, on whichever thread they happen.
void startEveryPoolThread()
{
    const std::size_t threads = static_cast<std::size_t>(cv::getNumThreads());
    std::mutex mutex;
    std::set<std::thread::id> seen;
    for (int attempt = 0; attempt < 100 && seen.size() < threads; ++attempt)
        cv::parallel_for_(cv::Range(0, static_cast<int>(4 * threads)), [&](const cv::Range&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::lock_guard<std::mutex> lock(mutex);
            seen.insert(std::this_thread::get_id());
        }, static_cast<double>(4 * threads));
}

// Runs `call` with the allocation after the first `n` failing, and checks
// that it either succeeded with `expected` or raised StsNoMem with `image`
// (what `call` writes) untouched. Returns false once no allocation failed.
template <class Call>
bool failAfter(long n, Call call, const cv::Mat& image, const cv::Mat& expected)
{
    const cv::Mat before = image.clone();
    allocationsBeforeFailure = n;
    bool failed = false;
    try {
        call();
    } catch (const cv::Exception& e) {
        failed = true;
        EXPECT_EQ(e.code, cv::Error::StsNoMem) << "allocation " << n << ": " << e.msg;
    } catch (const std::bad_alloc&) {
        failed = true;
        ADD_FAILURE() << "std::bad_alloc escaped at allocation " << n;
    }
    const bool injected = allocationsBeforeFailure.exchange(-1) < 0;
    EXPECT_EQ(cv::norm(image, failed ? before : expected, cv::NORM_INF), 0.0)
        << "allocation " << n << (failed ? ": a failed call changed the image" : "");
    return injected;
}

// Every allocation of a call through operator new, failed in turn: the
// standard library's containers and the transform plans of the Rader and
// Bluestein stages as much as the work matrix and the buffers of the
// parallel passes, on the calling thread or on a pool thread.
TEST(OutOfMemory, ExportedClassTurnsBadAllocIntoCvException)
{
    SKIP_UNLESS_REPLACEMENT_REACHES_THE_LIBRARY();
    startEveryPoolThread();
    const cv::Mat scene = awkwardScene();
    Samples image(scene.begin<unsigned short>(), scene.end<unsigned short>());
    Samples background;
    std::vector<ostrel::AlgorithmPoint> corners = {{0, 0}, {kWidth, 0}, {kWidth, kHeight}, {0, kHeight}};
    auto call = [&] {
        Csorveldll lib;
        return lib.SorvelProc_WNR(image, background, ostrel::HVSize(kWidth, kHeight),
                                  ostrel::HVSize(8, 7), corners, 0.0, 0.01);
    };
    const Samples input = image;
    ASSERT_EQ(call(), ostrel::Algorithm_Success);
    const cv::Mat expected = cv::Mat(kHeight, kWidth, CV_16UC1, image.data()).clone();
    const cv::Mat view(kHeight, kWidth, CV_16UC1, image.data());
    long n = 0;
    for (;; ++n) {
        image = input;
        if (!failAfter(n, call, view, expected))
            break;
    }
    EXPECT_GT(n, 0) << "the call made no allocation that could fail";
}

// The allocation to fail after n. The measured PSF's call makes some 2000
// allocations; under a sanitizer, where each call takes ten times as long
// and the plain build has failed every one already, the first 256 and then
// every fourth are failed: they reach every part of the call, whose
// allocations come interleaved, so its error paths are still checked for
// memory errors, in bounded time.
long nextFailure(long n)
{
    return kUnderSanitizer && n >= 256 ? n + 4 : n + 1;
}

// The modern call with the grid given, into a destination of its own type:
// with the table on the grey scene, and on the scene as 8-bit BGR with a
// PSF given.
template <class Call>
void failEveryAllocation(const cv::Mat& expected, Call call)
{
    cv::Mat dst(expected.size(), expected.type());
    long n = 0;
    for (;; n = nextFailure(n)) {
        dst.setTo(cv::Scalar::all(7));
        if (!failAfter(n, [&] { call(dst); }, dst, expected))
            break;
    }
    EXPECT_GT(n, 0) << "the call made no allocation that could fail";
}

TEST(OutOfMemory, ModernInterfaceTurnsBadAllocIntoCvException)
{
    SKIP_UNLESS_REPLACEMENT_REACHES_THE_LIBRARY();
    startEveryPoolThread();
    const cv::Mat scene = awkwardScene();
    // The table's path, each allocation failed in turn.
    sorvel::Options table;
    table.psf = sorvel::PsfModel::table;
    cv::Mat expected;
    sorvel::deblur(scene, expected, cv::Size(8, 7), {}, table);
    failEveryAllocation(expected, [&](cv::Mat& dst) { sorvel::deblur(scene, dst, cv::Size(8, 7), {}, table); });
    // The default path on a scene whose blur it measures (the grid found,
    // its edges fitted) makes thousands: every 97th of them fails in turn.
    const cv::Mat measurable = awkwardScene(2.0);
    sorvel::deblur(measurable, expected);
    cv::Mat dst(expected.size(), expected.type());
    long m = 0;
    for (;; m += 97) {
        dst.setTo(7);
        if (!failAfter(m, [&] { sorvel::deblur(measurable, dst); }, dst, expected))
            break;
    }
    EXPECT_GT(m, 97) << "the call made fewer allocations than expected";
}

TEST(OutOfMemory, ColourCallTurnsBadAllocIntoCvException)
{
    SKIP_UNLESS_REPLACEMENT_REACHES_THE_LIBRARY();
    startEveryPoolThread();
    cv::Mat grey8, colour;
    awkwardScene().convertTo(grey8, CV_8U, 1.0 / 257.0);
    cv::merge(std::vector<cv::Mat>{grey8 / 2, grey8, grey8 * 0.8}, colour);
    sorvel::Options known;
    known.sigma = 2.0;
    cv::Mat expected;
    sorvel::deblur(colour, expected, cv::Size(8, 7), {}, known);
    failEveryAllocation(expected, [&](cv::Mat& dst) {
        sorvel::deblur(colour, dst, cv::Size(8, 7), {}, known);
    });
}

#ifdef __linux__
// In the death test's child: caps the address space just above what the
// process maps already, so the call's 64 MB working image cannot be
// allocated, and exits 0 for cv::Exception with StsNoMem and the image
// untouched, 4 for another cv::Exception, 1 for std::bad_alloc, 2 for
// success, 3 when the image changed.
[[noreturn]] void callWithoutMemory()
{
    const int width = 4096, height = 4096;
    Samples image(std::size_t(width) * height);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned short>(1000 + i % 1000);
    const Samples before = image;
    Samples background;
    std::vector<ostrel::AlgorithmPoint> corners = {{0, 0}, {width, 0}, {width, height}, {0, height}};

    std::ifstream status("/proc/self/status");
    std::string key;
    long long mappedKb = 0;
    while (status >> key && key != "VmSize:")
        status.ignore(1 << 16, '\n');
    status >> mappedKb;
    const rlim_t cap = static_cast<rlim_t>(mappedKb + 16 * 1024) * 1024;
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);

    int code = 2;
    try {
        Csorveldll lib;
        lib.SorvelProc_WNR(image, background, ostrel::HVSize(width, height),
                           ostrel::HVSize(256, 256), corners, 0.0, 0.01);
    } catch (const cv::Exception& e) {
        code = e.code == cv::Error::StsNoMem ? 0 : 4;
    } catch (const std::bad_alloc&) {
        code = 1;
    }
    std::_Exit(image == before ? code : 3);
}

TEST(OutOfMemory, CappedAddressSpaceRaisesCvExceptionAndLeavesTheImageAlone)
{
    if (kUnderSanitizer)
        GTEST_SKIP() << "sanitizers reserve address space of their own";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(callWithoutMemory(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
