/*
 * Measures how long a SchemaManager takes to find an events schema it already holds. Published
 * builds a small type system, updates its hashes and binds it to a page manager; the benchmark
 * then hands it to the manager and looks the schema up by the digest stored in it. The setup runs
 * before the loop, so the timed part is the lookup alone.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "data/zur_counter_info.h"
#include "data/zur_page_manager.h"
#include "data/zur_schema.h"
#include "data/zur_schema_id.h"
#include "data/zur_schema_manager.h"
#include "data/zur_type_system.h"

namespace {

// A published type system with one counter group and one event schema.
struct Published {
    zur_type_system_t* ts = zur_create_type_system();
    zur_page_manager_t* pages = nullptr;

    Published()
    {
        // The struct takes plain char pointers, hence the casts; the literals behind them must not
        // be written to.
        zur_counter_info_t counter{};
        counter.name = const_cast<char*>("rx_bytes");
        counter.description = const_cast<char*>("");
        counter.units = const_cast<char*>("");
        counter.data_type = ZUR_DATA_TYPE_UINT64;
        zur_counters_schema_add_counter(ts->counters_schema, &counter, 1, "ports");
        zur_counters_schema_update_counter_offsets(ts->counters_schema);
        zur_schema_t* schema = zur_type_system_add_schema(ts, "fabric", 1, nullptr);
        const zur_type_field_info_t fields[] = {{"port_guid", "", "uint64_t", 0, 1}};
        zur_schema_add_type(schema, "port", fields, 1, nullptr);
        // Comes after the counter and the event type are added, so that the digests cover both.
        zur_type_system_update_md5_hashes(ts);
        zur_page_allocation_t heap{};
        heap.kind = ZUR_PAGE_ALLOCATION_HEAP;
        pages = zur_create_page_manager(1, 0, 8192, &heap);
        zur_page_manager_set_type_system(pages, ts, ZUR_PAGE_MANAGER_BIND_STAGED);
    }
};

// A cache hit: the id is known, nothing is read from disk.
void BM_SchemaManagerHit(benchmark::State& state)
{
    Published published;
    // The empty deleter makes this a view: Published keeps the raw pointer, and dropping the last
    // shared_ptr does not free the type system.
    std::shared_ptr<const zur_type_system_t> ts(published.ts, [](const zur_type_system_t*) {});
    zur::SchemaManager manager;
    manager.appendTypeSystem(ts);
    const zur::data::SchemaId id(published.ts->schemas[1]->md5_digest);
    for (auto _ : state) benchmark::DoNotOptimize(manager.getEventsSchema(id));
}
BENCHMARK(BM_SchemaManagerHit);

} // namespace
