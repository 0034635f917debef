#include "metrics/zur_time_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "metrics/zur_histogram.h"

namespace {

using zur::data::CircularBuffer;
using zur::data::SingleValueBuffer;
template <typename V, template <typename> class B>
using Series = zur::data::metrics::MultiReaderTimeSeries<unsigned long, V, unsigned long, B>;

TEST(CircularBuffer, KeepsTheNewestInOrder)
{
    CircularBuffer<uint64_t> ring(3);
    for (uint64_t v = 1; v <= 5; ++v)
        ring.append(v);
    EXPECT_EQ(ring.size, 3u);
    EXPECT_EQ(ring.head, 2u);
    EXPECT_EQ(ring.get_last(2), (std::vector<uint64_t>{4, 5}));
    EXPECT_EQ(ring.get_last(10), (std::vector<uint64_t>{3, 4, 5}));
    EXPECT_TRUE(ring.get_last(0).empty());
    ring.deallocate();
    EXPECT_EQ(ring.size, 0u);
    EXPECT_EQ(ring.capacity, 3u);
    EXPECT_EQ(ring.data, nullptr);
    EXPECT_EQ((CircularBuffer<int>(0).capacity), 1u);
}

TEST(SingleValueBuffer, HoldsOneValue)
{
    SingleValueBuffer<uint64_t> single;
    EXPECT_TRUE(single.get_last(5).empty());
    try {
        single.at(0);
        FAIL() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "SingleValueBuffer index out of range");
    }
    single.append(4);
    single.append(9);
    EXPECT_TRUE(single.get_last(0).empty());
    EXPECT_EQ(single.get_last(3), std::vector<uint64_t>{9});
}

// Samples stamped 10, 15, 20, 25 with values 1, 2, 3, 4.
template <template <typename> class B> void Fill(Series<uint64_t, B>& s)
{
    for (uint64_t i = 0; i < 4; ++i)
        s.append(10 + 5 * i, i + 1);
}

TEST(MultiReaderTimeSeries, RangeAndPointReads)
{
    Series<uint64_t, CircularBuffer> s(8);
    Fill(s);
    struct Row {
        uint64_t start, end, count;
        std::vector<double> values;
        std::vector<uint64_t> stamps;
    };
    const Row rows[] = {
        {10, 20, 2, {2, 3}, {15, 20}}, {10, 10, 1, {1}, {10}},
        {22, 22, 1, {3}, {22}},        {0, 0, 4, {1, 2, 3, 4}, {10, 15, 20, 25}},
        {0, 12, 1, {1}, {10}},         {25, 10, 0, {}, {}},
    };
    for (const Row& row : rows) {
        std::vector<double> values;
        std::vector<uint64_t> stamps;
        EXPECT_EQ(s.get_data_points_in_range(values, stamps, row.start, row.end), row.count) << row.start;
        EXPECT_EQ(values, row.values) << row.start << ".." << row.end;
        EXPECT_EQ(stamps, row.stamps) << row.start << ".." << row.end;
    }
    // No sample at or before 5: the outputs stay as they were.
    std::vector<double> values{42};
    std::vector<uint64_t> stamps{42};
    EXPECT_EQ(s.get_data_points_in_range(values, stamps, 5, 5), 0u);
    EXPECT_EQ(values, std::vector<double>{42});
    EXPECT_EQ(s.count_data_points_in_range(10, 25), 3u);
    EXPECT_EQ(s.count_data_points_in_range(0, 0), 4u);
    EXPECT_EQ(s.count_data_points_in_range(20, 20), 0u);
}

TEST(MultiReaderTimeSeries, ConversionsAndStaleness)
{
    Series<uint64_t, SingleValueBuffer> big;
    big.append(5, UINT64_MAX);
    std::vector<double> values;
    std::vector<uint64_t> stamps;
    EXPECT_EQ(big.get_most_recent_values_as_double_and_timestamps(values, stamps, 1), 1u);
    EXPECT_NEAR(values[0], 1.8446744073709552e19, 1e5);
    Series<long, CircularBuffer> negative(2);
    negative.append(5, -1);
    negative.get_most_recent_values_as_double_and_timestamps(values, stamps, 3);
    EXPECT_EQ(values, std::vector<double>{-1.0});

    Series<uint64_t, SingleValueBuffer> s;
    uint64_t value = 7, stamp = 0;
    EXPECT_FALSE(s.get_most_recent_sample_with_staleness(150, value, stamp, 120));
    s.append(100, 33);
    EXPECT_FALSE(s.get_most_recent_sample_with_staleness(150, value, stamp, 120));
    EXPECT_EQ(stamp, 100u);
    EXPECT_EQ(value, 7u);
    EXPECT_FALSE(s.get_most_recent_sample_with_staleness(99, value, stamp, 0));
    EXPECT_TRUE(s.get_most_recent_sample_with_staleness(150, value, stamp, 100));
    EXPECT_EQ(value, 33u);
    EXPECT_EQ(s.count_data_points_in_range(0, 0), 1u);
    EXPECT_EQ((Series<uint64_t, SingleValueBuffer>().count_data_points_in_range(0, 0)), 0u);
}

TEST(MultiReaderTimeSeries, AppendCountsOverwritesAndWrites)
{
    Series<zur::metrics::HistogramBuckets, CircularBuffer> ring(2);
    zur::metrics::HistogramBuckets h{{{0.5, 1}}, 1.0, 1};
    ring.append(1, h);
    ring.append(2, h);
    EXPECT_EQ(ring.generation, 1u);
    ring.append(3, h);
    EXPECT_EQ(ring.generation, 2u);
    EXPECT_EQ(ring.write_count, 3u);
    std::vector<zur::metrics::HistogramBuckets> values;
    std::vector<uint64_t> stamps;
    EXPECT_EQ(ring.get_values_and_timestamps_in_range(values, stamps, 0, 0), 2u);
    EXPECT_EQ(stamps, (std::vector<uint64_t>{2, 3}));

    Series<std::string, SingleValueBuffer> single;
    single.append(1, "a");
    EXPECT_EQ(single.generation, 1u);
    single.append(2, "b");
    EXPECT_EQ(single.generation, 2u);
    EXPECT_EQ(single.write_count, 2u);
    EXPECT_EQ(single.metric_type, zur::metrics::GAUGE);
}

// Reader positions after appends; `reads` is how many samples the reader
// consumes (position and next_sequence both move) before the next step.
template <template <typename> class B> struct ReaderCase {
    uint64_t capacity;
    uint64_t appends_before, reads, appends_after;
    uint64_t position; // after the second reconciliation
    bool unread;
};

template <template <typename> class B> void RunReaderCases(const std::vector<ReaderCase<B>>& cases)
{
    for (const auto& c : cases) {
        Series<uint64_t, B> s(c.capacity);
        uint64_t t = 1;
        for (uint64_t i = 0; i < c.appends_before; ++i)
            s.append(t++, i);
        s.ensure_reader_initialized(9);
        EXPECT_EQ(s.reader_state(9).position, 0u);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.readers[9].position += c.reads;
            s.readers[9].next_sequence += c.reads;
        }
        for (uint64_t i = 0; i < c.appends_after; ++i)
            s.append(t++, i);
        EXPECT_EQ(s.has_unread_data(9), c.unread)
            << c.appends_before << "/" << c.reads << "/" << c.appends_after;
        EXPECT_EQ(s.reader_state(9).position, c.position)
            << c.appends_before << "/" << c.reads << "/" << c.appends_after;
    }
}

TEST(MultiReaderTimeSeries, ReaderReconciliation)
{
    RunReaderCases<CircularBuffer>({
        {5, 3, 3, 0, 3, false}, // read everything
        {5, 3, 3, 2, 3, true},  // two new ones after the three read
        {5, 3, 1, 0, 1, true},
        {2, 2, 2, 5, 0, true}, // more than one capacity behind: back to the oldest
        {2, 0, 0, 0, 0, false},
    });
    RunReaderCases<SingleValueBuffer>({
        {1, 1, 1, 0, 1, false}, // read the held sample
        {1, 1, 1, 1, 0, true},  // one newer sample
        {1, 1, 1, 3, 0, true},  // further behind: only the newest is offered
        {1, 0, 0, 0, 0, false},
        {1, 0, 0, 1, 0, true},
    });
}

} // namespace
