/*
 * Checks the Prometheus text written for a metrics store, by exact comparison and by letting
 * promtool parse what comes out. The local builder puts series directly into the typed caches and
 * sets the registered type itself, which allows combinations that do not fit together. A helper
 * then serializes the store into a string, optionally with timestamps or with labels from a
 * metadata storage. Where iteration order is open, tests sort the lines or accept either order.
 * Process-wide state, such as environment variables and constant labels, is put back before the
 * results are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <sstream>

#include "prometheus_fixture.h"
#include "serializers/zur_prometheus_serializer.h"
#include "sets/zur_counter_set.h"

namespace {

using zur::data::metrics::Bit64Tag;
using zur::data::metrics::UInt64Tag;
using zur::metrics::HistogramBuckets;
using Store = zur::metrics::SingleValueMetricsData;
using zur::test::PromtoolAccepts;
using zur::test::PythonSamples;

struct Builder {
    Store store;

    // Adding the same text again returns the id it already has, so a name can be used for several
    // series.
    uint64_t sym(const std::string& text) { return store.symbol_table.get_or_add_symbol(text); }
    uint64_t labels(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        // The map sorts the pairs by key and keeps one pair per key.
        return store.add_labels(std::map<std::string, std::string>(pairs.begin(), pairs.end()));
    }
    // Tag and Slot have to be given as a matching pair, as in the branches of series(), because
    // together they select the cache.
    template <typename Tag, size_t Slot, typename V>
    void put(uint64_t id, uint64_t labelSet, const V& value, uint64_t timestamp, uint32_t code)
    {
        auto& s = store.get_timeseries_impl<Tag, Slot>(id, labelSet);
        // The cast also lets through codes without a known meaning, which the "unknown metric
        // code" case relies on.
        s.metric_type = static_cast<zur::metrics::MetricType>(code);
        s.append(timestamp, value);
    }
    // The series goes into the cache of the value; the registered type is
    // set afterwards, so a series can disagree with it.
    template <typename V>
    void series(const std::string& name, zur::data::metrics::ValueType type, uint64_t labelSet,
                const V& value, uint64_t timestamp, uint32_t code = zur::data::metrics::kMetricTypeGauge)
    {
        const uint64_t id = sym(name);
        // Forgets the type set by an earlier call for the same name, so the sample is stored
        // before any type is registered for it.
        store.metric_value_types.erase(id);
        // The C++ type of the value picks the cache, and only uint64_t has two to choose from.
        // Callers write uint64_t{5} or long{-4} because a plain int matches no numeric branch and
        // would end in the string one.
        if constexpr (std::is_same_v<V, uint64_t>) {
            if (type == zur::data::metrics::ValueType::Bit64)
                put<Bit64Tag, 5>(id, labelSet, value, timestamp, code);
            else
                put<UInt64Tag, 0>(id, labelSet, value, timestamp, code);
        } else if constexpr (std::is_same_v<V, long>) {
            put<long, 1>(id, labelSet, value, timestamp, code);
        } else if constexpr (std::is_same_v<V, double>) {
            put<double, 2>(id, labelSet, value, timestamp, code);
        } else if constexpr (std::is_same_v<V, HistogramBuckets>) {
            put<HistogramBuckets, 3>(id, labelSet, value, timestamp, code);
        } else {
            put<std::string, 4>(id, labelSet, value, timestamp, code);
        }
        // Set last, so it holds whatever the caller asked for, even None for a value lying in the
        // integer cache.
        store.metric_value_types[id] = type;
    }
};

// Metadata is switched on exactly when a storage is passed. The source name src1 does not appear
// in the expected texts, as the store's series get no source label of their own.
std::string Render(const Store& store, bool timestamps = false, bool usec = false,
                   zur::data::MetadataStorage* metadata = nullptr)
{
    std::ostringstream out;
    PrometheusSerializer s(metadata != nullptr, timestamps, false, usec, metadata, out, false);
    s.serializeMetricsData(store, zur::metrics::MetricsFilter(), "src1");
    return out.str();
}

// getline drops the line ends, and a newline at the end of the text yields no extra empty entry.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(PrometheusMetricsStore, TypedSeriesOneTypeLinePerMetric)
{
    Builder b;
    b.series("rx", zur::data::metrics::ValueType::UInt64, b.labels({{"port", "1"}}), uint64_t{5}, 7999,
             zur::data::metrics::kMetricTypeCounter);
    b.series("rx", zur::data::metrics::ValueType::UInt64, b.labels({{"port", "2"}}), uint64_t{6}, 7999,
             zur::data::metrics::kMetricTypeCounter);
    const std::string text = Render(b.store, true);
    std::vector<std::string> lines = Lines(text);
    // Stops here on a wrong count, since the checks below index up to the third line.
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], "# TYPE rx counter");
    // Sorting starts behind the TYPE line, which has to stay first; the order of the two series is
    // left open. The time 7999 microseconds prints as 7.
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines[1], "rx{port=\"1\"} 5 7");
    EXPECT_EQ(lines[2], "rx{port=\"2\"} 6 7");
    EXPECT_TRUE(PromtoolAccepts(text));
}

TEST(PrometheusMetricsStore, ValueTypesTimestampsAndEmptyBraces)
{
    // Each row fills a new store with one series and gives the complete output. An empty string
    // means that the metric disappears together with its TYPE line, while the unknown metric code
    // loses only the TYPE line and keeps its sample.
    struct Row {
        const char* what;
        std::function<void(Builder&)> fill;
        bool usec;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"no labels, ms",
         [](Builder& b) { b.series("d", zur::data::metrics::ValueType::Double, 0, 2.5, 7999); }, false,
         "# TYPE d gauge\nd{} 2.5 7\n"},
        {"us", [](Builder& b) { b.series("d", zur::data::metrics::ValueType::Double, 0, 123456789.0, 7999); },
         true, "# TYPE d gauge\nd{} 123456789 7999\n"},
        {"signed", [](Builder& b) { b.series("i", zur::data::metrics::ValueType::Int64, 0, long{-4}, 1000); },
         false, "# TYPE i gauge\ni{} -4 1\n"},
        {"bits",
         [](Builder& b) { b.series("f", zur::data::metrics::ValueType::Bit64, 0, uint64_t{9}, 1000); }, false,
         "# TYPE f gauge\nf{} 9 1\n"},
        {"numeric text",
         [](Builder& b) {
             // Text that reads as a number is copied as it stands, so 1e3 is not rewritten as
             // 1000.
             b.series("s", zur::data::metrics::ValueType::String, 0, std::string("1e3"), 1000);
         },
         false, "# TYPE s gauge\ns{} 1e3 1\n"},
        {"word text left out",
         [](Builder& b) {
             // Prometheus values have to be numbers, so a word cannot be written and the metric is
             // left out.
             b.series("s", zur::data::metrics::ValueType::String, 0, std::string("Down"), 1000);
         },
         false, ""},
        {"bad metric name",
         [](Builder& b) { b.series("a.b", zur::data::metrics::ValueType::UInt64, 0, uint64_t{1}, 1000); },
         false, ""},
        {"unknown metric code",
         [](Builder& b) { b.series("u", zur::data::metrics::ValueType::UInt64, 0, uint64_t{1}, 1000, 5); },
         false, "u{} 1 1\n"},
        {"type 0 not written",
         [](Builder& b) { b.series("z", zur::data::metrics::ValueType::None, 0, uint64_t{1}, 1000); }, false,
         ""},
    };
    for (const Row& row : rows) {
        Builder b;
        row.fill(b);
        const std::string text = Render(b.store, true, row.usec);
        EXPECT_EQ(text, row.expected) << row.what;
        // The empty results have nothing to parse, so only real output goes to promtool.
        if (!text.empty()) {
            EXPECT_TRUE(PromtoolAccepts(text)) << row.what;
        }
    }
}

// Supplies labels for a whole device. The three cover a name that a series also uses, a value with
// a quote to escape, and a name that Prometheus does not allow.
class DeviceLabels : public zur::data::MetadataStorage {
protected:
    std::map<std::string, std::string>
    deviceLabels(const std::string&, const std::unordered_map<std::string, std::string>&) const override
    {
        return {{"hca", "from_level"}, {"node", "n\"1"}, {"x-y", "bad"}};
    }
};

TEST(PrometheusMetricsStore, HostileLabelsAndLevelLabels)
{
    Builder b;
    // The value holds a backslash, a line break and the byte 0xff, which is not valid UTF-8; the
    // second label has a name with a forbidden hyphen.
    b.series("rx", zur::data::metrics::ValueType::UInt64,
             b.labels({{"hca", "a\\b\nc\xff"}, {"bad-name", "v"}}), uint64_t{5}, 1000);
    DeviceLabels level;
    const std::string text = Render(b.store, false, false, &level);
    // The series' own hca beats the one from the device, and both labels with a hyphen are gone.
    // Backslash, newline and quote are escaped, and 0xff has become the three bytes of the Unicode
    // replacement character.
    EXPECT_EQ(text, "# TYPE rx gauge\nrx{hca=\"a\\\\b\\nc\xEF\xBF\xBD\",node=\"n\\\"1\"} 5\n");
    EXPECT_TRUE(PromtoolAccepts(text));
    // The Python parser undoes the escaping, so the original characters return, and it reads each
    // value as a float, hence 5.0.
    EXPECT_EQ(PythonSamples(text), "rx{hca=a\\b\nc\xEF\xBF\xBD,node=n\"1} 5.0\n");
}

TEST(PrometheusMetricsStore, ConstantLabelsComeFirstAmongLevelLabels)
{
    // A reference to static state shared by the whole process. It is copied first and restored
    // before the first expectation, so a failing check cannot leave the changed labels to later
    // tests.
    auto& constants = zur::data::CounterSet::constant_labels_;
    const auto saved = constants;
    // The name node is also supplied by DeviceLabels, which shows who wins; site is supplied by
    // nobody else.
    constants = {{"node", "constant"}, {"site", "s1"}};
    const std::map<std::string, std::string> withStorage = [] {
        DeviceLabels level;
        return zur::data::MetadataStorage::resolveLevelLabels(&level, "src", {});
    }();
    // Without a storage and a source, the constant labels are all that remains.
    const auto withoutSource = zur::data::MetadataStorage::resolveLevelLabels(nullptr, "", {});
    Builder b;
    b.series("rx", zur::data::metrics::ValueType::UInt64, 0, uint64_t{5}, 1000);
    DeviceLabels level;
    const std::string text = Render(b.store, false, false, &level);
    constants = saved;

    // The constant node replaces the device's value. The invalid name x-y is still in this map and
    // is dropped only when the text is written.
    const std::map<std::string, std::string> expected{
        {"hca", "from_level"}, {"node", "constant"}, {"site", "s1"}, {"x-y", "bad"}};
    EXPECT_EQ(withStorage, expected);
    EXPECT_EQ(withoutSource, (std::map<std::string, std::string>{{"node", "constant"}, {"site", "s1"}}));
    EXPECT_EQ(text, "# TYPE rx gauge\nrx{hca=\"from_level\",node=\"constant\",site=\"s1\"} 5\n");
    EXPECT_TRUE(PromtoolAccepts(text));
}

TEST(PrometheusMetricsStore, MaxAsNaGivesNaNValues)
{
    // Has to be set before Render constructs the serializer, and is removed right after so that
    // later tests print maximum values as numbers.
    setenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA", "1", 1);
    Builder b;
    b.series("m", zur::data::metrics::ValueType::UInt64, 0, uint64_t{UINT64_MAX}, 1000);
    // Every field that can hold a maximum does: the bucket bound, the sum and the total count.
    HistogramBuckets h{{{DBL_MAX, 1}}, DBL_MAX, UINT64_MAX};
    b.series("h", zur::data::metrics::ValueType::Histogram, 0, h, 1000);
    const std::string text = Render(b.store);
    unsetenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA");
    // Bound, sum and count turn into NaN, but the +Inf bucket keeps the total as the number
    // 18446744073709551615.
    EXPECT_EQ(text, R"(# TYPE m gauge
m{} NaN
# TYPE h histogram
h_bucket{le="NaN"} 1
h_bucket{le="+Inf"} 18446744073709551615
h_sum{} NaN
h_count{} NaN
)");
    EXPECT_TRUE(PromtoolAccepts(text));
}

TEST(PrometheusMetricsStore, Histograms)
{
    Builder b;
    // A histogram uses the label le for its bucket bounds, so a label of that name on the series
    // is left out.
    b.series("lat", zur::data::metrics::ValueType::Histogram, b.labels({{"op", "rd"}, {"le", "dropped"}}),
             HistogramBuckets{{{0.5, 2}, {1, 5}}, 3.25, 9}, 2000);
    // With no finite bucket, the +Inf line with the total 4 is the only bucket line.
    b.series("empty", zur::data::metrics::ValueType::Histogram, 0, HistogramBuckets{{}, 0, 4}, 2000);
    const std::string text = Render(b.store, true);
    const std::string lat = R"(# TYPE lat histogram
lat_bucket{le="0.5",op="rd"} 2 2
lat_bucket{le="1",op="rd"} 5 2
lat_bucket{le="+Inf",op="rd"} 9 2
lat_sum{op="rd"} 3.25 2
lat_count{op="rd"} 9 2
)";
    const std::string empty = R"(# TYPE empty histogram
empty_bucket{le="+Inf"} 4 2
empty_sum{} 0 2
empty_count{} 4 2
)";
    // The order of the two metrics is open, but the lines of each have to stay together.
    EXPECT_TRUE(text == lat + empty || text == empty + lat) << text;
    EXPECT_TRUE(PromtoolAccepts(text));
}

TEST(PrometheusMetricsStore, MissingSymbolsLeaveNoHalfLine)
{
    Builder b;
    const uint64_t good = b.labels({{"port", "1"}});
    b.series("rx", zur::data::metrics::ValueType::UInt64, good, uint64_t{5}, 1000);
    // The key "lost" gets a symbol, so the lookup fails only at the value, after part of the line
    // could already have been formed.
    b.store.label_sets[good][b.sym("lost")] = 999; // a value without a symbol
    // A stream of its own, unlike in Render, because the text has to be inspected after the
    // exception.
    std::ostringstream out;
    PrometheusSerializer s(false, false, false, false, nullptr, out, false);
    try {
        s.serializeMetricsData(b.store, zur::metrics::MetricsFilter(), "");
        FAIL() << "no error";
    } catch (const zur::data::metrics::SymbolTable::SymbolNotFoundError& e) {
        EXPECT_STREQ(e.what(), "Symbol not found for key: 999");
    }
    // Not even the TYPE line is out, although the port label before the failing one was valid.
    EXPECT_EQ(out.str(), "");

    Builder h;
    const uint64_t bad = h.labels({{"op", "rd"}});
    h.series("lat", zur::data::metrics::ValueType::Histogram, bad, HistogramBuckets{{{0.5, 2}}, 1, 2}, 1000);
    h.store.label_sets[bad][h.sym("lost")] = 999;
    // For a histogram the same gap does not reach the caller: Render returns normally, and the
    // metric is missing as a whole instead of ending after some buckets.
    EXPECT_EQ(Render(h.store), "");
}

} // namespace
