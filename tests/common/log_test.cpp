#include "common/zur_log.h"

#include <gtest/gtest.h>

TEST(Log, Smoke)
{
    EXPECT_STREQ(zur_priority_level_string_logger(6), "[info] ");
}
