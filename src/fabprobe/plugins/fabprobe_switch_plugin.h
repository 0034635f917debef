#pragma once

// The switch plug-in: per switch its general and network records and per
// sensor its temperature, fan, power and power-supply records, written as
// eight event types into one data source per switch ("0x%016lx").
//
// Threads: the host's thread runs every entry but the transfer callbacks.
// The switch lock (export_api_get_switch_mutex) guards every insertion,
// pruning, the write walk, the transfer callback and shutdown; readers
// lock it, then read global_ctx_switchdata, which shutdown clears under it.

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "counters/zur_api.h"
#include "fabprobe/export_api/fabprobe_export_api.h"
#include "fabprobe/export_api/fabprobe_host_records.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabprobe/qvn/fabprobe_qvn_switch.h"

#pragma pack(push, 1)
typedef struct sw_sensors_src {
    uint64_t node_guid;
    uint8_t sensor_index;
} sw_sensors_src_t;

typedef struct switch_temperature {
    uint64_t timestamp;
    uint64_t node_guid;
    uint8_t sensor_index;
    char mtmp_sensor_name[10];
    uint16_t temperature;
    uint16_t max_temperature;
} switch_temperature_t;

typedef struct switch_fan {
    uint64_t timestamp;
    uint64_t node_guid;
    uint8_t sensor_index;
    uint16_t fan_speed;
    uint16_t fan_speed_f1_managed;
    uint16_t fan_speed_f2_managed;
} switch_fan_t;

typedef struct switch_power {
    uint64_t timestamp;
    uint64_t node_guid;
    uint8_t sensor_index;
    char mvcr_sensor_name[10];
    float voltage;
    uint16_t current;
    char feed_managed[10];
    float voltage_managed;
    float power_managed;
    float current_managed;
    float capacity_managed;
} switch_power_t;

typedef struct switch_total_power_managed {
    uint64_t timestamp;
    uint64_t node_guid;
    float total_power_managed;
} switch_total_power_managed_t;

typedef struct switch_power_supplies {
    uint64_t timestamp;
    uint64_t node_guid;
    uint8_t psu_idx;
    uint8_t ac_status;
    uint8_t dc_status;
    uint8_t alert_psu;
    uint8_t present_psu;
    uint8_t fan_psu;
    uint8_t temp_psu;
    uint16_t power_consumption;
    uint8_t power_cap;
    uint8_t snp;
    char serial_number_psu[25];
} switch_power_supplies_t;

typedef struct switch_power_supplies_managed {
    uint64_t timestamp;
    uint64_t node_guid;
    uint8_t psu_idx;
    float power_managed_sup;
    float voltage_managed_sup;
    float current_managed_sup;
    char module_desc_managed_sup[25];
    char sensor_managed_sup[25];
    char status_managed_sup[25];
} switch_power_supplies_managed_t;

typedef struct sw_general_info {
    uint64_t timestamp;
    uint64_t node_guid;
    char serial_number[26];
    char part_number[22];
    char revision[6];
    char product_name[66];
    uint16_t random_fdb_cap;
    uint16_t linear_fdb_cap;
    uint16_t linear_fdb_top;
    uint16_t mcast_fdb_cap;
    uint8_t optimized_slvl_mapping;
    uint8_t port_state_change;
    uint8_t life_time_value;
    uint8_t def_mcast_not_pri_port;
    uint8_t def_mcast_pri_port;
    uint8_t def_port;
    uint16_t part_enf_cap;
    uint16_t lids_per_port;
    uint16_t mcast_fdb_top;
    uint8_t enp0;
    uint8_t filter_raw_outb_cap;
    uint8_t filter_raw_inb_cap;
    uint8_t outb_enf_cap;
    uint8_t inb_enf_cap;
} sw_general_info_t;

typedef struct switch_network {
    uint64_t timestamp;
    uint64_t node_guid;
    uint8_t idx;
    uint8_t type;
    char ip[48];
    char netmask[48];
} switch_network_t;
#pragma pack(pop)

static_assert(sizeof(switch_temperature_t) == 31 && sizeof(switch_fan_t) == 23 &&
              sizeof(switch_power_t) == 59);
static_assert(sizeof(switch_total_power_managed_t) == 20 && sizeof(switch_power_supplies_t) == 52);
static_assert(sizeof(switch_power_supplies_managed_t) == 104 && sizeof(sw_general_info_t) == 161);
static_assert(sizeof(switch_network_t) == 114 && offsetof(sw_general_info_t, random_fdb_cap) == 136);
static_assert(offsetof(switch_power_t, capacity_managed) == 55 &&
              offsetof(switch_power_supplies_t, serial_number_psu) == 27);
static_assert(offsetof(switch_power_supplies_managed_t, status_managed_sup) == 79 &&
              offsetof(sw_general_info_t, inb_enf_cap) == 160);

typedef struct collected_switch_data {
    switch_temperature_t* switch_temperature;
    switch_fan_t* switch_fan;
    switch_power_t* switch_power;
    switch_total_power_managed_t* switch_total_power_managed;
    switch_power_supplies_managed_t* switch_power_supplies_managed;
    switch_power_supplies_t* switch_power_supplies;
} collected_switch_data_t;

typedef std::map<uint8_t, collected_switch_data_t*> SensorsToData;

typedef struct sensor_data_per_guid {
    SensorsToData* sensors;
    sw_general_info_t switch_general;
    switch_network_t switch_network[4];
    zur_api_context_t* context;
    uint8_t in_scope;
} sensor_data_per_guid_t;

typedef std::map<uint64_t, sensor_data_per_guid_t*> GuidToSensorsData;

// Managed-switch readings: per switch GUID, per module number.
typedef std::map<uint64_t, std::map<uint8_t, collected_managed_switch_data_t>> GuidToSensorsMngdData;

typedef enum managed_switch_status {
    MANAGED_SWITCH_STATUS_OFF = 0,
    MANAGED_SWITCH_STATUS_RUNNING = 1,
    MANAGED_SWITCH_STATUS_STOPPING = 2,
} managed_switch_status_t;

typedef enum qvn_data_collection_status {
    QVN_DATA_COLLECTION_OFF = 0,
    QVN_DATA_COLLECTION_RUNNING = 1,
    QVN_DATA_COLLECTION_STOPPING = 2,
} qvn_data_collection_status_t;

typedef enum get_set_status {
    GET_STATUS = 0,
    SET_STATUS = 1,
} get_set_status_t;

typedef struct switchdata_context {
    zur_api_params_t* params;
    zur_api_provider_t* provider;
    zur_api_context_t* events_context;
    GuidToPrevDataMap* guid_to_prev_data;
    uint64_t iteration_timestamp;
    uint64_t prev_iteration_timestamp;
    GuidToSensorsData* guid_to_data;
    // Managed-switch data (status under status_lock, the map under
    // managed_data_lock) and the power data collection (status written by
    // atomic exchange).
    pthread_t managed_switch_thread;
    pthread_mutex_t status_lock;
    managed_switch_status_t managed_switch_status;
    pthread_mutex_t managed_data_lock;
    GuidToSensorsMngdData* managed_data;
    QVNDataManager* qvn_data_manager;
    pthread_t qvn_data_thread;
    qvn_data_collection_status_t qvn_data_collection_status;
    uint8_t counters_enabled;
    uint8_t pci_enabled;
    uint8_t events_schema_id[16];
} switchdata_context_t;

extern "C" {
ZUR_EXPORT extern switchdata_context_t* global_ctx_switchdata;
ZUR_EXPORT std::mutex* export_api_get_switch_mutex(void);

ZUR_EXPORT void on_switch_general(uint64_t node_guid, const msgi_reg* msgi);
ZUR_EXPORT void on_switch(uint64_t node_guid, const void* switch_info);
ZUR_EXPORT void on_switch_network(uint64_t node_guid, const void* network);
ZUR_EXPORT void on_switch_temperature(const sw_sensors_src_t* sensor, const void* mtmp);
ZUR_EXPORT void on_switch_fan_data(const sw_sensors_src_t* sensor, int32_t fan_speed);
ZUR_EXPORT void on_switch_mvcr(const sw_sensors_src_t* sensor, const void* mvcr);
ZUR_EXPORT void on_switch_msps(uint64_t node_guid, const void* msps);

// For the fabric-manager threads: the managed data map with its lock held
// (null, unlocked, when managed-switch data is off), and the status words.
ZUR_EXPORT GuidToSensorsMngdData* _acquire_managed_data(void);
ZUR_EXPORT void _release_managed_data(void);
ZUR_EXPORT int get_set_managed_switch_status(get_set_status_t request, managed_switch_status_t status);
ZUR_EXPORT managed_switch_status_t get_managed_switch_status(void);
ZUR_EXPORT void set_managed_switch_status(managed_switch_status_t status);
ZUR_EXPORT qvn_data_collection_status_t get_qvn_data_collection_status(void);
ZUR_EXPORT void set_qvn_data_collection_status(qvn_data_collection_status_t status);

ZUR_EXPORT bool export_api_switch_data_dt_schema_callback(uint64_t node_guid, uint16_t port,
                                                          const uint8_t* schema_id, uint64_t timestamp,
                                                          uint32_t size, const void* buffer);
ZUR_EXPORT bool export_api_switch_data_dt_data_callback(uint64_t node_guid, uint16_t port,
                                                        const uint8_t* schema_id, uint64_t timestamp,
                                                        uint32_t size, const void* buffer);
}

bool switch_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider);

// The sensor's record of each kind, created zeroed under the switch lock
// (which the caller holds when `locked`); null when it cannot be had.
switch_temperature_t* get_switch_temperature_data_dst(const sw_sensors_src_t* sensor, bool locked = false);
switch_fan_t* get_switch_fan_data_dst(const sw_sensors_src_t* sensor, bool locked = false);
switch_power_t* get_switch_power_data_dst(const sw_sensors_src_t* sensor, bool locked = false);
switch_total_power_managed_t* get_switch_total_power_data_dst(const sw_sensors_src_t* sensor,
                                                              bool locked = false);
switch_power_supplies_managed_t* get_managed_switch_power_supp_data_dst(const sw_sensors_src_t* sensor,
                                                                        bool locked = false);
switch_power_supplies_t* get_switch_power_supp_data_dst(const sw_sensors_src_t* sensor, bool locked = false);
// "... could not retrieve data for 0x%016lx:%d" with the routine's name.
void warn_switch_sensor(const char* routine, const sw_sensors_src_t* sensor);

// Start and stop of the managed-switch data and the power data collection
// (host's thread); the merges run at the end of every iteration, before
// the switch lock is taken.
void init_switch_managed(void);
void destroy_managed_switch_data(void);
int init_qvn_data_collection(void);
void destroy_qvn_data_collection(void);
void on_managed_switch_data(void);
void on_qvn_data(void);
// One managed or fabric-manager reading merged into the sensor's record,
// under the switch lock.
void on_managed_switch_power(const sw_sensors_src_t* sensor, const collected_managed_switch_data_t& data);
void on_managed_switch_fan(const sw_sensors_src_t* sensor, const collected_managed_switch_data_t& data);
void on_qvn_total_power(const sw_sensors_src_t* sensor, const qvn_data_t& total);
void on_qvn_sensor_power(const sw_sensors_src_t* sensor, const qvn_data_per_sensor_t& supply);
