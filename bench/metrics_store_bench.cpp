// Metrics batch parsing into both store configurations against a loop that
// only decodes the same samples, the store's range and point queries, an
// eviction pass with its sweep, and footprint against the heap growth.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "metrics/zur_labels_block.h"
#include "metrics/zur_metrics_data.h"
#include "metrics/zur_metrics_parser.h"

namespace {

using zur::data::metrics::UInt64Tag;
using zur::metrics::MetricsData;
using zur::metrics::SingleValueMetricsData;
using zur::metrics::ZurMetricsParser;

// Builds ten binary metric containers once in memory, so that parsing and bare decoding work on
// identical bytes. Parse() serves both store configurations: an untimed pass creates the series,
// then the timed loop cycles through the containers. The query benchmarks bypass the wire format
// and append to one series directly, and the eviction benchmark fills its own stores with chosen
// timestamps. Container() writes the layout that BM_DecodeOnly reads at fixed offsets, so the two
// must change together.
constexpr int kNames = 100;
constexpr int kLabelSets = 1000;
constexpr int kBatchesPerContainer = 100;
constexpr int kContainers = kLabelSets / kBatchesPerContainer;

template <typename T> void Put(std::string& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
std::string Named(const char* prefix, uint64_t n)
{
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}
// One length byte precedes the text, which limits it to 255 characters; the longest here is
// "metric_99" with 9.
void Text(std::string& out, const std::string& s)
{
    out += static_cast<char>(s.size());
    out += s;
}

// Container c: batches of 100 samples (one per name), label sets c*100 .. c*100+99.
std::vector<uint8_t> Container(int c, uint64_t ts)
{
    std::string body = "LBLN";
    body += '\x02';
    Text(body, "host");
    Text(body, "port");
    body += "lbln";
    body += "LBLV";
    Put<uint16_t>(body, 0);
    body += "lblv";
    body += "CNTI";
    Put<uint16_t>(body, kNames);
    for (int n = 0; n < kNames; ++n)
        Text(body, Named("metric_", n));
    body += "cnti";
    std::string data = "CNTD";
    Put<uint32_t>(data, 4096);
    for (int b = 0; b < kBatchesPerContainer; ++b) {
        // Set numbers run on across containers: c = 3 and b = 7 give 307, hence the labels h7 and
        // p307. The p value makes all 1000 label sets distinct, although only ten h values exist.
        const int set = c * kBatchesPerContainer + b;
        std::string labels;
        labels += '\0';
        labels += '\x02';
        labels += 'I';
        Text(labels, Named("h", set % 10));
        Text(labels, Named("p", set));
        // The length covers the whole batch with its own two bytes: 2 + 8 + 1 + 1 + 2 = 14 of
        // header, 10 per sample (index 2, value 8), then the labels. Set 0 has 9 label bytes, so
        // it gets 14 + 1000 + 9 = 1023.
        Put<uint16_t>(data, static_cast<uint16_t>(14 + 10 * kNames + labels.size()));
        Put<uint64_t>(data, ts);
        data += 'G';
        data += '\x01';
        Put<uint16_t>(data, kNames);
        for (int n = 0; n < kNames; ++n) {
            Put<uint16_t>(data, static_cast<uint16_t>(n));
            Put<uint64_t>(data, ts + n);
        }
        data += labels;
    }
    std::string out = "CNTX";
    Put<uint32_t>(out, static_cast<uint32_t>(8 + body.size() + data.size() + 8));
    out += body + data + "cntdcntx";
    return std::vector<uint8_t>(out.begin(), out.end());
}

const std::vector<std::vector<uint8_t>>& Containers()
{
    static const std::vector<std::vector<uint8_t>> all = [] {
        std::vector<std::vector<uint8_t>> v;
        for (int c = 0; c < kContainers; ++c)
            v.push_back(Container(c, 1000000 + c));
        return v;
    }();
    return all;
}

template <typename Store> void Parse(benchmark::State& state, Store& store)
{
    const auto& containers = Containers();
    for (const auto& c : containers) // the series exist before timing
        ZurMetricsParser::parse_metrics_to_cache(c.data(), c.data() + c.size(), nullptr, store);
    size_t i = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        // The containers repeat unchanged, so a series meets the same timestamp it already got in
        // the untimed pass.
        const auto& c = containers[i++ % containers.size()];
        ZurMetricsParser::parse_metrics_to_cache(c.data(), c.data() + c.size(), nullptr, store);
    }
    const double samples = static_cast<double>(state.iterations()) * kBatchesPerContainer * kNames;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    // An iteration parses one container of 100 batches, so 300 allocations in 3 iterations are
    // reported as 1 per batch.
    state.counters["allocs_per_batch"] = static_cast<double>(g_allocations.load() - before) /
                                         (static_cast<double>(state.iterations()) * kBatchesPerContainer);
}

void BM_ParseSingleValue(benchmark::State& state)
{
    SingleValueMetricsData store;
    Parse(state, store);
}
BENCHMARK(BM_ParseSingleValue);

void BM_ParseCircular100(benchmark::State& state)
{
    MetricsData store;
    store.set_default_capacity(100);
    Parse(state, store);
}
BENCHMARK(BM_ParseCircular100);

// The limit: the same samples only decoded (headers, samples, labels block
// for the batch length), nothing stored.
void BM_DecodeOnly(benchmark::State& state)
{
    const auto& containers = Containers();
    size_t i = 0;
    uint64_t sum = 0;
    std::vector<zur::metrics::LabelsBlock::EncodedLabel> labels;
    for (auto _ : state) {
        const auto& c = containers[i++ % containers.size()];
        const uint8_t* begin = c.data();
        const uint8_t* end = begin + c.size();
        // Lands just behind the tag, on the 4-byte block size; the batches follow at offset 4. The
        // length leaves out the 8 bytes of closing tags, so the loop stops after the last batch.
        const uint8_t* d = static_cast<const uint8_t*>(memmem(begin, c.size(), "CNTD", 4)) + 4;
        const uint64_t length = static_cast<uint64_t>((end - 8) - d);
        uint32_t block;
        std::memcpy(&block, d, 4);
        for (uint64_t offset = 4; offset < length;) {
            const uint8_t* batch = d + offset;
            uint16_t n;
            // The sample count sits at 12, behind length (2), timestamp (8) and two single bytes.
            // Samples start at 14 with a 2-byte name index, so the value of sample 3 is at 16 + 30
            // = 46. The positions are unaligned, hence memcpy.
            std::memcpy(&n, batch + 12, 2);
            for (uint16_t k = 0; k < n; ++k) {
                uint64_t v;
                std::memcpy(&v, batch + 16 + 10 * k, 8);
                sum += v;
            }
            uint64_t set;
            // The labels start behind the samples, here at 14 + 1000 = 1014, and the result
            // advances offset to the next batch. The limit shrinks to the bytes left near the end,
            // which keeps it out of the closing tags.
            offset += zur::metrics::LabelsBlock::parse_labels_block(
                batch, batch + std::min<uint64_t>(block, length - offset), 14 + 10 * n, set, labels, "bench");
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatchesPerContainer * kNames);
}
BENCHMARK(BM_DecodeOnly);

// The capacity is set before the series is requested, to hold all 10,000 samples. Timestamps run
// 10, 20, ... 100000 with values 1 to 10000. The reference points into the store, which must
// outlive it.
MetricsData::Series<UInt64Tag>& TenThousandSamples(MetricsData& store)
{
    store.set_default_capacity(10000);
    auto& s = store.get_timeseries_impl<UInt64Tag, 0>(store.get_symbol_key("m"), 0);
    for (uint64_t t = 1; t <= 10000; ++t)
        s.append(t * 10, t);
    return s;
}

void BM_RangeQuery10k(benchmark::State& state)
{
    MetricsData store;
    auto& s = TenThousandSamples(store);
    std::vector<double> values;
    std::vector<uint64_t> stamps;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.get_data_points_in_range(values, stamps, 5, 100000));
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_RangeQuery10k)->Unit(benchmark::kMicrosecond);

void BM_PointQuery(benchmark::State& state)
{
    MetricsData store;
    auto& s = TenThousandSamples(store);
    std::vector<double> values;
    std::vector<uint64_t> stamps;
    uint64_t at = 12345;
    for (auto _ : state) {
        values.clear();
        benchmark::DoNotOptimize(s.get_data_points_in_range(values, stamps, at, at));
        // Gives a repeatable, scattered time within 1..99991: 12345 leads to 86416, then 4967.
        // These three are not multiples of 10, so they fall between stored timestamps.
        at = at * 7 % 99991 + 1;
    }
}
BENCHMARK(BM_PointQuery)->Unit(benchmark::kNanosecond);

// One pass over 1 M series that removes the given percentage of them; at
// 50 % the sweep of the label sets and symbols they leave runs too (at 1 %
// it waits for more garbage).
void BM_EvictionPass1M(benchmark::State& state)
{
    const uint64_t percent = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Eviction uses the store up, so each iteration builds a new one off the clock.
        auto store = std::make_unique<SingleValueMetricsData>();
        const uint64_t m = store->get_symbol_key("m");
        for (uint64_t i = 0; i < 1000000; ++i) {
            const uint64_t labels =
                store->add_labels(std::map<std::string, std::string>{{"id", std::to_string(i)}});
            // The timestamp decides when a series goes: 1 in the untimed pass, 10 in the timed
            // one, 100 not at all. At 1 % the timed pass removes 9,999 series, since series 0 is
            // already gone; at 50 % it removes 499,999.
            store->get_timeseries_impl<UInt64Tag, 0>(m, labels).append(i == 0              ? 1
                                                                       : i % 100 < percent ? 10
                                                                                           : 100,
                                                                       i);
        }
        store->evict_older_than(2); // the first sweep of a store, not measured
        state.ResumeTiming();
        store->evict_older_than(50);
        state.PauseTiming();
        state.counters["label_sets_left"] = static_cast<double>(store->label_sets.size());
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EvictionPass1M)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FootprintAgainstHeap(benchmark::State& state)
{
    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        auto store = std::make_unique<SingleValueMetricsData>();
        for (const auto& c : Containers())
            ZurMetricsParser::parse_metrics_to_cache(c.data(), c.data() + c.size(), nullptr, *store);
        const size_t grown = mallinfo2().uordblks - before;
        const uint64_t estimate = store->footprint();
        state.counters["heap_bytes"] = static_cast<double>(grown);
        state.counters["footprint"] = static_cast<double>(estimate);
        // A ratio of 1 means the estimate equals the growth; 90 MB estimated against 100 MB grown
        // gives 0.9.
        state.counters["footprint_per_heap"] = static_cast<double>(estimate) / static_cast<double>(grown);
        benchmark::DoNotOptimize(store.get());
    }
}
BENCHMARK(BM_FootprintAgainstHeap)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
