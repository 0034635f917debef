// The reduction counters callback of one port against what it stands for:
// the node and port lookups plus a copy of the record. Heap allocations in
// the measured loop are counted.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "allocation_counter.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/plugins/fabprobe_corrid_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"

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

struct Fixture {
    counters_src_t port;
    uint8_t record[160];
    Fixture()
    {
        static char root[] = "/tmp/fabprobe_corrid_bench_XXXXXX";
        setenv("ZUR_DATA_ROOT", mkdtemp(root), 1);
        export_api_init();
        init_corrid_plugin();
        init_iter_corrid_plugin(1, {});
        memset(&port, 0, sizeof(port));
        port.node_guid = 0x300;
        port.port_guid = 0x301;
        port.port_num = 7;
        memset(record, 0x21, sizeof(record));
    }
};

Fixture& Get()
{
    static Fixture f;
    return f;
}

void BM_OnCorridReductionCounters(benchmark::State& state)
{
    Fixture& f = Get();
    on_corrid_reduction_counters(&f.port, f.record); // the first sweep allocates
    const uint64_t allocations = g_allocations.load();
    uint32_t block = 0;
    for (auto _ : state) {
        f.port.block_index = block++ & 7;
        on_corrid_reduction_counters(&f.port, f.record);
    }
    state.counters["allocations"] = static_cast<double>(g_allocations.load() - allocations);
}
BENCHMARK(BM_OnCorridReductionCounters);

// What the callback cannot avoid: the node lookup under the lock, the port
// lookup and one copy of the counters.
void BM_LookupAndCopyReductionCounters(benchmark::State& state)
{
    Fixture& f = Get();
    uint32_t block = 0;
    for (auto _ : state) {
        crd_data_per_guid_t* node = nullptr;
        {
            std::lock_guard<std::mutex> lock(corrid_cache_mutex());
            node = global_ctx_corriddata->guid_to_data->find(f.port.node_guid)->second;
        }
        crd_reduction_counters_t* r =
            node->ports->find(f.port.port_num)->second->crd_reduction_counters + (block++ & 7);
        memcpy(r->values, f.record + 16, sizeof(r->values));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LookupAndCopyReductionCounters);

} // namespace
