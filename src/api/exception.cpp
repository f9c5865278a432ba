// sorvel::Exception, and the kinds of failure by their codes.
#include <string>

#include "api/error_boundary.h"

namespace sorvel {

Exception::Exception(Error error, const cv::Exception& cause) : cv::Exception(cause), error_(error) {}

Exception::~Exception() = default;

namespace api {

// Sorts by code alone. The StsInternal that guarded gives to unexpected exceptions falls to the
// default, as does the code of a failed CV_Assert.
Error errorOf(const cv::Exception& e)
{
    switch (e.code) {
    case cv::Error::StsBadArg:
        return Error::invalidArgument;
    case cv::Error::StsUnsupportedFormat:
        return Error::unsupportedFormat;
    case cv::Error::StsOutOfRange:
    case cv::Error::StsBadSize:
        return Error::outOfRange;
    case cv::Error::StsNoMem:
        return Error::outOfMemory;
    default:
        return Error::internal;
    }
}

void refuse(Error kind, const std::string& message)
{
    // The code is StsBadArg whatever the kind; the kind still reaches the caller because both
    // guards rethrow a sorvel::Exception unchanged.
    throw Exception(kind, cv::Exception(cv::Error::StsBadArg, message, "sorvel", __FILE__, __LINE__));
}

}  // namespace api

}  // namespace sorvel
