// Generated layouts against their peers: SMP_PortInfo unpack and pack
// against libibmad decoding and encoding the same fields; a vendor MAD with
// its diagnostic pages 0 and 1 against memcpy and a hand-written byte swap;
// the diagnostic data dump against fprintf of the same lines. Every layout
// benchmark also counts heap allocations, which must stay at zero.
#include <benchmark/benchmark.h>
#include <byteswap.h>
#include <infiniband/mad.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "packets/layouts/mad_envelopes.h"
#include "packets/layouts/smp_node_port.h"
#include "packets/layouts/vs_diagnostic_data.h"

namespace {

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = uint8_t(i * 37 + 11);
    }
    return b;
}

void CountAllocations(benchmark::State& state, uint64_t before)
{
    uint64_t allocations = g_allocations.load() - before;
    state.counters["allocs"] = double(allocations);
    if (allocations != 0) {
        state.SkipWithError("a layout call allocated");
    }
}

void BM_PortInfo_Layout(benchmark::State& state)
{
    std::vector<uint8_t> in = Pattern(64), out(64, 0);
    SMP_PortInfo r;
    uint64_t before = g_allocations.load();
    for (auto _ : state) {
        SMP_PortInfo_unpack(&r, in.data());
        benchmark::DoNotOptimize(r);
        SMP_PortInfo_pack(&r, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_PortInfo_Layout);

void BM_PortInfo_Ibmad(benchmark::State& state)
{
    std::vector<uint8_t> in = Pattern(64), out(64, 0);
    std::vector<MAD_FIELDS> fields;
    for (int f = IB_PORT_FIRST_F; f < IB_PORT_LAST_F; ++f) {
        fields.push_back(MAD_FIELDS(f));
    }
    for (MAD_FIELDS f : {IB_PORT_CAPMASK2_F, IB_PORT_LINK_SPEED_EXT_ACTIVE_F,
                         IB_PORT_LINK_SPEED_EXT_SUPPORTED_F, IB_PORT_LINK_SPEED_EXT_ENABLED_F}) {
        fields.push_back(f);
    }
    uint64_t values[64];
    for (auto _ : state) {
        for (size_t i = 0; i < fields.size(); ++i) {
            values[i] = 0;
            mad_decode_field(in.data(), fields[i], &values[i]);
        }
        benchmark::DoNotOptimize(values);
        for (size_t i = 0; i < fields.size(); ++i) {
            mad_encode_field(out.data(), fields[i], &values[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["fields"] = double(fields.size());
}
BENCHMARK(BM_PortInfo_Ibmad);

void BM_DiagnosticPages_Layout(benchmark::State& state)
{
    std::vector<uint8_t> mad = Pattern(256);
    MAD_VendorSpec env;
    VS_DiagnosticData dd;
    VS_DC_TransportErrorsAndFlowsV2 page0;
    VS_DC_Page1LatestVersion page1;
    uint64_t before = g_allocations.load();
    for (auto _ : state) {
        MAD_VendorSpec_unpack(&env, mad.data());
        VS_DiagnosticData_unpack(&dd, mad.data() + 32);
        VS_DC_TransportErrorsAndFlowsV2_unpack(&page0, dd.data_set.gen_set.data);
        VS_DC_Page1LatestVersion_unpack(&page1, dd.data_set.gen_set.data);
        benchmark::DoNotOptimize(env);
        benchmark::DoNotOptimize(page0);
        benchmark::DoNotOptimize(page1);
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_DiagnosticPages_Layout);

void BM_DiagnosticPages_MemcpySwap(benchmark::State& state)
{
    std::vector<uint8_t> mad = Pattern(256);
    uint8_t copy[256];
    uint32_t counters[71];
    for (auto _ : state) {
        memcpy(copy, mad.data(), sizeof copy);
        benchmark::DoNotOptimize(copy);
        const uint8_t* set = copy + 40;
        for (int i = 0; i < 31; ++i) {
            uint32_t v;
            memcpy(&v, set + 4 * i, 4);
            counters[i] = bswap_32(v);
        }
        for (int i = 0; i < 40; ++i) {
            uint32_t v;
            memcpy(&v, set + 4 * i, 4);
            counters[31 + i] = bswap_32(v);
        }
        benchmark::DoNotOptimize(counters);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DiagnosticPages_MemcpySwap);

void BM_DiagnosticDump_Layout(benchmark::State& state)
{
    std::vector<uint8_t> mad = Pattern(256);
    VS_DiagnosticData dd;
    VS_DiagnosticData_unpack(&dd, mad.data() + 32);
    FILE* null = fopen("/dev/null", "w");
    VS_DiagnosticData_dump(&dd, null); // the stream's buffer is allocated on first use
    uint64_t before = g_allocations.load();
    for (auto _ : state) {
        VS_DiagnosticData_dump(&dd, null);
    }
    CountAllocations(state, before);
    fclose(null);
}
BENCHMARK(BM_DiagnosticDump_Layout);

// The same number of lines and conversions, written straight.
void BM_DiagnosticDump_Fprintf(benchmark::State& state)
{
    std::vector<uint8_t> mad = Pattern(256);
    VS_DiagnosticData dd;
    VS_DiagnosticData_unpack(&dd, mad.data() + 32);
    const uint32_t* words = reinterpret_cast<const uint32_t*>(dd.data_set.gen_set.data);
    FILE* null = fopen("/dev/null", "w");
    for (auto _ : state) {
        fprintf(null, "======== VS_DiagnosticData ========\n");
        fprintf(null, "CurrentRevision      : 0x%x\n", dd.CurrentRevision);
        fprintf(null, "BackwardRevision     : 0x%x\n", dd.BackwardRevision);
        fprintf(null, "data_set:\n\t======== DD_set ========\n");
        const int rows[] = {31, 40, 17};
        for (int page = 0; page < 3; ++page) {
            fprintf(null, "\tPage:\n\t\t======== Page ========\n");
            for (int i = 0; i < rows[page]; ++i) {
                fprintf(null, "\t\t%-20s : 0x%08x\n", "counter", words[i]);
            }
        }
        fprintf(null, "\tgen_set:\n\t\t======== DataBuffer ========\n");
        for (int i = 0; i < 216; ++i) {
            fprintf(null, "\t\tdata_%03d            : 0x%x\n", i, dd.data_set.gen_set.data[i]);
        }
    }
    fclose(null);
}
BENCHMARK(BM_DiagnosticDump_Fprintf);

} // namespace
