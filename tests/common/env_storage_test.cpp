// The bridge outside the host tool: no fabprobe_env_* in the process.
#include "common/zur_env_storage.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace {

using zur::test::CapturedLog;

// The warnings are limited by the process clock; moving its offset past
// ten seconds stands in for waiting, so every case starts with each
// warning due again whatever ran before it.
class EnvStorageWithoutHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        advanceClock();
        CapturedLog::clear();
    }
    static void advanceClock() { zur_timestamp_set_offset(zur_timestamp_get_offset() + 10000001); }
};

TEST_F(EnvStorageWithoutHostTest, DegradesToNoValueWithRateLimitedWarnings)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CapturedLog::clear();
        for (int call = 0; call < 2; ++call) {
            EXPECT_EQ(zur_env_storage_get("TV_NAME"), nullptr);
            zur_env_storage_set("TV_NAME", "v");
            EXPECT_EQ(zur_env_storage_get_int("TV_NAME", 7), 7);
            EXPECT_EQ(zur_env_storage_get_int("TV_NAME", -3), -3);
            EXPECT_TRUE(zur_env_storage_get_bool("TV_NAME", true));
            EXPECT_FALSE(zur_env_storage_get_bool("TV_NAME", false));
            zur_env_storage_remove("TV_NAME");
        }
        // One warning per function within ten seconds; remove says nothing.
        const std::vector<std::string> expected = {
            "4 zur_env_storage_get: symbol not found",
            "4 zur_env_storage_set: symbol not found",
            "4 zur_env_storage_get_int: symbol not found",
            "4 zur_env_storage_get_bool: symbol not found",
        };
        EXPECT_EQ(CapturedLog::leveled(), expected);
        advanceClock();
    }
}

TEST_F(EnvStorageWithoutHostTest, JustUnderTenSecondsStaysQuiet)
{
    EXPECT_EQ(zur_env_storage_get_int("TV_NAME", 7), 7);
    ASSERT_EQ(CapturedLog::records().size(), 1u);
    // 9.9 s later (and then some real microseconds): still within the limit
    // only when no more than 9,999,999 us passed, so step well inside it.
    zur_timestamp_set_offset(zur_timestamp_get_offset() + 9000000);
    EXPECT_EQ(zur_env_storage_get_int("TV_NAME", 7), 7);
    EXPECT_EQ(CapturedLog::records().size(), 1u);
}

TEST_F(EnvStorageWithoutHostTest, WarningsOnlyWhenTheLevelAdmitsThem)
{
    zur_set_log_level(ZUR_LOG_LEVEL_ERROR);
    EXPECT_EQ(zur_env_storage_get("TV_NAME"), nullptr);
    zur_set_log_level(ZUR_LOG_LEVEL_DEBUG);
    // Nothing was written and the stamp was not moved: the next call warns.
    EXPECT_EQ(zur_env_storage_get("TV_NAME"), nullptr);
    EXPECT_EQ(CapturedLog::leveled(), std::vector<std::string>{"4 zur_env_storage_get: symbol not found"});
}

TEST_F(EnvStorageWithoutHostTest, GetAll)
{
    EXPECT_EQ(zur_env_storage_get_all(nullptr), nullptr);
    EXPECT_TRUE(CapturedLog::records().empty());

    size_t count = 99;
    EXPECT_EQ(zur_env_storage_get_all(&count), nullptr);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(zur_env_storage_get_all(&count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CapturedLog::leveled(),
              std::vector<std::string>{"4 zur_env_storage_get_all: symbol not found"});

    zur_env_storage_entries_free(nullptr, 3);
}

// The lookup is made once: a store that appears afterwards is not seen.
TEST_F(EnvStorageWithoutHostTest, LookupIsNotRepeated)
{
    size_t count = 0;
    zur_env_storage_get_all(&count);
    free(zur_env_storage_get("TV_NAME"));
    zur_env_storage_set("TV_NAME", "v");
    zur_env_storage_get_int("TV_NAME", 0);
    zur_env_storage_get_bool("TV_NAME", false);
    zur_env_storage_remove("TV_NAME");

    const std::string path = std::string(ZUR_TEST_BUILD_DIR) + "/tests/plugins/libenv_store_host_fixture.so";
    void* host = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(host, nullptr) << dlerror();
    ASSERT_NE(dlsym(RTLD_DEFAULT, "fabprobe_env_set"), nullptr);

    zur_env_storage_set("TV_NAME", "v");
    EXPECT_EQ(zur_env_storage_get("TV_NAME"), nullptr);
    EXPECT_EQ(zur_env_storage_get_int("TV_NAME", 5), 5);
    EXPECT_EQ(zur_env_storage_get_all(&count), nullptr);
    // The host never got the value.
    using HostGet = const char* (*)(const char*);
    EXPECT_EQ(reinterpret_cast<HostGet>(dlsym(host, "fabprobe_env_get"))("TV_NAME"), nullptr);
}

} // namespace
