#include "fabprobe/export_api/fabprobe_node_records.h"

#include <cstdio>
#include <cstring>

#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/plugins/fabprobe_plugins.h"

namespace {

uint16_t PortNumber(const collected_data_t* port)
{
    return fabprobe::Load<uint16_t>(port->source, offsetof(counters_src_t, port_num));
}
unsigned long Guid(const collected_data_t* port)
{
    return static_cast<unsigned long>(
        fabprobe::Load<uint64_t>(port->source, offsetof(counters_src_t, node_guid)));
}

// The common checks of the per-port writes; the macros keep one throttle
// site per function.
#define FABPROBE_PORT_SUBRECORD(port, member)                                                                \
    ({                                                                                                       \
        uint8_t* fabprobe_sub_ = nullptr;                                                                    \
        if (!(port)->data) {                                                                                 \
            FABPROBE_WARN("[ExportAPI] [WARN] %s could not retrieve data for 0x%016lx:%d", __func__,         \
                          Guid(port), PortNumber(port));                                                     \
        } else if (!(fabprobe_sub_ = (port)->data->member)) {                                                \
            FABPROBE_WARN("[ExportAPI] [WARN] %s: " #member " is NULL for 0x%016lx:%d", __func__,            \
                          Guid(port), PortNumber(port));                                                     \
        }                                                                                                    \
        fabprobe_sub_;                                                                                       \
    })

void NodeWarning(const char* name, uint64_t guid)
{
    fabprobe::Print("[ExportAPI] [WARN] %s could not retrieve data for 0x%016lx", name,
                    static_cast<unsigned long>(guid));
}

} // namespace

int set_all_ports(uint64_t node_guid, const void* input, fabprobe_port_write_t write)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx) return 1;
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    data_per_guid_t* node = get_data_per_guid(ZUR_PORT_DATA_PORTS, node_guid, DATA_PERMISSION_READ);
    if (!node) return 1;
    for (auto& [number, port] : *node->ports) {
        if (!port || !port->data) continue;
        port->updated_iteration = ctx->iteration;
        write(port, input);
    }
    return 0;
}

void set_general_info_cb(collected_data_t* port, const void* input)
{
    uint8_t* sub = FABPROBE_PORT_SUBRECORD(port, general_info);
    if (sub) memcpy(sub, input, sizeof(general_info_t));
}

void set_mgir_cb(collected_data_t* port, const void* input)
{
    uint8_t* sub = FABPROBE_PORT_SUBRECORD(port, general_info);
    if (sub)
        fabprobe::Store<uint32_t>(sub, offsetof(general_info_t, hw_uptime),
                                  fabprobe::Load<uint32_t>(input, 24));
}

void set_mrcs_cb(collected_data_t* port, const void* input)
{
    uint8_t* sub = FABPROBE_PORT_SUBRECORD(port, zur_mrcs);
    if (sub) memcpy(sub, input, 26);
}

void set_temperature_cb(collected_data_t* port, const void* input)
{
    uint8_t* sub = FABPROBE_PORT_SUBRECORD(port, per_dev_info);
    if (sub) memcpy(sub, input, 2);
}

void set_phy_hierarchy_cb(collected_data_t* port, const void* input)
{
    uint8_t* sub = FABPROBE_PORT_SUBRECORD(port, hierarchy);
    if (!sub) return;
    memcpy(sub + 60, static_cast<const uint8_t*>(input) + 60, 24);
    memcpy(port->hierarchy, sub, sizeof(port->hierarchy));
}

void set_chassis_cb(collected_data_t* port, const void* input)
{
    if (!port->data || !port->data->source) return;
    const char* chassis = static_cast<const char*>(input);
    uint8_t* source = port->data->source + offsetof(counters_src_t, chassis_id);
    strncpy(reinterpret_cast<char*>(source), chassis, 18);
    memcpy(port->source + offsetof(counters_src_t, chassis_id), source, 18);
}

void set_mvcr_cb(collected_data_t* port, const void* input)
{
    uint8_t* sub = FABPROBE_PORT_SUBRECORD(port, switch_info);
    if (!sub) return;
    const auto* mvcr = static_cast<const port_info_mvcr_t*>(input);
    fabprobe::CopyText(sub + 0, 10, mvcr->sensor_name, sizeof(mvcr->sensor_name));
    fabprobe::Store<double>(sub, 20, mvcr->voltage);
    fabprobe::Store<uint16_t>(sub, 34, mvcr->current);
}

void set_msps_cb(collected_data_t* port, const void* input)
{
    uint8_t* sub = FABPROBE_PORT_SUBRECORD(port, switch_info);
    if (!sub) return;
    const auto* msps = static_cast<const port_info_msps_t*>(input);
    fabprobe::Store<uint16_t>(sub, 28, msps->psu0);
    fabprobe::Store<uint16_t>(sub, 30, msps->psu1);
    fabprobe::Store<uint16_t>(sub, 32, msps->sum);
}

void set_mtmp_cb(collected_data_t* port, const void* input)
{
    uint8_t* sub = FABPROBE_PORT_SUBRECORD(port, switch_info);
    if (!sub) return;
    const auto* mtmp = static_cast<const port_info_mtmp_t*>(input);
    fabprobe::CopyText(sub + 10, 10, mtmp->sensor_name, sizeof(mtmp->sensor_name));
    fabprobe::Store<uint16_t>(sub, 36, static_cast<uint16_t>(static_cast<int64_t>(mtmp->temperature)));
}

void set_switch_general_cb(collected_data_t* port, const void* input)
{
    uint8_t* sub = FABPROBE_PORT_SUBRECORD(port, switch_info);
    if (!sub) return;
    const auto* msgi = static_cast<const msgi_reg*>(input);
    fabprobe::CopyText(sub + 38, 26, msgi->serial_number, sizeof(msgi->serial_number));
    fabprobe::CopyText(sub + 64, 22, msgi->part_number, sizeof(msgi->part_number));
}

void set_port_recovery_policy_config_cb(collected_data_t* port, const void* input)
{
    uint8_t* sub = FABPROBE_PORT_SUBRECORD(port, recovery_policy_type_config);
    if (!sub) return;
    const auto* config = static_cast<const fabprobe_recovery_config_input_t*>(input);
    // Eight entries per array: a larger index names nothing and writes nothing.
    if (config->index >= 8) return;
    const uint32_t i = config->index;
    fabprobe::Store<uint16_t>(sub, 0 + 2 * i, fabprobe::Load<uint16_t>(config->values, 0));
    fabprobe::Store<uint16_t>(sub, 16 + 2 * i, fabprobe::Load<uint16_t>(config->values, 2));
    fabprobe::Store<uint16_t>(sub, 32 + 2 * i, fabprobe::Load<uint8_t>(config->values, 4));
    fabprobe::Store<uint16_t>(sub, 48 + 2 * i, fabprobe::Load<uint16_t>(config->values, 6));
}

void on_general_info(uint64_t node_guid, const void* mgir)
{
    if (!mgir) return;
    general_info_t info{};
    info.device_id = fabprobe::Load<uint16_t>(mgir, 0);
    info.device_hw_rev = fabprobe::Load<uint16_t>(mgir, 2);
    info.device_technology = fabprobe::Load<uint8_t>(mgir, 5);
    info.hw_uptime = fabprobe::Load<uint32_t>(mgir, 24);
    info.build_id = fabprobe::Load<uint32_t>(mgir, 36);
    info.fw_ini_ver = fabprobe::Load<uint32_t>(mgir, 64);
    snprintf(info.fw_date_dmy, sizeof(info.fw_date_dmy), "%02x.%02x.%04x", fabprobe::Load<uint8_t>(mgir, 42),
             fabprobe::Load<uint8_t>(mgir, 43), fabprobe::Load<uint16_t>(mgir, 40));
    snprintf(info.fw_hour, sizeof(info.fw_hour), "%02x:%02x", fabprobe::Load<uint8_t>(mgir, 45),
             fabprobe::Load<uint8_t>(mgir, 44));
    snprintf(info.fw_version, sizeof(info.fw_version), "%u.%u.%u", fabprobe::Load<uint32_t>(mgir, 68),
             fabprobe::Load<uint32_t>(mgir, 72), fabprobe::Load<uint32_t>(mgir, 76));
    snprintf(info.sw_version, sizeof(info.sw_version), "%u.%u.%u", fabprobe::Load<uint8_t>(mgir, 86),
             fabprobe::Load<uint8_t>(mgir, 85), fabprobe::Load<uint8_t>(mgir, 84));
    memcpy(info.psid, static_cast<const uint8_t*>(mgir) + 46, sizeof(info.psid));
    if (set_all_ports(node_guid, &info, set_general_info_cb) != 0) {
        NodeWarning(__func__, node_guid);
        return;
    }
    export_api_context_t* ctx = global_context_api_export;
    if (ctx && ctx->pci_enabled) on_pci_general_info(node_guid, &info);
}

void on_mgir(uint64_t node_guid, const void* mgir)
{
    if (mgir && set_all_ports(node_guid, mgir, set_mgir_cb) != 0) NodeWarning(__func__, node_guid);
}

void on_mrcs(const uint64_t* node_guid, const void* channels)
{
    if (!node_guid || !channels) return;
    // Rearranged field by field: measured, min, max of both channels, then
    // the two max deltas.
    uint8_t mrcs[26];
    for (uint32_t c = 0; c < 2; ++c) {
        const uint32_t from = 16 * c;
        fabprobe::Store<uint32_t>(mrcs, 0 + 4 * c, fabprobe::Load<uint32_t>(channels, from + 0));
        fabprobe::Store<uint32_t>(mrcs, 8 + 4 * c, fabprobe::Load<uint32_t>(channels, from + 4));
        fabprobe::Store<uint32_t>(mrcs, 16 + 4 * c, fabprobe::Load<uint32_t>(channels, from + 8));
        mrcs[24 + c] = fabprobe::Load<uint8_t>(channels, from + 12);
    }
    if (set_all_ports(*node_guid, mrcs, set_mrcs_cb) != 0) NodeWarning(__func__, *node_guid);
}

void on_port_temperature(uint64_t node_guid, int temperature)
{
    const uint16_t value = static_cast<uint16_t>(temperature & 0xFFFF);
    if (set_all_ports(node_guid, &value, set_temperature_cb) != 0) NodeWarning(__func__, node_guid);
}

void on_phy_hierarchy(uint64_t node_guid, const void* hierarchy)
{
    if (hierarchy && set_all_ports(node_guid, hierarchy, set_phy_hierarchy_cb) != 0)
        NodeWarning(__func__, node_guid);
}

void on_chassis_info(uint64_t node_guid, const char* chassis_id)
{
    if (!chassis_id) return;
    // Up to 18 characters, zero-filled, not necessarily terminated.
    char text[18] = {};
    memcpy(text, chassis_id, strnlen(chassis_id, sizeof(text)));
    if (set_all_ports(node_guid, text, set_chassis_cb) != 0) NodeWarning(__func__, node_guid);
}

void on_port_switch_mvcr(uint64_t node_guid, const port_info_mvcr_t* mvcr)
{
    if (mvcr && set_all_ports(node_guid, mvcr, set_mvcr_cb) != 0) NodeWarning(__func__, node_guid);
}

void on_port_switch_msps(uint64_t node_guid, const port_info_msps_t* msps)
{
    if (msps && set_all_ports(node_guid, msps, set_msps_cb) != 0) NodeWarning(__func__, node_guid);
}

void on_port_switch_temperature(uint64_t node_guid, const port_info_mtmp_t* mtmp)
{
    if (mtmp && set_all_ports(node_guid, mtmp, set_mtmp_cb) != 0) NodeWarning(__func__, node_guid);
}

void on_port_switch_general(uint64_t node_guid, const msgi_reg* msgi)
{
    if (msgi && set_all_ports(node_guid, msgi, set_switch_general_cb) != 0) NodeWarning(__func__, node_guid);
}
