// Prometheus text of counter sets: sample lines per second on one and four
// threads, against a memcpy of the same bytes (the limit); and the value
// printer against std::to_chars of the same values.

#include <benchmark/benchmark.h>

#include <boost/uuid/random_generator.hpp>
#include <charconv>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "counter_sets_input.h"
#include "serializers/zur_prometheus_serializer.h"
#include "serializers/zur_super_metrics_serializer.h"
#include "sets/zur_counter_value.h"

namespace {

// An output stream over a string whose capacity is reserved up front, so
// the measurement is of the writer and not of buffer growth.
class ReservedBuffer : public std::streambuf {
public:
    explicit ReservedBuffer(size_t capacity) { text_.reserve(capacity); }
    // Clearing a std::string keeps its capacity in the common implementations, so the next pass
    // appends without allocating again.
    void clear() { text_.clear(); }
    const std::string& text() const { return text_; }

protected:
    // No put area is ever set, so each character written singly arrives here. The end-of-file
    // value is not a character and is not stored.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) text_.push_back(static_cast<char>(c));
        return c;
    }
    // Takes whole runs of characters in one append. Returning n reports that all were written; a
    // smaller number would put the stream into a failed state.
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        text_.append(s, static_cast<size_t>(n));
        return n;
    }
    // Does not move anything: it ignores its arguments and reports the number of bytes written so
    // far. That is enough for tellp(), which asks for the current position through this method.
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override
    {
        return pos_type(static_cast<off_type>(text_.size()));
    }

private:
    std::string text_;
};

constexpr int kSets = 10000;
constexpr int kCounters = 100;
constexpr int kLabels = 5;

struct Input : CounterSetsInput {
    Input() : CounterSetsInput(kSets, kCounters, kLabels) {}
};

// Built on the first call and shared afterwards. Initialisation of a local static is thread-safe,
// and the object is const, so the four-thread run can read it without a lock.
const Input& input()
{
    static const Input in;
    return in;
}

// One complete pass: clears the buffer, sets up a new stream and serializer, writes every set with
// the same fixed timestamp and returns the number of bytes.
size_t render(const Input& in, ReservedBuffer& buffer)
{
    buffer.clear();
    std::ostream out(&buffer);
    PrometheusSerializer s(false, true, false, false, nullptr, out, false);
    for (const auto& set : in.sets)
        s.serializeCounterSet("node", zur::prometheus::Tag(), set, in.data(), 1700000000123456ULL);
    return buffer.text().size();
}

void BM_PrometheusText(benchmark::State& state)
{
    const Input& in = input();
    // Room for 120 bytes per sample line: 10,000 * 100 * 120 = 120 MB. Each benchmark thread runs
    // this function with a buffer of its own, so four threads reserve 480 MB.
    ReservedBuffer buffer(size_t(kSets) * kCounters * 120);
    size_t bytes = 0;
    for (auto _ : state)
        bytes = render(in, buffer);
    state.SetItemsProcessed(state.iterations() * kSets * kCounters);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
// Real time makes the rates refer to the wall clock, so the four-thread row shows the throughput
// of all threads together.
BENCHMARK(BM_PrometheusText)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(4)->UseRealTime();

void BM_SuperMetricsText(benchmark::State& state)
{
    const Input& in = input();
    ReservedBuffer buffer(size_t(kSets) * kCounters * 120);
    render(in, buffer); // pages of the buffer touched before timing
    for (auto _ : state) {
        // The same steps as in render, with the other serializer class, so the two times can be
        // compared for the same sets.
        buffer.clear();
        std::ostream out(&buffer);
        zur::data::SuperMetricsPrometheusSerializer s(false, true, false, false, nullptr, out);
        for (const auto& set : in.sets)
            s.serializeCounterSet("node", zur::prometheus::Tag(), set, in.data(), 1700000000123456ULL);
    }
    state.SetItemsProcessed(state.iterations() * kSets * kCounters);
}
BENCHMARK(BM_SuperMetricsText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyOfSameBytes(benchmark::State& state)
{
    ReservedBuffer buffer(size_t(kSets) * kCounters * 120);
    // Renders once outside the timed loop to obtain both the source bytes and their number. The
    // zero fill of `target` also touches its pages before timing starts.
    const size_t bytes = render(input(), buffer);
    std::string target(bytes, '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), buffer.text().data(), bytes);
        // Makes the compiler assume that the copied memory is read, so it cannot drop the copy.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSets * kCounters);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpyOfSameBytes)->Unit(benchmark::kMillisecond);

// An xorshift generator with a fixed start value, so every run and both printing benchmarks see
// the same 4096 numbers.
std::vector<uint64_t> values()
{
    std::vector<uint64_t> v(4096);
    uint64_t x = 88172645463325252ULL;
    for (auto& e : v) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // Shifts by 0 to 31 bits, taken from the low bits of x, to vary the length of the printed
        // numbers. A shift of 31 leaves at most 33 significant bits, a shift of 0 up to 64.
        e = x >> (x & 31);
    }
    return v;
}

void BM_CounterValueToStream(benchmark::State& state)
{
    const bool hex = state.range(0) != 0;
    const std::vector<uint64_t> v = values();
    std::vector<uint64_t> block(3, 0);
    // The counter sits at byte offset 16, which is block[2] of the three words above; the loop
    // stores each value there before printing it.
    zur::data::Counter counter("c", "c", "", 16, 1, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    counter.is_hex_ = hex;
    const zur::data::Format format = zur::data::kFormatHexLeading0x | zur::data::kFormatGuidLeadingZeros;
    // 24 characters per value are enough: a 64-bit number has at most 20 decimal digits, or 16 hex
    // digits plus "0x".
    ReservedBuffer buffer(v.size() * 24);
    std::ostream out(&buffer);
    for (auto _ : state) {
        buffer.clear();
        for (uint64_t value : v) {
            block[2] = value;
            zur::data::counterValueToStream(
                counter, reinterpret_cast<const zur_counters_data_t*>(block.data()), format, out);
        }
        benchmark::DoNotOptimize(buffer.text().data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_CounterValueToStream)->Arg(0)->Arg(1)->ArgName("hex");

void BM_ToChars(benchmark::State& state)
{
    const int base = state.range(0) ? 16 : 10;
    const std::vector<uint64_t> v = values();
    std::string text;
    text.reserve(v.size() * 24);
    for (auto _ : state) {
        text.clear();
        for (uint64_t value : v) {
            // Holds the longest result, 20 decimal digits, so the conversion cannot run out of
            // space and the error code is not examined. to_chars adds neither a prefix nor a
            // terminating zero, hence the append up to r.ptr.
            char b[24];
            const auto r = std::to_chars(b, b + sizeof(b), value, base);
            text.append(b, r.ptr);
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_ToChars)->Arg(0)->Arg(1)->ArgName("hex");

} // namespace
