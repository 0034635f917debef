// Quadlet conversion, the counter selectors and the calculated fields
// written with every port record.
#include "fabprobe/export_api/fabprobe_calculated.h"

#include <cstddef>
#include <cstring>

#include "fabprobe/export_api/fabprobe_block_error.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

namespace fabprobe {

// Held in a function static, so a setting changed after the first call has no effect.
bool ConvertToBytes()
{
    static const bool convert = HostBool("ZUR_EXPORT_API_CONVERT_TELEMETRY_TO_BYTES", true);
    return convert;
}

} // namespace fabprobe

uint32_t convert_quadlets_to_bytes(uint32_t quadlets)
{
    // Saturates instead of wrapping: 100 gives 400, while 0x3FFFFFFF and above give 0xFFFFFFFF.
    return quadlets < 0x3FFFFFFFu ? quadlets * 4u : 0xFFFFFFFFu;
}

// The 64-bit extended counter wins over the 32-bit one. Zero also stands for "no section", which
// is why the update functions distrust a previous value of 0.
uint64_t get_xmit_wait(const collected_data_ext_t* ext)
{
    if (!ext) return 0;
    if (ext->port_counters_extended)
        return fabprobe::Load<uint64_t>(ext->port_counters_extended, fabprobe_field::kExtXmitWait);
    if (ext->pm_counters) return fabprobe::Load<uint32_t>(ext->pm_counters, fabprobe_field::kPmXmitWait);
    return 0;
}

uint64_t get_xmit_pkts(const collected_data_ext_t* ext)
{
    if (!ext) return 0;
    if (ext->port_counters_extended)
        return fabprobe::Load<uint64_t>(ext->port_counters_extended, fabprobe_field::kExtXmitPkts);
    if (ext->pm_counters) return fabprobe::Load<uint32_t>(ext->pm_counters, fabprobe_field::kPmXmitPkts);
    return 0;
}

// Returns bytes under either setting, so that samples stay comparable with the link bandwidth.
uint64_t get_xmit_data_bytes(const collected_data_ext_t* ext)
{
    if (!ext) return 0;
    const bool convert = fabprobe::ConvertToBytes();
    if (ext->port_counters_extended) {
        const uint64_t value =
            fabprobe::Load<uint64_t>(ext->port_counters_extended, fabprobe_field::kExtXmitData);
        // With conversion on, the extended section is taken as already in bytes; otherwise it
        // holds quadlets, and 10 becomes 40.
        return convert ? value : value << 2;
    }
    if (ext->pm_counters) {
        const uint32_t value = fabprobe::Load<uint32_t>(ext->pm_counters, fabprobe_field::kPmXmitData);
        // The 32-bit section follows the same rule, but its conversion sticks at 0xFFFFFFFF
        // instead of growing past 32 bits.
        return convert ? value : convert_quadlets_to_bytes(value);
    }
    return 0;
}

namespace {

// Byte offsets of four consecutive doubles in calc_info.
constexpr uint32_t kCalcCbw = 0;
constexpr uint32_t kCalcNormalizedCbw = 8;
constexpr uint32_t kCalcNormalizedXw = 16;
constexpr uint32_t kCalcNormalizedXmitData = 24;
// Byte offsets in rs_hist: a 16-bit value, then a double at 2 and 21 64-bit bins from 10. The last
// two are not 8-byte aligned, so they are reached through Store and memcpy, not through typed
// pointers.
constexpr uint32_t kHistZero = 0;
constexpr uint32_t kHistEeber = 2;
constexpr uint32_t kHistBins = 10;
constexpr unsigned kHistBinCount = 21;

bool Verbose()
{
    static const bool verbose = fabprobe::HostBool("ZUR_EXPORT_API_CALC_FIELDS_VERBOSE", false);
    return verbose;
}

// Arguments are evaluated only when verbose output is on, so they must have no side effects.
#define CALC_VERBOSE(...)                                                                                    \
    do {                                                                                                     \
        if (Verbose()) fabprobe::Print(__VA_ARGS__);                                                         \
    } while (0)

// The marker for a field that could not be calculated: -1, or 0 when the host asks for zeros. With
// 0, a reader cannot tell it from a measured zero.
double NotAvailable()
{
    static const bool zero = fabprobe::HostBool("ZUR_EXPORT_API_ZERO_OUT_UNAVAILABLE_CALC_FIELDS", false);
    return zero ? 0.0 : -1.0;
}

unsigned long Guid(const collected_data_ext_t* ext)
{
    return ext->source ? fabprobe::Load<uint64_t>(ext->source, offsetof(counters_src_t, node_guid)) : 0;
}

int PortNum(const collected_data_ext_t* ext)
{
    return ext->source ? fabprobe::Load<uint16_t>(ext->source, offsetof(counters_src_t, port_num)) : 0;
}

void Missing(const collected_data_ext_t* ext, const char* what, const char* where)
{
    CALC_VERBOSE("[ExportAPI] [CALC] 0x%lx:%d - %s == 0, can not execute %s", Guid(ext), PortNum(ext), what,
                 where);
}

// Lane rate and lane count of the port, or false after the verbose line.
bool LinkBandwidth(const collected_data_ext_t* ext, const char* where, uint32_t* code, float* rate,
                   uint8_t* width)
{
    // The one failure that prints no verbose line.
    if (!ext->final_ports_info) return false;
    *code = fabprobe::Load<uint32_t>(ext->final_ports_info, fabprobe_field::kFinalLinkSpeedActive);
    if (*code == 0) {
        Missing(ext, "link_speed_active_key", where);
        return false;
    }
    *rate = 0.0f;
    // A missing context, a missing table and an unknown code all leave the rate at 0 and end in
    // the same failure below.
    const auto* rates =
        global_context_api_export ? global_context_api_export->aux_data.link_speed_active : nullptr;
    if (rates) {
        const auto it = rates->find(*code);
        if (it != rates->end()) *rate = it->second;
    }
    if (*rate == 0.0f) {
        Missing(ext, "link_speed_active", where);
        return false;
    }
    *width = fabprobe::Load<uint8_t>(ext->final_ports_info, fabprobe_field::kFinalLinkWidthActive);
    if (*width == 0) {
        Missing(ext, "link_width_active", where);
        return false;
    }
    // Success means that rate and width are both non-zero, so callers may divide by their product.
    return true;
}

} // namespace

// Runs before any calculation, so that a later early return leaves the marker and not a value from
// the previous iteration.
void set_calculated_fields_default_na(collected_data_ext_t* ext)
{
    if (!ext) return;
    const double na = NotAvailable();
    if (ext->calc_info)
        for (uint32_t offset : {kCalcCbw, kCalcNormalizedCbw, kCalcNormalizedXw, kCalcNormalizedXmitData})
            fabprobe::Store<double>(ext->calc_info, offset, na);
    if (ext->rs_hist) fabprobe::Store<double>(ext->rs_hist, kHistEeber, na);
}

void update_estimated_ber(collected_data_ext_t* ext)
{
    // Skipping is the default, so the estimate is made only when the host turns this off. On every
    // early return the field keeps what set_calculated_fields_default_na put there.
    static const bool skip = fabprobe::HostBool("ZUR_EXPORT_API_SKIP_EEBER_CALC", true);
    static const bool skip_empty = fabprobe::HostBool("ZUR_EXPORT_API_SKIP_EMPTY_HIST", true);
    if (skip || !ext || !ext->rs_hist) return;
    if (skip_empty && fabprobe::Load<uint16_t>(ext->rs_hist, kHistZero) == 0) return;
    uint64_t bins[kHistBinCount];
    memcpy(bins, ext->rs_hist + kHistBins, sizeof(bins));
    fabprobe::Store<double>(ext->rs_hist, kHistEeber, estimate_block_error_rate(bins, kHistBinCount));
}

// Wait ticks per packet sent since the previous sample: waits 100 to 400 and packets 1000 to 1600
// give 300 / 600 = 0.5. The caller must have checked prev and calc_info.
void update_normalized_xw(collected_data_ext_t* ext, const pm_prev_data_t* prev)
{
    const uint64_t cur_wait = get_xmit_wait(ext);
    const uint64_t cur_pkts = get_xmit_pkts(ext);
    // A previous 0 with a current count means no usable baseline; the counter's whole total would
    // otherwise pass as the change of one interval. Going from 0 to 0 is accepted as no change.
    if (prev->xmit_wait == 0 && cur_wait != 0) {
        CALC_VERBOSE("[ExportAPI] [CALC] Normalized_XW: 0x%lx:%d - skipped calculation, curr_xmit_wait %lu",
                     Guid(ext), PortNum(ext), static_cast<unsigned long>(cur_wait));
        return;
    }
    if (prev->xmit_pkts == 0 && cur_pkts != 0) {
        CALC_VERBOSE("[ExportAPI] [CALC] Normalized_XW: 0x%lx:%d - skipped calculation, curr_xmit_pkts %lu",
                     Guid(ext), PortNum(ext), static_cast<unsigned long>(cur_pkts));
        return;
    }
    // A counter that went backwards, for instance after a reset, would wrap the unsigned
    // subtraction into a huge change.
    if (prev->xmit_wait > cur_wait) {
        FABPROBE_THROTTLED("[ExportAPI] [WARNING] Normalized_XW: 0x%lx:%d - xmit_wait: %lu(prev) > %lu(curr)",
                           Guid(ext), PortNum(ext), static_cast<unsigned long>(prev->xmit_wait),
                           static_cast<unsigned long>(cur_wait));
        return;
    }
    if (prev->xmit_pkts > cur_pkts) {
        FABPROBE_THROTTLED("[ExportAPI] [WARNING] Normalized_XW: 0x%lx:%d - xmit_pkts: %lu(prev) > %lu(curr)",
                           Guid(ext), PortNum(ext), static_cast<unsigned long>(prev->xmit_pkts),
                           static_cast<unsigned long>(cur_pkts));
        return;
    }
    const uint64_t pkts = cur_pkts - prev->xmit_pkts;
    // An idle port has no packets to divide by, so the field keeps its marker.
    if (pkts == 0) {
        Missing(ext, "xmit_pkts_delta", "update_normalized_xw");
        return;
    }
    fabprobe::Store<double>(ext->calc_info, kCalcNormalizedXw,
                            static_cast<double>(cur_wait - prev->xmit_wait) / static_cast<double>(pkts));
}

// Turns the change in xmit_wait into a percentage of the link bandwidth and into the bandwidth
// that percentage stands for. Both are stored together at the end, so an early return leaves both
// at the marker.
void update_cbw_fields(double seconds, collected_data_ext_t* ext, const pm_prev_data_t* prev)
{
    uint32_t code;
    float rate;
    uint8_t width;
    if (!LinkBandwidth(ext, "update_cbw_fields", &code, &rate, &width)) return;
    const uint64_t cur = get_xmit_wait(ext);
    if (prev->xmit_wait == 0 && cur != 0) {
        CALC_VERBOSE("[ExportAPI] [CALC] cbw_fields: 0x%lx:%d - skipped calculation, curr_xmit_wait %lu",
                     Guid(ext), PortNum(ext), static_cast<unsigned long>(cur));
        return;
    }
    if (cur < prev->xmit_wait) {
        FABPROBE_THROTTLED("[ExportAPI] [WARNING] Normalized_CBW: 0x%lx:%d - xmit_wait %lu(prev) > %lu(curr)",
                           Guid(ext), PortNum(ext), static_cast<unsigned long>(prev->xmit_wait),
                           static_cast<unsigned long>(cur));
        return;
    }
    const uint64_t delta = cur - prev->xmit_wait;
    const float bw = static_cast<float>(width) * rate;
    CALC_VERBOSE("[ExportAPI] [CALC] source = %lx:%d", Guid(ext), PortNum(ext));
    double normalized;
    if (code > 63) {
        // Each wait tick counts as 64 bits, scaled to gigabits per second. A change of
        // 1,562,500,000 over 10 s gives 10, which is 10 percent of a link with bw 100.
        const double bits = static_cast<double>(delta * 64) / 1000 / 1000 / 1000 / seconds;
        normalized = bits * 100 / bw;
        CALC_VERBOSE(
            "[ExportAPI] [CALC] ncbw_bits(%f) = xmit_wait_delta(%lu) * 64 / (1000^3) / time_delta_sec(%f)",
            bits, static_cast<unsigned long>(delta), seconds);
        CALC_VERBOSE(
            "[ExportAPI] [CALC] ib_normalized_cbw(%f) = (ncbw_bits(%f) * 100) / (link_speed_active(%f) * "
            "link_width_active(%d))",
            normalized, bits, static_cast<double>(rate), width);
    } else {
        float c = 0.0f;
        // The context needs no null check here, because LinkBandwidth succeeds only after finding
        // a rate in its table.
        const auto* consts = global_context_api_export->aux_data.xmit_wait_const;
        if (consts) {
            const auto it = consts->find(code);
            if (it != consts->end()) c = it->second;
        }
        if (c == 0.0f) {
            Missing(ext, "xmit_wait_const", "update_cbw_fields");
            return;
        }
        // For these codes a constant from the table replaces the bandwidth: a change of 1,000,000
        // over 10 s with c = 0.5 gives 100,000 * 0.5 / 10,000 = 5 percent.
        normalized = static_cast<double>(delta) / seconds * c / 100 / 100;
        CALC_VERBOSE(
            "[ExportAPI] [CALC] ib_normalized_cbw(%f) = (xmit_wait_delta(%lu) / time_delta_sec(%f) * "
            "xmit_wait_const(%f) / 100) / 100",
            normalized, static_cast<unsigned long>(delta), seconds, static_cast<double>(c));
    }
    // Capped before either field is derived, so the stored bandwidth cannot exceed bw. The warning
    // prints the value before the cap.
    if (normalized > 100.0) {
        FABPROBE_THROTTLED(
            "[ExportAPI] [WARNING] ib_normalized_cbw=%f 0x%lx:%d - xmit_wait prev=%lu, curr=%lu, "
            "time_delta=%f, link_speed=%f, link_width=%d",
            normalized, Guid(ext), PortNum(ext), static_cast<unsigned long>(prev->xmit_wait),
            static_cast<unsigned long>(cur), seconds, static_cast<double>(rate), width);
        normalized = 100.0;
    }
    fabprobe::Store<double>(ext->calc_info, kCalcNormalizedCbw, normalized);
    // Converts the percentage back into bandwidth: 25 percent of bw 200 is stored as 50.
    fabprobe::Store<double>(ext->calc_info, kCalcCbw, bw * normalized / 100);
}

// Share of the link bandwidth used by sent data, in percent. prev->xmit_data must be in bytes, as
// get_xmit_data_bytes returns them, or the difference is meaningless.
void update_normalized_xmitdata(double seconds, collected_data_ext_t* ext, const pm_prev_data_t* prev)
{
    uint32_t code;
    float rate;
    uint8_t width;
    if (!LinkBandwidth(ext, "update_normalized_xmitdata", &code, &rate, &width)) return;
    const uint64_t cur = get_xmit_data_bytes(ext);
    if (prev->xmit_data == 0 && cur != 0) {
        CALC_VERBOSE("[ExportAPI] [CALC] Normalized_XmitData: 0x%lx:%d - skipped calculation, "
                     "curr_xmit_data_bytes %lu",
                     Guid(ext), PortNum(ext), static_cast<unsigned long>(cur));
        return;
    }
    if (prev->xmit_data > cur) {
        FABPROBE_THROTTLED(
            "[ExportAPI] [WARNING] Normalized_XmitData: 0x%lx:%d - xmit_data_bytes %lu(prev) > "
            "%lu(curr)",
            Guid(ext), PortNum(ext), static_cast<unsigned long>(prev->xmit_data),
            static_cast<unsigned long>(cur));
        return;
    }
    const uint64_t delta = cur - prev->xmit_data;
    CALC_VERBOSE(
        "[ExportAPI] [CALC] 0x%lx:%d - xmit_data_delta(%lu) = curr_xmit_data(%lu) - prev_xmit_data(%lu)",
        Guid(ext), PortNum(ext), static_cast<unsigned long>(delta), static_cast<unsigned long>(cur),
        static_cast<unsigned long>(prev->xmit_data));
    // Bytes to gigabits per second: 12,500,000,000 bytes over 2 s are 100 gigabits, a rate of 50,
    // or 25 percent when bw is 200.
    const double data_rate = static_cast<double>(delta * 8) / 1000 / 1000 / 1000 / seconds;
    const float bw = static_cast<float>(width) * rate;
    double normalized = data_rate * 100 / bw;
    if (normalized > 100.0) {
        FABPROBE_THROTTLED(
            "[ExportAPI] [WARNING] 0x%lx:%d - normalized_xmit_data(%f) = (xmit_data_rate(%f) * "
            "100) / theoretical_bw(%f), time_delta_sec(%f)",
            Guid(ext), PortNum(ext), normalized, data_rate, static_cast<double>(bw), seconds);
        normalized = 100.0;
    }
    CALC_VERBOSE("[ExportAPI] [CALC] 0x%lx:%d - normalized_xmit_data(%f) = (xmit_data_rate(%f) * 100) / "
                 "theoretical_bw(%f), time_delta_sec(%f)",
                 Guid(ext), PortNum(ext), normalized, data_rate, static_cast<double>(bw), seconds);
    fabprobe::Store<double>(ext->calc_info, kCalcNormalizedXmitData, normalized);
}

// Fills markers first, then whatever the available data allows. The block error estimate comes
// before the checks on earlier samples because it needs only the current histogram.
void update_calculated_fields(uint64_t node_guid, int port_num, collected_data_ext_t* ext)
{
    // Asked on every call rather than kept in a static. When set, not even the markers are
    // written.
    if (fabprobe::HostBool("ZUR_EXPORT_API_SKIP_CALC_INFO", false)) return;
    export_api_context_t* ctx = global_context_api_export;
    if (!ext || !ctx) return;
    set_calculated_fields_default_na(ext);
    update_estimated_ber(ext);
    // The three updates at the end store into calc_info without testing it, so this check must
    // stay ahead of them.
    if (!ext->calc_info) return;
    // No earlier iteration exists to compare with, so the rate fields stay at the marker.
    if (ctx->prev_iteration_timestamp == 0) {
        Missing(ext, "global_context_api_export->prev_timestamp", "update_calculated_fields");
        return;
    }
    if (!ctx->guid_to_prev_data_map || port_num < 0) return;
    const auto it = ctx->guid_to_prev_data_map->find(node_guid);
    // port_num indexes pm_data directly, so it must lie between 0 and num_ports - 1.
    if (it == ctx->guid_to_prev_data_map->end() || !it->second || port_num >= it->second->num_ports) return;
    const pm_prev_data_t* prev = &it->second->pm_data[port_num];
    const uint64_t now =
        ext->source ? fabprobe::Load<uint64_t>(ext->source, offsetof(counters_src_t, counters_timestamp)) : 0;
    // Timestamps are in microseconds: 500,000 to 10,500,000 makes 10 s.
    const double seconds = static_cast<double>(now - prev->timestamp) / 1000000;
    // Two samples with the same timestamp would divide by zero in the rate updates.
    if (seconds == 0) {
        Missing(ext, "time_delta_sec", "update_calculated_fields");
        return;
    }
    // Each update checks its own inputs and may return early, so a missing link speed still leaves
    // update_normalized_xw able to store its result.
    update_cbw_fields(seconds, ext, prev);
    update_normalized_xw(ext, prev);
    update_normalized_xmitdata(seconds, ext, prev);
}
