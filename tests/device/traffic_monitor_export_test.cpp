#include "device/zur_traffic_monitor_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "device/zur_traffic_monitor.h"
#include "device_fixture.h"

namespace {

class FakeClock : public zur::device::TrafficClock {
public:
    explicit FakeClock(int64_t now) : now_(now) {}
    int64_t wall_seconds() const override { return now_.load(); }
    std::chrono::steady_clock::time_point monotonic_now() const override
    {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(now_.load()));
    }
    void set(int64_t now) { now_ = now; }

private:
    std::atomic<int64_t> now_;
};

// The text of a plain export, checked for its size and released.
template <typename Call> std::string exported(Call&& call)
{
    char* text = nullptr;
    size_t size = 0;
    EXPECT_TRUE(call(&text, &size));
    if (!text) return "<none>";
    std::string out(text);
    EXPECT_EQ(size, out.size() + 1); // the size counts the terminator
    free(text);
    return out;
}

std::set<std::string> lines(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.insert(line);
    return out;
}

class TrafficExportTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(1003);
};

TEST_F(TrafficExportTest, NewMonitorExportsTheOverallEntry)
{
    TrafficMonitor monitor("PagoraExporter", 5, 1.5, true, clock_);
    monitor.tag = "[SEND]";
    void* handle = &monitor;
    EXPECT_EQ(
        exported([&](char** t, size_t* s) { return traffic_monitor_export_to_json_c(handle, 10, t, s); }),
        R"({
  "monitor_name": "PagoraExporter",
  "monitor_tag": "[SEND]",
  "timestamp": 1003,
  "block_size_seconds": 5,
  "window_seconds": 10,
  "threshold_kb_per_sec": 1.50,
  "entries": [
    {
      "key": "overall http data",
      "rate_kb_per_sec": 0.00,
      "total_mb": 0.00,
      "cumulative_total_mb": 0.00
    }
  ],
  "num_entries": 1
}
)");
    EXPECT_EQ(
        exported([&](char** t, size_t* s) { return traffic_monitor_export_to_csv_c(handle, true, t, s); }),
        "Entry Key,Current Rate (KB/s),Total (MB),Cumulative Total (MB),Timestamp\n"
        "overall http data,0.00,0.00,0.00,1003\n");
}

TEST_F(TrafficExportTest, SummariesWithTrafficAreValidJsonAndCsv)
{
    TrafficMonitor monitor("Mon \"q\"", 5, 0, true, clock_);
    clock_->set(990);
    auto a = monitor.get_entry("src", "tag", "1000", 600);
    a->add_reading(1048576);
    monitor.add_reading(1048576);
    auto odd = monitor.get_entry("k,\"x\"\n/", "", "", 600); // needs escaping in both forms
    odd->add_reading(2048);
    clock_->set(1003);
    void* handle = &monitor;

    const std::string json =
        exported([&](char** t, size_t* s) { return traffic_monitor_export_to_json_c(handle, 20, t, s); });
    zur::test::FixtureRoot dir;
    dir.write("/summary.json", json);
    EXPECT_EQ(
        zur::test::run_and_read("/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                                "print(d['monitor_name'], d['num_entries'], sorted((e['key'], "
                                "e['rate_kb_per_sec'], e['total_mb'], e['cumulative_total_mb']) for e in "
                                "d['entries']))\" " +
                                dir.path("/summary.json")),
        "Mon \"q\" 3 [('k,\"x\"\\n/', 0.1, 0.0, 0.0), ('overall http data', 51.2, 1.0, 1.0), "
        "('src:tag:1000', 51.2, 1.0, 1.0)]\n");
    // '/' stays as it is, as in the other output formats.
    EXPECT_NE(json.find("\"key\": \"k,\\\"x\\\"\\n/\""), std::string::npos);

    // The window of 0: rates and totals 0, cumulative totals stay.
    const std::string zero =
        exported([&](char** t, size_t* s) { return traffic_monitor_export_to_json_c(handle, 0, t, s); });
    EXPECT_NE(
        zero.find("      \"key\": \"src:tag:1000\",\n      \"rate_kb_per_sec\": 0.00,\n      \"total_mb\": "
                  "0.00,\n      \"cumulative_total_mb\": 1.00\n"),
        std::string::npos);

    const std::string csv =
        exported([&](char** t, size_t* s) { return traffic_monitor_export_to_csv_c(handle, false, t, s); });
    // The quoted key holds a line feed, so its record spans two lines.
    EXPECT_EQ(lines(csv), (std::set<std::string>{"\"k,\"\"x\"\"", "/\",0.20,0.00,0.00,1003",
                                                 "overall http data,102.40,1.00,1.00,1003",
                                                 "src:tag:1000,102.40,1.00,1.00,1003"}));
}

TEST_F(TrafficExportTest, TimeSeriesByWindowAndRange)
{
    TrafficMonitor monitor("Mon", 5, 0, true, clock_);
    auto a = monitor.get_entry("a", "", "", 600);
    auto b = monitor.get_entry("b", "", "", 600);
    clock_->set(990);
    a->add_reading(1000);
    clock_->set(996);
    b->add_reading(500);
    a->add_reading(3);
    clock_->set(1003);
    void* handle = &monitor;

    EXPECT_EQ(exported([&](char** t, size_t* s) {
                  return traffic_monitor_export_timeseries_csv_c(handle, " a , ,b", 15, t, s);
              }),
              "source,timestamp,bytes,rate_bps\n"
              "a,985,0,0\n"
              "a,990,1000,200\n"
              "a,995,3,1\n"
              "b,985,0,0\n"
              "b,990,0,0\n"
              "b,995,500,100\n");
    EXPECT_EQ(exported([&](char** t, size_t* s) {
                  return traffic_monitor_export_timeseries_json_c(handle, "a,missing", 15, t, s);
              }),
              R"({
  "timestamp": 1003,
  "monitor_name": "Mon",
  "block_size_seconds": 5,
  "window_seconds": 15,
  "sources": [
    {
      "source": "a",
      "num_blocks": 3,
      "data_points": [
        {"timestamp": 985, "bytes": 0, "rate_bps": 0},
        {"timestamp": 990, "bytes": 1000, "rate_bps": 200},
        {"timestamp": 995, "bytes": 3, "rate_bps": 1}
      ],
      "summary": {
        "total_bytes": 1003,
        "avg_rate_bps": 67,
        "cumulative_bytes": 1003
      }
    }
  ]
}
)");
    EXPECT_EQ(exported([&](char** t, size_t* s) {
                  return traffic_monitor_export_timeseries_json_range_c(handle, "b", 900, 0, t, s);
              }),
              R"({
  "timestamp": 1003,
  "monitor_name": "Mon",
  "block_size_seconds": 5,
  "from_timestamp": 900,
  "to_timestamp": 1003,
  "time_range_seconds": 103,
  "sources": [
    {
      "source": "b",
      "num_blocks": 1,
      "data_points": [
        {"timestamp": 995, "bytes": 500, "rate_bps": 100}
      ],
      "summary": {
        "total_bytes": 500,
        "avg_rate_bps": 5,
        "cumulative_bytes": 500
      }
    }
  ]
}
)");
    // "*" lists the keys in map order, which is unspecified.
    EXPECT_EQ(lines(exported([&](char** t, size_t* s) {
                  return traffic_monitor_export_timeseries_csv_range_c(handle, "*", 991, 999, t, s);
              })),
              (std::set<std::string>{"source,timestamp,bytes,rate_bps", "a,995,3,1", "b,995,500,100"}));
}

TEST_F(TrafficExportTest, SourceListsThatNameNoEntry)
{
    TrafficMonitor monitor("Mon", 5, 0, true, clock_);
    void* handle = &monitor;
    EXPECT_EQ(exported([&](char** t, size_t* s) {
                  return traffic_monitor_export_timeseries_csv_c(handle, " *", 10, t, s); // the key "*"
              }),
              "source,timestamp,bytes,rate_bps\n");
    EXPECT_EQ(exported([&](char** t, size_t* s) {
                  return traffic_monitor_export_timeseries_json_c(handle, "x, y", 10, t, s);
              }),
              "{\n  \"timestamp\": 1003,\n  \"monitor_name\": \"Mon\",\n  \"block_size_seconds\": 5,\n"
              "  \"window_seconds\": 10,\n  \"sources\": [\n\n  ]\n}\n");
}

TEST_F(TrafficExportTest, NullArgumentsFail)
{
    TrafficMonitor monitor(clock_);
    char* text = nullptr;
    size_t size = 0;
    EXPECT_FALSE(traffic_monitor_export_to_json_c(nullptr, 10, &text, &size));
    EXPECT_FALSE(traffic_monitor_export_to_csv_c(&monitor, true, nullptr, &size));
    EXPECT_FALSE(traffic_monitor_export_timeseries_csv_c(&monitor, nullptr, 10, &text, &size));
    EXPECT_FALSE(traffic_monitor_export_timeseries_json_range_c(&monitor, "*", 0, 0, &text, nullptr));
    EXPECT_EQ(text, nullptr);
}

} // namespace
