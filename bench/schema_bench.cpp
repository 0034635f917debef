// The canonical text and schema id of a full schema (254 types), as a
// producer computes them when it binds a type system or writes schema files.

#include <benchmark/benchmark.h>

#include <string>

#include "common/zur_json.h"
#include "common/zur_md5.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"

namespace {

// Fills one schema up to ZUR_MAX_TYPES. The types share the same six fields and differ in name, so
// the text grows evenly with their number. The caller owns the result and destroys it; the
// benchmarks reach the schema as schemas[1].
zur_type_system_t* FullSchema()
{
    zur_type_system_t* ts = zur_create_type_system();
    zur_schema_t* schema = zur_type_system_add_schema(ts, "bench_provider", 1, nullptr);
    const zur_type_field_info_t fields[] = {
        {"node_guid", "node GUID", "uint64_t", 0, 1},        {"port", "port number", "uint8_t", 0, 1},
        {"name", "interface name", "char", 0, 16},           {"rx_bytes", "received bytes", "uint64_t", 1, 1},
        {"tx_bytes", "transmitted bytes", "uint64_t", 1, 1}, {"errors", "error counters", "uint32_t", 2, 8},
    };
    for (int i = 0; i < ZUR_MAX_TYPES; ++i) {
        const std::string name = "type_" + std::to_string(i);
        zur_schema_add_type(schema, name.c_str(), fields, 6, nullptr);
    }
    return ts;
}

void BM_CanonicalText254Types(benchmark::State& state)
{
    zur_type_system_t* ts = FullSchema();
    size_t bytes = 0;
    for (auto _ : state) {
        // Each iteration covers the whole path: schema to JSON document, document to canonical
        // text, and the release of the document. Freeing it inside the loop keeps memory from
        // growing with the iteration count.
        json_value_t* value = zur_schema_jsonify(ts->schemas[1]);
        std::string text = zur::json::CanonicalText(value->document);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
        json_value_free(value);
    }
    // The schema does not change between iterations, so the size from the last one holds for all
    // and also gives the byte rate.
    state.counters["text_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    zur_destroy_type_system(ts);
}
BENCHMARK(BM_CanonicalText254Types);

// Times the single call that yields the 16-byte id from the schema. Set beside the text and digest
// benchmarks, it shows how much of the id's cost each of them accounts for.
void BM_SchemaId254Types(benchmark::State& state)
{
    zur_type_system_t* ts = FullSchema();
    uint8_t id[16];
    for (auto _ : state) {
        benchmark::DoNotOptimize(zur_schema_extract_id(ts->schemas[1], id));
    }
    zur_destroy_type_system(ts);
}
BENCHMARK(BM_SchemaId254Types);

// The digest alone, for comparison with the text it is taken over.
void BM_Md5OfCanonicalText(benchmark::State& state)
{
    zur_type_system_t* ts = FullSchema();
    json_value_t* value = zur_schema_jsonify(ts->schemas[1]);
    // The text is a string of its own, so the JSON document can be freed at once. With all of this
    // done before the loop, the timed part is the hashing alone.
    const std::string text = zur::json::CanonicalText(value->document);
    json_value_free(value);
    unsigned char digest[16];
    for (auto _ : state)
        benchmark::DoNotOptimize(zur_MD5(text.data(), text.size(), digest));
    // The byte rate counts the text that is hashed, not the 16 bytes of the digest.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    zur_destroy_type_system(ts);
}
BENCHMARK(BM_Md5OfCanonicalText);

} // namespace
