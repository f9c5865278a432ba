// The one place where a public call's failures take their documented form.
// Inside the library failures are exceptions of any kind; at the edge only
// cv::Exception goes out: running out of memory in the standard library
// (std::bad_alloc) becomes StsNoMem, as OpenCV's own allocation failures
// are, and anything else unexpected becomes StsInternal.
#pragma once

#include <exception>
#include <new>

#include <opencv2/core.hpp>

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

}  // namespace sorvel::api
