/*
 * Checks how settings are looked up in the environment under a bare name and its ZUR_ form, how
 * conflicts are logged, which values are masked in that log, and how text becomes a boolean. The
 * cases change the real process environment through the fixture's set(), which notes each name so
 * that TearDown can unset it. Log output goes to CapturedLog, and a case that counts records
 * clears it first when earlier steps may have logged.
 */
#include "common/zur_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/captured_log.h"

namespace {

using zur::test::CapturedLog;

// Each test sets what it needs and unsets it again, so no case depends on
// the order the cases run in.
class EnvTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }

    void TearDown() override
    {
        for (const std::string& name : set_)
            unsetenv(name.c_str());
    }

    // Replaces a value that is already there. A name may be noted twice, as in the boolean cases,
    // since unsetting an absent variable does no harm.
    void set(const std::string& name, const char* value)
    {
        setenv(name.c_str(), value, 1);
        set_.push_back(name);
    }

    std::vector<std::string> set_;
};

TEST_F(EnvTest, PrefixedFormWinsWithConflictWarning)
{
    set("ZUR_TV_PREF", "1");
    set("TV_PREF", "2");
    const std::string warning =
        "4 [zur_getenv] Environment variables conflict - ZUR_TV_PREF=1 and TV_PREF=2. Using ZUR_TV_PREF";
    for (const char* name : {"ZUR_TV_PREF", "TV_PREF"}) {
        SCOPED_TRACE(name);
        CapturedLog::clear();
        ASSERT_NE(zur_getenv(name), nullptr);
        EXPECT_STREQ(zur_getenv(name), "1");
        const std::vector<std::string> records = CapturedLog::leveled();
        // The two lookups above give two records: this warning is repeated on each call and has no
        // time limit.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0], warning);
    }
}

TEST_F(EnvTest, SingleFormOrEqualValuesGiveNoWarning)
{
    set("TV_BARE_ONLY", "bare");
    EXPECT_STREQ(zur_getenv("TV_BARE_ONLY"), "bare");
    EXPECT_STREQ(zur_getenv("ZUR_TV_BARE_ONLY"), "bare");

    set("ZUR_TV_PREF_ONLY", "pref");
    EXPECT_STREQ(zur_getenv("TV_PREF_ONLY"), "pref");
    EXPECT_STREQ(zur_getenv("ZUR_TV_PREF_ONLY"), "pref");

    set("ZUR_TV_SAME", "x");
    set("TV_SAME", "x");
    // Both forms are set here, but equal values are no conflict.
    EXPECT_STREQ(zur_getenv("TV_SAME"), "x");

    EXPECT_EQ(zur_getenv("TV_NOT_SET_AT_ALL"), nullptr);
    EXPECT_EQ(zur_getenv(nullptr), nullptr);
    EXPECT_TRUE(CapturedLog::records().empty());
}

TEST_F(EnvTest, ReturnsTheEnvironmentsOwnText)
{
    set("ZUR_TV_OWN", "v");
    // Compares pointers, not text: the result is the environment's own storage, so a caller must
    // not free it, and a later change of the variable can invalidate it.
    EXPECT_EQ(zur_getenv("TV_OWN"), getenv("ZUR_TV_OWN"));
}

// The two forms conflict here, which would normally warn. For this one name the lookup has to stay
// silent, even when the values differ.
TEST_F(EnvTest, LoggerLevelLookupNeverLogs)
{
    set("ZUR_API_LOG_LEVEL", "7");
    set("API_LOG_LEVEL", "3");
    EXPECT_STREQ(zur_getenv("ZUR_API_LOG_LEVEL"), "7");
    EXPECT_TRUE(CapturedLog::records().empty());
    // With the prefixed form gone, a request for the prefixed name falls back to the bare
    // variable.
    unsetenv("ZUR_API_LOG_LEVEL");
    EXPECT_STREQ(zur_getenv("ZUR_API_LOG_LEVEL"), "3");
    EXPECT_TRUE(CapturedLog::records().empty());
}

TEST_F(EnvTest, ConflictWarningMasksSecretValues)
{
    struct Case {
        const char* bare;
        bool masked;
    };
    // Case is ignored. KEY counts only at the end of a name, so TV_MONKEY is masked while
    // TV_KEYBOARD and TV_KEY_PATH are not; PASSWD also counts in the middle, as in TV_PASSWD_FILE.
    const Case cases[] = {
        {"TV_DB_PASSWORD", true}, {"TV_PASSWD_FILE", true}, {"TV_CLIENT_SECRET", true},
        {"tv_auth_token", true},  {"TV_CREDENTIALS", true}, {"TV_API_KEY", true},
        {"TV_MONKEY", true},      {"TV_KEYBOARD", false},   {"TV_KEY_PATH", false},
        {"TV_PLAIN", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bare);
        const std::string prefixed = std::string("ZUR_") + c.bare;
        set(prefixed, "first-value");
        set(c.bare, "second-value");
        CapturedLog::clear();
        EXPECT_STREQ(zur_getenv(c.bare), "first-value");
        const std::vector<std::string> records = CapturedLog::leveled();
        ASSERT_EQ(records.size(), 1u);
        const std::string shown1 = c.masked ? "****" : "first-value";
        const std::string shown2 = c.masked ? "****" : "second-value";
        EXPECT_EQ(records[0], "4 [zur_getenv] Environment variables conflict - " + prefixed + "=" + shown1 +
                                  " and " + c.bare + "=" + shown2 + ". Using " + prefixed);
        // Both test values contain "value", so one search proves that neither leaked; for plain
        // names the search is for a stray mask.
        EXPECT_EQ(records[0].find(c.masked ? "value" : "****"), std::string::npos);
    }
}

TEST(SettingDisplay, SecretTestAndDisplayValue)
{
    EXPECT_FALSE(zur_setting_is_secret(nullptr));
    // Shorter than the KEY ending, so the comparison must not start before the beginning of the
    // name.
    EXPECT_FALSE(zur_setting_is_secret("KE"));
    EXPECT_TRUE(zur_setting_is_secret("KEY"));
    EXPECT_TRUE(zur_setting_is_secret("ssh_key"));
    EXPECT_TRUE(zur_setting_is_secret("MyPassword"));
    EXPECT_STREQ(zur_setting_display_value("TV_PLAIN", nullptr), "(null)");
    // A null value is shown as such even for a secret name, so the mask appears only where there
    // is text to hide.
    EXPECT_STREQ(zur_setting_display_value("TV_TOKEN", nullptr), "(null)");
    EXPECT_STREQ(zur_setting_display_value("TV_TOKEN", "abc"), "****");
    EXPECT_STREQ(zur_setting_display_value("TV_PLAIN", "abc"), "abc");
}

// Unset and empty both give the default. Otherwise the first character alone decides: t, y or 1 in
// either case is true and the rest is false, so "10" is true while " 1" and "2" are false even
// with a default of true.
TEST_F(EnvTest, BooleanRule)
{
    struct Case {
        const char* value; // null: unset
        bool default_value;
        bool expected;
    };
    const Case cases[] = {
        {nullptr, true, true}, {nullptr, false, false}, {"", true, true},       {"", false, false},
        {"Y", false, true},    {"y", false, true},      {"yes", false, true},   {"True", false, true},
        {"t", false, true},    {"1", false, true},      {"10", false, true},    {"nope", true, false},
        {"no", true, false},   {"0", true, false},      {"false", true, false}, {"off", true, false},
        {"2", true, false},    {" 1", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // The variable survives from one case to the next, so the null cases have to unset it
        // explicitly.
        if (c.value)
            set("TV_BOOL", c.value);
        else
            unsetenv("TV_BOOL");
        EXPECT_EQ(zur_getenv_bool("TV_BOOL", c.default_value), c.expected);
        EXPECT_EQ(zur_getenv_bool("ZUR_TV_BOOL", c.default_value), c.expected);
    }
}

} // namespace
