// Idioms the test suites share.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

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

// Names the rows of a case table by their `name` member:
// INSTANTIATE_TEST_SUITE_P(Table, Suite, Values(...), RowName()).
struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

}  // namespace sorvel::test
