// PROMETHEUS_REPR_NA_MINUS1 is read once per process, so it is set before
// anything runs in this test program of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sets/zur_counter_value.h"

namespace {

const bool kSet = [] {
    setenv("PROMETHEUS_REPR_NA_MINUS1", "Yes", 1);
    return true;
}();

TEST(NotAvailableText, MinusOneSettingComesAfterNaNOnly)
{
    using namespace zur::data;
    ASSERT_TRUE(kSet);
    EXPECT_EQ(notAvailableText(0), "-1");
    EXPECT_EQ(notAvailableText(kFormatQuotedNa), "-1");
    EXPECT_EQ(notAvailableText(kFormatNaAsNan | kFormatQuotedNa), "NaN");
    // Read once: a later change is not seen.
    setenv("PROMETHEUS_REPR_NA_MINUS1", "0", 1);
    EXPECT_EQ(notAvailableText(0), "-1");
}

} // namespace
