// Block store hot paths: creating compressed blocks from 1 KiB counters
// records (against snappy alone), updating an uncompressed block in place
// with its index (against memcpy), reading an uncompressed block through
// an accessor, and a statistics hook under contention.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <snappy-c.h>
#include <vector>

#include "prometheus/exporter/zur_prometheus_statistics.h"
#include "prometheus/store/zur_data_block.h"
#include "prometheus/store/zur_data_block_index.h"
#include "sets/zur_counter_set.h"

namespace {

using namespace zur::prometheus;

constexpr uint8_t kSchemaId[16] = {1};

// Makes a record with "ZURD" in front, zeros up to byte 16, and then 8-byte values below 100000.
// Such values fit in three bytes, so the other five are zero and the record compresses well. With
// a 64-bit size_t the value at byte 16 is 16 * 2654435761 % 100000 = 72176. The size must be at
// least 4 for the header copy.
std::vector<unsigned char> Record(size_t size)
{
    std::vector<unsigned char> bytes(size);
    std::memcpy(bytes.data(), "ZURD", 4);
    for (size_t i = 16; i < size; i += 8) {
        const uint64_t value = i * 2654435761u % 100000;
        // Cuts the last value short when the size is not a multiple of 8: for 1,020 bytes, the
        // step at 1016 copies only 4.
        std::memcpy(bytes.data() + i, &value, std::min<size_t>(8, size - i));
    }
    return bytes;
}

void BM_SnappyCompress1K(benchmark::State& state)
{
    const auto record = Record(1024);
    std::vector<char> out(kCompressionScratchSize);
    for (auto _ : state) {
        // Snappy reads the length as the room in the output and overwrites it with the compressed
        // size. It is reset on each pass, or the next call would take the smaller compressed size
        // as its capacity and refuse.
        size_t length = out.size();
        snappy_compress(reinterpret_cast<const char*>(record.data()), record.size(), out.data(), &length);
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnappyCompress1K);

void BM_CreateCompressedBlock1K(benchmark::State& state)
{
    const auto record = Record(1024);
    const Tag tag("ib0");
    PrometheusStatistics stats;
    for (auto _ : state) {
        // The block goes out of scope at the end of each pass, so its release is timed along with
        // its creation.
        auto block =
            createCounterDataBlock(record.size(), reinterpret_cast<const zur_counters_data_t*>(record.data()),
                                   kSchemaId, nullptr, tag, true, &stats);
        benchmark::DoNotOptimize(block.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateCompressedBlock1K);

// Describes two index counters at bytes 16 and 24, the first two values that Record writes after
// the header.
zur::data::CounterSet IndexSet()
{
    zur::data::CounterSet set;
    set.counters_.emplace_back("node_guid", "node_guid", "", 16, 1, ZUR_BUILTIN_UINT64,
                               ZUR_COUNTING_ABSOLUTE);
    set.counters_.emplace_back("port_num", "port_num", "", 24, 1, ZUR_BUILTIN_UINT64, ZUR_COUNTING_ABSOLUTE);
    return set;
}

void BM_UpdateInPlaceWithIndex1K(benchmark::State& state)
{
    const auto record = Record(1024);
    const auto* data = reinterpret_cast<const zur_counters_data_t*>(record.data());
    const Tag tag("ib0");
    const auto set = IndexSet();
    // Zeroed first, so the three characters copied into the tag are followed by zeros.
    zur_source_t source{};
    std::memcpy(source.tag, "ib0", 3);
    // Declared before the block so that it is destroyed after it, as the block is created with a
    // pointer to it.
    PrometheusStatistics stats;
    auto block = createCounterDataBlock(record.size(), data, kSchemaId, nullptr, tag, false, &stats);
    for (auto _ : state) {
        // The index is rebuilt on each pass, so the result is the cost of the index and the update
        // together, to be set against the bare copy in BM_Memcpy1K.
        const BlockIndex index = BlockIndex::create(&source, kSchemaId, 255, &set, record.data());
        benchmark::DoNotOptimize(index.bytes.data());
        benchmark::DoNotOptimize(
            block->updateData(record.size(), data, kSchemaId, nullptr, tag, false, &stats));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * record.size());
}
BENCHMARK(BM_UpdateInPlaceWithIndex1K);

void BM_Memcpy1K(benchmark::State& state)
{
    const auto record = Record(1024);
    std::vector<unsigned char> out(1024);
    for (auto _ : state) {
        std::memcpy(out.data(), record.data(), record.size());
        // Without this the compiler could merge or drop the copies, as nothing else reads the
        // output.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * record.size());
}
BENCHMARK(BM_Memcpy1K);

void BM_ReadUncompressedThroughAccessor(benchmark::State& state)
{
    const auto record = Record(1024);
    auto block =
        createCounterDataBlock(record.size(), reinterpret_cast<const zur_counters_data_t*>(record.data()),
                               kSchemaId, nullptr, Tag("ib0"), false, nullptr);
    for (auto _ : state) {
        // A new accessor is made for each read, while the block is created once before the loop
        // and passed no statistics object.
        const auto accessor = block->getData();
        benchmark::DoNotOptimize(accessor.data);
        benchmark::DoNotOptimize(accessor.size);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadUncompressedThroughAccessor);

// The fill the accessor used to do on every read, for comparison.
void BM_ReadUncompressedWithFill(benchmark::State& state)
{
    const auto record = Record(1024);
    auto block =
        createCounterDataBlock(record.size(), reinterpret_cast<const zur_counters_data_t*>(record.data()),
                               kSchemaId, nullptr, Tag("ib0"), false, nullptr);
    for (auto _ : state) {
        auto accessor = block->getData();
        // Clears the whole buffer member whatever the record's length, so this cost does not
        // shrink with smaller records.
        std::memset(accessor.buffer, 0, sizeof accessor.buffer);
        benchmark::DoNotOptimize(accessor.buffer);
        benchmark::DoNotOptimize(accessor.data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadUncompressedWithFill);

// One object for all threads, so that their updates meet on the same counters; a local one per
// thread would show no contention.
PrometheusStatistics gShared;

void BM_StatisticsHookContended(benchmark::State& state)
{
    for (auto _ : state)
        gShared.onBlockCompressed(1024, 300, true);
    state.SetItemsProcessed(state.iterations());
}
// The single-thread run is the uncontended cost against which the run with 16 threads is read.
BENCHMARK(BM_StatisticsHookContended)->Threads(1)->Threads(16);

} // namespace
