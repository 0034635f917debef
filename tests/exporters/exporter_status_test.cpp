// The exporter status report: goldens, secrets left out, reports of any
// size, and readers on other threads while pages are fed.

#include "exporters/zur_exporter_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "exporters/exporter_test_support.h"

namespace zur::test {
namespace {

// Python's json module reads the text; prints the instance names.
std::string PythonNames(const std::string& report)
{
    return RunPython("import json,sys; d=json.load(sys.stdin); "
                     "print(\",\".join(e[\"name\"] for e in d[\"exporters\"]))",
                     report);
}

class ExporterStatusTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_ERROR); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }
    Manager Create(const zur_custom_options* options)
    {
        return Manager(zur_exporter_manager_create(ExporterDir("instances").c_str(), nullptr, nullptr,
                                                   options, nullptr, false));
    }
};

TEST_F(ExporterStatusTest, WithoutManagerTheFixedTexts)
{
    EXPECT_STREQ(zur_get_exporter_stats_json(), "{\"exporters\":[]}");
    EXPECT_STREQ(zur_get_single_exporter_status("a"), "{\"error\":\"exporter not found\"}");
    EXPECT_STREQ(zur_get_single_exporter_status(nullptr), "{\"error\":\"exporter not found\"}");
}

TEST_F(ExporterStatusTest, TwoInstancesGolden)
{
    Options options = MakeOptions({{"exporter-a-plugin", "alpha"},
                                   {"exporter-a-active", "1"},
                                   {"exporter-b-plugin", "beta"},
                                   {"exporter-b-uri", "u"}});
    Manager manager = Create(options.get());
    ASSERT_TRUE(manager);
    const std::string a_created =
        R"({"name":"a","plugin":"alpha","description":"fixture alpha","version":"1.0.0","state":"created",)"
        R"("statistics":{"exported_pages":0,"exported_bytes":4096,"speed_bytes_per_sec":10.25,"dropped_bytes":2,)"
        R"("dropped_pages":1,"bytes_before_compression":3,"requests_sent":4,"requests_failed":5,)"
        R"("writer_queue_drops":6,"blocks_serialized":7,"serialization_time_us":8,"avg_post_latency_ms":1.500,)"
        R"("active_time_us":9,"idle_time_us":10,"is_active":true},"config":{"p-active":"1"}})";
    EXPECT_EQ(zur_get_single_exporter_status("a"), a_created);
    ASSERT_TRUE(zur_exporter_manager_start(manager.get()));
    const std::string golden =
        R"({"exporters":[{"name":"a","plugin":"alpha","description":"fixture alpha","version":"1.0.0",)"
        R"("state":"active","statistics":{"exported_pages":0,"exported_bytes":4096,"speed_bytes_per_sec":10.25,)"
        R"("dropped_bytes":2,"dropped_pages":1,"bytes_before_compression":3,"requests_sent":4,"requests_failed":5,)"
        R"("writer_queue_drops":6,"blocks_serialized":7,"serialization_time_us":8,"avg_post_latency_ms":1.500,)"
        R"("active_time_us":9,"idle_time_us":10,"is_active":true},"config":{"p-active":"1"}},)"
        R"({"name":"b","plugin":"beta","description":"fixture beta","version":"1.0.0","state":"started",)"
        R"("statistics":{"exported_pages":0,"exported_bytes":0,"speed_bytes_per_sec":0.00},"config":{"b-uri":"u"}}]})";
    const std::string report = zur_get_exporter_stats_json();
    EXPECT_EQ(report, golden);
    EXPECT_EQ(PythonNames(report), "a,b\n");
    EXPECT_STREQ(zur_get_single_exporter_status("a\"b"), R"({"error":"exporter 'a\"b' not found"})");
}

TEST_F(ExporterStatusTest, IdleStateAndPluginWithoutPrefixShowsNoConfig)
{
    Options options = MakeOptions({{"exporter-a-plugin", "alpha"}});
    Manager manager = Create(options.get());
    ASSERT_TRUE(manager);
    ASSERT_TRUE(zur_exporter_manager_start(manager.get()));
    EXPECT_NE(std::string(zur_get_single_exporter_status("a")).find("\"state\":\"idle\""), std::string::npos);
    manager.reset();
    Manager legacy(zur_exporter_manager_create(ExporterDir("legacy").c_str(), nullptr, nullptr, nullptr,
                                               nullptr, false));
    ASSERT_TRUE(legacy);
    const std::string plain = zur_get_single_exporter_status("plain");
    EXPECT_EQ(plain.substr(plain.size() - 12), "\"config\":{}}") << plain;
}

TEST_F(ExporterStatusTest, SecretsAreLeftOutAndUrlPasswordsMasked)
{
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"db-password", "x"},
        {"Authorization-Header", "Bearer y"},
        {"elk-api_key", "z"},
        {"access-token", "t"},
        {"signing-key", "k"},
        {"elk-uri", "https://user:pw@host:9200/path"},
        {"plain-url", "http://host/a@b"},
        {"uri", "u"},
    };
    Options options = MakeOptions({{"exporter-b-plugin", "beta"}});
    for (const auto& entry : entries)
        zur_dict_add(options.get(), ("exporter-b-" + entry.first).c_str(), entry.second.c_str());
    Manager manager = Create(options.get());
    ASSERT_TRUE(manager);
    const std::string report = zur_get_single_exporter_status("b");
    const std::string config = RunPython("import json,sys; c=json.load(sys.stdin)[\"config\"]; "
                                         "print(\"|\".join(k+\"=\"+c[k] for k in sorted(c)))",
                                         report);
    EXPECT_EQ(config, "b-elk-uri=https://user:****@host:9200/path|b-plain-url=http://host/a@b|b-uri=u\n")
        << report;
}

TEST_F(ExporterStatusTest, ReportAbove64KiBIsWhole)
{
    Options options =
        MakeOptions({{"exporter-b-plugin", "beta"}, {"exporter-b-big", std::string(70000, 'x')}});
    Manager manager = Create(options.get());
    ASSERT_TRUE(manager);
    const std::string report = zur_get_exporter_stats_json();
    EXPECT_GT(report.size(), 70000u);
    EXPECT_EQ(PythonNames(report), "b\n");
}

TEST_F(ExporterStatusTest, ReadersOnOtherThreadsWhilePagesAreFed)
{
    Options options = MakeOptions({{"exporter-a-plugin", "beta"}, {"exporter-b-plugin", "alpha"}});
    Manager manager = Create(options.get());
    ASSERT_TRUE(manager);
    ASSERT_TRUE(zur_exporter_manager_start(manager.get()));
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            // Every reader renders at least 50 reports, also when feeding ends first.
            for (int n = 0; n < 50 || !done.load(); ++n) {
                const std::string report = zur_get_exporter_stats_json();
                if (report.rfind("{\"exporters\":[{\"name\":\"a\"", 0) == 0 && report.back() == '}') ++good;
            }
        });
    }
    Page page = MakePage("h", "t", 80, true);
    for (int i = 0; i < 2000; ++i)
        zur_exporter_manager_progress(manager.get(), page.get(), nullptr);
    done = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_GE(good.load(), 200);
    EXPECT_NE(std::string(zur_get_single_exporter_status("a"))
                  .find("\"exported_pages\":2000,\"exported_bytes\":160000,"),
              std::string::npos);
}

} // namespace
} // namespace zur::test
