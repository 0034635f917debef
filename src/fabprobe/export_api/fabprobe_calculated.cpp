// Quadlet conversion and the counter selectors; the calculated fields
// themselves come with their own issue.
#include "fabprobe/export_api/fabprobe_calculated.h"

#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

namespace fabprobe {

bool ConvertToBytes()
{
    static const bool convert = HostBool("ZUR_EXPORT_API_CONVERT_TELEMETRY_TO_BYTES", true);
    return convert;
}

} // namespace fabprobe

uint32_t convert_quadlets_to_bytes(uint32_t quadlets)
{
    return quadlets < 0x3FFFFFFFu ? quadlets * 4u : 0xFFFFFFFFu;
}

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

uint64_t get_xmit_data_bytes(const collected_data_ext_t* ext)
{
    if (!ext) return 0;
    const bool convert = fabprobe::ConvertToBytes();
    if (ext->port_counters_extended) {
        const uint64_t value =
            fabprobe::Load<uint64_t>(ext->port_counters_extended, fabprobe_field::kExtXmitData);
        return convert ? value : value << 2;
    }
    if (ext->pm_counters) {
        const uint32_t value = fabprobe::Load<uint32_t>(ext->pm_counters, fabprobe_field::kPmXmitData);
        return convert ? value : convert_quadlets_to_bytes(value);
    }
    return 0;
}

__attribute__((weak)) void update_calculated_fields(uint64_t, int, collected_data_ext_t*) {}

__attribute__((weak)) int update_aggregated_port_data(collected_data_ext_t*)
{
    return 1;
}
