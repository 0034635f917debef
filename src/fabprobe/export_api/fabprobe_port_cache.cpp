/*
 * Holds the cache that callbacks fill and the exporter reads: type, then GUID, then port number,
 * then an extended record whose sections lie in one allocated block. Lookups with read permission
 * return what exists, while write permission builds missing levels on the way down. The small base
 * record of a port keeps its identity and outlives the extended one, which can be released and
 * rebuilt from it. At export, write_to_buffer turns the block into a flat record,
 * update_data_record saves the values for the next round, and the clean functions reset the
 * sections. Everything hangs off global_context_api_export, and destroy_export_api_context takes
 * it apart.
 */
#include "fabprobe/export_api/fabprobe_port_cache.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "fabprobe/export_api/fabprobe_calculated.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_prev_data.h"

// The lookups return null while this is unset, so callbacks that arrive before the context exists
// store nothing.
export_api_context_t* global_context_api_export = nullptr;
// Not recursive. update_data_record takes it by itself, so a caller must not hold it there; the
// lookup functions don't take it and leave that to their callers.
std::mutex zur_api_data_write_lock;

namespace {

// Positions in the fabprobe_members table of the sections that cleaning must spare. They have to
// follow the table when its order changes.
constexpr uint32_t kSourceIndex = 0;
constexpr uint32_t kLinkPartnerIndex = 1;
constexpr uint32_t kHierarchyIndex = 20;
constexpr uint32_t kGeneralInfoIndex = 72;
constexpr uint32_t kPortsInfoIndex = 73;
constexpr uint32_t kFinalPortsInfoIndex = 74;

// -1.0 stands for "no value" in the decibel fields, because neither a zero fill nor an all-ones
// fill would read as that.
void SetSnrLanesNa(collected_data_ext_t* ext)
{
    uint8_t* snr = ext->zur_pemi_snr_samples;
    if (!snr) return;
    for (uint32_t lane = 0; lane < 8; ++lane) {
        fabprobe::Store<double>(snr, fabprobe_field::kSnrMediaDb + 8 * lane, -1.0);
        fabprobe::Store<double>(snr, fabprobe_field::kSnrHostDb + 8 * lane, -1.0);
    }
}

// Widens an integer for export. With init_max, a value whose bits are all set is taken as "not
// written" and stays all ones at 64 bits: 0xFFFF from a 16-bit field becomes UINT64_MAX, while
// 0x00FF stays 255. The return value is true in either case; the result is in out.
bool PassesZeroWidening(uint64_t value, uint64_t all_ones, bool init_max, uint64_t* out)
{
    *out = (init_max && value == all_ones) ? UINT64_MAX : value;
    return true;
}

} // namespace

namespace fabprobe {

// Releases the extended record but keeps the base record. The section pointers lead into
// data_block, so freeing the block covers them all. Resetting data matters: get_ext_data_per_port
// takes a non-null pointer as a live record.
void FreeExtended(collected_data_t* port)
{
    if (!port || !port->data) return;
    free(port->data->data_block);
    free(port->data);
    port->data = nullptr;
}

} // namespace fabprobe

// Read once per process, so a later change of the setting has no effect.
bool get_init_max_enabled(void)
{
    static const bool enabled = fabprobe::HostBool("ZUR_EXPORT_API_INIT_TO_MAX_VALUE", false);
    return enabled;
}

uint32_t get_default_byte_memory_data(void)
{
    return get_init_max_enabled() ? 255u : 0u;
}

// Compares bits, not values: all ones is a NaN as a double, and a NaN is unequal even to itself.
// This catches doubles that still hold the 255 fill.
void set_valid_double_val(double* out, double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    *out = bits == UINT64_MAX ? -1.0 : value;
}

// Gives a node its own export context, cloned from the shared one with the GUID as source id; GUID
// 0x1a becomes 0x000000000000001a. Returns null if the shared context or its parameters are
// missing, and get_data_per_guid then drops the new node.
zur_api_context_t* create_event_context(uint64_t guid)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx || !ctx->api_context) return nullptr;
    zur_api_params_t* params = zur_api_get_params(ctx->api_context);
    if (!params) return nullptr;
    char source_id[32];
    snprintf(source_id, sizeof(source_id), "0x%016lx", static_cast<unsigned long>(guid));
    zur_api_params_t clone{};
    clone_event_params(params, source_id, &clone);
    zur_api_context_t* context = zur_api_clone_context(ctx->api_context, &clone);
    // A node whose data file of the previous run is young enough keeps it.
    if (context) update_context_with_prev_timestamp(context, params, source_id, ctx->guid_to_prev_data_map);
    return context;
}

// Finds the node, or with write permission creates it. The map for the type must exist already, as
// it is not created here. A new node enters the map last, after its port map and event context
// have succeeded, so a failure halfway leaves nothing for others to find.
data_per_guid_t* get_data_per_guid(zur_port_data_type_t type, uint64_t guid, data_permission_t permission)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx || !ctx->type_to_data_map) return nullptr;
    auto type_it = ctx->type_to_data_map->find(type);
    if (type_it == ctx->type_to_data_map->end() || !type_it->second) return nullptr;
    GuidToDataMap* nodes = type_it->second;
    auto it = nodes->find(guid);
    if (it != nodes->end()) return it->second;
    if (permission == DATA_PERMISSION_READ) return nullptr;
    auto* node = static_cast<data_per_guid_t*>(calloc(1, sizeof(data_per_guid_t)));
    if (!node) {
        fabprobe::Print("[ExportAPI] Failed to allocate data_per_guid_t");
        return nullptr;
    }
    node->ports = new (std::nothrow) PortToDataMap();
    if (!node->ports) {
        fabprobe::Print("[ExportAPI] Failed to allocate PortToDataMap: %s", "out of memory");
        free(node);
        return nullptr;
    }
    // On failure, whatever was built so far is undone by hand because the node is plain calloc
    // memory without a destructor.
    node->event_context = create_event_context(guid);
    if (!node->event_context) {
        fabprobe::Print("[ExportAPI] Failed to allocate a cloned event context");
        delete node->ports;
        free(node);
        return nullptr;
    }
    // Whether its pages came through the transfer is set for each write.
    nodes->emplace(guid, node);
    return node;
}

// Creates just the zeroed base record. Accepts a null node, which lets get_data_dst chain the
// lookups without a test after each.
collected_data_t* get_data_per_port(data_per_guid_t* node, uint16_t port, data_permission_t permission)
{
    if (!node || !node->ports) return nullptr;
    auto it = node->ports->find(port);
    if (it != node->ports->end()) return it->second;
    if (permission == DATA_PERMISSION_READ) return nullptr;
    auto* record = static_cast<collected_data_t*>(calloc(1, sizeof(collected_data_t)));
    if (!record) {
        fabprobe::Print("[ExportAPI] Failed to allocate a collected_data_t");
        return nullptr;
    }
    node->ports->emplace(port, record);
    return record;
}

// Returns the port's extended record, built on first write access. One block holds every section,
// and offset_to_base_map tells where each begins. The steps depend on each other: pointers are set
// before anything writes through them, the fill comes before the SNR markers, and the identity is
// copied in last so that the fill can't destroy it.
collected_data_ext_t* get_ext_data_per_port(collected_data_t* port, data_permission_t permission)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!port || !ctx) return nullptr;
    if (port->data) return port->data;
    if (permission == DATA_PERMISSION_READ) return nullptr;
    auto* ext = static_cast<collected_data_ext_t*>(calloc(1, sizeof(collected_data_ext_t)));
    if (!ext) {
        fabprobe::Print("[ExportAPI] Failed to allocate collected_data_ext_t");
        return nullptr;
    }
    const size_t size = ctx->allocated_data_block_size;
    // calloc may return null for a size of 0, which would look like a failed allocation, so at
    // least one byte is requested.
    auto* block = static_cast<uint8_t*>(calloc(1, size ? size : 1));
    if (!block) {
        fabprobe::Print(
            "[ExportAPI] Failed to allocate data block of size %zu for collected_data_ext_t sub-structs",
            size);
        free(ext);
        return nullptr;
    }
    ext->data_block = block;
    // member is the byte offset of a pointer inside the record and base the section's offset in
    // the block. A base of 4096 makes that pointer block + 4096.
    for (const auto& [member, base] : *ctx->offset_to_base_map) {
        uint8_t* p = block + base;
        memcpy(reinterpret_cast<uint8_t*>(ext) + member, &p, sizeof(p));
    }
    if (ctx->default_byte != 0) memset(block, static_cast<int>(ctx->default_byte), size);
    // Sets the markers for the zero fill as well; with another fill byte, the clean call below
    // resets the sections and sets the markers again.
    SetSnrLanesNa(ext);
    if (ctx->default_byte != 0) export_api_clean_port_data(ext);
    // Must precede sync_discovery_data, which does nothing while the link back to the base record
    // is missing.
    ext->collected_data = port;
    port->data = ext;
    sync_discovery_data(ext);
    return ext;
}

// Maps a port handle to its record. Port type 4 is an aggregated port, kept in a separate map
// under the system image GUID and aport; others go by node GUID and port number. A record found is
// stamped with the current iteration, even on a read lookup.
collected_data_ext_t* get_data_dst(const counters_src_t* src, data_permission_t permission)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!src || !ctx) return nullptr;
    const bool aggregated = src->port_type == 4;
    data_per_guid_t* node = get_data_per_guid(aggregated ? ZUR_PORT_DATA_APORTS : ZUR_PORT_DATA_PORTS,
                                              aggregated ? src->sys_image_guid : src->node_guid, permission);
    collected_data_t* port = get_data_per_port(node, aggregated ? src->aport : src->port_num, permission);
    collected_data_ext_t* ext = get_ext_data_per_port(port, permission);
    if (ext) port->updated_iteration = ctx->iteration;
    return ext;
}

// Copies from the base record into the sections, so a rebuilt extended record starts with what
// discovery had stored. Sections without a pointer are skipped.
void sync_discovery_data(collected_data_ext_t* ext)
{
    if (!ext || !ext->collected_data) return;
    collected_data_t* port = ext->collected_data;
    if (ext->source) memcpy(ext->source, port->source, sizeof(port->source));
    if (ext->link_partner) memcpy(ext->link_partner, port->link_partner, sizeof(port->link_partner));
    if (ext->ports_info) memcpy(ext->ports_info, port->ports_info, sizeof(port->ports_info));
    if (ext->final_ports_info)
        memcpy(ext->final_ports_info, port->final_ports_info, sizeof(port->final_ports_info));
    if (ext->hierarchy) memcpy(ext->hierarchy, port->hierarchy, sizeof(port->hierarchy));
}

// Writes the identity into the extended section and then back to the base record, from where
// sync_discovery_data can restore it. The first copy spans the fields from node_guid up to
// block_index in one go, so a field inserted between them is copied as well.
void set_source_info(collected_data_ext_t* ext, const counters_src_t* src)
{
    if (!ext || !ext->source || !src) return;
    uint8_t* s = ext->source;
    // Identity fields only: the library's own timestamps and the texts the
    // other callbacks write (port name, chassis id) stay.
    memcpy(s + offsetof(counters_src_t, node_guid), &src->node_guid, offsetof(counters_src_t, block_index));
    fabprobe::Store<uint32_t>(s, offsetof(counters_src_t, node_type), src->node_type);
    fabprobe::Store<uint32_t>(s, offsetof(counters_src_t, node_type_ext), src->node_type_ext);
    fabprobe::Store<uint32_t>(s, offsetof(counters_src_t, port_type), src->port_type);
    s[offsetof(counters_src_t, plane_flag)] = src->plane_flag;
    strncpy(reinterpret_cast<char*>(s + offsetof(counters_src_t, node_description)), src->node_description,
            64);
    strncpy(reinterpret_cast<char*>(s + offsetof(counters_src_t, host_name)), src->host_name, 64);
    if (ext->collected_data) fabprobe::CopyIdentityToRecord(ext->collected_data, s);
}

// Reading the flag clears it: a second call returns false until the flag is set again.
bool is_port_state_updated(collected_data_ext_t* ext)
{
    if (!ext || !ext->ports_info) return false;
    const uint8_t flag = ext->ports_info[fabprobe_field::kPortsInfoStateUpdated];
    ext->ports_info[fabprobe_field::kPortsInfoStateUpdated] = 0;
    return flag != 0;
}

void update_final_port_info(port_src_t, collected_data_ext_t* ext, const ports_info_t* info)
{
    if (!ext || !info || !ext->final_ports_info) return;
    using namespace fabprobe_field;
    fabprobe::Store<uint16_t>(ext->final_ports_info, kFinalFecModeActive, info->pi_fec_mode_active);
    fabprobe::Store<uint32_t>(ext->final_ports_info, kFinalLinkSpeedActive, info->pi_link_speed_active);
    fabprobe::Store<uint8_t>(ext->final_ports_info, kFinalLinkWidthActive, info->pi_link_width_active);
    // Mirrors the section into the base record, so the final values survive a release of the
    // extended record.
    if (ext->collected_data)
        memcpy(ext->collected_data->final_ports_info, ext->final_ports_info,
               sizeof(ext->collected_data->final_ports_info));
}

// Copies hierarchy data of the port at the other end into this port's link_partner section; the
// partner itself is not changed. The targets 259, 263 and 267 are unaligned, hence the Store calls
// and memcpy. The last 22 bytes are the label field that extend_hierarchy_labels_with_prefix
// writes.
void update_partner_hierarchy(collected_data_ext_t* ext, collected_data_ext_t* partner)
{
    if (!ext || !partner) {
        FABPROBE_THROTTLED(
            "[ExportAPI] [WARN] update_partner_hierarchy: data_dst or partner_data_dst is NULL");
        return;
    }
    if (!ext->link_partner || !partner->hierarchy) return;
    fabprobe::Store<uint32_t>(ext->link_partner, 263, fabprobe::Load<uint32_t>(partner->hierarchy, 60));
    fabprobe::Store<uint32_t>(ext->link_partner, 259, fabprobe::Load<uint32_t>(partner->hierarchy, 76));
    memcpy(ext->link_partner + 267, partner->hierarchy + 84, 22);
}

// Puts the configured prefix in front of a label. Prefix and label may have 21 characters
// together, as the field of 22 needs its terminator: rack1- and p12 fit as rack1-p12. A longer
// result is refused, not cut, and the old label stays. The prefix is read once and kept for the
// life of the process.
bool extend_hierarchy_labels_with_prefix(uint8_t* hierarchy, const char* label)
{
    static const char* const prefix = [] {
        const char* value = zur_getenv_plain("ZUR_HIERARCHY_LABEL_PREFIX");
        return value ? strdup(value) : nullptr;
    }();
    if (!hierarchy || !prefix || !*prefix || !label || !*label) return false;
    constexpr size_t kLabelSize = 22;
    if (strlen(prefix) + strlen(label) + 1 > kLabelSize) {
        FABPROBE_THROTTLED(
            "[ExportAPI] [WARNING] Failed to extend m_label '%s' with prefix '%s': would exceed "
            "available space (%zu bytes)",
            label, prefix, kLabelSize - 1);
        return false;
    }
    // Built in a zeroed buffer first, so label may point into hierarchy and the copy also clears
    // the tail of a longer old label.
    char text[kLabelSize] = {};
    snprintf(text, sizeof(text), "%s%s", prefix, label);
    memcpy(hierarchy + 84, text, kLabelSize);
    return true;
}

// Fills out with the extended records of the planes. An entry is null if that plane has no record
// yet. With more than four planes, or beyond num_planes, out is left as the caller set it, so it
// should be cleared beforehand.
void get_plane_data(collected_data_ext_t* out[4], collected_data_ext_t* aggregated)
{
    if (!out || !aggregated) return;
    if (aggregated->num_planes > 4) {
        counters_src_t s{};
        if (aggregated->source) memcpy(&s, aggregated->source, sizeof(s));
        FABPROBE_THROTTLED("[ExportAPI] [WARNING] 0x%lx:%d - num_planes=%d, not expected to be more than %d",
                           static_cast<unsigned long>(s.sys_image_guid), s.aport, aggregated->num_planes, 4);
        return;
    }
    // Looks planes up again on each call by default, since a stored pointer doesn't notice that a
    // plane's record was released or created in the meantime.
    static const bool always_refresh = fabprobe::HostBool("ZUR_ALWAYS_REFRESH_PLANE_PORT_DATA", true);
    for (uint16_t k = 0; k < aggregated->num_planes; ++k) {
        plane_entry_t plane;
        memcpy(&plane, &aggregated->planes[k], sizeof(plane));
        if (always_refresh || !plane.data_dst) {
            // The zeroed port type makes get_data_dst search the ordinary ports, by node GUID and
            // port number.
            counters_src_t handle{};
            handle.node_guid = plane.node_guid;
            handle.port_num = plane.port_num;
            plane.data_dst = get_data_dst(&handle, DATA_PERMISSION_READ);
            memcpy(&aggregated->planes[k], &plane, sizeof(plane));
        }
        out[k] = plane.data_dst;
    }
}

// Returns the row that a per-VL attribute is written to, or null if it is to be dropped. A row is
// 128 bytes, sixteen 64-bit values, so attribute 117 gives row 2 at byte 256. Several attributes
// share a row, for instance 96 and 115, and whichever is written last stays.
uint64_t* get_zur_data_dst_by_attr(const counters_src_t* src, collected_data_ext_t* ext, uint32_t attr_id)
{
    if (!ext) return nullptr;
    // Affects 54, 55 and 96 to 99; the attributes that share their rows are still accepted.
    static const bool skip_vl32 = fabprobe::HostBool("ZUR_SKIP_PER_VL32_FIELDS", false);
    int row = -1;
    switch (attr_id) {
    case 54:
    case 55:
    case 96:
    case 97:
    case 98:
    case 99:
        if (skip_vl32) return nullptr;
        break;
    default: break;
    }
    switch (attr_id) {
    case 96:
    case 115: row = 0; break;
    case 97:
    case 116: row = 1; break;
    case 98:
    case 117: row = 2; break;
    case 99:
    case 118: row = 3; break;
    case 119: row = 4; break;
    case 54:
    case 56: row = 5; break;
    case 55:
    case 57: row = 6; break;
    case 27: row = 7; break;
    case 126: return reinterpret_cast<uint64_t*>(ext->congestion_control_port_vl);
    default:
        FABPROBE_THROTTLED("[ExportAPI] Received unknown VL DATA 0x%lx:%d - attr_id: %u",
                           static_cast<unsigned long>(src ? src->node_guid : 0), src ? src->port_num : 0,
                           attr_id);
        return nullptr;
    }
    if (!ext->port_vl_ext) return nullptr;
    return reinterpret_cast<uint64_t*>(ext->port_vl_ext + 128 * row);
}

// Sets the decibel values of lanes missing from the module's mask to -1.0; the raw values stay. A
// mask of 0x0F keeps lanes 0 to 3 and blanks 4 to 7.
void apply_snr_lane_mask(collected_data_ext_t* ext)
{
    static const bool ignore_mask = fabprobe::HostBool("ZUR_PEMI_SNR_IGNORE_MODULE_LANE_MASK", false);
    if (ignore_mask) {
        FABPROBE_THROTTLED(
            "[ExportAPI] SNR: ZUR_PEMI_SNR_IGNORE_MODULE_LANE_MASK=T - emitting all 8 lanes unmasked");
        return;
    }
    if (!ext || !ext->zur_pemi_snr_samples) return;
    // A missing section and a mask of 0 are treated alike, as "mask unknown": all lanes are kept,
    // because blanking them would lose good readings.
    const uint8_t mask = ext->zur_pmdr ? ext->zur_pmdr[fabprobe_field::kPmdrModuleLaneMask] : 0;
    if (!mask) {
        FABPROBE_THROTTLED(
            "[ExportAPI] SNR: PMDR unavailable or module_lane_mask=0 - emitting all 8 lanes unmasked");
        return;
    }
    for (uint32_t lane = 0; lane < 8; ++lane) {
        if (mask & (1u << lane)) continue;
        fabprobe::Store<double>(ext->zur_pemi_snr_samples, fabprobe_field::kSnrMediaDb + 8 * lane, -1.0);
        fabprobe::Store<double>(ext->zur_pemi_snr_samples, fabprobe_field::kSnrHostDb + 8 * lane, -1.0);
    }
}

// Resets the measurements of a port between rounds. Identity, link partner, hierarchy, general
// info and port info are spared, as nothing here would restore them.
void export_api_clean_port_data(collected_data_ext_t* ext)
{
    if (!ext) return;
    static const int fill = static_cast<int>(get_default_byte_memory_data());
    for (uint32_t i = 0; i < FABPROBE_MEMBERS; ++i) {
        if (i == kSourceIndex || i == kLinkPartnerIndex || i == kHierarchyIndex || i == kGeneralInfoIndex ||
            i == kPortsInfoIndex || i == kFinalPortsInfoIndex)
            continue;
        if (uint8_t* p = fabprobe::Member(ext, i)) memset(p, fill, fabprobe_members[i].size);
    }
    // The highest VL received starts again from 0, whatever the fill.
    if (ext->zur_performance_histogram) ext->zur_performance_histogram[3461] = 0;
    // Has to follow the loop, whose fill also covers the SNR section and wipes the markers.
    SetSnrLanesNa(ext);
}

void export_api_clean_data(void)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx || !ctx->type_to_data_map) return;
    // Every port with an extended record is reset; a released port in the
    // walk is passed over, so the ports after it do not keep stale values.
    for (auto& [type, nodes] : *ctx->type_to_data_map)
        for (auto& [guid, node] : *nodes)
            for (auto& [num, port] : *node->ports)
                if (port && port->data) export_api_clean_port_data(port->data);
}

// Releases the extended records of ordinary ports outside the sampling scope. An empty scope means
// no restriction and frees nothing. If the scope lists ports 1 and 2 of a node with ports 1 to 4,
// records 3 and 4 are released and the message counts 2/4; a node not listed loses all of its
// extended records. Base records stay in the map, so walks over it still meet these ports and must
// test data.
void pm_free_data_out_of_scope(const fabprobe_scope_t& scope)
{
    export_api_context_t* ctx = global_context_api_export;
    if (scope.empty() || !ctx || !ctx->type_to_data_map) return;
    auto it = ctx->type_to_data_map->find(ZUR_PORT_DATA_PORTS);
    if (it == ctx->type_to_data_map->end()) return;
    int sampled = 0;
    int visited = 0;
    for (auto& [guid, node] : *it->second) {
        auto in_scope = scope.find(guid);
        for (auto& [num, port] : *node->ports) {
            ++visited;
            bool keep = false;
            if (in_scope != scope.end())
                for (uint16_t p : in_scope->second)
                    if (p == num) keep = true;
            if (keep) {
                ++sampled;
                continue;
            }
            fabprobe::FreeExtended(port);
        }
    }
    fabprobe::Print("[ExportAPI] [fabprobe_pm_export] [Managed Telemetry] Configured to sample %d/%d ports",
                    sampled, visited);
}

// Flattens a port's block into one export record. The metadata table gives, for each counter, its
// place in the block, its place in the record and its type, so a new counter of a known type needs
// no code here. Without a buffer from the export library the port is passed over.
void write_to_buffer(uint64_t node_guid, collected_data_t* port, zur_api_context_t* context)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx || !port || !port->data || !context) return;
    collected_data_ext_t* ext = port->data;
    if (ext->port_counters_extended &&
        fabprobe::Load<uint64_t>(ext->port_counters_extended, fabprobe_field::kExtXmitData) == 0)
        FABPROBE_THROTTLED("[ExportAPI] [WARNING] 0x%lx:%d - field %s %s 0",
                           static_cast<unsigned long>(node_guid),
                           fabprobe::Load<uint16_t>(port->source, offsetof(counters_src_t, port_num)),
                           "collected_data->data->port_counters_extended->PortXmitData", "written");
    uint32_t size = 0;
    const uint64_t timestamp = fabprobe::Load<uint64_t>(port->source, offsetof(counters_src_t, timestamp));
    auto* buffer = static_cast<uint8_t*>(zur_api_get_counters_buffer(context, timestamp, &size));
    if (!buffer) return;
    // Counters skipped below, because they don't fit or have an unknown type, thus read as 0 and
    // not as leftovers of an earlier record.
    memset(buffer, 0, size);
    const bool init_max = get_init_max_enabled();
    const uint8_t* block = ext->data_block;
    const counter_meta_idx_t* idx = ctx->idx_to_meta_data;
    for (uint32_t i = 0; i < ctx->num_counters; ++i) {
        const counter_meta_idx_t& e = idx[i];
        if (e.record_offset + e.size > size) continue;
        const uint8_t* from = block + e.block_offset;
        uint8_t* to = buffer + e.record_offset;
        uint64_t value = 0;
        switch (e.type) {
        case VAR_TYPE_U8: PassesZeroWidening(*from, 0xFFu, init_max, &value); break;
        case VAR_TYPE_U16:
            PassesZeroWidening(fabprobe::Load<uint16_t>(from, 0), 0xFFFFu, init_max, &value);
            break;
        case VAR_TYPE_U32:
            PassesZeroWidening(fabprobe::Load<uint32_t>(from, 0), 0xFFFFFFFFu, init_max, &value);
            break;
        case VAR_TYPE_U64: value = fabprobe::Load<uint64_t>(from, 0); break;
        // Doubles bypass the integer path: widening would carry their bits through, but the
        // unwritten marker has to become -1.0.
        case VAR_TYPE_DOUBLE: {
            double d;
            set_valid_double_val(&d, fabprobe::Load<double>(from, 0));
            memcpy(to, &d, sizeof(d));
            continue;
        }
        case VAR_TYPE_CHAR_ARRAY:
            strncpy_visible_ascii(reinterpret_cast<char*>(to), reinterpret_cast<const char*>(from), e.size);
            continue;
        default: continue;
        }
        // Integers of every width leave as 64-bit values, so the reader needs no knowledge of the
        // source width.
        memcpy(to, &value, sizeof(value));
    }
}

// Saves the port's timestamp and transmit values in the previous-data slot for its number. This
// must happen before the sections are cleaned, or the fill would be saved in their place.
void update_data_record(uint64_t node_guid, uint16_t port_num, collected_data_t* port)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx || !port || !port->data) return;
    // The previous-data map grows here while the transfer worker's new nodes look it up.
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    prev_data_t* prev = get_prev_data_per_guid(ctx->guid_to_prev_data_map, node_guid, port_num);
    if (!prev) {
        fabprobe::Print("[ExportAPI] [WARNING] failed to update_data_record for %lx:%d",
                        static_cast<unsigned long>(node_guid), port_num);
        return;
    }
    // The port number is the index into pm_data, so the valid range ends at num_ports - 1.
    if (port_num >= prev->num_ports) {
        fabprobe::Print("[ExportAPI] [WARNING] failed to update_data_record for %lx:%d, max_port=%d",
                        static_cast<unsigned long>(node_guid), port_num, prev->num_ports - 1);
        return;
    }
    collected_data_ext_t* ext = port->data;
    pm_prev_data_t& slot = prev->pm_data[port_num];
    slot.timestamp =
        ext->source ? fabprobe::Load<uint64_t>(ext->source, offsetof(counters_src_t, counters_timestamp)) : 0;
    slot.xmit_wait = get_xmit_wait(ext);
    slot.xmit_data = get_xmit_data_bytes(ext);
    slot.xmit_pkts = get_xmit_pkts(ext);
}

// Builds the lookup tables that translate speed, width and FEC codes. The context owns them
// through raw pointers and destroy_export_api_context deletes them, so a second call on the same
// context would lose the first set.
void init_aux_data(export_api_context_t* ctx)
{
    if (!ctx) return;
    ctx->aux_data.link_speed_active = new std::unordered_map<uint32_t, float>{
        {1, 2.5f},   {2, 5.0f},   {4, 10.0f},    {8, 10.0f},    {16, 14.0f},
        {32, 25.0f}, {64, 50.0f}, {128, 100.0f}, {256, 200.0f}, {512, 0.0f}};
    // Keyed like the speed table. Where both entries are nonzero, speed times constant is about
    // 0.32, for example 25 * 0.0128, so the two tables must change together.
    ctx->aux_data.xmit_wait_const = new std::unordered_map<uint32_t, float>{
        {1, 0.128f},   {2, 0.064f},   {4, 0.032f},    {8, 0.032f}, {16, 0.02286f},
        {32, 0.0128f}, {64, 0.0064f}, {128, 0.0032f}, {512, 0.0f}};
    ctx->aux_data.link_width_val =
        new std::unordered_map<uint32_t, uint32_t>{{1, 1}, {2, 4}, {4, 8}, {8, 12}, {16, 2}};
    // Several codes may share a result: 5, 6 and 7 all become 4.
    ctx->aux_data.fec_mode_pddr = new std::unordered_map<uint32_t, uint32_t>{
        {0, 0},  {1, 1},  {2, 2},   {3, 3},   {4, 7},  {5, 4},   {6, 4},   {7, 4},
        {8, 16}, {9, 17}, {10, 18}, {11, 19}, {12, 8}, {13, 12}, {14, 13}, {255, 255}};
    // The results are keys of link_speed_active, so the two can be chained: 0x100 becomes 16,
    // which stands for 14.0 there.
    ctx->aux_data.link_speed_pddr = new std::unordered_map<uint32_t, uint32_t>{
        {0x1, 1},    {0x2, 2},     {0x4, 4},     {0x100, 16},    {0x200, 32},
        {0x400, 64}, {0x800, 128}, {0x10000, 8}, {0x20000, 512}, {0x1000000, 256}};
}

// Frees from the leaves upwards, since each level holds the pointers to the next. The cloned event
// contexts go before the shared context they came from, and the provider after both. The context
// itself is released with free, so no destructor runs and its maps must be deleted one by one.
void destroy_export_api_context(export_api_context_t* ctx)
{
    if (!ctx) return;
    if (ctx->type_to_data_map) {
        for (auto& [type, nodes] : *ctx->type_to_data_map) {
            if (!nodes) continue;
            for (auto& [guid, node] : *nodes) {
                for (auto& [num, port] : *node->ports) {
                    fabprobe::FreeExtended(port);
                    free(port);
                }
                delete node->ports;
                zur_api_destroy_context(node->event_context);
                free(node);
            }
            delete nodes;
        }
        delete ctx->type_to_data_map;
    }
    destroy_prev_data(ctx->guid_to_prev_data_map);
    zur_api_destroy_context(ctx->api_context);
    destroy_provider(ctx->provider);
    // The on-demand sampling manager comes with its own issue; none is made yet.
    free(ctx->idx_to_meta_data);
    delete ctx->offset_to_base_map;
    delete ctx->aux_data.link_speed_active;
    delete ctx->aux_data.xmit_wait_const;
    delete ctx->aux_data.link_width_val;
    delete ctx->aux_data.fec_mode_pddr;
    delete ctx->aux_data.link_speed_pddr;
    free(ctx);
}

// Opens the file on first use, emptying an existing one, and keeps it for later calls. A failed
// open is remembered too: the function then returns null for the rest of the process, which the
// print helpers accept.
FILE* get_print_file(void)
{
    static FILE* file = [] {
        char* name = get_str_from_env("ZUR_TEXTUAL_OUTPUT_FILENAME", "fabprobe_zur_debug.txt");
        FILE* f = name ? fopen(name, "w") : nullptr;
        free(name);
        return f;
    }();
    return file;
}

void print_port_info(const counters_src_t* src)
{
    FILE* f = get_print_file();
    if (!f || !src) return;
    fprintf(f, "NodeGuid=0x%016lx\nPortGuid=0x%016lx\nPortNum=%u\n\n",
            static_cast<unsigned long>(src->node_guid), static_cast<unsigned long>(src->port_guid),
            static_cast<unsigned>(src->port_num));
}

void end_struct(FILE* stream)
{
    if (stream) fputs("====================================\n\n", stream);
}
