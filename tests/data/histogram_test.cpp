/*
 * Decodes a hand-built binary record with a matching set of counters and compares the result with
 * known values. Record() writes the bytes and FullSet() says where they lie, so a change of layout
 * must be made in both. The decoding tests then break one side at a time: a counter is removed,
 * moved or added, or the bucket count or the length passed in changes. The name checks stand alone
 * and use neither helper.
 */
#include "sets/zur_histogram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/page_test_support.h"

namespace {

using zur::data::CounterSet;
using zur::data::get_event_histogram_name;
using zur::data::has_event_histogram_suffix;
using zur::data::parse_histogram_event;
using zur::test::LogCapture;

zur::data::Counter C(const std::string& name, unsigned long offset)
{
    return zur::data::Counter(name, name, "", offset, 8, 21, 0);
}

// Record: 8 bytes of other data, num_buckets at 8, then three arrays of
// three elements at 10, 34 and 58.
std::vector<uint8_t> Record(uint16_t buckets)
{
    // 82 is where the last array ends: 58 + 3 * 8. The arrays start at offsets that are not
    // multiples of 8, so values go in through memcpy and not through typed pointers.
    std::vector<uint8_t> record(82, 0);
    memcpy(record.data() + 8, &buckets, 2);
    for (int i = 0; i < 3; ++i) {
        const uint64_t count = 10 + i, sum = 100 + i;
        const double threshold = 1.5 * (i + 1);
        memcpy(record.data() + 10 + 8 * i, &count, 8);
        memcpy(record.data() + 34 + 8 * i, &threshold, 8);
        memcpy(record.data() + 58 + 8 * i, &sum, 8);
    }
    return record;
}

// Order matters to IncompleteRecordsDecodeEmpty, which drops the sums with pop_back() and replaces
// bucket_counts.0 at index 2.
std::vector<zur::data::Counter> FullSet()
{
    return {C("num_buckets", 8),      C("bucket_counts.1", 18), // listed first: not the start
            C("bucket_counts.0", 10), C("bucket_max_thresholds.0", 34), C("bucket_max_thresholds.1", 42),
            C("bucket_sums.0", 58)};
}

TEST(Histogram, NameRules)
{
    EXPECT_TRUE(has_event_histogram_suffix("port_latency_histogram"));
    EXPECT_EQ(get_event_histogram_name("port_latency_histogram"), "port_latency");
    EXPECT_FALSE(has_event_histogram_suffix("histogram"));
    EXPECT_EQ(get_event_histogram_name("histogram"), "histogram");
    EXPECT_TRUE(has_event_histogram_suffix("_histogram"));
    EXPECT_EQ(get_event_histogram_name("_histogram"), "");
    EXPECT_FALSE(has_event_histogram_suffix("port_latency_histogramx"));
    // Twelve characters less the ten of "_histogram" leave two. The nine of "histogram" are too
    // few to cut, so that name came back whole above.
    EXPECT_EQ(get_event_histogram_name("abcdefghijkl"), "ab"); // the suffix is not compared
}

TEST(Histogram, DecodesContiguousElementsFromElementZero)
{
    const CounterSet set("h", "lat_histogram", FullSet());
    const std::vector<uint8_t> record = Record(3);
    const zur::data::Histogram h = parse_histogram_event(set, record.data());
    ASSERT_EQ(h.bucket_counts_.size(), 3u);
    // No counter describes element 2, so its place follows from the offset of element 0: 10 + 2 *
    // 8 = 26, where Record() put 12.
    EXPECT_EQ(h.bucket_counts_, (std::vector<uint64_t>{10, 11, 12}));
    EXPECT_EQ(h.bucket_max_thresholds_, (std::vector<double>{1.5, 3.0, 4.5}));
    EXPECT_EQ(h.bucket_sums_, (std::vector<uint64_t>{100, 101, 102}));
    EXPECT_FALSE(parse_histogram_event(set, record.data(), record.size()).empty());
}

TEST(Histogram, IncompleteRecordsDecodeEmpty)
{
    const std::vector<uint8_t> record = Record(3);
    std::vector<zur::data::Counter> no_sums = FullSet();
    no_sums.pop_back();
    std::vector<zur::data::Counter> counts_at_zero = FullSet();
    counts_at_zero[2] = C("bucket_counts.0", 0);
    const struct {
        const char* name;
        std::vector<zur::data::Counter> counters;
        std::vector<uint8_t> record;
        // With four buckets the sums would end at 58 + 4 * 8 = 90, past 82. A size of 9 cuts the
        // two-byte num_buckets at offset 8 in half. SIZE_MAX sets no practical limit, so those
        // rows fail for their own reason.
        size_t size;
    } cases[] = {
        {"zero buckets", FullSet(), Record(0), SIZE_MAX},
        {"no element 0 of the sums", no_sums, record, SIZE_MAX},
        {"counts at offset 0", counts_at_zero, record, SIZE_MAX},
        {"arrays pass the record end", FullSet(), Record(4), 82},
        {"bucket count outside the record", FullSet(), record, 9},
    };
    for (const auto& c : cases) {
        const CounterSet set("h", "x_histogram", c.counters);
        const zur::data::Histogram h = parse_histogram_event(set, c.record.data(), c.size);
        EXPECT_TRUE(h.empty()) << c.name;
        EXPECT_TRUE(h.bucket_max_thresholds_.empty() && h.bucket_sums_.empty()) << c.name;
    }
}

TEST(Histogram, UnknownCountersAreWarnedAndIgnored)
{
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    std::vector<zur::data::Counter> counters = FullSet();
    counters.push_back(C("latency", 0));
    const CounterSet set("h", "x_histogram", counters);
    // The bytes still hold three elements; the decoded size follows num_buckets.
    const std::vector<uint8_t> record = Record(2);
    EXPECT_EQ(parse_histogram_event(set, record.data()).bucket_counts_.size(), 2u);
    EXPECT_EQ(log.count("Unknown histogram counter latency"), 1u);
}

} // namespace
