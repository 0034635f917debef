// The data page filter's decision on an event page of a cached type (tag,
// scope and content-type lists all configured) and under passAll, against
// one lookup of the page's tag in a hash set (the floor).

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "../tests/data/page_builder.h"
#include "data/zur_data_page_filter.h"
#include "data/zur_type_system.h"

namespace {

using zur::exporter::DataPageFilter;

int g_lookups = 0;

// Stands in front of the real type lookup and counts the calls that reach it, which shows whether
// the filter answers from its cache. `user` must be the type system, as EventPage sets it in the
// handle.
const zur_type_definition_t* CountingLookup(const void* user, const zur_schema_block_t* block,
                                            const zur_event_header_t* header)
{
    ++g_lookups;
    return zur_type_system_exporter_get_type_definition(static_cast<const zur_type_system_t*>(user), block,
                                                        header);
}

struct EventPage {
    EventPage()
    {
        types = zur_create_type_system();
        uint8_t index = 0;
        zur_schema_t* schema = zur_type_system_add_schema(types, "bench", 0x501, &index);
        const zur_type_field_info_t field = {"bytes", "", "uint8_t", 0, 64};
        zur_schema_add_type(schema, "port_record", &field, 1, nullptr);
        // Runs after the type has been added, so that the hashes cover it, and before the page is
        // given the schemas.
        zur_type_system_update_md5_hashes(types);
        page.source("node-017", "nic");
        page.schemas(types);
        std::vector<uint8_t> records(64 * 8, 1);
        page.events(0, 0, 8, records.data(), records.size());
        handle.get_type_definition = &CountingLookup;
        handle.user_data = types;
    }
    // The handle's user_data points to the same type system, so the handle must not be used once
    // the fixture is gone.
    ~EventPage() { zur_destroy_type_system(types); }
    zur_type_system_t* types = nullptr;
    zur::test::PageBuilder page;
    zur_exporter_schema_manager_t handle = {};
};

void BM_ShouldExportCachedEventType(benchmark::State& state)
{
    EventPage fixture;
    const DataPageFilter filter("nic,disk,ib*", "", "node-*,SELF", "", "", "", "port_*,link_record", "",
                                "[bench] ", true);
    benchmark::DoNotOptimize(filter.ShouldExport(fixture.page.page(), &fixture.handle)); // warm-up
    // Set back after the warm-up call, so the reported counter holds just the lookups of the timed
    // loop. It is their total, not a figure per iteration.
    g_lookups = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.ShouldExport(fixture.page.page(), &fixture.handle));
    state.counters["lookups_after_warmup"] = g_lookups;
}
BENCHMARK(BM_ShouldExportCachedEventType);

void BM_ShouldExportPassAll(benchmark::State& state)
{
    EventPage fixture;
    // Takes the same page as the benchmark above, but with "*" as the first list and the other
    // lists empty.
    const DataPageFilter filter("*", "", "", "", "", "", "", "", "[bench] ", true);
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.ShouldExport(fixture.page.page(), &fixture.handle));
}
BENCHMARK(BM_ShouldExportPassAll);

void BM_TagHashSetLookupFloor(benchmark::State& state)
{
    EventPage fixture;
    const std::unordered_set<std::string_view> tags = {"nic", "disk"};
    const char* tag = fixture.page.page()->source_tag;
    for (auto _ : state) {
        // Makes the compiler treat the pointer as changed on every pass, so that the length and
        // the hash are not worked out once and reused.
        benchmark::DoNotOptimize(tag);
        // The length is capped at the field's size, so a tag that fills the field without a
        // terminator is not read past its end. The page's tag is "nic", so the lookup is a hit.
        benchmark::DoNotOptimize(tags.count(std::string_view(tag, strnlen(tag, ZUR_SOURCE_TAG_SIZE))));
    }
}
BENCHMARK(BM_TagHashSetLookupFloor);

} // namespace
