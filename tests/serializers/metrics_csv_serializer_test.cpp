/*
 * Renders small metric stores as CSV and compares the whole text, so column order, empty cells and
 * line ends all count. A builder interns labels and appends samples, then the writer prints a
 * header line of all columns followed by the rows. Tests that need a filter, or the output left
 * behind by an exception, drive the writer themselves instead of going through the shared helper.
 * The last two tests need no store: one prints single values, the other looks up a template
 * instance in the built library.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>

#include "serializers/zur_fast_csv_serializer.h"
#include "serializers/zur_metrics_csv_serializer.h"
#include "store_builder.h"
#include "text_readers.h"

namespace {

using zur::data::FastCSVSerializer;
using zur::data::metrics::UInt64Tag;
using zur::metrics::HistogramBuckets;

template <typename Store> using Builder = zur::test::StoreBuilder<Store>;

// Samples carry microseconds. By default the cell shows whole milliseconds, so 1999 prints as 1;
// with usec it prints as 1999.
zur::data::RenderOptions Timestamps(bool usec = false)
{
    zur::data::RenderOptions options;
    options.printTimestamps = true;
    options.usecTimestamp = usec;
    return options;
}

// A template because both store classes go through the same writer call. The default filter lets
// every metric through, and the stream is declared before the writer so that it outlives it.
template <typename Store> std::string Render(const Store& store, const zur::data::RenderOptions& options)
{
    std::ostringstream out;
    FastCSVSerializer writer(options, nullptr, out);
    writer.serializeMetrics(store, zur::metrics::MetricsFilter());
    return out.str();
}

// One integer, one double and one histogram series share a label set and a timestamp. The word
// template before series is required because the type of b depends on Store.
template <typename Store> void FillWorkedExample(Builder<Store>& b)
{
    // In microseconds; the final 123 is cut off when the cell is printed in milliseconds, giving
    // 1700000000000.
    const uint64_t t = 1700000000000123ULL;
    const uint64_t port = b.labels({{"port", "1"}});
    b.template series<UInt64Tag>("rx_packets", zur::data::metrics::ValueType::UInt64, port).append(t, 42);
    b.template series<double>("temperature", zur::data::metrics::ValueType::Double, port).append(t, 36.5);
    // Pairs of upper bound and cumulative count, then the sum and the total count. The total 6
    // becomes a third bucket with the bound +Inf.
    b.template series<HistogramBuckets>("latency", zur::data::metrics::ValueType::Histogram, port)
        .append(t, HistogramBuckets{{{0.5, 3}, {1, 5}}, 2.5, 6});
}

// Thirteen columns, and so twelve commas in each line. The histogram series takes two rows: one
// with its labels only, without a timestamp, and one with the bucket, sum, count and bound cells.
// The plain latency column stays empty in both.
const char* const kWorkedExample =
    "timestamp,port,rx_packets,temperature,latency,latency_bucket1,latency_bucket2,latency_bucket3,"
    "latency_sum,latency_count,latency_le1,latency_le2,latency_le3\n"
    "1700000000000,1,42,,,,,,,,,,\n"
    "1700000000000,1,,36.5,,,,,,,,,\n"
    ",1,,,,,,,,,,,\n"
    "1700000000000,1,,,,3,5,6,2.5,6,0.5,1,+Inf\n";

TEST(MetricsStoreCsv, WorkedExampleByteForByteForBothStores)
{
    Builder<zur::metrics::SingleValueMetricsData> single;
    FillWorkedExample(single);
    EXPECT_EQ(Render(single.store, Timestamps()), kWorkedExample);
    Builder<zur::metrics::MetricsData> ring;
    FillWorkedExample(ring);
    EXPECT_EQ(Render(ring.store, Timestamps()), kWorkedExample);
}

TEST(MetricsStoreCsv, HistogramBucketColumns)
{
    // No finite bucket: bucket1 carries the total count, le1 +Inf.
    {
        Builder<zur::metrics::SingleValueMetricsData> b;
        // The empty label set adds no column, so the header goes straight from timestamp to the
        // metric.
        b.series<HistogramBuckets>("h", zur::data::metrics::ValueType::Histogram, b.labels({}))
            .append(3000, HistogramBuckets{{}, 1.5, 4});
        EXPECT_EQ(Render(b.store, Timestamps()), "timestamp,h,h_bucket1,h_sum,h_count,h_le1\n"
                                                 ",,,,,\n"
                                                 "3,,4,1.5,4,+Inf\n");
    }
    // Two series with 2 then 3 buckets: the second adds bucket4 and le4
    // behind everything registered before, empty in the first's row.
    {
        Builder<zur::metrics::SingleValueMetricsData> b;
        // The label sets are interned in the order one, two, but the series are filled in the
        // opposite order, so the rows cannot simply follow the order of filling.
        const uint64_t one = b.labels({{"s", "1"}}), two = b.labels({{"s", "2"}});
        auto& three = b.series<HistogramBuckets>("h", zur::data::metrics::ValueType::Histogram, two);
        three.append(1000, HistogramBuckets{{{1, 1}, {2, 2}, {3, 3}}, 9, 7});
        b.series<HistogramBuckets>("h", zur::data::metrics::ValueType::Histogram, one)
            .append(1000, HistogramBuckets{{{1, 1}, {2, 2}}, 5, 4});
        const auto& cache = b.store.cache<HistogramBuckets>().series.begin()->second;
        // The expected text below holds only if the series with two buckets is visited first, so
        // the test stops here when the store iterates differently.
        ASSERT_EQ(cache.begin()->first, one) << "the store's order decides which series comes first";
        // Both label-only rows come before the value rows. Column h_bucket3 means different things
        // per row: for the first series it is the total 4 with bound +Inf, for the second the
        // finite count 3 with bound 3, whose total 7 moves to h_bucket4.
        EXPECT_EQ(Render(b.store, zur::data::RenderOptions()),
                  "s,h,h_bucket1,h_bucket2,h_bucket3,h_sum,h_count,h_le1,h_le2,h_le3,h_bucket4,h_le4\n"
                  "1,,,,,,,,,,,\n"
                  "2,,,,,,,,,,,\n"
                  "1,,1,2,4,5,4,1,2,+Inf,,\n"
                  "2,,1,2,3,9,7,1,2,3,7,+Inf\n");
    }
}

TEST(MetricsStoreCsv, TimestampCellsAndLabelsSharingColumns)
{
    // Each case states the full output for one sample of value 5 at 1999 microseconds, so only the
    // options and labels differ.
    const struct {
        const char* what;
        zur::data::RenderOptions options;
        std::vector<std::pair<std::string, std::string>> labels;
        const char* expected;
    } cases[] = {
        {"milliseconds truncated", Timestamps(), {}, "timestamp,m\n1,5\n"},
        {"microseconds", Timestamps(true), {}, "timestamp,m\n1999,5\n"},
        {"no timestamps", zur::data::RenderOptions(), {}, "m\n5\n"},
        // The label value, assigned after the timestamp, wins its column.
        {"label named timestamp", Timestamps(), {{"timestamp", "lbl"}}, "timestamp,m\nlbl,5\n"},
        // A label key and a metric of one name share a column; the value wins.
        {"label named as the metric", zur::data::RenderOptions(), {{"m", "lbl"}}, "m\n5\n"},
    };
    for (const auto& c : cases) {
        // A new store for each case keeps labels of an earlier one from adding columns.
        Builder<zur::metrics::SingleValueMetricsData> b;
        b.series<UInt64Tag>("m", zur::data::metrics::ValueType::UInt64, b.labels(c.labels)).append(1999, 5);
        EXPECT_EQ(Render(b.store, c.options), c.expected) << c.what;
    }
}

TEST(MetricsStoreCsv, FilterAndSeriesWithoutSample)
{
    Builder<zur::metrics::SingleValueMetricsData> b;
    const uint64_t port = b.labels({{"port", "1"}});
    // The series is created but nothing is appended, so it exists in the store without a sample.
    b.series<UInt64Tag>("kept", zur::data::metrics::ValueType::UInt64, port);
    b.series<double>("dropped", zur::data::metrics::ValueType::Double, b.labels({{"lane", "2"}}))
        .append(1000, 1.0);
    zur::metrics::MetricsFilter filter;
    filter.addName("kept");
    std::ostringstream out;
    // Built here because the Render helper passes an empty filter.
    FastCSVSerializer writer(Timestamps(), nullptr, out);
    writer.serializeMetrics(b.store, filter);
    // Label keys of filtered metrics still get columns; a series without a
    // sample shows its labels only.
    const std::string text = out.str();
    // The order of the two label columns is left open, but the 1 has to stand under port either
    // way, and lane stays empty because its only series is filtered out.
    EXPECT_TRUE(text == "timestamp,port,lane,kept\n,1,,\n" || text == "timestamp,lane,port,kept\n,,1,\n")
        << text;
    // Nothing registered and an empty store: an empty header line alone.
    std::ostringstream empty;
    FastCSVSerializer bare(zur::data::RenderOptions(), nullptr, empty);
    // The source name "s" does not show up in the output.
    bare.serializeMetricsData(zur::metrics::SingleValueMetricsData(), zur::metrics::MetricsFilter(), "s");
    EXPECT_EQ(empty.str(), "\n");
}

TEST(MetricsStoreCsv, MissingSymbolInSeriesRowsReachesTheCaller)
{
    Builder<zur::metrics::SingleValueMetricsData> b;
    // The label set id is used directly instead of coming from labels(); the next line gives it a
    // known key whose value refers to a symbol that was not added.
    b.series<UInt64Tag>("m", zur::data::metrics::ValueType::UInt64, 555).append(1000, 1);
    b.store.label_sets[555] = {{b.sym("k"), 9999}};
    std::ostringstream out;
    FastCSVSerializer writer(zur::data::RenderOptions(), nullptr, out);
    EXPECT_THROW(writer.serializeMetrics(b.store, zur::metrics::MetricsFilter()),
                 zur::data::metrics::SymbolTable::SymbolNotFoundError);
    // The header needs only the key names, so it is already written when the first row fails on
    // the value's symbol. No part of that row reaches the stream.
    EXPECT_EQ(out.str(), "k,m\n");
}

TEST(MetricsStoreCsv, PrintValueToStringWritesWhatThePrinterWrites)
{
    // Starts non-empty to show that the function replaces the text rather than appending to it.
    std::string text = "old";
    // A nine-digit double has to come out with all its digits and no exponent.
    zur::data::printValueToString<double>(123456789.0, 0x18, text);
    EXPECT_EQ(text, "123456789");
    zur::data::printValueToString<double>(36.5, 0x18, text);
    EXPECT_EQ(text, "36.5");
    zur::data::printValueToString<long>(-5, 0x18, text);
    EXPECT_EQ(text, "-5");
    // The largest unsigned long turns into N/A because the flag is added to the format.
    zur::data::printValueToString<unsigned long>(~0UL, 0x18 | zur::data::kFormatMaxAsNa, text);
    EXPECT_EQ(text, "N/A");
}

TEST(MetricsStoreCsv, RingStoreInstanceIsPartOfTheLibraryInterface)
{
    const std::string library = std::string(ZUR_TEST_STAGE_DIR) + "/lib/libzur_api.so";
    // RTLD_NOW resolves all symbols while loading, so an undefined function shows up here and not
    // at a later call. RTLD_LOCAL keeps the library's symbols out of the lookups of the rest of
    // the program.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The skip leaves the test, so the lookup below runs only with a valid handle.
    if (!handle) GTEST_SKIP() << "libzur_api.so not built: " << ::dlerror();
    // dlsym knows only mangled names. This one spells serializeMetrics for MetricsData with its
    // parameter types, so a change of namespace or signature has to be repeated in the string.
    EXPECT_NE(::dlsym(handle,
                      "_ZN3zur4data17FastCSVSerializer16serializeMetricsINS_7metrics11MetricsDataEEEvRKT_"
                      "RKNS3_13MetricsFilterE"),
              nullptr);
    ::dlclose(handle);
}

} // namespace
