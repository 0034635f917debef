#include "fabprobe/export_api/fabprobe_port_counters.h"

#include <cmath>
#include <cstring>

#include "fabprobe/export_api/fabprobe_calculated.h"
#include "fabprobe/export_api/fabprobe_callback_frame.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_node_records.h"

namespace {

using fabprobe::Load;
using fabprobe::Store;

bool NaValue()
{
    static const bool enabled = fabprobe::HostBool("ZUR_EXPORT_API_ENABLE_NA_VAL", false);
    return enabled;
}

void RefreshIdentity(collected_data_ext_t* ext, const counters_src_t* port)
{
    set_source_info(ext, port);
    const export_api_context_t* ctx = global_context_api_export;
    Store<uint64_t>(ext->source, offsetof(counters_src_t, counters_timestamp), ctx->iteration_timestamp);
}

void Copy(uint8_t* sub, uint32_t to, const void* record, uint32_t from, uint32_t size)
{
    memcpy(sub + to, static_cast<const uint8_t*>(record) + from, size);
}

struct SupportRow {
    uint32_t support_byte;
    uint32_t offset;
};

void CopySupported(uint8_t* sub, const void* record, const uint8_t* support, const SupportRow* rows,
                   size_t count)
{
    const bool na = NaValue();
    for (size_t i = 0; i < count; ++i) {
        const SupportRow& row = rows[i];
        if (support && support[row.support_byte])
            Store<uint16_t>(sub, row.offset, Load<uint16_t>(record, row.offset));
        else if (na)
            Store<uint16_t>(sub, row.offset, 0xFFFE);
    }
}

int64_t Microseconds(int64_t seconds, int64_t nanoseconds)
{
    return seconds * 1000000 + nanoseconds / 1000;
}

} // namespace

int get_fast_recovery_idx(uint8_t trigger)
{
    switch (trigger) {
    case 2: return 0;
    case 4: return 1;
    case 5: return 2;
    case 6: return 3;
    default: return -1;
    }
}

double calculate_fast_recovery(uint32_t encoded)
{
    const uint32_t mantissa = (encoded >> 8) & 0xF;
    const uint32_t exponent = encoded & 0xFF;
    if (mantissa == 0 || exponent == 0) return 0.0;
    return mantissa * (1.0 / std::pow(10.0, exponent));
}

int get_phy_ber_params_idx(uint8_t group)
{
    switch (group) {
    case 0:
    case 1: return 0;
    case 2: return 1;
    case 5: return 2;
    default: return -1;
    }
}

void on_port_counters(const counters_src_t* port, const void* record)
{
    if (!record) return;
    static const bool convert = fabprobe::ConvertToBytes();
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_CREATE, pm_counters, {
        RefreshIdentity(ext, port);
        memcpy(sub, record, 60);
        if (convert) {
            Store<uint32_t>(sub, fabprobe_field::kPmXmitData,
                            convert_quadlets_to_bytes(Load<uint32_t>(sub, fabprobe_field::kPmXmitData)));
            Store<uint32_t>(sub, fabprobe_field::kPmRcvData,
                            convert_quadlets_to_bytes(Load<uint32_t>(sub, fabprobe_field::kPmRcvData)));
        }
    });
}

void on_port_counters_extended(const counters_src_t* port, const void* record, bool error_counters)
{
    if (!record) return;
    static const bool convert = fabprobe::ConvertToBytes();
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_CREATE, port_counters_extended, {
        RefreshIdentity(ext, port);
        uint64_t xmit = Load<uint64_t>(record, fabprobe_field::kExtXmitData);
        uint64_t rcv = Load<uint64_t>(record, fabprobe_field::kExtRcvData);
        if (xmit == 0)
            FABPROBE_THROTTLED("[ExportAPI] [WARNING] 0x%lx:%d - field %s %s 0",
                               static_cast<unsigned long>(port->node_guid), port->port_num,
                               "port_counters_extended->PortXmitData", "received");
        if (convert) {
            xmit <<= 2;
            rcv <<= 2;
        }
        Store<uint64_t>(sub, fabprobe_field::kExtXmitData, xmit);
        Store<uint64_t>(sub, fabprobe_field::kExtRcvData, rcv);
        Copy(sub, 32, record, 32, 48);
        if (error_counters) Copy(sub, 80, record, 80, 112);
    });
}

void on_port_extended_speeds(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, port_ext_speeds_counters,
                        { Copy(sub, 20, record, 20, 24); });
}

void on_port_extended_speeds_fec(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, port_ext_speeds_counters,
                        { Copy(sub, 44, record, 44, 96); });
}

void on_port_extended_speeds_rsfec(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, port_ext_speeds_rsfec_counters,
                        { Copy(sub, 20, record, 20, 60); });
}

void on_port_extended_speeds_extra(const counters_src_t* port, uint16_t sync_header_errors,
                                   uint16_t unknown_blocks)
{
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, extspd_extra, {
        Store<uint16_t>(sub, 0, sync_header_errors);
        Store<uint16_t>(sub, 2, unknown_blocks);
    });
}

void on_port_calc_counters(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, port_calc_counters, { Copy(sub, 0, record, 0, 8); });
}

void on_port_llr_statistics(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, port_llr_statistics, { Copy(sub, 0, record, 0, 104); });
}

void on_port_rcv_error_details(const counters_src_t* port, const void* record, const uint8_t* support)
{
    if (!record) return;
    static const SupportRow kRows[] = {{17, 12}, {18, 10}, {19, 16}, {20, 14}, {21, 20}, {22, 18}};
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, port_rcv_error_details,
                        { CopySupported(sub, record, support, kRows, 6); });
}

void on_port_xmit_discard_details(const counters_src_t* port, const void* record, const uint8_t* support)
{
    if (!record) return;
    static const SupportRow kRows[] = {{23, 10}, {24, 8}, {25, 14}, {26, 12}};
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, port_xmit_discard_details,
                        { CopySupported(sub, record, support, kRows, 4); });
}

void on_rn_counters(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, rn_counters, { Copy(sub, 8, record, 8, 56); });
}

void on_hbf_counters(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_hbf_counters, { Copy(sub, 0, record, 8, 88); });
}

void on_port_fast_recovery(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, fast_recovery_counters, {
        const uint8_t trigger = Load<uint8_t>(record, 3);
        const int c = get_fast_recovery_idx(trigger);
        if (c < 0) {
            FABPROBE_THROTTLED("[ExportAPI] [WARN] Fast recovery 0x%016lx:%d, unknown trigger %d",
                               static_cast<unsigned long>(port->node_guid), port->port_num, trigger);
            return;
        }
        const uint32_t u = static_cast<uint32_t>(c);
        Store<uint16_t>(sub, 2 * u, Load<uint16_t>(record, 4));
        Store<uint32_t>(sub, 8 + 4 * u, Load<uint32_t>(record, 8));
        Store<uint32_t>(sub, 24 + 4 * u, Load<uint32_t>(record, 12));
        Store<uint32_t>(sub, 40 + 4 * u, Load<uint32_t>(record, 16));
        Store<uint32_t>(sub, 56 + 4 * u, Load<uint32_t>(record, 28));
        Store<double>(sub, 72 + 8 * u, calculate_fast_recovery(Load<uint32_t>(record, 20)));
        Store<double>(sub, 104 + 8 * u, calculate_fast_recovery(Load<uint32_t>(record, 24)));
        Store<double>(sub, 136 + 8 * u, calculate_fast_recovery(Load<uint32_t>(record, 32)));
        Store<double>(sub, 168 + 8 * u, calculate_fast_recovery(Load<uint32_t>(record, 36)));
        Store<double>(sub, 200 + 8 * u, calculate_fast_recovery(Load<uint32_t>(record, 40)));
    });
}

void on_port_recovery_policy_cntrs(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, recovery_policy_type_counters, {
        Store<uint32_t>(sub, 0, Load<uint32_t>(record, 4));
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t from = 8 + 16 * i;
            Store<uint16_t>(sub, 4 + 2 * i, Load<uint16_t>(record, from + 0));
            Store<uint8_t>(sub, 20 + i, Load<uint8_t>(record, from + 3));
            Store<uint32_t>(sub, 28 + 4 * i, Load<uint32_t>(record, from + 4));
            Store<uint32_t>(sub, 60 + 4 * i, Load<uint32_t>(record, from + 8));
            Store<uint32_t>(sub, 92 + 4 * i, Load<uint32_t>(record, from + 12));
        }
    });
}

void on_port_recovery_policy_config(const counters_src_t* port, uint8_t profile, const void* config)
{
    if (!port || !config) return;
    if (profile > 7) {
        FABPROBE_THROTTLED("[ExportAPI] [WARN] Port recovery policy config 0x%016lx:%d, profile %u > %d",
                           static_cast<unsigned long>(port->node_guid), port->port_num, profile, 7);
        return;
    }
    const fabprobe_recovery_config_input_t input{profile, config};
    if (port->node_type == 2) {
        if (set_all_ports(port->node_guid, &input, set_port_recovery_policy_config_cb) != 0)
            fabprobe::Print("[ExportAPI] [WARN] %s could not retrieve data for 0x%016lx", __func__,
                            static_cast<unsigned long>(port->node_guid));
        return;
    }
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    collected_data_ext_t* ext = get_data_dst(port, DATA_PERMISSION_READ);
    if (!ext) {
        FABPROBE_WARN("[ExportAPI] [WARN] %s could not retrieve data for 0x%016lx:%d", __func__,
                      static_cast<unsigned long>(port->node_guid), port->port_num);
        return;
    }
    set_port_recovery_policy_config_cb(ext->collected_data, &input);
}

void on_ppcnt_recovery_counters(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, ppcnt_recovery_counters, {
        Copy(sub, 0, record, 0, 88);
        Store<uint16_t>(sub, 88, Load<uint16_t>(record, 88));
        Store<uint32_t>(sub, 90, Load<uint32_t>(record, 92));
        Store<uint32_t>(sub, 94, Load<uint32_t>(record, 96));
        Store<uint32_t>(sub, 98, Load<uint32_t>(record, 100));
        Store<uint32_t>(sub, 102, Load<uint32_t>(record, 104));
        Store<uint64_t>(sub, 106,
                        (uint64_t{Load<uint32_t>(record, 108)} << 32) | Load<uint32_t>(record, 112));
        Store<uint64_t>(sub, 114,
                        (uint64_t{Load<uint32_t>(record, 116)} << 32) | Load<uint32_t>(record, 120));
        Store<uint32_t>(sub, 122, Load<uint32_t>(record, 124));
    });
}

void on_port_general_counters(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, port_general_counters, { Copy(sub, 0, record, 16, 32); });
}

void on_phy_ber_params(const counters_src_t* port, const void* record, double normal_threshold,
                       double warning_threshold, double alarm_threshold)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_ppbmp, {
        const uint8_t group = Load<uint8_t>(record, 0);
        const int c = get_phy_ber_params_idx(group);
        if (c < 0) {
            FABPROBE_THROTTLED("[ExportAPI] [WARN] PPBMP 0x%016lx:%d, unknown monitor group %d",
                               static_cast<unsigned long>(port->node_guid), port->port_num, group);
            return;
        }
        const uint32_t u = static_cast<uint32_t>(c);
        Store<uint8_t>(sub, u, Load<uint8_t>(record, 1));
        Store<uint8_t>(sub, 3 + u, Load<uint8_t>(record, 2));
        Store<double>(sub, 6 + 8 * u, normal_threshold);
        Store<double>(sub, 30 + 8 * u, warning_threshold);
        Store<double>(sub, 54 + 8 * u, alarm_threshold);
        Store<uint32_t>(sub, 78 + 4 * u, Load<uint32_t>(record, 16));
        Store<uint8_t>(sub, 90 + u, Load<uint8_t>(record, 20));
    });
}

void on_port_per_vl_ext(const counters_src_t* port, const uint64_t* values, uint32_t count, uint32_t attr_id)
{
    if (!port || !values) return;
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    collected_data_ext_t* ext = get_data_dst(port, DATA_PERMISSION_CREATE);
    if (!ext) {
        FABPROBE_WARN("[ExportAPI] [WARN] %s could not retrieve data for 0x%016lx:%d", __func__,
                      static_cast<unsigned long>(port->node_guid), port->port_num);
        return;
    }
    uint64_t* row = get_zur_data_dst_by_attr(port, ext, attr_id);
    if (!row) return;
    memcpy(row, values, sizeof(uint64_t) * (count < 16 ? count : 16));
}

void on_brsk_counters_page0(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_brsk_counters, { Copy(sub, 0, record, 0, 124); });
}

void on_brsk_counters_page1(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_brsk_counters, { Copy(sub, 124, record, 0, 104); });
}

void on_brsk_counters_page255(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_brsk_counters, {
        Copy(sub, 228, record, 4, 4);
        Copy(sub, 232, record, 0, 4);
        Copy(sub, 236, record, 8, 60);
    });
}

void on_tessel_pm_counters(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_perf_cntrs, { Copy(sub, 0, record, 8, 152); });
}

void on_mad_stats(const counters_src_t* port, const fabprobe_mad_stats_t* stats)
{
    if (!stats) return;
    static const uint32_t kRecvOffset[] = {0, 8, 16, 24, 32, 48, 56};
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, mad_times, {
        for (size_t kind = 0; kind < stats->size(); ++kind) {
            const mad_times_record_t* t = (*stats)[kind];
            if (!t) continue;
            if (kind == 7) continue;
            if (kind > 7) {
                FABPROBE_THROTTLED("[ExportAPI] [WARN] on_mad_stats unknown mad type %d",
                                   static_cast<int>(kind));
                continue;
            }
            const int64_t send = Microseconds(t->send_sec, t->send_nsec);
            const int64_t recv = Microseconds(t->recv_sec, t->recv_nsec);
            Store<int64_t>(sub, kRecvOffset[kind], recv);
            if (kind == 1) {
                Store<int64_t>(sub, 64, send);
                Store<int64_t>(sub, 72, recv - send);
            }
        }
    });
}
