/*
 * Declares the entry points through which a plug-in is started, driven and ended. The fuller sets
 * pair init with a destroy or finalize call and add a per-iteration init, which takes the
 * iteration's timestamp, and an export end call, which takes the shared skip map by mutable
 * reference. C linkage fixes only the symbol names: the reference parameters still require C++
 * callers.
 */
#pragma once

// Entries of the fabric data plug-ins that the registry drives; each
// plug-in's own source file (cable, switch, PCI, congestion control,
// GPU interconnect, aggregation manager, CSV tables) implements them.

#include <cstdint>

#include "fabprobe/export_api/fabprobe_port_cache.h"

extern "C" {
ZUR_EXPORT void init_cable_plugin(void);
ZUR_EXPORT void init_iter_cable_plugin(uint64_t iteration_timestamp, const fabprobe_scope_t& scope);
ZUR_EXPORT void export_cable_plugin_end(fabprobe_skip_map_t& skip_map);
ZUR_EXPORT void destroy_cable_plugin(void);

ZUR_EXPORT void init_switch_plugin(void);
ZUR_EXPORT void init_iter_switch_plugin(uint64_t iteration_timestamp, const fabprobe_scope_t& scope);
ZUR_EXPORT void export_switch_plugin_end(fabprobe_skip_map_t& skip_map);
ZUR_EXPORT void finalize_switch_plugin(void);

ZUR_EXPORT void init_pci_plugin(void);
ZUR_EXPORT void init_iter_pci_plugin(uint64_t iteration_timestamp);
ZUR_EXPORT void export_pci_plugin_end(fabprobe_skip_map_t& skip_map);
ZUR_EXPORT void destroy_pci_plugin(void);
// Hands over one node's general info outside the iteration calls, keyed by its GUID.
ZUR_EXPORT void on_pci_general_info(uint64_t node_guid, const general_info_t* info);

ZUR_EXPORT void init_ppcc_plugin(void);
ZUR_EXPORT void init_iter_ppcc_plugin(uint64_t iteration_timestamp);
ZUR_EXPORT void export_ppcc_plugin_end(fabprobe_skip_map_t& skip_map);
ZUR_EXPORT void finalize_ppcc_plugin(void);

ZUR_EXPORT void init_corrid_plugin(void);
ZUR_EXPORT void init_iter_corrid_plugin(uint64_t iteration_timestamp, const fabprobe_scope_t& scope);
ZUR_EXPORT void export_corrid_plugin_end(fabprobe_skip_map_t& skip_map);
ZUR_EXPORT void finalize_corrid_plugin(void);

// This plug-in and the CSV one have no per-iteration calls, only a start and an end.
ZUR_EXPORT void init_tessel_am_plugin(void);
ZUR_EXPORT void finalize_tessel_am_plugin(void);

ZUR_EXPORT void init_csv_plugin(void);
ZUR_EXPORT void finalize_csv_plugin(void);
}
