/*
 * Runs one set of checks against both the ring store and the store that keeps a single value per
 * series. A test interns a metric name, obtains a label set key from add_labels, asks for the
 * typed series of that pair and appends samples, then compares the store's own maps with what
 * should be left. Series, label sets and symbols depend on each other: evicting a series can free
 * its label set, which in turn frees texts held by reference count. Clocks and sample times are
 * set by hand, so the results do not depend on when the tests run.
 */
#include "metrics/zur_metrics_data.h"

#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "metrics/metrics_test_support.h"

namespace {

using zur::data::metrics::Bit64Tag;
using zur::data::metrics::UInt64Tag;
using zur::data::metrics::ValueType;
using zur::metrics::HistogramBuckets;
using zur::metrics::MetricsData;
using zur::metrics::SingleValueMetricsData;
using zur::test::CapturedLog;

using zur::test::ErrorOf;

// Empty on purpose: it only gives the typed suite a name, and each test builds its own store.
// TypeParam is a dependent type, which is why calls with explicit template arguments need the word
// template.
template <typename Store> class StoreTest : public ::testing::Test {
};
using Stores = ::testing::Types<MetricsData, SingleValueMetricsData>;
TYPED_TEST_SUITE(StoreTest, Stores);

TYPED_TEST(StoreTest, LabelSetKeysAndIndexes)
{
    TypeParam store;
    // The literal pins the key calculation, so a change in how pairs are hashed fails here even if
    // it is consistent within one run.
    EXPECT_EQ(store.add_labels(std::map<std::string, std::string>{{"host", "a"}}), 4882953319101673312u);
    EXPECT_EQ(store.add_labels(std::map<std::string, std::string>{}), 0u);
    // Indexes are handed out from 10000 in order of first storage. The empty set has key 0 but
    // still takes an index of its own, 10001.
    EXPECT_EQ(store.get_label_set_index(4882953319101673312u), 10000u);
    EXPECT_EQ(store.get_label_set_index(0), 10001u);
    EXPECT_EQ(store.get_label_set_key(10001), 0u);
    EXPECT_TRUE(store.label_set_index_exists(10000));
    EXPECT_FALSE(store.label_set_index_exists(10002));
    // The same pairs in any order are one set.
    const std::unordered_map<std::string, std::string> one{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    const uint64_t key = store.add_labels(one);
    // A different bucket count and insertion order can change how the map is walked; the key must
    // not depend on that.
    std::unordered_map<std::string, std::string> other(16);
    for (const char* name : {"c", "a", "b"})
        other.emplace(name, one.at(name));
    EXPECT_EQ(store.add_labels(other), key);
    EXPECT_EQ(store.add_labels(std::map<std::string, std::string>(one.begin(), one.end())), key);
    EXPECT_EQ(store.label_sets.size(), 3u);
    // Every call holds one reference to each text.
    EXPECT_EQ(store.symbol_table.ref_counts.at(store.calculate_symbol_key("b")), 3u);
}

TYPED_TEST(StoreTest, TypesRegistrationAndCapacities)
{
    TypeParam store;
    const uint64_t x = store.get_symbol_key("x");
    store.register_metric_value_type("x", ValueType::UInt64);
    EXPECT_EQ(ErrorOf([&] { store.template get_timeseries_impl<double, 2>(x, 0); }),
              "Type mismatch for metric 'x'");
    // The refused request must leave nothing behind, not even an empty series in the double cache.
    EXPECT_TRUE(store.template cache<double>().series.empty());
    store.metric_value_types[12345] = ValueType::UInt64; // a type without its name
    EXPECT_EQ(ErrorOf([&] { store.template get_timeseries_impl<double, 2>(12345, 0); }),
              "Symbol not found for key: 12345");
    store.metric_value_types.erase(12345);

    // With registration off no type is recorded for y, so the same metric can hold an unsigned and
    // a signed series side by side.
    store.set_auto_registration_enabled(false);
    const uint64_t y = store.get_symbol_key("y");
    store.template get_timeseries_impl<UInt64Tag, 0>(y, 0);
    store.template get_timeseries_impl<long, 1>(y, 0);
    EXPECT_EQ(store.get_metric_value_type(y), ValueType::None);
    EXPECT_TRUE(store.metric_name_exists("y"));
    // The entry placed here beforehand shows that get_all_metrics appends to the list. The metric
    // y comes out twice, once for each typed cache, while x has no series and is absent.
    std::vector<std::pair<uint64_t, uint64_t>> ids{{1, 1}};
    store.get_all_metrics(ids);
    EXPECT_EQ(ids, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 1}, {y, 0}, {y, 0}}));

    // A name lookup interns the name even when it is unknown.
    EXPECT_EQ(store.get_metric_value_type("unknown"), ValueType::None);
    EXPECT_EQ(store.symbol_table.ref_counts.at(store.calculate_symbol_key("unknown")), 1u);
    EXPECT_FALSE(store.metric_name_exists("10fa4938-bda8-48d7-bb7f-3dc9288d9380"));

    if constexpr (TypeParam::kCircular) {
        const uint64_t z = store.get_symbol_key("z");
        EXPECT_EQ((store.template get_timeseries_impl<Bit64Tag, 5>(z, 1).values.capacity), 1u);
        // A capacity takes effect when a series is created: the existing one under set 1 keeps its
        // single slot, and the new one under set 2 gets 4.
        store.setCapacity({{z, 4}});
        EXPECT_EQ((store.template get_timeseries_impl<Bit64Tag, 5>(z, 1).values.capacity), 1u);
        EXPECT_EQ((store.template get_timeseries_impl<Bit64Tag, 5>(z, 2).values.capacity), 4u);
        // The default applies to metrics without a capacity of their own, so x reports 7. An
        // explicit 0 is raised to 1.
        store.set_default_capacity(7);
        EXPECT_EQ(store.get_metric_capacity(x), 7u);
        store.setCapacity({{x, 0}});
        EXPECT_EQ(store.get_metric_capacity(x), 1u);
    }
}

TYPED_TEST(StoreTest, ClearKeepsSymbolsAndRestartsIndexes)
{
    TypeParam store;
    const uint64_t key = store.add_labels(std::map<std::string, std::string>{{"host", "a"}});
    const uint64_t m = store.get_symbol_key("m");
    store.template get_timeseries_impl<UInt64Tag, 0>(m, key).append(1, 1);
    // This is a copy, taken so that the table after clear can be compared with its state before.
    const auto symbols = store.symbol_table.symbols;
    store.clear();
    EXPECT_TRUE(store.label_sets.empty());
    EXPECT_TRUE(store.metric_value_types.empty());
    EXPECT_FALSE(store.metric_name_exists(m));
    EXPECT_EQ(store.symbol_table.symbols, symbols);
    // The label set counter starts again after clear. Adding the same set twice yields the same
    // key, so the second call only serves to fetch it.
    store.add_labels(std::map<std::string, std::string>{{"host", "b"}});
    EXPECT_EQ(store.get_label_set_index(store.add_labels(std::map<std::string, std::string>{{"host", "b"}})),
              10000u);
}

// Bucket counts of every map the footprint counts.
template <typename Store> uint64_t EmptyBuckets(const Store& store)
{
    // Bucket counts depend on the standard library and on how far a map has grown, so they are
    // read from the live store instead of being written as constants.
    uint64_t buckets = store.symbol_table.symbols.bucket_count() + store.symbol_table.ids.bucket_count() +
                       store.symbol_table.ref_counts.bucket_count() + store.label_sets.bucket_count() +
                       store.label_set_index.forward.bucket_count() +
                       store.label_set_index.reverse.bucket_count() + store.metric_capacities.bucket_count();
    std::apply([&](const auto&... cache) { ((buckets += cache->series.bucket_count()), ...); }, store.caches);
    return buckets;
}

TYPED_TEST(StoreTest, FootprintFollowsItsTable)
{
    TypeParam store;
    // An unused store takes 840 + 384 = 1224 bytes plus 8 for each bucket.
    EXPECT_EQ(store.footprint(), 840u + 6 * 64 + 8 * EmptyBuckets(store));
    store.createThrottledLogFootprintFunction(1000);
    const uint64_t fresh = store.footprint();
    // Creating the throttled logger adds 88 bytes to the footprint.
    EXPECT_EQ(fresh, 840u + 6 * 64 + 8 * EmptyBuckets(store) + 88);

    const uint64_t m = store.symbol_table.get_or_add_symbol("m"); // 1 byte text: 15 held in place
    auto& s = store.template get_timeseries_impl<UInt64Tag, 0>(m, 0);
    s.ensure_reader_initialized(3);
    const auto& cache = store.template cache<UInt64Tag>();
    const auto& inner = cache.series.at(m);
    // Bucket counts are read after the insertions, which may have enlarged the maps. The fixed
    // terms add up to 1998 bytes for the ring and 1886 for the single value store; the difference
    // lies in the series itself, 464 against 352.
    uint64_t expected = 840 + 6 * 64 + 88 + 8 * EmptyBuckets(store) + 2 * (24 + 15) + 32 + 72 +
                        8 * inner.bucket_count() + (TypeParam::kCircular ? 200 + 248 + 8 + 8 : 168 + 184) +
                        8 * s.readers.bucket_count() + 40;
    EXPECT_EQ(store.footprint(), expected);
}

TYPED_TEST(StoreTest, ThrottledFootprintLogMovesWithTheClock)
{
    // Static storage lets the lambda below read the variable without capturing it. The next line
    // resets it, so no earlier value carries over.
    static std::chrono::steady_clock::time_point now;
    now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    TypeParam store;
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    store.throttled_log_footprint(); // no logger yet
    store.createThrottledLogFootprintFunction(1000);
    store.footprint_logger->now = [] { return now; };
    // The last run must be moved onto the same artificial clock; otherwise the interval would be
    // measured from the time stored when the logger was created.
    store.footprint_logger->last_run = now;
    const std::string line = "[zur typed metrics data] Typed metrics data footprint: ";
    store.throttled_log_footprint();
    // At 999 ms the call stays silent, and one more millisecond reaches the interval of 1000. Of
    // the two calls made at that moment only the first logs, because it restarts the interval.
    now += std::chrono::milliseconds(999);
    store.throttled_log_footprint();
    EXPECT_EQ(CapturedLog::count_prefix(line), 0u);
    now += std::chrono::milliseconds(1);
    store.throttled_log_footprint();
    store.throttled_log_footprint();
    EXPECT_EQ(CapturedLog::count_prefix(line), 1u);
    now += std::chrono::milliseconds(1000);
    store.throttled_log_footprint();
    EXPECT_EQ(CapturedLog::count_prefix(line), 2u);
    zur_set_log_func(nullptr, 0);
}

TYPED_TEST(StoreTest, EvictionByNewestSample)
{
    TypeParam store;
    const uint64_t a = store.add_labels(std::map<std::string, std::string>{{"port", "1"}});
    const uint64_t b = store.add_labels(std::map<std::string, std::string>{{"port", "2"}});
    const uint64_t c = store.add_labels(std::map<std::string, std::string>{{"port", "3"}});
    const uint64_t m = store.get_symbol_key("m");
    const uint64_t old = store.get_symbol_key("old");
    store.template get_timeseries_impl<UInt64Tag, 0>(m, a).append(100, 1);
    store.template get_timeseries_impl<UInt64Tag, 0>(m, b).append(99, 1);
    store.template get_timeseries_impl<UInt64Tag, 0>(m, c); // never written
    store.template get_timeseries_impl<double, 2>(old, a).append(50, 1.0);
    // The limit is exclusive: a newest sample at 100 stays and one at 99 goes. A series that was
    // never written also stays and keeps its label set in use.
    store.evict_older_than(100);
    const auto& series = store.template cache<UInt64Tag>().series.at(m);
    EXPECT_EQ(series.count(a), 1u);
    EXPECT_EQ(series.count(b), 0u);
    EXPECT_EQ(series.count(c), 1u);
    EXPECT_FALSE(store.metric_name_exists(old));
    // The set of b is used by nothing left: gone in both directions, its
    // value text with it. The last reference of "old" went with its metric;
    // its registered type stays.
    EXPECT_EQ(store.label_sets.count(b), 0u);
    EXPECT_EQ(ErrorOf([&] { store.get_label_set_index(b); }), "[ReverseIndex] Key not found.");
    // The sets of a and c remain. Their indexes are 10000 and 10002, and the freed 10001 is not
    // given out again, which is why b returns below with 10003.
    EXPECT_EQ(store.label_set_index.reverse.size(), 2u);
    EXPECT_EQ(store.symbol_table.symbols.count(store.calculate_symbol_key("2")), 0u);
    EXPECT_EQ(store.symbol_table.symbols.count(store.calculate_symbol_key("1")), 1u);
    EXPECT_EQ(store.symbol_table.symbols.count(old), 0u);
    EXPECT_EQ(store.get_metric_value_type(old), ValueType::Double);
    // Stored again it gets a fresh index.
    EXPECT_EQ(store.get_label_set_index(store.add_labels(std::map<std::string, std::string>{{"port", "2"}})),
              10003u);
}

TYPED_TEST(StoreTest, HistogramIntoAFullRing)
{
    TypeParam store;
    store.set_default_capacity(2);
    zur::metrics::NativeHistogram h;
    h.name = "lat";
    h.buckets = {{0.5, 1}, {1, 2}};
    h.sum = 1.5;
    h.count = 2;
    // Three points go into two slots, so the ring has to overwrite its oldest entry while the
    // count of writes goes on to 3.
    for (uint64_t t = 1; t <= 3; ++t) {
        h.timestamp = t;
        store.add_histogram_data_point(h);
    }
    const auto& s = store.get_histogram_cache().series.at(store.calculate_symbol_key("lat")).at(0);
    EXPECT_EQ(s.write_count, 3u);
    // The third write begins a second pass over the two ring slots, giving 2. The single value
    // store overwrites its one slot each time, giving 3.
    EXPECT_EQ(s.generation, TypeParam::kCircular ? 2u : 3u);
    EXPECT_EQ(s.value(), (HistogramBuckets{{{0.5, 1}, {1, 2}}, 1.5, 2}));
    EXPECT_EQ(store.get_metric_value_type("lat"), ValueType::Histogram);
}

TYPED_TEST(StoreTest, ReadersAndCleanup)
{
    TypeParam store;
    const uint64_t m = store.get_symbol_key("m");
    auto& s = store.template get_timeseries_impl<UInt64Tag, 0>(m, 0);
    EXPECT_FALSE(store.metric_has_unread_data(1, m));
    s.append(1, 5);
    EXPECT_TRUE(store.metric_has_unread_data(1, m));
    EXPECT_TRUE(store.metric_has_unread_data(2, m));
    store.cleanup_reader(3); // unknown: nothing changes
    // No reader was set up explicitly: asking about unread data is enough to create the entries
    // for 1 and 2.
    EXPECT_EQ(s.readers.size(), 2u);
    store.cleanup_reader(1);
    EXPECT_EQ(s.readers.count(1), 0u);
    EXPECT_EQ(s.readers.count(2), 1u);
}

// Rotating label values under an age limit: what the store keeps stops
// growing once the oldest series leave.
TYPED_TEST(StoreTest, ChurnStaysBounded)
{
    TypeParam store;
    const uint64_t m = store.get_symbol_key("m");
    uint64_t maxSymbols = 0, maxSets = 0, maxFootprint = 0;
    for (uint64_t t = 1; t <= 10000; ++t) {
        // The job value is new in each round while the host rotates through h0, h1 and h2, so
        // every round adds a label set that shares some of its texts.
        const uint64_t key = store.add_labels(std::map<std::string, std::string>{
            {"job", std::to_string(t)}, {"host", "h" + std::to_string(t % 3)}});
        store.symbol_table.get_or_add_symbol("m");
        store.template get_timeseries_impl<UInt64Tag, 0>(m, key).append(t, t);
        // The guard keeps the unsigned subtraction from wrapping in the first rounds. Afterwards
        // samples from t - 20 to t survive, which is 21 series.
        if (t > 20) store.evict_older_than(t - 20);
        if (t == 2000) {
            maxSymbols = store.symbol_table.symbols.size();
            maxSets = store.label_sets.size();
            maxFootprint = store.footprint();
        }
        if (t > 1000 && t <= 2000) {
            maxSymbols = std::max<uint64_t>(maxSymbols, store.symbol_table.symbols.size());
            maxSets = std::max<uint64_t>(maxSets, store.label_sets.size());
            maxFootprint = std::max(maxFootprint, store.footprint());
        }
        // The limits no longer change after round 2000, so the remaining 8000 rounds must stay at
        // or below them. The first breach ends the test and prints its round.
        if (t > 2000) {
            ASSERT_LE(store.symbol_table.symbols.size(), maxSymbols) << t;
            ASSERT_LE(store.label_sets.size(), maxSets) << t;
            ASSERT_LE(store.footprint(), maxFootprint) << t;
        }
    }
    // The expected level is 21 label sets. Symbols come to 21 job values, 3 hosts and the texts
    // job, host and m, 27 in all, so both bounds leave some room.
    EXPECT_LE(maxSets, 40u);
    EXPECT_LE(maxSymbols, 50u);
    EXPECT_EQ(store.label_sets.size(), store.label_set_index.forward.size());
}

} // namespace
