// Idioms the test suites share.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

// Expects `statement` to throw cv::Exception with error code `expectedCode`
// and a message (the reason, without OpenCV's prefix) that contains
// `fragment`.
#define EXPECT_CV_ERROR(statement, expectedCode, fragment)                                   \
    do {                                                                                     \
        try {                                                                                \
            statement;                                                                       \
            ADD_FAILURE() << "no cv::Exception from " #statement;                            \
        } catch (const cv::Exception& cvError) {                                             \
            EXPECT_EQ(cvError.code, (expectedCode)) << cvError.msg;                          \
            EXPECT_NE(cvError.err.find(fragment), std::string::npos) << cvError.err;         \
        }                                                                                    \
    } while (false)

namespace sorvel::test {

// Whether this program is built with AddressSanitizer or ThreadSanitizer,
// which reserve address space and take memory of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// The options that give the exported class's results: the table PSF,
// periodic edges and the full-range scale, with the K the tests give the
// class (0.01).
inline Options classOptions()
{
    Options o;
    o.noiseToSignal = 0.01;
    o.psf = PsfModel::table;
    o.edges = Edges::periodic;
    o.scale = Scale::full;
    return o;
}

// Names the rows of a case table by their `name` member:
// INSTANTIATE_TEST_SUITE_P(Table, Suite, Values(...), RowName()).
struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

// While it lives, the default allocator of every cv::Mat of the process,
// the library's too: records the largest matrix allocated, then puts the
// previous default back (OpenCV keeps a null default as it is).
class CountingAllocator : public cv::MatAllocator {
public:
    CountingAllocator() : inner_(cv::Mat::getDefaultAllocator())
    {
        cv::Mat::setDefaultAllocator(this);
    }
    ~CountingAllocator() override { cv::Mat::setDefaultAllocator(const_cast<cv::MatAllocator*>(inner_)); }
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        size_t bytes = CV_ELEM_SIZE(type);
        for (int i = 0; i < dims; ++i)
            bytes *= static_cast<size_t>(sizes[i]);
        if (data == nullptr && bytes > largest)
            largest = bytes;
        return inner_->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return inner_->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { inner_->deallocate(data); }

    mutable size_t largest = 0;

private:
    const cv::MatAllocator* inner_;
};

// 8-bit samples as the library widens them (v * 257), and 16-bit ones as it
// narrows them (the nearest of v / 257).
inline cv::Mat widened(const cv::Mat& eight)
{
    cv::Mat wide;
    eight.convertTo(wide, CV_16U, 257.0);
    return wide;
}

inline cv::Mat narrowed(const cv::Mat& sixteen)
{
    cv::Mat narrow;
    sixteen.convertTo(narrow, CV_8U, 1.0 / 257.0);
    return narrow;
}

}  // namespace sorvel::test
