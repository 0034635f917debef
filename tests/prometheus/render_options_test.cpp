/*
 * Checks how RenderOptions gathers its settings from built-in defaults, the environment and a
 * dictionary of custom options, which wins over the environment. A prefix such as PROMETHEUS is
 * put in front of the keys, and with a null prefix the bare key is used. The environment is shared
 * by the whole process, so the tests set variables through a guard that removes them at the end of
 * its scope. Dictionaries are created and deleted by the test.
 */
#include "serializers/zur_render_options.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/zur_dict.h"

namespace {

using zur::data::RenderOptions;

// Keeps just the pointer to the name, which has to outlive the guard. The destructor unsets the
// variable and does not bring back an earlier value.
struct EnvVar {
    EnvVar(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~EnvVar() { unsetenv(name_); }
    const char* name_;
};

TEST(RenderOptions, DefaultsAndValueFormat)
{
    RenderOptions options;
    EXPECT_TRUE(options.useNameAliases);
    EXPECT_FALSE(options.useLabels || options.printTimestamps || options.rawValues);
    EXPECT_EQ(options.valueFormat, 0x18);
    EXPECT_EQ(RenderOptions::load_format(nullptr, "PROMETHEUS"), 0x18);
    {
        EnvVar quote("ZUR_PROMETHEUS_QUOTE_NA", "1");
        EXPECT_EQ(RenderOptions::load_format(nullptr, "PROMETHEUS"), 0x118);
    }
    {
        EnvVar bare("PROMETHEUS_FIXED_POINT", "1");
        EnvVar off("ZUR_PROMETHEUS_GUID_LEADING_ZEROS", "0");
        EnvVar bad("ZUR_PROMETHEUS_HEX_LEADING_0X", "maybe");
        EnvVar na("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA", "1");
        // From the default 0x18 the switched-off zeros take away 0x10, the unreadable maybe leaves
        // 0x08 as it was, and the other two add 0x20 and 0x80.
        EXPECT_EQ(RenderOptions::load_format(nullptr, "PROMETHEUS"), 0x08 | 0x20 | 0x80);
    }
}

TEST(RenderOptions, LoadKeepsAbsentFieldsButNotAlwaysUseLabels)
{
    RenderOptions options;
    options.printTimestamps = true;
    options.alwaysUseLabels = true;
    options.emptyDataField = "old";
    options.skipCounterValues = "old";
    EnvVar labels("ZUR_PROMETHEUS_USE_LABELS", "1");
    // An empty value counts as set, so it replaces the old text, whereas an absent variable would
    // keep it.
    EnvVar empty("ZUR_PROMETHEUS_EMPTY_DATA_FIELD", "");
    options.load(nullptr, "PROMETHEUS");
    EXPECT_TRUE(options.useLabels);
    EXPECT_TRUE(options.printTimestamps);
    EXPECT_FALSE(options.alwaysUseLabels);
    EXPECT_EQ(options.emptyDataField, "");
    EXPECT_EQ(options.skipCounterValues, "old");
    EXPECT_EQ(options.valueFormat, 0x18);
}

TEST(RenderOptions, DictionaryBeforeEnvironmentAndBareKeys)
{
    zur_custom_options* dict = zur_dict_create();
    ASSERT_NE(dict, nullptr);
    zur_dict_add(dict, "PROMETHEUS-print-timestamps", "1");
    zur_dict_add(dict, "PROMETHEUS-fixed-point", "1");
    EnvVar env("ZUR_PROMETHEUS_PRINT_TIMESTAMPS", "0");
    RenderOptions options;
    options.load(dict, "PROMETHEUS");
    EXPECT_TRUE(options.printTimestamps);
    EXPECT_EQ(options.valueFormat, 0x38);

    zur_custom_options* bare = zur_dict_create();
    zur_dict_add(bare, "usec-timestamp", "1");
    RenderOptions plain;
    plain.load(bare, nullptr);
    EXPECT_TRUE(plain.usecTimestamp);

    RenderOptions copy = options;
    options.rawValueFields.push_back("rx");
    EXPECT_TRUE(copy.rawValueFields.empty());
    zur_dict_delete(dict);
    zur_dict_delete(bare);
}

} // namespace
