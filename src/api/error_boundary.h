// The one place where a public call's failures take their documented form.
// Inside the library failures are exceptions of any kind; at the edge only
// cv::Exception goes out: running out of memory in the standard library
// (std::bad_alloc) becomes StsNoMem, as OpenCV's own allocation failures
// are, and anything else unexpected becomes StsInternal. The modern
// interface's edge (modernGuarded) throws each as a sorvel::Exception
// that names its kind.
#pragma once

#include <exception>
#include <new>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

namespace sorvel::api {

template <class Work>
auto guarded(Work&& work) -> decltype(work())
{
    try {
        return work();
    } catch (const cv::Exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        CV_Error(cv::Error::StsNoMem, "out of memory");
    } catch (const std::exception& e) {
        CV_Error(cv::Error::StsInternal, e.what());
    }
}

// The kind of a failure by its code, for those not thrown as one already.
Error errorOf(const cv::Exception& e);

// Throws a refusal of `kind` with the message, as the modern interface's.
[[noreturn]] void refuse(Error kind, const std::string& message);

template <class Work>
auto modernGuarded(Work&& work) -> decltype(work())
{
    try {
        return guarded(work);
    } catch (const Exception&) {
        throw;
    } catch (const cv::Exception& e) {
        throw Exception(errorOf(e), e);
    }
}

}  // namespace sorvel::api
