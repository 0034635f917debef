/*
 * Checks how the JSON writer turns a metrics store into one object with a "metrics" array, by
 * comparing the exact text. A builder fills the store with typed and histogram series that refer
 * to label sets by number, and Render sends it through a fresh writer. serializeMetricsData writes
 * the whole document including the closing brackets, which is why one test can compare the stream
 * without calling generateOutput. The failure tests plant a label set with an unknown symbol to
 * show which errors reach the caller and which are logged.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"
#include "serializers/zur_fast_json_serializer.h"
#include "store_builder.h"
#include "text_readers.h"

namespace {

using zur::data::FastJsonSerializer;
using zur::data::metrics::UInt64Tag;
using zur::metrics::HistogramBuckets;
using Store = zur::metrics::SingleValueMetricsData;
using zur::test::CapturedLog;

using Builder = zur::test::StoreBuilder<>;

// A new writer is built per call, so two renders of one store share nothing but the store and
// process-wide state such as the warning limiter.
std::string Render(const Store& store, bool timestamps = true)
{
    std::ostringstream out;
    FastJsonSerializer writer(false, timestamps, false, false, nullptr, out);
    writer.serializeMetricsData(store, zur::metrics::MetricsFilter(), "src");
    writer.generateOutput();
    return out.str();
}

TEST(FastJsonMetrics, Objects)
{
    EXPECT_EQ(Render(Store()), "{\"metrics\":[]}");
    {
        Builder b;
        // The time 2000000 is printed as 2000, divided by 1000. Values and timestamps are quoted
        // strings in this format.
        b.series<UInt64Tag>("m", zur::data::metrics::ValueType::UInt64, 1,
                            zur::data::metrics::kMetricTypeCounter)
            .append(2000000, 5);
        EXPECT_EQ(Render(b.store), "{\"metrics\":[{\"name\":\"m\",\"type\":\"counter\",\"value\":\"5\","
                                   "\"timestamp\":\"2000\"}]}");
    }
    {
        // One typed and one histogram series; "sum" adds the bucket counts.
        Builder b;
        const uint64_t labels = b.labels({{"port", "a\"1"}});
        // Metric type 99 produces no type member, whereas a series built without that argument is
        // printed as a gauge.
        b.series<double>("t", zur::data::metrics::ValueType::Double, labels, 99).append(1000, 36.5);
        // Each bucket pair is split over two arrays: the bounds 1.5 and 3 go to explicitBounds,
        // their counts 2 and 4 to bucketCounts. The last member, 7, becomes count.
        b.series<HistogramBuckets>("h", zur::data::metrics::ValueType::Histogram, labels)
            .append(3000, HistogramBuckets{{{1.5, 2}, {3, 4}}, 100.25, 7});
        EXPECT_EQ(Render(b.store),
                  "{\"metrics\":[{\"name\":\"t\",\"value\":\"36.5\",\"labels\":{\"port\":\"a\\\"1\"},"
                  "\"timestamp\":\"1\"},"
                  "{\"name\":\"h\",\"type\":\"histogram\",\"labels\":{\"port\":\"a\\\"1\"},"
                  "\"timestamp\":\"3\",\"count\":\"7\",\"sum\":\"6\",\"bucketCounts\":[\"2\",\"4\"],"
                  "\"explicitBounds\":[\"1.5\",\"3\"]}]}");
    }
    {
        // No timestamp: the histogram is not written, the typed series
        // without its timestamp member.
        Builder b;
        Builder::valueOnly(b.series<UInt64Tag>("m", zur::data::metrics::ValueType::UInt64, 1), 5);
        Builder::valueOnly(b.series<HistogramBuckets>("h", zur::data::metrics::ValueType::Histogram, 1),
                           HistogramBuckets{});
        // Nothing is appended to this series, so it has no value to print and yields no object.
        b.series<std::string>("s", zur::data::metrics::ValueType::String, 1);
        EXPECT_EQ(Render(b.store), "{\"metrics\":[{\"name\":\"m\",\"type\":\"gauge\",\"value\":\"5\"}]}");
    }
}

TEST(FastJsonMetrics, MissingSymbolInTypedSeriesReachesTheCallerAfterWholeObjects)
{
    Builder b;
    const uint64_t bad = 555;
    // Label set 555 points to symbol 9999, which the store does not know, so writing the labels of
    // this series throws.
    b.store.label_sets[bad] = {{b.sym("k"), 9999}};
    b.series<UInt64Tag>("m", zur::data::metrics::ValueType::UInt64, bad).append(1000, 1);
    std::ostringstream out;
    FastJsonSerializer writer(false, true, false, false, nullptr, out);
    EXPECT_THROW(writer.serializeMetricsData(b.store, zur::metrics::MetricsFilter(), "src"),
                 zur::data::metrics::SymbolTable::SymbolNotFoundError);
    // Only the opening of the document has reached the stream: the object that failed leaves no
    // fragment behind.
    EXPECT_EQ(out.str(), "{\"metrics\":[");
}

TEST(FastJsonMetrics, FailingHistogramIsDroppedAndTheObjectStillCloses)
{
    CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
    Builder b;
    // The same broken label set as in the test above, now used by the histogram only. The typed
    // series uses set 1 and is printed in full.
    b.store.label_sets[555] = {{b.sym("k"), 9999}};
    b.series<UInt64Tag>("m", zur::data::metrics::ValueType::UInt64, 1).append(1000, 1);
    b.series<HistogramBuckets>("h", zur::data::metrics::ValueType::Histogram, 555)
        .append(1000, HistogramBuckets{});
    const int64_t offset = zur_timestamp_get_offset();
    const std::string expected =
        "{\"metrics\":[{\"name\":\"m\",\"type\":\"gauge\",\"value\":\"1\",\"timestamp\":\"1\"}]}";
    EXPECT_EQ(Render(b.store), expected);
    EXPECT_TRUE(zur::test::PythonJsonAccepts(Render(b.store)));
    const std::string warning = "[json] histogram series of h left out: Symbol not found for key: 9999";
    const size_t first = CapturedLog::count(warning);
    // Both renders above met the broken histogram, but the limiter lets at most one warning
    // through. Moving the clock 25 s on frees it for one more.
    EXPECT_LE(first, 1u);
    zur_timestamp_set_offset(offset + 25000000);
    Render(b.store);
    EXPECT_EQ(CapturedLog::count(warning), first + 1);
    zur_timestamp_set_offset(offset);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

TEST(FastJsonMetrics, NonEmptyFilterSelectsMetrics)
{
    Builder b;
    b.series<UInt64Tag>("kept", zur::data::metrics::ValueType::UInt64, 1).append(1000, 1);
    b.series<UInt64Tag>("dropped", zur::data::metrics::ValueType::UInt64, 1).append(1000, 2);
    b.series<HistogramBuckets>("hist", zur::data::metrics::ValueType::Histogram, 1)
        .append(1000, HistogramBuckets{});
    // An empty filter, as used elsewhere here, lets all series through. Once it holds a name, both
    // the other typed series and the histogram are left out.
    zur::metrics::MetricsFilter filter;
    filter.addName("kept");
    std::ostringstream out;
    FastJsonSerializer writer(false, false, false, false, nullptr, out);
    writer.serializeMetricsData(b.store, filter, "src");
    EXPECT_EQ(out.str(), "{\"metrics\":[{\"name\":\"kept\",\"type\":\"gauge\",\"value\":\"1\"}]}");
}

} // namespace
