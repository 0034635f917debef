#pragma once

// Chief header of the fabric export: the host's port handle, the per-port
// caches, the counter sections and the process-wide export context.
//
// Ownership: the context (global_context_api_export) owns every map, node
// entry, port record, extended record and data block; a node entry owns its
// cloned API context. Node entries and port records live until the context
// is destroyed; an extended record until the out-of-scope pass or the
// destruction frees it (on the host's thread only).
// Threads: the host's thread runs the registry, the iteration steps and the
// on_* callbacks; other threads (transfer worker, direct CSV readers) walk
// the maps under zur_api_data_write_lock, so every lookup, insert, walk and
// iteration stamp here happens under it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/zur_export.h"
#include "counters/zur_api.h"

#define FABPROBE_COUNTER_SECTIONS 88
#define FABPROBE_MEMBERS 84
// Byte offset of member i's record pointer in collected_data_ext_t: source
// first, then four plane entries and num_planes, then the 83 others.
#define FABPROBE_MEMBER_OFFSET(i) ((i) == 0 ? 0u : 82u + 8u * ((i)-1u))

typedef enum zur_port_data_type {
    ZUR_PORT_DATA_PORTS = 0,
    ZUR_PORT_DATA_APORTS = 1,
} zur_port_data_type_t;

typedef enum data_permission {
    DATA_PERMISSION_READ = 0,
    DATA_PERMISSION_CREATE = 1,
    DATA_PERMISSION_CREATE_RECEIVED = 2,
} data_permission_t;

#pragma pack(push, 1)

// The host's port handle; byte offsets are the interface with the host.
typedef struct counters_src {
    uint64_t node_guid;
    uint64_t port_guid;
    uint64_t sys_image_guid;
    uint16_t port_num;
    uint16_t aport;
    uint16_t lid;
    uint32_t block_index;
    uint32_t node_type;
    uint32_t node_type_ext;
    uint32_t port_type;
    uint64_t timestamp;          // record timestamp (library use)
    uint64_t counters_timestamp; // iteration timestamp of the last port counters
    uint8_t plane_flag;
    char node_description[64];
    char host_name[64];
    char port_name[50];
    char chassis_id[18];
} counters_src_t;

struct collected_data_ext;

// One cached port. Items up to hierarchy are the discovery data, kept when
// the extended record is released.
typedef struct collected_data {
    uint8_t source[259];
    uint8_t link_partner[289];
    uint8_t ports_info[24];
    uint8_t final_ports_info[24];
    uint8_t hierarchy[136];
    uint32_t updated_iteration;
    uint32_t dt_received_iteration;
    struct collected_data_ext* data;
} collected_data_t;

typedef struct plane_entry {
    uint64_t node_guid;
    uint16_t port_num;
    struct collected_data_ext* data_dst;
} plane_entry_t;

// Sub-record pointers point into data_block, or are null for a disabled
// section; sections sharing a member share one sub-record.
typedef struct collected_data_ext {
    uint8_t* source; // 259
    plane_entry_t planes[4];
    uint16_t num_planes;
    uint8_t* link_partner;                            // 289
    uint8_t* pm_counters;                             // 60
    uint8_t* port_counters_extended;                  // 192
    uint8_t* port_ext_speeds_counters;                // 144
    uint8_t* extspd_extra;                            // 4
    uint8_t* port_ext_speeds_rsfec_counters;          // 80
    uint8_t* port_calc_counters;                      // 8
    uint8_t* port_llr_statistics;                     // 104
    uint8_t* port_rcv_error_details;                  // 22
    uint8_t* port_xmit_discard_details;               // 16
    uint8_t* rn_counters;                             // 64
    uint8_t* zur_hbf_counters;                        // 88
    uint8_t* fast_recovery_counters;                  // 232
    uint8_t* recovery_policy_type_counters;           // 124
    uint8_t* recovery_policy_type_config;             // 64
    uint8_t* ppcnt_recovery_counters;                 // 126
    uint8_t* port_general_counters;                   // 32
    uint8_t* port_vl_ext;                             // 1024
    uint8_t* congestion_control_port_vl;              // 128
    uint8_t* hierarchy;                               // 136
    uint8_t* zur_phy_cntrs;                           // 200
    uint8_t* zur_phy_statistics;                      // 150
    uint8_t* zur_phy_ib_general_counters;             // 80
    uint8_t* rs_hist;                                 // 178
    uint8_t* zur_plr_counters;                        // 80
    uint8_t* zur_plu_general_tracer_page;             // 30
    uint8_t* zur_plu_latched_counters_page;           // 5
    uint8_t* zur_slrip16;                             // 324
    uint8_t* zur_slrp16;                              // 200
    uint8_t* zur_slrg16;                              // 120
    uint8_t* zur_slrg7;                               // 44
    uint8_t* zur_ppll16;                              // 73
    uint8_t* zur_ppll7;                               // 37
    uint8_t* zur_ppll5;                               // 401
    uint8_t* zur_pmdr;                                // 101
    uint8_t* zur_sltp16;                              // 68
    uint8_t* zur_sltp5;                               // 68
    uint8_t* zur_sltp7;                               // 32
    uint8_t* zur_sllm16;                              // 104
    uint8_t* zur_sllm7;                               // 92
    uint8_t* zur_ppbmp;                               // 93
    uint8_t* zur_mrcs;                                // 26
    uint8_t* zur_pemi_module_status_samples;          // 67
    uint8_t* zur_pemi_module_status_properties;       // 58
    uint8_t* zur_pemi_snr_samples;                    // 160
    uint8_t* zur_pemi_temperature_samples;            // 36
    uint8_t* zur_pemi_laser_samples;                  // 112
    uint8_t* zur_pemi_pam4_samples;                   // 32
    uint8_t* zur_pemi_pre_fec_ber_samples;            // 16
    uint8_t* zur_pemi_pre_fec_ber_properties;         // 26
    uint8_t* zur_pemi_ferc_samples;                   // 16
    uint8_t* zur_pemi_laser_source_essential;         // 58
    uint8_t* zur_pemi_laser_source_advanced;          // 50
    uint8_t* zur_arhc_reg;                            // 14
    uint8_t* zur_arhr_reg;                            // 201
    uint8_t* zur_ptys;                                // 8
    uint8_t* zur_pphcr;                               // 43
    uint8_t* zur_pprm;                                // 148
    uint8_t* zur_slsir_common;                        // 68
    uint8_t* zur_slsir3_5;                            // 100
    uint8_t* zur_slsir7;                              // 84
    uint8_t* zur_sltr_pnd;                            // 512
    uint8_t* zur_sltr_pnd2;                           // 166
    uint8_t* zur_sltr_pnd_part2;                      // 486
    uint8_t* zur_sltr_pnd_part2_2;                    // 212
    uint8_t* zur_sltr_npnd;                           // 74
    uint8_t* troubleshooting_info;                    // 218
    uint8_t* link_down_info;                          // 124
    uint8_t* link_up_info;                            // 60
    uint8_t* operation_info;                          // 84
    uint8_t* per_dev_info;                            // 2
    uint8_t* general_info;                            // 97
    uint8_t* ports_info;                              // 24
    uint8_t* final_ports_info;                        // 24
    uint8_t* zur_brsk_counters;                       // 296
    uint8_t* zur_performance_histogram;               // 3462
    uint8_t* zur_performance_histogram_ports_control; // 24
    uint8_t* zur_performance_histogram_ports_data;    // 196
    uint8_t* zur_perf_cntrs;                          // 152
    uint8_t* calc_info;                               // 32
    uint8_t* switch_info;                             // 86
    uint8_t* mad_times;                               // 80
    uint8_t* unhealthy_ports;                         // 1
    collected_data_t* collected_data;
    uint8_t* data_block;
} collected_data_ext_t;

#pragma pack(pop)

static_assert(sizeof(counters_src_t) == 259, "counters_src_t");
static_assert(offsetof(counters_src_t, sys_image_guid) == 16, "sys_image_guid");
static_assert(offsetof(counters_src_t, port_num) == 24, "port_num");
static_assert(offsetof(counters_src_t, block_index) == 30, "block_index");
static_assert(offsetof(counters_src_t, node_type) == 34, "node_type");
static_assert(offsetof(counters_src_t, port_type) == 42, "port_type");
static_assert(offsetof(counters_src_t, timestamp) == 46, "timestamp");
static_assert(offsetof(counters_src_t, counters_timestamp) == 54, "counters_timestamp");
static_assert(offsetof(counters_src_t, plane_flag) == 62, "plane_flag");
static_assert(offsetof(counters_src_t, node_description) == 63, "node_description");
static_assert(offsetof(counters_src_t, host_name) == 127, "host_name");
static_assert(offsetof(counters_src_t, port_name) == 191, "port_name");
static_assert(offsetof(counters_src_t, chassis_id) == 241, "chassis_id");
static_assert(sizeof(plane_entry_t) == 18, "plane_entry_t");
static_assert(sizeof(collected_data_t) == 748, "collected_data_t");
static_assert(offsetof(collected_data_t, updated_iteration) == 732, "updated_iteration");
static_assert(offsetof(collected_data_ext_t, num_planes) == 80, "num_planes");
static_assert(offsetof(collected_data_ext_t, link_partner) == FABPROBE_MEMBER_OFFSET(1), "first sub-record");
static_assert(offsetof(collected_data_ext_t, pm_counters) == FABPROBE_MEMBER_OFFSET(2), "pm_counters");
static_assert(offsetof(collected_data_ext_t, unhealthy_ports) == FABPROBE_MEMBER_OFFSET(83),
              "last sub-record");
static_assert(offsetof(collected_data_ext_t, collected_data) == 746, "collected_data");
static_assert(sizeof(collected_data_ext_t) == 762, "collected_data_ext_t");

// Which callback handed over the link parameters of a port.
typedef enum port_src {
    PORT_SRC_PORT_INFO = 0,      // on_ports: the port-info attribute
    PORT_SRC_OPERATION_INFO = 1, // on_operation_info: the PDDR operation page
} port_src_t;

#pragma pack(push, 1)
// The ports_info sub-record; the last byte is the state-changed flag.
typedef struct ports_info {
    uint16_t pi_fec_mode_active;
    uint32_t link_speed_enabled;
    uint32_t link_speed_supported;
    uint32_t pi_link_speed_active;
    uint8_t pi_link_width_active;
    uint8_t phy_state;
    uint8_t logical_state;
    uint8_t port_recovered;
    uint8_t yoq_admin_state;
    uint8_t smp_disable;
    uint8_t corrid_generation;
    uint16_t ooo_sl_mask;
    uint8_t state_updated;
} ports_info_t;
#pragma pack(pop)
static_assert(sizeof(ports_info_t) == 24, "ports_info_t");
static_assert(offsetof(ports_info_t, pi_link_speed_active) == 10, "pi_link_speed_active");
static_assert(offsetof(ports_info_t, pi_link_width_active) == 14, "pi_link_width_active");
static_assert(offsetof(ports_info_t, ooo_sl_mask) == 21, "ooo_sl_mask");

// Offsets in the final_ports_info sub-record.
namespace fabprobe_field {
constexpr uint32_t kFinalFecModeActive = 0;
constexpr uint32_t kFinalLinkSpeedActive = 10;
constexpr uint32_t kFinalLinkWidthActive = 14;
} // namespace fabprobe_field

typedef enum var_type {
    VAR_TYPE_U8 = 0,
    VAR_TYPE_U16 = 1,
    VAR_TYPE_U32 = 2,
    VAR_TYPE_U64 = 3,
    VAR_TYPE_DOUBLE = 4,
    VAR_TYPE_CHAR_ARRAY = 5,
} var_type_t;

// One counter row of a section.
typedef struct counter_data {
    const char* name;
    const char* description;
    uint32_t offset;        // in the section's sub-record
    uint32_t type;          // var_type_t
    uint32_t counting_type; // 0 ABSOLUTE, 1 RUNNING_SUM, 2 DELTA
    uint16_t size;          // bytes in the counters record
} counter_data;

// One counter section. status is -1 until first asked, then settled once.
typedef struct meta_entry {
    const counter_data* counters;
    int count;
    int status;
    const char* skip_env;
    uint32_t member;      // offset of the record pointer in collected_data_ext_t
    uint32_t struct_size; // bytes of the sub-record
} meta_entry_t;

// Per declared counter: where its value is in the block and in the record.
typedef struct counter_meta_idx {
    uint32_t block_offset;
    uint32_t record_offset;
    uint32_t type;
    uint32_t size;
} counter_meta_idx_t;
static_assert(sizeof(counter_meta_idx_t) == 16, "idx_to_meta_data entry");

typedef struct fabprobe_member_info {
    const char* name;
    uint32_t size;
} fabprobe_member_info_t;

typedef std::map<uint16_t, collected_data_t*> PortToDataMap;

typedef struct data_per_guid {
    PortToDataMap* ports;
    zur_api_context_t* event_context;
} data_per_guid_t;

typedef std::map<uint64_t, data_per_guid_t*> GuidToDataMap;
typedef std::map<zur_port_data_type_t, GuidToDataMap*> TypeToDataMap;

// Previous samples (record file of last files written).
typedef struct pm_prev_data {
    uint64_t timestamp;
    uint64_t xmit_wait;
    uint64_t xmit_data;
    uint64_t xmit_pkts;
} pm_prev_data_t;

typedef struct prev_data {
    uint64_t timestamp;
    int32_t num_ports;
    pm_prev_data_t* pm_data;
} prev_data_t;

typedef std::map<uint64_t, prev_data_t*> GuidToPrevDataMap;

typedef struct constant_aux_data {
    std::unordered_map<uint32_t, float>* link_speed_active;
    std::unordered_map<uint32_t, float>* xmit_wait_const;
    std::unordered_map<uint32_t, uint32_t>* link_width_val;
    std::unordered_map<uint32_t, uint32_t>* fec_mode_pddr;
    std::unordered_map<uint32_t, uint32_t>* link_speed_pddr;
} constant_aux_data_t;

typedef struct export_api_context {
    TypeToDataMap* type_to_data_map;
    GuidToPrevDataMap* guid_to_prev_data_map;
    uint64_t iteration_timestamp;
    uint32_t iteration;
    uint64_t prev_iteration_timestamp;
    uint64_t iteration_start_time;
    uint8_t show_statistics;
    uint8_t pci_enabled;
    uint32_t num_counters;
    counter_meta_idx_t* idx_to_meta_data;
    zur_api_context_t* api_context;
    zur_api_provider_t* provider;
    uint8_t counters_schema_id[16];
    constant_aux_data_t aux_data;
    uint8_t allow_port_zero;
    uint8_t skip_aggregated_ports;
    uint32_t default_byte;
    void* sampling_manager; // zur::data::OnDemandSamplingManager
    double aggregation_time;
    uint64_t allocated_data_block_size;
    std::map<uint32_t, uint64_t>* offset_to_base_map;
} export_api_context_t;

// Sub-record field offsets this library reads or writes by name.
namespace fabprobe_field {
constexpr uint32_t kPortsInfoStateUpdated = 23;
constexpr uint32_t kPmXmitData = 40;
constexpr uint32_t kPmRcvData = 44;
constexpr uint32_t kPmXmitPkts = 48;
constexpr uint32_t kPmXmitWait = 56;
constexpr uint32_t kExtXmitData = 16;
constexpr uint32_t kExtRcvData = 24;
constexpr uint32_t kExtXmitPkts = 32;
constexpr uint32_t kExtXmitWait = 176;
constexpr uint32_t kSnrMediaDb = 32;
constexpr uint32_t kSnrHostDb = 96;
constexpr uint32_t kPmdrModuleLaneMask = 17;
} // namespace fabprobe_field

extern "C" {
ZUR_EXPORT extern export_api_context_t* global_context_api_export;
ZUR_EXPORT extern std::mutex zur_api_data_write_lock;
ZUR_EXPORT extern meta_entry_t all_counters_meta[FABPROBE_COUNTER_SECTIONS];
}
extern const fabprobe_member_info_t fabprobe_members[FABPROBE_MEMBERS];

// Counter sections and the declaration.
extern "C" {
ZUR_EXPORT int get_all_counters_meta_count(void);
ZUR_EXPORT int get_data_section_status(meta_entry_t* entry);
ZUR_EXPORT bool init_counters(zur_api_context_t* context, zur_api_provider_t* provider);
ZUR_EXPORT bool init_counters_set(zur_api_context_t* context, zur_api_provider_t* provider,
                                  const counter_data* rows, int count, uint64_t base_offset);
}

// Node general information, built from the host's MGIR read.
#pragma pack(push, 1)
typedef struct general_info {
    uint16_t device_id;
    uint16_t device_hw_rev;
    uint8_t device_technology;
    uint32_t hw_uptime;
    uint32_t build_id;
    uint32_t fw_ini_ver;
    char fw_version[32];
    char fw_date_dmy[12];
    char fw_hour[8];
    char sw_version[12];
    char psid[16];
} general_info_t;
#pragma pack(pop)
static_assert(sizeof(general_info_t) == 97, "general_info_t");
static_assert(offsetof(general_info_t, fw_version) == 17, "fw_version");
static_assert(offsetof(general_info_t, psid) == 81, "psid");
