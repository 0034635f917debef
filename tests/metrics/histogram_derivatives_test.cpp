// Flat series derived from a store's histogram series.

#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "metrics/zur_metrics_data.h"

namespace {

using zur::data::metrics::ValueType;
using zur::metrics::MetricsData;
using zur::metrics::NativeHistogram;
using zur::metrics::SingleValueMetricsData;
using zur::test::CapturedLog;

// Stores three samples of lat at times 1000, 2000 and 3000, each value growing with i. The third
// has buckets 3 and 6, sum 4.5 and count 9, which are the newest values the tests expect.
template <typename Store> void FillLat(Store& store)
{
    const uint64_t set = store.add_labels(std::map<std::string, std::string>{{"host", "a"}});
    for (uint64_t i = 1; i <= 3; ++i) {
        NativeHistogram h;
        h.name = "lat";
        h.timestamp = 1000 * i;
        h.label_set_id = set;
        h.buckets = {{0.1, i}, {1.0, 2 * i}};
        h.sum = 1.5 * static_cast<double>(i);
        h.count = 3 * i;
        store.add_histogram_data_point(h);
    }
}

// name{labels} -> value texts of the derived store.
template <typename Store> std::map<std::string, std::vector<double>> Flatten(const Store& store)
{
    std::map<std::string, std::vector<double>> out;
    std::vector<typename Store::TimeSeriesId> ids;
    store.get_all_metrics(ids);
    for (const auto& id : ids) {
        std::string key = store.get_symbol_name(id.first) + "{" + store.get_labels_signature(id.second) + "}";
        std::vector<double> values;
        std::vector<uint64_t> timestamps;
        // Bounds of 0 and 0 set no limit: samples at 1000 to 3000 all come back.
        store.get_data_points_in_range(id, values, timestamps, 0, 0);
        out[key] = values;
    }
    return out;
}

template <typename Store> class DerivativesTest : public ::testing::Test {
};
using Stores = ::testing::Types<MetricsData, SingleValueMetricsData>;
TYPED_TEST_SUITE(DerivativesTest, Stores);

// Deriving from lat gives five series: one for each of the two bounds, +Inf, the sum and the
// count. +Inf repeats the count, as no observation lies above it.
TYPED_TEST(DerivativesTest, SumCountAndBuckets)
{
    CapturedLog::install();
    const std::vector<std::string> names{"lat_sum", "lat_count", "lat_bucket"};
    // With room the derived names get a capacity of 3, enough for every sample; without it each
    // derived series is expected to hold just the newest value.
    for (bool room : {true, false}) {
        // Five places for lat exceed the three samples, so the circular source keeps them all in
        // both rounds.
        std::unordered_map<uint64_t, uint64_t> capacities{{TypeParam::calculate_symbol_key("lat"), 5}};
        if (room)
            for (const auto& n : names)
                capacities[TypeParam::calculate_symbol_key(n)] = 3;
        TypeParam store(capacities);
        FillLat(store);
        // Drops the messages of filling and of the earlier round, so the last match belongs to
        // this call.
        CapturedLog::clear();
        auto derived = store.generate_histogram_derivative_metrics_in_range("lat", 0, 0);
        const bool all = room && TypeParam::kCircular;
        // Cuts an expected series to its last value where the derived store has no room, so {3, 6,
        // 9} becomes {9}.
        auto pick = [&](std::vector<double> v) { return all ? v : std::vector<double>{v.back()}; };
        if (!TypeParam::kCircular) {
            // The single-value source holds only its newest sample.
            EXPECT_EQ(Flatten(*derived),
                      (std::map<std::string, std::vector<double>>{{"lat_bucket{host=a|le=+Inf}", {9}},
                                                                  {"lat_bucket{host=a|le=0.100000}", {3}},
                                                                  {"lat_bucket{host=a|le=1.000000}", {6}},
                                                                  {"lat_count{host=a}", {9}},
                                                                  {"lat_sum{host=a}", {4.5}}}));
            continue;
        }
        EXPECT_EQ(Flatten(*derived), (std::map<std::string, std::vector<double>>{
                                         {"lat_bucket{host=a|le=+Inf}", pick({3, 6, 9})},
                                         {"lat_bucket{host=a|le=0.100000}", pick({1, 2, 3})},
                                         {"lat_bucket{host=a|le=1.000000}", pick({2, 4, 6})},
                                         {"lat_count{host=a}", pick({3, 6, 9})},
                                         {"lat_sum{host=a}", pick({1.5, 3, 4.5})}}))
            << room;
        EXPECT_EQ(derived->get_metric_value_type("lat_sum"), ValueType::Double);
        EXPECT_EQ(derived->get_metric_value_type("lat_bucket"), ValueType::UInt64);
        const auto done = CapturedLog::matching("Generated histogram derivative data");
        ASSERT_FALSE(done.empty());
        // Three samples times five series make 15, counted as generated even when a series keeps
        // one value.
        EXPECT_EQ(
            done.back().second,
            "[zur typed metrics data] Generated histogram derivative data for: 'lat' with 15 derivatives");
    }
}

// A query with a suffix yields one kind, an empty one yields all five series, and an unknown name,
// a range without samples or an empty store yields a store without series. The result is
// dereferenced each time, so it must not be null.
TYPED_TEST(DerivativesTest, QueriesAndEmptyResults)
{
    TypeParam store;
    FillLat(store);
    auto counts = store.generate_histogram_derivative_metrics_in_range("lat_count", 0, 0);
    const auto flat = Flatten(*counts);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat.begin()->first, "lat_count{host=a}");
    EXPECT_TRUE(Flatten(*store.generate_histogram_derivative_metrics_in_range("other", 0, 0)).empty());
    // The range 1 to 2 ends before the first sample at 1000.
    EXPECT_TRUE(Flatten(*store.generate_histogram_derivative_metrics_in_range("", 1, 2)).empty());
    EXPECT_EQ(Flatten(*store.generate_histogram_derivative_metrics_in_range("", 0, 0)).size(), 5u);
    TypeParam none;
    EXPECT_TRUE(Flatten(*none.generate_histogram_derivative_metrics_in_range("", 0, 0)).empty());
}

TEST(Derivatives, LaterSampleWithMoreBucketsStaysInItsSeries)
{
    MetricsData store({{MetricsData::calculate_symbol_key("h"), 4}});
    const uint64_t set = store.add_labels(std::map<std::string, std::string>{});
    // The first sample has bound 1, the second has bounds 1, 2 and 3. The series follow the first,
    // so the added bounds open no series of their own.
    for (size_t n : {1, 3}) {
        NativeHistogram h;
        h.name = "h";
        h.timestamp = 1000 * n;
        h.label_set_id = set;
        for (size_t b = 0; b < n; ++b)
            h.buckets.push_back({static_cast<double>(b + 1), n});
        h.count = n;
        store.add_histogram_data_point(h);
    }
    auto derived = store.generate_histogram_derivative_metrics_in_range("h_bucket", 0, 0);
    const auto flat = Flatten(*derived);
    EXPECT_EQ(flat.size(), 2u); // le=1.000000 and +Inf only
    EXPECT_EQ(flat.count("h_bucket{le=1.000000}"), 1u);
}

} // namespace
