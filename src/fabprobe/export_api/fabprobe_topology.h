#pragma once

// Port identity, state and topology callbacks of the host tool. Host
// thread only; each looks its port up and stores under
// zur_api_data_write_lock, and keeps the port record's copies of the
// identity, link-partner, port-state and hierarchy blocks current.

#include <cstddef>
#include <cstdint>

#include "fabprobe/export_api/fabprobe_port_cache.h"

extern "C" {
ZUR_EXPORT void on_port_hierarchy(const counters_src_t* port, const void* hierarchy);
ZUR_EXPORT void on_ports_state(const counters_src_t* port, const void* port_info, bool create);
ZUR_EXPORT void on_ports(const counters_src_t* port, const void* port_info, const void* ext_port_info,
                         const void* link_speeds, uint16_t fec_mode, uint32_t link_speed);
ZUR_EXPORT void on_aggregated_port(const counters_src_t* port, const counters_src_t* planes, size_t count);
ZUR_EXPORT void on_down_port(const counters_src_t* port);
ZUR_EXPORT void on_updated_node_description(const counters_src_t* port);
}
// C++ linkage: the cable plug-in calls it too.
ZUR_EXPORT void on_port_partner(const counters_src_t* port, const counters_src_t* partner, bool both_ways);
