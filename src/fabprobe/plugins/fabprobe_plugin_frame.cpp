/*
 * Gives data plug-ins their common steps for setup, for receiving event blocks from peers and for
 * writing single records. CreateProvider allocates one index byte per event type, and DeclareTypes
 * later fills those bytes with the indexes the context hands out. For received data, AcceptSchema
 * must run first: its `foreign` result tells CopyReceived which schema's record sizes to check the
 * buffer against before copying. The only state kept here between calls is the receiver's schema
 * manager pointer; contexts, schema ids and skip maps belong to the callers.
 */
#include "fabprobe/plugins/fabprobe_plugin_frame.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "data/zur_data_page.h"
#include "data/zur_data_serializer.h"
#include "data/zur_magic.h"
#include "data/zur_schema.h"
#include "data/zur_schema_manager_api.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"

namespace fabprobe::plugin {
namespace {

constexpr char kDefaultTemplate[] = "{{year}}/{{month}}{{day}}/{{source}}/{{tag}}{{id}}.bin";
constexpr char kRule[] = "===============================================================";

// Carries the peer's schema through the untyped `user` argument of a TypeSizeOf callback. The
// pointer may be null, and every type then has size 0.
struct ForeignSchema {
    const zur_schema_t* schema;
};

// Size callback for a peer's data. A missing schema, an index past the end and an empty slot all
// give 0, which IsWholeEventRun takes as a reason to refuse the buffer.
uint32_t ForeignTypeSize(uint16_t type_index, const void* user)
{
    const zur_schema_t* schema = static_cast<const ForeignSchema*>(user)->schema;
    if (!schema || type_index >= schema->num_types || !schema->types[type_index]) return 0;
    return static_cast<uint32_t>(schema->types[type_index]->size);
}

// The receiver's schema manager, asked once.
zur_api_schema_manager_t* ReceiverSchemaManager()
{
    // Initialised on the first call, and C++ makes that safe across threads. A null answer is kept
    // as well, so the manager is not asked for again.
    static zur_api_schema_manager_t* const manager = distributed_telemetry_get_schema_manager();
    return manager;
}

const zur_schema_t* ForeignEventsSchema(const uint8_t* schema_id)
{
    zur_api_schema_manager_t* manager = ReceiverSchemaManager();
    if (!manager) return nullptr;
    // Room for two characters per id byte and the terminator.
    char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
    zur_schema_id_to_schema_string(schema_id, text);
    // A std::exception from the lookup becomes a null schema, so CopyReceived drops the buffer
    // with its usual error line instead of unwinding into its caller.
    try {
        return zur_schema_manager_get_events_schema(manager, text);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

// Compares the whole name, so a spelling outside the table gives 0. RecordSize relies on 0 never
// being a real size.
uint32_t TypeSize(const char* type_name)
{
    static const struct {
        const char* name;
        uint32_t size;
    } kTypes[] = {{"char", 1},     {"uint8_t", 1},   {"uint16_t", 2}, {"uint32_t", 4},
                  {"uint64_t", 8}, {"timestamp", 8}, {"float", 4},    {"double", 8}};
    if (!type_name) return 0;
    for (const auto& t : kTypes)
        if (strcmp(t.name, type_name) == 0) return t.size;
    return 0;
}

// A uint64_t with array length 0 and a uint16_t with array length 4 give 8 * 1 + 2 * 4 = 16. No
// padding is counted, so records must be laid out packed. An empty field list also gives 0, the
// same value as an unknown type.
uint32_t RecordSize(const zur_api_event_field_info_t* fields, size_t count)
{
    uint32_t size = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t one = TypeSize(fields[i].type_name);
        if (one == 0) return 0;
        size += one * (fields[i].array_length ? fields[i].array_length : 1u);
    }
    return size;
}

// The texts are tested together at the end rather than one by one, so a single
// zur_api_params_delete covers whichever of them failed.
zur_api_params_t* CreateParams(const ParamSettings& s)
{
    zur_api_params_t* params = zur_api_params_create();
    if (!params) return nullptr;
    params->ipc_enabled = HostInt("IPC_ENABLE", 0) != 0;
    params->ipc_sockets_dir = get_str_from_env("IPC_SOCKETS_FOLDER", "/tmp");
    params->ipc_reattach_time_ms = static_cast<uint32_t>(HostInt("IPC_MAX_REATTACH_TIME", 0));
    params->file_write_enabled = HostInt("ZUR_FILE_WRITE_ENABLED", 1) != 0;
    // Megabytes to bytes. The cast to 64 bits comes before the multiplication, so 4096 gives
    // 4294967296 instead of overflowing 32 bits.
    params->file_size_limit = static_cast<uint64_t>(HostInt(s.size_env, s.size_default_mb)) * 1048576ull;
    // Minutes to microseconds: a setting of 5 gives 300000000. Without an age variable the limit
    // is 3600000000, which is 60 minutes.
    params->file_time_limit = s.age_env
                                  ? static_cast<uint64_t>(HostInt(s.age_env, s.age_default_min)) * 60000000ull
                                  : 3600000000ull;
    params->buffer_size = static_cast<uint64_t>(HostInt(s.buffer_env, s.buffer_default));
    params->source_id = strdup(s.source_id);
    params->source_tag = strdup(s.source_tag);
    params->data_root = get_str_from_env("ZUR_DATA_ROOT", "data");
    // The default schema folder lies below the data root, so the root has to be read first.
    // ZUR_SCHEMA_PATH replaces the whole path, not just its last part.
    if (params->data_root) {
        char schema[512] = {};
        fabprobe_path_join(params->data_root, "/schema", schema, sizeof(schema));
        params->schema_path = get_str_from_env("ZUR_SCHEMA_PATH", schema);
    }
    params->data_path_template = get_str_from_env(s.template_env, kDefaultTemplate);
    if (!params->ipc_sockets_dir || !params->source_id || !params->source_tag || !params->data_root ||
        !params->schema_path || !params->data_path_template) {
        zur_api_params_delete(params);
        return nullptr;
    }
    return params;
}

zur_api_provider_t* CreateProvider(const char* tag, const char* name, const char* what, size_t type_count,
                                   bool (*initialize)(zur_api_context_t*, zur_api_provider_t*))
{
    // Zeroed memory leaves members that are not set below null, and leaves `name` in a defined
    // state for the cleanup path.
    auto* provider = static_cast<zur_api_provider_t*>(calloc(1, sizeof(zur_api_provider_t)));
    if (!provider) {
        Print("%s Failed to allocate %s provider", tag, what);
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failure here, so a provider without types
    // still gets one byte.
    auto* indexes = static_cast<uint8_t*>(malloc(type_count ? type_count : 1));
    provider->name = strdup(name);
    // One cleanup serves both failures because free accepts null.
    if (!indexes || !provider->name) {
        Print("%s Failed to allocate %s provider data", tag, what);
        free(indexes);
        free(const_cast<char*>(provider->name));
        free(provider);
        return nullptr;
    }
    // 255 stands for "no index yet"; DeclareTypes stores the same value for a type that could not
    // be declared.
    memset(indexes, 255, type_count ? type_count : 1);
    provider->provider_version = 1;
    // The provider owns the index bytes and the name from here on; DestroyProvider frees both.
    provider->data = indexes;
    provider->initialize = initialize;
    return provider;
}

// The name and index bytes go first, since their pointers are read from the provider itself. Null
// is accepted.
void DestroyProvider(zur_api_provider_t* provider)
{
    if (!provider) return;
    free(const_cast<char*>(provider->name));
    free(provider->data);
    free(provider);
}

// One failed type does not stop the rest; it only turns the result false. With `slots` {2, 0} the
// first type's index lands in byte 2 and the second's in byte 0. Each position must be below the
// `type_count` given to CreateProvider, because the provider does not record how many bytes it
// has.
bool DeclareTypes(const char* tag, zur_api_context_t* context, zur_api_provider_t* provider,
                  const EventType* types, size_t count, const uint8_t* slots)
{
    if (!provider || !provider->data) {
        Print("%s Failed to access provider->data - uninitialized!", tag);
        return false;
    }
    auto* indexes = static_cast<uint8_t*>(provider->data);
    bool ok = true;
    for (size_t i = 0; i < count; ++i) {
        uint8_t index = 255;
        uint8_t& slot = indexes[slots ? slots[i] : i];
        if (zur_api_add_event_type(context, types[i].name, types[i].fields, types[i].count, &index) != 0) {
            slot = 255;
            ok = false;
            continue;
        }
        slot = index;
        // When only the index fields fail, the slot keeps its valid index, since the type itself
        // was declared. The caller learns of it through the false result.
        if (types[i].index_count &&
            zur_api_set_field_indexes(context, index, types[i].index_fields, types[i].index_count) != 0)
            ok = false;
    }
    return ok;
}

// The schema id is fetched before either callback is registered, so a callback cannot run before
// the id that AcceptSchema compares against is filled in. When the id cannot be had, neither
// callback is registered.
bool RegisterTransfer(const char* tag, zur_api_context_t* context, dt::receiver_msg_type_t kind,
                      dt::ReceiverCallback data, dt::ReceiverCallback schema, uint8_t* schema_id,
                      const char* register_step, const char* create_step, const char* second_tag,
                      const char* what, const char* handled)
{
    if (!internal_zur_api_get_events_schema_id(context, schema_id)) {
        Print("%s [%s] ERROR failed to get schema_id", tag, register_step);
        Print("%s [%s] Failed to register %s to DT receiver. Will not handle %s", second_tag, create_step,
              what, handled);
        return false;
    }
    dt::Receiver& receiver = dt::Receiver::getInstance();
    receiver.registerDataCallbackFunction(kind, data);
    receiver.registerSchemaCallbackFunction(kind, schema);
    return true;
}

// Copies the events context's parameters, changes only the source id passed in and clones from
// that. The events context must therefore exist before this is called.
zur_api_context_t* CloneTransferContext(const char* tag, const char* slot, zur_api_context_t* events,
                                        const char* source_id)
{
    if (!events) {
        Print("%s Cannot clone DT receiver context - %s is not initialized", tag, slot);
        return nullptr;
    }
    const zur_api_params_t* params = zur_api_get_params(events);
    if (!params) {
        Print("%s Failed to get params for DT receiver context", tag);
        return nullptr;
    }
    char* id = strdup(source_id);
    if (!id) {
        Print("%s Failed to duplicate DT receiver source_id", tag);
        return nullptr;
    }
    zur_api_params_t copy{};
    // `copy` lives on the stack and `id` is freed right after the clone, whether it worked or not,
    // so nothing may rely on either pointer past that point.
    clone_event_params(params, id, &copy);
    zur_api_context_t* clone = zur_api_clone_context(events, &copy);
    free(id);
    if (!clone) {
        Print("%s Failed to clone DT receiver context", tag);
        return nullptr;
    }
    internal_zur_api_set_received_by_dt_receiver(clone, true);
    return clone;
}

bool SchemaMessage(const char* tag, const char* callback, uint64_t node_guid, uint16_t port,
                   const uint8_t* schema_id, uint32_t size, const void* buffer)
{
    char text[2 * ZUR_SCHEMA_ID_SIZE + 1] = "";
    // Without an id the text stays empty, so the line printed below still gets a valid string.
    if (schema_id) zur_schema_id_to_schema_string(schema_id, text);
    // The schema is offered before anything is printed so that the status line can tell the
    // outcome. A refusal is reported but does not change the result.
    const bool added =
        zur_dt_receiver_add_schema(dt::Receiver::getInstance().getReceivers(), schema_id, buffer, size);
    Print("%s %s", tag, kRule);
    Print("%s [%s] SCHEMA MESSAGE RECEIVED", tag, callback);
    Print("%s [%s]   From: 0x%016lx:%u", tag, callback, static_cast<unsigned long>(node_guid), port);
    Print("%s [%s]   Schema ID: %s", tag, callback, text);
    Print("%s [%s]   Buffer Size: %u bytes", tag, callback, size);
    if (added)
        Print("%s [%s]   Status: SUCCESS - Schema added to cache", tag, callback);
    else
        Print("%s [%s]   Status: Schema not added (not in IDLE mode or already cached)", tag, callback);
    Print("%s %s", tag, kRule);
    return true;
}

// Walks the buffer block by block, each block being a header followed by `num_events` records of
// one type. With 16-byte records and a count of 3, a block needs the header plus 48 bytes; if only
// 47 follow the header, the whole buffer is refused. Nothing is copied or changed here.
bool IsWholeEventRun(const uint8_t* buffer, uint64_t size, TypeSizeOf size_of, const void* user)
{
    if (!buffer || !size_of) return false;
    uint64_t offset = 0;
    // The size test comes first because the type is read from the buffer. A leading schemas block
    // is stepped over without a look inside, and a buffer holding nothing after it is refused
    // below.
    if (size >= 4 && zur_data_block_get_type(buffer) == ZUR_SCHEMAS_BLOCK) offset = ZUR_SCHEMA_BLOCK_SIZE;
    if (offset >= size) return false;
    while (offset < size) {
        // The header must fit before its magic and fields are read. The subtraction cannot wrap,
        // as the loop condition keeps `offset` below `size`.
        if (size - offset < ZUR_EVENT_HEADER_SIZE || !zur_magic_value_match_type(buffer + offset, 'E'))
            return false;
        uint16_t type_index = 0;
        // Copied bytewise because a block can start at any offset, so the field may not be
        // aligned.
        memcpy(&type_index, buffer + offset + offsetof(zur_event_header_t, type_index), sizeof(type_index));
        const uint8_t count = buffer[offset + offsetof(zur_event_header_t, num_events)];
        const uint32_t record = size_of(type_index, user);
        if (record == 0 || count == 0) return false;
        // Computed in 64 bits: the count is at most 255, so the product cannot overflow even for
        // the largest record size.
        const uint64_t block = ZUR_EVENT_HEADER_SIZE + uint64_t{record} * count;
        if (block > size - offset) return false;
        offset += block;
    }
    return true;
}

// The plug-in's own schema passes in any mode; another one passes only in idle mode and only when
// cached. A null id is refused without a line. `foreign` is set true only together with a true
// result.
bool AcceptSchema(const char* tag, const char* callback, const uint8_t* own_id, const uint8_t* schema_id,
                  uint64_t node_guid, uint16_t port, bool* foreign)
{
    *foreign = false;
    if (!schema_id) return false;
    if (zur_compare_schema_id(schema_id, own_id) == 0) return true;
    char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
    zur_schema_id_to_schema_string(schema_id, text);
    if (!dt::IdleReceiverMode()) {
        Print("%s [%s] ERROR got unsupported schema ID %s 0x%lx:%d", tag, callback, text,
              static_cast<unsigned long>(node_guid), port);
        return false;
    }
    // SchemaMessage and ShortSchemaMessage fill this cache, so a peer's schema message has to
    // arrive before its data.
    if (!zur_dt_receiver_is_schema_cached(dt::Receiver::getInstance().getReceivers(), schema_id)) {
        Print("%s [%s] ERROR: IDLE mode: Schema %s NOT in cache. Schema must be sent before data. Dropping "
              "data",
              tag, callback, text);
        return false;
    }
    *foreign = true;
    return true;
}

bool CopyReceived(const char* tag, const char* callback, zur_api_context_t* target, uint64_t node_guid,
                  uint16_t port, const uint8_t* schema_id, bool foreign, uint64_t timestamp, uint32_t size,
                  const void* buffer, TypeSizeOf own_size_of, const void* user)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Looked up only for foreign data. If it comes back null, the check below finds no record size
    // and the buffer is refused.
    ForeignSchema peer{foreign ? ForeignEventsSchema(schema_id) : nullptr};
    const bool whole = foreign ? IsWholeEventRun(bytes, size, ForeignTypeSize, &peer)
                               : IsWholeEventRun(bytes, size, own_size_of, user);
    // The order matters: the copy runs only once there is a target and the blocks have been
    // checked. All three failures share one error line.
    if (!target || !whole || !internal_zur_api_copy_buffer(target, buffer, size, true)) {
        Print("%s [%s] ERROR copying buffer (0x%lx:%d)", tag, callback, static_cast<unsigned long>(node_guid),
              port);
        return false;
    }
    // The copied blocks keep the type indexes of the peer's schema, so the page must carry that
    // schema's id and use the receiver's manager to resolve it.
    if (foreign) {
        char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
        zur_schema_id_to_schema_string(schema_id, text);
        if (internal_zur_api_set_data_page_schema_id(target, schema_id))
            Print("%s [%s] Updated data_page counters_schema_id to %s", tag, callback, text);
        internal_zur_api_set_schema_manager(target, ReceiverSchemaManager());
    }
    // Must come before the forced write, so that the page goes out with the sender's timestamp.
    zur_api_set_first_timestamp(target, timestamp);
    zur_api_force_write(target);
    return true;
}

// The node, port and kind are set before the write so that they apply to this record. The record
// must begin with its 8-byte timestamp, which is passed on as the event's time.
bool WriteRecord(zur_api_context_t* context, const void* record, uint8_t type_index, uint64_t node_guid,
                 uint16_t port, uint32_t kind)
{
    internal_zur_api_update_umad_exporter(context, node_guid, port, kind);
    return zur_api_write_event_ts(context, record, RecordTimestamp(record), type_index, 1);
}

bool Skipped(std::map<uint64_t, bool>& skip_map, bool skipping, uint64_t guid)
{
    if (!skipping) return false;
    // emplace leaves an existing flag alone, so one call both adds a new GUID and finds an old
    // one. A GUID seen for the first time is not skipped.
    auto [it, added] = skip_map.emplace(guid, false);
    return !added && it->second;
}

uint64_t RecordTimestamp(const void* record)
{
    uint64_t timestamp = 0;
    // Copied bytewise, so the record needs no alignment, only 8 readable bytes at its start.
    memcpy(&timestamp, record, sizeof(timestamp));
    return timestamp;
}

// Unlike SchemaMessage, this prints the arrival line before the cache is called and the status
// after it.
bool ShortSchemaMessage(const char* tag, const char* callback, uint64_t node_guid, uint16_t port,
                        const uint8_t* schema_id, uint32_t size, const void* buffer)
{
    char text[2 * ZUR_SCHEMA_ID_SIZE + 1] = "";
    if (schema_id) zur_schema_id_to_schema_string(schema_id, text);
    Print("%s [%s] SCHEMA MESSAGE: From 0x%lx:%u, ID: %s, Size: %u", tag, callback,
          static_cast<unsigned long>(node_guid), port, text, size);
    const bool added =
        zur_dt_receiver_add_schema(dt::Receiver::getInstance().getReceivers(), schema_id, buffer, size);
    Print("%s [%s]   Status: %s", tag, callback, added ? "SUCCESS - Added to cache" : "Not added");
    return true;
}

} // namespace fabprobe::plugin
