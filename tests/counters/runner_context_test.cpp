// The plug-in runner context: defaults, setters and custom parameters, the
// custom options file, and a fixture provider library driven through start,
// the sampling loop and stop.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "counters/api_test_support.h"
#include "counters/zur_plugin_runner_context.h"
#include "data/zur_data_page.h"
#include "data/zur_data_serializer.h"

namespace {

using zur::test::CapturedLog;

const std::string kFixtureDir = std::string(ZUR_TEST_BUILD_DIR) + "/tests/counters/runner_context";
const std::string kEventLib = kFixtureDir + "/librunner_ctx_event_provider.so";
const std::string kNoCtorLib = kFixtureDir + "/librunner_ctx_noctor_provider.so";
// The loader's counter fixture: one counter that always reads 42.
const std::string kCounterDir = std::string(ZUR_TEST_BUILD_DIR) + "/tests/provider_root/lib/providers";
const std::string kCounterLib = kCounterDir + "/libfx_counter_provider.so";

// Mirrors the struct of the fixture library, which is reached through a plain C symbol. Nothing
// checks the match, so the two must be edited together.
struct FixtureCounts {
    int constructs;
    int initializes;
    int starts;
    int progresses;
    int stops;
    int finalizes;
    char option_seen[64];
};

// The counts of the fixture library while the context holds it open.
FixtureCounts* CountsOf(const std::string& path)
{
    // RTLD_NOLOAD gives a handle only if the library is already loaded and does not load it. A
    // null result therefore also serves as proof that the context closed it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    auto get = reinterpret_cast<FixtureCounts* (*)()>(dlsym(handle, "runner_ctx_fixture_counts"));
    // Drops just the reference taken above. The symbol stays usable because the context still
    // holds its own, and the returned pointer is good for as long as that lasts.
    dlclose(handle);
    return get ? get() : nullptr;
}

bool Logged(const std::string& fragment)
{
    return !CapturedLog::matching(fragment).empty();
}

struct CallbackPage {
    uint32_t source;
    std::vector<uint8_t> bytes;
};
std::vector<CallbackPage> g_callback_pages;

// Here count is a number of bytes. They are copied, so the record does not depend on the page
// after the callback returns.
void RecordPage(uint32_t source, uint64_t count, const void* first)
{
    const auto* bytes = static_cast<const uint8_t*>(first);
    g_callback_pages.push_back({source, std::vector<uint8_t>(bytes, bytes + count)});
}

class RunnerContextTest : public zur::test::ApiTest {
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        CapturedLog::install();
        // Lets the loader accept libraries from the fixture folder; a test that needs other
        // folders sets the variable again before start.
        env_.set("ZUR_PROVIDER_LIBRARY_DIRS", kFixtureDir);
        // Values inherited from the calling shell would otherwise change the exporters or the log
        // output a test expects.
        for (const char* name :
             {"ZUR_OPEN_TELEMETRY_RECEIVER", "ZUR_REMOTE_WRITE_RECEIVER", "ZUR_API_LOG_LEVEL"})
            env_.unset(name);
        g_callback_pages.clear();
    }
    void TearDown() override
    {
        // Runs even if a test failed halfway. A test that destroys its context and makes no new
        // one sets context_ to null, or it would be destroyed twice.
        zur_plugin_runner_destroy_context(context_);
        context_ = nullptr;
        ApiTest::TearDown();
    }

    // A context for the event fixture that logs through the captured log.
    zur_plugin_runner_context_t* NewContext(std::vector<std::pair<std::string, std::string>> extra = {})
    {
        // The data goes to a temporary folder, and the short sample time of 100 microseconds keeps
        // the loops quick.
        std::vector<std::pair<std::string, std::string>> pairs = {{"so-lib-name", kEventLib},
                                                                  {"set-logger", "false"},
                                                                  {"data-root", dir_.path() + "/data"},
                                                                  {"sample-time-us", "100"},
                                                                  {"log-iterations", "false"}};
        // Parameters apply in order, so an extra pair with the same key overrides the one above;
        // tests use this to replace so-lib-name.
        for (auto& p : extra)
            pairs.push_back(p);
        // Borrows the strings of pairs, so it is filled after pairs has stopped growing. Both
        // vectors end with this function, which makes the pointers good for the init call and no
        // longer.
        std::vector<std::array<const char*, 2>> table;
        for (auto& p : pairs)
            table.push_back({p.first.c_str(), p.second.c_str()});
        // A pair of nulls marks the end of the table, as no length is passed.
        table.push_back({nullptr, nullptr});
        // An array of std::array<const char*, 2> is laid out like const char*[][2], which the cast
        // relies on.
        context_ =
            zur_plugin_runner_init_context(nullptr, reinterpret_cast<const char* const(*)[2]>(table.data()));
        return context_;
    }

    zur::test::TempDir dir_;
    zur_plugin_runner_context_t* context_ = nullptr;
};

TEST_F(RunnerContextTest, NewContextHasTheDefaults)
{
    context_ = zur_plugin_runner_init_context(nullptr, nullptr);
    ASSERT_NE(context_, nullptr);
    // The setters below change this same object, so p is read again after each of them.
    const zur_plugin_runner_params_t* p = context_->params;
    EXPECT_EQ(p->sample_time_us, 1000u);
    EXPECT_EQ(p->num_iters, 1000u);
    // 61440 is 60 KiB; the file size below is 1 MiB, so the default buffer fits into one file.
    EXPECT_EQ(p->buffer_size, 61440u);
    EXPECT_EQ(p->file_size, 1048576u);
    EXPECT_TRUE(p->use_file_write);
    EXPECT_TRUE(p->set_logger);
    EXPECT_TRUE(p->log_iterations);
    EXPECT_FALSE(p->busy_wait_sampling);
    EXPECT_EQ(p->log_level, 3);
    EXPECT_STREQ(p->name_match, "wildcard");
    EXPECT_STREQ(p->data_root, "zur_plugin_runner_data_root");
    EXPECT_EQ(p->so_lib_name, nullptr);

    EXPECT_TRUE(zur_plugin_runner_set_sample_time_ms(context_, 5));
    EXPECT_EQ(p->sample_time_us, 5000u);
    EXPECT_TRUE(zur_plugin_runner_set_log_level(context_, 6));
    // The level must be from 0 to 7. The refused 8 leaves the 6 set just before in place.
    EXPECT_FALSE(zur_plugin_runner_set_log_level(context_, 8));
    EXPECT_TRUE(Logged("Unable to set log_level to 8, valid range is [0, 7]"));
    EXPECT_EQ(p->log_level, 6);
    EXPECT_FALSE(zur_plugin_runner_set_file_size(context_, 0));
    EXPECT_TRUE(Logged(
        "Unable to set file_size for zur_plugin_runner: file_size should be a positive non-zero value"));
    EXPECT_FALSE(zur_plugin_runner_set_so_lib_name(context_, nullptr));
    EXPECT_TRUE(Logged("Unable to set so_lib_name for zur_plugin_runner: so_lib_name is NULL"));

    EXPECT_TRUE(zur_plugin_runner_set_enabled_exporters(context_, "a,b"));
    EXPECT_STREQ(p->enabled_exporters, "a,b");
    // Null is a valid value here and clears the list, unlike so_lib_name, where it is refused.
    EXPECT_TRUE(zur_plugin_runner_set_enabled_exporters(context_, nullptr));
    EXPECT_EQ(p->enabled_exporters, nullptr);

    // Without a provider there are no sources and no schema.
    EXPECT_EQ(zur_plugin_runner_get_sources_num(context_), 0u);
    EXPECT_EQ(zur_plugin_runner_get_schema(context_, 0, false), nullptr);
    EXPECT_FALSE(zur_plugin_runner_is_self_managed(context_));
}

TEST_F(RunnerContextTest, RunnerParamsNeedALibraryName)
{
    // A sample time alone is not enough: without a library name the init call gives no context and
    // logs why.
    zur_plugin_runner_params_t params{};
    params.sample_time_us = 10;
    EXPECT_EQ(zur_plugin_runner_init_context(&params, nullptr), nullptr);
    EXPECT_TRUE(Logged("Unable to set runner params for plugin runner context"));

    params.so_lib_name = const_cast<char*>("libx.so");
    params.data_root = const_cast<char*>("/data");
    params.use_file_write = true;
    params.num_iters = 7;
    params.log_level = 4;
    context_ = zur_plugin_runner_init_context(&params, nullptr);
    ASSERT_NE(context_, nullptr);
    EXPECT_STREQ(context_->params->so_lib_name, "libx.so");
    EXPECT_STREQ(context_->params->data_root, "/data");
    EXPECT_EQ(context_->params->num_iters, 7u);
    EXPECT_EQ(context_->params->sample_time_us, 10u);
}

TEST_F(RunnerContextTest, NullContextSettersNameTheirSetting)
{
    struct Case {
        bool (*call)();
        const char* message;
    };
    const Case cases[] = {
        {[] { return zur_plugin_runner_set_so_lib_name(nullptr, "x"); },
         "Unable to set so_lib_name for zur_plugin_runner: contest is NULL"},
        {[] { return zur_plugin_runner_set_include_names_file(nullptr, "x"); },
         "Unable to set include_names for zur_plugin_runner: contest is NULL"},
        {[] { return zur_plugin_runner_set_sample_time_ms(nullptr, 1); },
         "Unable to set sample_time_ms for zur_plugin_runner: context is NULL"},
        {[] { return zur_plugin_runner_set_prometheus_endpoint(nullptr, "x"); },
         "Unable to set prometheus_endpoint for zur_plugin_runner: context is NULL"},
        {[] { return zur_plugin_runner_initiate_loop_termination(nullptr); },
         "Unable to terminate zur_plugin_runner loop: contest is NULL"},
    };
    for (const Case& c : cases) {
        // Cleared per case, so a message from an earlier setter cannot satisfy the check for this
        // one.
        CapturedLog::clear();
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(Logged(c.message)) << c.message;
    }
}

TEST_F(RunnerContextTest, CustomParametersApplyInOrder)
{
    context_ = zur_plugin_runner_init_context(nullptr, nullptr);
    ASSERT_NE(context_, nullptr);
    // A bad num-iterations is logged and skipped: the call succeeds, the default of 1000 stays and
    // the later pairs still apply. "4096kb" is read as the leading number, 4096, and "a,b" is
    // split into two provider names.
    const char* const good[][2] = {{"num-iterations", "abc"},      {"data-root", "/data"},
                                   {"file-size", "4096kb"},        {"enable-provider", "a,b"},
                                   {"busy-wait-sampling", "true"}, {nullptr, nullptr}};
    EXPECT_TRUE(zur_plugin_runner_set_custom_params(context_, good));
    EXPECT_TRUE(Logged("[internal_zur_api_plugin_runner_set_custom_params] Invalid value for num-iterations. "
                       "Expected positive number, got 'abc'"));
    EXPECT_EQ(context_->params->num_iters, 1000u);
    EXPECT_STREQ(context_->params->data_root, "/data");
    EXPECT_EQ(context_->params->file_size, 4096u);
    EXPECT_TRUE(context_->params->busy_wait_sampling);
    ASSERT_NE(context_->stub_options, nullptr);
    ASSERT_NE(context_->stub_options->enabled_providers, nullptr);
    EXPECT_EQ(context_->stub_options->enabled_providers->count, 2u);

    // A bad sample time, in contrast, fails the call at that pair. data-root comes after it and
    // keeps the "/data" of the first table.
    const char* const bad[][2] = {{"sample-time-us", "abc"}, {"data-root", "/other"}, {nullptr, nullptr}};
    EXPECT_FALSE(zur_plugin_runner_set_custom_params(context_, bad));
    EXPECT_STREQ(context_->params->data_root, "/data");

    const char* const level[][2] = {{"log-level", "9"}, {nullptr, nullptr}};
    EXPECT_FALSE(zur_plugin_runner_set_custom_params(context_, level));
    EXPECT_TRUE(
        Logged("[internal_zur_api_plugin_runner_set_custom_params] Could not set log level from value '9'"));
}

TEST_F(RunnerContextTest, WaitForStopEndsOnTheFlagOrTheTimeOut)
{
    context_ = zur_plugin_runner_init_context(nullptr, nullptr);
    ASSERT_NE(context_, nullptr);
    const auto started = std::chrono::steady_clock::now();
    zur_plugin_runner_wait_for_stop(context_, 100000, 1);
    // The time-out is one second; the bound of 900 ms leaves room for rounding while still showing
    // that the call did not return early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));

    // Here the flag raised by the other thread ends the wait. It does not matter which side runs
    // first, as the flag stays at 1 once set.
    std::thread stopper([this] { zur_plugin_runner_initiate_loop_termination(context_); });
    zur_plugin_runner_wait_for_stop(context_, 1000, 0);
    stopper.join();
    EXPECT_EQ(context_->stop_flag, 1);
}

TEST_F(RunnerContextTest, RunsTheFixtureProviderForItsIterations)
{
    // fixture-key is no setting of the runner. It is handed on to the provider's constructor,
    // which stores it in option_seen.
    ASSERT_NE(NewContext({{"num-iterations", "3"}, {"fixture-key", "from-pairs"}}), nullptr);
    ASSERT_EQ(zur_plugin_runner_start(context_), 0);
    FixtureCounts* counts = CountsOf(kEventLib);
    ASSERT_NE(counts, nullptr);
    // An exact 1 also depends on earlier tests having closed the library, because its counts start
    // over when it is loaded again.
    EXPECT_EQ(counts->constructs, 1);
    EXPECT_EQ(counts->initializes, 1);
    EXPECT_EQ(counts->starts, 1);
    EXPECT_STREQ(counts->option_seen, "from-pairs");
    ASSERT_EQ(zur_plugin_runner_get_sources_num(context_), 1u);

    char* id = zur_plugin_runner_get_schema_id(context_, 0);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(strlen(id), 32u);
    // Strings returned by the runner belong to the caller and go back through its own free
    // function.
    zur_plugin_runner_free(id);
    char* schema = zur_plugin_runner_get_schema(context_, 0, false);
    ASSERT_NE(schema, nullptr);
    EXPECT_NE(std::string(schema).find("\"sample\""), std::string::npos);
    zur_plugin_runner_free(schema);
    // With one source the valid index is 0, so 1 is refused with a null result and a log line.
    EXPECT_EQ(zur_plugin_runner_get_schema(context_, 1, false), nullptr);
    EXPECT_TRUE(Logged("[zur_plugin_runner] unable to get context for schema_index 1, num of contexts 1"));
    EXPECT_NE(internal_zur_plugin_runner_get_events_schema(context_), nullptr);

    // Taken before the loop, so pages that reached the exporter earlier are not counted.
    const size_t pages_before = zur::test::Fakes().exporter_pages.size();
    EXPECT_TRUE(zur_plugin_runner_do_loop(context_, &RecordPage));
    EXPECT_EQ(counts->progresses, 3);

    // One page per iteration, each holding one events block of one sample.
    ASSERT_EQ(g_callback_pages.size(), 3u);
    for (size_t i = 0; i < g_callback_pages.size(); ++i) {
        const std::vector<uint8_t>& bytes = g_callback_pages[i].bytes;
        EXPECT_EQ(g_callback_pages[i].source, 0u);
        // The callback gets just the events block, without page header or schema: one event header
        // and the eight-byte value.
        ASSERT_EQ(bytes.size(), ZUR_EVENT_HEADER_SIZE + sizeof(uint64_t));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 4), "ZURE");
        uint64_t value = 0;
        // Copied instead of read through a cast, as the byte vector makes no promise about the
        // type stored at that offset.
        std::memcpy(&value, bytes.data() + ZUR_EVENT_HEADER_SIZE, sizeof(value));
        // The fixture numbers its calls from 1, so page 0 carries 1 and page 2 carries 3. A lost
        // or repeated page would break the sequence.
        EXPECT_EQ(value, i + 1);
    }
    // The same pages went to the API's consumers.
    const auto& exported = zur::test::Fakes().exporter_pages;
    ASSERT_EQ(exported.size() - pages_before, 3u);
    for (size_t i = pages_before; i < exported.size(); ++i) {
        zur_data_page_t header;
        std::memcpy(&header, exported[i].data(), sizeof(header));
        EXPECT_STREQ(header.source_tag, "events");
        // Unlike the callback's bytes, filled_bytes covers the page header and the schema block as
        // well; the last 24 bytes are the events block.
        EXPECT_EQ(header.filled_bytes, ZUR_DATA_PAGE_HEADER_SIZE + ZUR_SCHEMA_BLOCK_SIZE + 24u);
    }

    zur_plugin_runner_stop(context_);
    // Read before the context is destroyed, since destroying it closes the library that counts
    // points into.
    EXPECT_EQ(counts->stops, 1);
    zur_plugin_runner_destroy_context(context_);
    context_ = nullptr;
    EXPECT_EQ(CountsOf(kEventLib), nullptr); // closed
    // Files were written under the data root.
    bool found = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path() + "/data"))
        if (entry.path().extension() == ".bin") found = true;
    EXPECT_TRUE(found);
}

TEST_F(RunnerContextTest, RunsACounterProviderThroughTheMetaPlugin)
{
    // The variable takes a colon-separated list, and the counter library lives in the second
    // folder.
    env_.set("ZUR_PROVIDER_LIBRARY_DIRS", kFixtureDir + ":" + kCounterDir);
    ASSERT_NE(NewContext({{"so-lib-name", kCounterLib}, {"num-iterations", "2"}}), nullptr);
    ASSERT_EQ(zur_plugin_runner_start(context_), 0);
    // The loaded record is kept as the counter provider, and the event provider stays null. The
    // runner samples it through counters_plugin, which supplies the one source.
    EXPECT_NE(context_->counter_provider, nullptr);
    EXPECT_EQ(context_->event_provider, nullptr);
    ASSERT_NE(context_->counters_plugin, nullptr);
    ASSERT_EQ(zur_plugin_runner_get_sources_num(context_), 1u);
    ASSERT_NE(internal_zur_plugin_runner_get_counters_schema(context_), nullptr);
    char* id = zur_plugin_runner_get_schema_id(context_, 0);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(strlen(id), 32u);
    zur_plugin_runner_free(id);

    EXPECT_TRUE(zur_plugin_runner_do_loop(context_, &RecordPage));
    ASSERT_EQ(g_callback_pages.size(), 2u);
    for (const CallbackPage& page : g_callback_pages) {
        ASSERT_GT(page.bytes.size(), 4u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.bytes.data()), 3), "ZUR");
        // Looks for a byte of 42, the value of the fixture's counter, anywhere in the page, so the
        // test does not depend on where the page stores it.
        EXPECT_NE(std::find(page.bytes.begin(), page.bytes.end(), 42), page.bytes.end());
    }
    zur_plugin_runner_stop(context_);
}

TEST_F(RunnerContextTest, UnlimitedLoopRunsUntilStopped)
{
    // Zero iterations means no limit, so the loop has to run on a thread of its own.
    ASSERT_NE(NewContext({{"num-iterations", "0"}}), nullptr);
    ASSERT_EQ(zur_plugin_runner_start(context_), 0);
    FixtureCounts* counts = CountsOf(kEventLib);
    ASSERT_NE(counts, nullptr);
    std::atomic<bool> done{false};
    std::thread loop([&] {
        zur_plugin_runner_do_loop(context_, nullptr);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for five calls of the provider, which shows that the loop is running. The deadline
    // turns a loop that does not sample into a failed check below instead of a hang.
    while (__atomic_load_n(&counts->progresses, __ATOMIC_ACQUIRE) < 5 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The loop must still be going here, or its end after the stop signal would prove nothing.
    EXPECT_FALSE(done);
    zur_plugin_runner_initiate_loop_termination(context_);
    loop.join();
    EXPECT_GE(counts->progresses, 5);
    EXPECT_TRUE(Logged("[zur_plugin_runner] Stop signal detected: exiting loop..."));
}

TEST_F(RunnerContextTest, CustomOptionsFileFeedsTheProvider)
{
    const std::string ini = dir_.path() + "/custom.ini";
    // The same key appears in two sections, and the value of [zur] must win. The temporary stream
    // is closed at the end of the statement, so the file is complete before it is read.
    std::ofstream(ini) << "[other]\nfixture-key = wrong\n[zur]\nfixture-key = from-file\n";
    ASSERT_NE(NewContext({{"fixture-key", "from-pairs"}}), nullptr);
    ASSERT_TRUE(zur_plugin_runner_set_opts_fname(context_, ini.c_str()));
    ASSERT_EQ(zur_plugin_runner_start(context_), 0);
    FixtureCounts* counts = CountsOf(kEventLib);
    ASSERT_NE(counts, nullptr);
    // The file takes precedence over the pair given at init, and the log warns about that.
    EXPECT_STREQ(counts->option_seen, "from-file");
    EXPECT_TRUE(Logged("This might override context custom options"));
}

TEST_F(RunnerContextTest, UnusableCustomOptionsFileGivesOne)
{
    const std::string broken = dir_.path() + "/broken.ini";
    std::ofstream(broken) << "[zur]\nok = 1\nthis line has no separator\n";
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir_.path() + "/missing.ini", "cannot open custom options file " + dir_.path() + "/missing.ini\n"},
        {broken, "custom options file " + broken + " parsing failed at line 3\n"},
    };
    for (const Case& c : cases) {
        CapturedLog::clear();
        ASSERT_NE(NewContext(), nullptr);
        ASSERT_TRUE(zur_plugin_runner_set_opts_fname(context_, c.path.c_str()));
        // 1 stands for an unusable options file; a provider that cannot be loaded gives -1, as in
        // RefusesLibrariesItCannotUse.
        EXPECT_EQ(zur_plugin_runner_start(context_), 1);
        EXPECT_EQ(CapturedLog::count(c.message), 1u) << c.message;
        zur_plugin_runner_destroy_context(context_);
        context_ = nullptr;
    }
}

TEST_F(RunnerContextTest, RefusesLibrariesItCannotUse)
{
    // A copy outside the allowed folders, a file without constructors, and
    // a list whose every entry fails.
    const std::string outside = dir_.path() + "/librunner_ctx_event_provider.so";
    // The copy is identical to the library other tests load, so its folder is the reason for the
    // refusal.
    std::filesystem::copy_file(kEventLib, outside);
    struct Case {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string message;
    };
    // In the last case the base pairs still name the working event library. Start fails all the
    // same, which shows that the plug-in list is used in its place.
    const Case cases[] = {
        {{{"so-lib-name", outside}}, "[load_provider] refusing to load '" + outside + "'"},
        {{{"so-lib-name", kNoCtorLib}},
         "Failed to load counters/events provider loaded form '" + kNoCtorLib + "'"},
        {{{"counters-plugins-libs-list", outside + "," + kNoCtorLib}},
         "[load_providers] Skipping plugin (" + outside},
    };
    for (const Case& c : cases) {
        CapturedLog::clear();
        ASSERT_NE(NewContext(c.pairs), nullptr);
        EXPECT_EQ(zur_plugin_runner_start(context_), -1);
        EXPECT_TRUE(Logged(c.message)) << c.message;
        EXPECT_TRUE(Logged("Failed to initialize provider"));
        // The library without constructors can be opened but offers nothing to run, so no handle
        // may be left behind for it either.
        EXPECT_EQ(context_->num_plugin_handles, 0u);
        zur_plugin_runner_destroy_context(context_);
        context_ = nullptr;
    }
    // The folder list comes from the environment only.
    env_.unset("ZUR_PROVIDER_LIBRARY_DIRS");
    CapturedLog::clear();
    // Passing the folder list as a parameter must have no effect: the library that loads in other
    // tests is refused once the variable is unset.
    ASSERT_NE(NewContext({{"ZUR_PROVIDER_LIBRARY_DIRS", kFixtureDir}}), nullptr);
    EXPECT_EQ(zur_plugin_runner_start(context_), -1);
    EXPECT_TRUE(Logged("[load_provider] refusing to load '" + kEventLib + "'"));
}

TEST_F(RunnerContextTest, StartSetsAndLaterRemovesTheExportEnvironment)
{
    ASSERT_NE(NewContext({{"prometheus-endpoint", "127.0.0.1:0"}, {"open-telemetry-receiver", "http://r"}}),
              nullptr);
    // 2 * 1048576 = 2097152 is twice the default file size. Start cuts the buffer to 1048576, so a
    // page is not larger than a file.
    ASSERT_TRUE(zur_plugin_runner_set_buffer_size(context_, 2 * 1048576));
    ASSERT_EQ(zur_plugin_runner_start(context_), 0);
    EXPECT_TRUE(Logged(
        "Configured buffer size (2097152) is bigger than file size (1048576). Adjusting to file size"));
    EXPECT_EQ(context_->api_params->buffer_size, 1048576u);
    ASSERT_NE(getenv("PROMETHEUS_ENDPOINT"), nullptr);
    EXPECT_STREQ(getenv("PROMETHEUS_ENDPOINT"), "127.0.0.1:0");
    EXPECT_STREQ(getenv("PROMETHEUS_CSET_DIR"), "/opt/brisca/telvane/etc/prometheus_configs/cset");
    EXPECT_STREQ(getenv("ZUR_OPEN_TELEMETRY_RECEIVER"), "http://r");
    // No exporter list was given; naming a receiver is enough to enable its exporter.
    EXPECT_STREQ(context_->api_params->enabled_exporters, "open_telemetry");
    zur_plugin_runner_destroy_context(context_);

    ASSERT_NE(
        NewContext({{"enabled-exporters", "a,open_telemetry"}, {"open-telemetry-receiver", "http://r"}}),
        nullptr);
    ASSERT_EQ(zur_plugin_runner_start(context_), 0);
    // The second context has no endpoint, so the variables set for the first one must be gone by
    // the time its start returns.
    EXPECT_EQ(getenv("PROMETHEUS_ENDPOINT"), nullptr);
    EXPECT_EQ(getenv("PROMETHEUS_CSET_DIR"), nullptr);
    // The list already names the exporter, so it is not added a second time.
    EXPECT_STREQ(context_->api_params->enabled_exporters, "a,open_telemetry");
}

TEST_F(RunnerContextTest, IterationRefusesAnUnknownSource)
{
    ASSERT_NE(NewContext(), nullptr);
    // Sources come into being at start, so index 0 is refused before it and accepted after it. A
    // null callback is allowed in both calls.
    EXPECT_FALSE(zur_plugin_runner_do_loop_iteration(context_, 0, nullptr));
    EXPECT_TRUE(Logged("[zur_plugin_runner] unable to get context for source_idx 0, num of contexts 0"));
    ASSERT_EQ(zur_plugin_runner_start(context_), 0);
    EXPECT_TRUE(zur_plugin_runner_do_loop_iteration(context_, 0, nullptr));
    // The fixture has one source, so index 1 stays out of range after start.
    EXPECT_FALSE(zur_plugin_runner_do_loop_iteration(context_, 1, nullptr));
}

} // namespace
