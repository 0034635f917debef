// The kind-1 data callback (its whole run holds zur_api_data_write_lock),
// against a copy of the record it writes; and a host sweep with and
// without a peer sending 10,000 records/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "counters/zur_api_context_impl.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabprobe/export_api/fabprobe_port_counters.h"
#include "fabprobe/export_api/fabprobe_transfer.h"

// The host tool's typed lookups: defaults, and data files written only
// when ZUR_FILE_WRITE_ENABLED is set (a page per record fills the disk).
bool get_bool_from_env(const char*, bool default_value)
{
    return default_value;
}
int get_int_from_env(const char* name, int default_value)
{
    if (strcmp(name, "ZUR_FILE_WRITE_ENABLED") == 0) return getenv(name) ? atoi(getenv(name)) : 0;
    return default_value;
}

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
    std::vector<uint8_t> block;
    uint8_t id[16] = {};
    std::string root;
    Fixture()
    {
        char pattern[] = "/tmp/fabprobe_transfer_bench_XXXXXX";
        root = mkdtemp(pattern);
        setenv("ZUR_DATA_ROOT", root.c_str(), 1);
        export_api_init();
        // Past iteration 0, so fresh ports do not count as swept.
        init_iter_pm_plugin(1000, {});
        internal_zur_api_get_counters_schema_id(global_context_api_export->api_context, id);
        // Puts the same id into the global context, so the id that Send() passes matches the one
        // held there.
        memcpy(global_context_api_export->counters_schema_id, id, sizeof(id));
        // A scratch context, used only to have the library lay out a genuine record that can be
        // copied as the block to send.
        zur_api_context_t* writer = create_event_context(0xfeed);
        uint32_t size = 0;
        void* record = zur_api_get_counters_buffer(writer, 1, &size);
        memset(record, 0x5a, size);
        const auto* page = reinterpret_cast<const uint8_t*>(writer->current_page);
        // Takes everything between the page header and the fill mark, including whatever the
        // library put in front of the record. It must run before the next line moves that mark.
        block.assign(page + ZUR_DATA_PAGE_HEADER_SIZE, page + writer->current_page->filled_bytes);
        // Makes the page look empty again before its context is destroyed.
        writer->current_page->filled_bytes = ZUR_DATA_PAGE_HEADER_SIZE;
        zur_api_destroy_context(writer);
    }
    ~Fixture()
    {
        // The API is shut down before its directory is deleted. The error_code overload keeps
        // remove_all from reporting a failure by throwing in a destructor.
        export_api_finalize();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    bool Send(uint64_t guid, uint16_t port) const
    {
        return export_api_port_counters_dt_data_callback(guid, port, id, 1,
                                                         static_cast<uint32_t>(block.size()), block.data());
    }
};

Fixture& Get()
{
    static Fixture f;
    return f;
}

void BM_DataCallback(benchmark::State& state)
{
    Fixture& f = Get();
    std::vector<double> us;
    uint64_t n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Uses 64 ports in turn. As 8 divides 64, a GUID always comes with the same port: n = 9
        // and n = 73 both give 0x5009 and port 2.
        benchmark::DoNotOptimize(f.Send(0x5000 + n % 64, static_cast<uint16_t>(1 + n % 8)));
        // Storing the sample falls outside its own interval but inside the benchmark's time, so
        // the reported mean is slightly above the samples.
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        ++n;
    }
    std::sort(us.begin(), us.end());
    // With 1,000 samples this picks index 990 of the sorted list; the index stays below the size
    // for any count.
    state.counters["p99_us"] = us.empty() ? 0 : us[us.size() * 99 / 100];
}
BENCHMARK(BM_DataCallback)->Unit(benchmark::kMicrosecond);

void BM_CopyRecord(benchmark::State& state)
{
    Fixture& f = Get();
    std::vector<uint8_t> page(f.block.size());
    for (auto _ : state) {
        memcpy(page.data(), f.block.data(), f.block.size());
        // Makes the compiler treat the copied bytes as read, so the memcpy is not removed.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyRecord)->Unit(benchmark::kMicrosecond);

// One sweep of 16 nodes × 8 ports; the argument is the peer's records/s.
void BM_SweepWithPeer(benchmark::State& state)
{
    Fixture& f = Get();
    const int64_t rate = state.range(0);
    std::atomic<bool> stop{false};
    std::thread peer;
    // A rate of 0 starts no thread, which also avoids dividing by zero below. A rate of 10,000
    // gives a step of 100,000 ns.
    if (rate > 0)
        peer = std::thread([&] {
            const auto step = std::chrono::nanoseconds(1000000000 / rate);
            auto next = Clock::now();
            for (uint64_t n = 0; !stop.load(); ++n) {
                // These GUIDs, 0x6000 to 0x603f, do not overlap those of the sweep, so the two
                // sides do not update the same ports.
                f.Send(0x6000 + n % 64, static_cast<uint16_t>(1 + n % 8));
                // Advances a fixed schedule instead of sleeping for a step after each send. After
                // a delay the peer sends without pause until it has caught up.
                next += step;
                std::this_thread::sleep_until(next);
            }
        });
    std::vector<uint8_t> pc(60);
    uint64_t sweep = 0;
    for (auto _ : state) {
        init_iter_pm_plugin(++sweep * 1000, {});
        for (uint64_t g = 0x7000; g < 0x7010; ++g)
            for (uint16_t p = 1; p <= 8; ++p) {
                counters_src_t h;
                memset(&h, 0, sizeof(h));
                h.node_guid = g;
                h.port_num = p;
                h.node_type = 1;
                on_port_counters(&h, pc.data());
            }
        fabprobe_skip_map_t skip;
        export_api_end(skip);
    }
    // Must come before join, or the peer would never leave its loop. The join in turn must come
    // before the locals that the thread holds by reference go away.
    stop = true;
    if (peer.joinable()) peer.join();
}
// Real time is used because waiting for a lock costs wall time that CPU time would hide.
BENCHMARK(BM_SweepWithPeer)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
