/*
 * Stores what the host reports about a port's identity, state, planes and link partner in that
 * port's cached sub-records. Most callbacks run their body inside FABPROBE_PORT_FRAME, where `ext`
 * is the extended record and `sub` the named block; they edit `sub` and then copy it into
 * ext->collected_data when that exists, so both copies agree. on_ports_state and
 * on_aggregated_port lock and look up by hand because they also control the port's iteration
 * stamp. A port of type 4 is aggregated and found by system image GUID and aport, other ports by
 * node GUID and port number.
 */
#include "fabprobe/export_api/fabprobe_topology.h"

#include <cstring>

#include "fabprobe/export_api/fabprobe_callback_frame.h"

namespace {

using fabprobe::Load;
using fabprobe::Store;

// Host port-info record.
constexpr uint32_t kPiWidth = 28, kPiPhyState = 37, kPiLogicalState = 38;
// Host extended port-info record.
constexpr uint32_t kEpiRecovered = 2, kEpiGeneration = 11, kEpiSmpDisable = 22, kEpiAdminState = 23,
                   kEpiOooSlMask = 64;
// Host link-speeds record.
constexpr uint32_t kLsEnabled = 0, kLsSupported = 8;
// Sections.
constexpr uint32_t kPhyState = 15, kLogicalState = 16;
// The two label areas touch: 84 + 22 = 106, where the extended label begins, and that one ends at
// 106 + 28 = 134. The same offsets are used in the host's record and in the stored block.
constexpr uint32_t kLabel = 84, kLabelSize = 22, kExtendedLabel = 106, kExtendedLabelSize = 28;
constexpr uint32_t kDescription = offsetof(counters_src_t, node_description);
constexpr uint32_t kHostName = offsetof(counters_src_t, host_name);
// Byte offsets inside a stored link_partner block. They lie 64 apart, so the 64 bytes Text63
// writes for the description end exactly where the host name begins.
constexpr uint32_t kPartnerDescription = 63, kPartnerHostName = 127;

// A fixed-size text copy: stops at the first NUL, fills the rest with NULs.
void FixedCopy(uint8_t* to, const uint8_t* from, size_t size)
{
    // Without a NUL in the first `size` bytes the whole field counts as text: `used` equals
    // `size`, the memset clears nothing and the result has no terminator. For "ab" in a 22-byte
    // field, `used` is 2 and 20 NULs follow.
    const void* end = memchr(from, 0, size);
    const size_t used = end ? static_cast<const uint8_t*>(end) - from : size;
    memcpy(to, from, used);
    memset(to + used, 0, size - used);
}

// At most 63 characters and a terminating NUL.
void Text63(uint8_t* to, const char* from)
{
    // Clearing the 64 bytes first supplies the terminator and wipes the tail of a longer earlier
    // text. strnlen stops the source read at 63 bytes, so an unterminated source is fine.
    memset(to, 0, 64);
    memcpy(to, from, strnlen(from, 63));
}

// Returns 0 both for a missing table and for an unmapped key, so callers take 0 as "unrecognized";
// a key that maps to 0 looks the same to them.
uint32_t Translate(const std::unordered_map<uint32_t, uint32_t>* table, uint32_t key)
{
    if (!table) return 0;
    const auto it = table->find(key);
    return it == table->end() ? 0 : it->second;
}

// The port record of a handle, without creating or stamping anything.
collected_data_t* PortRecord(const counters_src_t* port)
{
    // One flag picks the map, the GUID and the port number together, because an aggregated port's
    // aport means nothing under a plain node's GUID.
    const bool aggregated = port->port_type == 4;
    data_per_guid_t* node =
        get_data_per_guid(aggregated ? ZUR_PORT_DATA_APORTS : ZUR_PORT_DATA_PORTS,
                          aggregated ? port->sys_image_guid : port->node_guid, DATA_PERMISSION_READ);
    return node ? get_data_per_port(node, aggregated ? port->aport : port->port_num, DATA_PERMISSION_READ)
                : nullptr;
}

// The length is that of the record's own array, the destination. Does nothing when either the port
// record or the partner block is missing.
void CopyPartnerBlock(collected_data_ext_t* ext)
{
    if (ext->collected_data && ext->link_partner)
        memcpy(ext->collected_data->link_partner, ext->link_partner,
               sizeof(ext->collected_data->link_partner));
}

} // namespace

// Takes bytes 0 to 2, 4 to 43 and 60 to 83 of the host's record as they are; bytes 3 and 44 to 59
// of the stored block keep their old values. The label is first copied into a buffer one byte
// longer than the field, so that it is terminated when extend_hierarchy_labels_with_prefix reads
// it as text. The plain label is stored at offset 84 when that call returns false; the extended
// label is stored either way.
void on_port_hierarchy(const counters_src_t* port, const void* record)
{
    if (!record) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_CREATE, hierarchy, {
        set_source_info(ext, port);
        const uint8_t* host = static_cast<const uint8_t*>(record);
        memcpy(sub, host, 3);
        memcpy(sub + 4, host + 4, 40);
        memcpy(sub + 60, host + 60, 24);
        char label[kLabelSize + 1] = {};
        memcpy(label, host + kLabel, kLabelSize);
        if (!extend_hierarchy_labels_with_prefix(sub, label))
            FixedCopy(sub + kLabel, host + kLabel, kLabelSize);
        FixedCopy(sub + kExtendedLabel, host + kExtendedLabel, kExtendedLabelSize);
        if (ext->collected_data)
            memcpy(ext->collected_data->hierarchy, sub, sizeof(ext->collected_data->hierarchy));
    });
}

// Writes the two state bytes and raises the state-updated flag when at least one of them changed.
// With `create` false the lookup uses read permission, and the port's identity is not rewritten.
void on_ports_state(const counters_src_t* port, const void* record, bool create)
{
    if (!port || !record) return;
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx) return;
    // Held from the freshness query to the last write, so no other holder of the lock can stamp
    // the port between the two lookups.
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    // Whether an earlier callback of this iteration stamped the port.
    const collected_data_t* before = PortRecord(port);
    // Has to be read before get_data_dst, since that lookup can stamp the port with the current
    // iteration and an earlier callback's stamp could then no longer be told from it.
    const bool stamped_before = before && before->updated_iteration == ctx->iteration;
    collected_data_ext_t* ext = get_data_dst(port, create ? DATA_PERMISSION_CREATE : DATA_PERMISSION_READ);
    if (!ext) return;
    if (create) set_source_info(ext, port);
    uint8_t* sub = ext->ports_info;
    if (!sub) {
        FABPROBE_WARN("[ExportAPI] [WARN] %s: ports_info is NULL for 0x%016lx:%d", __func__,
                      fabprobe::SourceGuid(ext), fabprobe::SourcePort(ext));
        return;
    }
    const uint8_t phy = Load<uint8_t>(record, kPiPhyState);
    const uint8_t logical = Load<uint8_t>(record, kPiLogicalState);
    // In iteration 7, an unchanged port that no earlier callback stamped is set back to 6; one
    // already stamped 7 stays at 7.
    if (phy == sub[kPhyState] && logical == sub[kLogicalState]) {
        // This call alone does not make the port fresh; a stamp that an
        // earlier callback set in this iteration stays.
        if (!stamped_before && ext->collected_data)
            ext->collected_data->updated_iteration = ctx->iteration - 1;
        return;
    }
    sub[kPhyState] = phy;
    sub[kLogicalState] = logical;
    // Reached only after a change, because equal states have returned above. The record copy
    // follows, so it carries the flag as well.
    sub[fabprobe_field::kPortsInfoStateUpdated] = 1;
    if (ext->collected_data)
        memcpy(ext->collected_data->ports_info, sub, sizeof(ext->collected_data->ports_info));
}

// Starts from a copy of the stored block, so fields this call does not set survive. Speed, FEC and
// width codes go through the context's tables; an unrecognized code is stored as 0, with a
// throttled warning unless the port number is 0. FEC code 0 is not warned about. The finished
// block goes to `sub`, then to the port record, then to update_final_port_info as the port-info
// source.
void on_ports(const counters_src_t* port, const void* port_info, const void* ext_port_info,
              const void* link_speeds, uint16_t fec_mode, uint32_t link_speed)
{
    // The extended record is not tested here because it is optional; its absence is handled where
    // its fields would be read.
    if (!port_info || !link_speeds) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_CREATE, ports_info, {
        set_source_info(ext, port);
        const constant_aux_data_t& aux = global_context_api_export->aux_data;
        const bool warn = port->port_num != 0;
        const unsigned long guid = static_cast<unsigned long>(port->node_guid);
        const uint32_t speed = Translate(aux.link_speed_pddr, link_speed);
        if (speed == 0 && warn)
            FABPROBE_THROTTLED("[ExportAPI] [WARN] 0x%lx:%d Unrecognized %s, key: %d, in func: %s", guid,
                               port->port_num, "link_speed_pddr", static_cast<int>(link_speed), "on_ports");
        const uint32_t fec = Translate(aux.fec_mode_pddr, fec_mode);
        if (fec == 0 && fec_mode != 0 && warn)
            FABPROBE_THROTTLED("[ExportAPI] [WARN] 0x%lx:%d Unrecognized %s, key: %d, in func: %s", guid,
                               port->port_num, "fec_mode_pddr", fec_mode, "on_ports");
        const uint8_t width_code = Load<uint8_t>(port_info, kPiWidth);
        const uint32_t width = Translate(aux.link_width_val, width_code);
        if (width == 0 && warn)
            FABPROBE_THROTTLED("[ExportAPI] [WARN] 0x%lx:%d Unrecognized %s, key: %d, in func: %s", guid,
                               port->port_num, "link_width_val", width_code, "on_ports");
        ports_info_t info;
        memcpy(&info, sub, sizeof(info));
        info.pi_fec_mode_active = static_cast<uint16_t>(fec);
        info.link_speed_enabled = Load<uint32_t>(link_speeds, kLsEnabled);
        info.link_speed_supported = Load<uint32_t>(link_speeds, kLsSupported);
        info.pi_link_speed_active = speed;
        info.pi_link_width_active = static_cast<uint8_t>(width);
        info.phy_state = Load<uint8_t>(port_info, kPiPhyState);
        info.logical_state = Load<uint8_t>(port_info, kPiLogicalState);
        if (ext_port_info) {
            info.port_recovered = Load<uint8_t>(ext_port_info, kEpiRecovered);
            info.yoq_admin_state = Load<uint8_t>(ext_port_info, kEpiAdminState);
            info.smp_disable = Load<uint8_t>(ext_port_info, kEpiSmpDisable);
            info.corrid_generation = Load<uint8_t>(ext_port_info, kEpiGeneration);
            info.ooo_sl_mask = Load<uint16_t>(ext_port_info, kEpiOooSlMask);
        } else {
            // Replaces the stored admin state with 0xFF, while the other four extended fields keep
            // what an earlier call stored.
            info.yoq_admin_state = 0xFF;
        }
        memcpy(sub, &info, sizeof(info));
        if (ext->collected_data)
            memcpy(ext->collected_data->ports_info, sub, sizeof(ext->collected_data->ports_info));
        update_final_port_info(PORT_SRC_PORT_INFO, ext, &info);
    });
}

// Notes which plane ports make up an aggregated port. num_planes takes the reported count, while
// at most four plane slots are filled: a count of 6 stores 6 and fills slots 0 to 3.
void on_aggregated_port(const counters_src_t* port, const counters_src_t* planes, size_t count)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!port || !ctx || ctx->skip_aggregated_ports) return;
    // Tested before `planes`, so an empty list is reported even when its pointer is null. A null
    // list with a nonzero count returns silently.
    if (count == 0) {
        FABPROBE_THROTTLED("[ExportAPI] [WARN] Aggregated port 0x%016lx:%u, no plane ports",
                           static_cast<unsigned long>(port->sys_image_guid), port->aport);
        return;
    }
    if (!planes) return;
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    collected_data_ext_t* ext = get_data_dst(port, DATA_PERMISSION_CREATE);
    if (!ext) {
        FABPROBE_WARN("[ExportAPI] [WARN] %s could not retrieve data for 0x%016lx:%d", __func__,
                      static_cast<unsigned long>(port->node_guid), port->port_num);
        return;
    }
    set_source_info(ext, port);
    // Its freshness comes from its planes at the iteration end.
    if (ext->collected_data) ext->collected_data->updated_iteration = ctx->iteration - 1;
    ext->num_planes = static_cast<uint16_t>(count);
    for (size_t k = 0; k < count && k < 4; ++k) {
        ext->planes[k].node_guid = planes[k].node_guid;
        ext->planes[k].port_num = planes[k].port_num;
        // The slot may now name another plane, so a destination kept for the earlier one must not
        // be used for it.
        ext->planes[k].data_dst = nullptr;
    }
}

// Gives a down port a logical state only where none was stored: 0 becomes 1, and another value is
// kept.
void on_down_port(const counters_src_t* port)
{
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_CREATE, ports_info, {
        set_source_info(ext, port);
        if (sub[kLogicalState] == 0) sub[kLogicalState] = 1;
        if (ext->collected_data)
            memcpy(ext->collected_data->ports_info, sub, sizeof(ext->collected_data->ports_info));
    });
}

// Stores the partner's whole handle in the port's link_partner block. With `both_ways` the
// partner's record is found or created too and receives this port's handle; the blocks go to the
// port records only after both hierarchies have been updated.
void on_port_partner(const counters_src_t* port, const counters_src_t* partner, bool both_ways)
{
    // Evaluated on the first call and then kept, so a later change of the setting has no effect.
    static const bool skip = fabprobe::HostBool("ZUR_EXPORT_API_SKIP_LINK_PARTNER_EXT", false);
    if (skip || !partner) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_CREATE, link_partner, {
        set_source_info(ext, port);
        memcpy(sub, partner, sizeof(counters_src_t));
        if (!both_ways) {
            // One-way: the partner's own record is neither looked up nor created.
            CopyPartnerBlock(ext);
            return;
        }
        collected_data_ext_t* other = get_data_dst(partner, DATA_PERMISSION_CREATE);
        if (!other) {
            FABPROBE_WARN("[ExportAPI] [WARN] %s could not retrieve data for 0x%016lx:%d", __func__,
                          static_cast<unsigned long>(partner->node_guid), partner->port_num);
            return;
        }
        if (!other->link_partner) {
            FABPROBE_WARN("[ExportAPI] [WARN] %s: link_partner is NULL for 0x%016lx:%d", __func__,
                          fabprobe::SourceGuid(other), fabprobe::SourcePort(other));
            return;
        }
        set_source_info(other, partner);
        memcpy(other->link_partner, port, sizeof(counters_src_t));
        update_partner_hierarchy(ext, other);
        update_partner_hierarchy(other, ext);
        CopyPartnerBlock(ext);
        CopyPartnerBlock(other);
    });
}

// Renames a port that is already cached, then the copy of its name in the partner's link_partner
// block. Both lookups use read permission, so a rename creates no record. An equal description
// ends the call before the host name is looked at, so a new host name is taken over only together
// with a new description. The partner is found through the handle saved in this port's own block,
// copied to a local variable because the block is raw bytes.
void on_updated_node_description(const counters_src_t* port)
{
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, source, {
        if (memcmp(sub + kDescription, port->node_description, 64) == 0) return;
        char description[64] = {};
        char host[64] = {};
        memcpy(description, port->node_description, 63);
        memcpy(host, port->host_name, 63);
        Text63(sub + kDescription, description);
        Text63(sub + kHostName, host);
        if (ext->collected_data) fabprobe::CopyIdentityToRecord(ext->collected_data, sub);
        if (!ext->link_partner) return;
        counters_src_t partner_handle;
        memcpy(&partner_handle, ext->link_partner, sizeof(partner_handle));
        collected_data_ext_t* partner = get_data_dst(&partner_handle, DATA_PERMISSION_READ);
        if (!partner || !partner->link_partner) return;
        Text63(partner->link_partner + kPartnerDescription, description);
        Text63(partner->link_partner + kPartnerHostName, host);
        CopyPartnerBlock(partner);
    });
}
