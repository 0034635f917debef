// HIST records written and read back, histogram tables, flush timing and
// the derivative naming rules.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"
#include "metrics/zur_histogram.h"
#include "metrics/metrics_test_support.h"

namespace {

using zur::PreallocatedVector;
using zur::metrics::Histogram;
using zur::metrics::Histograms;
using zur::metrics::NativeHistogram;
using zur::test::CapturedLog;

// Set 7 with one inline label value "x".
const std::vector<uint8_t> kLabels{7, 1, 'I', 1, 'x'};

// The state after observing 0.5, 1.5 and 10. Bucket counts are cumulative: 0.5 is in all three,
// 1.5 in the last two, and 10 lies past the bound 5 and shows only in the sum and count.
Histogram Lat()
{
    Histogram h;
    h.name = "lat";
    h.timestamp = 1700000000123456;
    h.buckets = {{1, 1}, {2, 2}, {5, 2}};
    h.sum = 12;
    h.count = 3;
    return h;
}

using zur::test::ErrorOf;

TEST(HistogramRecord, WritesAndReadsBack)
{
    const Histogram h = Lat();
    // Fixed parts take 34 bytes: two 4-byte tags, timestamp, sum and count of 8 each, and one byte
    // each for the name length and bucket count. The name adds 3, three buckets of 16 add 48 and
    // the labels 5, which makes 90.
    EXPECT_EQ(h.get_binary_size(kLabels.size()), 34u + 3 + 48 + kLabels.size());
    std::vector<uint8_t> bytes(200);
    PreallocatedVector out(bytes.data(), bytes.size());
    // The buffer is larger than the record, so the returned length tells where it ends.
    const uint64_t length = h.get_histogram(9, kLabels, out);
    ASSERT_EQ(length, h.get_binary_size(kLabels.size()));
    bytes.resize(length);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "HIST");
    EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "hist");

    Histogram back;
    EXPECT_EQ(back.parse(bytes.data(), bytes.data() + bytes.size(), {}), bytes.data() + bytes.size());
    EXPECT_EQ(back.timestamp, h.timestamp);
    EXPECT_EQ(back.name, "lat");
    EXPECT_EQ(back.buckets, h.buckets);
    EXPECT_EQ(back.sum, 12);
    EXPECT_EQ(back.count, 3u);
    // The id comes from the label bytes, which begin with 7, not from the 9 passed to the writer.
    EXPECT_EQ(back.label_set_id, 7u);

    // An independent reader of the layout.
    const std::string path = testing::TempDir() + "/hist_record.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), length);
    // L is the name length and n the bucket count, both read from the record. The labels begin at
    // 30 + L + 16 * n, offset 81 here, where the script picks up the 7.
    const std::string script = "import struct,sys\n"
                               "b=open(sys.argv[1],'rb').read()\n"
                               "assert b[:4]==b'HIST' and b[-4:]==b'hist'\n"
                               "ts,L=struct.unpack_from('<QB',b,4)\n"
                               "name=b[13:13+L].decode(); n=b[13+L]\n"
                               "bk=[struct.unpack_from('<dQ',b,14+L+16*i) for i in range(n)]\n"
                               "s,c=struct.unpack_from('<dQ',b,14+L+16*n)\n"
                               "print(ts,name,bk,s,c,b[30+L+16*n],len(b))\n";
    const std::string command = "/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(std::string(line), "1700000000123456 lat [(1.0, 1), (2.0, 2), (5.0, 2)] 12.0 3 7 90\n");
}

TEST(HistogramRecord, RefusesWhatDoesNotFit)
{
    const Histogram h = Lat();
    // With 89 bytes everything up to offset 86 fits and the 4-byte trailer does not. The failed
    // insert adds no part of it, but what came before stays in the buffer.
    std::vector<uint8_t> bytes(h.get_binary_size(kLabels.size()) - 1, 0xee);
    PreallocatedVector out(bytes.data(), bytes.size());
    EXPECT_EQ(ErrorOf([&] { h.get_histogram(0, kLabels, out); }), "PreallocatedVector::insert");
    EXPECT_EQ(out.size(), bytes.size() - 3); // all before the trailer

    Histogram wide = Lat();
    // The length has one byte, so 255 is the longest name. This one must be refused before the
    // first write, as the size of 0 shows.
    wide.name.assign(256, 'n');
    PreallocatedVector none(bytes.data(), bytes.size());
    EXPECT_NE(ErrorOf([&] { wide.get_histogram(0, kLabels, none); }), "no error");
    EXPECT_EQ(none.size(), 0u);
}

TEST(Histograms, ObserveAddRemoveAndIds)
{
    CapturedLog::install();
    Histograms table;
    const uint64_t id = table.add_histogram(0, "lat", {1, 2}, {1, 2, 5}, 3, {"a"});
    for (double v : {0.5, 1.5, 10.0})
        table.histogram_observe(id, v);
    const Histogram& h = table.histograms.at(id);
    EXPECT_EQ(h.buckets, (std::vector<Histogram::Bucket>{{1, 1}, {2, 2}, {5, 2}}));
    EXPECT_EQ(h.count, 3u);
    EXPECT_EQ(h.sum, 12);
    EXPECT_NE(h.timestamp, 0u);     // set by the first observation
    table.histogram_observe(id, 2); // a bound counts in its bucket
    EXPECT_EQ(h.buckets[1].count, 3u);
    // NaN compares false with each bound, so it enters no bucket, yet it raises the count to 5 and
    // turns the sum into NaN.
    table.histogram_observe(id, std::nan(""));
    EXPECT_EQ(h.count, 5u);
    EXPECT_TRUE(std::isnan(h.sum));
    EXPECT_EQ(h.buckets[2].count, 3u);

    // The same name and pair {1, 2} find the existing histogram, even though the bounds and labels
    // differ.
    EXPECT_EQ(table.add_histogram(0, "lat", {1, 2}, {9}, 3, {}), id);
    // Equal bounds pass; a falling pair such as 2, 1 is refused.
    EXPECT_EQ(table.add_histogram(0, "eq", {1, 3}, {1, 1, 2}, 3, {}), 1u);
    EXPECT_EQ(ErrorOf([&] {
                  table.add_histogram(0, "bad", {1, 4}, {2, 1}, 3, {});
              }),
              "Histogram buckets must be monotonically increasing");
    EXPECT_EQ(
        CapturedLog::matching("[zur metrics histograms] Histogram buckets must be monotonically increasing")
            .size(),
        1u);
    // The refused histogram took no id. New ids here go one past the highest in use: 2 is given
    // again after its removal, while the freed 0 is not, and 3 follows.
    EXPECT_EQ(table.add_histogram(0, "c", {1, 5}, {}, 3, {}), 2u);
    EXPECT_TRUE(table.histogram_remove(2));
    EXPECT_EQ(table.add_histogram(0, "c", {1, 6}, {}, 3, {}), 2u);
    EXPECT_TRUE(table.histogram_remove(0));
    EXPECT_FALSE(table.histogram_remove(0));
    EXPECT_EQ(table.add_histogram(0, "d", {1, 7}, {}, 3, {}), 3u);
    EXPECT_EQ(ErrorOf([&] { table.histogram_observe(42, 1); }), "Histogram id does not exist");
    EXPECT_EQ(CapturedLog::matching("[zur metrics histograms] Histogram id: 42 does not exist").size(), 1u);
}

TEST(Histograms, FlushTimingFollowsTheSystemTimestamp)
{
    Histograms table;
    const uint64_t id = table.add_histogram(0, "lat", {1, 2}, {1}, 3, {"a"});
    const uint64_t bare = table.add_histogram(0, "bare", {1, 3}, {1}, 3, {});
    EXPECT_FALSE(table.time_to_flush(id)); // target 0
    ASSERT_TRUE(table.set_flush_interval_target(1000));
    EXPECT_FALSE(table.time_to_flush(id));
    const int64_t offset = zur_timestamp_get_offset();
    // Moves the clock forward instead of waiting. The offset is shared beyond this table, so it is
    // put back below.
    zur_timestamp_set_offset(offset + 1000000);
    EXPECT_TRUE(table.time_to_flush(id));
    EXPECT_FALSE(table.time_to_flush(bare)); // no labels
    zur_timestamp_set_offset(offset);
    EXPECT_FALSE(table.time_to_flush(id));
    // A reset clears the start of the interval as well as the counts, so the target is exceeded at
    // once.
    table.histogram_reset(id);
    EXPECT_TRUE(table.time_to_flush(id)); // interval start 0
    // Setting a target starts a new interval, so the histogram is no longer due.
    EXPECT_TRUE(table.set_histogram_flush_interval_target(id, 1000));
    EXPECT_FALSE(table.time_to_flush(id));
    // Unknown ids give false here, where observing throws.
    EXPECT_FALSE(table.set_histogram_flush_interval_target(99, 1));
    EXPECT_FALSE(table.time_to_flush(99));
    EXPECT_EQ(table.histograms.at(id).count, 0u);
}

TEST(HistogramRecord, TimestampUpdate)
{
    CapturedLog::install();
    Histogram h = Lat();
    // The largest value means keep the timestamp, and nothing is logged; 0 further down means take
    // the current time.
    h.optional_timestamp_update(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(h.timestamp, 1700000000123456u);
    EXPECT_TRUE(CapturedLog::snapshot().empty());
    h.optional_timestamp_update(5);
    EXPECT_EQ(h.timestamp, 5u);
    EXPECT_EQ(CapturedLog::snapshot(),
              std::vector<std::string>{
                  "[zur metrics histograms] Histogram 'lat' timestamp changed from 1700000000123456 to 5"});
    h.optional_timestamp_update(0);
    EXPECT_GT(h.timestamp, 1700000000000000u);
}

TEST(NativeHistogram, DerivativeNames)
{
    using NH = NativeHistogram;
    for (auto [bound, text] :
         std::vector<std::pair<double, std::string>>{{0.5, "0.500000"},
                                                     {100, "100.000000"},
                                                     {std::numeric_limits<double>::infinity(), "+Inf"},
                                                     {-std::numeric_limits<double>::infinity(), "-Inf"}})
        EXPECT_EQ(NH::upper_bound_to_string(bound), text);
    using Kinds = std::vector<NH::DerivativeType>;
    // A query without a known suffix asks for all three kinds, as it may name the histogram
    // itself; a suffix narrows it to one.
    EXPECT_EQ(NH::get_derivative_types_for_query(""), (Kinds{NH::BUCKET, NH::SUM, NH::COUNT}));
    EXPECT_EQ(NH::get_derivative_types_for_query("rpc_latency"), (Kinds{NH::BUCKET, NH::SUM, NH::COUNT}));
    EXPECT_EQ(NH::get_derivative_types_for_query("rpc_latency_sum"), Kinds{NH::SUM});
    EXPECT_EQ(NH::get_derivative_type("x_count"), NH::COUNT);
    EXPECT_EQ(NH::get_derivative_name("lat", NH::BUCKET), "lat_bucket");
    CapturedLog::install();
    // A suffix with no name before it is not accepted as a derivative.
    EXPECT_EQ(ErrorOf([] { NH::get_derivative_type("_sum"); }),
              "get_derivative_type() reached unreachable code path for metric: _sum");
    EXPECT_EQ(ErrorOf([] { NH::get_derivative_name("a", static_cast<NH::DerivativeType>(7)); }),
              "get_derivative_name() received invalid DerivativeType: 7");
    EXPECT_EQ(CapturedLog::snapshot().size(), 2u);
    NH lat;
    lat.name = "lat";
    EXPECT_TRUE(lat.matches_derivative_request("lat_sum"));
    EXPECT_FALSE(lat.matches_derivative_request("lat"));
    EXPECT_FALSE(lat.matches_derivative_request("other_sum"));
}

} // namespace
