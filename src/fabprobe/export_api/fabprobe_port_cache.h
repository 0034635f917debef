#pragma once

// The per-port caches: find or create nodes, ports and extended records,
// reset and release them, and turn a port into one counters record.
//
// Callers hold zur_api_data_write_lock around every lookup and walk; the
// functions take no lock themselves (the iteration steps call them while
// holding it). Sub-records are written by the host's thread only.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "fabprobe/export_api/fabprobe_export_api.h"

typedef std::map<uint64_t, std::vector<uint16_t>> fabprobe_scope_t;
typedef std::map<uint64_t, bool> fabprobe_skip_map_t;

extern "C" {
ZUR_EXPORT data_per_guid_t* get_data_per_guid(zur_port_data_type_t type, uint64_t guid,
                                              data_permission_t permission);
ZUR_EXPORT collected_data_t* get_data_per_port(data_per_guid_t* node, uint16_t port,
                                               data_permission_t permission);
ZUR_EXPORT collected_data_ext_t* get_ext_data_per_port(collected_data_t* port, data_permission_t permission);
ZUR_EXPORT collected_data_ext_t* get_data_dst(const counters_src_t* src, data_permission_t permission);
ZUR_EXPORT zur_api_context_t* create_event_context(uint64_t guid);
ZUR_EXPORT void set_source_info(collected_data_ext_t* ext, const counters_src_t* src);
ZUR_EXPORT void sync_discovery_data(collected_data_ext_t* ext);
ZUR_EXPORT bool is_port_state_updated(collected_data_ext_t* ext);
// Copies FEC mode, speed and width of info into final_ports_info and its
// port-record copy; source says which callback read them.
ZUR_EXPORT void update_final_port_info(port_src_t source, collected_data_ext_t* ext,
                                       const ports_info_t* info);
ZUR_EXPORT void update_partner_hierarchy(collected_data_ext_t* ext, collected_data_ext_t* partner);
ZUR_EXPORT bool extend_hierarchy_labels_with_prefix(uint8_t* hierarchy, const char* label);
ZUR_EXPORT void get_plane_data(collected_data_ext_t* out[4], collected_data_ext_t* aggregated);
ZUR_EXPORT uint64_t* get_zur_data_dst_by_attr(const counters_src_t* src, collected_data_ext_t* ext,
                                              uint32_t attr_id);
ZUR_EXPORT void apply_snr_lane_mask(collected_data_ext_t* ext);
ZUR_EXPORT void export_api_clean_port_data(collected_data_ext_t* ext);
ZUR_EXPORT void export_api_clean_data(void);
ZUR_EXPORT void write_to_buffer(uint64_t node_guid, collected_data_t* port, zur_api_context_t* context);
ZUR_EXPORT void update_data_record(uint64_t node_guid, uint16_t port_num, collected_data_t* port);
ZUR_EXPORT bool get_init_max_enabled(void);
ZUR_EXPORT uint32_t get_default_byte_memory_data(void);
ZUR_EXPORT void set_valid_double_val(double* out, double value);
ZUR_EXPORT void init_aux_data(export_api_context_t* context);
ZUR_EXPORT void destroy_export_api_context(export_api_context_t* context);
ZUR_EXPORT FILE* get_print_file(void);
ZUR_EXPORT void print_port_info(const counters_src_t* src);
ZUR_EXPORT void end_struct(FILE* stream);
}

// Releases the extended records of ports outside a non-empty scope.
void pm_free_data_out_of_scope(const fabprobe_scope_t& scope);

namespace fabprobe {

// Little-endian field access inside sub-records and host records.
template <typename T> inline T Load(const void* base, uint32_t offset)
{
    T value;
    __builtin_memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof(T));
    return value;
}
template <typename T> inline void Store(void* base, uint32_t offset, T value)
{
    __builtin_memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof(T));
}

// strncpy into a fixed-width field: at most max_chars characters, up to the
// first NUL, the rest of the field zero-filled.
inline void CopyText(void* to, size_t to_size, const char* from, size_t max_chars)
{
    const size_t n = strnlen(from, max_chars < to_size ? max_chars : to_size);
    __builtin_memcpy(to, from, n);
    __builtin_memset(static_cast<uint8_t*>(to) + n, 0, to_size - n);
}

// Copies an identity block into the port record's own, keeping the record's
// timestamp: only the end of a sweep stamps it, and the copy's is stale.
inline void CopyIdentityToRecord(collected_data_t* port, const uint8_t* identity)
{
    const uint64_t stamped = Load<uint64_t>(port->source, offsetof(counters_src_t, timestamp));
    __builtin_memcpy(port->source, identity, sizeof(port->source));
    Store<uint64_t>(port->source, offsetof(counters_src_t, timestamp), stamped);
}

// The sub-record pointer of member index i (0 .. FABPROBE_MEMBERS - 1).
inline uint8_t* Member(const collected_data_ext_t* ext, uint32_t i)
{
    uint8_t* p;
    __builtin_memcpy(&p, reinterpret_cast<const uint8_t*>(ext) + FABPROBE_MEMBER_OFFSET(i), sizeof(p));
    return p;
}

// Frees one port's extended record and block.
void FreeExtended(collected_data_t* port);

} // namespace fabprobe
