// Readers on other threads: each series' mutex guards its reader states, so
// threads may check and forget their own readers on a store nobody writes.

#include <gtest/gtest.h>

#include <thread>

#include "metrics/zur_metrics_data.h"

namespace {

using zur::data::metrics::UInt64Tag;

template <typename Store> void ReadersOnTwoThreads()
{
    Store store;
    std::vector<uint64_t> metrics;
    for (int m = 0; m < 8; ++m) {
        const uint64_t key = store.get_symbol_key("m" + std::to_string(m));
        metrics.push_back(key);
        for (uint64_t labels = 0; labels < 4; ++labels)
            store.template get_timeseries_impl<UInt64Tag, 0>(key, labels).append(1, labels);
    }
    auto reader = [&](uint64_t id, int& unread) {
        for (int round = 0; round < 200; ++round) {
            for (uint64_t key : metrics)
                unread += store.metric_has_unread_data(id, key) ? 1 : 0;
            store.cleanup_reader(id);
        }
    };
    int a = 0, b = 0;
    std::thread first(reader, 1, std::ref(a));
    std::thread second(reader, 2, std::ref(b));
    first.join();
    second.join();
    // Forgotten after every round, each reader finds every metric unread again.
    EXPECT_EQ(a, 200 * 8);
    EXPECT_EQ(b, 200 * 8);
    const auto& s = store.template cache<UInt64Tag>().series.at(metrics[0]).at(0);
    EXPECT_TRUE(s.readers.empty());
}

TEST(MetricsReaders, CheckAndCleanupOnTwoThreads)
{
    ReadersOnTwoThreads<zur::metrics::MetricsData>();
    ReadersOnTwoThreads<zur::metrics::SingleValueMetricsData>();
}

// Two callers drain one series by time-series id, in batches, at once:
// each gets every held sample exactly once, oldest first.
TEST(MetricsReaders, BatchReadsOfOneSeriesOnTwoThreads)
{
    zur::metrics::MetricsData store;
    store.set_default_capacity(5000);
    const uint64_t m = store.get_symbol_key("shared");
    auto& series = store.get_timeseries_impl<UInt64Tag, 0>(m, 0);
    for (uint64_t i = 0; i < 5000; ++i)
        series.append(i + 1, i);
    auto drain = [&](uint64_t caller, std::vector<uint64_t>& got) {
        std::vector<uint64_t> values, timestamps;
        while (store.get_metric_values_and_timestamps(caller, {m, 0}, values, timestamps, 7) != 0) {
            got.insert(got.end(), values.begin(), values.end());
            store.check_for_changes(caller, m);
        }
    };
    std::vector<uint64_t> a, b;
    std::thread first(drain, 1, std::ref(a));
    std::thread second(drain, 2, std::ref(b));
    first.join();
    second.join();
    std::vector<uint64_t> all(5000);
    for (uint64_t i = 0; i < 5000; ++i)
        all[i] = i;
    EXPECT_EQ(a, all);
    EXPECT_EQ(b, all);
}

} // namespace
