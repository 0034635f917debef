// Register and module page callbacks of one port against what they stand
// for: the port lookup under the lock plus a copy of the page into its
// section. Heap allocations in the measured loop are counted.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "allocation_counter.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_pemi.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabprobe/export_api/fabprobe_serdes.h"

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
    Fixture()
    {
        // Static storage gives mkdtemp a writable array, which it changes in place to the real
        // directory name.
        static char root[] = "/tmp/fabprobe_register_bench_XXXXXX";
        // Set before export_api_init, so the directory is already in place when the API starts.
        setenv("ZUR_DATA_ROOT", mkdtemp(root), 1);
        export_api_init();
        // Clears the fields that are not set below, so the handle has no stray bytes.
        memset(&port, 0, sizeof(port));
        port.node_guid = 0x200;
        port.port_num = 1;
        port.node_type = 2;
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        // Creates the port's entry up front. LookupAndCopy asks with DATA_PERMISSION_READ and uses
        // the result unchecked, so it relies on this step.
        collected_data_ext_t* ext = get_data_dst(&port, DATA_PERMISSION_CREATE);
        set_source_info(ext, &port);
    }
};

Fixture& Get()
{
    // Built on first use and shared, so the API is initialized once however many benchmarks run.
    static Fixture f;
    return f;
}

template <typename T> T Filled()
{
    T page;
    // Writes raw bytes over the object, so T must be a plain register page without pointers or
    // constructors to preserve.
    memset(static_cast<void*>(&page), 0x21, sizeof(page));
    return page;
}

// What a callback cannot avoid: the lookup under the lock and one copy.
template <typename T> void LookupAndCopy(benchmark::State& state, uint8_t* collected_data_ext_t::*member)
{
    Fixture& f = Get();
    const T page = Filled<T>();
    for (auto _ : state) {
        // Taken anew in each iteration, so the baseline includes locking and unlocking.
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        collected_data_ext_t* ext = get_data_dst(&f.port, DATA_PERMISSION_READ);
        // The member pointer selects the section, which must hold at least sizeof(T) bytes.
        memcpy(ext->*member, &page, sizeof(page));
        benchmark::DoNotOptimize(ext->*member);
    }
}

template <typename F> void Counted(benchmark::State& state, F&& call)
{
    call(); // plans are resolved on first use
    // Read after the first call, so what that call allocates is left out.
    const uint64_t allocations = g_allocations.load();
    for (auto _ : state)
        call();
    // A total for the run, not a rate: one allocation per call over 1,000 iterations shows as
    // 1000.
    state.counters["allocations"] = static_cast<double>(g_allocations.load() - allocations);
}

void BM_OnSlrp(benchmark::State& state)
{
    Fixture& f = Get();
    const slrp_16nm page = Filled<slrp_16nm>();
    slrp_reg reg{};
    Counted(state, [&] {
        // Cycles through lanes 0 to 3. The untimed first call uses lane 1, and the timed ones go
        // on with 2, 3, 0.
        reg.lane = (reg.lane + 1) & 3;
        on_slrp(&f.port, &reg, nullptr, &page);
    });
}
BENCHMARK(BM_OnSlrp);

void BM_LookupAndCopySlrp(benchmark::State& state)
{
    LookupAndCopy<slrp_16nm>(state, &collected_data_ext_t::zur_slrp16);
}
BENCHMARK(BM_LookupAndCopySlrp);

void BM_OnSltrPnd(benchmark::State& state)
{
    Fixture& f = Get();
    const sltr_periodic_non_destructive page = Filled<sltr_periodic_non_destructive>();
    sltr_reg reg{};
    Counted(state, [&] {
        // Alternates between lanes 1 and 0, starting with 1 in the untimed call.
        reg.lane ^= 1;
        on_sltr_pnd(&f.port, &reg, &page);
    });
}
BENCHMARK(BM_OnSltrPnd);

void BM_LookupAndCopySltrPnd(benchmark::State& state)
{
    LookupAndCopy<sltr_periodic_non_destructive>(state, &collected_data_ext_t::zur_sltr_pnd);
}
BENCHMARK(BM_LookupAndCopySltrPnd);

void BM_OnPemiModuleStatus(benchmark::State& state)
{
    Fixture& f = Get();
    const pemi_Module_Status_Samples page = Filled<pemi_Module_Status_Samples>();
    Counted(state, [&] { on_pemi_module_status_samples(&f.port, 1, &page); });
}
BENCHMARK(BM_OnPemiModuleStatus);

void BM_LookupAndCopyPemiModuleStatus(benchmark::State& state)
{
    LookupAndCopy<pemi_Module_Status_Samples>(state, &collected_data_ext_t::zur_pemi_module_status_samples);
}
BENCHMARK(BM_LookupAndCopyPemiModuleStatus);

void BM_OnPemiSnr(benchmark::State& state)
{
    Fixture& f = Get();
    const pemi_SNR_Samples page = Filled<pemi_SNR_Samples>();
    // Sends the same page with the same arguments each time; this callback has no lookup-and-copy
    // partner here.
    Counted(state, [&] { on_pemi_snr_samples(&f.port, 2, &page); });
}
BENCHMARK(BM_OnPemiSnr);

} // namespace
