// The bridge inside a host that provides the store: a fixture library with
// the fabprobe_env_* functions, loaded into the global scope before the
// bridge's first call.
#include "common/zur_env_storage.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"

namespace {

using zur::test::CapturedLog;

// The static is initialized on the first call, so the library is loaded once per process and later
// calls return the same handle. A failed load is kept as null, which SetUp turns into a test
// failure.
void* host()
{
    static void* handle = [] {
        const std::string path =
            std::string(ZUR_TEST_BUILD_DIR) + "/tests/plugins/libenv_store_host_fixture.so";
        // RTLD_NOW resolves the fixture's undefined symbols here, so a broken library gives a null
        // handle now and not a crash at its first call.
        return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    }();
    return handle;
}

// Callers compare two readings of this counter, because the fetch in SetUp may already have moved
// it.
int hostEntriesFreeCalls()
{
    using Fn = int (*)();
    return reinterpret_cast<Fn>(dlsym(host(), "fixture_env_entries_free_calls"))();
}

// Reads the store past the bridge, so a test can tell what the host really holds and compare its
// pointer with the bridge's.
const char* hostGet(const char* name)
{
    using Fn = const char* (*)(const char*);
    return reinterpret_cast<Fn>(dlsym(host(), "fabprobe_env_get"))(name);
}

class EnvStorageHostTest : public ::testing::Test {
protected:
    // The host must be loaded before the first bridge call, because the bridge looks its functions
    // up once. The store outlives a single test, so it is emptied here.
    void SetUp() override
    {
        ASSERT_NE(host(), nullptr) << dlerror();
        CapturedLog::install();
        // Start from an empty store.
        size_t count = 0;
        zur_env_entry_t* all = zur_env_storage_get_all(&count);
        // Removing while iterating works because the array is the caller's copy and its names stay
        // valid until entries_free.
        for (size_t i = 0; i < count; ++i)
            zur_env_storage_remove(all[i].name);
        zur_env_storage_entries_free(all, count);
        // Fetching from an already empty store can log "no entries found", which TearDown would
        // otherwise report as a failure.
        CapturedLog::clear();
    }
    void TearDown() override
    {
        const std::vector<std::string> records = CapturedLog::leveled();
        // The streamed part is evaluated only when the expectation fails, so front() is not
        // reached on an empty vector. A test that provokes a warning has to clear the log before
        // it ends.
        EXPECT_TRUE(records.empty()) << records.front();
    }
};

TEST_F(EnvStorageHostTest, RoundTripThroughTheHost)
{
    EXPECT_EQ(zur_env_storage_get("TV_STATE"), nullptr);
    zur_env_storage_set("TV_STATE", "running");
    char* value = zur_env_storage_get("TV_STATE");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "running");
    // The caller owns a copy, not the host's text.
    EXPECT_NE(value, hostGet("TV_STATE"));
    free(value);
    EXPECT_STREQ(hostGet("TV_STATE"), "running");

    zur_env_storage_remove("TV_STATE");
    EXPECT_EQ(zur_env_storage_get("TV_STATE"), nullptr);
}

TEST_F(EnvStorageHostTest, TypedValuesAndDefaultsComeFromTheHost)
{
    zur_env_storage_set("TV_PORT", "-4242");
    zur_env_storage_set("TV_ON", "yes");
    zur_env_storage_set("TV_OFF", "no");
    EXPECT_EQ(zur_env_storage_get_int("TV_PORT", 7), -4242);
    EXPECT_EQ(zur_env_storage_get_int("TV_MISSING", 7), 7);
    // The lowest 64-bit number must come back unchanged as a default, so it cannot double as a
    // marker for "missing".
    EXPECT_EQ(zur_env_storage_get_int("TV_MISSING", INT64_MIN), INT64_MIN);
    EXPECT_TRUE(zur_env_storage_get_bool("TV_ON", false));
    EXPECT_FALSE(zur_env_storage_get_bool("TV_OFF", true));
    EXPECT_TRUE(zur_env_storage_get_bool("TV_MISSING", true));
    EXPECT_FALSE(zur_env_storage_get_bool("TV_MISSING", false));
}

TEST_F(EnvStorageHostTest, GetAllCopiesInHostOrderAndReturnsTheHostsArray)
{
    zur_env_storage_set("TV_B", "2");
    zur_env_storage_set("TV_A", "1");
    // A null value is stored as an entry of its own and not taken as a removal: it is the third of
    // the three entries counted below.
    zur_env_storage_set("TV_NULL", nullptr);
    // The baseline is read right before the fetch, so the difference of one belongs to get_all
    // itself, which hands the host's array back before the caller frees its copy.
    const int frees_before = hostEntriesFreeCalls();
    size_t count = 0;
    zur_env_entry_t* all = zur_env_storage_get_all(&count);
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(all[0].name, "TV_B");
    EXPECT_STREQ(all[0].value, "2");
    EXPECT_STREQ(all[1].name, "TV_A");
    EXPECT_STREQ(all[1].value, "1");
    EXPECT_STREQ(all[2].name, "TV_NULL");
    EXPECT_EQ(all[2].value, nullptr);
    EXPECT_EQ(hostEntriesFreeCalls(), frees_before + 1);
    zur_env_storage_entries_free(all, count);
}

TEST_F(EnvStorageHostTest, EmptyStoreGivesNullWithRateLimitedWarning)
{
    // Past the ten seconds of any earlier warning.
    zur_timestamp_set_offset(zur_timestamp_get_offset() + 10000001);
    // The nonzero start value shows that the function writes the zero itself.
    size_t count = 5;
    EXPECT_EQ(zur_env_storage_get_all(&count), nullptr);
    EXPECT_EQ(count, 0u);
    count = 5;
    EXPECT_EQ(zur_env_storage_get_all(&count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CapturedLog::leveled(),
              std::vector<std::string>{"4 zur_env_storage_get_all: no entries found"});
    CapturedLog::clear();
}

TEST_F(EnvStorageHostTest, ConcurrentWritersAndReaders)
{
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) {
        threads.emplace_back([n] {
            // Each thread writes its own name, so the last value is known whatever the
            // interleaving, while get_all still walks entries the other threads are changing.
            const std::string name = "TV_T" + std::to_string(n);
            for (int i = 0; i < 200; ++i) {
                zur_env_storage_set(name.c_str(), std::to_string(i).c_str());
                free(zur_env_storage_get(name.c_str()));
                size_t count = 0;
                zur_env_entry_t* all = zur_env_storage_get_all(&count);
                zur_env_storage_entries_free(all, count);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // The loop's last write is 199; the default of -1 would reveal a lost entry.
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(zur_env_storage_get_int(("TV_T" + std::to_string(n)).c_str(), -1), 199);
}

} // namespace
