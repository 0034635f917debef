// The aggregated port update of four planes and the calculated fields of
// one port, each against the plain work it stands for.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fabprobe/export_api/fabprobe_aggregate.h"
#include "fabprobe/export_api/fabprobe_calculated.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabprobe/export_api/fabprobe_prev_data.h"

// The host tool's typed lookups: defaults only.
bool get_bool_from_env(const char*, bool default_value)
{
    return default_value;
}
int get_int_from_env(const char*, int default_value)
{
    return default_value;
}

namespace {

counters_src_t Handle(uint64_t guid, uint16_t port, uint32_t type)
{
    counters_src_t h;
    memset(&h, 0, sizeof(h));
    h.node_guid = guid;
    h.sys_image_guid = guid;
    h.port_num = port;
    h.aport = port;
    h.port_type = type;
    h.node_type = 2;
    return h;
}

struct Fixture {
    collected_data_ext_t* aggregated = nullptr;
    collected_data_ext_t* planes[4] = {};
    Fixture()
    {
        static char root[] = "/tmp/fabprobe_bench_XXXXXX";
        setenv("ZUR_DATA_ROOT", mkdtemp(root), 1);
        export_api_init();
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        for (int k = 0; k < 4; ++k) {
            const counters_src_t plane = Handle(0x100 + k, 1, 0);
            planes[k] = get_data_dst(&plane, DATA_PERMISSION_CREATE);
            set_source_info(planes[k], &plane);
            memset(planes[k]->pm_counters, k + 1, 60);
        }
        const counters_src_t port = Handle(0x100, 9, 4);
        aggregated = get_data_dst(&port, DATA_PERMISSION_CREATE);
        set_source_info(aggregated, &port);
        aggregated->num_planes = 4;
        for (int k = 0; k < 4; ++k)
            aggregated->planes[k] = {0x100u + k, 1, nullptr};
        global_context_api_export->prev_iteration_timestamp = 1;
        prev_data_t* prev =
            get_prev_data_per_guid(global_context_api_export->guid_to_prev_data_map, 0x100, 1);
        prev->pm_data[1] = {1000000, 10, 10, 10};
        memcpy(planes[0]->final_ports_info + 10, "\x20\0\0\0\x04", 5);
        memset(planes[0]->port_counters_extended, 0x11, 192);
        memcpy(planes[0]->source + offsetof(counters_src_t, counters_timestamp), "\x80\x84\x1e\0\0\0\0\0", 8);
    }
};

Fixture& Get()
{
    static Fixture f;
    return f;
}

void BM_UpdateAggregatedPortData(benchmark::State& state)
{
    Fixture& f = Get();
    for (auto _ : state)
        benchmark::DoNotOptimize(update_aggregated_port_data(f.aggregated));
}
BENCHMARK(BM_UpdateAggregatedPortData)->Unit(benchmark::kMicrosecond);

void BM_CopyFourPlaneBlocks(benchmark::State& state)
{
    Fixture& f = Get();
    const uint64_t size = global_context_api_export->allocated_data_block_size;
    std::vector<uint8_t> out(4 * size);
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k)
            memcpy(out.data() + k * size, f.planes[k]->data_block, size);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CopyFourPlaneBlocks)->Unit(benchmark::kMicrosecond);

void BM_UpdateCalculatedFields(benchmark::State& state)
{
    Fixture& f = Get();
    for (auto _ : state)
        update_calculated_fields(0x100, 1, f.planes[0]);
}
BENCHMARK(BM_UpdateCalculatedFields);

void BM_TwoMapLookups(benchmark::State& state)
{
    Get();
    export_api_context_t* ctx = global_context_api_export;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ctx->guid_to_prev_data_map->find(0x100));
        benchmark::DoNotOptimize(ctx->aux_data.link_speed_active->find(32));
    }
}
BENCHMARK(BM_TwoMapLookups);

} // namespace
