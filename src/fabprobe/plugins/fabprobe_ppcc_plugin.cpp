/*
 * Decodes congestion-control registers into cached records and writes the refreshed ones as typed
 * events at the end of each sweep. init_ppcc_plugin builds one global context; the provider's
 * initialize hook declares the event types in it. In a sweep, init_iter_ppcc_plugin sets the
 * timestamp, the on_ppcc callbacks stamp and fill records per node and per port, and
 * export_ppcc_plugin_end writes those whose stamp matches. Node counters go to a type named after
 * the running algorithm, or to the generic one. A second path copies events arriving from the
 * receiver; the mutex keeps it apart from export and teardown.
 */
#include "fabprobe/plugins/fabprobe_ppcc_plugin.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/zur_convert.h"
#include "data/zur_schema.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"
#include "fabprobe/plugins/fabprobe_plugins.h"

namespace {

constexpr char kTag[] = "[ExportAPI][PPCC]";
constexpr uint32_t kKind = dt::MSG_TYPE_PPCC_DATA;
// Upper bound in bytes of the variable part: 44 values of 4 bytes, the size of the
// congestion_params and counters arrays it is copied into.
constexpr uint32_t kMaxEncap = 176;
// 254 types less the eight fixed ones.
constexpr size_t kMaxNamedTypes = 246;

// Null before a successful init and after finalize. Head and Write dereference it unchecked, which
// holds because their callers have first obtained a record or a context through a checked path.
global_ctx_ppccdata_t* g_ppcc = nullptr;
// Held while g_ppcc is set or cleared, during the whole export, and while a received message is
// copied. The on_ppcc callbacks do not take it.
std::mutex g_ppcc_mutex;

// Opens every type indexed by algo_slot and supplies the three fields named in kAlgoIndexes. The
// parameter is the declared type of the timestamp field.
#define PPCC_ALGO_HEAD(ts)                                                                                   \
    {"timestamp", "", ts, 0, 1}, {"node_guid", "", "uint64_t", 0, 1}, {"port_guid", "", "uint64_t", 0, 1},   \
    {                                                                                                        \
        "algo_slot", "", "uint8_t", 0, 1                                                                     \
    }
// Counterpart for the types indexed by port: a 16-bit port_num takes the place of algo_slot, and
// the timestamp is declared as a plain uint64_t.
#define PPCC_PORT_HEAD                                                                                       \
    {"timestamp", "", "uint64_t", 0, 1}, {"node_guid", "", "uint64_t", 0, 1},                                \
        {"port_guid", "", "uint64_t", 0, 1},                                                                 \
    {                                                                                                        \
        "port_num", "", "uint16_t", 0, 1                                                                     \
    }

// The six one-byte fields from counters_en to encap_len stand in the order in which
// on_ppcc_algo_config copies them as one block from the register.
const zur_api_event_field_info_t kConfigFields[] = {
    PPCC_ALGO_HEAD("timestamp"),
    {"counters_en", "", "uint8_t", 0, 1},
    {"trace_en", "", "uint8_t", 0, 1},
    {"algo_status", "", "uint8_t", 0, 1},
    {"algo_en", "", "uint8_t", 0, 1},
    {"encap_type", "", "uint8_t", 0, 1},
    {"encap_len", "", "uint8_t", 0, 1},
    {"sl_bitmask", "", "uint16_t", 0, 1},
    {"algo_info_text", "", "char", 0, 177},
};
const zur_api_event_field_info_t kParamsFields[] = {
    PPCC_ALGO_HEAD("timestamp"),
    {"encap_type", "", "uint8_t", 0, 1},
    {"encap_len", "", "uint8_t", 0, 1},
    {"sl_bitmask", "", "uint16_t", 0, 1},
    {"congestion_params", "", "uint32_t", 0, 44},
};
// The fields of the generic counters type before its array, shared by the
// named types.
const zur_api_event_field_info_t kCountersFields[] = {
    PPCC_ALGO_HEAD("timestamp"),          {"clear", "", "uint8_t", 0, 1},
    {"encap_type", "", "uint8_t", 0, 1},  {"encap_len", "", "uint8_t", 0, 1},
    {"sl_bitmask", "", "uint16_t", 0, 1}, {"counters", "", "uint32_t", 0, 44},
};
// Four head fields plus clear, encap_type, encap_len and sl_bitmask make 8, so index 8 is the
// counters array that a named type replaces by single fields. Must follow any change to
// kCountersFields.
constexpr size_t kCountersHead = 8;
const zur_api_event_field_info_t kGeneralFields[] = {
    PPCC_PORT_HEAD,
    {"en_react", "", "uint8_t", 0, 1},
    {"en_notify", "", "uint8_t", 0, 1},
};
const zur_api_event_field_info_t kRpFields[] = {
    PPCC_PORT_HEAD,
    {"clamp_tgt_rate_after_time_inc", "", "uint8_t", 0, 1},
    {"clamp_tgt_rate", "", "uint8_t", 0, 1},
    {"rpg_time_reset", "", "uint32_t", 0, 1},
    {"rpg_byte_reset", "", "uint32_t", 0, 1},
    {"rpg_threshold", "", "uint8_t", 0, 1},
    {"rpg_max_rate", "", "uint32_t", 0, 1},
    {"rpg_ai_rate", "", "uint16_t", 0, 1},
    {"rpg_hai_rate", "", "uint16_t", 0, 1},
    {"rpg_gd", "", "uint8_t", 0, 1},
    {"rpg_min_dec_fac", "", "uint8_t", 0, 1},
    {"rpg_min_rate", "", "uint32_t", 0, 1},
    {"rate_to_set_on_first_cnp", "", "uint32_t", 0, 1},
    {"dce_tcp_g", "", "uint16_t", 0, 1},
    {"dce_tcp_rtt", "", "uint32_t", 0, 1},
    {"rate_reduce_mionitor_period", "", "uint32_t", 0, 1},
    {"initial_alpha_value", "", "uint16_t", 0, 1},
};
const zur_api_event_field_info_t kNpFields[] = {
    PPCC_PORT_HEAD,
    {"min_time_between_cnps", "", "uint16_t", 0, 1},
    {"cnp_sl", "", "uint8_t", 0, 1},
    {"cnp_sl_mode", "", "uint8_t", 0, 1},
};
// stats_timestamp is read from the register, while the timestamp in the head is that of the sweep.
const zur_api_event_field_info_t kStatsFields[] = {
    PPCC_PORT_HEAD,
    {"clear", "", "uint8_t", 0, 1},
    {"cnp_ignored", "", "uint64_t", 0, 1},
    {"cnp_handled", "", "uint64_t", 0, 1},
    {"marked_packets", "", "uint64_t", 0, 1},
    {"cnp_sent", "", "uint64_t", 0, 1},
    {"stats_timestamp", "", "uint64_t", 0, 1},
    {"accumulators_period", "", "uint32_t", 0, 1},
};

// The support type's 59 fields, with their names kept for the process.
struct SupportFields {
    // Backs the raw name pointers in `fields`: it must not change once those are taken, and a copy
    // of the struct would still point into the strings of the original.
    std::vector<std::string> names;
    std::vector<zur_api_event_field_info_t> fields;
    // Adds up to 4 head fields, 6 one-byte fields, sl_bitmask and 16 slots times 3 names, which
    // gives 59.
    SupportFields()
    {
        static const char* const kHead[] = {"counters_en", "trace_en",   "algo_status",
                                            "algo_en",     "encap_type", "encap_len"};
        names.reserve(64);
        for (int i = 0; i < kPpccSlots; ++i)
            for (const char* stem : {"algo_id_", "algo_major_version_", "algo_minor_version_"})
                names.push_back(stem + std::to_string(i));
        fields = {PPCC_ALGO_HEAD("timestamp")};
        for (const char* head : kHead)
            fields.push_back({head, "", "uint8_t", 0, 1});
        fields.push_back({"sl_bitmask", "", "uint16_t", 0, 1});
        // Pointers are taken only now that the list of names is complete. Names come in threes per
        // slot, so indexes 0, 3, 6 and so on are the 16-bit ids and the two after each are 8-bit
        // versions.
        for (size_t i = 0; i < names.size(); ++i)
            fields.push_back({names[i].c_str(), "", i % 3 == 0 ? "uint16_t" : "uint8_t", 0, 1});
    }
};
const SupportFields& Support()
{
    // Built on the first call and kept until the process exits, so the name pointers handed to the
    // API stay valid.
    static const SupportFields fields;
    return fields;
}

// Declare passes a fixed count of 3, so both index lists must keep exactly three names.
const char* const kAlgoIndexes[] = {"node_guid", "port_guid", "algo_slot"};
const char* const kPortIndexes[] = {"node_guid", "port_guid", "port_num"};

// Takes the array by reference, so passing a pointer fails to compile instead of giving a wrong
// count.
template <size_t N> constexpr size_t Count(const zur_api_event_field_info_t (&)[N])
{
    return N;
}

// The provider's data pointer is untyped; this is the one cast from a context to it, giving null
// when the context or its provider is missing.
events_metadata_t* Metadata(const global_ctx_ppccdata_t* ctx)
{
    return ctx && ctx->provider ? static_cast<events_metadata_t*>(ctx->provider->data) : nullptr;
}

// Size lookup handed to CopyReceived with the global context as `user`. The range check comes
// before the table access because the incoming index is 16 bits wide. An undeclared type gives 0,
// since the table starts zeroed.
uint32_t OwnTypeSize(uint16_t type_index, const void* user)
{
    const events_metadata_t* meta = Metadata(static_cast<const global_ctx_ppccdata_t*>(user));
    return meta && type_index < 256 ? meta->record_size[type_index] : 0;
}

zur_api_params_t* create_ppcc_params()
{
    static const fabprobe::plugin::ParamSettings settings{"ppcc",
                                                          "ppcc",
                                                          "ZUR_PPCC_MAX_FILE_SIZE_MB",
                                                          1,
                                                          "ZUR_PPCC_MAX_FILE_AGE",
                                                          30,
                                                          "ZUR_PPCC_BUFFER_SIZE",
                                                          2048,
                                                          "ZUR_PPCC_DATA_PATH_TEMPLATE"};
    return fabprobe::plugin::CreateParams(settings);
}

// Returns a provider owned by the caller, to be released with destroy_ppcc_provider. No event type
// is declared here; that is left to the initialize hook.
zur_api_provider_t* get_ppcc_data_provider()
{
    auto* provider = static_cast<zur_api_provider_t*>(calloc(1, sizeof(zur_api_provider_t)));
    if (!provider) {
        fabprobe::Print("%s Failed to allocate ppcc data provider", kTag);
        return nullptr;
    }
    auto* meta = static_cast<events_metadata_t*>(calloc(1, sizeof(events_metadata_t)));
    provider->name = strdup("ppcc_data_provider");
    // Both allocations are tested together, as free accepts null and the same cleanup serves
    // whichever one failed.
    if (!meta || !provider->name) {
        fabprobe::Print("%s Failed to allocate ppcc provider data", kTag);
        free(meta);
        free(const_cast<char*>(provider->name));
        free(provider);
        return nullptr;
    }
    // 255 means undeclared. The zeros left by calloc would look like a real type index. Filling by
    // bytes works because each entry is a single byte.
    memset(meta->idx, 255, sizeof(meta->idx));
    // May be null, which is not an error: declare_named_types then does nothing and every node
    // uses the generic counters type.
    meta->algo_metadata = retrieve_ppcc_algo_metadata();
    provider->provider_version = 1;
    provider->data = meta;
    provider->initialize = ppcc_event_provider_initialize;
    return provider;
}

// The map was made with new and needs delete; the struct, the name and the provider come from the
// C allocator and need free. The map goes first because its pointer is held in the struct.
void destroy_ppcc_provider(zur_api_provider_t* provider)
{
    if (!provider) return;
    if (auto* meta = static_cast<events_metadata_t*>(provider->data)) delete meta->algo_metadata;
    free(provider->data);
    free(const_cast<char*>(provider->name));
    free(provider);
}

// Accepts null and a partly built context, since calloc left unset members null. A published
// context must be taken out of g_ppcc first, as finalize_ppcc_plugin does.
void free_ppcc_global_context(global_ctx_ppccdata_t* ctx)
{
    if (!ctx) return;
    if (ctx->guid_to_data) {
        // The maps hold raw pointers and own the records, so each port record, then the port map,
        // then the node record is deleted by hand.
        for (auto& [guid, data] : *ctx->guid_to_data) {
            if (data->port_to_data)
                for (auto& [port, per_port] : *data->port_to_data)
                    delete per_port;
            delete data->port_to_data;
            delete data;
        }
        delete ctx->guid_to_data;
    }
    // Both contexts go before the provider and the params that the main one was created from.
    if (ctx->dt_receiver_context) zur_api_destroy_context(ctx->dt_receiver_context);
    if (ctx->context) zur_api_destroy_context(ctx->context);
    destroy_ppcc_provider(ctx->provider);
    if (ctx->params) zur_api_params_delete(ctx->params);
    free(ctx);
}

// Declares one type with its index fields; 255 when either call fails.
uint8_t Declare(zur_api_context_t* context, events_metadata_t* meta, const char* name,
                const zur_api_event_field_info_t* fields, size_t count, const char* const* indexes)
{
    uint8_t index = 255;
    if (zur_api_add_event_type(context, name, fields, count, &index) != 0) return 255;
    if (zur_api_set_field_indexes(context, index, indexes, 3) != 0) return 255;
    // Stored only after both calls succeeded, so a type reported as 255 keeps size 0 and
    // OwnTypeSize does not offer it.
    meta->record_size[index] = fabprobe::plugin::RecordSize(fields, count);
    return index;
}

// A named type per algorithm version. One that cannot be declared (a type
// name given twice, a repeated counter name, no room left) stays at 255 and
// its nodes write to the generic type.
void declare_named_types(zur_api_context_t* context, events_metadata_t* meta)
{
    if (!meta->algo_metadata) return;
    const bool debug = ppcc_algo_debug();
    size_t declared = 0;
    for (auto& [version, algo] : *meta->algo_metadata) {
        // Set before the limit is tested, so an entry beyond the limit is also left undeclared.
        algo.event_type_index = 255;
        // A named type shares the record layout of the generic one: the 8 leading fields, then one
        // uint32_t per counter over the first elements of the array. An algorithm with 3 counters
        // gets 11 fields.
        std::vector<zur_api_event_field_info_t> fields(kCountersFields, kCountersFields + kCountersHead);
        for (int i = 0; i < algo.counter_count; ++i)
            fields.push_back({algo.counter_names[i], "", "uint32_t", 0, 1});
        // The 246 named types and the 8 fixed ones make 254, so the four port types declared
        // afterwards still have room and 255 stays free as the undeclared mark.
        if (declared < kMaxNamedTypes)
            algo.event_type_index =
                Declare(context, meta, algo.event_type_name, fields.data(), fields.size(), kAlgoIndexes);
        if (algo.event_type_index == 255) {
            fabprobe::Print(
                "%s Unable to declare event type '%s' of algo version %s - its nodes will write to "
                "generic algo counters event",
                kTag, algo.event_type_name, version.c_str());
            continue;
        }
        // Failed entries are not counted and do not use up the limit.
        ++declared;
        if (debug)
            fabprobe::Print("%s [DEBUG] added event type '%s' version %s -> idx %u\n", kTag,
                            algo.event_type_name, version.c_str(), algo.event_type_index);
    }
}

// Finds or creates the node's record (a new one is zeroed and unresolved).
ppcc_data_per_guid_t* get_ppcc_data_per_guid(uint64_t node_guid)
{
    // Read without the mutex. A null return makes the calling callback warn and drop the register.
    global_ctx_ppccdata_t* ctx = g_ppcc;
    if (!ctx) {
        FABPROBE_THROTTLED("[ExportAPI] [PPCC] ERROR plugin is not initialized!");
        return nullptr;
    }
    if (!ctx->guid_to_data) {
        fabprobe::Print("%s Failed to access guid_to_data - uninitialized!", kTag);
        return nullptr;
    }
    auto it = ctx->guid_to_data->find(node_guid);
    if (it != ctx->guid_to_data->end()) return it->second;
    auto* data = new (std::nothrow) ppcc_data_per_guid_t{};
    if (!data) {
        fabprobe::Print("%s Failed to allocate ppcc_data_per_guid_t", kTag);
        return nullptr;
    }
    // A node record enters the map only together with its port map, so export_ppcc_plugin_end can
    // walk port_to_data without a test.
    data->port_to_data = new (std::nothrow) PortToPPCCData();
    if (!data->port_to_data) {
        fabprobe::Print("%s Failed to allocate PortToPPCCData", kTag);
        delete data;
        return nullptr;
    }
    // Zero would pass for a resolved type; 255 makes the first export with fresh counters choose
    // one.
    data->counters_event_idx = 255;
    ctx->guid_to_data->emplace(node_guid, data);
    return data;
}

// Goes through the node lookup, so a port register alone also creates the node's record. Its
// algorithm parts then keep timestamp 0 and count as not refreshed.
ppcc_data_per_port_t* get_ppcc_data_per_port(const counters_src_t* port)
{
    ppcc_data_per_guid_t* data = get_ppcc_data_per_guid(port->node_guid);
    if (!data) return nullptr;
    if (!data->port_to_data) {
        fabprobe::Print("%s Failed to access port_to_data - uninitialized!", kTag);
        return nullptr;
    }
    auto it = data->port_to_data->find(port->port_num);
    if (it != data->port_to_data->end()) return it->second;
    auto* per_port = new (std::nothrow) ppcc_data_per_port_t{};
    if (!per_port) {
        fabprobe::Print("%s Failed to allocate ppcc_data_per_port_t", kTag);
        return nullptr;
    }
    data->port_to_data->emplace(port->port_num, per_port);
    return per_port;
}

// The common head of a record: iteration timestamp and the port's GUIDs.
template <typename Record> void Head(Record* r, const counters_src_t* port)
{
    // This stamp marks the record as refreshed: Write and get_num_configured_algos compare it with
    // the timestamp of the current sweep.
    r->timestamp = g_ppcc->iteration_timestamp;
    r->node_guid = port->node_guid;
    r->port_guid = port->port_guid;
}

// Returns void so that a callback can report and leave in one `return Warn(...)` statement.
void Warn(const char* callback, const counters_src_t* port)
{
    fabprobe::Print("%s [WARN] %s could not retrieve data for 0x%016lx:%u", kTag, callback,
                    static_cast<unsigned long>(port->node_guid), port->port_num);
}

template <typename T> T At(const uint8_t* bytes, uint32_t offset)
{
    return fabprobe::Load<T>(bytes, offset);
}

// Bytes of a variable part: encap_len down to a multiple of 4, at most 176.
uint32_t EncapBytes(uint8_t encap_len)
{
    // Copies stay in whole 32-bit values and within the arrays: 10 gives 8, 175 gives 172, and 176
    // to 255 give 176.
    return encap_len >= kMaxEncap ? kMaxEncap : encap_len & ~3u;
}

// Writes `count` consecutive records starting at `first`. A failed write is logged and the export
// goes on.
void Write(zur_api_context_t* context, const void* first, uint8_t type_index, uint8_t count,
           uint64_t record_timestamp, const char* label)
{
    // Read once, on the first call; later changes of the variable have no effect in this process.
    static const bool display = fabprobe::HostBool("ZUR_EXPORT_API_DISPLAY_PPCC_CACHED_DATA", false);
    if (count == 0 || type_index == 255) return;
    // A record not refreshed in this sweep is skipped, unless the display setting asks for cached
    // data as well.
    if (record_timestamp != g_ppcc->iteration_timestamp && !display) return;
    // The event carries the current sweep's timestamp, even when a cached record from an earlier
    // sweep is written.
    if (!zur_api_write_event_ts(context, first, g_ppcc->iteration_timestamp, type_index, count))
        fabprobe::Print("%s Failed to write ppcc %s event", kTag, label);
}

// Leading slots refreshed in this sweep.
template <typename Record> uint8_t get_num_configured_algos(const Record (&slots)[kPpccSlots])
{
    uint8_t n = 0;
    // Stops at the first slot not refreshed, because Write takes one unbroken run: with slots 0, 1
    // and 3 refreshed the result is 2. The test against 0 keeps zeroed slots out when the sweep
    // timestamp itself is 0.
    while (n < kPpccSlots && slots[n].timestamp == g_ppcc->iteration_timestamp && slots[n].timestamp != 0)
        ++n;
    return n;
}

// Chooses the event type for the node's counters from the first enabled slot: its id and version
// from the support record form the key into the map of algorithm files.
void _update_algo_counters_event_idx(ppcc_data_per_guid_t* data, const events_metadata_t* meta)
{
    // Without fresh counters the previous choice is kept.
    if (data->algo_counters.timestamp != g_ppcc->iteration_timestamp) return;
    int slot = 0;
    // A slot never reported is zeroed and so counts as disabled. Reaching kPpccSlots means that
    // none is enabled.
    while (slot < kPpccSlots && data->algo_config[slot].algo_en == 0)
        ++slot;
    char version[32] = "";
    if (slot < kPpccSlots) {
        // The slot number of the configuration also indexes the support list, so both must number
        // the algorithms alike.
        const ppcc_algo_support_entry_t& e = data->algo_config_sup.algos[slot];
        // Id 3, major 1 and minor 2 give "3.1.2", which must equal the file's version text byte
        // for byte. The initializer follows the struct's order: minor, major, id.
        build_algo_version(version, sizeof(version),
                           ZUR_AlgoInfo{e.algo_minor_version, e.algo_major_version, e.algo_id});
    }
    // Resolved again only when the running algorithm changed.
    if (data->counters_event_idx != 255 && data->counters_version == version) return;
    // Remembered even when the generic type is chosen, so the messages below appear once per
    // change and not in every sweep. With no enabled slot the text is empty.
    data->counters_version = version;
    const uint8_t generic = meta->idx[PPCC_ALGO_COUNTERS];
    auto Generic = [&] {
        data->counters_event_idx = generic;
        snprintf(data->counters_event_name, sizeof(data->counters_event_name), "%s", "ppcc_algo_counters");
    };
    if (slot == kPpccSlots) {
        fabprobe::Print("%s 0x%lx did not find an enabled algo, will write to generic algo counters event",
                        kTag, static_cast<unsigned long>(data->algo_config[0].node_guid));
        return Generic();
    }
    const AlgoVersionToMetadata* map = meta->algo_metadata;
    // Without a map the iterator is only a placeholder; the `!map` test below comes first and
    // keeps it from being used.
    auto it = map ? map->find(version) : AlgoVersionToMetadata::const_iterator();
    // Three cases end at the generic type: no map, no file for this version, or a file whose type
    // could not be declared.
    if (!map || it == map->end() || it->second.event_type_index == 255) {
        fabprobe::Print(
            "%s Unable to find algo version %s for 0x%lx- will write to generic algo counters event", kTag,
            version, static_cast<unsigned long>(data->algo_config[slot].node_guid));
        return Generic();
    }
    data->counters_event_idx = it->second.event_type_index;
    // The precision of 197 leaves room for the terminator within the 198 characters of an event
    // type name.
    snprintf(data->counters_event_name, sizeof(data->counters_event_name), "%.197s",
             it->second.event_type_name);
    if (ppcc_algo_debug())
        fabprobe::Print("%s [DEBUG] 0x%lx with version %s will write to idx: %u", kTag,
                        static_cast<unsigned long>(data->algo_config[slot].node_guid), version,
                        data->counters_event_idx);
}

void _export_ppcc_per_guid_data(zur_api_context_t* context, ppcc_data_per_guid_t* data,
                                const events_metadata_t* meta)
{
    // The count already leaves out stale slots, so the current timestamp is passed and the
    // staleness test in Write has nothing more to decide.
    Write(context, data->algo_config, meta->idx[PPCC_ALGO_CONFIG],
          get_num_configured_algos(data->algo_config), g_ppcc->iteration_timestamp, "algo_config");
    Write(context, data->algo_config_params, meta->idx[PPCC_ALGO_CONFIG_PARAMS],
          get_num_configured_algos(data->algo_config_params), g_ppcc->iteration_timestamp,
          "algo_config_params");
    Write(context, &data->algo_config_sup, meta->idx[PPCC_ALGO_CONFIG_SUPPORT], 1,
          data->algo_config_sup.timestamp, "algo_config_support");
    // Must run before the counters are written, as it sets both the type index and the label used
    // there.
    _update_algo_counters_event_idx(data, meta);
    Write(context, &data->algo_counters, data->counters_event_idx, 1, data->algo_counters.timestamp,
          data->counters_event_name);
}

// Each record carries its own stamp, so a port that delivered only some of its registers in this
// sweep gets only those written, unless cached data is displayed too.
void _export_ppcc_per_port_data(zur_api_context_t* context, const ppcc_data_per_port_t* p,
                                const events_metadata_t* meta)
{
    Write(context, &p->general_settings, meta->idx[PPCC_GENERAL_SETTINGS], 1, p->general_settings.timestamp,
          "general_settings");
    Write(context, &p->rp_params, meta->idx[PPCC_RP_PARAMS], 1, p->rp_params.timestamp, "rp_params");
    Write(context, &p->np_params, meta->idx[PPCC_NP_PARAMS], 1, p->np_params.timestamp, "np_params");
    Write(context, &p->stats_query, meta->idx[PPCC_STATS_QUERY], 1, p->stats_query.timestamp, "stats_query");
}

// Clears the node's algorithm records but keeps the chosen counters type and the port records.
// After this, the next choice of type rests on configuration and support data received anew.
void clean_ppcc_data(ppcc_data_per_guid_t* data)
{
    memset(data->algo_config, 0, sizeof(data->algo_config));
    memset(data->algo_config_params, 0, sizeof(data->algo_config_params));
    memset(&data->algo_config_sup, 0, sizeof(data->algo_config_sup));
    memset(&data->algo_counters, 0, sizeof(data->algo_counters));
}

bool RegisterToReceiver(global_ctx_ppccdata_t* ctx)
{
    // Fetched before the callbacks are registered, because the data callback compares each message
    // with this schema id.
    if (!internal_zur_api_get_events_schema_id(ctx->context, ctx->schema_id)) {
        fabprobe::Print("%s [%s] ERROR failed to get schema_id", kTag, "_register_ppcc_data_to_dt_receiver");
        fabprobe::Print("%s Failed to register PPCC data to DT receiver. Will not handle PPCC data", kTag);
        return false;
    }
    dt::Receiver& receiver = dt::Receiver::getInstance();
    receiver.registerDataCallbackFunction(dt::MSG_TYPE_PPCC_DATA, export_api_ppcc_data_dt_data_callback);
    receiver.registerSchemaCallbackFunction(dt::MSG_TYPE_PPCC_DATA, export_api_ppcc_data_dt_schema_callback);
    return true;
}

} // namespace

// Initialize hook of the provider. Fills meta->idx and record_size; false means that one of the
// fixed types could not be declared, while a failed named type does not matter.
bool ppcc_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider)
{
    auto* meta = provider ? static_cast<events_metadata_t*>(provider->data) : nullptr;
    if (!meta) {
        fabprobe::Print("%s Failed to access provider->data - uninitialized!", kTag);
        return false;
    }
    if (!context) {
        fabprobe::Print("%s Failed to initialize provider, ctx is uninitialized!", kTag);
        return false;
    }
    const SupportFields& support = Support();
    struct Fixed {
        // Position in meta->idx, not the type index: the latter is assigned by the API and stored
        // at that position.
        ppcc_events_idx_t slot;
        const char* name;
        const zur_api_event_field_info_t* fields;
        size_t count;
        const char* const* indexes;
    };
    const Fixed algo[] = {
        {PPCC_ALGO_CONFIG, "ppcc_algo_config", kConfigFields, Count(kConfigFields), kAlgoIndexes},
        {PPCC_ALGO_CONFIG_PARAMS, "ppcc_algo_config_params", kParamsFields, Count(kParamsFields),
         kAlgoIndexes},
        {PPCC_ALGO_CONFIG_SUPPORT, "ppcc_algo_config_support", support.fields.data(), support.fields.size(),
         kAlgoIndexes},
        {PPCC_ALGO_COUNTERS, "ppcc_algo_counters", kCountersFields, Count(kCountersFields), kAlgoIndexes},
    };
    const Fixed port[] = {
        {PPCC_GENERAL_SETTINGS, "ppcc_general_settings", kGeneralFields, Count(kGeneralFields), kPortIndexes},
        {PPCC_RP_PARAMS, "ppcc_rp_params", kRpFields, Count(kRpFields), kPortIndexes},
        {PPCC_NP_PARAMS, "ppcc_np_params", kNpFields, Count(kNpFields), kPortIndexes},
        {PPCC_STATS_QUERY, "ppcc_stats_query", kStatsFields, Count(kStatsFields), kPortIndexes},
    };
    // Only the eight fixed types decide the start.
    for (const Fixed& t : algo)
        if ((meta->idx[t.slot] = Declare(context, meta, t.name, t.fields, t.count, t.indexes)) == 255)
            return false;
    // Adds a varying number of types between the two fixed groups, so the port types must be
    // addressed through meta->idx and not by an assumed number.
    declare_named_types(context, meta);
    for (const Fixed& t : port)
        if ((meta->idx[t.slot] = Declare(context, meta, t.name, t.fields, t.count, t.indexes)) == 255)
            return false;
    return true;
}

// Returns the pointer without taking the mutex; null when the plugin is not initialized. The
// context stays owned by the plugin.
global_ctx_ppccdata_t* export_api_get_ppcc_context(void)
{
    return g_ppcc;
}

std::mutex* export_api_get_ppcc_mutex(void)
{
    return &g_ppcc_mutex;
}

void init_ppcc_plugin(void)
{
    if (g_ppcc) {
        fabprobe::Print("%s PPCC plugin has been already initialised", kTag);
        return;
    }
    const bool run_receiver = fabprobe::HostBool("ZUR_EXPORT_API_RUN_DT_RECEIVER", false);
    // Zeroed memory lets free_ppcc_global_context tell which members were already created when a
    // later step fails.
    auto* ctx = static_cast<global_ctx_ppccdata_t*>(calloc(1, sizeof(global_ctx_ppccdata_t)));
    bool ok = false;
    // Runs once; each failing step breaks out to the single cleanup below.
    do {
        if (!ctx) {
            fabprobe::Print("%s Failed to allocate global_ctx_ppccdata", kTag);
            break;
        }
        ctx->params = create_ppcc_params();
        if (!ctx->params) {
            fabprobe::Print("%s Failed to allocate ppcc data params", kTag);
            break;
        }
        ctx->provider = get_ppcc_data_provider();
        if (!ctx->provider) {
            fabprobe::Print("%s Failed to initialize provider", kTag);
            break;
        }
        // Needs params and provider, so both are made first.
        ctx->context = zur_api_create_context(ctx->params, ctx->provider);
        if (!ctx->context) {
            fabprobe::Print("%s Failed to create ppcc event context", kTag);
            break;
        }
        // Placed after the context is created because the file lists only declared entries, and
        // their indexes are set by the provider's initialize hook.
        create_ppcc_named_algo_counters_fset(Metadata(ctx)->algo_metadata);
        ctx->guid_to_data = new (std::nothrow) GuidToPPCCData();
        if (!ctx->guid_to_data) {
            fabprobe::Print("%s Failed to allocate GuidToPPCCData", kTag);
            break;
        }
        ok = true;
    } while (false);
    if (!ok) {
        // Also reached with a null context when the first allocation failed, which the function
        // accepts.
        free_ppcc_global_context(ctx);
        fabprobe::Print("%s Failed to create PPCC plugin", kTag);
        ctx = nullptr;
    } else {
        // The result is not used: without the receiver the plugin still exports its own data. A
        // message arriving before g_ppcc is set below finds null and is refused.
        if (run_receiver) RegisterToReceiver(ctx);
        std::lock_guard<std::mutex> lock(g_ppcc_mutex);
        g_ppcc = ctx;
    }
    if (!run_receiver) return;
    if (!ctx) {
        fabprobe::Print("%s Global PPCC data context is not initialized", kTag);
        return;
    }
    // The clone is made outside the lock and only stored under it, because the data callback reads
    // dt_receiver_context while holding the mutex.
    zur_api_context_t* clone =
        fabprobe::plugin::CloneTransferContext(kTag, "Global PPCC data context", ctx->context, "ppcc");
    std::lock_guard<std::mutex> lock(g_ppcc_mutex);
    ctx->dt_receiver_context = clone;
}

// Call before the registers of a sweep are delivered, as they are stamped with the value set here.
void init_iter_ppcc_plugin(uint64_t iteration_timestamp)
{
    global_ctx_ppccdata_t* ctx = g_ppcc;
    if (!ctx) return;
    zur_api_ipc_connect_if_needed(ctx->context);
    if (ctx->dt_receiver_context) zur_api_ipc_connect_if_needed(ctx->dt_receiver_context);
    // A new value makes all cached records stale at once, without touching them.
    ctx->iteration_timestamp = iteration_timestamp;
}

void on_ppcc_algo_config(const counters_src_t* port, uint8_t slot, const ppcc_algo_config_reg_t* reg)
{
    if (!port || !reg) return;
    ppcc_data_per_guid_t* data = get_ppcc_data_per_guid(port->node_guid);
    if (!data) return Warn(__func__, port);
    // Tested before the slot is used as an array index; such a register is dropped without a
    // message.
    if (slot >= kPpccSlots) return; // the cache has slots 0 to 15 only
    ppcc_algo_config_data_t* r = &data->algo_config[slot];
    const uint8_t* b = reg->bytes;
    Head(r, port);
    r->algo_slot = slot;
    // Copies counters_en, trace_en, algo_status, algo_en, encap_type and encap_len in one go.
    // These six bytes must stay adjacent and in this order in the record.
    memcpy(&r->counters_en, b, 6);
    r->sl_bitmask = At<uint16_t>(b, 6);
    // The text starts at byte 8, after the 16-bit sl_bitmask, and is limited by the size of the
    // destination.
    strncpy_visible_ascii(r->algo_info_text, reinterpret_cast<const char*>(b + 8), sizeof(r->algo_info_text));
}

void on_ppcc_algo_config_params(const counters_src_t* port, uint8_t slot,
                                const ppcc_algo_config_params_reg_t* reg)
{
    if (!port || !reg) return;
    ppcc_data_per_guid_t* data = get_ppcc_data_per_guid(port->node_guid);
    if (!data) return Warn(__func__, port);
    if (slot >= kPpccSlots) return;
    ppcc_algo_config_params_data_t* r = &data->algo_config_params[slot];
    const uint8_t* b = reg->bytes;
    Head(r, port);
    r->algo_slot = slot;
    r->encap_type = b[0];
    r->encap_len = b[1];
    r->sl_bitmask = At<uint16_t>(b, 2);
    // Warns from 180 on: 176 to 179 round down to 176 and lose no whole value.
    if (r->encap_len >= kMaxEncap + 4)
        FABPROBE_THROTTLED(
            "[ExportAPI] [PPCC] [WARN] 0x%lx:%u AlgoConfigParams encap_len is %u, expected max %d, "
            "truncated",
            static_cast<unsigned long>(port->node_guid), port->port_num, r->encap_len, kMaxEncap);
    // The parameters start at byte 4. An encap_len of 10 copies 8 bytes, that is two of them.
    memcpy(r->congestion_params, b + 4, EncapBytes(r->encap_len));
}

// The algorithm list comes separately in `entries`; when it is null, the record's other fields are
// still updated.
void on_ppcc_algo_config_sup(const counters_src_t* port, const ppcc_algo_config_sup_reg_t* reg,
                             const ZUR_AlgoInfo* entries)
{
    if (!port || !reg) return;
    ppcc_data_per_guid_t* data = get_ppcc_data_per_guid(port->node_guid);
    if (!data) return Warn(__func__, port);
    ppcc_algo_config_sup_data_t* r = &data->algo_config_sup;
    const uint8_t* b = reg->bytes;
    Head(r, port);
    // Also sets r->encap_len, from which the number of entries is worked out below.
    memcpy(&r->counters_en, b, 6);
    r->sl_bitmask = At<uint16_t>(b, 6);
    // Each entry takes 4 bytes, so 64 bytes fill all 16 slots. Lengths 65 to 67 still give 16,
    // which is why the warning starts at 68.
    uint32_t count = r->encap_len / 4u;
    if (r->encap_len > 67)
        FABPROBE_THROTTLED(
            "[ExportAPI] [PPCC] [WARN] 0x%lx:%u AlgoConfigSup encap_len is %u, expected max %d, "
            "truncated",
            static_cast<unsigned long>(port->node_guid), port->port_num, r->encap_len, 64);
    // Keeps the loop inside the 16 slots of the record: a length of 80 would otherwise give 20.
    if (count > kPpccSlots) count = kPpccSlots;
    for (uint32_t i = 0; entries && i < count; ++i) {
        r->algos[i].algo_id = entries[i].algo_id;
        r->algos[i].algo_major_version = entries[i].algo_major_version;
        r->algos[i].algo_minor_version = entries[i].algo_minor_version;
    }
}

void on_ppcc_algo_counters(const counters_src_t* port, uint8_t slot, const ppcc_algo_counters_reg_t* reg)
{
    if (!port || !reg) return;
    ppcc_data_per_guid_t* data = get_ppcc_data_per_guid(port->node_guid);
    if (!data) return Warn(__func__, port);
    // There is one counters record per node, so a later slot reported in the same sweep replaces
    // an earlier one. The slot is stored but not used as an index, hence no range test.
    ppcc_algo_counters_data_t* r = &data->algo_counters;
    const uint8_t* b = reg->bytes;
    Head(r, port);
    r->algo_slot = slot;
    r->clear = b[0];
    r->encap_type = b[1];
    r->encap_len = b[2];
    r->sl_bitmask = At<uint16_t>(b, 4);
    if (r->encap_len >= kMaxEncap + 4)
        FABPROBE_THROTTLED("[ExportAPI] [PPCC] [WARN] 0x%lx:%uAlgoCounters encap_len is %u, expected max %d, "
                           "truncated",
                           static_cast<unsigned long>(port->node_guid), port->port_num, r->encap_len,
                           kMaxEncap);
    // The counters start at byte 8, and the limit of 176 bytes matches the 44 elements of the
    // array.
    memcpy(r->counters, b + 8, EncapBytes(r->encap_len));
}

// Opening of the per-port callbacks: checks, record lookup and head. It declares `r` and `b`,
// returns early on failure, and relies on parameters called `port` and `reg`, so it fits once at
// the start of a void function. The caller supplies the last semicolon.
#define PPCC_PORT_RECORD(member)                                                                             \
    if (!port || !reg) return;                                                                               \
    ppcc_data_per_port_t* per_port = get_ppcc_data_per_port(port);                                           \
    if (!per_port) return Warn(__func__, port);                                                              \
    auto* r = &per_port->member;                                                                             \
    const uint8_t* b = reg->bytes;                                                                           \
    Head(r, port);                                                                                           \
    r->port_num = port->port_num

void on_ppcc_general_settings(const counters_src_t* port, const ppcc_general_settings_reg_t* reg)
{
    PPCC_PORT_RECORD(general_settings);
    // Byte 0 of the register is not read; the two flags are in bytes 1 and 2.
    r->en_react = b[1];
    r->en_notify = b[2];
}

void on_ppcc_rp_parameters(const counters_src_t* port, const ppcc_rp_parameters_reg_t* reg)
{
    PPCC_PORT_RECORD(rp_params);
    // Offsets are those of the register, not of the record. The 32-bit values start at multiples
    // of 4, so bytes are passed over after shorter ones: rpg_threshold is byte 12 and rpg_max_rate
    // starts at 16.
    r->clamp_tgt_rate_after_time_inc = b[0];
    r->clamp_tgt_rate = b[1];
    r->rpg_time_reset = At<uint32_t>(b, 4);
    r->rpg_byte_reset = At<uint32_t>(b, 8);
    r->rpg_threshold = b[12];
    r->rpg_max_rate = At<uint32_t>(b, 16);
    r->rpg_ai_rate = At<uint16_t>(b, 20);
    r->rpg_hai_rate = At<uint16_t>(b, 22);
    r->rpg_gd = b[24];
    r->rpg_min_dec_fac = b[25];
    r->rpg_min_rate = At<uint32_t>(b, 28);
    r->rate_to_set_on_first_cnp = At<uint32_t>(b, 32);
    r->dce_tcp_g = At<uint16_t>(b, 36);
    r->dce_tcp_rtt = At<uint32_t>(b, 40);
    r->rate_reduce_mionitor_period = At<uint32_t>(b, 44);
    r->initial_alpha_value = At<uint16_t>(b, 48);
}

void on_ppcc_np_parameters(const counters_src_t* port, const ppcc_np_parameters_reg_t* reg)
{
    PPCC_PORT_RECORD(np_params);
    r->min_time_between_cnps = At<uint16_t>(b, 0);
    r->cnp_sl = b[2];
    r->cnp_sl_mode = b[3];
}

void on_ppcc_stats_query(const counters_src_t* port, const ppcc_stats_query_reg_t* reg)
{
    PPCC_PORT_RECORD(stats_query);
    r->clear = b[0];
    // The 64-bit values start at byte 8 and follow at steps of 8; bytes 1 to 7 are not read.
    r->cnp_ignored = At<uint64_t>(b, 8);
    r->cnp_handled = At<uint64_t>(b, 16);
    r->marked_packets = At<uint64_t>(b, 24);
    r->cnp_sent = At<uint64_t>(b, 32);
    r->stats_timestamp = At<uint64_t>(b, 40);
    r->accumulators_period = At<uint32_t>(b, 48);
}

// Closes the sweep: goes through the cached nodes, writes the refreshed records of each node and
// then of its ports. Nodes matched by the skip map are left out.
void export_ppcc_plugin_end(fabprobe_skip_map_t& skip_map)
{
    global_ctx_ppccdata_t* ctx = g_ppcc;
    if (!ctx) return;
    if (!ctx->guid_to_data) {
        fabprobe::Print("%s Failed to get ppcc data - guid_to_data is uninitialized!", kTag);
        return;
    }
    static const bool clean = fabprobe::HostBool("ZUR_CLEAN_PPCC_DATA_EVERY_ITER", false);
    // Held to the end of the function, so received messages and finalize_ppcc_plugin wait until
    // the export is done.
    std::lock_guard<std::mutex> lock(g_ppcc_mutex);
    const events_metadata_t* meta = Metadata(ctx);
    // Decides how often data is flushed: with an empty skip map once per node, after its last
    // port; otherwise after the node's own records and again after every port.
    const bool skipping = !skip_map.empty();
    for (auto& [guid, data] : *ctx->guid_to_data) {
        if (fabprobe::plugin::Skipped(skip_map, skipping, guid)) continue;
        // Set before the writes it applies to. The node's own records go out under port 0, those
        // of the ports under their port number.
        internal_zur_api_update_umad_exporter(ctx->context, guid, 0, kKind);
        _export_ppcc_per_guid_data(ctx->context, data, meta);
        if (skipping) zur_api_force_write(ctx->context);
        for (auto& [port, per_port] : *data->port_to_data) {
            internal_zur_api_update_umad_exporter(ctx->context, guid, port, kKind);
            _export_ppcc_per_port_data(ctx->context, per_port, meta);
            if (skipping) zur_api_force_write(ctx->context);
        }
        if (!skipping) zur_api_force_write(ctx->context);
    }
    // Covers every cached node, including those skipped above.
    if (clean)
        for (auto& [guid, data] : *ctx->guid_to_data)
            clean_ppcc_data(data);
}

// Flushes what is still buffered, then tears everything down. Does nothing when the plugin is not
// initialized; a later init can start afresh.
void finalize_ppcc_plugin(void)
{
    std::lock_guard<std::mutex> lock(g_ppcc_mutex);
    global_ctx_ppccdata_t* ctx = g_ppcc;
    if (!ctx) return;
    internal_zur_api_update_umad_exporter(ctx->context, 0, 0, kKind);
    zur_api_force_write(ctx->context);
    // Cleared before the memory is released and under the mutex, so a data callback that was
    // waiting finds null and returns false.
    g_ppcc = nullptr;
    free_ppcc_global_context(ctx);
}

// Works on its arguments alone and uses no plugin state, so it takes no lock. The timestamp is not
// used.
bool export_api_ppcc_data_dt_schema_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                             uint64_t, uint32_t size, const void* buffer)
{
    return fabprobe::plugin::SchemaMessageShort(kTag, __func__, node_guid, port, schema_id, size, buffer);
}

bool export_api_ppcc_data_dt_data_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                           uint64_t timestamp, uint32_t size, const void* buffer)
{
    // Kept through the copy, so finalize_ppcc_plugin cannot free the context while it is in use.
    std::lock_guard<std::mutex> lock(g_ppcc_mutex);
    global_ctx_ppccdata_t* ctx = g_ppcc;
    if (!ctx) return false;
    bool foreign = false;
    // Compares the message's schema id with the one stored at registration and sets `foreign`,
    // which is passed on to the copy below.
    if (!fabprobe::plugin::AcceptSchema(kTag, __func__, ctx->schema_id, schema_id, node_guid, port, &foreign))
        return false;
    // Events go to the separate receiver context, not to the one used by the sweep. ctx is passed
    // last as the `user` argument of OwnTypeSize.
    return fabprobe::plugin::CopyReceived(kTag, __func__, ctx->dt_receiver_context, node_guid, port,
                                          schema_id, foreign, timestamp, size, buffer, OwnTypeSize, ctx);
}
