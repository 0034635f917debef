/*
 * Keeps the latest readings of each switch in memory and writes them out as typed events once per
 * iteration. Collector callbacks such as on_switch_general and on_switch_temperature copy raw
 * bytes into records found by node GUID and sensor index and stamp them with the current
 * iteration. export_switch_plugin_end then writes the records that carry this stamp through an
 * event context cloned for each switch. Pages received from peers go into the same contexts
 * through the data callback. The expected order is init_switch_plugin, then
 * init_iter_switch_plugin, the collectors and export_switch_plugin_end per iteration, and
 * finalize_switch_plugin last.
 */
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/zur_convert.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_node_records.h"
#include "fabprobe/export_api/fabprobe_prev_data.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"
#include "fabprobe/plugins/fabprobe_plugins.h"

// Null before init_switch_plugin and again after finalize_switch_plugin. When it is set, params,
// provider and events_context exist, because a failure on any of them destroys the context before
// it is published. guid_to_data and guid_to_prev_data may still be null and need their own check.
switchdata_context_t* global_ctx_switchdata = nullptr;

namespace {

constexpr char kTag[] = "[ExportAPI][SwitchData]";
constexpr uint32_t kSwitchKind = dt::MSG_TYPE_SWITCH_DATA;

// Guards the switch map, its entries and records, and ForeignPages. It is not recursive, so code
// that already holds it must pass locked = true to the lookup functions, or the thread blocks on
// itself.
std::mutex g_switch_mutex;

using F = zur_api_event_field_info_t;
// Each row gives a field's name and type, and its last number is the element count: 1 for a
// scalar, 10 for a ten-character array. Every table starts with an 8-byte timestamp and an 8-byte
// node_guid, followed in some by a one-byte index. clean_switch_data depends on that prefix in the
// sensor records.
const F kTemperature[] = {{"timestamp", "", "timestamp", 0, 1},  {"node_guid", "", "uint64_t", 0, 1},
                          {"sensor_index", "", "uint8_t", 0, 1}, {"mtmp_sensor_name", "", "char", 0, 10},
                          {"temperature", "", "uint16_t", 0, 1}, {"max_temperature", "", "uint16_t", 0, 1}};
const F kFan[] = {
    {"timestamp", "", "timestamp", 0, 1},           {"node_guid", "", "uint64_t", 0, 1},
    {"sensor_index", "", "uint8_t", 0, 1},          {"fan_speed", "", "uint16_t", 0, 1},
    {"fan_speed_f1_managed", "", "uint16_t", 0, 1}, {"fan_speed_f2_managed", "", "uint16_t", 0, 1}};
const F kPower[] = {{"timestamp", "", "timestamp", 0, 1},   {"node_guid", "", "uint64_t", 0, 1},
                    {"sensor_index", "", "uint8_t", 0, 1},  {"mvcr_sensor_name", "", "char", 0, 10},
                    {"voltage", "", "float", 0, 1},         {"current", "", "uint16_t", 0, 1},
                    {"feed_managed", "", "char", 0, 10},    {"voltage_managed", "", "float", 0, 1},
                    {"power_managed", "", "float", 0, 1},   {"current_managed", "", "float", 0, 1},
                    {"capacity_managed", "", "float", 0, 1}};
const F kTotal[] = {{"timestamp", "", "timestamp", 0, 1},
                    {"node_guid", "", "uint64_t", 0, 1},
                    {"total_power_managed", "", "float", 0, 1}};
// The six one-byte fields from ac_status to temp_psu form one run that on_switch_msps fills with a
// single memcpy, so their order has to stay that of the source bytes.
const F kSupplies[] = {{"timestamp", "", "uint64_t", 0, 1},     {"node_guid", "", "uint64_t", 0, 1},
                       {"psu_idx", "", "uint8_t", 0, 1},        {"ac_status", "", "uint8_t", 0, 1},
                       {"dc_status", "", "uint8_t", 0, 1},      {"alert_psu", "", "uint8_t", 0, 1},
                       {"present_psu", "", "uint8_t", 0, 1},    {"fan_psu", "", "uint8_t", 0, 1},
                       {"temp_psu", "", "uint8_t", 0, 1},       {"power_consumption", "", "uint16_t", 0, 1},
                       {"power_cap", "", "uint8_t", 0, 1},      {"snp", "", "uint8_t", 0, 1},
                       {"serial_number_psu", "", "char", 0, 25}};
const F kSuppliesManaged[] = {{"timestamp", "", "uint64_t", 0, 1},
                              {"node_guid", "", "uint64_t", 0, 1},
                              {"psu_idx", "", "uint8_t", 0, 1},
                              {"power_managed_sup", "", "float", 0, 1},
                              {"voltage_managed_sup", "", "float", 0, 1},
                              {"current_managed_sup", "", "float", 0, 1},
                              {"module_desc_managed_sup", "", "char", 0, 25},
                              {"sensor_managed_sup", "", "char", 0, 25},
                              {"status_managed_sup", "", "char", 0, 25}};
// on_switch copies the fields from random_fdb_cap onwards in four raw blocks. Moving, adding or
// resizing a field inside one of those runs means changing the copy lengths there too.
const F kGeneral[] = {{"timestamp", "", "timestamp", 0, 1},
                      {"node_guid", "", "uint64_t", 0, 1},
                      {"serial_number", "", "char", 0, 26},
                      {"part_number", "", "char", 0, 22},
                      {"revision", "", "char", 0, 6},
                      {"product_name", "", "char", 0, 66},
                      {"random_fdb_cap", "", "uint16_t", 0, 1},
                      {"linear_fdb_cap", "", "uint16_t", 0, 1},
                      {"linear_fdb_top", "", "uint16_t", 0, 1},
                      {"mcast_fdb_cap", "", "uint16_t", 0, 1},
                      {"optimized_slvl_mapping", "", "uint8_t", 0, 1},
                      {"port_state_change", "", "uint8_t", 0, 1},
                      {"life_time_value", "", "uint8_t", 0, 1},
                      {"def_mcast_not_pri_port", "", "uint8_t", 0, 1},
                      {"def_mcast_pri_port", "", "uint8_t", 0, 1},
                      {"def_port", "", "uint8_t", 0, 1},
                      {"part_enf_cap", "", "uint16_t", 0, 1},
                      {"lids_per_port", "", "uint16_t", 0, 1},
                      {"mcast_fdb_top", "", "uint16_t", 0, 1},
                      {"enp0", "", "uint8_t", 0, 1},
                      {"filter_raw_outb_cap", "", "uint8_t", 0, 1},
                      {"filter_raw_inb_cap", "", "uint8_t", 0, 1},
                      {"outb_enf_cap", "", "uint8_t", 0, 1},
                      {"inb_enf_cap", "", "uint8_t", 0, 1}};
const F kNetwork[] = {{"timestamp", "", "timestamp", 0, 1},
                      {"node_guid", "", "uint64_t", 0, 1},
                      {"idx", "", "uint8_t", 0, 1},
                      {"type", "", "uint8_t", 0, 1},
                      {"ip", "", "char", 0, 48},
                      {"netmask", "", "char", 0, 48}};

// The index fields tell records of one event type apart. Two fans of one switch share node_guid
// and differ in sensor_index, while a type with one record per switch needs node_guid alone.
const char* const kSensorIndex[] = {"node_guid", "sensor_index"};
const char* const kGuidIndex[] = {"node_guid"};
const char* const kPsuIndex[] = {"node_guid", "psu_idx"};
const char* const kNetIndex[] = {"node_guid", "idx"};

// Takes the counts from the arrays themselves, so both arguments must be real arrays: a pointer
// would compile but give a wrong count.
#define FABPROBE_TYPE(name, fields, index)                                                                   \
    {                                                                                                        \
        name, fields, sizeof(fields) / sizeof(fields[0]), index, sizeof(index) / sizeof(index[0])            \
    }
const fabprobe::plugin::EventType kTypes[] = {
    FABPROBE_TYPE("switch_temperature", kTemperature, kSensorIndex),
    FABPROBE_TYPE("switch_fan", kFan, kSensorIndex),
    FABPROBE_TYPE("switch_power", kPower, kSensorIndex),
    FABPROBE_TYPE("switch_total_power_managed", kTotal, kGuidIndex),
    FABPROBE_TYPE("switch_power_supplies", kSupplies, kPsuIndex),
    FABPROBE_TYPE("switch_power_supplies_managed", kSuppliesManaged, kPsuIndex),
    FABPROBE_TYPE("switch_general", kGeneral, kGuidIndex),
    FABPROBE_TYPE("switch_network", kNetwork, kNetIndex),
};
#undef FABPROBE_TYPE
// Sizes kDeclaredSlots, bounds the search in OwnTypeSize and is the type count given to the
// provider. A new event type needs an entry in kTypes, Slot, kDeclaredSlots and the size table of
// SizeOfSlot together.
constexpr size_t kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

// Private index bytes: fan, temperature, power, total, supplies,
// supplies_managed, general, network.
enum Slot : uint8_t {
    kFanSlot,
    kTemperatureSlot,
    kPowerSlot,
    kTotalSlot,
    kSuppliesSlot,
    kManagedSlot,
    kGeneralSlot,
    kNetworkSlot
};
// Entry i is the slot of kTypes[i]. The two orders differ: kTypes starts with temperature, which
// is slot 1, while fan is second there but slot 0. An initializer left out would become 0, which
// is kFanSlot, without a compile error.
constexpr uint8_t kDeclaredSlots[kTypeCount] = {kTemperatureSlot, kFanSlot,     kPowerSlot,   kTotalSlot,
                                                kSuppliesSlot,    kManagedSlot, kGeneralSlot, kNetworkSlot};

// The size table follows the order of Slot, not that of kTypes. There is no range check, so slot
// must be below kTypeCount, as the loop in OwnTypeSize ensures.
uint32_t SizeOfSlot(uint8_t slot)
{
    static const uint32_t kSizes[] = {sizeof(switch_fan_t),
                                      sizeof(switch_temperature_t),
                                      sizeof(switch_power_t),
                                      sizeof(switch_total_power_managed_t),
                                      sizeof(switch_power_supplies_t),
                                      sizeof(switch_power_supplies_managed_t),
                                      sizeof(sw_general_info_t),
                                      sizeof(switch_network_t)};
    return kSizes[slot];
}

// Finds the record size for a type index by searching the provider's index bytes for the slot that
// holds it. If the byte at position 1 equals type_index, the result is
// sizeof(switch_temperature_t). An index that is not ours gives 0. CopyReceived gets this function
// as a callback, with the plug-in context as user.
uint32_t OwnTypeSize(uint16_t type_index, const void* user)
{
    const auto* ctx = static_cast<const switchdata_context_t*>(user);
    const auto* indexes = static_cast<const uint8_t*>(ctx->provider->data);
    for (uint8_t slot = 0; slot < kTypeCount; ++slot)
        if (indexes[slot] == type_index) return SizeOfSlot(slot);
    return 0;
}

// Nodes whose pages carried a peer's schema: their own pages get the
// events schema id back. Under the switch lock.
std::map<uint64_t, bool>& ForeignPages()
{
    static std::map<uint64_t, bool> nodes;
    return nodes;
}

zur_api_params_t* create_switch_params()
{
    static const fabprobe::plugin::ParamSettings settings{"switch",
                                                          "switch",
                                                          "ZUR_SWITCH_MAX_FILE_SIZE_MB",
                                                          1,
                                                          "ZUR_SWITCH_MAX_FILE_AGE",
                                                          30,
                                                          "ZUR_SWITCH_BUFFER_SIZE",
                                                          2048,
                                                          "ZUR_SWITCH_DATA_PATH_TEMPLATE"};
    return fabprobe::plugin::CreateParams(settings);
}

// The record file path, or empty when there is no data root.
std::string RecordFilePath(zur_api_context_t* events)
{
    char* root = events ? zur_api_get_data_root(events) : nullptr;
    if (!root) return {};
    char buffer[512] = {};
    fabprobe_path_join(root, "/last_files_written_switch.info", buffer, sizeof(buffer));
    free(root);
    char* named = get_str_from_env("ZUR_SW_TIMESTAMP_INFO_FILE", buffer);
    std::string path = named ? named : "";
    free(named);
    return path;
}

// Fills the record with 0x41 before freeing it, so a stale pointer reads an obvious pattern
// instead of plausible old values. The pointer is taken by reference and set to null, which lets
// get_sensor_record allocate a new record in the same place later.
template <typename T> void ReleaseRecord(T*& record)
{
    if (!record) return;
    memset(record, 0x41, sizeof(T));
    free(record);
    record = nullptr;
}

// Frees the records but not the collected_switch_data_t around them. The scope change in
// init_iter_switch_plugin relies on this, since it leaves the struct in the map with null members.
void ReleaseSensors(collected_switch_data_t* s)
{
    ReleaseRecord(s->switch_temperature);
    ReleaseRecord(s->switch_fan);
    ReleaseRecord(s->switch_power);
    ReleaseRecord(s->switch_total_power_managed);
    ReleaseRecord(s->switch_power_supplies_managed);
    ReleaseRecord(s->switch_power_supplies);
}

// Also works on a half-built context: calloc left the unset members null, and each is checked or
// harmless to delete as null. The one requirement is that status_lock is initialized, which
// init_switch_plugin does before its first failure path. The caller must make sure that nothing
// else still uses the context.
void destroy_switch_plugin(switchdata_context_t* ctx)
{
    if (!ctx) return;
    if (ctx->guid_to_data) {
        for (auto& [guid, entry] : *ctx->guid_to_data) {
            // Neither the sensor map nor its values can be null here, because an entry enters the
            // map only when complete and get_sensor_record erases a slot whose allocation failed.
            for (auto& [index, sensors] : *entry->sensors) {
                ReleaseSensors(sensors);
                free(sensors);
            }
            delete entry->sensors;
            if (entry->context) zur_api_destroy_context(entry->context);
            free(entry);
        }
        delete ctx->guid_to_data;
    }
    if (ctx->guid_to_prev_data) destroy_prev_data(ctx->guid_to_prev_data);
    // Both fabric-manager threads are joined by now (or never started).
    if (ctx->managed_data) {
        pthread_mutex_destroy(&ctx->managed_data_lock);
        delete ctx->managed_data;
    }
    delete ctx->qvn_data_manager;
    pthread_mutex_destroy(&ctx->status_lock);
    // The parent context goes after the per-switch clones made from it, and before the provider
    // and params it was created with.
    if (ctx->events_context) zur_api_destroy_context(ctx->events_context);
    fabprobe::plugin::DestroyProvider(ctx->provider);
    if (ctx->params) zur_api_params_delete(ctx->params);
    free(ctx);
}

// Clones the shared events context under a source id made from the GUID, so each switch has a page
// and output of its own. GUID 0x1a gives 0x000000000000001a, 18 characters that fit the 32-byte
// buffer. The clone is then handed the timestamps that init_switch_plugin read from the record
// file. Returns null when cloning fails.
zur_api_context_t* create_sensor_event_context(switchdata_context_t* ctx, uint64_t guid)
{
    char source_id[32];
    snprintf(source_id, sizeof(source_id), "0x%016lx", static_cast<unsigned long>(guid));
    const zur_api_params_t* params = zur_api_get_params(ctx->events_context);
    zur_api_params_t clone{};
    clone_event_params(params, source_id, &clone);
    zur_api_context_t* context = zur_api_clone_context(ctx->events_context, &clone);
    if (context) update_context_with_prev_timestamp(context, params, source_id, ctx->guid_to_prev_data);
    return context;
}

// The switch entry; the caller holds the switch lock when `locked`.
sensor_data_per_guid_t* get_switch_data_per_guid(uint64_t guid, bool locked = false)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx) {
        FABPROBE_THROTTLED("[ExportAPI] [Switch] ERROR plugin is not initialized!");
        return nullptr;
    }
    if (!ctx->guid_to_data) {
        fabprobe::Print("%s Failed to access guid_to_data - uninitialized!", kTag);
        return nullptr;
    }
    // Deferred so that one path serves both kinds of caller: the lock is taken only when the
    // caller does not hold it, and the destructor releases it only if it was taken.
    std::unique_lock<std::mutex> lock(g_switch_mutex, std::defer_lock);
    if (!locked) lock.lock();
    auto it = ctx->guid_to_data->find(guid);
    if (it != ctx->guid_to_data->end()) return it->second;
    auto* entry = static_cast<sensor_data_per_guid_t*>(calloc(1, sizeof(sensor_data_per_guid_t)));
    if (!entry) {
        fabprobe::Print("%s Failed to allocate sensor_data_per_guid_t", kTag);
        return nullptr;
    }
    entry->sensors = new (std::nothrow) SensorsToData();
    if (!entry->sensors) {
        fabprobe::Print("%s Failed to allocate SensorsToData: %s", kTag, "out of memory");
        free(entry);
        return nullptr;
    }
    entry->context = create_sensor_event_context(ctx, guid);
    if (!entry->context) {
        fabprobe::Print("%s Failed to allocate a cloned event context", kTag);
        delete entry->sensors;
        free(entry);
        return nullptr;
    }
    // A new switch counts as in scope until init_iter_switch_plugin next runs with a non-empty
    // scope and decides otherwise.
    entry->in_scope = 1;
    ctx->guid_to_data->emplace(guid, entry);
    return entry;
}

// The record of member `member` of the sensor, created zeroed under the
// lock; the caller holds the switch lock when `locked`.
template <typename T>
T* get_sensor_record(uint64_t guid, uint8_t index, T* collected_switch_data_t::*member, bool locked = false)
{
    std::unique_lock<std::mutex> lock(g_switch_mutex, std::defer_lock);
    if (!locked) lock.lock();
    sensor_data_per_guid_t* entry = get_switch_data_per_guid(guid, true);
    if (!entry) return nullptr;
    // operator[] inserts a null pointer for a new index, and the reference lets the allocation
    // below be stored straight into the map.
    collected_switch_data_t*& sensors = (*entry->sensors)[index];
    if (!sensors) {
        sensors = static_cast<collected_switch_data_t*>(calloc(1, sizeof(collected_switch_data_t)));
        if (!sensors) {
            fabprobe::Print("%s Failed to allocate a collected_switch_data_t", kTag);
            // Removes the null slot that operator[] has just inserted, because the loops over the
            // sensors dereference each value without a null check.
            entry->sensors->erase(index);
            return nullptr;
        }
    }
    T*& record = sensors->*member;
    // A zeroed record has timestamp 0, so handle_switch_data_write normally passes over it until a
    // collector has stamped it.
    if (!record) record = static_cast<T*>(calloc(1, sizeof(T)));
    return record;
}

void WarnGuid(const char* callback, uint64_t guid)
{
    fabprobe::Print("%s [WARN] %s could not retrieve data for 0x%016lx", kTag, callback,
                    static_cast<unsigned long>(guid));
}

// Collectors stamp records with the iteration's timestamp rather than the clock, because
// handle_switch_data_write tests for exact equality with that value.
uint64_t Now()
{
    return global_ctx_switchdata ? global_ctx_switchdata->iteration_timestamp : 0;
}

template <typename T> const T* Bytes(const void* p)
{
    return static_cast<const T*>(p);
}

} // namespace

// The sensor is dereferenced without a check, so callers pass a non-null one.
void warn_switch_sensor(const char* routine, const sw_sensors_src_t* sensor)
{
    fabprobe::Print("%s [WARN] %s could not retrieve data for 0x%016lx:%d", kTag, routine,
                    static_cast<unsigned long>(sensor->node_guid), sensor->sensor_index);
}

// Generates one getter per record type, for callers that fill a record directly. Each passes its
// member pointer to get_sensor_record, which deduces the return type from it. The sensor must not
// be null, and locked must be true exactly when the caller already holds the mutex from
// export_api_get_switch_mutex.
#define FABPROBE_SENSOR_GETTER(name, type, member)                                                           \
    type* name(const sw_sensors_src_t* sensor, bool locked)                                                  \
    {                                                                                                        \
        return get_sensor_record(sensor->node_guid, sensor->sensor_index, &collected_switch_data_t::member,  \
                                 locked);                                                                    \
    }
FABPROBE_SENSOR_GETTER(get_switch_temperature_data_dst, switch_temperature_t, switch_temperature)
FABPROBE_SENSOR_GETTER(get_switch_fan_data_dst, switch_fan_t, switch_fan)
FABPROBE_SENSOR_GETTER(get_switch_power_data_dst, switch_power_t, switch_power)
FABPROBE_SENSOR_GETTER(get_switch_total_power_data_dst, switch_total_power_managed_t,
                       switch_total_power_managed)
FABPROBE_SENSOR_GETTER(get_managed_switch_power_supp_data_dst, switch_power_supplies_managed_t,
                       switch_power_supplies_managed)
FABPROBE_SENSOR_GETTER(get_switch_power_supp_data_dst, switch_power_supplies_t, switch_power_supplies)
#undef FABPROBE_SENSOR_GETTER

bool switch_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider)
{
    return fabprobe::plugin::DeclareTypes(kTag, context, provider, kTypes, kTypeCount, kDeclaredSlots);
}

// Lets other code hold the switch lock across several steps. While holding it, call the getters
// above with locked = true.
std::mutex* export_api_get_switch_mutex(void)
{
    return &g_switch_mutex;
}

// Builds the context privately and publishes it only when it is filled. A second call while the
// plug-in is active returns at once. A failure to create params, provider or events context
// destroys everything and leaves the global pointer null.
void init_switch_plugin(void)
{
    if (global_ctx_switchdata) return;
    const bool run_receiver = fabprobe::HostBool("ZUR_EXPORT_API_RUN_DT_RECEIVER", false);
    auto* ctx = static_cast<switchdata_context_t*>(calloc(1, sizeof(switchdata_context_t)));
    if (!ctx) {
        fabprobe::Print("%s Failed to allocate global_ctx_switchdata", kTag);
        return;
    }
    pthread_mutex_init(&ctx->status_lock, nullptr);
    // A break leaves the block with ok still false, so one cleanup call covers each failure point.
    // The steps depend on each other: the events context needs both params and provider.
    bool ok = false;
    do {
        ctx->params = create_switch_params();
        if (!ctx->params) {
            fabprobe::Print("%s Failed to allocate switch data params", kTag);
            break;
        }
        ctx->provider = fabprobe::plugin::CreateProvider(kTag, "switch_data_provider", "switch data",
                                                         kTypeCount, switch_event_provider_initialize);
        if (!ctx->provider) {
            fabprobe::Print("%s Failed to initialize provider", kTag);
            break;
        }
        ctx->events_context = zur_api_create_context(ctx->params, ctx->provider);
        if (!ctx->events_context) {
            fabprobe::Print("%s Failed to create switch event context", kTag);
            break;
        }
        ok = true;
    } while (false);
    if (!ok) {
        destroy_switch_plugin(ctx);
        return;
    }
    // A failed map allocation does not undo the start. The context is still published, but the
    // receiver registration, the record file and the fabric-manager threads are passed over.
    ctx->guid_to_data = new (std::nothrow) GuidToSensorsData();
    if (!ctx->guid_to_data) fabprobe::Print("%s Failed to allocate GuidToSensorsData", kTag);
    ctx->guid_to_prev_data = new (std::nothrow) GuidToPrevDataMap();
    if (!ctx->guid_to_prev_data)
        fabprobe::Print("[ExportAPI] Failed to allocate GuidToPrevDataMap: %s", "out of memory");
    ctx->counters_enabled = !fabprobe::HostBool("ZUR_EXPORT_API_DISABLE_COUNTERS", false);
    ctx->pci_enabled = !fabprobe::HostBool("ZUR_EXPORT_API_DISABLE_PCIINFO", false);
    if (ctx->guid_to_data && ctx->guid_to_prev_data) {
        // Registered before the context is published. A data message that arrives in between finds
        // the global pointer null and is answered with false.
        if (run_receiver)
            fabprobe::plugin::RegisterTransfer(
                kTag, ctx->events_context, dt::MSG_TYPE_SWITCH_DATA, export_api_switch_data_dt_data_callback,
                export_api_switch_data_dt_schema_callback, ctx->events_schema_id,
                "_register_switch_data_to_dt_receiver", "init_switch_plugin", "[ExportAPI]", "switch data",
                "switch data");
        // Loads the saved timestamps before any switch entry exists, since
        // create_sensor_event_context hands them to each new clone.
        const std::string path = RecordFilePath(ctx->events_context);
        if (path.empty())
            fabprobe::Print("[ExportAPI] [%s] Failed to get switch timestamp info file name",
                            "init_switch_plugin");
        else
            read_output_file(ctx->guid_to_prev_data, &ctx->prev_iteration_timestamp, path.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(g_switch_mutex);
        // Set under the lock, so a receiver callback that takes the lock sees either no context or
        // a completely filled one.
        global_ctx_switchdata = ctx;
    }
    if (!ctx->guid_to_data || !ctx->guid_to_prev_data) return;
    // The fabric-manager threads read the published context.
    if (!fabprobe::HostBool("ZUR_EXPORT_API_DISABLE_MANAGED_SWITCHINFO", true)) {
        set_managed_switch_status(MANAGED_SWITCH_STATUS_RUNNING);
        init_switch_managed();
    }
    // Off by default, as the disable setting defaults to true. The status is set to running before
    // the start and put back to off when the start reports an error.
    if (!fabprobe::HostBool("ZUR_EXPORT_API_DISABLE_QVN_DATA_COLLECTION", true)) {
        set_qvn_data_collection_status(QVN_DATA_COLLECTION_RUNNING);
        if (init_qvn_data_collection() != 0) set_qvn_data_collection_status(QVN_DATA_COLLECTION_OFF);
    }
}

// Copies the four strings from fixed offsets 0, 25, 46 and 56 of msgi into the general record,
// which on_switch fills with the numeric fields. Each copy is bounded by its destination. The port
// and PCI plug-ins then get the raw msgi, after the inner block has released the lock.
void on_switch_general(uint64_t node_guid, const msgi_reg* msgi)
{
    if (!msgi) return;
    {
        // The direct CSV readers copy the general record under this lock.
        std::lock_guard<std::mutex> lock(g_switch_mutex);
        sensor_data_per_guid_t* entry = get_switch_data_per_guid(node_guid, true);
        if (!entry) return WarnGuid(__func__, node_guid);
        sw_general_info_t& g = entry->switch_general;
        const char* b = Bytes<char>(msgi);
        g.timestamp = Now();
        strncpy_visible_ascii(g.serial_number, b, sizeof(g.serial_number));
        strncpy_visible_ascii(g.part_number, b + 25, sizeof(g.part_number));
        strncpy_visible_ascii(g.revision, b + 46, sizeof(g.revision));
        strncpy_visible_ascii(g.product_name, b + 56, sizeof(g.product_name));
    }
    // Not null at this point: the lookup above returns an entry only when the context exists, and
    // a failed lookup has already returned.
    const switchdata_context_t* ctx = global_ctx_switchdata;
    if (ctx->counters_enabled) on_port_switch_general(node_guid, msgi);
    if (ctx->pci_enabled) on_pci_switch_general(node_guid, msgi);
}

// Reads 25 bytes of switch_info in four consecutive blocks: 0 to 7, 8 to 13, 14 to 19 and 20 to
// 24. The buffer must be at least that long.
void on_switch(uint64_t node_guid, const void* switch_info)
{
    if (!switch_info) return;
    std::lock_guard<std::mutex> lock(g_switch_mutex);
    sensor_data_per_guid_t* entry = get_switch_data_per_guid(node_guid, true);
    if (!entry) return WarnGuid(__func__, node_guid);
    sw_general_info_t& g = entry->switch_general;
    const uint8_t* b = Bytes<uint8_t>(switch_info);
    g.timestamp = Now();
    g.node_guid = node_guid;
    auto* to = reinterpret_cast<uint8_t*>(&g);
    // Each block covers a run of equal-width fields. These 8 bytes are the four uint16_t values
    // from random_fdb_cap to mcast_fdb_cap, then come six single bytes, three uint16_t values and
    // five single bytes. The values are copied in the byte order in which they arrive.
    memcpy(to + offsetof(sw_general_info_t, random_fdb_cap), b, 8);
    memcpy(to + offsetof(sw_general_info_t, optimized_slvl_mapping), b + 8, 6);
    memcpy(to + offsetof(sw_general_info_t, part_enf_cap), b + 14, 6);
    memcpy(to + offsetof(sw_general_info_t, enp0), b + 20, 5);
}

void on_switch_network(uint64_t node_guid, const void* network)
{
    if (!network) return;
    const uint8_t* b = Bytes<uint8_t>(network);
    // The first byte selects the slot in switch_network, so it is checked before it is used as an
    // array index. Indexes 0 to 3 are accepted, and 4 or more is logged and dropped.
    if (b[0] > 3) {
        fabprobe::Print("%s Failed to write data for 0x%lx with idx %d, expected idx 0-3", kTag,
                        static_cast<unsigned long>(node_guid), b[0]);
        return;
    }
    // Written under the switch lock: the direct CSV readers walk the slots under it.
    std::lock_guard<std::mutex> lock(g_switch_mutex);
    sensor_data_per_guid_t* entry = get_switch_data_per_guid(node_guid, true);
    if (!entry) return WarnGuid(__func__, node_guid);
    switch_network_t& n = entry->switch_network[b[0]];
    n.timestamp = Now();
    n.node_guid = node_guid;
    n.idx = b[0];
    // A type of 0 marks the slot as unused: export_switch_plugin_end writes only slots with a
    // non-zero type.
    n.type = b[1];
    strncpy_visible_ascii(n.ip, reinterpret_cast<const char*>(b + 2), sizeof(n.ip));
    // The address text starts at byte 2 and takes 48 bytes, which puts the netmask at 2 + 48 = 50.
    strncpy_visible_ascii(n.netmask, reinterpret_cast<const char*>(b + 50), sizeof(n.netmask));
}

void on_switch_temperature(const sw_sensors_src_t* sensor, const void* mtmp)
{
    if (!sensor || !mtmp) return;
    // The record is written under the switch lock, which the direct CSV
    // readers hold; the port and PCI copies are made after it is released.
    std::unique_lock<std::mutex> lock(g_switch_mutex);
    switch_temperature_t* r = get_sensor_record(sensor->node_guid, sensor->sensor_index,
                                                &collected_switch_data_t::switch_temperature, true);
    if (!r) return warn_switch_sensor(__func__, sensor);
    const uint8_t* b = Bytes<uint8_t>(mtmp);
    r->timestamp = Now();
    r->node_guid = sensor->node_guid;
    r->sensor_index = sensor->sensor_index;
    // The two name parts (at 14 and 19) joined, cut to 9 characters.
    char name[16] = {};
    // The precision limits each part to 5 characters, so parts that fill their width without a NUL
    // are not read past their end. At most 10 characters plus the terminator go into the 16-byte
    // buffer.
    snprintf(name, sizeof(name), "%.5s%.5s", reinterpret_cast<const char*>(b + 14),
             reinterpret_cast<const char*>(b + 19));
    strncpy(r->mtmp_sensor_name, name, sizeof(r->mtmp_sensor_name) - 1);
    r->mtmp_sensor_name[sizeof(r->mtmp_sensor_name) - 1] = '\0';
    // The shift drops the low three bits, which divides by 8 and rounds down: a loaded value of
    // 400 gives 50, and so does 407.
    r->temperature = static_cast<uint16_t>(fabprobe::Load<uint16_t>(b, 2) >> 3);
    r->max_temperature = static_cast<uint16_t>(fabprobe::Load<uint16_t>(b, 4) >> 3);
    // Only sensor 0 is passed on to the port and PCI plug-ins. Other sensors end here, and the
    // lock is released on return.
    if (sensor->sensor_index != 0) return;
    // A local copy taken while the lock is still held, so the calls after unlock do not read a
    // record that another thread may be changing or freeing.
    port_info_mtmp_t converted{};
    memcpy(converted.sensor_name, r->mtmp_sensor_name, sizeof(r->mtmp_sensor_name));
    converted.temperature = r->temperature;
    lock.unlock();
    const switchdata_context_t* ctx = global_ctx_switchdata;
    if (ctx->counters_enabled) on_port_switch_temperature(sensor->node_guid, &converted);
    if (ctx->pci_enabled) on_pci_switch_temperature(sensor->node_guid, &converted);
}

// Sets only fan_speed and the identifying fields. The two managed speeds in the same record are
// left alone, so values stored there by another writer survive.
void on_switch_fan_data(const sw_sensors_src_t* sensor, int32_t fan_speed)
{
    if (!sensor) return;
    std::lock_guard<std::mutex> lock(g_switch_mutex);
    switch_fan_t* r = get_sensor_record(sensor->node_guid, sensor->sensor_index,
                                        &collected_switch_data_t::switch_fan, true);
    if (!r) return warn_switch_sensor(__func__, sensor);
    r->timestamp = Now();
    r->node_guid = sensor->node_guid;
    r->sensor_index = sensor->sensor_index;
    r->fan_speed = static_cast<uint16_t>(fan_speed);
}

// Works like on_switch_temperature: fill the record under the lock, then for sensor 0 pass a local
// copy to the port and PCI plug-ins after releasing it.
void on_switch_mvcr(const sw_sensors_src_t* sensor, const void* mvcr)
{
    if (!sensor || !mvcr) return;
    std::unique_lock<std::mutex> lock(g_switch_mutex);
    switch_power_t* r = get_sensor_record(sensor->node_guid, sensor->sensor_index,
                                          &collected_switch_data_t::switch_power, true);
    if (!r) return warn_switch_sensor(__func__, sensor);
    const uint8_t* b = Bytes<uint8_t>(mvcr);
    r->timestamp = Now();
    r->node_guid = sensor->node_guid;
    r->sensor_index = sensor->sensor_index;
    // Clearing the whole field first guarantees a terminator: strncpy writes at most 8 characters
    // and adds no NUL when all 8 are used, but the field is longer than that.
    memset(r->mvcr_sensor_name, 0, sizeof(r->mvcr_sensor_name));
    strncpy(r->mvcr_sensor_name, reinterpret_cast<const char*>(b + 8), 8);
    // The raw value is in hundredths, so 1234 becomes 12.34. The copy for the other plug-ins
    // repeats the division on the raw value instead of reusing the float already rounded in the
    // record.
    r->voltage = static_cast<float>(fabprobe::Load<uint16_t>(b, 2) / 100.0);
    r->current = fabprobe::Load<uint16_t>(b, 4);
    if (sensor->sensor_index != 0) return;
    port_info_mvcr_t converted{};
    memcpy(converted.sensor_name, r->mvcr_sensor_name, 8);
    converted.voltage = fabprobe::Load<uint16_t>(b, 2) / 100.0;
    converted.current = r->current;
    lock.unlock();
    const switchdata_context_t* ctx = global_ctx_switchdata;
    if (ctx->counters_enabled) on_port_switch_mvcr(sensor->node_guid, &converted);
    if (ctx->pci_enabled) on_pci_switch_mvcr(sensor->node_guid, &converted);
}

// Handles two power supplies in one call, each described by a 36-byte block, so the second starts
// at byte 36. The supply number doubles as the sensor index, so these records sit beside the other
// sensor records of index 0 and 1.
void on_switch_msps(uint64_t node_guid, const void* msps)
{
    if (!msps) return;
    uint16_t consumption[2] = {0, 0};
    std::unique_lock<std::mutex> lock(g_switch_mutex);
    for (uint8_t psu = 0; psu < 2; ++psu) {
        const uint8_t* b = Bytes<uint8_t>(msps) + 36 * psu;
        switch_power_supplies_t* r =
            get_sensor_record(node_guid, psu, &collected_switch_data_t::switch_power_supplies, true);
        if (!r) {
            const sw_sensors_src_t sensor{node_guid, psu};
            warn_switch_sensor(__func__, &sensor);
            // A supply whose record cannot be obtained does not stop the other one. Its
            // consumption stays 0 in the totals passed on below.
            continue;
        }
        r->timestamp = Now();
        r->node_guid = node_guid;
        r->psu_idx = psu;
        // Fills six one-byte fields at once, from ac_status to temp_psu, and so depends on their
        // being adjacent and in source order.
        memcpy(&r->ac_status, b, 6);
        r->power_cap = b[8];
        // Consumption is taken only when byte 8 is 2; otherwise this supply adds 0. With 300 for
        // the first supply and some other value in byte 8 of the second, the port plug-in receives
        // 300, 0 and a sum of 300.
        if (b[8] == 2) consumption[psu] = r->power_consumption = fabprobe::Load<uint16_t>(b, 6);
        r->snp = b[9];
        memset(r->serial_number_psu, 0, sizeof(r->serial_number_psu));
        if (r->snp) {
            // A fixed-width field: up to the first NUL, not terminated when full.
            const char* serial = reinterpret_cast<const char*>(b + 10);
            memcpy(r->serial_number_psu, serial, strnlen(serial, sizeof(r->serial_number_psu)));
        } else
            memcpy(r->serial_number_psu, "N/A", 3);
    }
    lock.unlock();
    // The context is tested here, unlike in the other collectors, because the loop goes on after a
    // failed lookup and so can end with no context at all.
    if (global_ctx_switchdata && global_ctx_switchdata->counters_enabled) {
        const port_info_msps_t out{consumption[0], consumption[1],
                                   static_cast<uint16_t>(consumption[0] + consumption[1])};
        on_port_switch_msps(node_guid, &out);
    }
}

// Must run before the collectors of an iteration, since the timestamp set at its end is the one
// they stamp on records. An empty scope changes nothing: each switch keeps its in_scope flag from
// before.
void init_iter_switch_plugin(uint64_t iteration_timestamp, const fabprobe_scope_t& scope)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx) return;
    zur_api_ipc_connect_if_needed(ctx->events_context);
    if (!scope.empty() && ctx->guid_to_data) {
        std::lock_guard<std::mutex> lock(g_switch_mutex);
        int sampled = 0;
        for (auto& [guid, entry] : *ctx->guid_to_data) {
            entry->in_scope = scope.count(guid) ? 1 : 0;
            if (entry->in_scope) {
                ++sampled;
                continue;
            }
            // A switch that leaves the scope loses its sensor records, so old readings cannot show
            // up when it returns. Its entry and cloned context stay, and the context does not have
            // to be created again.
            for (auto& [index, sensors] : *entry->sensors)
                ReleaseSensors(sensors);
        }
        fabprobe::Print("[ExportAPI] [switch_data] [Managed Telemetry] Configured to sample %d switch guids",
                        sampled);
    }
    ctx->iteration_timestamp = iteration_timestamp;
}

namespace {

// Writes one record of the switch when it is of this iteration (or the
// display setting is on).
void handle_switch_data_write(switchdata_context_t* ctx, zur_api_context_t* context, const void* record,
                              uint8_t slot, const char* what, bool display)
{
    if (!record) return;
    if (!display && fabprobe::plugin::RecordTimestamp(record) != ctx->iteration_timestamp) return;
    const uint8_t type_index = static_cast<const uint8_t*>(ctx->provider->data)[slot];
    if (!zur_api_write_event_ts(context, record, fabprobe::plugin::RecordTimestamp(record), type_index, 1))
        fabprobe::Print("%s Failed to write switch_%s event", kTag, what);
}

// Before the plug-in's own writes into a switch's context: not received,
// labelled (GUID, 0, 2), and after a peer's page the events schema again.
void PrepareOwnWrite(switchdata_context_t* ctx, uint64_t guid, zur_api_context_t* context)
{
    internal_zur_api_set_received_by_dt_receiver(context, false);
    internal_zur_api_update_umad_exporter(context, guid, 0, kSwitchKind);
    // Uses find, so nodes that never carried a peer's page get no map entry. The flag is cleared
    // once the schema id is back, so this is done only on the first own write after such a page.
    auto it = ForeignPages().find(guid);
    if (it != ForeignPages().end() && it->second) {
        internal_zur_api_set_data_page_schema_id(context, ctx->events_schema_id);
        it->second = false;
    }
}

// Resets readings but keeps the records allocated and identified. The caller holds the switch lock
// and has checked guid_to_data. In the general and network records only the timestamp is cleared,
// which is enough to keep them from being written again until refreshed.
void clean_switch_data(switchdata_context_t* ctx)
{
    for (auto& [guid, entry] : *ctx->guid_to_data) {
        for (auto& [index, s] : *entry->sensors) {
            // Clears bytes 0 to 7, the timestamp, and everything from keep_to onwards, leaving
            // what lies between. With 17 the kept bytes are 8 to 16: the 8-byte node_guid and the
            // one-byte index. The total power record has no index, so its limit is 16.
            auto keep = [](auto* r, size_t keep_to) {
                if (!r) return;
                auto* bytes = reinterpret_cast<uint8_t*>(r);
                memset(bytes, 0, 8);
                memset(bytes + keep_to, 0, sizeof(*r) - keep_to);
            };
            keep(s->switch_temperature, 17);
            keep(s->switch_fan, 17);
            keep(s->switch_power, 17);
            keep(s->switch_total_power_managed, 16);
            keep(s->switch_power_supplies_managed, 17);
            keep(s->switch_power_supplies, 17);
        }
        entry->switch_general.timestamp = 0;
        for (switch_network_t& n : entry->switch_network)
            n.timestamp = 0;
    }
}

} // namespace

// Ends an iteration by writing the current records of each switch that is in scope and not
// skipped, then forcing out its page. It must follow the collectors of the same iteration, whose
// stamp decides what counts as current.
void export_switch_plugin_end(fabprobe_skip_map_t& skip_map)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx) return;
    // Both calls come before the lock is taken, so they are free to take it themselves, and before
    // the loop, so anything they store for this iteration is still written below.
    on_managed_switch_data();
    on_qvn_data();
    if (!ctx->guid_to_data) {
        fabprobe::Print("%s Failed to get switch data - guid_to_data is uninitialized!", kTag);
        return;
    }
    // Both settings are read on the first call and then kept, so changing them later in the
    // process has no effect.
    static const bool display = fabprobe::HostBool("ZUR_EXPORT_API_DISPLAY_SWITCH_CACHED_DATA", false);
    static const bool clean = fabprobe::HostBool("ZUR_CLEAN_SWITCH_DATA_EVERY_ITER", false);
    const bool skipping = !skip_map.empty();
    std::lock_guard<std::mutex> lock(g_switch_mutex);
    for (auto& [guid, entry] : *ctx->guid_to_data) {
        if (fabprobe::plugin::Skipped(skip_map, skipping, guid)) continue;
        if (!entry->in_scope) continue;
        zur_api_context_t* context = entry->context;
        // Has to precede the first write, because the context may still carry the received mark or
        // a peer's schema id from the data callback.
        PrepareOwnWrite(ctx, guid, context);
        handle_switch_data_write(ctx, context, &entry->switch_general, kGeneralSlot, "general", display);
        for (const switch_network_t& n : entry->switch_network)
            if (n.type) handle_switch_data_write(ctx, context, &n, kNetworkSlot, "network", display);
        for (auto& [index, s] : *entry->sensors) {
            handle_switch_data_write(ctx, context, s->switch_temperature, kTemperatureSlot, "temperature",
                                     display);
            handle_switch_data_write(ctx, context, s->switch_fan, kFanSlot, "fan", display);
            handle_switch_data_write(ctx, context, s->switch_power, kPowerSlot, "power", display);
            handle_switch_data_write(ctx, context, s->switch_total_power_managed, kTotalSlot,
                                     "total_power_managed", display);
            handle_switch_data_write(ctx, context, s->switch_power_supplies_managed, kManagedSlot,
                                     "managed_power_supplies", display);
            handle_switch_data_write(ctx, context, s->switch_power_supplies, kSuppliesSlot, "power_supplies",
                                     display);
        }
        // Done once per switch after its last record, so its records go out together instead of
        // waiting for the page to fill.
        zur_api_force_write(context);
    }
    // Runs last and under the same lock, so values are cleared only after they have been written
    // and no collector can store a new one in between.
    if (clean) clean_switch_data(ctx);
}

// Shuts the plug-in down: stop the threads, flush each switch, save the timestamps, then free the
// context. Calling it without an initialized plug-in passes through the thread shutdown and
// returns.
void finalize_switch_plugin(void)
{
    // The threads read the context: joined before it is cleared.
    destroy_managed_switch_data();
    destroy_qvn_data_collection();
    // Taken only after both threads have ended. If it were held during the joins, a thread waiting
    // for it could never finish and the shutdown would hang.
    std::lock_guard<std::mutex> lock(g_switch_mutex);
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx) return;
    if (ctx->guid_to_data && ctx->guid_to_prev_data) {
        for (auto& [guid, entry] : *ctx->guid_to_data) {
            // A context still marked as received was last used by the data callback, with no own
            // write since. It is therefore neither relabelled as ours nor forced out here.
            if (!internal_zur_api_get_received_by_dt_receiver(entry->context)) {
                internal_zur_api_update_umad_exporter(entry->context, guid, 0, kSwitchKind);
                zur_api_force_write(entry->context);
            }
            // Must happen while the entry contexts still exist, since the timestamp is taken from
            // them. The collected map is then written to the file that the next start reads.
            if (zur_api_is_file_write_enabled(entry->context))
                update_timestamp_in_record(entry->context, guid, ctx->guid_to_prev_data);
        }
        const std::string path = RecordFilePath(ctx->events_context);
        if (!path.empty())
            create_record_file(ctx->guid_to_prev_data, ctx->iteration_timestamp, path.c_str(),
                               RECORD_TIMESTAMP);
    }
    // Cleared while the lock is held, so a receiver callback waiting for the lock finds null
    // afterwards and returns false instead of using freed memory.
    global_ctx_switchdata = nullptr;
    // The map is a function-level static that outlives the context, so it is emptied to keep old
    // flags from reaching a later init_switch_plugin.
    ForeignPages().clear();
    destroy_switch_plugin(ctx);
}

// Needs neither the switch lock nor the context, since it only forwards the message. The unnamed
// timestamp argument is not used.
bool export_api_switch_data_dt_schema_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                               uint64_t, uint32_t size, const void* buffer)
{
    return fabprobe::plugin::SchemaMessage(kTag, __func__, node_guid, port, schema_id, size, buffer);
}

// Stores a page received from a peer in the context of the switch it belongs to, creating the
// entry if the switch is new here. The lock is held throughout, so the page cannot mix with the
// plug-in's own writes. Returns false when the plug-in is not ready, the schema is not accepted,
// no entry can be made or the copy fails.
bool export_api_switch_data_dt_data_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                             uint64_t timestamp, uint32_t size, const void* buffer)
{
    std::lock_guard<std::mutex> lock(g_switch_mutex);
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx || !ctx->guid_to_data) return false;
    // AcceptSchema sets this when the page uses a schema other than our own, which affects both
    // the copy and the bookkeeping after it.
    bool foreign = false;
    if (!fabprobe::plugin::AcceptSchema(kTag, __func__, ctx->events_schema_id, schema_id, node_guid, port,
                                        &foreign))
        return false;
    sensor_data_per_guid_t* entry = get_switch_data_per_guid(node_guid, true);
    if (!entry) {
        fabprobe::Print("%s [%s] ERROR failed to get data_per_guid (0x%lx:%d)", kTag, __func__,
                        static_cast<unsigned long>(node_guid), port);
        return false;
    }
    // Marked for this copy and page only; the plug-in's own writes clear it.
    internal_zur_api_set_received_by_dt_receiver(entry->context, true);
    const bool copied =
        fabprobe::plugin::CopyReceived(kTag, __func__, entry->context, node_guid, port, schema_id, foreign,
                                       timestamp, size, buffer, OwnTypeSize, ctx);
    // Recorded only after a successful copy of a foreign page. PrepareOwnWrite sees the flag and
    // puts our schema id back before the next own record goes into this context.
    if (copied && foreign) ForeignPages()[node_guid] = true;
    return copied;
}
