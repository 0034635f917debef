// The hot paths of the offline data-file tools against the bare work they
// wrap: page packing against the codec alone, file splitting against a
// memcpy of the same bytes, the page index in pages per second and block
// counting in bytes per second.

#include <benchmark/benchmark.h>
#include <snappy-c.h>
#include <string.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/zur_json.h"
#include "data/zur_counter_info.h"
#include "data/zur_data_file_header.h"
#include "data/zur_data_file_validation.h"
#include "data/zur_schema_json.h"
#include "data/zur_schema_splitter.h"
#include "data/zur_type_system.h"
#include "data/zur_zurp_builder.h"
#include "data/zur_zurp_page_index.h"

namespace {

using namespace zur::data;

constexpr uint32_t kBlockSize = 4096;
constexpr size_t kBlocksPerPage = 64;
// The 16 bytes taken off are the start of a block, where CountersFile puts the marker at byte 0
// and the timestamp at byte 8. 16 + 510 * 8 = 4096, so the counters end exactly at the block's
// last byte.
constexpr size_t kCounters = (kBlockSize - 16) / 8; // 510 counters of 8 bytes

// A data file of counters blocks whose values grow like real counters.
std::vector<uint8_t> CountersFile(size_t blocks)
{
    // Filling with zeros settles the bytes that nothing below writes, such as bytes 4 to 7 of a
    // block, so two calls with the same block count give identical files.
    std::vector<uint8_t> file(ZUR_DATA_FILE_HEADER_SIZE + blocks * kBlockSize, 0);
    auto* h = reinterpret_cast<zur_data_file_header_t*>(file.data());
    memcpy(h->magic, "ZURF", 4);
    memcpy(h->magic_end, "zurf", 4);
    h->version = 1u | (7u << 8);
    h->block_size = kBlockSize;
    h->file_size = file.size();
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t* block = file.data() + ZUR_DATA_FILE_HEADER_SIZE + b * kBlockSize;
        memcpy(block, "ZURD", 4);
        // Timestamps rise by 1,000,000 from one block to the next, so the blocks lie in the file
        // in time order.
        const uint64_t ts = 1700000000000000ull + b * 1000000;
        memcpy(block + 8, &ts, 8);
        for (size_t c = 0; c < kCounters; ++c) {
            // The growth per block depends on the counter: counter 18 starts at 18 * 1000003 =
            // 18000054 and gains 4096 a block, as 18 % 17 is 1. Counters whose number is a
            // multiple of 17 gain nothing, so 30 of the 510 stay constant. The codecs thus see
            // both changing and repeating bytes.
            const uint64_t v = (c * 1000003ull) + b * (c % 17) * 4096;
            memcpy(block + 16 + 8 * c, &v, 8);
        }
    }
    return file;
}

// Finds the blocks by stepping a block size at a time from the end of the file header. A reference
// holds the block's offset from the start of the file, header included, and the timestamp that
// CountersFile stored at byte 8. A tail shorter than a block is left out, and a file of just the
// header gives an empty list.
std::vector<CounterBlockRef> Refs(const std::vector<uint8_t>& file)
{
    std::vector<CounterBlockRef> refs;
    for (size_t p = ZUR_DATA_FILE_HEADER_SIZE; p + kBlockSize <= file.size(); p += kBlockSize) {
        uint64_t ts;
        memcpy(&ts, file.data() + p + 8, 8);
        refs.push_back({p, ts});
    }
    return refs;
}

void BM_BuildZurpPage(benchmark::State& state)
{
    const char encoding = static_cast<char>(state.range(0));
    const std::vector<uint8_t> file = CountersFile(kBlocksPerPage);
    const std::vector<CounterBlockRef> refs = Refs(file);
    std::vector<uint8_t> out;
    // Room for twice the raw page, 2 * 64 * 4096 = 524288 bytes, is taken before timing, so that a
    // page within that size costs no reallocation in the loop.
    out.reserve(2 * kBlocksPerPage * kBlockSize);
    for (auto _ : state) {
        // BuildZurpPage adds to the end of the buffer, as BM_ZurpPageIndexBuild relies on. Without
        // the clear the output would grow with the iterations; clearing keeps the reserved memory.
        out.clear();
        benchmark::DoNotOptimize(
            BuildZurpPage(file, refs, 0, kBlocksPerPage, kBlockSize, "host1", "tag", encoding, out));
    }
    // Counts raw block bytes, 64 * 4096 = 262144 a pass, whatever the encoding shrinks them to.
    // BM_BareCodec counts the same way, so the two rates can be compared letter by letter.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlocksPerPage * kBlockSize));
}
BENCHMARK(BM_BuildZurpPage)->Arg('U')->Arg('G')->Arg('S');

// The codec alone on the same raw bytes (already contiguous).
void BM_BareCodec(benchmark::State& state)
{
    const char encoding = static_cast<char>(state.range(0));
    const std::vector<uint8_t> file = CountersFile(kBlocksPerPage);
    const size_t raw_size = kBlocksPerPage * kBlockSize;
    const uint8_t* raw = file.data() + ZUR_DATA_FILE_HEADER_SIZE;
    // The worst cases of both codecs are added together, so one buffer fits whichever letter is
    // chosen and deflate can finish in a single call.
    std::vector<uint8_t> out(compressBound(raw_size) + snappy_max_compressed_length(raw_size) + 64);
    for (auto _ : state) {
        if (encoding == 'S') {
            // The length goes both ways: snappy_compress reads the room available from it and
            // writes the compressed size back. It has to be set again on every pass, or the next
            // call would be told of a smaller buffer.
            size_t n = out.size();
            snappy_compress(reinterpret_cast<const char*>(raw), raw_size, reinterpret_cast<char*>(out.data()),
                            &n);
            benchmark::DoNotOptimize(n);
        } else if (encoding == 'G') {
            z_stream s{};
            // Window bits of 31 mean 15 + 16: the largest window, 32 KiB, with a gzip header and
            // trailer instead of the zlib ones. Setup and teardown stay inside the loop, so their
            // cost is part of the measured time.
            deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
            s.next_in = const_cast<uint8_t*>(raw);
            s.avail_in = static_cast<uInt>(raw_size);
            s.next_out = out.data();
            s.avail_out = static_cast<uInt>(out.size());
            deflate(&s, Z_FINISH);
            deflateEnd(&s);
            benchmark::DoNotOptimize(s.total_out);
        } else {
            memcpy(out.data(), raw, raw_size);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw_size));
}
BENCHMARK(BM_BareCodec)->Arg('U')->Arg('G')->Arg('S');

// Cuts the counters into `count` neighbouring ranges, one per partition. `count` must be from 1 to
// 510: zero would divide by zero, and a larger one would leave `per` at 0.
std::vector<SchemaPartition> ContiguousPartitions(size_t count)
{
    std::vector<SchemaPartition> parts;
    const size_t per = kCounters / count;
    for (size_t i = 0; i < count; ++i) {
        SchemaPartition p;
        p.data_offset = i * per * 8;
        // The last partition takes what the division leaves over. With 16 partitions `per` is 31,
        // so the first fifteen hold 248 bytes and the last holds 510 - 465 = 45 counters, or 360
        // bytes.
        p.data_size = (i + 1 == count ? kCounters - i * per : per) * 8;
        p.block_size = static_cast<uint32_t>(16 + p.data_size);
        parts.push_back(p);
    }
    return parts;
}

// Every counter's value goes to the partition of its name (one in `count`).
std::vector<SchemaPartition> ScatteredPartitions(size_t count)
{
    std::vector<SchemaPartition> parts(count);
    for (size_t c = 0; c < kCounters; ++c) {
        SchemaPartition& p = parts[c % count];
        // Values are dealt out in turn, so for a `count` above 1 the slices of a partition do not
        // touch: partition 1 of 4 gets offsets 8, 40, 72 and so on. Offsets count from the first
        // counter, not from the start of the block.
        p.scatter_slices.push_back({c * 8, 8});
        p.data_size += 8;
    }
    for (SchemaPartition& p : parts) {
        p.block_size = static_cast<uint32_t>(16 + p.data_size);
        p.counter_names = {"n"};
    }
    return parts;
}

void BM_SplitFileData(benchmark::State& state)
{
    const std::vector<uint8_t> file = CountersFile(256);
    const std::vector<SchemaPartition> parts =
        state.range(1) ? ScatteredPartitions(state.range(0)) : ContiguousPartitions(state.range(0));
    std::vector<OutputFileData> out;
    for (auto _ : state)
        benchmark::DoNotOptimize(SchemaSplitter::SplitFileData(file, parts, out));
    // The whole file counts, header included, as in BM_MemcpyFile, which uses a file of the same
    // 256 blocks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    state.SetLabel(state.range(1) ? "scattered" : "contiguous");
}
// The first argument is the number of partitions; the second picks contiguous (0) or scattered (1)
// ones.
BENCHMARK(BM_SplitFileData)->Args({4, 0})->Args({16, 0})->Args({4, 1})->Args({16, 1});

// The bare copy of the same bytes into fresh buffers.
void BM_MemcpyFile(benchmark::State& state)
{
    const std::vector<uint8_t> file = CountersFile(256);
    for (auto _ : state) {
        // A new buffer on every pass puts the allocation and its zero fill into the measured time,
        // next to the copy itself.
        std::vector<uint8_t> copy(file.size());
        memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_MemcpyFile);

void BM_ZurpPageIndexBuild(benchmark::State& state)
{
    const std::vector<uint8_t> file = CountersFile(1024);
    const std::vector<CounterBlockRef> refs = Refs(file);
    std::vector<uint8_t> pages;
    // The step must equal the block count passed to BuildZurpPage, or blocks would be skipped or
    // packed twice. 1024 blocks in steps of 4 give 256 calls, whose output lies end to end in one
    // buffer.
    for (size_t i = 0; i < refs.size(); i += 4)
        BuildZurpPage(file, refs, i, 4, kBlockSize, "host1", "tag", 'S', pages);
    ZurpPageIndex index;
    for (auto _ : state)
        benchmark::DoNotOptimize(index.Build(pages.data(), pages.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * index.size()));
    state.SetLabel("items = pages");
}
BENCHMARK(BM_ZurpPageIndexBuild);

void BM_CountBlockStream(benchmark::State& state)
{
    const std::vector<uint8_t> file = CountersFile(256);
    zur::json::Document doc = zur::json::Document::object();
    doc["version"] = "1.5.0";
    zur::json::Document group = zur::json::Document::object();
    group["granularity"] = "NODE";
    group["name"] = "g";
    group["num_counter_sets"] = 1.0;
    // Must agree with the number of entries pushed below, and with the 510 values CountersFile
    // writes per block.
    group["num_counters"] = static_cast<double>(kCounters);
    zur::json::Document counters = zur::json::Document::array();
    for (size_t c = 0; c < kCounters; ++c)
        counters.push_back({{"name", "counter_" + std::to_string(c)},
                            {"description", ""},
                            {"units", ""},
                            {"data_type", "UINT64"},
                            {"counting_type", "DELTA"}});
    group["counters"] = std::move(counters);
    doc["counter_groups"] = zur::json::Document::array({group});
    zur_type_system_t* ts = zur_create_type_system();
    // The type system arrives with a counters schema of its own. It is destroyed first because the
    // next line overwrites the pointer to it.
    zur_destroy_counters_schema(ts->counters_schema);
    ts->counters_schema = CountersSchemaFromJson(doc, nullptr);
    for (auto _ : state) {
        // Fresh counts on every pass keep the totals of one scan out of the next.
        zur::data_file::Counts counts;
        benchmark::DoNotOptimize(zur::data_file::count_block_stream(
            file.data() + ZUR_DATA_FILE_HEADER_SIZE, file.data() + file.size(), ts, "", counts));
    }
    // The scan starts behind the file header, so the header is taken off here too: 256 * 4096 =
    // 1048576 bytes a pass.
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * (file.size() - ZUR_DATA_FILE_HEADER_SIZE)));
    zur_destroy_type_system(ts);
}
BENCHMARK(BM_CountBlockStream);

} // namespace
