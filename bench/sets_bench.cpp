// The per-block cost of field sets and lookups on the output paths:
// - event-block access: GetSchemaId plus PrepareAccess of a cached type of
//   50 fields, with the heap allocations per block after warm-up;
// - Lookup::serialize of an exact key below 100 against a plain
//   ostream::write of the same text.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "data/zur_type_system.h"
#include "sets/zur_field_set.h"
#include "sets/zur_lookup.h"

#include "allocation_counter.h"

namespace {

constexpr int kFields = 50;

void BM_FieldSetEventBlockAccess(benchmark::State& state)
{
    zur_type_system_t* types = zur_create_type_system();
    uint8_t position = 0;
    zur_schema_t* schema = zur_type_system_add_schema(types, "bench", 0, &position);
    std::vector<std::string> names;
    for (int i = 0; i < kFields; ++i)
        names.push_back("port_counter_field_" + std::to_string(i)); // longer than the short-string buffer
    std::vector<zur_type_field_info_t> fields;
    for (const std::string& name : names)
        fields.push_back({name.c_str(), "", "uint64_t", 0, 1});
    uint8_t type_index = 0;
    zur_schema_add_type(schema, "port_counters", fields.data(), fields.size(), &type_index);
    zur_type_system_update_md5_hashes(types);

    zur::FieldSet set;
    set.initializeFromLines(types, {"port"});
    zur_schema_block_t block = {};
    block.num_schema_ids = 1;
    memcpy(block.schema_ids[0], schema->md5_digest, ZUR_SCHEMA_ID_SIZE);
    set.SaveLastSchemaBlock(&block);
    zur_event_header_t header = {};
    header.schema_index = 0;
    header.type_index = type_index;

    // Warm-up: the working list gets its capacity once.
    set.PrepareAccess(static_cast<unsigned char>(set.GetSchemaId(&header)), header.type_index);
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        const int index = set.GetSchemaId(&header);
        benchmark::DoNotOptimize(set.PrepareAccess(static_cast<unsigned char>(index), header.type_index));
    }
    const uint64_t allocations = g_allocations.load() - before;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["allocs_per_block"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    if (set.field_set_->fields.size() != kFields) state.SkipWithError("field set did not select the fields");
    zur_destroy_type_system(types);
}
BENCHMARK(BM_FieldSetEventBlockAccess);

// Counts the bytes it is given and keeps nothing.
class NullBuffer : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        written_ += static_cast<uint64_t>(n);
        return n;
    }
    int overflow(int c) override
    {
        ++written_;
        return c;
    }

public:
    uint64_t written_ = 0;
};

void BM_LookupSerializeExact(benchmark::State& state)
{
    zur::data::LookupStorage storage;
    storage.insert("lookup:port_state:4:Active");
    const zur::data::Lookup& lookup = *storage.get("port_state");
    NullBuffer buffer;
    std::ostream out(&buffer);
    for (auto _ : state)
        benchmark::DoNotOptimize(lookup.serialize(out, 4));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LookupSerializeExact);

void BM_OstreamWriteSameText(benchmark::State& state)
{
    const std::string text = "Active";
    NullBuffer buffer;
    std::ostream out(&buffer);
    for (auto _ : state) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_OstreamWriteSameText);

} // namespace
