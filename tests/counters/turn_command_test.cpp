/*
 * Checks the parsing of single time values and of whole turn commands against a reference time
 * handed in by the test, so the results do not depend on when it runs. Local turns an offset from
 * that reference into text in the local time zone, and the parser must give the same offset back
 * in seconds. The fixture captures the log around each test, because refusals are checked by their
 * reason text and also by logged messages.
 */
#include "counters/zur_turn_command.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/captured_log.h"

namespace {

using zur::plugins::zur_parse_time_offset;
using zur::plugins::zur_parse_turn_command;
using zur::plugins::zur_turn_args_t;
using zur::test::CapturedLog;

// A fixed reference time at 12:00:00 local time, far from midnight.
time_t Noon()
{
    struct tm tm {};
    tm.tm_year = 126;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    // Lets mktime find out whether summer time applies. A zero would claim standard time and give
    // 13:00 in a zone that has summer time in June.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

std::string Local(time_t t, const char* format)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    char text[64];
    strftime(text, sizeof text, format, &tm);
    return text;
}

class TurnCommand : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }
    // Detaches the capturing log function, so later tests do not log into it.
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }
};

TEST_F(TurnCommand, TimeValues)
{
    const time_t now = Noon();
    // Forms without seconds need offsets of whole minutes: noon plus 300 is written 12:05 and read
    // back as 300. The refused rows show that a matching beginning is not enough, as in nowish,
    // and that a trailing space is not skipped.
    const struct {
        std::string text;
        bool ok;
        int offset;
    } cases[] = {
        {Local(now + 90, "%FT%H:%M:%S"), true, 90},
        {Local(now + 120, "%FT%H:%M"), true, 120},
        {Local(now - 3600, "%T"), true, -3600},
        {Local(now + 300, "%H:%M"), true, 300},
        {"NOW", true, 0},
        {"now", true, 0},
        {"nowish", false, 0},
        {"25:99", false, 0},
        {"12:00 ", false, 0},
    };
    for (const auto& c : cases) {
        // No case expects this value, so a parse that reports success without storing an offset is
        // caught.
        int offset = -12345;
        EXPECT_EQ(zur_parse_time_offset(c.text, now, &offset), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(offset, c.offset) << c.text;
        }
    }
    EXPECT_EQ(CapturedLog::count("[plugins] unable to parse time nowish"), 1u);
}

TEST_F(TurnCommand, ParsesKeywordsAndPrefixes)
{
    const time_t now = Noon();
    zur_turn_args_t args;
    std::string reason;
    // Keywords may be shortened to t, p and fo, and the mode may be in capitals. Without a from
    // part the start is 0, which means now.
    ASSERT_TRUE(zur_parse_turn_command("t OFF p x,y.c fo 60", now, &args, &reason)) << reason;
    EXPECT_EQ(args.providers, "x,y.c");
    EXPECT_FALSE(args.on);
    EXPECT_EQ(args.duration, 60);
    EXPECT_EQ(args.start, 0);
    EXPECT_EQ(args.now, now);

    const std::string from = Local(now + 600, "%FT%H:%M:%S");
    const std::string to = Local(now + 1800, "%FT%H:%M:%S");
    ASSERT_TRUE(zur_parse_turn_command("turn on provider x from " + from + " to " + to, now, &args, &reason));
    EXPECT_TRUE(args.on);
    EXPECT_EQ(args.start, 600);
    // The duration runs from the start, not from now: 1800 - 600 = 1200. The mode and duration
    // left in args by the command before are replaced.
    EXPECT_EQ(args.duration, 1200);
    EXPECT_TRUE(args.end_given);

    // A start in the past shortens a "for" duration by the time gone.
    ASSERT_TRUE(zur_parse_turn_command("turn off provider x from " + Local(now - 3600, "%H:%M") + " for 7200",
                                       now, &args, &reason));
    // The start is moved up from -3600 to 0, and the end stays where it was: -3600 + 7200 = 3600
    // seconds from now.
    EXPECT_EQ(args.start, 0);
    EXPECT_EQ(args.duration, 3600);
    EXPECT_EQ(CapturedLog::count("[plugins] start time points to moment in the past"), 1u);
}

TEST_F(TurnCommand, Refusals)
{
    const time_t now = Noon();
    const std::string later = Local(now + 7200, "%FT%H:%M:%S");
    const std::string sooner = Local(now + 3600, "%FT%H:%M:%S");
    // The rows pin which refusal wins. An unreadable mode followed by further words is reported as
    // not specified, while the same word at the end of the command is reported as unable to parse.
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {"turn off provider", "parameter missing"},
        {"turn off", "plugin name not specified"},
        {"provider x", "enable mode not specified"},
        {"turn maybe for 5 provider x", "enable mode not specified"},
        {"provider x turn maybe", "unable to parse enable mode"},
        {"turn off provider x bogus 1", "unknown argument"},
        {"turn off provider x from 25:99", "unable to parse start time"},
        {"turn off provider x to never", "unable to parse end time"},
        {"turn off provider x for -5", "duration/end time points to moment in the past"},
        {"turn off provider x to " + Local(now - 60, "%FT%H:%M:%S"),
         "duration/end time points to moment in the past"},
        {"turn off provider x from " + later + " to " + sooner, "specified start time is after end time"},
    };
    for (const auto& c : cases) {
        // Fresh results for each row, so a reason left from the row before cannot make a silent
        // refusal pass.
        zur_turn_args_t args;
        std::string reason;
        EXPECT_FALSE(zur_parse_turn_command(c.text, now, &args, &reason)) << c.text;
        EXPECT_EQ(reason, c.reason) << c.text;
    }
    EXPECT_EQ(CapturedLog::count("[plugins] Unknown argument bogus"), 1u);
    // Both rows with the word maybe log this message, although the reasons they return differ.
    EXPECT_EQ(CapturedLog::count("[plugins] unable to parse 'maybe' as enable mode"), 2u);
    EXPECT_EQ(CapturedLog::count("[plugins] specified start time is after end time"), 1u);
}

} // namespace
