// The switch plug-in's managed-switch and fabric-manager power data: the
// status words that start and stop the two fabric-manager threads, the
// managed data map and its lock, and the merge of both readings into the
// switch records at the end of every iteration.
//
// The threads read the published context: they are started after
// global_ctx_switchdata is set and joined before it is cleared.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>

#include "common/zur_url_display.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

namespace {

constexpr char kTag[] = "[ExportAPI][SwitchData]";

// The address is a bare host that may carry user information; shown as the
// authority of a URL so that the user information is masked.
std::string DisplayAddress(const char* address)
{
    const std::string text(address);
    if (text.find("://") != std::string::npos) return zur_url_display_form(text);
    static const std::string kScheme = "qvn://";
    return zur_url_display_form(kScheme + text).substr(kScheme.size());
}

// A non-null managed_data also means that managed_data_lock is initialised, so the pointer decides
// whether there is a mutex to destroy. Call this only when no worker is running, since destroying
// a mutex that another thread holds is undefined. Clearing the pointer turns a second call into a
// no-op and makes _acquire_managed_data() return null.
void ReleaseManagedMap(switchdata_context_t* ctx)
{
    if (!ctx->managed_data) return;
    pthread_mutex_destroy(&ctx->managed_data_lock);
    delete ctx->managed_data;
    ctx->managed_data = nullptr;
}

uint64_t IterationTimestamp()
{
    return global_ctx_switchdata ? global_ctx_switchdata->iteration_timestamp : 0;
}

} // namespace

// Takes the switch mutex itself, and std::mutex is not recursive, so the caller must not hold it.
// Without a power reading nothing is touched and no timestamp is renewed.
void on_managed_switch_power(const sw_sensors_src_t* sensor, const collected_managed_switch_data_t& data)
{
    if (!data.has_power) return;
    std::lock_guard<std::mutex> lock(*export_api_get_switch_mutex());
    // Lookup and filling share one lock scope, so another holder of the mutex cannot see a
    // half-written record.
    switch_power_t* r = get_switch_power_data_dst(sensor, true);
    if (!r) return warn_switch_sensor(__func__, sensor);
    r->timestamp = IterationTimestamp();
    r->node_guid = sensor->node_guid;
    r->sensor_index = sensor->sensor_index;
    // One copy fills everything from feed_managed to the end of switch_power_t, so data.power must
    // mirror that tail field by field. The assertion compares sizes only; swapping two equally
    // large fields on one side would still compile.
    static_assert(sizeof(data.power) == sizeof(switch_power_t) - offsetof(switch_power_t, feed_managed));
    memcpy(r->feed_managed, &data.power, sizeof(data.power));
}

// Writes the stamp, the sensor's identity and the two managed speeds, and leaves the rest of the
// record as it was.
void on_managed_switch_fan(const sw_sensors_src_t* sensor, const collected_managed_switch_data_t& data)
{
    if (!data.has_fan) return;
    std::lock_guard<std::mutex> lock(*export_api_get_switch_mutex());
    switch_fan_t* r = get_switch_fan_data_dst(sensor, true);
    if (!r) return warn_switch_sensor(__func__, sensor);
    r->timestamp = IterationTimestamp();
    r->node_guid = sensor->node_guid;
    r->sensor_index = sensor->sensor_index;
    r->fan_speed_f1_managed = data.fan.fan1_speed;
    r->fan_speed_f2_managed = data.fan.fan2_speed;
}

// The record's GUID is the map's key: an entry the fabric manager made
// from supply rows alone carries GUID 0 in its total-power record.
void on_qvn_total_power(const sw_sensors_src_t* sensor, const qvn_data_t& total)
{
    std::lock_guard<std::mutex> lock(*export_api_get_switch_mutex());
    switch_total_power_managed_t* r = get_switch_total_power_data_dst(sensor, true);
    if (!r) return warn_switch_sensor(__func__, sensor);
    r->timestamp = IterationTimestamp();
    r->node_guid = sensor->node_guid;
    r->total_power_managed = total.total_power;
}

// The inner map key from on_qvn_data() arrives as sensor_index and is stored as psu_idx.
void on_qvn_sensor_power(const sw_sensors_src_t* sensor, const qvn_data_per_sensor_t& supply)
{
    std::lock_guard<std::mutex> lock(*export_api_get_switch_mutex());
    switch_power_supplies_managed_t* r = get_managed_switch_power_supp_data_dst(sensor, true);
    if (!r) return warn_switch_sensor(__func__, sensor);
    r->timestamp = IterationTimestamp();
    r->node_guid = sensor->node_guid;
    r->psu_idx = sensor->sensor_index;
    r->power_managed_sup = supply.power;
    r->voltage_managed_sup = supply.voltage;
    r->current_managed_sup = supply.current;
    // In these three copies both limits are the size of the record's field, not that of the
    // supply's text.
    fabprobe::CopyText(r->module_desc_managed_sup, sizeof(r->module_desc_managed_sup),
                       supply.module_description, sizeof(r->module_desc_managed_sup));
    fabprobe::CopyText(r->sensor_managed_sup, sizeof(r->sensor_managed_sup), supply.sensor,
                       sizeof(r->sensor_managed_sup));
    fabprobe::CopyText(r->status_managed_sup, sizeof(r->status_managed_sup), supply.status,
                       sizeof(r->status_managed_sup));
}

// Reads and writes of the managed status both pass through here, under status_lock. A set returns
// the value just stored. An unknown request changes nothing, logs a message and returns 3; without
// a published context the answer is OFF whatever the request.
int get_set_managed_switch_status(get_set_status_t request, managed_switch_status_t status)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx) return MANAGED_SWITCH_STATUS_OFF;
    pthread_mutex_lock(&ctx->status_lock);
    int result = 3;
    if (request == GET_STATUS)
        result = ctx->managed_switch_status;
    else if (request == SET_STATUS)
        result = ctx->managed_switch_status = status;
    else
        fabprobe::Print("%s [ERROR] get_set_managed_switch_status called with an unknown request: %d", kTag,
                        static_cast<int>(request));
    pthread_mutex_unlock(&ctx->status_lock);
    return result;
}

managed_switch_status_t get_managed_switch_status(void)
{
    // The empty second argument only fills the parameter; the GET_STATUS branch does not read it.
    return static_cast<managed_switch_status_t>(get_set_managed_switch_status(GET_STATUS, {}));
}

void set_managed_switch_status(managed_switch_status_t status)
{
    get_set_managed_switch_status(SET_STATUS, status);
}

// This status word is atomic and needs no lock. The acquire load pairs with the release half of
// the exchange in the setter, so a thread that sees a new status also sees what was written before
// it was set.
qvn_data_collection_status_t get_qvn_data_collection_status(void)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    return ctx ? __atomic_load_n(&ctx->qvn_data_collection_status, __ATOMIC_ACQUIRE)
               : QVN_DATA_COLLECTION_OFF;
}

void set_qvn_data_collection_status(qvn_data_collection_status_t status)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (ctx) __atomic_exchange_n(&ctx->qvn_data_collection_status, status, __ATOMIC_ACQ_REL);
}

// A non-null result comes with managed_data_lock held: the caller must call
// _release_managed_data() once, on the same thread, and not use the pointer afterwards. A null
// result holds no lock and needs no release.
GuidToSensorsMngdData* _acquire_managed_data(void)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx || !ctx->managed_data) return nullptr;
    pthread_mutex_lock(&ctx->managed_data_lock);
    return ctx->managed_data;
}

// Repeats the pointer checks of the acquire, so the context and the map must not be cleared
// between the two calls, or the unlock would be skipped.
void _release_managed_data(void)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (ctx && ctx->managed_data) pthread_mutex_unlock(&ctx->managed_data_lock);
}

// Builds the map, then its lock, then the thread, so both exist before the worker runs. Each
// failure undoes the earlier steps and sets the status to OFF, which keeps
// destroy_managed_switch_data() from joining a thread that was never created.
void init_switch_managed(void)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx) return;
    ctx->managed_data = new (std::nothrow) GuidToSensorsMngdData();
    if (!ctx->managed_data) {
        fabprobe::Print("%s Failed to allocate GuidToSensorsMngdData", kTag);
        set_managed_switch_status(MANAGED_SWITCH_STATUS_OFF);
        return;
    }
    if (pthread_mutex_init(&ctx->managed_data_lock, nullptr) != 0) {
        fabprobe::Print("%s Failed to init mutex", kTag);
        // Deleted by hand because ReleaseManagedMap() would also destroy the mutex, which was not
        // initialised.
        delete ctx->managed_data;
        ctx->managed_data = nullptr;
        set_managed_switch_status(MANAGED_SWITCH_STATUS_OFF);
        return;
    }
    if (pthread_create(&ctx->managed_switch_thread, nullptr, retrieve_managed_switch_data,
                       ctx->events_context) != 0) {
        fabprobe::Print("%s Failed to start managed switch thread, managed switch data will not be collected",
                        kTag);
        set_managed_switch_status(MANAGED_SWITCH_STATUS_OFF);
        ReleaseManagedMap(ctx);
    }
}

// The order matters: STOPPING is published first, the join waits for the worker to end, and only
// then are the map and its lock released. With the status at OFF the call does nothing, so
// repeating it is harmless.
void destroy_managed_switch_data(void)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx || get_managed_switch_status() == MANAGED_SWITCH_STATUS_OFF) return;
    set_managed_switch_status(MANAGED_SWITCH_STATUS_STOPPING);
    const int rc = pthread_join(ctx->managed_switch_thread, nullptr);
    if (rc != 0)
        fabprobe::Print("%s Unable to pthread_join for managed_switch_worker: %s", kTag, strerror(rc));
    set_managed_switch_status(MANAGED_SWITCH_STATUS_OFF);
    ReleaseManagedMap(ctx);
}

// Returns 0 once the worker thread is created and 1 on any handled failure. It does not set the
// collection status itself; destroy_qvn_data_collection() acts only when that reads RUNNING.
int init_qvn_data_collection(void)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx) return 1;
    const int rate = fabprobe::HostInt("MANAGED_SWITCH_QVN_API_SAMPLE_RATE", 60);
    const char* address = getenv("QVN_API_ADDR");
    // An empty variable counts as unset.
    if (!address || !*address) {
        fabprobe::Print("%s [QVN_DATA] Unable to start data collection, specify env var: %s", kTag,
                        "QVN_API_ADDR");
        return 1;
    }
    // If the constructor throws, the assignment does not take place and qvn_data_manager keeps its
    // previous value.
    try {
        ctx->qvn_data_manager = new QVNDataManager(rate, address);
    } catch (const std::bad_alloc&) {
        fabprobe::Print("%s [QVN_DATA] Failed to allocate QVNDataManager", kTag);
        return 1;
    } catch (const std::system_error& e) {
        fabprobe::Print("%s [QVN_DATA] Failed to create QVNDataManager: %s", kTag, e.what());
        return 1;
    }
    if (pthread_create(&ctx->qvn_data_thread, nullptr, collect_qvn_data, ctx->qvn_data_manager) != 0) {
        fabprobe::Print("%s [QVN_DATA] Failed to start qvn_data worker", kTag);
        // No worker exists to use the manager, so it can be deleted at once; the null pointer also
        // makes on_qvn_data() return early.
        delete ctx->qvn_data_manager;
        ctx->qvn_data_manager = nullptr;
        return 1;
    }
    fabprobe::Print("%s [QVN_DATA] Sample rate set to %d sec, via %s", kTag, rate,
                    DisplayAddress(address).c_str());
    return 0;
}

// The worker received the manager as its argument, so the manager must outlive it: announce
// STOPPING, join, shut down both communicators, then delete. OFF comes last, once the pointer is
// cleared.
void destroy_qvn_data_collection(void)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx || get_qvn_data_collection_status() != QVN_DATA_COLLECTION_RUNNING) return;
    set_qvn_data_collection_status(QVN_DATA_COLLECTION_STOPPING);
    const int rc = pthread_join(ctx->qvn_data_thread, nullptr);
    if (rc != 0) fabprobe::Print("%s Unable to join qvn_data worker, %s", kTag, strerror(rc));
    ctx->qvn_data_manager->totalPowerCommunicator.curlDestroy();
    ctx->qvn_data_manager->sensorPowerCommunicator.curlDestroy();
    delete ctx->qvn_data_manager;
    ctx->qvn_data_manager = nullptr;
    set_qvn_data_collection_status(QVN_DATA_COLLECTION_OFF);
}

// Holds managed_data_lock for the whole walk while each handler takes the switch mutex inside it.
// That fixes the lock order as map first, switch mutex second; code that holds the switch mutex
// must not acquire the map, or the two could deadlock.
void on_managed_switch_data(void)
{
    if (get_managed_switch_status() != MANAGED_SWITCH_STATUS_RUNNING) return;
    GuidToSensorsMngdData* map = _acquire_managed_data();
    if (!map) return;
    for (const auto& [guid, sensors] : *map)
        for (const auto& [index, data] : sensors) {
            const sw_sensors_src_t sensor{guid, index};
            on_managed_switch_power(&sensor, data);
            on_managed_switch_fan(&sensor, data);
        }
    _release_managed_data();
}

// Stores one total per GUID and one record per supply: a GUID with two supplies makes three calls.
// The total has no sensor of its own and is passed with index 0.
void on_qvn_data(void)
{
    switchdata_context_t* ctx = global_ctx_switchdata;
    if (!ctx || get_qvn_data_collection_status() != QVN_DATA_COLLECTION_RUNNING || !ctx->qvn_data_manager)
        return;
    // The loops walk this local object, and the switch mutex is taken anew inside each handler,
    // not held across the loop.
    const QVNPowerData data = ctx->qvn_data_manager->getData();
    for (const auto& [guid, readings] : data) {
        const sw_sensors_src_t total{guid, 0};
        on_qvn_total_power(&total, readings);
        for (const auto& [index, supply] : readings.sensors) {
            const sw_sensors_src_t sensor{guid, index};
            on_qvn_sensor_power(&sensor, supply);
        }
    }
}
