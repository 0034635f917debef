// The exporter's self-statistics: named counters, moving averages, the
// scrape figures and their cap, the rendered gauges, the periodic report
// and the flat JSON writer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"
#include "prometheus/exporter/zur_prometheus_statistics.h"

namespace {

using zur::test::CapturedLog;
using Rep = StatisticStorage::CounterRepresentation;

TEST(StatisticStorage, SameNameAndLabelsReplaceOtherLabelsAdd)
{
    StatisticStorage storage;
    // A null name ends the list. A repeated label keeps its first value and a null value turns
    // into an empty string, so this list becomes role with a and x with empty text, the labels
    // used for the lookup below.
    const char* const labels[][2] = {{"role", "a"}, {"role", "ignored"}, {"x", nullptr}, {nullptr, nullptr}};
    EXPECT_TRUE(storage.setCounter<uint64_t>(zur::prometheus::Counter, "start", 1, nullptr, labels));
    const uint64_t stamp = 77;
    // The same name with the same labels overwrites value, type and timestamp of the entry above.
    // The call without labels then adds a second entry, which gives the size of 2.
    EXPECT_TRUE(storage.setCounter<double>(zur::prometheus::Gauge, "start", 1.5, &stamp, labels));
    EXPECT_TRUE(storage.setCounter<uint64_t>(zur::prometheus::Counter, "start", 3, nullptr, nullptr));
    ASSERT_EQ(storage.counters.size(), 2u);
    EXPECT_EQ(storage.getCounter("start", {{"role", "a"}, {"x", ""}}), "1.500000");
    EXPECT_EQ(storage.getCounter("start", {}), "3");
    EXPECT_EQ(storage.getCounter("absent", {}), "");
    const Rep& labelled = *std::next(storage.counters.begin());
    EXPECT_EQ(labelled.timestamp, 77u);
    EXPECT_EQ(labelled.type, zur::prometheus::Gauge);
}

TEST(MovingAverage, MeanOfTheLastWindow)
{
    MovingAverage window(10);
    PrometheusStatistics::EndpointStatistics endpoint;
    // After i samples the mean of 1 to i is (1 + i) / 2. The eleventh sample pushes out the first,
    // leaving 2 to 11 with the sum 65, hence 6.5.
    for (int i = 1; i <= 11; ++i) {
        window.addSample(i);
        if (i < 11) {
            EXPECT_DOUBLE_EQ(window.average(), (1.0 + i) / 2) << i; // plain mean while filling
        }
    }
    EXPECT_DOUBLE_EQ(window.average(), 6.5);

    MovingAverage none(0);
    for (int i = 1; i <= 5; ++i)
        none.addSample(i);
    EXPECT_EQ(none.average(), 0);
}

TEST(PrometheusStatistics, ScrapeFiguresPerTarget)
{
    PrometheusStatistics stats;
    for (uint64_t d = 1; d <= 11; ++d)
        stats.onScrape("/metrics", d, 100);
    const auto& e = stats.endpoints.at("/metrics");
    // The plain average runs over all eleven scrapes, 66 / 11 = 6, while a moving window of ten
    // has dropped the first duration and gives 6.5.
    EXPECT_DOUBLE_EQ(e.average, 6);
    EXPECT_EQ(e.count, 11u);
    EXPECT_EQ(e.minimum, 1u);
    EXPECT_EQ(e.maximum, 11u);
    EXPECT_EQ(e.lastDuration, 11u);
    EXPECT_EQ(stats.scrapes, 11u);
    EXPECT_EQ(stats.responseBytes, 1100u);
    // The window size depends on the environment of the process, so its figure is checked just for
    // the size the numbers were worked out for.
    if (PrometheusStatistics::moving_average_windows_size_ == 10) {
        EXPECT_DOUBLE_EQ(e.window.average(), 6.5);
    }
}

// One block is booked three times: for its source, for its tag and in the totals. Source s1 has
// 100 + 40 = 140 bytes, and the totals hold 40 + 2 = 42 bytes of events over both sources.
TEST(PrometheusStatistics, BlockMemoryPerSourceTagAndTotal)
{
    PrometheusStatistics stats;
    stats.onCountersBlockCreated("s1", "ib0", 100);
    stats.onEventBlockCreated("s1", "ib0", 40);
    stats.onEventBlockCreated("s2", "ib1", 2);
    const auto& s1 = stats.sourceMemory.at("s1");
    EXPECT_EQ(s1.memoryBlocks, 2u);
    EXPECT_EQ(s1.totalMemory, 140u);
    EXPECT_EQ(s1.counterMemory, 100u);
    EXPECT_EQ(s1.eventBlocks, 1u);
    EXPECT_EQ(stats.tagMemory.at("ib0").totalMemory, 140u);
    EXPECT_EQ(stats.totals.memoryBlocks, 3u);
    EXPECT_EQ(stats.totals.eventMemory, 42u);
    EXPECT_EQ(stats.totals.counterBlocks, 1u);
}

TEST(PrometheusStatistics, TargetsBeyondTheCapCountInTotalsOnly)
{
    CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
    PrometheusStatistics stats;
    // Five targets more than the cap: the first 1024 get their own entry, the rest raise the
    // scrape count to 1029 and cause a single warning between them.
    for (size_t i = 0; i < PrometheusStatistics::kMaxEndpoints + 5; ++i)
        stats.onScrape("/metrics/" + std::to_string(i), 1, 1);
    EXPECT_EQ(stats.endpoints.size(), PrometheusStatistics::kMaxEndpoints);
    EXPECT_EQ(stats.scrapes, PrometheusStatistics::kMaxEndpoints + 5);
    EXPECT_EQ(CapturedLog::matching("at most 1024 targets").size(), 1u); // once per 10 s
    // Moves the clock 11 s ahead, past the 10 s in which a repeated warning is held back, so the
    // next refused target is logged again. The offset outlives this test and has to go back to 0
    // for those that follow.
    zur_timestamp_set_offset(11 * 1000000);
    stats.onScrape("/metrics/late", 1, 1);
    zur_timestamp_set_offset(0);
    EXPECT_EQ(CapturedLog::matching("at most 1024 targets").size(), 2u);
    stats.onScrape("/metrics/1", 5, 1); // a kept target still updates
    EXPECT_EQ(stats.endpoints.at("/metrics/1").count, 2u);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

std::vector<std::string> Names(const std::list<Rep>& list)
{
    std::vector<std::string> names;
    for (const Rep& rep : list)
        names.push_back(rep.name);
    return names;
}

TEST(PrometheusStatistics, RenderedGaugesInOrder)
{
    PrometheusStatistics stats;
    std::list<Rep> bare;
    // With nothing recorded, the gauges per target and the smallest and largest sizes are left
    // out. The comparison fixes both the names and their order.
    stats.fillCounterRepList(bare);
    const std::vector<std::string> unlabelled = {"num_of_calls",
                                                 "num_of_calls_prometheus",
                                                 "num_of_calls_csv",
                                                 "num_of_calls_json",
                                                 "num_of_total_file_reads",
                                                 "num_of_cset_reads",
                                                 "num_of_cset_reads_fails",
                                                 "average_time_cset_read_from_file_usec",
                                                 "num_of_fset_reads",
                                                 "num_of_fset_reads_fails",
                                                 "average_time_fset_read_from_file_usec",
                                                 "num_of_memory_blocks",
                                                 "total_memory_usage",
                                                 "num_of_counter_blocks",
                                                 "memory_usage_counters",
                                                 "num_of_event_blocks",
                                                 "memory_usage_events",
                                                 "num_of_metric_blocks",
                                                 "memory_usage_metrics",
                                                 "num_of_data_pages",
                                                 "num_of_scrapes",
                                                 "total_bytes_response",
                                                 "compression_total_blocks_created",
                                                 "compression_total_blocks_updated",
                                                 "compression_compressed_blocks",
                                                 "compression_uncompressed_blocks",
                                                 "compression_total_uncompressed_bytes",
                                                 "compression_total_compressed_bytes",
                                                 "buffer_inline_blocks",
                                                 "buffer_overflow_blocks",
                                                 "buffer_overflow_bytes",
                                                 "last_scrape_timestamp"};
    EXPECT_EQ(Names(bare), unlabelled);
    for (const Rep& rep : bare) {
        EXPECT_EQ(rep.type, zur::prometheus::Gauge);
        EXPECT_TRUE(rep.labels.empty());
    }

    stats.onScrape("/metrics", 5, 10);
    // 30.9 s show as 30 because whole seconds are cut off, not rounded. The remaining 0.1 s is the
    // time the test has before the clock, which keeps running, would give 31.
    zur_timestamp_set_offset(30900000);
    stats.onBlockCompressed(100, 40, true);
    stats.onBufferSizeAllocated(128);
    stats.onSetFileRead(false, false, 3);
    std::list<Rep> full;
    stats.fillCounterRepList(full);
    zur_timestamp_set_offset(0);
    auto it = full.begin();
    // The gauges of a target come ahead of the unlabelled ones. After one scrape of 5 microseconds
    // average, minimum and maximum agree; a window of size 0 would report 0 as the moving average.
    const std::vector<std::pair<std::string, std::string>> endpoint = {
        {"last_scrape_time_sec", "30"},
        {"average_scrape_time_usec", "5.000000"},
        {"moving_average_scrape_time_usec",
         PrometheusStatistics::moving_average_windows_size_ ? "5.000000" : "0.000000"},
        {"num_of_scrapes", "1"},
        {"min_scrape_time_", "5"},
        {"max_scrape_time", "5"}};
    for (const auto& [name, value] : endpoint) {
        EXPECT_EQ(it->name, name);
        EXPECT_EQ(it->value, value) << name;
        EXPECT_EQ(it->labels, (std::map<std::string, std::string>{{"target", "/metrics"}}));
        ++it;
    }
    const auto names = Names(full);
    // Returns the first match in list order. num_of_scrapes occurs both per target and as a total,
    // so this lookup suits names that occur once.
    const auto at = [&](const std::string& name) {
        for (const Rep& rep : full)
            if (rep.name == name) return rep.value;
        return std::string("absent");
    };
    EXPECT_EQ(at("compression_min_compressed_size"), "40");
    EXPECT_EQ(at("compression_max_uncompressed_size"), "100");
    EXPECT_EQ(at("buffer_size_128_count"), "1");
    EXPECT_EQ(at("average_time_cset_read_from_file_usec"), "3.000000");
    EXPECT_EQ(at("buffer_max_overflow_size"), "absent");
    EXPECT_EQ(names.back(), "last_scrape_timestamp");
}

TEST(PrometheusStatistics, PeriodicReportSections)
{
    CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    PrometheusStatistics stats;
    stats.logStatistics();
    EXPECT_EQ(CapturedLog::snapshot().size(), 8u);
    EXPECT_EQ(CapturedLog::snapshot().front(), "PrometheusExporter statistics:");

    CapturedLog::clear();
    stats.onBlockCompressed(100, 25, true);
    stats.onDataBufferStored(25, false);
    stats.onBlockCompressed(50, 50, false);
    stats.onDataBufferStored(50, false);
    stats.logStatistics();
    const auto lines = CapturedLog::snapshot();
    // The basic report has 8 lines. Recorded data adds 11 lines on compression, from index 8, and
    // 6 on buffers, from index 19.
    ASSERT_EQ(lines.size(), 8u + 11u + 6u);
    EXPECT_EQ(lines[8], "Compression statistics:");
    EXPECT_EQ(lines[11], "  Compressed blocks           : 1 (50.0%)");
    EXPECT_EQ(lines[15], "  Compression ratio           : 83.3%");
    EXPECT_EQ(lines[16], "  Memory saved                : 125 bytes (83.3%)");
    // The range of compressed sizes leaves out the block kept uncompressed, so both ends are 25;
    // the uncompressed range covers both blocks, 50 and 100.
    EXPECT_EQ(lines[17], "  Min/Max compressed size     : 25 / 25 bytes");
    EXPECT_EQ(lines[18], "  Min/Max uncompressed size   : 50 / 100 bytes");
    EXPECT_EQ(lines[19], "Buffer statistics:");
    EXPECT_EQ(lines[21], "  Inline blocks               : 2 (100.0%)");
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

TEST(FlatJsonBuilder, CompactIndentedAndEscaped)
{
    std::ostringstream empty, indentedEmpty;
    FlatJsonBuilder(empty).write(true);
    FlatJsonBuilder(indentedEmpty).write(false);
    EXPECT_EQ(empty.str(), "{}");
    EXPECT_EQ(indentedEmpty.str(), "{\n}");

    std::ostringstream compact, indented;
    const auto fill = [](FlatJsonBuilder& b) {
        // Names are escaped like values, a control character becomes a four-digit hex escape, and
        // a null string is written as an empty one.
        b.add("count", uint64_t(3))
            .add("na\"me", "a\\b\n\t\x01")
            .add("none", static_cast<const char*>(nullptr));
    };
    FlatJsonBuilder c(compact);
    fill(c);
    c.write(true);
    FlatJsonBuilder i(indented);
    fill(i);
    i.write(false);
    EXPECT_EQ(compact.str(), R"({"count":3,"na\"me":"a\\b\n\t\u0001","none":""})");
    EXPECT_EQ(indented.str(),
              "{\n  \"count\": 3,\n  \"na\\\"me\": \"a\\\\b\\n\\t\\u0001\",\n  \"none\": \"\"\n}");
}

TEST(TimeMeasureHelper, ReportsElapsedMicroseconds)
{
    uint64_t reported = 0;
    {
        // The callback runs when the timer leaves the inner scope, so the clock is moved inside
        // it. The added 1 makes even a reported 0 differ from no report, which turns 2500 elapsed
        // microseconds into at least 2501.
        TimeMeasureHelper timer([&](uint64_t elapsed) { reported = elapsed + 1; });
        zur_timestamp_set_offset(2500);
    }
    zur_timestamp_set_offset(0);
    EXPECT_GE(reported, 2501u);
}

// Prints the window size when asked to by the parent test.
TEST(StatisticsWindowProbe, Prints)
{
    if (!std::getenv("ZUR_TEST_WINDOW_PROBE")) GTEST_SKIP();
    std::printf("window=%d\n", PrometheusStatistics::moving_average_windows_size_);
}

// The size is fixed when the program loads, so setting the variable in this process would change
// nothing. The test starts its own binary again for each value and runs just the probe, which
// prints the size.
TEST(PrometheusStatistics, WindowSizeReadOnceAtLoad)
{
    struct Case {
        const char* value; // null: unset
        int expected;
    };
    // 0 is a valid size; text that is no number and negative numbers fall back to the default of
    // 10.
    const Case cases[] = {{nullptr, 10}, {"4", 4}, {"0", 0}, {"abc", 10}, {"-3", 10}};
    for (const Case& c : cases) {
        // Both names are removed first, so that a value set for the outer test run cannot reach
        // the child.
        std::string command = "env -u PROMETHEUS_STAT_WINDOW_SIZE -u ZUR_PROMETHEUS_STAT_WINDOW_SIZE "
                              "ZUR_TEST_WINDOW_PROBE=1 ";
        if (c.value) command += std::string("PROMETHEUS_STAT_WINDOW_SIZE=") + c.value + " ";
        // The pid is written out because /proc/self would stand for the process that opens the
        // path, here env, and not for this test binary.
        command += "/proc/" + std::to_string(getpid()) +
                   "/exe --gtest_filter=StatisticsWindowProbe.Prints 2>/dev/null";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[256];
            while (fgets(line, sizeof line, pipe))
                out += line;
            pclose(pipe);
        }
        EXPECT_NE(out.find("window=" + std::to_string(c.expected) + "\n"), std::string::npos)
            << (c.value ? c.value : "unset") << ": " << out;
    }
}

} // namespace
