// Generated layouts against their peers: SMP_PortInfo unpack and pack
// against libibmad decoding and encoding the same fields; a vendor MAD with
// its diagnostic pages 0 and 1 against memcpy and a hand-written byte swap;
// the diagnostic data dump against fprintf of the same lines;
// PM_PortCountersExtended against libibmad; the capture prefix (LRH, GRH,
// BTH, DETH) against hand-written byte stores; the SMP class union's dump
// against fprintf of its lines; the CA congestion log against libibmad; the
// LLR statistics against memcpy and a byte swap; the external packets
// union's dump against fprintf of its lines; the raw register pages against
// memcpy, the PDDR phy info page against a loop of bit pops over its
// fields, and the PDDR module info dump against fprintf of its lines; the
// SLTR and SLRP page unions against memcpy, the SLTR periodic page against
// bit pops over its fields and the SLTR union's dump against fprintf; the
// whole SLTR register (header fields and its page) against memcpy.
// Every layout benchmark also counts heap allocations, which must stay at
// zero.
#include <benchmark/benchmark.h>
#include <byteswap.h>
#include <infiniband/mad.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "fabsweep_plugin/pages/page_unions.h"
#include "fabsweep_plugin/pages/pddr_pages.h"
#include "fabsweep_plugin/pages/ppcnt_groups.h"
#include "fabsweep_plugin/registers/port_registers.h"
#include "fabsweep_plugin/registers/lane_registers.h"
#include "packets/layouts/cc_attributes.h"
#include "packets/layouts/class_unions.h"
#include "packets/layouts/mad_envelopes.h"
#include "packets/layouts/packet_headers.h"
#include "packets/layouts/pm_port_counters.h"
#include "packets/layouts/smp_configuration.h"
#include "packets/layouts/smp_node_port.h"
#include "packets/layouts/vs_diagnostic_data.h"
#include "fabsweep_plugin/registers/access_unions.h"
#include "packets/layouts/vs_general_counters.h"

namespace {

// Times the unpack, pack and dump functions of generated layouts beside baselines that do
// comparable work with libibmad, memcpy, shifts or fprintf. Inputs come from one fixed pattern,
// where byte i is 37 * i + 11 modulo 256 (11, 48, 85 and so on), so runs see the same data.
// UnpackPack, UnpackAlone and LayoutDump are the shared loops of the layout side, and MemcpyPage,
// PopsOver and FprintfDumpLines those of the baselines. The layout loops read a global allocation
// counter after their setup, and CountAllocations turns any growth into an error.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = uint8_t(i * 37 + 11);
    }
    return b;
}

// Compares the global counter with the value the caller read before its loop. Anything allocated
// in between counts, so vectors and streams have to be set up before that reading. The reported
// number is the total of the run, not a figure per iteration, and a single allocation is enough to
// fail.
void CountAllocations(benchmark::State& state, uint64_t before)
{
    uint64_t allocations = g_allocations.load() - before;
    state.counters["allocs"] = double(allocations);
    if (allocations != 0) {
        state.SkipWithError("a layout call allocated");
    }
}

// Unpack then pack of one layout over a patterned buffer of its size.
template <class T, void (*Unpack)(T*, const uint8_t*), void (*Pack)(const T*, uint8_t*), unsigned (*Size)()>
void UnpackPack(benchmark::State& state)
{
    // The layout's own size function sets both buffers, so they follow the layout if it changes.
    std::vector<uint8_t> in = Pattern(Size()), out(Size(), 0);
    T r;
    uint64_t before = g_allocations.load();
    for (auto _ : state) {
        Unpack(&r, in.data());
        // Makes the compiler assume the record was read and changed, so the pack has to load it
        // from memory and cannot reuse values it knows from the unpack.
        benchmark::DoNotOptimize(r);
        Pack(&r, out.data());
        benchmark::DoNotOptimize(out.data());
        // Forces the packed bytes to be really written on each pass.
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
}

// Unpack alone of one layout over a patterned buffer of its size.
template <class T, void (*Unpack)(T*, const uint8_t*), unsigned (*Size)()>
void UnpackAlone(benchmark::State& state)
{
    std::vector<uint8_t> in = Pattern(Size());
    // Left uninitialized, as the unpack fills it before anything reads it.
    T r;
    uint64_t before = g_allocations.load();
    for (auto _ : state) {
        Unpack(&r, in.data());
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
}

void BM_PortInfo_Layout(benchmark::State& state)
{
    UnpackPack<SMP_PortInfo, SMP_PortInfo_unpack, SMP_PortInfo_pack, SMP_PortInfo_size>(state);
}
BENCHMARK(BM_PortInfo_Layout);

void BM_PortInfo_Ibmad(benchmark::State& state)
{
    std::vector<uint8_t> in = Pattern(64), out(64, 0);
    std::vector<MAD_FIELDS> fields;
    // The enumerators of this range are consecutive, and the last one is an end marker, not a
    // field. The four fields added afterwards lie outside the range and are named one by one.
    for (int f = IB_PORT_FIRST_F; f < IB_PORT_LAST_F; ++f) {
        fields.push_back(MAD_FIELDS(f));
    }
    for (MAD_FIELDS f : {IB_PORT_CAPMASK2_F, IB_PORT_LINK_SPEED_EXT_ACTIVE_F,
                         IB_PORT_LINK_SPEED_EXT_SUPPORTED_F, IB_PORT_LINK_SPEED_EXT_ENABLED_F}) {
        fields.push_back(f);
    }
    // Indexed in step with fields, so the list may not grow beyond 64 entries.
    uint64_t values[64];
    for (auto _ : state) {
        for (size_t i = 0; i < fields.size(); ++i) {
            // libibmad stores 32 bits for a narrow field and 64 bits only for a wide one. Clearing
            // the slot first keeps old bytes out of the upper half.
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
        // The diagnostic data starts at byte 32 of the 256-byte MAD.
        VS_DiagnosticData_unpack(&dd, mad.data() + 32);
        // Both pages are decoded from the same data bytes, so one buffer serves as page 0 and as
        // page 1.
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
        // Byte 40 is 8 bytes into the diagnostic data that the layout version unpacks from byte
        // 32. Both loops start here, since the two pages share these bytes.
        const uint8_t* set = copy + 40;
        for (int i = 0; i < 31; ++i) {
            uint32_t v;
            // Copying into a local avoids an unaligned or wrongly typed read through a cast
            // pointer, and compilers turn it into a plain load.
            memcpy(&v, set + 4 * i, 4);
            counters[i] = bswap_32(v);
        }
        for (int i = 0; i < 40; ++i) {
            uint32_t v;
            memcpy(&v, set + 4 * i, 4);
            // Page 1 goes behind the 31 counters of page 0, into slots 31 to 70, which fills the
            // array of 71.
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
    // Writing to the null device leaves the formatting cost in the measurement and keeps disk
    // speed out of it.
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
    // The words are printed as they lie in memory, without a byte swap, because only the number of
    // conversions matters here.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(dd.data_set.gen_set.data);
    FILE* null = fopen("/dev/null", "w");
    for (auto _ : state) {
        fprintf(null, "======== VS_DiagnosticData ========\n");
        fprintf(null, "CurrentRevision      : 0x%x\n", dd.CurrentRevision);
        fprintf(null, "BackwardRevision     : 0x%x\n", dd.BackwardRevision);
        fprintf(null, "data_set:\n\t======== DD_set ========\n");
        // Each page starts again at the first word, and the longest reads 40 words or 160 of the
        // 216 data bytes. Together with the headers and the byte lines, one pass writes 5 + 94 +
        // 218 = 317 lines.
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

void BM_PortCountersExtended_Layout(benchmark::State& state)
{
    UnpackPack<PM_PortCountersExtended, PM_PortCountersExtended_unpack, PM_PortCountersExtended_pack,
               PM_PortCountersExtended_size>(state);
}
BENCHMARK(BM_PortCountersExtended_Layout);

void BM_PortCountersExtended_Ibmad(benchmark::State& state)
{
    std::vector<uint8_t> in = Pattern(184), out(184, 0);
    // Lists 25 fields, which fit the 32 value slots below.
    const MAD_FIELDS fields[] = {
        IB_PC_EXT_PORT_SELECT_F,    IB_PC_EXT_COUNTER_SELECT_F, IB_PC_EXT_COUNTER_SELECT2_F,
        IB_PC_EXT_XMT_BYTES_F,      IB_PC_EXT_RCV_BYTES_F,      IB_PC_EXT_XMT_PKTS_F,
        IB_PC_EXT_RCV_PKTS_F,       IB_PC_EXT_XMT_UPKTS_F,      IB_PC_EXT_RCV_UPKTS_F,
        IB_PC_EXT_XMT_MPKTS_F,      IB_PC_EXT_RCV_MPKTS_F,      IB_PC_EXT_ERR_SYM_F,
        IB_PC_EXT_LINK_RECOVERS_F,  IB_PC_EXT_LINK_DOWNED_F,    IB_PC_EXT_ERR_RCV_F,
        IB_PC_EXT_ERR_PHYSRCV_F,    IB_PC_EXT_ERR_SWITCH_REL_F, IB_PC_EXT_XMT_DISCARDS_F,
        IB_PC_EXT_ERR_XMTCONSTR_F,  IB_PC_EXT_ERR_RCVCONSTR_F,  IB_PC_EXT_ERR_LOCALINTEG_F,
        IB_PC_EXT_ERR_EXCESS_OVR_F, IB_PC_EXT_VL15_DROPPED_F,   IB_PC_EXT_XMT_WAIT_F,
        IB_PC_EXT_QP1_DROP_F,
    };
    uint64_t values[32];
    for (auto _ : state) {
        for (size_t i = 0; i < std::size(fields); ++i) {
            values[i] = 0;
            mad_decode_field(in.data(), fields[i], &values[i]);
        }
        benchmark::DoNotOptimize(values);
        for (size_t i = 0; i < std::size(fields); ++i) {
            mad_encode_field(out.data(), fields[i], &values[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["fields"] = double(std::size(fields));
}
BENCHMARK(BM_PortCountersExtended_Ibmad);

// Input shared by both capture prefix benchmarks, so that they encode the same numbers. Values are
// kept in host order, and each fits the width it has in the packet, such as 20 bits for flowlabel
// and 24 bits for psn.
struct PrefixValues {
    uint8_t vl = 3, sl = 5, lnh = 3, ipver = 6, tclass = 0x3C, nxthdr = 0x1B, hoplmt = 0x40, opcode = 0x64;
    uint16_t dlid = 0x1234, slid = 0x0042, pktlen = 82, paylen = 280, pkey = 0xFFFF;
    uint32_t flowlabel = 0xABCDE, destqp = 1, psn = 0x654321, qkey = 0x80010000, srcqp = 0x203;
    uint32_t sgid[4] = {0xFE800000, 0, 0x0002C903, 0x00A1B2C3},
             dgid[4] = {0xFE800000, 0, 0x0002C903, 0x00D4E5F6};
};

// The 68-byte prefix of a capture record with a GRH, through the packs; the
// records hold the values as the hand-written form's struct does.
void BM_CapturePrefix_Layout(benchmark::State& state)
{
    PrefixValues v;
    IB_LRH lrh{};
    IB_GRH grh{};
    IB_BTH bth{};
    IB_DETH deth{};
    lrh.Vl = v.vl;
    lrh.Sl = v.sl;
    lrh.LNH = v.lnh;
    lrh.DLID = v.dlid;
    lrh.PktLen = v.pktlen;
    lrh.SLID = v.slid;
    grh.IPVer = v.ipver;
    grh.TClass = v.tclass;
    grh.FlowLabel = v.flowlabel;
    grh.PayLen = v.paylen;
    grh.NxtHdr = v.nxthdr;
    grh.HopLmt = v.hoplmt;
    memcpy(grh.SGID.DWord, v.sgid, sizeof v.sgid);
    memcpy(grh.DGID.DWord, v.dgid, sizeof v.dgid);
    bth.OpCode = v.opcode;
    // The top bit of the key is the membership and the lower 15 bits are the base, so 0xFFFF
    // splits into 1 and 0x7FFF.
    bth.P_Key.Membership_Type = uint8_t(v.pkey >> 15);
    bth.P_Key.P_KeyBase = uint16_t(v.pkey & 0x7FFF);
    bth.DestQP = v.destqp;
    bth.PSN = v.psn;
    deth.Q_Key = v.qkey;
    deth.SrcQP = v.srcqp;
    uint8_t out[68];
    uint64_t before = g_allocations.load();
    for (auto _ : state) {
        // The records are filled with constants. Without these four calls the compiler could work
        // out the packed bytes ahead of time and leave nothing to measure.
        benchmark::DoNotOptimize(lrh);
        benchmark::DoNotOptimize(grh);
        benchmark::DoNotOptimize(bth);
        benchmark::DoNotOptimize(deth);
        // The headers follow each other without gaps: 8 bytes of LRH, 40 of GRH, 12 of BTH and 8
        // of DETH make the 68 bytes of the buffer.
        IB_LRH_pack(&lrh, out);
        IB_GRH_pack(&grh, out + 8);
        IB_BTH_pack(&bth, out + 48);
        IB_DETH_pack(&deth, out + 60);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_CapturePrefix_Layout);

// Stores the high byte first, whatever the host's byte order, so 0x1234 becomes 12 34.
void Be16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Writes the low 24 bits with the highest byte first and drops anything above them. 0x654321
// becomes 65 43 21.
void Be24(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}

// Swaps the whole word and stores it at once, which gives network order on a little-endian host.
// The memcpy allows p to be unaligned.
void Be32(uint8_t* p, uint32_t v)
{
    uint32_t be = bswap_32(v);
    memcpy(p, &be, 4);
}

// The same bytes written by hand: the limit.
void BM_CapturePrefix_Hand(benchmark::State& state)
{
    PrefixValues v;
    uint8_t out[68];
    for (auto _ : state) {
        benchmark::DoNotOptimize(v);
        out[0] = uint8_t(v.vl << 4);
        // Two four-bit values share this byte: sl 5 and lnh 3 give 0x53.
        out[1] = uint8_t(v.sl << 4 | v.lnh);
        Be16(out + 2, v.dlid);
        // The length field has 11 bits, and the mask keeps a larger value out of the bits above
        // it.
        Be16(out + 4, v.pktlen & 0x7FF);
        Be16(out + 6, v.slid);
        // Packs 4 bits of version, 8 of traffic class and 20 of flow label into one word. The
        // values 6, 0x3C and 0xABCDE give 0x63CABCDE.
        Be32(out + 8, uint32_t(v.ipver) << 28 | uint32_t(v.tclass) << 20 | (v.flowlabel & 0xFFFFF));
        Be16(out + 12, v.paylen);
        out[14] = v.nxthdr;
        out[15] = v.hoplmt;
        // Fills both addresses in one loop, sgid into bytes 16 to 31 and dgid into bytes 32 to 47.
        for (int i = 0; i < 4; ++i) {
            Be32(out + 16 + 4 * i, v.sgid[i]);
            Be32(out + 32 + 4 * i, v.dgid[i]);
        }
        out[48] = v.opcode;
        // The buffer is never initialized, so the bytes that carry no value, here and at 52, 56
        // and 64, need an explicit zero.
        out[49] = 0;
        Be16(out + 50, v.pkey);
        out[52] = 0;
        Be24(out + 53, v.destqp);
        out[56] = 0;
        Be24(out + 57, v.psn);
        Be32(out + 60, v.qkey);
        out[64] = 0;
        Be24(out + 65, v.srcqp);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CapturePrefix_Hand);

// A union record on the heap, its storage patterned.
template <class T> T* PatternRecord()
{
    // The caller owns the record and releases it with free. No constructor runs and the bytes are
    // copied in directly, so T has to be a plain data type. As this is called before the timed
    // loop, its allocations are not counted.
    auto* r = static_cast<T*>(malloc(sizeof(T)));
    std::vector<uint8_t> p = Pattern(sizeof(T));
    memcpy(r, p.data(), sizeof(T));
    return r;
}

// Lines written by one dump of this union. It only scales the reported lines/s and has no
// influence on the loop, so it has to be kept in step with the layout.
constexpr int kSmpMadsLines = 3059;

template <class T>
void LayoutDump(benchmark::State& state, const T* r, void (*dump)(const T*, FILE*), int lines)
{
    FILE* null = fopen("/dev/null", "w");
    dump(r, null); // the stream's buffer is allocated on first use
    uint64_t before = g_allocations.load();
    for (auto _ : state) {
        dump(r, null);
    }
    CountAllocations(state, before);
    // The library multiplies this by the iterations and divides by the time. For 115 lines, 1,000
    // passes in 0.01 s would show as 11.5 million lines per second.
    state.counters["lines/s"] =
        benchmark::Counter(double(lines), benchmark::Counter::kIsIterationInvariantRate);
    fclose(null);
}

void BM_SmpMadsDump_Layout(benchmark::State& state)
{
    SMP_MADS* r = PatternRecord<SMP_MADS>();
    LayoutDump(state, r, SMP_MADS_dump, kSmpMadsLines);
    free(r);
}
BENCHMARK(BM_SmpMadsDump_Layout);

// A dump's own lines, each written by one fprintf with a label and a value
// (headers and member lines as plain strings): the same lines and conversions.
template <class T> void FprintfDumpLines(benchmark::State& state, const T* r, void (*dump)(const T*, FILE*))
{
    char* text = nullptr;
    size_t size = 0;
    // The stream allocates and grows the text itself. Pointer and size are valid once the stream
    // is closed, and the buffer must then be freed here.
    FILE* mem = open_memstream(&text, &size);
    dump(r, mem);
    fclose(mem);
    // For a plain line, label holds the whole text and value is unused.
    struct Line {
        std::string label;
        unsigned long value;
        bool plain;
    };
    std::vector<Line> lines;
    // Splits the text at its newlines and expects the last line to end in one as well. The zero
    // byte that open_memstream keeps after the data stops the loop.
    for (char* p = text; *p;) {
        char* nl = strchr(p, '\n');
        std::string line(p, nl - p);
        size_t colon = line.find(" : ");
        if (colon == std::string::npos) {
            lines.push_back({line, 0, true});
        } else {
            // The label keeps its padding, and the last space before the colon comes back from the
            // format string. Base 0 lets strtoul read hexadecimal and decimal alike, so "0x1f"
            // gives 31, and text that is no number gives 0.
            lines.push_back({line.substr(0, colon), strtoul(line.c_str() + colon + 3, nullptr, 0), false});
        }
        p = nl + 1;
    }
    free(text);
    FILE* null = fopen("/dev/null", "w");
    for (auto _ : state) {
        // The lines were split and parsed beforehand, so this loop contains nothing but the
        // fprintf calls.
        for (const Line& l : lines) {
            if (l.plain) {
                fprintf(null, "%s\n", l.label.c_str());
            } else {
                fprintf(null, "%s : 0x%lx\n", l.label.c_str(), l.value);
            }
        }
    }
    state.counters["lines"] = double(lines.size());
    state.counters["lines/s"] =
        benchmark::Counter(double(lines.size()), benchmark::Counter::kIsIterationInvariantRate);
    fclose(null);
}

void BM_SmpMadsDump_Fprintf(benchmark::State& state)
{
    SMP_MADS* r = PatternRecord<SMP_MADS>();
    FprintfDumpLines(state, r, SMP_MADS_dump);
    free(r);
}
BENCHMARK(BM_SmpMadsDump_Fprintf);

// Lines of one dump of this union, used for the lines/s figure only.
constexpr int kPacketsExternalLines = 8079;

void BM_PacketsExternalDump_Layout(benchmark::State& state)
{
    PACKETS_EXTERNAL* r = PatternRecord<PACKETS_EXTERNAL>();
    LayoutDump(state, r, PACKETS_EXTERNAL_dump, kPacketsExternalLines);
    free(r);
}
BENCHMARK(BM_PacketsExternalDump_Layout);

void BM_PacketsExternalDump_Fprintf(benchmark::State& state)
{
    PACKETS_EXTERNAL* r = PatternRecord<PACKETS_EXTERNAL>();
    FprintfDumpLines(state, r, PACKETS_EXTERNAL_dump);
    free(r);
}
BENCHMARK(BM_PacketsExternalDump_Fprintf);

// The CA congestion log with its 13 events, unpacked.
void BM_CongestionLogCA_Layout(benchmark::State& state)
{
    UnpackAlone<CC_CongestionLogCA, CC_CongestionLogCA_unpack, CC_CongestionLogCA_size>(state);
}
BENCHMARK(BM_CongestionLogCA_Layout);

// libibmad decoding the same fields: the head and six fields per event.
void BM_CongestionLogCA_Ibmad(benchmark::State& state)
{
    std::vector<uint8_t> in = Pattern(CC_CongestionLogCA_size());
    const MAD_FIELDS head[] = {IB_CC_CONGESTION_LOG_LOGTYPE_F, IB_CC_CONGESTION_LOG_CONGESTION_FLAGS_F,
                               IB_CC_CONGESTION_LOG_CA_THRESHOLD_EVENT_COUNTER_F,
                               IB_CC_CONGESTION_LOG_CA_THRESHOLD_CONGESTION_EVENT_MAP_F,
                               IB_CC_CONGESTION_LOG_CA_CURRENT_TIMESTAMP_F};
    const MAD_FIELDS event[] = {IB_CC_CONGESTION_LOG_ENTRY_CA_LOCAL_QP_CN_ENTRY_F,
                                IB_CC_CONGESTION_LOG_ENTRY_CA_REMOTE_QP_NUMBER_CN_ENTRY_F,
                                IB_CC_CONGESTION_LOG_ENTRY_CA_SL_CN_ENTRY_F,
                                IB_CC_CONGESTION_LOG_ENTRY_CA_SERVICE_TYPE_CN_ENTRY_F,
                                IB_CC_CONGESTION_LOG_ENTRY_CA_REMOTE_LID_CN_ENTRY_F,
                                IB_CC_CONGESTION_LOG_ENTRY_CA_TIMESTAMP_CN_ENTRY_F};
    // Room for 5 head fields and 6 fields for each of 13 events, 83 values in all.
    uint32_t values[5 + 13 * 6];
    for (auto _ : state) {
        // Starts at 0 on each pass and runs on through the head and the events, so each field has
        // its own slot.
        size_t k = 0;
        for (MAD_FIELDS f : head) {
            mad_decode_field(in.data(), f, &values[k++]);
        }
        for (int e = 0; e < 13; ++e) {
            for (MAD_FIELDS f : event) {
                // The event fields have offsets relative to one entry, so the buffer pointer moves
                // instead. Entries begin at byte 12 and take 16 bytes each, which puts event 2 at
                // byte 44.
                mad_decode_field(in.data() + 12 + 16 * e, f, &values[k++]);
            }
        }
        benchmark::DoNotOptimize(values);
        benchmark::ClobberMemory();
    }
    state.counters["fields"] = double(std::size(values));
}
BENCHMARK(BM_CongestionLogCA_Ibmad);

void BM_PortLLRStatistics_Layout(benchmark::State& state)
{
    UnpackAlone<VendorSpec_PortLLRStatistics, VendorSpec_PortLLRStatistics_unpack,
                VendorSpec_PortLLRStatistics_size>(state);
}
BENCHMARK(BM_PortLLRStatistics_Layout);

// The limit: the eleven counters (at byte 4 + 8k) by memcpy and a byte swap,
// the select byte and the retransmission rate by hand.
void BM_PortLLRStatistics_MemcpySwap(benchmark::State& state)
{
    std::vector<uint8_t> in = Pattern(VendorSpec_PortLLRStatistics_size());
    // Holds the values in host order, so the baseline ends with usable numbers as the unpack does,
    // and not just a copy of the bytes.
    struct {
        uint8_t reserved2, port_select;
        uint16_t reserved1, max_rate;
        uint64_t counters[11];
    } r;
    for (auto _ : state) {
        const uint8_t* b = in.data();
        r.reserved2 = b[0];
        r.port_select = b[1];
        // Joins two bytes with the high one first. The pattern has 0x55 and 0x7A here, which gives
        // 0x557A.
        r.reserved1 = uint16_t(b[2] << 8 | b[3]);
        // The last counter, k = 10, covers bytes 84 to 91.
        for (int k = 0; k < 11; ++k) {
            uint64_t v;
            memcpy(&v, b + 4 + 8 * k, 8);
            r.counters[k] = bswap_64(v);
        }
        r.max_rate = uint16_t(b[94] << 8 | b[95]);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PortLLRStatistics_MemcpySwap);

// A template instance can be registered directly. The name replaces the long template expression
// in the report.
BENCHMARK(UnpackPack<pddr_RAW_page_data, pddr_RAW_page_data_unpack, pddr_RAW_page_data_pack,
                     pddr_RAW_page_data_size>)
    ->Name("BM_PddrRawPage_Layout");
BENCHMARK(UnpackPack<ppcnt_RAW_page_data, ppcnt_RAW_page_data_unpack, ppcnt_RAW_page_data_pack,
                     ppcnt_RAW_page_data_size>)
    ->Name("BM_PpcntRawPage_Layout");

// The limit of a raw page: its bytes in and out.
void MemcpyPage(benchmark::State& state, size_t size)
{
    std::vector<uint8_t> in = Pattern(size), out(size, 0);
    // Fixed at 256 bytes, so size may not exceed that. The callers pass 148, 212 and 220.
    uint8_t r[256];
    for (auto _ : state) {
        memcpy(r, in.data(), size);
        // Keeps the compiler from joining the two copies into one from in to out.
        benchmark::DoNotOptimize(r);
        memcpy(out.data(), r, size);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_RawPage_Memcpy(benchmark::State& state)
{
    MemcpyPage(state, 212);
}
BENCHMARK(BM_RawPage_Memcpy);

BENCHMARK(UnpackAlone<pddr_phy_info_page, pddr_phy_info_page_unpack, pddr_phy_info_page_size>)
    ->Name("BM_PddrPhyInfo_Layout");

// What generated code cannot beat without a fast path: one runtime pop per
// value at the page's offsets and widths (array elements one by one).
void PopsOver(benchmark::State& state, const char* file, const char* layout, size_t size)
{
    // Offsets and widths from the page's data file, elements expanded.
    std::vector<std::pair<uint32_t, uint32_t>> fields;
    // The directory comes from a macro set by the build, and the file is read when the benchmark
    // runs. If it cannot be opened, the parse below finds no input and throws.
    std::ifstream data(std::string(ZUR_BENCH_PAGES_DIR "/") + file);
    const nlohmann::json doc = nlohmann::json::parse(data);
    for (const auto& lay : doc.at("layouts")) {
        if (lay.at("name") != layout) continue;
        for (const auto& f : lay.at("fields")) {
            // A field without a count is a single value. An array is spread out, so offset 64 with
            // 16 bits and count 3 becomes offsets 64, 80 and 96.
            const uint32_t bits = f.at("bits"), count = f.value("count", 1);
            for (uint32_t i = 0; i < count; ++i)
                fields.emplace_back(f.at("offset").get<uint32_t>() + i * bits, bits);
        }
    }
    std::vector<uint8_t> in = Pattern(size);
    // One 32-bit slot for each value, so the fields read this way may be at most 32 bits wide.
    std::vector<uint32_t> values(fields.size());
    for (auto _ : state) {
        for (size_t i = 0; i < fields.size(); ++i) {
            const auto [offset, bits] = fields[i];
            // Offsets are in bits in both calls, but the integer pop takes its width in bytes,
            // hence the 4 for a full 32-bit value.
            values[i] = bits == 32 ? uint32_t(rgd2c_pop_integer_from_buff(in.data(), offset, 4))
                                   : rgd2c_pop_bits_from_buff(in.data(), offset, bits);
        }
        benchmark::DoNotOptimize(values);
        benchmark::ClobberMemory();
    }
    state.counters["values"] = double(fields.size());
}

void BM_PddrPhyInfo_Pops(benchmark::State& state)
{
    PopsOver(state, "pddr_pages.json", "pddr_phy_info_page", 212);
}
BENCHMARK(BM_PddrPhyInfo_Pops);

void BM_PddrModuleInfoDump_Layout(benchmark::State& state)
{
    std::vector<uint8_t> in = Pattern(212);
    pddr_module_info m;
    pddr_module_info_unpack(&m, in.data());
    // The record is decoded once outside the loop, so only the dump is timed. The 115 is the
    // number of lines it writes and feeds the lines/s figure.
    LayoutDump(state, &m, pddr_module_info_dump, 115);
}
BENCHMARK(BM_PddrModuleInfoDump_Layout);

// The same 115 lines written straight: 110 numbers (21 of them named) and
// four texts.
void BM_PddrModuleInfoDump_Fprintf(benchmark::State& state)
{
    std::vector<uint8_t> in = Pattern(212);
    pddr_module_info m;
    pddr_module_info_unpack(&m, in.data());
    FILE* null = fopen("/dev/null", "w");
    for (auto _ : state) {
        fprintf(null, "======== pddr_module_info ========\n");
        // Takes its numbers straight from the patterned bytes, since only the cost of formatting
        // them counts.
        for (int i = 0; i < 89; ++i) {
            fprintf(null, "%-20s : 0x%x\n", "cable_field", in[i]);
        }
        for (int i = 0; i < 21; ++i) {
            fprintf(null, "%-20s : %s (0x%x)\n", "cable_named", "Known_OUI", in[i]);
        }
        // The precision caps the length, so the print ends after 16 characters even if the array
        // has no terminator.
        fprintf(null, "%-20s : \"%.*s\"\n", "vendor_name", 16, m.vendor_name);
        fprintf(null, "%-20s : \"%.*s\"\n", "vendor_pn", 16, m.vendor_pn);
        fprintf(null, "%-20s : \"%.*s\"\n", "vendor_rev", 4, m.vendor_rev);
        fprintf(null, "%-20s : \"%.*s\"\n", "vendor_sn", 16, m.vendor_sn);
    }
    fclose(null);
}
BENCHMARK(BM_PddrModuleInfoDump_Fprintf);

BENCHMARK(UnpackPack<sltr_reg_page_data_auto, sltr_reg_page_data_auto_unpack, sltr_reg_page_data_auto_pack,
                     sltr_reg_page_data_auto_size>)
    ->Name("BM_SltrPageUnion_Layout");
BENCHMARK(UnpackPack<slrp_reg_page_data_auto, slrp_reg_page_data_auto_unpack, slrp_reg_page_data_auto_pack,
                     slrp_reg_page_data_auto_size>)
    ->Name("BM_SlrpPageUnion_Layout");

// The limit of the SLRP page: its 148 bytes in and out.
void BM_SlrpPage_Memcpy(benchmark::State& state)
{
    MemcpyPage(state, 148);
}
BENCHMARK(BM_SlrpPage_Memcpy);

BENCHMARK(UnpackAlone<sltr_periodic_non_destructive, sltr_periodic_non_destructive_unpack,
                      sltr_periodic_non_destructive_size>)
    ->Name("BM_SltrPeriodic_Layout");

void BM_SltrPeriodic_Pops(benchmark::State& state)
{
    PopsOver(state, "sltr_pages.json", "sltr_periodic_non_destructive", 212);
}
BENCHMARK(BM_SltrPeriodic_Pops);

void BM_SltrPageUnionDump_Layout(benchmark::State& state)
{
    auto* r = PatternRecord<sltr_reg_page_data_auto>();
    char* text = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&text, &size);
    // A first dump into memory finds the number of lines, so no constant has to follow the layout.
    // It is over before LayoutDump reads the allocation counter, so the memory stream is not
    // counted.
    sltr_reg_page_data_auto_dump(r, mem);
    fclose(mem);
    int lines = 0;
    // Each newline adds 1, and size leaves out the terminating zero.
    for (size_t i = 0; i < size; ++i)
        lines += text[i] == '\n';
    free(text);
    LayoutDump(state, r, sltr_reg_page_data_auto_dump, lines);
    free(r);
}
BENCHMARK(BM_SltrPageUnionDump_Layout);

void BM_SltrPageUnionDump_Fprintf(benchmark::State& state)
{
    auto* r = PatternRecord<sltr_reg_page_data_auto>();
    FprintfDumpLines(state, r, sltr_reg_page_data_auto_dump);
    free(r);
}
BENCHMARK(BM_SltrPageUnionDump_Fprintf);

// A whole diagnostics register (header fields and the 212-byte page through
// its byte-array member) against copying its 220 bytes in and out.
BENCHMARK(UnpackPack<pddr_reg, pddr_reg_unpack, pddr_reg_pack, pddr_reg_size>)->Name("BM_PddrReg_Layout");

void BM_RegisterImage_Memcpy(benchmark::State& state)
{
    MemcpyPage(state, 220);
}
BENCHMARK(BM_RegisterImage_Memcpy);

// 256 one-bit capability elements and two group bytes.
BENCHMARK(UnpackAlone<pcam_reg, pcam_reg_unpack, pcam_reg_size>)->Name("BM_PcamReg_Layout");

void BM_PcamReg_ShiftMask(benchmark::State& state)
{
    std::vector<uint8_t> in = Pattern(80);
    pcam_reg r;
    for (auto _ : state) {
        const uint8_t* b = in.data();
        r.access_reg_group = b[3];
        r.feature_group = b[1];
        for (unsigned i = 0; i < 128; ++i) {
            // Bits are numbered from the top of each byte. Element 0 is bit 95, the lowest bit of
            // byte 11, and element 1 is bit 96, the highest bit of byte 12. The last element, bit
            // 222, lies in byte 27.
            const unsigned at = 95 + i;
            r.port_access_reg_cap_mask[i] = (b[at / 8] >> (7 - at % 8)) & 1;
        }
        for (unsigned i = 0; i < 128; ++i) {
            // Works like the loop above from bit 351, the lowest bit of byte 43, up to bit 478 in
            // byte 59, inside the 80 bytes of input.
            const unsigned at = 351 + i;
            r.feature_cap_mask[i] = (b[at / 8] >> (7 - at % 8)) & 1;
        }
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PcamReg_ShiftMask);
// A whole register: its header fields and the 212-byte page through the
// page's byte array, against memcpy of its 220 bytes.
BENCHMARK(UnpackPack<sltr_reg, sltr_reg_unpack, sltr_reg_pack, sltr_reg_size>)->Name("BM_SltrReg_Layout");

void BM_SltrReg_Memcpy(benchmark::State& state)
{
    MemcpyPage(state, 220);
}
BENCHMARK(BM_SltrReg_Memcpy);
// The access-register union's dump: 70 members over one 220-byte storage.
int DumpLines(const AccessRegisters* r)
{
    // Dumps the record into a memory stream and counts the newlines, so the figure follows the
    // layout when members are added.
    char* text = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&text, &size);
    AccessRegisters_dump(r, mem);
    fclose(mem);
    int lines = 0;
    for (size_t i = 0; i < size; ++i)
        lines += text[i] == '\n';
    free(text);
    return lines;
}

void BM_AccessRegistersDump_Layout(benchmark::State& state)
{
    auto* r = PatternRecord<AccessRegisters>();
    // DumpLines is evaluated before LayoutDump is entered, so its allocations come before the
    // counter is read.
    LayoutDump(state, r, AccessRegisters_dump, DumpLines(r));
    free(r);
}
BENCHMARK(BM_AccessRegistersDump_Layout);

void BM_AccessRegistersDump_Fprintf(benchmark::State& state)
{
    auto* r = PatternRecord<AccessRegisters>();
    // Needs no line count, since it takes the lines from a dump of the same record and counts them
    // itself.
    FprintfDumpLines(state, r, AccessRegisters_dump);
    free(r);
}
BENCHMARK(BM_AccessRegistersDump_Fprintf);

} // namespace
