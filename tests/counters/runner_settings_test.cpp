/*
 * Checks how a provider's runner settings are resolved from the collector options, their custom
 * dictionary, the environment and built-in defaults. The fixture makes a new options record for
 * each test, and each Resolve call reads the sources again, so a test can add one value at a time
 * and see which source wins. That order differs between settings. Other tests call the registry's
 * text helpers directly and compare results or captured log lines.
 */
#include "counters/zur_plugin_runner_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_dict.h"
#include "common/zur_string_array.h"

namespace {

using zur::plugin_runner::PluginRunnerRegistry;
using zur::test::CapturedLog;

// A collector options record with its own dictionary and lists.
class RunnerSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        options_ = {};
        options_.custom_options = zur_dict_create();
        options_.update_period_ms = 1000;
        options_.event_buffer_size = 1048576;
        options_.counter_buffer_size = 65536;
        options_.sync_time_limit_sec = 4;
        for (const char* k : {"ZUR_MY_PROV_UPDATE", "MY_PROV_UPDATE", "ZUR_MY_PROV_INCLUDE", "ZUR_SOLT_MODE",
                              "ZUR_DOWNSAMPLE_FACTORS", "ZUR_MY_PROV_DOWNSAMPLE_FACTORS"})
            unsetenv(k);
        CapturedLog::install();
    }
    void TearDown() override
    {
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
        unsetenv("ZUR_MY_PROV_UPDATE");
        zur_dict_delete(options_.custom_options);
        zur_free_string_array(options_.counter_names);
        zur_free_string_array(options_.excluded_counter_names);
    }
    // ASSERT_TRUE leaves only this helper, so the calling test goes on after a failed add. Adding
    // a key again replaces its value.
    void Put(const char* key, const char* value)
    {
        ASSERT_TRUE(zur_dict_add(options_.custom_options, key, value));
    }
    // The full name is needed, since RunnerSettings alone means the fixture here. The underscore
    // in my_prov makes the two key forms differ.
    zur::plugin_runner::RunnerSettings Resolve(bool event = false)
    {
        return PluginRunnerRegistry::ResolveRunnerSettings("my_prov", "/nonexistent/libmy_prov_provider.so",
                                                           event, &options_);
    }
    zur_options_t options_{};
};

// The first form joins the names as they are. The second turns underscores into dashes in the
// provider name only, so x_y keeps its own, and a name without underscores gives the same key in
// both forms.
TEST_F(RunnerSettings, ConfigKeyForms)
{
    EXPECT_EQ(PluginRunnerRegistry::make_config_key("my_prov", "buffer-size"), "my_prov-buffer-size");
    EXPECT_EQ(PluginRunnerRegistry::make_config_key2("my_prov", "buffer-size"), "my-prov-buffer-size");
    EXPECT_EQ(PluginRunnerRegistry::make_config_key2("a_b_c", "x_y"), "a-b-c-x_y");
    EXPECT_EQ(PluginRunnerRegistry::make_config_key2("perf", "update"), "perf-update");
}

TEST_F(RunnerSettings, UpdatePeriodSecondFormWinsThenFirstThenEnvironment)
{
    EXPECT_EQ(Resolve().update_period_us, 1000000u);
    setenv("ZUR_MY_PROV_UPDATE", "9", 1);
    EXPECT_EQ(Resolve().update_period_us, 9000u);
    Put("my_prov-update", "5");
    EXPECT_EQ(Resolve().update_period_us, 5000u); // the dictionary beats the environment
    // Text that is not a number is passed over, and the next source, the first form with 5 ms,
    // gives 5000 us.
    Put("my-prov-update", "bad");
    EXPECT_EQ(Resolve().update_period_us, 5000u);
    Put("my-prov-update", "7");
    EXPECT_EQ(Resolve().update_period_us, 7000u);
}

// The order is the reverse of the update period: here the underscore form beats the dashed one. A
// dictionary value replaces the list from the options rather than joining it.
TEST_F(RunnerSettings, IncludeIsDictionaryOnlyFirstFormWins)
{
    setenv("ZUR_MY_PROV_INCLUDE", "env", 1);
    EXPECT_EQ(Resolve().include_patterns, "*");
    EXPECT_EQ(Resolve().exclude_patterns, "");
    ASSERT_TRUE(zur_append_string_array(&options_.counter_names, "port_*"));
    ASSERT_TRUE(zur_append_string_array(&options_.counter_names, "x"));
    ASSERT_TRUE(zur_append_string_array(&options_.excluded_counter_names, "y"));
    EXPECT_EQ(Resolve().include_patterns, "port_*,x");
    EXPECT_EQ(Resolve().exclude_patterns, "y");
    Put("my-prov-include", "b");
    EXPECT_EQ(Resolve().include_patterns, "b");
    Put("my_prov-include", "a");
    EXPECT_EQ(Resolve().include_patterns, "a");
    // An empty value counts as not set, so the dashed form applies again.
    Put("my_prov-include", "");
    EXPECT_EQ(Resolve().include_patterns, "b");
    unsetenv("ZUR_MY_PROV_INCLUDE");
}

TEST_F(RunnerSettings, DefaultsFollowProviderKindAndCollector)
{
    const auto counter = Resolve(false);
    EXPECT_EQ(counter.buffer_size, 65536u);
    EXPECT_EQ(counter.sync_time_limit_s, 4u);
    EXPECT_EQ(counter.init_loop_sleep_ms, 30000u);
    EXPECT_EQ(counter.source_tag, "my_prov");
    EXPECT_FALSE(counter.solt_mode);
    EXPECT_FALSE(counter.internal_buffer);
    EXPECT_FALSE(counter.reload_required);
    EXPECT_FALSE(counter.aggregates);
    EXPECT_FALSE(counter.internal_buffer_sync_interval_us.has_value());
    EXPECT_FLOAT_EQ(counter.buffer_headroom_ratio, 0.0f);
    EXPECT_TRUE(counter.downsample_factors.empty());
    EXPECT_EQ(Resolve(true).buffer_size, 1048576u);

    Put("init-loop-sleep-duration-ms", "200");
    Put("my-prov-source-tag", "tagx");
    Put("my_prov-buffer-headroom-ratio", "0.5");
    Put("solt-mode", "true");
    // Earlier Resolve calls may have logged the same line. Clearing here makes the count of 1
    // below stand for a single call.
    CapturedLog::clear();
    const auto tuned = Resolve();
    EXPECT_EQ(tuned.init_loop_sleep_ms, 200u);
    EXPECT_EQ(tuned.source_tag, "tagx");
    EXPECT_FLOAT_EQ(tuned.buffer_headroom_ratio, 0.5f);
    EXPECT_TRUE(tuned.solt_mode);
    // The file cannot be opened: no capabilities, so no internal buffer.
    EXPECT_FALSE(tuned.internal_buffer);
    EXPECT_EQ(CapturedLog::count("[plugin runner registry] HAVE_INTERNAL_BUFFER: 0, file_path "
                                 "/nonexistent/libmy_prov_provider.so"),
              1u);
}

// A null list and an empty list both give empty text. A null entry keeps its place as an empty
// field, hence the two commas.
TEST_F(RunnerSettings, StringArrayToCsv)
{
    EXPECT_EQ(PluginRunnerRegistry::string_array_to_csv(nullptr), "");
    zur_string_array_t* list = zur_init_string_array();
    EXPECT_EQ(PluginRunnerRegistry::string_array_to_csv(list), "");
    ASSERT_TRUE(zur_append_string_array(&list, "a"));
    ASSERT_TRUE(zur_append_string_array(&list, "mid"));
    ASSERT_TRUE(zur_append_string_array(&list, "b"));
    free(list->strings[1]);
    list->strings[1] = nullptr;
    EXPECT_EQ(PluginRunnerRegistry::string_array_to_csv(list), "a,,b");
    zur_free_string_array(list);
}

// Blank fields are skipped, while order and duplicates are kept. Parsing stops at the first
// non-digit, so 5x gives 5. The value is cut to 32 bits before the check for > 1: 4294967298 is
// 2^32 + 2 and gives 2, while 4294967297 becomes 1 and is dropped.
TEST_F(RunnerSettings, ParseDownsampleFactors)
{
    const struct {
        const char* text;
        std::vector<uint32_t> factors;
    } cases[] = {
        {"", {}},
        {"2, 10 ,,x,1,3", {2, 10, 3}},
        {"4294967298", {2}},
        {"4294967297", {}},
        {"5x", {5}},
        {"\t7\t,2,2", {7, 2, 2}},
        {"99999999999999999999999", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PluginRunnerRegistry::parse_downsample_factors(c.text), c.factors) << c.text;

    CapturedLog::clear();
    PluginRunnerRegistry::parse_downsample_factors("2, 10 ,,x,1,3");
    // The whole log is compared, so order counts: rejected fields as they are met, then the
    // summary. Blank fields log nothing.
    const std::vector<std::string> expected = {
        "[plugin runner registry] Failed to parse downsample factor 'x': stoul",
        "[plugin runner registry] Invalid downsample factor '1' (must be > 1), skipping",
        "[plugin runner registry] Configured downsampling with 3 factor(s)",
        "[plugin runner registry]   - Downsample factor: 2",
        "[plugin runner registry]   - Downsample factor: 10",
        "[plugin runner registry]   - Downsample factor: 3",
    };
    EXPECT_EQ(CapturedLog::snapshot(), expected);
}

TEST_F(RunnerSettings, ProviderFactorTextReplacesCollectorText)
{
    Put("downsample-factors", "2,4");
    EXPECT_EQ(PluginRunnerRegistry::get_downsample_factors("my_prov", &options_),
              (std::vector<uint32_t>{2, 4}));
    Put("my_prov-downsample-factors", "8");
    EXPECT_EQ(PluginRunnerRegistry::get_downsample_factors("my_prov", &options_), (std::vector<uint32_t>{8}));
    // Unlike the include patterns, an empty provider value counts as set: it turns downsampling
    // off instead of falling back to 2,4.
    Put("my_prov-downsample-factors", "");
    EXPECT_TRUE(PluginRunnerRegistry::get_downsample_factors("my_prov", &options_).empty());
}

} // namespace
