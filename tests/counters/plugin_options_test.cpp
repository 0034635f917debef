/*
 * Checks how get_configuration_option turns option text into typed values, and how
 * zur::string::trim strips blanks from both ends. The fixture stores one text under a fixed key
 * with Put and reads it back with Get, so each table row is a trip from text to value or to the
 * caller's default. Lookup goes from the dictionary to the prefixed environment variable and then
 * to the bare one, and the first that is present decides, even if its text does not convert. The
 * environment belongs to the whole process, so the fixture clears its variables before and after
 * each test.
 */
#include "common/zur_plugin_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/zur_dict.h"

namespace {

using zur::plugin::get_configuration_option;

const std::string kPrefix = "ZUR_";

class PluginOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        dict_ = zur_dict_create();
        ASSERT_NE(dict_, nullptr);
        Unset();
    }
    void TearDown() override
    {
        Unset();
        zur_dict_delete(dict_);
    }
    static void Unset()
    {
        // A variable that a test sets has to be listed here, or its value leaks into later tests
        // of the same process.
        for (const char* k : {"ZUR_PO_TEST_KEY", "PO_TEST_KEY", "ZUR_INIT_LOOP_SLEEP_DURATION_MS",
                              "INIT_LOOP_SLEEP_DURATION_MS"})
            unsetenv(k);
    }
    // The tables call this repeatedly with one key, so they rely on zur_dict_add replacing the
    // earlier value.
    void Put(const char* value) { ASSERT_TRUE(zur_dict_add(dict_, "po-test-key", value)); }
    template <typename T> T Get(const T& def) const
    {
        return get_configuration_option<T>(dict_, "po-test-key", def, kPrefix);
    }
    zur_custom_options* dict_ = nullptr;
};

TEST_F(PluginOptions, BooleanTexts)
{
    // "TRUE" appears with both defaults and gives back the default each time, which shows that it
    // is not recognized, while "T", "True" and "1" are.
    const struct {
        const char* text;
        bool def;
        bool expected;
    } cases[] = {
        {"yes", false, false}, {"T", false, true},    {"TRUE", false, false}, {"TRUE", true, true},
        {"1", false, true},    {"True", false, true}, {"F", true, false},     {"false", true, false},
        {"0", true, false},    {"", true, true},      {"", false, false},     {" true", false, false},
    };
    for (const auto& c : cases) {
        Put(c.text);
        EXPECT_EQ(Get<bool>(c.def), c.expected) << "'" << c.text << "'";
    }
}

TEST_F(PluginOptions, UnsignedAndSignedTexts)
{
    // "-1" wraps to 4294967295, but "4294967296" is one past the 32-bit range and gives the
    // default. A leading plus is accepted, a leading blank is not. No text here spells 77, so that
    // result can only be the fallback.
    const struct {
        const char* text;
        unsigned expected;
    } unsigned_cases[] = {
        {"-1", 4294967295u}, {"4294967296", 77u}, {"12ms", 77u}, {"", 77u},
        {" 1", 77u},         {"+5", 5u},          {"42", 42u},   {"4294967295", 4294967295u},
    };
    for (const auto& c : unsigned_cases) {
        Put(c.text);
        EXPECT_EQ(Get<unsigned>(77u), c.expected) << "'" << c.text << "'";
    }
    const struct {
        const char* text;
        int expected;
    } int_cases[] = {
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483647", 2147483647},
        {"2147483648", -5},
        {"+3", 3},
        {"3 ", -5},
        {"0x10", -5},
    };
    for (const auto& c : int_cases) {
        Put(c.text);
        EXPECT_EQ(Get<int>(-5), c.expected) << "'" << c.text << "'";
    }
    // These limits hold where long has 64 bits.
    Put("-1");
    EXPECT_EQ(Get<unsigned long>(7ul), std::numeric_limits<unsigned long>::max());
    Put("-9223372036854775808");
    EXPECT_EQ(Get<long>(7l), std::numeric_limits<long>::min());
}

TEST_F(PluginOptions, FloatTexts)
{
    // The whole text must convert: "1e" gives the default -2, not the 1 that a prefix parse would
    // return.
    const struct {
        const char* text;
        float expected;
    } cases[] = {
        {"0.3", 0.3f}, {"1e5", 100000.0f}, {"1e", -2.0f}, {"5+", -2.0f},  {" 1", -2.0f},
        {"1.5", 1.5f}, {"abc", -2.0f},     {"", -2.0f},   {"1e-", -2.0f},
    };
    for (const auto& c : cases) {
        Put(c.text);
        EXPECT_FLOAT_EQ(Get<float>(-2.0f), c.expected) << "'" << c.text << "'";
    }
    Put("-Inf");
    EXPECT_TRUE(std::isinf(Get<float>(0.0f)) && Get<float>(0.0f) < 0);
    for (const char* text : {"INF", "Infinity", "+inf"}) {
        Put(text);
        EXPECT_TRUE(std::isinf(Get<float>(0.0f)) && Get<float>(0.0f) > 0) << text;
    }
    // NaN compares unequal even to itself, so these need isnan instead of a table of expected
    // values.
    for (const char* text : {"NaN", "nan(123)", "-nan"}) {
        Put(text);
        EXPECT_TRUE(std::isnan(Get<float>(0.0f))) << text;
    }
}

TEST_F(PluginOptions, StringKeepsEmptyDictionaryValue)
{
    Put("");
    EXPECT_EQ(Get<std::string>("dflt"), "");
    // Strings come back untouched, so the outer blanks survive.
    Put(" a b ");
    EXPECT_EQ(Get<std::string>("dflt"), " a b ");
}

TEST_F(PluginOptions, DictionaryWinsEvenWhenItDoesNotConvert)
{
    // The environment holds a usable 9, yet the result is the default 3, because the dictionary
    // entry ends the search before its text is converted.
    setenv("ZUR_PO_TEST_KEY", "9", 1);
    Put("nine");
    EXPECT_EQ(Get<unsigned>(3u), 3u);
}

TEST_F(PluginOptions, EnvironmentUnderPrefixedAndBareKey)
{
    EXPECT_EQ(get_configuration_option<unsigned>(nullptr, "po-test-key", 3u, kPrefix), 3u);
    setenv("PO_TEST_KEY", "8", 1);
    EXPECT_EQ(get_configuration_option<unsigned>(nullptr, "po-test-key", 3u, kPrefix), 8u);
    setenv("ZUR_PO_TEST_KEY", "9", 1);
    EXPECT_EQ(get_configuration_option<unsigned>(dict_, "po-test-key", 3u, kPrefix), 9u);
    // The bare variable still holds 8 here, but a prefixed variable that does not convert leads to
    // the default, not to the next source.
    setenv("ZUR_PO_TEST_KEY", "bad", 1);
    EXPECT_EQ(get_configuration_option<unsigned>(dict_, "po-test-key", 3u, kPrefix), 3u);

    setenv("INIT_LOOP_SLEEP_DURATION_MS", "250", 1);
    EXPECT_EQ(get_configuration_option<unsigned>(nullptr, "init-loop-sleep-duration-ms", 30000u, kPrefix),
              250u);
    setenv("ZUR_INIT_LOOP_SLEEP_DURATION_MS", "125", 1);
    EXPECT_EQ(get_configuration_option<unsigned>(nullptr, "init-loop-sleep-duration-ms", 30000u, kPrefix),
              125u);
}

TEST(StringTrim, Table)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},   {" \t ", ""}, {"a b", "a b"}, {"\n\r\f\v x y \t", "x y"},
        {"x", "x"}, {"  x", "x"}, {"x  ", "x"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        zur::string::trim(s);
        EXPECT_EQ(s, c.out) << "'" << c.in << "'";
    }
}

} // namespace
