/*
 * Declares how one node-wide reading reaches the cached ports of a node. The on_ entry points take
 * a node GUID and a reading, while the set_..._cb writers share the signature of
 * fabprobe_port_write_t, so set_all_ports can take one of them as its write argument. The reading
 * travels between them as an untyped input pointer, which makes the pairing of input and writer a
 * matter for the caller.
 */
#pragma once

// Node-wide readings fanned out to every cached port of the node. Host
// thread only; the fan-out walks the node's ports under
// zur_api_data_write_lock.

#include <cstdint>

#include "fabprobe/export_api/fabprobe_host_records.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

// The compiler can't check what input points to, so a writer must be passed together with the
// record type it casts to.
typedef void (*fabprobe_port_write_t)(collected_data_t* port, const void* input);

// Input of set_port_recovery_policy_config_cb.
typedef struct fabprobe_recovery_config_input {
    // Carries a pointer, not a copy: the values must outlive the call that hands this input on.
    uint8_t index;
    const void* values;
} fabprobe_recovery_config_input_t;

extern "C" {
ZUR_EXPORT int set_all_ports(uint64_t node_guid, const void* input, fabprobe_port_write_t write);

ZUR_EXPORT void on_general_info(uint64_t node_guid, const void* mgir);
ZUR_EXPORT void on_mgir(uint64_t node_guid, const void* mgir);
ZUR_EXPORT void on_mrcs(const uint64_t* node_guid, const void* channels);
ZUR_EXPORT void on_port_temperature(uint64_t node_guid, int temperature);
ZUR_EXPORT void on_phy_hierarchy(uint64_t node_guid, const void* hierarchy);
ZUR_EXPORT void on_chassis_info(uint64_t node_guid, const char* chassis_id);

ZUR_EXPORT void set_general_info_cb(collected_data_t* port, const void* input);
ZUR_EXPORT void set_mgir_cb(collected_data_t* port, const void* input);
ZUR_EXPORT void set_mrcs_cb(collected_data_t* port, const void* input);
ZUR_EXPORT void set_temperature_cb(collected_data_t* port, const void* input);
ZUR_EXPORT void set_phy_hierarchy_cb(collected_data_t* port, const void* input);
ZUR_EXPORT void set_chassis_cb(collected_data_t* port, const void* input);
ZUR_EXPORT void set_mvcr_cb(collected_data_t* port, const void* input);
ZUR_EXPORT void set_msps_cb(collected_data_t* port, const void* input);
ZUR_EXPORT void set_mtmp_cb(collected_data_t* port, const void* input);
ZUR_EXPORT void set_switch_general_cb(collected_data_t* port, const void* input);
ZUR_EXPORT void set_port_recovery_policy_config_cb(collected_data_t* port, const void* input);
}

// C++ linkage, as the host links them.
ZUR_EXPORT void on_port_switch_mvcr(uint64_t node_guid, const port_info_mvcr_t* mvcr);
// Without C linkage the parameter types are part of the exported symbol, so changing one breaks
// the host's link.
ZUR_EXPORT void on_port_switch_msps(uint64_t node_guid, const port_info_msps_t* msps);
ZUR_EXPORT void on_port_switch_temperature(uint64_t node_guid, const port_info_mtmp_t* mtmp);
ZUR_EXPORT void on_port_switch_general(uint64_t node_guid, const msgi_reg* msgi);
