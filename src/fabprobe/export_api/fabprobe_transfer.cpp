/*
 * Writes port counters that arrive from other instances into the sending node's pages. When the
 * sender's schema differs from the local one, its schema message must come first: the schema
 * callback caches it, and the data callback drops foreign records whose schema is not cached. Data
 * passes the schema check, the node lookup and the whole-record check before it is copied; then
 * the page is flagged, given its schema and timestamp, and written. ForeignSchemaNodes remembers
 * which nodes carried a peer's schema, so RestoreLocalPageSchema acts on those nodes alone.
 */
#include "fabprobe/export_api/fabprobe_transfer.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "data/zur_counter_info.h"
#include "data/zur_magic.h"
#include "data/zur_schema.h"
#include "data/zur_schema_manager_api.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_export_api.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

namespace fabprobe {
namespace {

constexpr char kSchemaCallback[] = "export_api_port_counters_dt_schema_callback";
constexpr char kDataCallback[] = "export_api_port_counters_dt_data_callback";
constexpr char kSeparator[] = "[ExportAPI] ===============================================================";

// Nodes whose pages carried a peer's schema. A page keeps the id stamped on
// it when it comes round again, so the mark stays. Under
// zur_api_data_write_lock.
std::unordered_set<uint64_t>& ForeignSchemaNodes()
{
    static std::unordered_set<uint64_t> nodes;
    return nodes;
}

// The record size of a peer's counters schema; 0 when the manager does not
// know it as one.
uint32_t ForeignRecordSize(const uint8_t* schema_id)
{
    zur_api_schema_manager_t* manager = distributed_telemetry_get_schema_manager();
    if (!manager) return 0;
    // Two characters for each id byte and one for the terminating NUL.
    char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
    zur_schema_id_to_schema_string(schema_id, text);
    // An exception from the lookup and a null schema both end as size 0. IsWholeCountersRun
    // refuses that size, so the record is dropped instead of the exception reaching the receiver's
    // worker thread.
    try {
        const zur_counters_schema_t* schema = zur_schema_manager_get_counters_schema(manager, text);
        return schema ? schema->size : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

// Checks structure, not counter values: the length after the optional schemas block must be a
// whole multiple of header plus record, and each block must start with magic type 'D'. If header
// and record came to 120 bytes, 240 bytes would pass and 250 would not, since 250 % 120 is 10. A
// null buffer or a record size of 0 is refused.
bool IsWholeCountersRun(const uint8_t* buffer, uint64_t size, uint32_t record_size)
{
    if (!buffer || record_size == 0) return false;
    uint64_t offset = 0;
    if (size >= 4 && zur_data_block_get_type(buffer) == ZUR_SCHEMAS_BLOCK) offset = ZUR_SCHEMA_BLOCK_SIZE;
    // Computed in 64 bits, so a very large record size cannot wrap the sum to a small block.
    const uint64_t block = uint64_t{ZUR_COUNTERS_DATA_HEADER_SIZE} + record_size;
    // The first test also catches a buffer shorter than its schemas block, and must come first:
    // otherwise `size - offset` would wrap around. It refuses a schemas block with no counters
    // after it as well.
    if (offset >= size || (size - offset) % block != 0) return false;
    for (; offset < size; offset += block)
        if (!zur_magic_value_match_type(buffer + offset, 'D')) return false;
    return true;
}

// Does nothing for a node that was never marked, which keeps the call cheap before each local
// record.
void RestoreLocalPageSchema(uint64_t node_guid, zur_api_context_t* node_context)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx || !node_context || !ForeignSchemaNodes().count(node_guid)) return;
    internal_zur_api_set_data_page_schema_id(node_context, ctx->counters_schema_id);
}

} // namespace fabprobe

// Reports the message and tries to cache the schema. A refused schema is only printed, since the
// result is true either way.
bool export_api_port_counters_dt_schema_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                                 uint64_t, uint32_t size, const void* buffer)
{
    char text[2 * ZUR_SCHEMA_ID_SIZE + 1] = "";
    if (schema_id) zur_schema_id_to_schema_string(schema_id, text);
    fabprobe::Print("%s", fabprobe::kSeparator);
    fabprobe::Print("[ExportAPI] [%s] SCHEMA MESSAGE RECEIVED", fabprobe::kSchemaCallback);
    fabprobe::Print("[ExportAPI] [%s]   From: 0x%016lx:%u", fabprobe::kSchemaCallback,
                    static_cast<unsigned long>(node_guid), port);
    fabprobe::Print("[ExportAPI] [%s]   Schema ID: %s", fabprobe::kSchemaCallback, text);
    fabprobe::Print("[ExportAPI] [%s]   Buffer Size: %u bytes", fabprobe::kSchemaCallback, size);
    if (zur_dt_receiver_add_schema(dt::Receiver::getInstance().getReceivers(), schema_id, buffer, size)) {
        fabprobe::Print("[ExportAPI] [%s]   Status: SUCCESS - Schema added to cache",
                        fabprobe::kSchemaCallback);
        // Taken after the cache has accepted the schema; it protects the context pointer while the
        // manager is handed to the main API context.
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        export_api_context_t* ctx = global_context_api_export;
        if (ctx && ctx->api_context)
            internal_zur_api_set_schema_manager(ctx->api_context, distributed_telemetry_get_schema_manager());
    } else {
        fabprobe::Print("[ExportAPI] [%s]   Status: Schema not added (not in IDLE mode or already cached)",
                        fabprobe::kSchemaCallback);
    }
    fabprobe::Print("%s", fabprobe::kSeparator);
    return true;
}

// Returns false when a record is dropped, and true when it was written or when the host already
// swept the port in this iteration.
bool export_api_port_counters_dt_data_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                               uint64_t timestamp, uint32_t size, const void* buffer)
{
    using fabprobe::kDataCallback;
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx || !schema_id) return false;
    const bool idle = dt::IdleReceiverMode();
    data_permission_t permission = idle ? DATA_PERMISSION_CREATE : DATA_PERMISSION_CREATE_RECEIVED;
    bool foreign = false;
    if (zur_compare_schema_id(schema_id, ctx->counters_schema_id) != 0) {
        char received[2 * ZUR_SCHEMA_ID_SIZE + 1];
        zur_schema_id_to_schema_string(schema_id, received);
        // Outside idle mode only the local schema is accepted; in idle mode a peer's schema passes
        // if it was cached beforehand.
        if (!idle) {
            char local[2 * ZUR_SCHEMA_ID_SIZE + 1];
            zur_schema_id_to_schema_string(ctx->counters_schema_id, local);
            fabprobe::Print("[ExportAPI] [%s] ERROR got unsupported schema ID %s (global schema ID %s): node "
                            "guid=0x%lx, port_num=%d",
                            kDataCallback, received, local, static_cast<unsigned long>(node_guid), port);
            return false;
        }
        if (!zur_dt_receiver_is_schema_cached(dt::Receiver::getInstance().getReceivers(), schema_id)) {
            fabprobe::Print("[ExportAPI] [%s] ERROR: IDLE mode: Schema %s NOT in cache. Schema must be sent "
                            "before data. Dropping data",
                            kDataCallback, received);
            return false;
        }
        permission = DATA_PERMISSION_CREATE;
        foreign = true;
    }
    data_per_guid_t* node = get_data_per_guid(ZUR_PORT_DATA_PORTS, node_guid, permission);
    if (!node) {
        fabprobe::Print("[ExportAPI] [%s] could not get data of guid 0x%lx (port %u)", kDataCallback,
                        static_cast<unsigned long>(node_guid), port);
        return false;
    }
    if (!idle) {
        const collected_data_t* swept = get_data_per_port(node, port, DATA_PERMISSION_READ);
        // The host's own reading of this iteration wins over a received one. Leaving the record
        // out still counts as success.
        if (swept && swept->updated_iteration == ctx->iteration) return true;
    }
    zur_api_context_t* context = node->event_context;
    if (!context) {
        fabprobe::Print("[ExportAPI] [%s] ERROR could not get context of guid 0x%lx (port %u)", kDataCallback,
                        static_cast<unsigned long>(node_guid), port);
        return false;
    }
    // Only whole counters records of the schema they claim reach the pages.
    const uint32_t record_size =
        foreign ? fabprobe::ForeignRecordSize(schema_id) : zur_api_get_counters_schema_size(ctx->api_context);
    // The structure check runs first, so a buffer with a partial record is refused before the page
    // is touched.
    const bool copied =
        fabprobe::IsWholeCountersRun(static_cast<const uint8_t*>(buffer), size, record_size) &&
        internal_zur_api_copy_buffer(context, buffer, size, true);
    if (!copied) {
        fabprobe::Print("[ExportAPI] [%s] ERROR cannot copy buffer (0x%lx:%u)", kDataCallback,
                        static_cast<unsigned long>(node_guid), port);
        return false;
    }
    // The flag follows each write, so a node's own records still reach the
    // transfer sender and received ones never go back out.
    internal_zur_api_set_received_by_dt_receiver(context, !idle);
    // The peer's id goes on the page only once its record has been copied, and the node's context
    // also gets the manager in which that schema was looked up.
    if (foreign) {
        char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
        zur_schema_id_to_schema_string(schema_id, text);
        if (internal_zur_api_set_data_page_schema_id(context, schema_id))
            fabprobe::Print("[ExportAPI] [%s] Updated data_page counters_schema_id to %s", kDataCallback,
                            text);
        fabprobe::ForeignSchemaNodes().insert(node_guid);
        static zur_api_schema_manager_t* const manager = distributed_telemetry_get_schema_manager();
        internal_zur_api_set_schema_manager(context, manager);
    } else {
        // A record under the local schema may follow foreign ones from the same node, so the page
        // id has to be put back.
        fabprobe::RestoreLocalPageSchema(node_guid, context);
    }
    // The sender's time is set before the forced write, not after it.
    zur_api_set_first_timestamp(context, timestamp);
    zur_api_force_write(context);
    // The receipt is noted in a field of its own; the check for a local sweep above compares
    // updated_iteration instead.
    if (collected_data_t* record = get_data_per_port(node, port, DATA_PERMISSION_CREATE))
        record->dt_received_iteration = ctx->iteration;
    return true;
}
