// Typed accessors, queries, per-caller reads, change checks and the
// label-set walk, on both store configurations.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "metrics/zur_metrics_data.h"
#include "metrics/metrics_test_support.h"

namespace {

using zur::data::metrics::Bit64Tag;
using zur::data::metrics::UInt64Tag;
using zur::data::metrics::ValueType;
using zur::metrics::HistogramBuckets;
using zur::metrics::MetricsData;
using zur::metrics::SingleValueMetricsData;

using zur::test::ErrorOf;

// Each TYPED_TEST runs once for every store type in the list below and gets a fresh store. The
// member is reached through this-> because the base class depends on a template parameter.
template <typename Store> class ReadsTest : public ::testing::Test {
protected:
    static constexpr bool kRing = Store::kCircular;
    Store store;
};
using Stores = ::testing::Types<MetricsData, SingleValueMetricsData>;
TYPED_TEST_SUITE(ReadsTest, Stores);

TYPED_TEST(ReadsTest, TypedAccessors)
{
    auto& store = this->store;
    const uint64_t bits = store.get_symbol_key("bits");
    const uint64_t host = store.get_symbol_key("host"), a = store.get_symbol_key("a");
    typename TypeParam::LabelSet labels{{host, a}};
    // Asking with a label set registers the set as a side effect, which the count of 1 shows.
    // Asking again with only the key of that set must return the very same series object, not a
    // second one.
    auto& series = store.get_timeseries_bit64(bits, labels);
    const uint64_t set = TypeParam::get_unique_key(labels);
    EXPECT_EQ(store.label_sets.count(set), 1u);
    EXPECT_EQ(&series, &store.get_timeseries_bit64(bits, set));
    // Nothing registered the type beforehand; the first access through the typed accessor fixes
    // it.
    EXPECT_EQ(store.get_metric_value_type(bits), ValueType::Bit64);

    const uint64_t lat = store.get_symbol_key("lat");
    store.get_histogram_timeseries(lat, labels);
    EXPECT_EQ(store.get_metric_value_type(lat), ValueType::Histogram);

    const uint64_t c = store.get_symbol_key("c");
    const zur::metrics::MetricType counter = zur::metrics::COUNTER;
    // A given type is written to the series, while a null pointer leaves the stored one alone, so
    // the second call still sees COUNTER.
    auto& typed = store.get_uint64_timeseries_with_type({c, set}, &counter);
    EXPECT_EQ(typed.metric_type, zur::metrics::COUNTER);
    EXPECT_EQ(store.get_uint64_timeseries_with_type({c, set}, nullptr).metric_type, zur::metrics::COUNTER);

    // An existing series asked with another capacity keeps its own.
    if constexpr (TypeParam::kCircular) {
        // The default capacity is read when a series is created. The one made under 3 keeps 3
        // after the default has become 7.
        store.set_default_capacity(3);
        const uint64_t r = store.get_symbol_key("r");
        EXPECT_EQ(store.get_timeseries_uint64(r, set).values.capacity, 3u);
        store.set_default_capacity(7);
        EXPECT_EQ(store.get_timeseries_uint64(r, set).values.capacity, 3u);
    }

    const uint64_t d = store.get_symbol_key("d");
    // The type is bound by registration alone, before any series exists. The later access as
    // unsigned is then refused with an error that names the metric.
    store.register_metric_value_type("d", ValueType::Double);
    EXPECT_EQ(ErrorOf([&] { store.get_timeseries_uint64(d, set); }), "Type mismatch for metric 'd'");
}

// A ring (or single value) holding timestamps 10, 20, 30 with values 1, 2, 3.
template <typename Store> std::pair<uint64_t, uint64_t> Fill102030(Store& store, const char* name = "m")
{
    // Capacity 5 leaves two free places in a ring after the three samples, which
    // CallerReadsOfARing fills before anything is overwritten. The single-value store keeps only
    // the last sample, 30 with value 3.
    store.set_default_capacity(5);
    const uint64_t m = store.get_symbol_key(name);
    auto& s = store.template get_timeseries_impl<UInt64Tag, 0>(m, 0);
    for (uint64_t i = 1; i <= 3; ++i)
        s.append(10 * i, i);
    return {m, 0};
}

TEST(RingReads, RangeAndPointQueries)
{
    MetricsData store;
    const auto id = Fill102030(store);
    struct Case {
        uint64_t start, end, count;
        std::vector<double> values;
        std::vector<uint64_t> timestamps;
    };
    // The start is exclusive and the end inclusive, so 10..30 gives 20 and 30. Two zeros mean no
    // limits. Equal bounds ask for one point in time: 25..25 finds the sample at 20 and reports it
    // under the asked time 25. If no sample is that old, as for 5..5, the output vectors are left
    // alone, whereas a reversed range empties them.
    const Case cases[] = {
        {10, 30, 2, {2, 3}, {20, 30}}, {0, 0, 3, {1, 2, 3}, {10, 20, 30}},
        {5, 5, 0, {9}, {9}},           {25, 25, 1, {2}, {25}},
        {30, 10, 0, {}, {}},           {0, 20, 2, {1, 2}, {10, 20}},
        {20, 20, 1, {2}, {20}},
    };
    for (const Case& c : cases) {
        // The vectors start with a 9 that no sample has, so it shows whether a query replaced the
        // content, emptied it or did not touch it.
        std::vector<double> values{9};
        std::vector<uint64_t> timestamps{9};
        EXPECT_EQ(store.get_data_points_in_range(id, values, timestamps, c.start, c.end, 77), c.count)
            << c.start << ".." << c.end;
        EXPECT_EQ(values, c.values) << c.start << ".." << c.end;
        EXPECT_EQ(timestamps, c.timestamps) << c.start << ".." << c.end;
    }
    // Counting has no special meaning for equal bounds. The range 20..20 excludes its own start
    // and holds nothing, although the query above returns one point for it.
    for (auto [start, end, n] : {std::tuple{10, 30, 2}, {0, 0, 3}, {20, 20, 0}}) {
        EXPECT_EQ(store.count_data_points_in_range(id, start, end), uint64_t(n));
        EXPECT_EQ(store.contains_data_points_in_range(id, start, end), n != 0);
    }
    struct At {
        uint64_t t, age;
        bool found;
        double value;
    };
    // The age is the largest allowed distance between the asked time and the sample. The newest
    // sample at or before 25 is the one at 20, so its distance of 5 passes with a limit of 10 and
    // fails with 4 or 0. At time 20 the distance is 0 and a limit of 0 is enough. On failure the
    // output keeps its -1.
    for (const At& c : {At{25, 10, true, 2}, At{25, 4, false, -1}, At{25, 0, false, -1}, At{20, 0, true, 2},
                        At{25, 100, true, 2}, At{5, 100, false, -1}}) {
        double out = -1;
        EXPECT_EQ(store.get_most_recent_sample_at_timestamp(id, c.t, out, c.age), c.found)
            << c.t << "/" << c.age;
        EXPECT_EQ(out, c.value) << c.t << "/" << c.age;
    }
    std::vector<double> values;
    std::vector<uint64_t> timestamps;
    // The last argument limits the result to the newest samples, still listed oldest first, so 2
    // gives the values 2 and 3. A limit of 0 means all of them.
    EXPECT_EQ(store.get_all_most_recent_values_as_double_and_timestamps(id, values, timestamps, 2), 2u);
    EXPECT_EQ(values, (std::vector<double>{2, 3}));
    EXPECT_EQ(store.get_all_most_recent_values_as_double_and_timestamps(id, values, timestamps, 0), 3u);
    EXPECT_EQ(timestamps, (std::vector<uint64_t>{10, 20, 30}));
}

TEST(SingleValueReads, SingleValueQueries)
{
    SingleValueMetricsData store;
    const auto id = Fill102030(store); // holds (30, 3)
    std::vector<double> values{9};
    std::vector<uint64_t> timestamps{9};
    // The only sample is at 30, later than 25, so nothing is found and the vectors keep their old
    // content.
    EXPECT_EQ(store.get_data_points_in_range(id, values, timestamps, 25, 25), 0u);
    EXPECT_EQ(values, std::vector<double>{9});
    // The sample at 30 is older than 40 and therefore answers the point query, but the reported
    // timestamp is the asked one.
    EXPECT_EQ(store.get_data_points_in_range(id, values, timestamps, 40, 40), 1u);
    EXPECT_EQ(timestamps, std::vector<uint64_t>{40});
    EXPECT_EQ(store.count_data_points_in_range(id, 0, 0), 1u);
    EXPECT_EQ(store.count_data_points_in_range(id, 20, 30), 1u);
    double out = 0;
    // The distance from 35 to 30 is exactly the limit of 5, which shows that the limit itself is
    // still allowed.
    EXPECT_TRUE(store.get_most_recent_sample_at_timestamp(id, 35, out, 5));
    EXPECT_EQ(out, 3);
}

TYPED_TEST(ReadsTest, ConversionsAndNonNumericMetrics)
{
    auto& store = this->store;
    const uint64_t big = store.get_symbol_key("big"), neg = store.get_symbol_key("neg");
    store.template get_timeseries_impl<UInt64Tag, 0>(big, 0).append(1, std::numeric_limits<uint64_t>::max());
    store.template get_timeseries_impl<long, 1>(neg, 0).append(1, -1);
    std::vector<double> values;
    std::vector<uint64_t> timestamps;
    store.get_data_points_in_range({big, 0}, values, timestamps, 0, 0);
    // The largest unsigned 64-bit value has no exact double; the nearest one is 2 to the power of
    // 64. Doubles there lie 2048 or 4096 apart, so the tolerance allows a few steps of rounding
    // but no wrong sign or cut-off value.
    EXPECT_NEAR(values.at(0), 1.8446744073709552e19, 1e4);
    store.get_data_points_in_range({neg, 0}, values, timestamps, 0, 0);
    // A signed value has to be converted as signed. Going through an unsigned type would turn -1
    // into about 1.8e19.
    EXPECT_EQ(values, std::vector<double>{-1.0});

    const uint64_t text = store.get_symbol_key("text"), hist = store.get_symbol_key("hist");
    store.template get_timeseries_impl<std::string, 4>(text, 0).append(1, "x");
    store.template get_timeseries_impl<HistogramBuckets, 3>(hist, 0).append(1, HistogramBuckets{});
    // Strings and histograms have no numeric reading. The range and newest-value queries empty the
    // vectors and return 0, while the query for a single sample returns false and leaves the
    // output at 5.
    for (uint64_t m : {text, hist}) {
        values = {1};
        timestamps = {1};
        double out = 5;
        EXPECT_EQ(store.get_data_points_in_range({m, 0}, values, timestamps, 0, 0), 0u);
        EXPECT_TRUE(values.empty() && timestamps.empty());
        values = {1};
        EXPECT_EQ(store.get_all_most_recent_values_as_double_and_timestamps({m, 0}, values, timestamps, 0),
                  0u);
        EXPECT_TRUE(values.empty());
        EXPECT_FALSE(store.get_most_recent_sample_at_timestamp({m, 0}, 1, out, 1));
        EXPECT_EQ(out, 5);
        EXPECT_EQ(store.count_data_points_in_range({m, 0}, 0, 0), 0u);
    }

    // The list starts with a made-up id to show that get_all_metrics appends. The four stored
    // series come after it, which makes five entries.
    std::vector<typename TypeParam::TimeSeriesId> all{{1, 2}};
    store.get_all_metrics(all);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], (typename TypeParam::TimeSeriesId{1, 2}));
    EXPECT_EQ(all[1].first, big); // unsigned cache first
}

// Reads, queries, checks and walks about a metric never stored leave
// nothing behind, so its first batch may still be of any type.
TYPED_TEST(ReadsTest, ReadingNeverCreates)
{
    auto& store = this->store;
    const uint64_t m = store.get_symbol_key("later_double");
    // The name is in the symbol table, but no series exists for it and no value type is bound.
    // Each call below must find nothing and keep it that way.
    const typename TypeParam::TimeSeriesId id{m, 0};
    std::vector<double> values;
    std::vector<uint64_t> timestamps, u64;
    double out = 0;
    EXPECT_EQ(store.count_data_points_in_range(id, 0, 0), 0u);
    EXPECT_EQ(store.get_data_points_in_range(id, values, timestamps, 0, 0), 0u);
    EXPECT_EQ(store.get_all_most_recent_values_as_double_and_timestamps(id, values, timestamps, 0), 0u);
    EXPECT_FALSE(store.get_most_recent_sample_at_timestamp(id, 5, out, 5));
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, id, u64, timestamps, 10), 0u);
    EXPECT_FALSE(store.check_for_changes(1, m));
    uint64_t cursor = 0;
    uint32_t index = 0;
    typename TypeParam::LabelSet labels;
    EXPECT_FALSE(store.get_next_label_set(1, m, cursor, index, labels, true));
    std::ostringstream page;
    // Writing chart data for an id without a series is one of the reads that could create it by
    // accident, so it is called here even though its output is not looked at.
    store.write_metrics_data_points(page, 1, {id}, 142, 426);
    std::vector<typename TypeParam::TimeSeriesId> all;
    store.get_all_metrics(all);
    // If one of the reads had created an empty series, it would be listed here, and its type would
    // be bound and could refuse the double that follows.
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(store.get_metric_value_type(m), ValueType::None);
    // The first batch of it is a double one and is stored.
    store.template get_timeseries_impl<double, 2>(m, 0).append(7, 2.5);
    EXPECT_EQ(store.get_data_points_in_range(id, values, timestamps, 0, 0), 1u);
    EXPECT_EQ(values, std::vector<double>{2.5});
}

TEST(RingReads, CallerReadsOfARing)
{
    MetricsData store;
    const auto id = Fill102030(store); // capacity 5, 3 held
    auto& s = store.template get_timeseries_impl<UInt64Tag, 0>(id.first, id.second);
    std::vector<uint64_t> values, timestamps;
    // The store remembers for each caller how far it has read, so the first read returns all three
    // samples and the same read again returns none and empties the vectors.
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, id, values, timestamps, 100), 3u);
    EXPECT_EQ(values, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, id, values, timestamps, 100), 0u);
    EXPECT_TRUE(values.empty());
    s.append(40, 4);
    s.append(50, 5);
    // Only the two samples appended since the last read are returned, although the ring now holds
    // five.
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, id, values, timestamps, 100), 2u);
    EXPECT_EQ(timestamps, (std::vector<uint64_t>{40, 50}));
    // One at a time, oldest first; a maximum of 0 moves nothing.
    s.append(60, 6);
    s.append(70, 7);
    // A maximum of 0 must not move the read position. The following reads of one sample each still
    // deliver 6 and then 7, so a small maximum delays samples without losing them.
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, id, values, timestamps, 0), 0u);
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, id, values, timestamps, 1), 1u);
    EXPECT_EQ(values, std::vector<uint64_t>{6});
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, id, values, timestamps, 1), 1u);
    EXPECT_EQ(values, std::vector<uint64_t>{7});

    // Capacity 2, five appends behind: the two held.
    store.set_default_capacity(2);
    const uint64_t small = store.get_symbol_key("small");
    auto& ring = store.template get_timeseries_impl<UInt64Tag, 0>(small, 0);
    ring.append(1, 1);
    EXPECT_EQ(store.get_metric_values_and_timestamps(2, {small, 0}, values, timestamps, 9), 1u);
    // Caller 2 has read one sample, and five more go into a ring with two places. Values 2 to 4
    // are overwritten before they are read, so the next read returns only 5 and 6.
    for (uint64_t i = 2; i <= 6; ++i)
        ring.append(i, i);
    EXPECT_EQ(store.get_metric_values_and_timestamps(2, {small, 0}, values, timestamps, 9), 2u);
    EXPECT_EQ(values, (std::vector<uint64_t>{5, 6}));
    // Readers are independent.
    EXPECT_EQ(store.get_metric_values_and_timestamps(3, {small, 0}, values, timestamps, 9), 2u);
}

TEST(SingleValueReads, CallerReadsOfASingleValue)
{
    SingleValueMetricsData store;
    const uint64_t m = store.get_symbol_key("one");
    auto& s = store.template get_timeseries_impl<double, 2>(m, 0);
    std::vector<double> values;
    std::vector<uint64_t> timestamps;
    s.append(1, 1.5);
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, {m, 0}, values, timestamps, 5), 1u);
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, {m, 0}, values, timestamps, 5), 0u);
    // A new append makes the value unread again, even though it takes the place of the old one.
    s.append(2, 2.5);
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, {m, 0}, values, timestamps, 5), 1u);
    EXPECT_EQ(values, std::vector<double>{2.5});
    // Three appends happen between two reads, but only the last value still exists. The caller
    // gets 5.5 once and is then up to date, so the next read returns nothing.
    for (double v : {3.5, 4.5, 5.5})
        s.append(3, v);
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, {m, 0}, values, timestamps, 5), 1u);
    EXPECT_EQ(values, std::vector<double>{5.5});
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, {m, 0}, values, timestamps, 5), 0u);
}

TYPED_TEST(ReadsTest, ChangeChecks)
{
    auto& store = this->store;
    const auto id = Fill102030(store, "seen");
    // Nobody has read the metric yet, so it counts as changed. The repeated checks by caller 1
    // stay true, because a check does not move the read position.
    EXPECT_TRUE(store.check_for_changes(1, id.first));
    EXPECT_TRUE(store.check_for_changes(1, std::string("seen")));
    // For a list of names one changed metric is enough, and an empty list is never changed.
    // get_changed_metrics returns the names themselves instead.
    EXPECT_TRUE(store.check_for_changes(1, std::vector<std::string>{"nothing", "seen"}));
    EXPECT_FALSE(store.check_for_changes(1, std::vector<std::string>{}));
    EXPECT_EQ(store.get_changed_metrics(1, {"seen", "never"}), std::unordered_set<std::string>{"seen"});
    // A single cache answers only for its own value type, so the metric is changed in the unsigned
    // cache and unknown in the double cache.
    EXPECT_TRUE(store.template cache<UInt64Tag>().check_for_changes(1, id.first));
    EXPECT_FALSE(store.template cache<double>().check_for_changes(1, id.first));
    std::vector<uint64_t> values, timestamps;
    store.get_metric_values_and_timestamps(1, id, values, timestamps, 100);
    // The read brought caller 1 up to date and did nothing for caller 2, who still sees a change.
    EXPECT_FALSE(store.check_for_changes(1, id.first));
    EXPECT_TRUE(store.check_for_changes(2, id.first));
    // A name never seen is false and is then in the symbol table.
    EXPECT_FALSE(store.check_for_changes(1, std::string("never_seen")));
    EXPECT_EQ(store.symbol_table.ids.count("never_seen"), 1u);

    const uint64_t text = store.get_symbol_key("text");
    store.template get_timeseries_impl<std::string, 4>(text, 0).append(1, "x");
    // The element type of the output vector has to match the stored type. Strings read into
    // unsigned values give an error instead of a conversion, and the same read with a vector of
    // strings works.
    EXPECT_EQ(ErrorOf([&] {
                  store.get_metric_values_and_timestamps(1, {text, 0}, values, timestamps, 1);
              }),
              "Type mismatch for metric 'text'");
    std::vector<std::string> texts;
    EXPECT_EQ(store.get_metric_values_and_timestamps(1, {text, 0}, texts, timestamps, 1), 1u);
    EXPECT_EQ(texts, std::vector<std::string>{"x"});
}

TYPED_TEST(ReadsTest, LabelSetWalk)
{
    auto& store = this->store;
    const uint64_t m = store.get_symbol_key("walk");
    std::vector<uint64_t> sets;
    for (const char* host : {"a", "b", "c"}) {
        const uint64_t set = store.add_labels(std::map<std::string, std::string>{{"host", host}});
        sets.push_back(set);
        // One sample in each of three label sets, so every set is unread at the start.
        store.template get_timeseries_impl<UInt64Tag, 0>(m, set).append(1, 1);
    }
    // The walk keeps its place in the caller's variables. The cursor must start at 0 and goes up
    // by one with each set found, so a failed call at the end leaves it at 3.
    uint64_t cursor = 0;
    uint32_t index = 0;
    typename TypeParam::LabelSet labels;
    std::vector<uint64_t> seen;
    for (uint64_t expected = 1; expected <= 3; ++expected) {
        ASSERT_TRUE(store.get_next_label_set(1, m, cursor, index, labels, false));
        EXPECT_EQ(cursor, expected);
        const uint64_t set = TypeParam::get_unique_key(labels);
        // The index that comes with a set must be the one the store gives for its key, so callers
        // can use it without a second lookup.
        EXPECT_EQ(index, store.get_label_set_index(set));
        seen.push_back(set);
    }
    EXPECT_FALSE(store.get_next_label_set(1, m, cursor, index, labels, false));
    EXPECT_EQ(cursor, 3u);
    // The order of the walk is not promised, so both lists are sorted before they are compared.
    // The list of sets stays sorted for the checks further down.
    std::sort(seen.begin(), seen.end());
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(seen, sets);

    // Unread-only: a set read to the end is passed over until new samples come.
    std::vector<uint64_t> values, timestamps;
    // Reads one set to its end as caller 1, the same caller the walk below uses. A read by another
    // caller would not hide the set from it.
    store.get_metric_values_and_timestamps(1, {m, sets[0]}, values, timestamps, 10);
    // Each walk starts with a cursor of its own at 0 and asks for unread sets only. The result is
    // sorted so that it can be compared directly with the list of all sets.
    auto walk = [&] {
        std::vector<uint64_t> found;
        uint64_t c = 0;
        while (store.get_next_label_set(1, m, c, index, labels, true))
            found.push_back(TypeParam::get_unique_key(labels));
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<uint64_t> unread = walk();
    EXPECT_EQ(unread.size(), 2u);
    EXPECT_EQ(std::count(unread.begin(), unread.end(), sets[0]), 0);
    store.template get_timeseries_impl<UInt64Tag, 0>(m, sets[0]).append(2, 2);
    // The append made the passed-over set unread again. Walking alone does not mark the others as
    // read, so all three come back.
    EXPECT_EQ(walk(), sets);
    cursor = 0;
    // A metric with a name but without any series ends the walk at once, even when read sets are
    // allowed.
    EXPECT_FALSE(store.get_next_label_set(1, store.get_symbol_key("none"), cursor, index, labels, false));
}

} // namespace
