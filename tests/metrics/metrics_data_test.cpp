#include "metrics/zur_metrics_data.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "metrics/zur_metrics_filter.h"

namespace {

using namespace zur::data::metrics;
using zur::metrics::MetricsData;
using zur::metrics::SingleValueMetricsData;

TEST(SymbolTable, InternsAndNamesTheMissingId)
{
    SymbolTable table;
    EXPECT_EQ(table.add("a"), 0u);
    EXPECT_EQ(table.add("b"), 1u);
    EXPECT_EQ(table.add("a"), 0u);
    EXPECT_EQ(table.get_symbol(1), "b");
    try {
        table.get_symbol(42);
        FAIL() << "no error";
    } catch (const SymbolTable::SymbolNotFoundError& e) {
        EXPECT_STREQ(e.what(), "Symbol not found for key: 42");
    }
}

TEST(TimeSeries, SingleSlotAndRing)
{
    MultiReaderTimeSeries<zur::data::SingleValueBuffer, double> single;
    std::vector<double> values;
    std::vector<uint64_t> times;
    EXPECT_EQ(single.get_most_recent_values_and_timestamps(values, times, 5), 0u);
    single.write_value(1.5);
    EXPECT_TRUE(single.has_value());
    EXPECT_FALSE(single.has_timestamp());
    EXPECT_EQ(single.get_most_recent_values_and_timestamps(values, times, 5), 0u);
    EXPECT_EQ(values, std::vector<double>{1.5});
    single.write(2.5, 7);
    EXPECT_EQ(single.get_most_recent_values_and_timestamps(values, times, 5), 1u);

    MultiReaderTimeSeries<zur::data::CircularBuffer, uint64_t> ring(kMetricTypeCounter, 3);
    for (uint64_t i = 1; i <= 5; ++i)
        ring.write(i * 10, i);
    std::vector<uint64_t> v, t;
    EXPECT_EQ(ring.get_most_recent_values_and_timestamps(v, t, 10), 3u);
    EXPECT_EQ(v, (std::vector<uint64_t>{30, 40, 50}));
    EXPECT_EQ(t, (std::vector<uint64_t>{3, 4, 5}));
    EXPECT_EQ(ring.value(), 50u);
    EXPECT_EQ(ring.metric_type, kMetricTypeCounter);
}

template <typename Store> void CollectsCachesInTypeOrder()
{
    Store store;
    store.template cache<double>()[1].emplace(10, typename Store::template Series<double>());
    store.template cache<UInt64Tag>()[2].emplace(20, typename Store::template Series<UInt64Tag>());
    store.template cache<Bit64Tag>()[3].emplace(30, typename Store::template Series<Bit64Tag>());
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    store.collect_from_caches_impl(pairs);
    EXPECT_EQ(pairs, (std::vector<std::pair<uint64_t, uint64_t>>{{2, 20}, {1, 10}, {3, 30}}));

    store.labelSets[1] = {{5, 50}, {6, 60}};
    store.labelSets[2] = {{5, 51}};
    std::vector<uint64_t> keys, values;
    store.get_all_labels(keys, values);
    ASSERT_EQ(keys.size(), 2u);
    // One entry per key: the value of whichever label set the walk met first.
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == 6)
            EXPECT_EQ(values[i], 60u);
        else
            EXPECT_TRUE(values[i] == 50u || values[i] == 51u) << values[i];
    }
}

TEST(TypedMetricsData, BothBufferConfigurations)
{
    CollectsCachesInTypeOrder<SingleValueMetricsData>();
    CollectsCachesInTypeOrder<MetricsData>();
}

TEST(MetricsFilter, NamesAndPatternKinds)
{
    zur::metrics::MetricsFilter filter;
    EXPECT_EQ(filter.size(), 0u);
    filter.addName("exact");
    filter.addPattern(zur::metrics::MetricsFilter::Prefix, "rx_");
    filter.addPattern(zur::metrics::MetricsFilter::Suffix, "_total");
    filter.addPattern(zur::metrics::MetricsFilter::Substring, "err");
    filter.addPattern(zur::metrics::MetricsFilter::Whole, "whole");
    filter.addPattern(9, "");
    EXPECT_TRUE(filter.exists("exact"));
    EXPECT_FALSE(filter.exists("rx_bytes")); // patterns off
    filter.setUsePatterns(true);
    for (const char* name : {"rx_bytes", "a_total", "link_errors", "whole", "exact"})
        EXPECT_TRUE(filter.exists(name));
    for (const char* name : {"tx_bytes", "total_a", "wholes", ""})
        EXPECT_FALSE(filter.exists(name)) << name;
    EXPECT_EQ(filter.size(), 6u);
}

} // namespace
