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
        b.series<UInt64Tag>("m", zur::data::metrics::ValueUInt64, 1, zur::data::metrics::kMetricTypeCounter)
            .write({5}, 2000000);
        EXPECT_EQ(Render(b.store), "{\"metrics\":[{\"name\":\"m\",\"type\":\"counter\",\"value\":\"5\","
                                   "\"timestamp\":\"2000\"}]}");
    }
    {
        // One typed and one histogram series; "sum" adds the bucket counts.
        Builder b;
        const uint64_t labels = b.labels({{"port", "a\"1"}});
        b.series<double>("t", zur::data::metrics::ValueDouble, labels, 99).write(36.5, 1000);
        b.series<HistogramBuckets>("h", zur::data::metrics::ValueHistogram, labels)
            .write(HistogramBuckets{{{1.5, 2}, {3, 4}}, 100.25, 7}, 3000);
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
        b.series<UInt64Tag>("m", zur::data::metrics::ValueUInt64, 1).write_value({5});
        b.series<HistogramBuckets>("h", zur::data::metrics::ValueHistogram, 1)
            .write_value(HistogramBuckets{});
        b.series<std::string>("s", zur::data::metrics::ValueString, 1);
        EXPECT_EQ(Render(b.store), "{\"metrics\":[{\"name\":\"m\",\"type\":\"gauge\",\"value\":\"5\"}]}");
    }
}

TEST(FastJsonMetrics, MissingSymbolInTypedSeriesReachesTheCallerAfterWholeObjects)
{
    Builder b;
    const uint64_t bad = 555;
    b.store.labelSets[bad] = {{b.sym("k"), 9999}};
    b.series<UInt64Tag>("m", zur::data::metrics::ValueUInt64, bad).write({1}, 1000);
    std::ostringstream out;
    FastJsonSerializer writer(false, true, false, false, nullptr, out);
    EXPECT_THROW(writer.serializeMetricsData(b.store, zur::metrics::MetricsFilter(), "src"),
                 zur::data::metrics::SymbolTable::SymbolNotFoundError);
    EXPECT_EQ(out.str(), "{\"metrics\":[");
}

TEST(FastJsonMetrics, FailingHistogramIsDroppedAndTheObjectStillCloses)
{
    CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
    Builder b;
    b.store.labelSets[555] = {{b.sym("k"), 9999}};
    b.series<UInt64Tag>("m", zur::data::metrics::ValueUInt64, 1).write({1}, 1000);
    b.series<HistogramBuckets>("h", zur::data::metrics::ValueHistogram, 555).write(HistogramBuckets{}, 1000);
    const int64_t offset = zur_timestamp_get_offset();
    const std::string expected =
        "{\"metrics\":[{\"name\":\"m\",\"type\":\"gauge\",\"value\":\"1\",\"timestamp\":\"1\"}]}";
    EXPECT_EQ(Render(b.store), expected);
    EXPECT_TRUE(zur::test::PythonJsonAccepts(Render(b.store)));
    const std::string warning = "[json] histogram series of h left out: Symbol not found for key: 9999";
    const size_t first = CapturedLog::count(warning);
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
    b.series<UInt64Tag>("kept", zur::data::metrics::ValueUInt64, 1).write({1}, 1000);
    b.series<UInt64Tag>("dropped", zur::data::metrics::ValueUInt64, 1).write({2}, 1000);
    b.series<HistogramBuckets>("hist", zur::data::metrics::ValueHistogram, 1).write(HistogramBuckets{}, 1000);
    zur::metrics::MetricsFilter filter;
    filter.addName("kept");
    std::ostringstream out;
    FastJsonSerializer writer(false, false, false, false, nullptr, out);
    writer.serializeMetricsData(b.store, filter, "src");
    EXPECT_EQ(out.str(), "{\"metrics\":[{\"name\":\"kept\",\"type\":\"gauge\",\"value\":\"1\"}]}");
}

} // namespace
