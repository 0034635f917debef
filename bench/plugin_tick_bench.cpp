// One collection tick over 10 event providers with 10 sources each and a
// trivial progress: time per tick and heap allocations per tick.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/zur_log.h"
#include "counters/zur_plugin_manager.h"
#include "data/zur_source.h"

#include "allocation_counter.h"

namespace {

// Registers ten providers whose callbacks do next to nothing, so a tick measures the manager's own
// work. Initialize and start must both succeed before the first tick, which is run untimed. The
// allocation counter is read around the timed loop only, and dividing by the iterations gives the
// value per tick.
constexpr int kProviders = 10;
constexpr char kSources[] = "10";

bool Initialize(zur_event_provider_t*, zur_type_system_t*, struct ev_loop*, zur_push_data_cb_t)
{
    return true;
}

bool Start(zur_event_provider_t*)
{
    return true;
}

int Progress(zur_event_provider_t*, uint16_t, zur_data_serializer_t*, zur_type_system_t*)
{
    return ZUR_PROGRESS_SUCCESS;
}

zur_source_array_t* Sources(zur_event_provider_t*)
{
    return zur_create_source_array_from_string(kSources);
}

// Turns page sharing off for each source: the flag marks the share field as the one being set.
bool PrivatePages(zur_event_provider_t*, uint16_t, zur_page_hint_t* hint)
{
    hint->flags = ZUR_PAGE_HINT_SHARE;
    hint->share_pages = false;
    return true;
}

bool Feed(void*, zur_data_page_t*)
{
    return true;
}

void BM_PluginTick(benchmark::State& state)
{
    zur_set_log_level(ZUR_LOG_LEVEL_ERROR);
    zur_type_system_t* type_system = zur_create_type_system();
    zur_plugin_manager_t* manager = zur_create_plugin_manager(1 << 20, 64 * 1024);
    std::vector<std::string> names;
    std::vector<zur_event_provider_t> records(kProviders);
    // All names are stored before any c_str() is taken, because a growing vector may move its
    // strings and leave the pointers dangling. The records vector has its full size from the
    // start, so the addresses given to the manager stay valid.
    for (int i = 0; i < kProviders; ++i)
        names.push_back("bench_provider_" + std::to_string(i));
    for (int i = 0; i < kProviders; ++i) {
        zur_event_provider_t& record = records[i];
        record.name = names[i].c_str();
        record.initialize = &Initialize;
        record.start = &Start;
        record.progress = &Progress;
        record.get_sources = &Sources;
        record.get_page_hint = &PrivatePages;
        zur_plugin_manager_append_provider(manager, &record);
    }
    if (!zur_plugin_manager_initialize(manager, type_system, nullptr) || !zur_plugin_manager_start(manager)) {
        state.SkipWithError("manager did not start");
        return;
    }
    zur_plugin_manager_progress(manager, &Feed, nullptr); // statuses settle on the first tick

    const uint64_t before = g_allocations.load();
    for (auto _ : state)
        zur_plugin_manager_progress(manager, &Feed, nullptr);
    const uint64_t allocations = g_allocations.load() - before;
    state.counters["allocs_per_tick"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    // Computed from constants, not counted: 10 providers times 10 sources make 100. A change to
    // kSources has to be repeated here.
    state.counters["progress_calls_per_tick"] = kProviders * 10;

    zur_destroy_plugin_manager(manager);
    zur_destroy_type_system(type_system);
}
BENCHMARK(BM_PluginTick);

} // namespace
