// The fabric library's hot paths: the per-port counter callbacks against a
// bare ordered-map lookup plus a copy, the counters record of a port against
// zeroing and copying a record, and the record file against write(2) and
// read(2) of the same bytes. Heap allocations after the first sweep are
// counted; RSS per 10,000 ports is reported. The cable iteration end is
// measured against writing its records one by one.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "allocation_counter.h"
#include "counters/zur_api.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_port_counters.h"
#include "fabprobe/export_api/fabprobe_prev_data.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fakes/fabprobe_host.h"

namespace {

constexpr uint64_t kNodes = 250;
constexpr uint16_t kPortsPerNode = 40; // 10,000 ports

long RssKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Fabric {
    std::vector<fabsweep::Record> handles;
    long rss_per_10k_ports_kib = 0;

    Fabric()
    {
        setenv("ZUR_FILE_WRITE_ENABLED", "0", 1);
        setenv("ZUR_DATA_ROOT", "/dev/shm/fabprobe_bench", 1);
        export_api_init();
        init_iter_pm_plugin(1, {});
        for (uint64_t n = 0; n < kNodes; ++n)
            for (uint16_t p = 1; p <= kPortsPerNode; ++p)
                handles.push_back(fabsweep::PortHandle(0x10000 + n, p));
        const long before = RssKiB();
        fabsweep::Record pc(60), pce(192);
        for (const auto& h : handles) {
            on_port_counters(reinterpret_cast<const counters_src_t*>(h.data()), pc.data());
            on_port_counters_extended(reinterpret_cast<const counters_src_t*>(h.data()), pce.data(), true);
        }
        rss_per_10k_ports_kib = RssKiB() - before;
    }
    static Fabric& Get()
    {
        static Fabric fabric;
        return fabric;
    }
};

template <bool Extended> void BM_PortCounterCallback(benchmark::State& state)
{
    Fabric& f = Fabric::Get();
    fabsweep::Record record(Extended ? 192 : 60);
    record.Put<uint32_t>(40, 12345);
    record.Put<uint64_t>(16, 12345);
    size_t i = 0;
    const uint64_t allocations = g_allocations.load();
    for (auto _ : state) {
        const auto* port = reinterpret_cast<const counters_src_t*>(f.handles[i].data());
        if constexpr (Extended)
            on_port_counters_extended(port, record.data(), true);
        else
            on_port_counters(port, record.data());
        if (++i == f.handles.size()) i = 0;
    }
    state.counters["allocations"] = static_cast<double>(g_allocations.load() - allocations);
    state.counters["rss_kib_per_10k_ports"] = static_cast<double>(f.rss_per_10k_ports_kib);
}
BENCHMARK(BM_PortCounterCallback<false>)->Name("on_port_counters");
BENCHMARK(BM_PortCounterCallback<true>)->Name("on_port_counters_extended");

// Each port's record sits in a block as large as the library's, so both
// sides touch memory spread alike.
template <size_t Size> void BM_MapLookupAndCopy(benchmark::State& state)
{
    std::map<uint64_t, std::map<uint16_t, std::vector<uint8_t>>> cache;
    for (uint64_t n = 0; n < kNodes; ++n)
        for (uint16_t p = 1; p <= kPortsPerNode; ++p)
            cache[0x10000 + n][p].resize(15000);
    uint8_t record[Size] = {1};
    size_t i = 0;
    for (auto _ : state) {
        const uint64_t guid = 0x10000 + i / kPortsPerNode;
        const uint16_t port = static_cast<uint16_t>(i % kPortsPerNode + 1);
        memcpy(cache.find(guid)->second.find(port)->second.data() + 1000, record, Size);
        benchmark::ClobberMemory();
        if (++i == kNodes * kPortsPerNode) i = 0;
    }
}
BENCHMARK(BM_MapLookupAndCopy<60>)->Name("baseline_map_lookup_memcpy_60");
BENCHMARK(BM_MapLookupAndCopy<192>)->Name("baseline_map_lookup_memcpy_192");

void BM_WriteToBuffer(benchmark::State& state)
{
    Fabric::Get();
    data_per_guid_t* node = get_data_per_guid(ZUR_PORT_DATA_PORTS, 0x10000, DATA_PERMISSION_READ);
    collected_data_t* port = node->ports->begin()->second;
    for (auto _ : state) {
        write_to_buffer(0x10000, port, node->event_context);
        zur_api_force_write(node->event_context);
    }
}
BENCHMARK(BM_WriteToBuffer)->Name("write_to_buffer_and_force_write");

void BM_ZeroAndCopyRecord(benchmark::State& state)
{
    std::vector<uint8_t> from(39568, 1), to(39568);
    for (auto _ : state) {
        memset(to.data(), 0, to.size());
        memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ZeroAndCopyRecord)->Name("baseline_zero_and_copy_39568");

constexpr uint64_t kFileNodes = 20000;
const char kRecordPath[] = "/dev/shm/fabprobe_bench_records.info";

void BM_RecordFile(benchmark::State& state)
{
    GuidToPrevDataMap* map = new GuidToPrevDataMap();
    for (uint64_t g = 1; g <= kFileNodes; ++g)
        get_prev_data_per_guid(map, g, 0)->pm_data[1].xmit_wait = g;
    for (auto _ : state) {
        create_record_file(map, 7, kRecordPath, RECORD_PORT);
        GuidToPrevDataMap* back = new GuidToPrevDataMap();
        uint64_t run = 0;
        read_output_file(back, &run, kRecordPath);
        benchmark::DoNotOptimize(back->size());
        destroy_prev_data(back);
    }
    destroy_prev_data(map);
    unlink(kRecordPath);
    state.SetBytesProcessed(state.iterations() * 2 * (20 + kFileNodes * 44 * 76));
}
BENCHMARK(BM_RecordFile)->Name("record_file_20000_nodes_write_read")->Unit(benchmark::kMillisecond);

void BM_PlainWriteRead(benchmark::State& state)
{
    const size_t size = 20 + kFileNodes * 44 * 76;
    std::vector<char> bytes(size, 'x');
    for (auto _ : state) {
        int fd = open(kRecordPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(write(fd, bytes.data(), size));
        close(fd);
        fd = open(kRecordPath, O_RDONLY);
        benchmark::DoNotOptimize(read(fd, bytes.data(), size));
        close(fd);
    }
    unlink(kRecordPath);
    state.SetBytesProcessed(state.iterations() * 2 * size);
}
BENCHMARK(BM_PlainWriteRead)->Name("baseline_write_read_same_bytes")->Unit(benchmark::kMillisecond);

// Data plug-in callbacks over records that exist after the first sweep:
// the cable record of each of the 10,000 ports, the PCI record of one
// position per port. Against a bare two-level map lookup plus a copy of the
// host record into a record of the cache's size.
void StartDataPlugins()
{
    static const bool started = [] {
        init_cable_plugin();
        init_pci_plugin();
        init_iter_cable_plugin(2, {});
        init_iter_pci_plugin(2);
        return true;
    }();
    benchmark::DoNotOptimize(started);
}

// The host's cable records, as in a sweep.
struct CableRecords {
    fabsweep::Record cable{883}, module{41}, flags{23};
    CableRecords()
    {
        cable.PutText(0, "VENDOR", 32);
        cable.PutText(404, "45C", 32);
    }
    void Fill(const fabsweep::Record& handle) const
    {
        on_cable_data2(reinterpret_cast<const counters_src_t*>(handle.data()), cable.data(), module.data(),
                       flags.data());
    }
};

template <bool Cable> void BM_DataPluginCallback(benchmark::State& state)
{
    Fabric& f = Fabric::Get();
    StartDataPlugins();
    const CableRecords records;
    fabsweep::Record mpcnt(98);
    mpcnt.Put<uint8_t>(72, 5);
    mpcnt.Put<uint8_t>(73, 3);
    std::vector<pci_src_t> positions;
    for (const auto& h : f.handles) {
        const auto* port = reinterpret_cast<const counters_src_t*>(h.data());
        positions.push_back(pci_src_t{port->node_guid, 0, static_cast<uint8_t>(port->port_num), 0});
    }
    auto call = [&](size_t i) {
        if constexpr (Cable)
            records.Fill(f.handles[i]);
        else
            on_pci_mpcnt(&positions[i], reinterpret_cast<const pci_mpcnt_t*>(mpcnt.data()));
    };
    for (size_t i = 0; i < f.handles.size(); ++i)
        call(i); // the first sweep creates the records
    size_t i = 0;
    const uint64_t allocations = g_allocations.load();
    for (auto _ : state) {
        call(i);
        if (++i == f.handles.size()) i = 0;
    }
    state.counters["allocations"] = static_cast<double>(g_allocations.load() - allocations);
}
BENCHMARK(BM_DataPluginCallback<true>)->Name("on_cable_data2");
BENCHMARK(BM_DataPluginCallback<false>)->Name("on_pci_mpcnt");

template <size_t Size, size_t RecordSize> void BM_PluginMapLookupAndCopy(benchmark::State& state)
{
    std::map<uint64_t, std::map<uint16_t, std::vector<uint8_t>>> cache;
    for (uint64_t n = 0; n < kNodes; ++n)
        for (uint16_t p = 1; p <= kPortsPerNode; ++p)
            cache[0x10000 + n][p].resize(RecordSize);
    uint8_t record[Size] = {1};
    size_t i = 0;
    for (auto _ : state) {
        const uint64_t guid = 0x10000 + i / kPortsPerNode;
        const uint16_t port = static_cast<uint16_t>(i % kPortsPerNode + 1);
        memcpy(cache.find(guid)->second.find(port)->second.data() + RecordSize - Size, record, Size);
        benchmark::ClobberMemory();
        if (++i == kNodes * kPortsPerNode) i = 0;
    }
}
BENCHMARK(BM_PluginMapLookupAndCopy<947, 1131>)->Name("baseline_map_lookup_memcpy_947_of_1131");
BENCHMARK(BM_PluginMapLookupAndCopy<98, 609>)->Name("baseline_map_lookup_memcpy_98_of_609");

// The cable iteration end over 10,000 records refilled in every iteration
// (all written), against writing the same records one by one with
// zur_api_write_event_ts. With a non-empty skip map the end forces a page
// after every record.
template <bool Skipping> void BM_CableEnd(benchmark::State& state)
{
    Fabric& f = Fabric::Get();
    StartDataPlugins();
    const CableRecords records;
    fabprobe_skip_map_t skip_map;
    if (Skipping) skip_map[1] = false; // no such node: every node is still written
    uint64_t timestamp = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        init_iter_cable_plugin(++timestamp, {});
        for (const auto& h : f.handles)
            records.Fill(h);
        state.ResumeTiming();
        export_cable_plugin_end(skip_map);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.handles.size()));
}
BENCHMARK(BM_CableEnd<false>)->Name("export_cable_plugin_end_10000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CableEnd<true>)->Name("export_cable_plugin_end_10000_skip_map")->Unit(benchmark::kMillisecond);

void BM_CableWriteEventLoop(benchmark::State& state)
{
    Fabric& f = Fabric::Get();
    StartDataPlugins();
    const CableRecords records;
    init_iter_cable_plugin(1000, {});
    for (const auto& h : f.handles)
        records.Fill(h);
    cableinfo_context_t* ctx = export_api_get_cable_context();
    const uint8_t type_index = *static_cast<const uint8_t*>(ctx->provider->data);
    std::vector<const collected_cable_data_t*> cached;
    for (const auto& [guid, ports] : *(*ctx->type_to_guid_data)[ZUR_PORT_DATA_PORTS])
        for (const auto& [number, record] : *ports)
            cached.push_back(record);
    for (auto _ : state) {
        for (const collected_cable_data_t* record : cached)
            zur_api_write_event_ts(ctx->events_context, record, record->timestamp, type_index, 1);
        zur_api_force_write(ctx->events_context);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cached.size()));
}
BENCHMARK(BM_CableWriteEventLoop)->Name("baseline_write_event_ts_10000_cable")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    destroy_cable_plugin();
    destroy_pci_plugin();
    export_api_finalize();
    benchmark::Shutdown();
    return 0;
}
