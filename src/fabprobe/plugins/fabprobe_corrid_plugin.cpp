/*
 * Caches corrid records per node, port and block, and writes the current ones as telemetry events
 * once per iteration. Host callbacks copy fields out of raw byte records into the cache and stamp
 * them with the iteration's timestamp; the end-of-iteration pass writes the records whose stamp
 * still matches. Initialization must come first, then for each iteration the start call, the
 * callbacks and the end call, and finalization last. Pages received from a peer go straight into
 * the node's event context, which also turns off local writing for that node. One lock covers node
 * lookup, the write pass, received data and teardown.
 */
#include "fabprobe/plugins/fabprobe_corrid_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"
#include "fabprobe/plugins/fabprobe_plugins.h"

// Null until initialization has fully succeeded and again from finalization on, which is why the
// entries test it first. It is set and cleared under the corrid lock.
corriddata_context_t* global_ctx_corriddata = nullptr;

namespace {

constexpr char kTag[] = "[ExportAPI][CorridData]";
constexpr uint32_t kCorridKind = dt::MSG_TYPE_CORRID_DATA;
// The counter blocks of a port are stored as one array of this length, so valid block indexes are
// 0 to 7.
constexpr uint32_t kCounterBlocks = 8;

// A standard mutex is not recursive: code that already holds it must not call anything that takes
// it again. The node lookup has a flag for that case.
std::mutex g_corrid_mutex;

using fabprobe::Load;

// Stamps use the iteration's timestamp and not the clock, because the write pass picks records by
// equality with it. Without a context the stamp is 0.
uint64_t Now()
{
    return global_ctx_corriddata ? global_ctx_corriddata->timestamp : 0;
}

zur_api_params_t* create_corrid_params()
{
    // The initializer is positional: 1, 30 and 2048 each follow the setting name they belong to.
    // An entry added or moved here must keep to the member order of ParamSettings.
    static const fabprobe::plugin::ParamSettings settings{"corrid",
                                                          "corrid",
                                                          "ZUR_CORRID_MAX_FILE_SIZE_MB",
                                                          1,
                                                          "ZUR_CORRID_MAX_FILE_AGE",
                                                          30,
                                                          "ZUR_CORRID_BUFFER_SIZE",
                                                          2048,
                                                          "ZUR_CORRID_DATA_PATH_TEMPLATE"};
    return fabprobe::plugin::CreateParams(settings);
}

zur_api_provider_t* get_corrid_data_provider()
{
    // The provider's data is later read as a byte array with one type index per slot, so the slot
    // count given here must cover all slots the write calls use.
    return fabprobe::plugin::CreateProvider(kTag, "corrid_data_provider", "corrid data", CRD_SLOT_COUNT,
                                            corrid_event_provider_initialize);
}

// Takes the pointer by reference and clears it, so the slot reads as empty afterwards and
// Allocated can fill it again. Releasing twice does nothing, as free accepts null. It fits only
// records that came from calloc and need no destructor.
template <typename T> void Release(T*& record)
{
    free(record);
    record = nullptr;
}

// Frees the typed records but not the port record that holds them, so a port can be emptied while
// its map entry stays. The counters are one allocation of eight elements, released by a single
// call. A new record type in the port structure needs a line here, or its memory leaks.
void ReleasePort(collected_corrid_data_t* p)
{
    Release(p->crd_hbf_config);
    Release(p->crd_reduction_port_info);
    Release(p->crd_reduction_config_mlid_monitors);
    Release(p->crd_contain_drain_info);
    Release(p->crd_contain_drain_port_state);
    Release(p->crd_reduction_counters);
    Release(p->crd_qos_config_vl);
    Release(p->crd_packet_types_counters);
    Release(p->crd_fec_mode);
}

void ReleaseBlock(crd_data_per_block_t* b)
{
    Release(b->crd_anycast_lid_info);
    Release(b->crd_penalty_box_info);
    Release(b->crd_reduction_forwarding);
}

// Also takes a half-built node, which is how the lookup cleans up after a failed allocation: maps
// and event context may each be null. The maps hold raw pointers, so the records have to be freed
// before the maps are deleted. The node itself came from calloc and goes back with free.
void destroy_corrid_data(crd_data_per_guid_t* node)
{
    if (!node) return;
    if (node->ports)
        for (auto& [key, port] : *node->ports) {
            ReleasePort(port);
            free(port);
        }
    if (node->blocks)
        for (auto& [key, block] : *node->blocks) {
            ReleaseBlock(block);
            free(block);
        }
    delete node->ports;
    delete node->blocks;
    if (node->event_context) zur_api_destroy_context(node->event_context);
    free(node);
}

// Tears down in reverse order of creation: the nodes with their cloned contexts, then the context
// they were cloned from, then the provider and parameters that context was created with.
// Initialization calls it on a partly filled context too, hence the null tests.
void destroy_corrid_plugin(corriddata_context_t* ctx)
{
    if (!ctx) return;
    if (ctx->guid_to_data)
        for (auto& [guid, node] : *ctx->guid_to_data)
            destroy_corrid_data(node);
    delete ctx->guid_to_data;
    if (ctx->context) zur_api_destroy_context(ctx->context);
    fabprobe::plugin::DestroyProvider(ctx->provider);
    if (ctx->params) zur_api_params_delete(ctx->params);
    free(ctx);
}

// Gives each node its own event context, cloned from the shared one with the GUID as source id.
// GUID 0x1234 becomes "0x0000000000001234": 18 characters and a terminator, well within the 32
// bytes. Despite the name there is one context per node, not per port.
zur_api_context_t* create_port_corrid_event_context(corriddata_context_t* ctx, uint64_t guid)
{
    char source_id[32];
    snprintf(source_id, sizeof(source_id), "0x%016lx", static_cast<unsigned long>(guid));
    const zur_api_params_t* params = zur_api_get_params(ctx->context);
    if (!params) return nullptr;
    zur_api_params_t clone{};
    clone_event_params(params, source_id, &clone);
    zur_api_context_t* context = zur_api_clone_context(ctx->context, &clone);
    if (!context) fabprobe::Print("%s Failed to allocate a cloned event context", kTag);
    return context;
}

// The node's record, created when missing; the caller holds the corrid lock
// when `locked`.
crd_data_per_guid_t* get_corrid_data_per_guid(uint64_t guid, bool locked = false)
{
    corriddata_context_t* ctx = global_ctx_corriddata;
    if (!ctx) {
        FABPROBE_THROTTLED("[ExportAPI] [CorridData] ERROR on %s, plugin is not initialized!",
                           "get_corrid_data_per_guid");
        return nullptr;
    }
    if (!ctx->guid_to_data) {
        fabprobe::Print("%s Failed to access guid_to_data - uninitialized!", kTag);
        return nullptr;
    }
    // The lock object starts out unlocked and is taken only when the caller does not hold the
    // mutex. The received-data callback does hold it, and locking again there would deadlock.
    std::unique_lock<std::mutex> lock(g_corrid_mutex, std::defer_lock);
    if (!locked) lock.lock();
    auto it = ctx->guid_to_data->find(guid);
    // The pointer is used after the lock is released. Nodes leave the map only at finalization,
    // and adding others to the map does not move them, so it stays valid until then.
    if (it != ctx->guid_to_data->end()) return it->second;
    auto* node = static_cast<crd_data_per_guid_t*>(calloc(1, sizeof(crd_data_per_guid_t)));
    if (!node) {
        fabprobe::Print("%s Failed to allocate crd_data_per_guid_t", kTag);
        return nullptr;
    }
    // A chain in which each step runs only if the one before it succeeded. A null event context at
    // the end therefore stands for a failure at any of the three steps, and one test covers them
    // all.
    node->ports = new (std::nothrow) PortToData();
    if (!node->ports) fabprobe::Print("%s Failed to allocate PortToData: %s", kTag, "out of memory");
    node->blocks = node->ports ? new (std::nothrow) BlockToData() : nullptr;
    if (node->ports && !node->blocks)
        fabprobe::Print("%s Failed to allocate BlockToData: %s", kTag, "out of memory");
    node->event_context = node->blocks ? create_port_corrid_event_context(ctx, guid) : nullptr;
    if (!node->event_context) {
        destroy_corrid_data(node);
        return nullptr;
    }
    // A new node is written by default, until an iteration with a non-empty scope says otherwise.
    node->sampled = 1;
    // Entered in the map only when complete. The write pass and finalization use both maps and the
    // event context of a node without testing them, and depend on this order.
    ctx->guid_to_data->emplace(guid, node);
    return node;
}

// The port record of the handle, keyed by its whole port number.
collected_corrid_data_t* get_corrid_data_dst_per_port(const counters_src_t* src)
{
    crd_data_per_guid_t* node = get_corrid_data_per_guid(src->node_guid);
    if (!node) return nullptr;
    // The lookup inserts a null entry for a port seen for the first time, and the reference points
    // into the map, so assigning to it stores the new record there.
    collected_corrid_data_t*& port = (*node->ports)[src->port_num];
    if (!port) {
        port = static_cast<collected_corrid_data_t*>(calloc(1, sizeof(collected_corrid_data_t)));
        if (!port) {
            fabprobe::Print("%s Failed to allocate a collected_corrid_data_t: %s", kTag, "out of memory");
            node->ports->erase(src->port_num);
        }
    }
    return port;
}

crd_data_per_block_t* get_corrid_data_per_block_guid(uint64_t guid, uint32_t block)
{
    crd_data_per_guid_t* node = get_corrid_data_per_guid(guid);
    if (!node) return nullptr;
    // Blocks are keyed by 16 bits, so block numbers are expected to be below 65536.
    const uint16_t key = static_cast<uint16_t>(block);
    crd_data_per_block_t*& entry = (*node->blocks)[key];
    if (!entry) {
        entry = static_cast<crd_data_per_block_t*>(calloc(1, sizeof(crd_data_per_block_t)));
        if (!entry) {
            fabprobe::Print("%s Failed to allocate crd_data_per_block_t", kTag);
            node->blocks->erase(key);
        }
    }
    return entry;
}

// Creates a zeroed record on first use and returns the existing one afterwards, so later callbacks
// overwrite it in place. The count matters only on the first call. If the allocation fails the
// slot stays null and the next call tries again.
template <typename T> T* Allocated(T*& record, size_t count = 1)
{
    if (!record) record = static_cast<T*>(calloc(count, sizeof(T)));
    return record;
}

// The member pointer selects which typed record of the port is wanted and also determines T, so a
// callback cannot get a slot of one type as a record of another. Null means no plug-in, no node or
// no memory.
template <typename T> T* PortRecord(const counters_src_t* src, T* collected_corrid_data_t::*member)
{
    collected_corrid_data_t* port = get_corrid_data_dst_per_port(src);
    return port ? Allocated(port->*member) : nullptr;
}

template <typename T> T* BlockRecord(uint64_t guid, uint32_t block, T* crd_data_per_block_t::*member)
{
    crd_data_per_block_t* entry = get_corrid_data_per_block_guid(guid, block);
    return entry ? Allocated(entry->*member) : nullptr;
}

// The counter block index is read from byte 30 of the port handle, not from the counter record. It
// is tested before any lookup, so a bad index creates neither node nor port: 7 selects the last
// element, while 8 returns null and the calling callback logs a warning.
crd_reduction_counters_t* get_corrid_reduction_counters_data_dst(const counters_src_t* src)
{
    // A counter block outside the array is not stored.
    const uint32_t index = Load<uint32_t>(src, 30);
    if (index >= kCounterBlocks) return nullptr;
    collected_corrid_data_t* port = get_corrid_data_dst_per_port(src);
    if (!port) return nullptr;
    // The first block to arrive allocates all eight, so the write pass can step through the whole
    // array. Elements that were not reported keep timestamp 0 and are skipped there as out of
    // date.
    crd_reduction_counters_t* array = Allocated(port->crd_reduction_counters, kCounterBlocks);
    return array ? array + index : nullptr;
}

crd_fec_mode_t* get_corrid_fec_mode_data_dst(const counters_src_t* src)
{
    collected_corrid_data_t* port = get_corrid_data_dst_per_port(src);
    if (!port) {
        if (global_ctx_corriddata) fabprobe::Print("%s Failed to get corrid fec_mode data dst", kTag);
        return nullptr;
    }
    if (!Allocated(port->crd_fec_mode)) fabprobe::Print("%s Failed to allocate crd_fec_mode_t", kTag);
    return port->crd_fec_mode;
}

void Warn(const char* callback, uint64_t guid)
{
    if (!global_ctx_corriddata) return; // the lookup said so, throttled
    fabprobe::Print("%s [WARN] %s could not retrieve data for 0x%016lx", kTag, callback,
                    static_cast<unsigned long>(guid));
}

void WarnBlock(const char* callback, uint64_t guid, uint32_t block)
{
    if (!global_ctx_corriddata) return;
    fabprobe::Print("%s [WARN] %s could not retrieve data for 0x%016lx:%u", kTag, callback,
                    static_cast<unsigned long>(guid), block);
}

// Timestamp and the port's keys; `with_port_guid` for the types that have it.
template <typename T> void StampPort(T* r, const counters_src_t* src)
{
    r->timestamp = Now();
    r->node_guid = src->node_guid;
    r->port_num = src->port_num;
    // Not all port record types have this field, and the test is made at compile time, so one
    // template serves both kinds.
    if constexpr (requires { r->port_guid; }) r->port_guid = src->port_guid;
}

template <typename T> void StampBlock(T* r, uint64_t guid, uint32_t block)
{
    r->timestamp = Now();
    r->node_guid = guid;
    r->block = block;
}

// Needs at least 36 bytes at out: "0x", 32 digits and a terminator are 35. The four words are
// printed in order with leading zeros, so 0xfe800000, 0, 0 and 1 give
// "0xfe800000000000000000000000000001".
void Gid(char* out, const uint8_t* b, uint32_t offset)
{
    snprintf(out, 36, "0x%08x%08x%08x%08x", Load<uint32_t>(b, offset), Load<uint32_t>(b, offset + 4),
             Load<uint32_t>(b, offset + 8), Load<uint32_t>(b, offset + 12));
}

const uint8_t* Bytes(const void* p)
{
    return static_cast<const uint8_t*>(p);
}

// Both contain-and-drain callbacks: layout 1 takes bytes 2 and 3, layout 2
// bytes 0 and 1; another layout keeps the states.
bool ContainDrainStates(crd_contain_drain_t* r, const uint8_t* b, uint8_t layout)
{
    if (layout != 1 && layout != 2) return false;
    const uint32_t at = layout == 1 ? 2 : 0;
    r->ingress_port_state = b[at];
    r->egress_port_state = b[at + 1];
    return true;
}

} // namespace

// Gives other code the plug-in's own lock. While holding it, that code must not call the
// callbacks, the write pass or finalization, since these lock the same non-recursive mutex.
std::mutex& corrid_cache_mutex()
{
    return g_corrid_mutex;
}

void init_corrid_plugin(void)
{
    if (global_ctx_corriddata) return;
    auto* ctx = static_cast<corriddata_context_t*>(calloc(1, sizeof(corriddata_context_t)));
    if (!ctx) {
        fabprobe::Print("%s Failed to allocate global_ctx_corriddata", kTag);
        return;
    }
    bool ok = false;
    // Runs once; each break leaves for the shared cleanup below. The order matters, because the
    // event context is created from the parameters and the provider.
    do {
        ctx->params = create_corrid_params();
        if (!ctx->params) {
            fabprobe::Print("%s Failed to allocate corrid data params", kTag);
            break;
        }
        ctx->provider = get_corrid_data_provider();
        if (!ctx->provider) {
            fabprobe::Print("%s Failed to initialize provider", kTag);
            break;
        }
        ctx->context = zur_api_create_context(ctx->params, ctx->provider);
        if (!ctx->context) {
            fabprobe::Print("%s Failed to create corrid event context", kTag);
            break;
        }
        ctx->guid_to_data = new (std::nothrow) GuidToCorridData();
        if (!ctx->guid_to_data) {
            fabprobe::Print("%s Failed to allocate GuidToCorridData", kTag);
            break;
        }
        ok = true;
    } while (false);
    if (!ok) {
        destroy_corrid_plugin(ctx);
        return;
    }
    // The receiver is registered before the context is published. A data message that arrives in
    // between finds a null context and is turned down.
    if (fabprobe::HostBool("ZUR_EXPORT_API_RUN_DT_RECEIVER", false))
        fabprobe::plugin::RegisterTransfer(
            kTag, ctx->context, dt::MSG_TYPE_CORRID_DATA, export_api_corrid_data_dt_data_callback,
            export_api_corrid_data_dt_schema_callback, ctx->schema_id, "_register_corrid_data_to_dt_receiver",
            "init_corrid_plugin", "[ExportAPI]", "corrid data", "corrid data");
    // The receiver's worker reads the global pointer under this lock, so publishing under it as
    // well lets the worker see either null or a finished context.
    std::lock_guard<std::mutex> lock(g_corrid_mutex);
    global_ctx_corriddata = ctx;
}

void on_corrid_class_port_info(uint64_t node_guid, const void* record)
{
    if (!record) return;
    crd_data_per_guid_t* node = get_corrid_data_per_guid(node_guid);
    // Returning the void call logs the failure and leaves in one statement; the other callbacks
    // use the same form.
    if (!node) return Warn(__func__, node_guid);
    crd_class_port_info_t& r = node->crd_class_port_info;
    const uint8_t* b = Bytes(record);
    r.timestamp = Now();
    r.node_guid = node_guid;
    // Fields are taken at fixed byte offsets, so gaps such as bytes 5 to 7 are stepped over and
    // the output record need not have the same layout. The last read is four bytes at 84, so at
    // least 88 bytes must be readable. Each GID takes 16 bytes: the first fills 12 to 27, and the
    // next field starts at 28.
    r.CapMsk = Load<uint16_t>(b, 0);
    r.ClassVersion = b[2];
    r.BaseVersion = b[3];
    r.RespTimeValue = b[4];
    r.CapMsk2 = Load<uint32_t>(b, 8);
    Gid(r.RedirectGID, b, 12);
    r.RedirectFL = Load<uint32_t>(b, 28);
    r.RedirectSL = b[32];
    r.RedirectTC = b[33];
    r.RedirectPKey = Load<uint16_t>(b, 34);
    r.RedirectLID = Load<uint16_t>(b, 36);
    r.RedirectQP = Load<uint32_t>(b, 40);
    r.RedirectQKey = Load<uint32_t>(b, 44);
    Gid(r.TrapGID, b, 48);
    r.TrapFL = Load<uint32_t>(b, 64);
    r.TrapSL = b[68];
    r.TrapTC = b[69];
    r.TrapPKey = Load<uint16_t>(b, 70);
    r.TrapLID = Load<uint16_t>(b, 72);
    r.TrapQP = Load<uint32_t>(b, 76);
    r.TrapHL = b[80];
    r.TrapQKey = Load<uint32_t>(b, 84);
}

void on_corrid_reduction_info(uint64_t node_guid, const void* record)
{
    if (!record) return;
    crd_data_per_guid_t* node = get_corrid_data_per_guid(node_guid);
    if (!node) return Warn(__func__, node_guid);
    crd_reduction_info_t& r = node->crd_reduction_info;
    const uint8_t* b = Bytes(record);
    r.timestamp = Now();
    r.node_guid = node_guid;
    // The source has these first two values in the other order, at 6 and then 4, so the
    // assignments cannot be replaced by one block copy.
    r.reduction_FDB_Cap = Load<uint16_t>(b, 6);
    r.hbf_group_cap = Load<uint16_t>(b, 4);
    r.reduction_fdb_top = Load<uint16_t>(b, 8);
    r.num_of_up_ports = Load<uint16_t>(b, 10);
    r.num_of_down_ports = Load<uint16_t>(b, 12);
    r.mcto_timer = b[16];
    r.penalty_box_change_trap_disable = b[17];
}

void on_corrid_reduction_rounding_mode(uint64_t node_guid, const void* record)
{
    if (!record) return;
    crd_data_per_guid_t* node = get_corrid_data_per_guid(node_guid);
    if (!node) return Warn(__func__, node_guid);
    crd_reduction_rounding_mode_t& r = node->crd_reduction_rounding_mode;
    r.timestamp = Now();
    r.node_guid = node_guid;
    // Copies five bytes from this member on, so it and the members after it must stay adjacent,
    // unpadded and in the source's order.
    memcpy(&r.native_8_bit, record, 5);
}

void on_corrid_hbf_config(const counters_src_t* port, const void* record)
{
    if (!port || !record) return;
    crd_hbf_config_t* r = PortRecord(port, &collected_corrid_data_t::crd_hbf_config);
    if (!r) return Warn(__func__, port->node_guid);
    const uint8_t* b = Bytes(record);
    StampPort(r, port);
    r->hash_type = b[0];
    r->packet_hash_bitmask = b[1];
    r->seed = Load<uint32_t>(b, 4);
    r->fields_enable = Load<uint64_t>(b, 8);
}

void on_corrid_reduction_port_info(const counters_src_t* port, const void* record)
{
    if (!port || !record) return;
    crd_reduction_port_info_t* r = PortRecord(port, &collected_corrid_data_t::crd_reduction_port_info);
    if (!r) return Warn(__func__, port->node_guid);
    const uint8_t* b = Bytes(record);
    StampPort(r, port);
    // Bytes 5 and 4 are assigned crosswise on purpose of the layout: the direction is the later
    // byte in the source.
    r->port_direction_is_up = b[5];
    r->exclude_include_self = b[4];
}

void on_corrid_reduction_config_mlid_monitors(const counters_src_t* port, const void* record)
{
    if (!port || !record) return;
    crd_reduction_config_mlid_monitors_t* r =
        PortRecord(port, &collected_corrid_data_t::crd_reduction_config_mlid_monitors);
    if (!r) return Warn(__func__, port->node_guid);
    StampPort(r, port);
    // The destination's size sets the length, so the host's record must have at least that many
    // bytes.
    memcpy(r->mlid, record, sizeof(r->mlid));
}

void on_corrid_reduction_counters(const counters_src_t* port, const void* record)
{
    if (!port || !record) return;
    crd_reduction_counters_t* r = get_corrid_reduction_counters_data_dst(port);
    if (!r) return Warn(__func__, port->node_guid);
    const uint8_t* b = Bytes(record);
    StampPort(r, port);
    // The same index that chose the array element, so element i carries block i; the cleaning step
    // restores exactly this value.
    r->block = Load<uint32_t>(port, 30);
    r->lean_pipe_select = b[2];
    r->mlid = Load<uint16_t>(b, 4);
    memcpy(r->values, b + 16, sizeof(r->values));
}

void on_corrid_fec_mode(const counters_src_t* port, const void* record)
{
    if (!port || !record) return;
    crd_fec_mode_t* r = get_corrid_fec_mode_data_dst(port);
    if (!r) return Warn(__func__, port->node_guid);
    StampPort(r, port);
    // Eight bytes starting at this member, which ties the order and packing of the fields there to
    // the source record.
    memcpy(&r->CRD6FECModeSupported, record, 8);
}

void on_corrid_qos_config_vl(const counters_src_t* port, const void* record)
{
    if (!port || !record) return;
    crd_qos_config_vl_t* r = PortRecord(port, &collected_corrid_data_t::crd_qos_config_vl);
    if (!r) return Warn(__func__, port->node_guid);
    const uint8_t* b = Bytes(record);
    StampPort(r, port);
    // Each of the 15 entries takes 6 bytes, of which offsets 1 and 5 are not used. Entry 2 starts
    // at 12: its flag is byte 12, its bitmask bytes 14 and 15, its weight byte 16. The last entry
    // starts at 84, so the reads end at byte 88.
    for (uint32_t vl = 0; vl < 15; ++vl) {
        r->data_type_bitmask[vl] = Load<uint16_t>(b, 6 * vl + 2);
        r->disable_hoq_life[vl] = b[6 * vl];
        r->vl_buffer_weight[vl] = b[6 * vl + 4];
    }
}

void on_corrid_packet_types_counters(const counters_src_t* port, const void* record)
{
    if (!port || !record) return;
    crd_packet_types_counters_t* r = PortRecord(port, &collected_corrid_data_t::crd_packet_types_counters);
    if (!r) return Warn(__func__, port->node_guid);
    const uint8_t* b = Bytes(record);
    StampPort(r, port);
    // Each counter arrives as two 32-bit words, high word first. A high word of 1 and a low word
    // of 2 give 4294967298. The high word is widened before the shift, because shifting a 32-bit
    // value by 32 is undefined.
    for (uint32_t i = 0; i < 6; ++i)
        r->values[i] = (uint64_t{Load<uint32_t>(b, 8 * i)} << 32) | Load<uint32_t>(b, 8 * i + 4);
}

void on_corrid_contain_drain_info(const counters_src_t* port, const void* record, uint8_t layout)
{
    if (!port || !record) return;
    crd_contain_drain_t* r = PortRecord(port, &collected_corrid_data_t::crd_contain_drain_info);
    if (!r) return Warn(__func__, port->node_guid);
    // Stamped before the layout is looked at, so with an unknown layout the record still counts as
    // current and is written with the states it already held, or zeros if it is new.
    StampPort(r, port);
    if (!ContainDrainStates(r, Bytes(record), layout))
        FABPROBE_THROTTLED("[ExportAPI] [CorridData] %s: Invalid cntr_idx 0x%lx[%d]", __func__,
                           static_cast<unsigned long>(port->node_guid), port->port_num);
}

void on_corrid_contain_drain_port_state(const counters_src_t* port, const void* record, uint8_t layout)
{
    if (!port || !record) return;
    // Uses its own slot, apart from the contain-and-drain info record, so a port can hold both and
    // both are written in the same pass.
    crd_contain_drain_t* r = PortRecord(port, &collected_corrid_data_t::crd_contain_drain_port_state);
    if (!r) return Warn(__func__, port->node_guid);
    StampPort(r, port);
    if (!ContainDrainStates(r, Bytes(record), layout))
        FABPROBE_THROTTLED("[ExportAPI] [CorridData] %s: Invalid cntr_idx 0x%lx[%d]", __func__,
                           static_cast<unsigned long>(port->node_guid), port->port_num);
}

void on_corrid_penalty_box_config(uint64_t node_guid, uint32_t block, const void* record)
{
    if (!record) return;
    crd_penalty_box_info_t* r = BlockRecord(node_guid, block, &crd_data_per_block_t::crd_penalty_box_info);
    if (!r) return WarnBlock(__func__, node_guid, block);
    StampBlock(r, node_guid, block);
    memcpy(r->MLID, record, sizeof(r->MLID));
}

void on_corrid_anycast_lid_info(uint64_t node_guid, uint32_t block, const void* record)
{
    if (!record) return;
    crd_anycast_lid_info_t* r = BlockRecord(node_guid, block, &crd_data_per_block_t::crd_anycast_lid_info);
    if (!r) return WarnBlock(__func__, node_guid, block);
    const uint8_t* b = Bytes(record);
    StampBlock(r, node_guid, block);
    // Entries are 8 bytes apart: four bytes of LID, one of properties, three unused. Entry 2 reads
    // bytes 16 to 19 and byte 20; the last read is byte 124.
    for (uint32_t i = 0; i < 16; ++i) {
        r->anycast_lid[i] = Load<uint32_t>(b, 8 * i);
        r->properties[i] = b[8 * i + 4];
    }
}

void on_corrid_reduction_forwarding(uint64_t node_guid, uint32_t block, uint32_t mlid, const void* table)
{
    if (!table) return;
    crd_reduction_forwarding_t* r =
        BlockRecord(node_guid, block, &crd_data_per_block_t::crd_reduction_forwarding);
    if (!r) return WarnBlock(__func__, node_guid, block);
    StampBlock(r, node_guid, block);
    // The record is found by node and block alone, so a later call for the same block with another
    // mlid replaces this one.
    r->mlid = mlid;
    memcpy(r->hbf_group_id, table, sizeof(r->hbf_group_id));
}

void init_iter_corrid_plugin(uint64_t iteration_timestamp, const fabprobe_scope_t& scope)
{
    corriddata_context_t* ctx = global_ctx_corriddata;
    if (!ctx) {
        FABPROBE_THROTTLED("[ExportAPI] [CorridData] ERROR on %s, plugin is not initialized!",
                           "init_iter_corrid_plugin");
        return;
    }
    zur_api_ipc_connect_if_needed(ctx->context);
    // An empty scope leaves the flags as they are; it does not switch all nodes back on. With a
    // scope of A only and cached nodes A and B, A is marked 1 and B 0.
    if (!scope.empty() && ctx->guid_to_data) {
        std::lock_guard<std::mutex> lock(g_corrid_mutex);
        int sampled = 0;
        for (auto& [guid, node] : *ctx->guid_to_data) {
            node->sampled = scope.count(guid) ? 1 : 0;
            if (node->sampled) {
                ++sampled;
                continue;
            }
            // Nodes out of scope give back their typed records, but the node, its port and block
            // entries and its event context stay, so it can come back into scope without being
            // rebuilt. The three records inside the node itself are kept and merely not written.
            for (auto& [key, port] : *node->ports)
                ReleasePort(port);
            for (auto& [key, block] : *node->blocks)
                ReleaseBlock(block);
        }
        fabprobe::Print("%s [Managed Telemetry] Configured to sample %d corrid guids", kTag, sampled);
    }
    // From here on callbacks stamp with the new value, and whatever was stamped earlier no longer
    // matches and counts as old.
    ctx->timestamp = iteration_timestamp;
}

namespace {

struct WriteSettings {
    bool debug;
    bool display;
};

const WriteSettings& Settings()
{
    // Read once, at the first write, so changing either variable later in the run has no effect.
    static const WriteSettings settings{
        fabprobe::HostBool("ZUR_CRD_DEBUG", false),
        fabprobe::HostBool("ZUR_EXPORT_API_DISPLAY_CORRID_CACHED_DATA", false)};
    return settings;
}

void handle_corrid_data_write(corriddata_context_t* ctx, zur_api_context_t* context, const void* record,
                              uint8_t slot, const char* name, uint64_t guid, uint16_t port)
{
    // Null is normal here: it marks a record type that was not reported for this port or block.
    if (!record) return;
    const WriteSettings& s = Settings();
    if (s.debug)
        fabprobe::Print("%s [DEBUG] Writing 0x%lx[%d]: corrid_%s event", kTag,
                        static_cast<unsigned long>(guid), port, name);
    // Translates the record's slot into the type index the provider gave it; 255 means that no
    // schema exists for it, and such records are dropped.
    const uint8_t type_index = static_cast<const uint8_t*>(ctx->provider->data)[slot];
    if (type_index == 255) {
        if (s.debug)
            FABPROBE_THROTTLED(
                "[ExportAPI] [CorridData] Failed to write 0x%lx[%d]: corrid_%s event - schema does "
                "not exist",
                static_cast<unsigned long>(guid), port, name);
        return;
    }
    // Only records stamped in the current iteration pass. With a context timestamp of 200, a
    // record stamped 100 is skipped, and so is one that was never filled and still has 0. The
    // display setting lifts this test and writes cached records of any age.
    if (!s.display && fabprobe::plugin::RecordTimestamp(record) != ctx->timestamp) return;
    // A node fed by a peer is not written locally: it would be written twice.
    if (internal_zur_api_get_received_by_dt_receiver(context)) return;
    // A failed write is logged and not passed up, so the remaining records of the node are still
    // tried.
    if (!fabprobe::plugin::WriteRecord(context, record, type_index, guid, port, kCorridKind))
        fabprobe::Print("%s Failed to write 0x%lx[%d]: corrid_%s event", kTag,
                        static_cast<unsigned long>(guid), port, name);
}

void clean_corrid_data(corriddata_context_t* ctx)
{
    // Zeroes a record but for its keys, without freeing it. The first 8 bytes are the timestamp,
    // which must stay the first member; the bytes from 8 up to the given key length survive.
    auto keep = [](auto* r, size_t keys) {
        if (!r) return;
        auto* bytes = reinterpret_cast<uint8_t*>(r);
        memset(bytes, 0, 8);
        memset(bytes + keys, 0, sizeof(*r) - keys);
    };
    for (auto& [guid, node] : *ctx->guid_to_data) {
        for (auto& [key, p] : *node->ports) {
            // The key length differs by type: 18 bytes have room for timestamp, node GUID and a
            // two-byte port number, 26 for an eight-byte port GUID as well. The block records
            // below use 20, for a four-byte block number. A changed record header needs a new
            // number here.
            keep(p->crd_hbf_config, 18);
            keep(p->crd_reduction_port_info, 18);
            keep(p->crd_reduction_config_mlid_monitors, 18);
            keep(p->crd_contain_drain_info, 26);
            keep(p->crd_contain_drain_port_state, 26);
            keep(p->crd_qos_config_vl, 26);
            keep(p->crd_packet_types_counters, 26);
            keep(p->crd_fec_mode, 26);
            if (p->crd_reduction_counters)
                for (uint32_t i = 0; i < kCounterBlocks; ++i) {
                    keep(&p->crd_reduction_counters[i], 26);
                    // The block number lies beyond the 26 kept bytes and was just zeroed, so it is
                    // put back from the array index.
                    p->crd_reduction_counters[i].block = i;
                }
        }
        for (auto& [key, b] : *node->blocks) {
            keep(b->crd_anycast_lid_info, 20);
            keep(b->crd_penalty_box_info, 20);
            keep(b->crd_reduction_forwarding, 20);
        }
        // For records inside the node clearing the stamp is enough: their old values stay but no
        // longer match an iteration.
        node->crd_class_port_info.timestamp = 0;
        node->crd_reduction_info.timestamp = 0;
        node->crd_reduction_rounding_mode.timestamp = 0;
    }
}

} // namespace

void export_corrid_plugin_end(fabprobe_skip_map_t& skip_map)
{
    corriddata_context_t* ctx = global_ctx_corriddata;
    if (!ctx) {
        FABPROBE_THROTTLED("[ExportAPI] [CorridData] ERROR on %s, plugin is not initialized!",
                           "export_corrid_plugin_end");
        return;
    }
    if (!ctx->guid_to_data) {
        fabprobe::Print("%s Failed to get corrid data - guid_to_data is uninitialized!", kTag);
        return;
    }
    // Held for the whole pass, so neither a received page nor finalization can change or free a
    // node while it is being written.
    std::lock_guard<std::mutex> lock(g_corrid_mutex);
    const bool skipping = !skip_map.empty();
    for (auto& [guid, node] : *ctx->guid_to_data) {
        if (fabprobe::plugin::Skipped(skip_map, skipping, guid)) continue;
        if (!node->sampled) continue;
        zur_api_context_t* c = node->event_context;
        // Binds the context, the node's event context and the GUID, so the calls below differ only
        // in record, slot, name and port. Node and block records pass port 0.
        auto write = [&](const void* record, uint8_t slot, const char* name, uint16_t port) {
            handle_corrid_data_write(ctx, c, record, slot, name, guid, port);
        };
        write(&node->crd_class_port_info, CRD_CLASS_PORT_INFO, "class_port_info", 0);
        write(&node->crd_reduction_info, CRD_REDUCTION_INFO, "reduction_info", 0);
        write(&node->crd_reduction_rounding_mode, CRD_REDUCTION_ROUNDING_MODE, "reduction_rounding_mode", 0);
        for (auto& [key, p] : *node->ports) {
            write(p->crd_hbf_config, CRD_HBF_CONFIG, "hbf_config", key);
            write(p->crd_reduction_port_info, CRD_REDUCTION_PORT_INFO, "reduction_port_info", key);
            write(p->crd_reduction_config_mlid_monitors, CRD_REDUCTION_CONFIG_MLID_MONITORS,
                  "reduction_config_mlid_monitors", key);
            write(p->crd_contain_drain_info, CRD_CONTAIN_DRAIN_INFO, "contain_drain_info", key);
            write(p->crd_contain_drain_port_state, CRD_CONTAIN_DRAIN_PORT_STATE, "contain_drain_port_state",
                  key);
            write(p->crd_qos_config_vl, CRD_QOS_CONFIG_VL, "qos_config_vl", key);
            write(p->crd_packet_types_counters, CRD_PACKET_TYPES_COUNTERS, "packet_types_counters", key);
            // This test is needed here and not for the other types: they pass a null pointer that
            // the handler recognizes, while the address of element 1 of a null array would no
            // longer be null.
            if (p->crd_reduction_counters)
                for (uint32_t i = 0; i < kCounterBlocks; ++i)
                    write(&p->crd_reduction_counters[i], CRD_REDUCTION_COUNTERS, "reduction_counters", key);
            write(p->crd_fec_mode, CRD_FEC_MODE, "fec_mode", key);
        }
        for (auto& [key, b] : *node->blocks) {
            write(b->crd_anycast_lid_info, CRD_ANYCAST_LID_INFO, "anycast_lid_info", 0);
            write(b->crd_penalty_box_info, CRD_PENALTY_BOX_INFO, "penalty_box_config", 0);
            write(b->crd_reduction_forwarding, CRD_REDUCTION_FORWARDING, "reduction_forwarding_table", 0);
        }
        // Pushes out the node's events at the end of its turn, even if none of its records was
        // current.
        zur_api_force_write(c);
    }
    // Read once, at the first pass. Cleaning has to follow the loop, because it wipes the stamps
    // that the writes depend on.
    static const bool clean = fabprobe::HostBool("ZUR_CLEAN_CORRID_DATA_EVERY_ITER", false);
    if (clean) clean_corrid_data(ctx);
}

void finalize_corrid_plugin(void)
{
    // Taken before the context is read, so a received page in progress is finished first; a later
    // one finds null and is refused.
    std::lock_guard<std::mutex> lock(g_corrid_mutex);
    corriddata_context_t* ctx = global_ctx_corriddata;
    if (!ctx) {
        FABPROBE_THROTTLED("[ExportAPI] [CorridData] ERROR on %s, plugin is not initialized!",
                           "finalize_corrid_plugin");
        return;
    }
    if (ctx->guid_to_data)
        for (auto& [guid, node] : *ctx->guid_to_data) {
            // Nodes fed by a peer are left out of this update, in line with their not being
            // written locally.
            if (!internal_zur_api_get_received_by_dt_receiver(node->event_context))
                internal_zur_api_update_umad_exporter(node->event_context, guid, 0, kCorridKind);
            // Has to happen before the teardown below, which destroys the node's event context.
            zur_api_force_write(node->event_context);
        }
    global_ctx_corriddata = nullptr;
    destroy_corrid_plugin(ctx);
}

namespace {

// Finds the slot that has the given type index and returns that slot's record size, or 0 if there
// is none. With indexes 3, 255 and 4, type 4 leads to slot 2. Slots marked 255 are passed over, as
// otherwise type 255 would match a slot without a schema. The user pointer is the context handed
// to CopyReceived.
uint32_t OwnTypeSize(uint16_t type_index, const void* user)
{
    const auto* indexes =
        static_cast<const uint8_t*>(static_cast<const corriddata_context_t*>(user)->provider->data);
    for (uint8_t slot = 0; slot < CRD_SLOT_COUNT; ++slot)
        if (indexes[slot] != 255 && indexes[slot] == type_index) return crd_record_size(slot);
    return 0;
}

} // namespace

bool export_api_corrid_data_dt_schema_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                               uint64_t, uint32_t size, const void* buffer)
{
    // Takes no lock and does not touch the cache; the timestamp is not needed and stays unnamed.
    return fabprobe::plugin::SchemaMessageShort(kTag, __func__, node_guid, port, schema_id, size, buffer);
}

bool export_api_corrid_data_dt_data_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                             uint64_t timestamp, uint32_t size, const void* buffer)
{
    static const char kStep[] = "process_corrid_data";
    std::lock_guard<std::mutex> lock(g_corrid_mutex);
    corriddata_context_t* ctx = global_ctx_corriddata;
    if (!ctx || !ctx->guid_to_data) return false;
    bool foreign = false;
    // Besides accepting or refusing the schema, the call reports through foreign, and that result
    // is handed on to the copy below.
    if (!fabprobe::plugin::AcceptSchema(kTag, kStep, ctx->schema_id, schema_id, node_guid, port, &foreign))
        return false;
    // The flag says that the lock is already held. A node known only from a peer is created here
    // like any other, with its own event context.
    crd_data_per_guid_t* node = get_corrid_data_per_guid(node_guid, true);
    if (!node) {
        fabprobe::Print("%s [%s] ERROR failed to get data_per_guid (0x%lx:%d)", kTag, kStep,
                        static_cast<unsigned long>(node_guid), port);
        return false;
    }
    // Marked before the copy's page is sent, so the sender does not pass it on;
    // the mark stays for the run once a copy succeeded.
    const bool received = internal_zur_api_get_received_by_dt_receiver(node->event_context);
    internal_zur_api_set_received_by_dt_receiver(node->event_context, true);
    const bool copied =
        fabprobe::plugin::CopyReceived(kTag, kStep, node->event_context, node_guid, port, schema_id, foreign,
                                       timestamp, size, buffer, OwnTypeSize, ctx);
    // Undoes the mark only if this call set it. A first copy that fails leaves the node open to
    // local writing again; a failure after an earlier success leaves it marked.
    if (!copied && !received) internal_zur_api_set_received_by_dt_receiver(node->event_context, false);
    return copied;
}
