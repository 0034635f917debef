#pragma once

// The diagnostics tool's GPU-interconnect records, byte for byte at the
// offsets its callbacks hand over. Each builder puts `base + k` into the
// k-th value of the record (cut to the value's width), so a reader can tell
// every value apart.

#include <cstdint>

#include "fakes/fabprobe_host.h"

namespace fabsweep::corrid {

// Bytes each record spans.
enum : size_t {
    kClassPortInfoSize = 88,
    kReductionInfoSize = 18,
    kRoundingModeSize = 5,
    kHbfConfigSize = 16,
    kReductionPortInfoSize = 6,
    kMlidMonitorsSize = 16,
    kContainDrainSize = 4,
    kReductionCountersSize = 160,
    kFecModeSize = 8,
    kQosConfigSize = 90,
    kPacketTypesSize = 48,
    kPenaltyBoxSize = 896,
    kAnycastLidsSize = 128,
    kForwardingSize = 224,
};

// The port handle of a port, with the counter block index at offset 30.
inline Record CounterPort(uint64_t node_guid, uint16_t port_num, uint32_t counter_block = 0)
{
    Record r = PortHandle(node_guid, port_num);
    r.Put<uint32_t>(30, counter_block);
    return r;
}

// Values in order: CapMsk, ClassVersion, BaseVersion, RespTimeValue,
// CapMsk2, RedirectGID words 0-3, RedirectFL, RedirectSL, RedirectTC,
// RedirectPKey, RedirectLID, RedirectQP, RedirectQKey, TrapGID words 0-3,
// TrapFL, TrapSL, TrapTC, TrapPKey, TrapLID, TrapQP, TrapHL, TrapQKey.
inline Record ClassPortInfo(uint32_t base)
{
    Record r(kClassPortInfoSize);
    uint32_t k = 0;
    r.Put<uint16_t>(0, static_cast<uint16_t>(base + k++));
    for (size_t at : {2, 3, 4})
        r.Put<uint8_t>(at, static_cast<uint8_t>(base + k++));
    for (size_t at : {8, 12, 16, 20, 24, 28})
        r.Put<uint32_t>(at, base + k++);
    r.Put<uint8_t>(32, static_cast<uint8_t>(base + k++));
    r.Put<uint8_t>(33, static_cast<uint8_t>(base + k++));
    r.Put<uint16_t>(34, static_cast<uint16_t>(base + k++));
    r.Put<uint16_t>(36, static_cast<uint16_t>(base + k++));
    for (size_t at : {40, 44, 48, 52, 56, 60, 64})
        r.Put<uint32_t>(at, base + k++);
    r.Put<uint8_t>(68, static_cast<uint8_t>(base + k++));
    r.Put<uint8_t>(69, static_cast<uint8_t>(base + k++));
    r.Put<uint16_t>(70, static_cast<uint16_t>(base + k++));
    r.Put<uint16_t>(72, static_cast<uint16_t>(base + k++));
    r.Put<uint32_t>(76, base + k++);
    r.Put<uint8_t>(80, static_cast<uint8_t>(base + k++));
    r.Put<uint32_t>(84, base + k++);
    return r;
}

// hbf_group_cap, reduction_FDB_Cap, reduction_fdb_top, num_of_up_ports,
// num_of_down_ports, mcto_timer, penalty_box_change_trap_disable.
inline Record ReductionInfo(uint32_t base)
{
    Record r(kReductionInfoSize);
    for (uint32_t k = 0; k < 5; ++k)
        r.Put<uint16_t>(4 + 2 * k, static_cast<uint16_t>(base + k));
    r.Put<uint8_t>(16, static_cast<uint8_t>(base + 5));
    r.Put<uint8_t>(17, static_cast<uint8_t>(base + 6));
    return r;
}

// native_8_bit, mixed_8_bit, native_16_bit, mixed_16_bit, deterministic_mode.
inline Record RoundingMode(uint32_t base)
{
    Record r(kRoundingModeSize);
    for (uint32_t k = 0; k < 5; ++k)
        r.Put<uint8_t>(k, static_cast<uint8_t>(base + k));
    return r;
}

// hash_type, packet_hash_bitmask, seed, fields_enable.
inline Record HbfConfig(uint32_t base)
{
    Record r(kHbfConfigSize);
    r.Put<uint8_t>(0, static_cast<uint8_t>(base));
    r.Put<uint8_t>(1, static_cast<uint8_t>(base + 1));
    r.Put<uint32_t>(4, base + 2);
    r.Put<uint64_t>(8, (uint64_t{base + 3} << 32) | 7u);
    return r;
}

// exclude_include_self, port_direction_is_up.
inline Record ReductionPortInfo(uint32_t base)
{
    Record r(kReductionPortInfoSize);
    r.Put<uint8_t>(4, static_cast<uint8_t>(base));
    r.Put<uint8_t>(5, static_cast<uint8_t>(base + 1));
    return r;
}

// mlid0 .. mlid7.
inline Record MlidMonitors(uint32_t base)
{
    Record r(kMlidMonitorsSize);
    for (uint32_t k = 0; k < 8; ++k)
        r.Put<uint16_t>(2 * k, static_cast<uint16_t>(base + k));
    return r;
}

// The four state bytes of both layouts: bytes 0, 1 (layout 2), 2, 3 (layout 1).
inline Record ContainDrain(uint32_t base)
{
    Record r(kContainDrainSize);
    for (uint32_t k = 0; k < 4; ++k)
        r.Put<uint8_t>(k, static_cast<uint8_t>(base + k));
    return r;
}

// lean_pipe_select, mlid, then the eighteen 64-bit counters.
inline Record ReductionCounters(uint32_t base)
{
    Record r(kReductionCountersSize);
    r.Put<uint8_t>(2, static_cast<uint8_t>(base));
    r.Put<uint16_t>(4, static_cast<uint16_t>(base + 1));
    for (uint32_t k = 0; k < 18; ++k)
        r.Put<uint64_t>(16 + 8 * k, (uint64_t{1} << 40) + base + 2 + k);
    return r;
}

// CRD6FECModeSupported, CRD6FECModeEnabled, CRD7FECModeSupported, CRD7FECModeEnabled.
inline Record FecMode(uint32_t base)
{
    Record r(kFecModeSize);
    for (uint32_t k = 0; k < 4; ++k)
        r.Put<uint16_t>(2 * k, static_cast<uint16_t>(base + k));
    return r;
}

// Per virtual lane v: disable_hoq_life base + 3v, data_type_bitmask
// base + 3v + 1, vl_buffer_weight base + 3v + 2.
inline Record QosConfig(uint32_t base)
{
    Record r(kQosConfigSize);
    for (uint32_t v = 0; v < 15; ++v) {
        r.Put<uint8_t>(6 * v, static_cast<uint8_t>(base + 3 * v));
        r.Put<uint16_t>(6 * v + 2, static_cast<uint16_t>(base + 3 * v + 1));
        r.Put<uint8_t>(6 * v + 4, static_cast<uint8_t>(base + 3 * v + 2));
    }
    return r;
}

// Six counters, each a high and a low 32-bit word: high = k + 1, low = base + k.
inline Record PacketTypes(uint32_t base)
{
    Record r(kPacketTypesSize);
    for (uint32_t k = 0; k < 6; ++k) {
        r.Put<uint32_t>(8 * k, k + 1);
        r.Put<uint32_t>(8 * k + 4, base + k);
    }
    return r;
}

// MLID byte i = base + i.
inline Record PenaltyBox(uint32_t base)
{
    Record r(kPenaltyBoxSize);
    for (uint32_t i = 0; i < 896; ++i)
        r.Put<uint8_t>(i, static_cast<uint8_t>(base + i));
    return r;
}

// Entry i: anycast LID base + 2i, properties base + 2i + 1.
inline Record AnycastLids(uint32_t base)
{
    Record r(kAnycastLidsSize);
    for (uint32_t i = 0; i < 16; ++i) {
        r.Put<uint32_t>(8 * i, base + 2 * i);
        r.Put<uint8_t>(8 * i + 4, static_cast<uint8_t>(base + 2 * i + 1));
    }
    return r;
}

// hbf_group_id i = base + i.
inline Record Forwarding(uint32_t base)
{
    Record r(kForwardingSize);
    for (uint32_t i = 0; i < 112; ++i)
        r.Put<uint16_t>(2 * i, static_cast<uint16_t>(base + i));
    return r;
}

} // namespace fabsweep::corrid
