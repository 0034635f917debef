/*
 * Parses encoded metric containers and compares the outcome with the expectations that come with
 * each batch case. Parse turns an exception into its text, so error cases and good cases go
 * through the same comparison, and CheckStore then walks the expected series, label sets and
 * symbols down to the single samples in CheckSamples. The cache cases run on both the ring store
 * and the single-value store. Further tests cover the block walk, the counting pass, filters, log
 * messages and decoding without a store. Tests that count log messages install the capture first
 * and clear it between inputs.
 */
#include "metrics/zur_metrics_parser.h"

#include <gtest/gtest.h>

#include <cstring>

#include "batch_cases.h"
#include "common/captured_log.h"
#include "metrics/zur_metrics_data.h"
#include "metrics/zur_metrics_filter.h"

namespace {

using nlohmann::json;
using zur::data::metrics::UInt64Tag;
using zur::metrics::HistogramBuckets;
using zur::metrics::MetricsData;
using zur::metrics::MetricsFilter;
using zur::metrics::SingleValueMetricsData;
using zur::metrics::ZurMetricsParser;
using zur::test::BatchCase;
using zur::test::CapturedLog;

// The empty string stands for no error, which matches the value_or("") used for cases without an
// expected message. Samples stored before the exception stay in the store, so callers can still
// check them.
template <typename Store>
std::string Parse(const std::vector<uint8_t>& bytes, Store& store, const MetricsFilter* filter = nullptr)
{
    try {
        ZurMetricsParser::parse_metrics_to_cache(bytes.data(), bytes.data() + bytes.size(), filter, store);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

template <typename Series> void CheckSamples(const Series& s, const json& samples, const std::string& where)
{
    // A ring is expected to hold every listed sample, a single-value series only the last one.
    // With three samples the single-value store expects one, first becomes 2, and position 0 is
    // compared with samples[2].
    const size_t expected = Series::kCircular ? samples.size() : std::min<size_t>(samples.size(), 1);
    ASSERT_EQ(s.size(), expected) << where;
    const size_t first = samples.size() - expected;
    for (size_t k = 0; k < expected; ++k) {
        const json& sample = samples[first + k];
        EXPECT_EQ(s.timestamps.at(k), sample[0].get<uint64_t>()) << where;
        using V = typename Series::ValueStorage;
        if constexpr (std::is_same_v<V, HistogramBuckets>) {
            HistogramBuckets h;
            for (const json& b : sample[1]["buckets"])
                h.buckets.push_back({b[0].get<double>(), b[1].get<uint64_t>()});
            // The sum and the count are taken from the expectation rather than added up from the
            // buckets, so the parser has to deliver both.
            h.sum = sample[1]["sum"];
            h.count = sample[1]["count"];
            EXPECT_EQ(s.values.at(k), h) << where;
        } else if constexpr (std::is_arithmetic_v<V>) {
            // Numbers are compared by their bits, which the expectations hold as unsigned
            // integers. A NaN would fail a normal comparison with itself, and a signed -1 is
            // listed as 18446744073709551615. The variable starts at 0 so that bytes not covered
            // by the copy are defined.
            uint64_t bits = 0;
            const V v = s.values.at(k);
            std::memcpy(&bits, &v, sizeof v);
            EXPECT_EQ(bits, sample[1].get<uint64_t>()) << where;
        }
    }
}

// Gathers the ids from the caches and counts them, so a metric with three label sets counts as
// three series.
template <typename Store> size_t SeriesCount(const Store& store)
{
    std::vector<std::pair<uint64_t, uint64_t>> ids;
    store.collect_from_caches_impl(ids);
    return ids.size();
}

template <typename Store> void CheckStore(const Store& store, const json& expected, const std::string& where)
{
    // The loop below only looks up series that are expected. Comparing the totals first is what
    // catches a series that should not be there.
    EXPECT_EQ(SeriesCount(store), expected["series"].size()) << where;
    for (const json& e : expected["series"]) {
        const uint64_t metric = e["metric"], labels = e["labels"];
        const std::string at = where + " slot " + std::to_string(e["slot"].get<int>());
        // ASSERT leaves only this lambda, so after a missing series the loop still goes on and
        // reports the other entries.
        auto check = [&](const auto& cache) {
            auto m = cache.series.find(metric);
            ASSERT_NE(m, cache.series.end()) << at;
            auto s = m->second.find(labels);
            ASSERT_NE(s, m->second.end()) << at;
            EXPECT_EQ(static_cast<int>(s->second.metric_type), e["type"].get<int>()) << at;
            CheckSamples(s->second, e["samples"], at);
        };
        // std::get needs an index known at compile time, so the slot number from the expectation
        // is mapped by a switch. Slot 4 has no case here, and an expectation that names it fails.
        switch (e["slot"].get<int>()) {
        case 0: check(*std::get<0>(store.caches)); break;
        case 1: check(*std::get<1>(store.caches)); break;
        case 2: check(*std::get<2>(store.caches)); break;
        case 3: check(*std::get<3>(store.caches)); break;
        case 5: check(*std::get<5>(store.caches)); break;
        default: ADD_FAILURE() << at;
        }
    }
    for (const auto& [key, pairs] : expected["label_sets"].items()) {
        auto it = store.label_sets.find(std::stoull(key));
        ASSERT_NE(it, store.label_sets.end()) << where << " label set " << key;
        // The pairs are copied and sorted because the order inside a label set is not part of the
        // contract. The expected pairs must therefore be listed in ascending order.
        std::vector<std::pair<uint64_t, uint64_t>> got(it->second.begin(), it->second.end());
        std::sort(got.begin(), got.end());
        // The extra parentheses keep the comma in the pair type from splitting the macro argument.
        EXPECT_EQ(got, (pairs.template get<std::vector<std::pair<uint64_t, uint64_t>>>())) << where;
    }
    // JSON object keys are text, so the symbol ids are converted back to numbers before the
    // lookup.
    for (const auto& [id, text] : expected["symbols"].items())
        EXPECT_EQ(store.symbol_table.get_symbol(std::stoull(id)), text.template get<std::string>()) << where;
}

template <typename Store> void RunCacheCases()
{
    for (const BatchCase& c : zur::test::BatchCases()) {
        if (c.mode != "cache") continue;
        Store store;
        // The capacity has to be at least the number of samples in the longest expected series, or
        // the ring would drop the oldest ones and the size check would fail.
        store.set_default_capacity(16);
        EXPECT_EQ(Parse(c.bytes, store), c.error.value_or("")) << c.name;
        // Runs after a failed parse as well, so an error case also fixes what was stored before
        // the error.
        CheckStore(store, c.expected, c.name);
    }
}

TEST(ZurMetricsParser, ContainersOfTheIndependentEncoder)
{
    RunCacheCases<MetricsData>();
    RunCacheCases<SingleValueMetricsData>();
}

TEST(ZurMetricsParser, BlockWalkGoesOnAfterAFailure)
{
    CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
    for (const char* name :
         {"block walk past a failing container", "block walk over a container of size 0"}) {
        const BatchCase& c = zur::test::FindBatchCase(name);
        // Clearing for each case ties the expected single warning to this input rather than to the
        // sum of both.
        CapturedLog::clear();
        MetricsData store;
        const uint8_t* end = c.bytes.data() + c.bytes.size();
        // The walk stops where the last container ended, at least one byte past its tag.
        const uint8_t* stop =
            ZurMetricsParser::parse_metrics_blocks_to_cache(c.bytes.data(), end, nullptr, store);
        EXPECT_EQ(stop, c.bytes.size() > 16 ? end : c.bytes.data() + 1) << name;
        // The store is checked although one container failed, which shows that the content of the
        // other blocks still arrived.
        CheckStore(store, c.expected, name);
        EXPECT_EQ(CapturedLog::count_prefix("[zur metrics parser] Could not parse CNTX block 1: "), 1u)
            << name;
    }
    zur_set_log_func(nullptr, 0);
}

TEST(ZurMetricsParser, CountingPassAddsToTheCounts)
{
    const BatchCase& c = zur::test::FindBatchCase("counting pass");
    // The count for a starts at 10 and the batch adds 3, giving 13, while b is new and gets 1. An
    // implementation that overwrote the map would give 3.
    std::unordered_map<std::string, uint64_t> counts{{"a", 10}};
    EXPECT_TRUE(ZurMetricsParser::count_metrics_from_cntx_blocks(c.bytes.data(),
                                                                 c.bytes.data() + c.bytes.size(), counts));
    EXPECT_EQ(counts, (std::unordered_map<std::string, uint64_t>{{"a", 13}, {"b", 1}}));
    std::unordered_map<std::string, uint64_t> none;
    // The bytes after the tag are filled with zeros by the initialiser, so the tag is found but no
    // usable container follows, and the pass reports false.
    const uint8_t zeros[16] = {'C', 'N', 'T', 'X'};
    EXPECT_FALSE(ZurMetricsParser::count_metrics_from_cntx_blocks(zeros, zeros + sizeof zeros, none));
    // Every sample holds one reference to its name.
    MetricsData store;
    EXPECT_EQ(Parse(c.bytes, store), "");
    EXPECT_EQ(store.symbol_table.ref_counts.at(store.calculate_symbol_key("a")), 3u);
}

TEST(ZurMetricsParser, FilterDropsNewMetricsOnly)
{
    const BatchCase& c = zur::test::FindBatchCase("two sets and every encoding");
    // A filter without names or patterns lets no new metric in, so the first parse succeeds but
    // stores nothing.
    MetricsFilter empty;
    SingleValueMetricsData store;
    EXPECT_EQ(Parse(c.bytes, store, &empty), "");
    EXPECT_EQ(SeriesCount(store), 0u);
    // Creating the series by hand makes rx a known metric. The same filter then lets its samples
    // through, while tx, still unknown, is dropped again.
    store.get_timeseries_impl<UInt64Tag, 0>(store.get_symbol_key("rx"), 0);
    EXPECT_EQ(Parse(c.bytes, store, &empty), "");
    // This is the number of label sets under rx, with the one created by hand at key 0 among them,
    // not a number of samples.
    EXPECT_EQ(store.cache<UInt64Tag>().series.at(store.calculate_symbol_key("rx")).size(), 3u);
    EXPECT_FALSE(store.metric_name_exists("tx"));

    MetricsFilter prefix;
    prefix.addPattern(MetricsFilter::Prefix, "t");
    // Patterns are switched on separately from being added. With the prefix t, tx is accepted and
    // rx is not.
    prefix.setUsePatterns(true);
    SingleValueMetricsData other;
    EXPECT_EQ(Parse(c.bytes, other, &prefix), "");
    EXPECT_TRUE(other.metric_name_exists("tx"));
    EXPECT_FALSE(other.metric_name_exists("rx"));
}

TEST(ZurMetricsParser, SkipUnchangedComparesWithTheNewestValue)
{
    MetricsFilter filter;
    // Both names must be listed, because the filter would otherwise drop them as new metrics
    // before the comparison with the newest value matters.
    filter.addName("m");
    filter.addName("n");
    filter.setSkipUnchanged(true);
    MetricsData store;
    store.set_default_capacity(4);
    const BatchCase& same = zur::test::FindBatchCase("constant labels only");
    EXPECT_EQ(Parse(same.bytes, store, &filter), "");
    EXPECT_EQ(Parse(same.bytes, store, &filter), "");
    const auto& m = store.cache<UInt64Tag>().series.at(store.calculate_symbol_key("m")).begin()->second;
    // The second parse brings the same value again and is skipped, so two parses leave one write.
    EXPECT_EQ(m.write_count, 1u);
    const BatchCase& nan = zur::test::FindBatchCase("every numeric type");
    EXPECT_EQ(Parse(nan.bytes, store, &filter), "");
    EXPECT_EQ(Parse(nan.bytes, store, &filter), "");
    const auto& n = store.cache<double>().series.at(store.calculate_symbol_key("n")).at(0);
    // A NaN is unequal even to itself, so the same bytes count as a change each time and both
    // parses are written.
    EXPECT_EQ(n.write_count, 2u);
}

TEST(ZurMetricsParser, RefusalsAreLogged)
{
    CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
    SingleValueMetricsData store;
    // Refused samples do not end the parse: the result is empty and the only traces are the log
    // messages, one about the type and one about storing for each of the two metrics.
    EXPECT_EQ(Parse(zur::test::FindBatchCase("string samples are refused one by one").bytes, store), "");
    EXPECT_EQ(
        CapturedLog::count("[zur metrics parser] String value type in numeric metrics path for metric s"),
        1u);
    EXPECT_EQ(
        CapturedLog::count("[zur metrics parser] String value type in numeric metrics path for metric n"),
        1u);
    EXPECT_EQ(CapturedLog::count_prefix("[zur metrics parser] Could not store metric "), 2u);
    CapturedLog::clear();
    EXPECT_EQ(Parse(zur::test::FindBatchCase("value types 0 and 9 are unsigned").bytes, store), "");
    // An unknown type is not an error either. The value is kept as unsigned and the fallback is
    // logged.
    EXPECT_EQ(
        CapturedLog::count("[zur metrics parser] Unknown/unsupported value type 9 for metric b, falling "
                           "back to UInt64"),
        1u);
    CapturedLog::clear();
    // A bad metric id does end the parse, and it is logged as well. With two names the valid ids
    // are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(Parse(zur::test::FindBatchCase("third sample with a bad id").bytes, store),
              "invalid metric id");
    EXPECT_EQ(CapturedLog::count("[zur metrics parser] invalid metric id: 2, total metric names size: 2"),
              1u);
    zur_set_log_func(nullptr, 0);
}

TEST(ZurMetricsParser, PlainDecoding)
{
    const BatchCase& c = zur::test::FindBatchCase("two sets and every encoding");
    const uint8_t* begin = c.bytes.data();
    const uint8_t* end = begin + c.bytes.size();
    // The size covers the whole input, so this case is exactly one container with no bytes after
    // it.
    EXPECT_EQ(ZurMetricsParser::parse_full_block_size(begin, end), c.bytes.size());
    std::map<uint64_t, std::vector<std::string>> names;
    std::vector<std::string> values, metrics;
    // Starts with five records on purpose: the parser must leave exactly the three it decoded and
    // not add to what the caller passed in.
    std::vector<ZurMetricsParser::MetricRecord> records(5);
    ZurMetricsParser::parse_full_block(begin, end, names, values, metrics, records);
    EXPECT_EQ(names, (std::map<uint64_t, std::vector<std::string>>{{0, {"host", "port"}}, {1, {"dev"}}}));
    EXPECT_EQ(values, (std::vector<std::string>{"a", "b", "x7"}));
    EXPECT_EQ(metrics, (std::vector<std::string>{"rx", "tx"}));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].timestamp, 20u);
    EXPECT_EQ(records[1].label_set_id, 1u);
    ASSERT_EQ(records[0].metrics.size(), 2u);
    // The id is an index into the metric names, so 1 means tx here.
    EXPECT_EQ(records[0].metrics[1].id, 1u);
    EXPECT_EQ(records[0].metrics[1].value, 2u);
    EXPECT_EQ(records[2].labels[1].value, "x");
    // Constant labels come back in a map of their own and are not in the label name and value
    // tables checked above.
    EXPECT_EQ(ZurMetricsParser::parse_constant_labels(begin, end),
              (std::unordered_map<std::string, std::string>{{"host", "const"}, {"site", "s1"}}));

    // The array is 24 bytes long, the same number as the length it declares. The checks below read
    // 7 as the timestamp, C as the type and 3 as the id of its only metric.
    const uint8_t batch[] = {24, 0, 7, 0, 0, 0, 0, 0, 0, 0, 'C', 1, 1, 0, 3, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    const auto header = ZurMetricsParser::parse_samples_batch(batch, batch + sizeof batch);
    EXPECT_EQ(header.size(), 5u);
    // any_cast needs the exact stored type and throws otherwise, so these lines fix the width of
    // each field as well as its value.
    EXPECT_EQ(boost::any_cast<uint16_t>(header.at("length")), 24u);
    EXPECT_EQ(boost::any_cast<uint64_t>(header.at("timestamp")), 7u);
    EXPECT_EQ(boost::any_cast<uint64_t>(header.at("num_samples")), 1u);
    EXPECT_EQ(boost::any_cast<std::string>(header.at("type")), "C");
    EXPECT_EQ(boost::any_cast<zur::metrics::MetricsBatch>(header.at("metrics")).metrics[0].id, 3u);
    try {
        // One byte less than the declared length must be refused with an error rather than read
        // past the end.
        ZurMetricsParser::parse_samples_batch(batch, batch + sizeof batch - 1);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "start_offset exceeds data size");
    }
}

} // namespace
