/*
 * Checks the two reports made from loaded plug-ins and the status table: a JSON statistics
 * document and a short plain-text status for one provider. The fixture fills plug-in records by
 * hand, puts statuses in the table and ties both together in a ProviderStatsInput, which holds
 * pointers, so the records must outlive each report. Tests then change a record or swap the table
 * and compare the resulting text. The last test produces both reports on two threads while a third
 * changes a status, to show that the per-thread buffers keep texts apart.
 */
#include "counters/zur_provider_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/paced_threads.h"
#include "common/zur_json.h"

namespace {

using zur::plugins::ProviderStatsDocument;
using zur::plugins::ProviderStatsInput;
using zur::plugins::ProviderStatsText;
using zur::plugins::ProviderStatusTable;
using zur::plugins::ProviderStatusText;

// Follows the snprintf convention: the result is the full length, 13 here, even if the buffer is
// shorter. The text has no trailing newline, which is why the next piece follows it directly in
// the StatusTexts expectation.
int RuntimeStatus(zur_event_provider_t*, char* buffer, size_t size)
{
    return snprintf(buffer, size, "queue depth 3");
}

// One tick-driven plug-in, the meta-plug-in, one counter provider with two
// components, and two failed files.
class ProviderStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        meta_.name = "Counters provider";
        meta_.version = 1;
        plugin_.name = "ev\"x";
        plugin_.description = "events \xff raw";
        // The version is packed one byte per part, lowest byte first: 2 | (1 << 16) has the bytes
        // 2, 0 and 1 and is printed as "2.0.1".
        plugin_.version = 2u | (1u << 16);
        stats_.num_samples = 12345678901234ull;
        plugin_.statistics = &stats_;
        comp_a_.name = const_cast<char*>("c/a");
        comp_a_.num_counters = 3;
        // comp_b_ keeps a null name, which the report must turn into an empty string.
        comp_b_.num_counters = 0;
        components_[0] = &comp_a_;
        components_[1] = &comp_b_;
        counter_.name = "ctr";
        counter_.description = "counter provider";
        counter_.initialized = 1;
        counter_.num_samples = 9007199254740993ull; // beyond 2^53: exact in decimal
        counter_.num_components = 2;
        counter_.components = components_;

        table_.Set("ev\"x", 2, "Running");
        table_.Set("ctr", 2, "Running");
        // Failed files are entered by path. The statistics list the two .so files by base name,
        // with status 5 shown as "not found" and 4 as "failed"; the CTR and zzz entries do not
        // appear there.
        table_.Set("/opt/lib/providers/libbroken_provider.so", 5, "cannot open shared object");
        table_.Set("/opt/lib/providers/libctr_provider.so", 4, "Initialization failed");
        table_.Set("/opt/lib/providers/CTR", 4, "same name as a loaded provider");
        table_.Set("zzz", 3, nullptr);

        input_.statuses = &table_;
        // meta_ is in the plug-in list but has no entry in the statistics, so index 0 of the
        // providers array is plugin_.
        input_.plugins = {&meta_, &plugin_};
        input_.counter_providers = {&counter_};
    }

    zur_event_provider_t meta_{};
    zur_event_provider_t plugin_{};
    zur_event_provider_status_t stats_{};
    zur_component_t comp_a_{};
    zur_component_t comp_b_{};
    zur_component_t* components_[2] = {};
    zur_provider_t counter_{};
    ProviderStatusTable table_;
    ProviderStatsInput input_;
};

TEST_F(ProviderStatus, StatisticsGoldenText)
{
    // The callback receives the providers array itself. What it appends lands after the loaded
    // providers and ahead of the failed files.
    input_.append_runner_stats = [](zur::json::Document& providers) {
        providers.push_back({{"name", "runner"}, {"mode", "push"}, {"num_samples", 7u}});
    };
    // The byte 0xff sits in an ordinary literal because raw literals have no escapes. It is not
    // valid UTF-8 and must come through unchanged, while the quote in the name and the slash in
    // "c/a" are escaped.
    EXPECT_EQ(
        ProviderStatsText(ProviderStatsDocument(&input_)),
        R"({"providers":[)"
        R"({"name":"ev\"x","description":"events )"
        "\xff"
        R"( raw","version":"2.0.1","type":"event","mode":"pull","run_status":"running",)"
        R"("status_message":"Running","num_samples":12345678901234},)"
        R"({"name":"ctr","description":"counter provider","version":"1.0.0","type":"counter",)"
        R"("mode":"pull","run_status":"running","status_message":"Running",)"
        R"("num_samples":9007199254740993,"num_components":2,)"
        R"("components":[{"name":"c\/a","num_counters":3},{"name":"","num_counters":0}]},)"
        R"({"name":"runner","mode":"push","num_samples":7},)"
        R"({"name":"libbroken_provider.so","run_status":"not found",)"
        R"("status_message":"cannot open shared object"},)"
        R"({"name":"libctr_provider.so","run_status":"failed","status_message":"Initialization failed"}]})");
}

TEST_F(ProviderStatus, NoManagerAndNoProviders)
{
    // A null input gives an empty object, whereas an input without providers still has the
    // providers key with an empty array.
    EXPECT_EQ(ProviderStatsText(ProviderStatsDocument(nullptr)), "{}");
    ProviderStatusTable empty;
    ProviderStatsInput none;
    none.statuses = &empty;
    EXPECT_EQ(ProviderStatsText(ProviderStatsDocument(&none)), R"({"providers":[]})");
}

TEST_F(ProviderStatus, UnknownStatusForProviderWithoutEntry)
{
    ProviderStatusTable empty;
    input_.statuses = &empty;
    const auto doc = ProviderStatsDocument(&input_);
    EXPECT_EQ(doc["providers"][0]["run_status"], "unknown");
    EXPECT_EQ(doc["providers"][0]["status_message"], "");
}

// The whole text is kept past 16 KiB and is valid JSON to an outside reader.
TEST_F(ProviderStatus, LargeStatisticsStayWholeForPython)
{
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i)
        names.push_back("provider_with_a_long_name_" + std::to_string(i));
    // The names are complete before their c_str pointers are taken, and the records are sized up
    // front, so the addresses stored in input_ stay valid.
    std::vector<zur_event_provider_t> records(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        records[i].name = names[i].c_str();
        input_.plugins.push_back(&records[i]);
    }
    const std::string text = ProviderStatsText(ProviderStatsDocument(&input_));
    ASSERT_GT(text.size(), 16384u * 4);

    const std::string path = ::testing::TempDir() + "/provider_stats.json";
    std::ofstream(path, std::ios::binary) << text;
    // 604 is the 600 added records plus plugin_, the counter provider and two failed files. The
    // last three follow the event plug-ins, so the entry at -4 is the last added one. Reading as
    // latin-1 accepts the raw 0xff byte, which a UTF-8 decoder would reject.
    const std::string command = "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1],"
                                "encoding='latin-1')); sys.exit(0 if len(d['providers'])==604 and "
                                "d['providers'][-4]['name']=='provider_with_a_long_name_599' else 1)\" " +
                                path;
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::remove(path.c_str());
}

TEST_F(ProviderStatus, StatusTexts)
{
    EXPECT_EQ(ProviderStatusText(nullptr, "x"), "Provider not found");
    EXPECT_EQ(ProviderStatusText(&input_, nullptr), "Provider not found");
    EXPECT_EQ(ProviderStatusText(&input_, "nope"), "Provider 'nope' not found");
    // A status entry is enough for a reply even when no loaded record has that name. Status 3
    // reads as stopped and the null message leaves the line empty.
    EXPECT_EQ(ProviderStatusText(&input_, "zzz"), "Provider: zzz\nRun Status: stopped\nStatus Message: \n");

    stats_.status_message = const_cast<char*>("warming up");
    // A message is present, but with status_set at 0 it must not be shown.
    stats_.status_set = 0;
    EXPECT_EQ(ProviderStatusText(&input_, "ev\"x"),
              "Provider: ev\"x\nRun Status: running\nStatus Message: Running\n");
    stats_.status_set = 1;
    EXPECT_EQ(ProviderStatusText(&input_, "ev\"x"),
              "Provider: ev\"x\nRun Status: running\nStatus Message: Running\n\nwarming up");
    // With the callback set, its text takes the place of "warming up" although status_set is still
    // 1, and the runner's text is appended without a separator.
    plugin_.get_runtime_status = &RuntimeStatus;
    input_.runner_status = [](const char*, char* buffer, size_t size) {
        return snprintf(buffer, size, "Runner Status: idle\n");
    };
    EXPECT_EQ(
        ProviderStatusText(&input_, "ev\"x"),
        "Provider: ev\"x\nRun Status: running\nStatus Message: Running\nqueue depth 3Runner Status: idle\n");
    stats_.status_message = nullptr;
}

TEST_F(ProviderStatus, SetReplacesAndFindTakesNoCopy)
{
    table_.Set("ctr", 4, "Provider disabled on fatal error.");
    const zur_provider_info_t* info = table_.Find("ctr");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->status, 4);
    EXPECT_STREQ(info->status_message, "Provider disabled on fatal error.");
    // Set updates the entry in place, so the pointer taken before this call sees the new null
    // message.
    table_.Set("ctr", 0, nullptr);
    EXPECT_EQ(info->status_message, nullptr);
    // A null name must not create an entry, not even under the empty string.
    table_.Set(nullptr, 2, "x");
    EXPECT_EQ(table_.Find(""), nullptr);
}

// Readers on other threads keep their own texts while statuses change.
TEST_F(ProviderStatus, ConcurrentReadersKeepTheirOwnText)
{
    std::atomic<int> mismatches{0};
    zur::test::PacedThreads writer(
        [&](uint64_t i) { table_.Set("ctr", i % 2 ? 2 : 4, i % 2 ? "Running" : "Start failed"); });
    auto reader = [&](const char* name) {
        for (int i = 0; i < 300; ++i) {
            writer.Hand(1); // a change while this read runs
            // Each reader ends its statistics with its own quoted name, for example "a" with the
            // quotes, three characters. If the threads shared a buffer, one reader could find the
            // other's ending.
            const std::string expected = std::string("\"") + name + "\"";
            const char* text =
                zur::plugins::ThreadStatsBuffer(ProviderStatsText(ProviderStatsDocument(&input_)) + expected);
            const char* status = zur::plugins::ThreadStatusBuffer(ProviderStatusText(&input_, "ctr"));
            // The tail is cut off before parsing, since the JSON text alone has to be valid, and
            // is then compared by itself. The check runs after the status call, so it also shows
            // that the status buffer does not overwrite the statistics buffer.
            if (!zur::json::TryParse(std::string(text, std::strlen(text) - expected.size())) ||
                std::string(text).compare(std::strlen(text) - expected.size(), expected.size(), expected) !=
                    0 ||
                std::string(status).rfind("Provider: ctr\n", 0) != 0)
                ++mismatches;
        }
    };
    std::thread a(reader, "a"), b(reader, "b");
    a.join();
    b.join();
    // The readers hand work to the writer, so they are joined before it is stopped.
    writer.Stop();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
