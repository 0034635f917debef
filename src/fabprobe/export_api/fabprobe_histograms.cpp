/*
 * Copies histogram records handed over by the host into a port's cached sub-records, moving fields
 * from the record's spaced layout to a packed one. Each callback drops a null record, then works
 * on sub, the sub-record named in its port frame. The two per-VL callbacks share a range check,
 * which also keeps the highest VL seen, and both data callbacks join their bins from 32-bit
 * halves. Each callback writes its own fields apart from that VL byte, so they may arrive in any
 * order.
 */
#include "fabprobe/export_api/fabprobe_histograms.h"

#include <cstring>

#include "fabprobe/export_api/fabprobe_callback_frame.h"

namespace {

using fabprobe::Load;
using fabprobe::Store;

constexpr uint32_t kHighestVl = 3461;
// Sixteen VLs of two 11-byte directions fill bytes 5 to 356, so the data entries start at 357. VL
// 3, direction 1 is at 5 + 66 + 11 = 82.
constexpr uint32_t kControl = 5, kControlVl = 22, kControlDirection = 11;
// An entry is 1 + 8 + 8 + 10 * 8 = 97 bytes. Sixteen VLs of 194 bytes end at 3461, where the
// highest VL is kept.
constexpr uint32_t kData = 357, kDataVl = 194, kDataDirection = 97;
constexpr uint32_t kRsZero = 0, kRsBins = 10;

// The high word comes first: bin 1 is read from bytes 32 and 36, and words 1 and 5 give
// 4294967301. Widening before the shift keeps the high half.
uint64_t Bin(const void* record, uint32_t i)
{
    return (uint64_t{Load<uint32_t>(record, 24 + 8 * i)} << 32) | Load<uint32_t>(record, 28 + 8 * i);
}

// VL and direction checks; the highest VL rises even for a bad direction.
bool Lane(uint8_t* sub, const counters_src_t* port, uint8_t vl, uint8_t direction)
{
    const unsigned long guid = static_cast<unsigned long>(port->node_guid);
    // VL 16 would put a control entry at 357, on top of the first data entry.
    if (vl > 15) {
        FABPROBE_THROTTLED("[ExportAPI] Received unsupported VL %d (0x%lx:%d)", vl, guid, port->port_num);
        return false;
    }
    if (vl > sub[kHighestVl]) sub[kHighestVl] = vl;
    // Direction 2 of one VL would land on direction 0 of the next.
    if (direction > 1) {
        FABPROBE_THROTTLED("[ExportAPI] Received unsupported direction %d (0x%lx:%d)", direction, guid,
                           port->port_num);
        return false;
    }
    return true;
}

} // namespace

void on_perf_hist_info(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_performance_histogram, {
        memcpy(sub, record, 3);
        Store<uint16_t>(sub, 3, Load<uint16_t>(record, 4));
    });
}

// The record's first three bytes are stored in reverse order. A refused VL or direction leaves the
// entries untouched.
void on_perf_hist_buffer_control(const counters_src_t* port, uint8_t vl, uint8_t direction,
                                 const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_performance_histogram, {
        if (!Lane(sub, port, vl, direction)) return;
        uint8_t* entry = sub + kControl + kControlVl * vl + kControlDirection * direction;
        entry[0] = Load<uint8_t>(record, 2);
        entry[1] = Load<uint8_t>(record, 1);
        entry[2] = Load<uint8_t>(record, 0);
        Store<uint32_t>(entry, 3, Load<uint32_t>(record, 4));
        Store<uint32_t>(entry, 7, Load<uint32_t>(record, 8));
    });
}

void on_perf_hist_buffer_data(const counters_src_t* port, uint8_t vl, uint8_t direction, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_performance_histogram, {
        if (!Lane(sub, port, vl, direction)) return;
        uint8_t* entry = sub + kData + kDataVl * vl + kDataDirection * direction;
        entry[0] = Load<uint8_t>(record, 0);
        Store<uint64_t>(entry, 1, Load<uint64_t>(record, 8));
        Store<uint64_t>(entry, 9, Load<uint64_t>(record, 16));
        for (uint32_t i = 0; i < 10; ++i)
            Store<uint64_t>(entry, 17 + 8 * i, Bin(record, i));
    });
}

// The two histograms are interleaved field by field: id 1 uses bytes 1, 3, 6, 12 and 20. An id of
// 2 would overwrite the next field of id 0, so it is refused.
void on_perf_hist_ports_control(const counters_src_t* port, uint8_t id, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_performance_histogram_ports_control, {
        if (id > 1) {
            FABPROBE_THROTTLED(
                "[ExportAPI] [WARN] PerfHistPortsControl: 0x%lx:%d - Got unsupported hist_id %d",
                static_cast<unsigned long>(port->node_guid), port->port_num, id);
            return;
        }
        sub[id] = Load<uint8_t>(record, 0);
        sub[2 + id] = Load<uint8_t>(record, 1);
        Store<uint16_t>(sub, 4 + 2 * id, Load<uint16_t>(record, 2));
        Store<uint32_t>(sub, 8 + 4 * id, Load<uint32_t>(record, 4));
        Store<uint32_t>(sub, 16 + 4 * id, Load<uint32_t>(record, 8));
    });
}

// The scalar fields alternate by id, but each id's ten bins are contiguous: id 0 from byte 36, id
// 1 from 116 up to the end at 196.
void on_perf_hist_ports_data(const counters_src_t* port, uint8_t id, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_performance_histogram_ports_data, {
        if (id > 1) {
            FABPROBE_THROTTLED("[ExportAPI] [WARN] PerfHistPortsData: 0x%lx:%d - Got unsupported hist_id %d",
                               static_cast<unsigned long>(port->node_guid), port->port_num, id);
            return;
        }
        Store<uint16_t>(sub, 2 * id, Load<uint16_t>(record, 0));
        Store<uint64_t>(sub, 4 + 8 * id, Load<uint64_t>(record, 8));
        Store<uint64_t>(sub, 20 + 8 * id, Load<uint64_t>(record, 16));
        for (uint32_t i = 0; i < 10; ++i)
            Store<uint64_t>(sub, 36 + 80 * id + 8 * i, Bin(record, i));
    });
}

// bins must hold FABPROBE_RS_HIST_BINS values. If bin 4 is the last one in use the stored index is
// 5; if all are empty it is 0.
void on_rs_histograms(const counters_src_t* port, const uint64_t* bins)
{
    if (!bins) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, rs_hist, {
        memcpy(sub + kRsBins, bins, FABPROBE_RS_HIST_BINS * sizeof(uint64_t));
        // The first bin of the trailing run of empty bins; 21 when the last
        // bin is used, so a previous read's index never survives.
        uint16_t zero = FABPROBE_RS_HIST_BINS;
        for (int i = FABPROBE_RS_HIST_BINS - 1; i >= 0 && bins[i] == 0; --i)
            zero = static_cast<uint16_t>(i);
        Store<uint16_t>(sub, kRsZero, zero);
    });
}
