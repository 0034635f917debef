#include "common/zur_duration.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/captured_log.h"

namespace {

using zur::common::DurationMsToString;
using zur::common::DurationUsToString;
using zur::common::ParseDurationStrictToUs;
using zur::common::ParseDurationToUs;

TEST(Duration, MillisecondsToText)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0s"},        {1, "1ms"},        {999, "999ms"},           {1000, "1s"},      {59999, "59s"},
        {60000, "1m"},    {3599999, "59m"},  {3600000, "1h"},          {86399999, "23h"}, {86400000, "1d"},
        {90061001, "1d"}, {604800000, "7d"}, {31536000000ULL, "365d"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(DurationMsToString(ms), text) << ms;
}

TEST(Duration, MicrosecondsToText)
{
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0us"},
        {1, "1us"},
        {1500, "1ms 500us"},
        {1000000, "1s"},
        {3723004005ULL, "1h 2m 3s 4ms 5us"},
        {90000000000ULL, "25h"},
        {3600000001ULL, "1h 1us"},
        {60000000, "1m"},
        {86400000000ULL * 365, "8760h"},
    };
    for (const auto& [us, text] : cases)
        EXPECT_EQ(DurationUsToString(us), text) << us;
}

struct ParseCase {
    const char* text;
    int64_t lenient; // expected microseconds
    int64_t strict;  // -1: the strict reader throws
};

TEST(Duration, ReadsValidTexts)
{
    const ParseCase cases[] = {
        {"90", 90000000, -1},
        {"1.5", 1500000, -1},
        {"0", 0, -1},
        {".5", 500000, -1},
        {"5.", 5000000, -1},
        {"250ms", 250000, 250000},
        {"1.5us", 2, 2},
        {"2.5us", 3, 3},
        {"0.4us", 0, 0},
        {"0.5s", 500000, 500000},
        {".5s", 500000, 500000},
        {"5.s", 5000000, 5000000},
        {"1h30m", 5400000000LL, 5400000000LL},
        {"2d12h", 216000000000LL, 216000000000LL},
        {"1y", 31536000000000LL, 31536000000000LL},
        {"1w", 604800000000LL, 604800000000LL},
        {"1m", 60000000, 60000000},
        {"1y1w1d1h1m1s1ms1us", 32230861001001LL, 32230861001001LL},
        {"1h0.5m", 3630000000LL, 3630000000LL},
        {"1.5ms1.5us", 1502, 1502},
        {"-5s", 5000000, 5000000},
        {"-90", 90000000, -1},
        {"007s", 7000000, 7000000},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDurationToUs(c.text), c.lenient);
        if (c.strict < 0)
            EXPECT_THROW(ParseDurationStrictToUs(c.text), std::invalid_argument);
        else
            EXPECT_EQ(ParseDurationStrictToUs(c.text), c.strict);
    }
}

TEST(Duration, RefusesBadTexts)
{
    const std::string kFormat = "Invalid duration format: ";
    const std::string kOrder =
        "Invalid duration format: units must be in descending order (y, w, d, h, m, s, ms, us): ";
    const std::pair<std::string, std::string> cases[] = {
        {"", "Duration string cannot be empty"},
        {"-", kFormat + "-"},
        {"--5s", kFormat + "--5s"},
        {"1h.5m", kFormat + "1h.5m"},
        {"30m1h", kOrder + "30m1h"},
        {"1h1h", kOrder + "1h1h"},
        {"1ms1s", kOrder + "1ms1s"},
        {"1h 30m", kFormat + "1h 30m"},
        {"5S", kFormat + "5S"},
        {"5H", kFormat + "5H"},
        {"s", kFormat + "s"},
        {"ms", kFormat + "ms"},
        {"abc", kFormat + "abc"},
        {"1.2.3s", kFormat + "1.2.3s"},
        {"1h+30m", kFormat + "1h+30m"},
        {"1h30", kFormat + "1h30"},
        {"x1h", kFormat + "x1h"},
        {"1x", kFormat + "1x"},
        {"1.5", kFormat + "1.5"}, // strict only, below
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        for (bool strict : {false, true}) {
            if (text == "1.5" && !strict) continue;
            try {
                strict ? ParseDurationStrictToUs(text) : ParseDurationToUs(text);
                ADD_FAILURE() << "no exception, strict=" << strict;
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), message) << "strict=" << strict;
            }
        }
    }
}

TEST(Duration, NumberBeyondDoubleRange)
{
    zur::test::CapturedLog::install();
    const std::string huge(400, '9');
    // The bare number fails its conversion, is logged, and then matches no
    // other form.
    try {
        ParseDurationToUs(huge);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid duration format: " + huge);
    }
    const std::vector<std::string> records = zur::test::CapturedLog::leveled();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], "3 [DurationParser] Numeric-only duration: '" + huge + "', error: stod");
    // With a unit the conversion's own out-of-range error comes out.
    EXPECT_THROW(ParseDurationToUs(huge + "s"), std::out_of_range);
    EXPECT_THROW(ParseDurationStrictToUs("1h" + huge + "s"), std::out_of_range);
    // Past the signed 64-bit range: refused rather than wrapped.
    EXPECT_THROW(ParseDurationToUs("300000y"), std::out_of_range);
    EXPECT_THROW(ParseDurationToUs("99999999999999999999"), std::out_of_range);
    EXPECT_EQ(zur::test::CapturedLog::records().size(), 1u);
    EXPECT_THROW(ParseDurationToUs("292000y9999999w"), std::out_of_range);
    EXPECT_EQ(ParseDurationToUs("292000y"), 292000LL * 31536000000000LL);
}

} // namespace
