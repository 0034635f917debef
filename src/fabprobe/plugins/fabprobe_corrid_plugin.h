/*
 * Defines the byte layouts, in-memory index and entry points through which interconnect records
 * become exported events. The host hands an untyped record to an on_corrid_* entry together with
 * the node GUID and, where needed, a port or block, which locate its place under
 * global_ctx_corriddata: GUID map, then port or block map, then record. The packed structs are
 * both the stored form and the event payload, so field descriptors, crd_record_size and the
 * structs have to agree byte for byte. A slot number ties a record kind to its registered event
 * type.
 */
#pragma once

// The GPU-interconnect plug-in: per node GUID its class port, reduction and
// rounding-mode records, per port (whole 16-bit port number) nine kinds of
// port records, per block (low 16 bits of the block number) three kinds of
// block records, written as up to fifteen event types into one data source
// per node ("0x%016lx").
//
// Threads: the host's thread runs every entry but the transfer callbacks,
// and alone creates and updates port and block records. The corrid lock
// guards the GUID map (every find and insertion), the iteration-start scope
// walk, the write walk, the transfer data callback and shutdown.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "counters/zur_api.h"
#include "fabprobe/export_api/fabprobe_export_api.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

#pragma pack(push, 1)
// Packing removes all padding, so members can sit at odd offsets: the five fields after node_guid
// take 2+1+1+1 bytes and put CapMsk2 at 21. Access such members through the struct or with memcpy;
// a plain uint32_t pointer to one would be misaligned. The GIDs are inline char arrays rather than
// pointers, which keeps the record self-contained at a fixed 134 bytes.
typedef struct crd_class_port_info {
    uint64_t timestamp;
    uint64_t node_guid;
    uint16_t CapMsk;
    uint8_t ClassVersion;
    uint8_t BaseVersion;
    uint8_t RespTimeValue;
    uint32_t CapMsk2;
    char RedirectGID[36];
    uint32_t RedirectFL;
    uint8_t RedirectSL;
    uint8_t RedirectTC;
    uint16_t RedirectPKey;
    uint16_t RedirectLID;
    uint32_t RedirectQP;
    uint32_t RedirectQKey;
    char TrapGID[36];
    uint32_t TrapFL;
    uint8_t TrapSL;
    uint8_t TrapTC;
    uint16_t TrapPKey;
    uint16_t TrapLID;
    uint32_t TrapQP;
    uint8_t TrapHL;
    uint32_t TrapQKey;
} crd_class_port_info_t;

// This record and the next two carry no port_guid, so port_num sits at offset 16. In the port
// records that do have a port_guid it sits at 24, so code that reads the header generically cannot
// treat the two groups alike.
typedef struct crd_hbf_config {
    uint64_t timestamp;
    uint64_t node_guid;
    uint16_t port_num;
    uint8_t hash_type;
    uint8_t packet_hash_bitmask;
    uint32_t seed;
    uint64_t fields_enable;
} crd_hbf_config_t;

typedef struct crd_reduction_port_info {
    uint64_t timestamp;
    uint64_t node_guid;
    uint16_t port_num;
    uint8_t port_direction_is_up;
    uint8_t exclude_include_self;
} crd_reduction_port_info_t;

// MLIDs are 16 bits wide here but 32 bits in the counter and forwarding records, so copying
// between them needs an element-wise conversion, not a memcpy.
typedef struct crd_reduction_config_mlid_monitors {
    uint64_t timestamp;
    uint64_t node_guid;
    uint16_t port_num;
    uint16_t mlid[8];
} crd_reduction_config_mlid_monitors_t;

typedef struct crd_reduction_info {
    uint64_t timestamp;
    uint64_t node_guid;
    uint16_t reduction_FDB_Cap;
    uint16_t hbf_group_cap;
    uint16_t reduction_fdb_top;
    uint16_t num_of_up_ports;
    uint16_t num_of_down_ports;
    uint8_t mcto_timer;
    uint8_t penalty_box_change_trap_disable;
} crd_reduction_info_t;

// Both contain-and-drain types share this layout.
typedef struct crd_contain_drain {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint16_t port_num;
    uint8_t ingress_port_state;
    uint8_t egress_port_state;
} crd_contain_drain_t;

// One record covers a single counter block, so `block` is needed to tell apart the records of the
// same port. The one-byte lean_pipe_select at offset 30 pushes mlid to 31 and values to 35, which
// leaves all 18 counters unaligned.
typedef struct crd_reduction_counters {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint16_t port_num;
    uint32_t block;
    uint8_t lean_pipe_select;
    uint32_t mlid;
    uint64_t values[18]; // incoming_good_mc_read_req_pkt .. port_nvr_global_alm_id_allocations
} crd_reduction_counters_t;

typedef struct crd_fec_mode {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint16_t port_num;
    uint16_t CRD6FECModeSupported;
    uint16_t CRD6FECModeEnabled;
    uint16_t CRD7FECModeSupported;
    uint16_t CRD7FECModeEnabled;
} crd_fec_mode_t;

typedef struct crd_reduction_rounding_mode {
    uint64_t timestamp;
    uint64_t node_guid;
    uint8_t native_8_bit;
    uint8_t mixed_8_bit;
    uint8_t native_16_bit;
    uint8_t mixed_16_bit;
    uint8_t deterministic_mode;
} crd_reduction_rounding_mode_t;

typedef struct crd_packet_types_counters {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint16_t port_num;
    uint64_t values[6]; // port_rcv_ibg1_crd_pkts .. port_xmit_ibg2_pkts
} crd_packet_types_counters_t;

// The per-VL data is laid out as three whole arrays, not as 15 small structs: the bitmasks fill
// bytes 26 to 55, the hoq bytes 56 to 70 and the weights 71 to 85. Generated field names must
// follow that order, all indexes of one array before the next array begins.
typedef struct crd_qos_config_vl {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint16_t port_num;
    uint16_t data_type_bitmask[15];
    uint8_t disable_hoq_life[15];
    uint8_t vl_buffer_weight[15];
} crd_qos_config_vl_t;

typedef struct crd_penalty_box_info {
    uint64_t timestamp;
    uint64_t node_guid;
    uint32_t block;
    uint8_t MLID[896];
} crd_penalty_box_info_t;

typedef struct crd_anycast_lid_info {
    uint64_t timestamp;
    uint64_t node_guid;
    uint32_t block;
    uint32_t anycast_lid[16];
    uint8_t properties[16];
} crd_anycast_lid_info_t;

// The header has four members, one more than the other block records, because mlid follows block.
// The table therefore starts at 24 rather than 20, and 112 entries of 2 bytes end at 248.
typedef struct crd_reduction_forwarding {
    uint64_t timestamp;
    uint64_t node_guid;
    uint32_t block;
    uint32_t mlid;
    uint16_t hbf_group_id[112];
} crd_reduction_forwarding_t;
#pragma pack(pop)

// These checks turn a layout change into a build error instead of shifted fields in the exported
// data. Here 16 header bytes plus 2+1+1+1+4 give 25 for RedirectGID; its 36 bytes and 18 bytes of
// redirect fields then lead to 79 for TrapGID. When a member is added or resized, update the
// matching descriptors along with the number.
static_assert(sizeof(crd_class_port_info_t) == 134 && offsetof(crd_class_port_info_t, RedirectGID) == 25 &&
              offsetof(crd_class_port_info_t, TrapGID) == 79 &&
              offsetof(crd_class_port_info_t, TrapQKey) == 130);
static_assert(sizeof(crd_hbf_config_t) == 32 && sizeof(crd_reduction_port_info_t) == 20 &&
              sizeof(crd_reduction_config_mlid_monitors_t) == 34 && sizeof(crd_reduction_info_t) == 28);
static_assert(sizeof(crd_contain_drain_t) == 28 && offsetof(crd_contain_drain_t, ingress_port_state) == 26);
static_assert(sizeof(crd_reduction_counters_t) == 179 && offsetof(crd_reduction_counters_t, mlid) == 31 &&
              offsetof(crd_reduction_counters_t, values) == 35);
static_assert(sizeof(crd_fec_mode_t) == 34 && sizeof(crd_reduction_rounding_mode_t) == 21 &&
              sizeof(crd_packet_types_counters_t) == 74);
static_assert(sizeof(crd_qos_config_vl_t) == 86 && offsetof(crd_qos_config_vl_t, disable_hoq_life) == 56 &&
              offsetof(crd_qos_config_vl_t, vl_buffer_weight) == 71);
// The block records start with 8+8+4 = 20 bytes: 20 + 896 gives 916, and 20 + 16*4 gives 84 for
// properties, whose 16 bytes end at 100.
static_assert(sizeof(crd_penalty_box_info_t) == 916 && sizeof(crd_anycast_lid_info_t) == 100 &&
              offsetof(crd_anycast_lid_info_t, properties) == 84 &&
              sizeof(crd_reduction_forwarding_t) == 248);

// Type-index slots of the provider's private table.
enum crd_slot_t : uint8_t {
    // The values are table indexes, so they must stay dense from 0 and below CRD_SLOT_COUNT. Their
    // order differs from the order of the structs above; use the names rather than counting
    // declarations.
    CRD_CLASS_PORT_INFO = 0,
    CRD_HBF_CONFIG = 1,
    CRD_REDUCTION_PORT_INFO = 2,
    CRD_REDUCTION_CONFIG_MLID_MONITORS = 3,
    CRD_REDUCTION_INFO = 4,
    // Slots 5 and 6 are separate event types with the same 28-byte record, which is why 15 slots
    // need only 14 structs.
    CRD_CONTAIN_DRAIN_INFO = 5,
    CRD_CONTAIN_DRAIN_PORT_STATE = 6,
    CRD_REDUCTION_COUNTERS = 7,
    CRD_FEC_MODE = 8,
    CRD_ANYCAST_LID_INFO = 9,
    CRD_PENALTY_BOX_INFO = 10,
    CRD_REDUCTION_ROUNDING_MODE = 11,
    CRD_REDUCTION_FORWARDING = 12,
    CRD_QOS_CONFIG_VL = 13,
    CRD_PACKET_TYPES_COUNTERS = 14,
    CRD_SLOT_COUNT = 15
};

// The packed record size of a slot's event type.
uint32_t crd_record_size(uint8_t slot);

// Holds one pointer for each port-level slot. The two contain-and-drain pointers have the same
// type, so the compiler will not notice if they are swapped.
typedef struct collected_corrid_data {
    crd_hbf_config_t* crd_hbf_config;
    crd_reduction_port_info_t* crd_reduction_port_info;
    crd_reduction_config_mlid_monitors_t* crd_reduction_config_mlid_monitors;
    crd_contain_drain_t* crd_contain_drain_info;
    crd_contain_drain_t* crd_contain_drain_port_state;
    // Points to the first element of an array, unlike its neighbours: 8 records of 179 bytes, 1432
    // in all. Code that copies, writes or releases port data has to treat it separately.
    crd_reduction_counters_t* crd_reduction_counters; // 8, one per counter block
    crd_qos_config_vl_t* crd_qos_config_vl;
    crd_packet_types_counters_t* crd_packet_types_counters;
    crd_fec_mode_t* crd_fec_mode;
} collected_corrid_data_t;

// There is one forwarding record per block entry and the key holds no mlid, so the MLID is known
// only from the record itself.
typedef struct crd_data_per_block {
    crd_anycast_lid_info_t* crd_anycast_lid_info;
    crd_penalty_box_info_t* crd_penalty_box_info;
    crd_reduction_forwarding_t* crd_reduction_forwarding;
} crd_data_per_block_t;

// The maps store raw pointers, so erasing an entry or destroying a map does not free what it
// points to; the records have to be released first. Iteration runs in ascending key order.
typedef std::map<uint16_t, collected_corrid_data_t*> PortToData;
// The key is narrower than the 32-bit block in the records: block 0x10002 is looked up as 2, the
// same entry as block 2.
typedef std::map<uint16_t, crd_data_per_block_t*> BlockToData;

// The three node-level records are embedded by value, so they exist as soon as the entry does and,
// unlike the port and block records, have no null pointer to show that nothing has arrived.
typedef struct crd_data_per_guid {
    PortToData* ports;
    BlockToData* blocks;
    crd_class_port_info_t crd_class_port_info;
    crd_reduction_info_t crd_reduction_info;
    crd_reduction_rounding_mode_t crd_reduction_rounding_mode;
    zur_api_context_t* event_context;
    uint8_t sampled;
} crd_data_per_guid_t;

typedef std::map<uint64_t, crd_data_per_guid_t*> GuidToCorridData;

typedef struct corriddata_context {
    zur_api_params_t* params;
    zur_api_provider_t* provider;
    zur_api_context_t* context;
    uint64_t timestamp;
    GuidToCorridData* guid_to_data;
    uint8_t schema_id[16];
} corriddata_context_t;

// One field of a generated type; the descriptors point into these strings.
struct FieldMetadata {
    // Short strings usually keep their characters inside the object, so growing the vector can
    // move them and leave descriptor pointers dangling. Finish the vector before building
    // descriptors, and keep it alive and unchanged while they are in use.
    std::string name;
    std::string type;
};

// Builders of the four generated types: the header and `repeat` copies of
// the per-index fields into `metadata`, then the descriptors; false (with
// the type's line) when the count is not `expected`.
bool create_crd_qos_config_vl_fields(zur_api_event_field_info_t* fields, size_t expected,
                                     std::vector<FieldMetadata>& metadata, size_t repeat);
bool create_crd_penalty_box_fields(zur_api_event_field_info_t* fields, size_t expected,
                                   std::vector<FieldMetadata>& metadata, size_t repeat);
// With two per-index entries and a repeat of 16, the record's 3 header members and 2*16 values
// make 35 fields: all the LIDs first, then all the properties, as in the struct.
bool create_crd_anycast_lid_fields(zur_api_event_field_info_t* fields, size_t expected,
                                   std::vector<FieldMetadata>& metadata, size_t repeat);
// The matching record has 4 header members and 112 table entries, 116 fields in all.
bool create_crd_reduction_forwarding_fields(zur_api_event_field_info_t* fields, size_t expected,
                                            std::vector<FieldMetadata>& metadata, size_t repeat);
// Appends, entry by entry, the entry's name followed by 0 .. repeat - 1.
void extract_fields(std::vector<FieldMetadata>& out, const std::vector<FieldMetadata>& metadata,
                    size_t repeat);
// Receives no length for `fields`, so it cannot check the bounds itself; the caller must provide
// room for the whole of `metadata`.
void create_crd_general_metadata_fields(zur_api_event_field_info_t* fields,
                                        const std::vector<FieldMetadata>& metadata, const char* event_name);

bool corrid_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider);

// The corrid lock, valid for the library's life.
std::mutex& corrid_cache_mutex();

extern "C" {
// The lock guarding this context's GUID map is a plain std::mutex, which a thread must not lock
// again while holding it. Helpers called under the lock therefore must not take it themselves.
ZUR_EXPORT extern corriddata_context_t* global_ctx_corriddata;
// `record` is untyped in all these entries, so the compiler cannot catch a record passed to the
// wrong one.
ZUR_EXPORT void on_corrid_class_port_info(uint64_t node_guid, const void* record);
ZUR_EXPORT void on_corrid_reduction_info(uint64_t node_guid, const void* record);
ZUR_EXPORT void on_corrid_reduction_rounding_mode(uint64_t node_guid, const void* record);

ZUR_EXPORT void on_corrid_hbf_config(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_corrid_reduction_port_info(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_corrid_reduction_config_mlid_monitors(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_corrid_reduction_counters(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_corrid_fec_mode(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_corrid_qos_config_vl(const counters_src_t* port, const void* record);
ZUR_EXPORT void on_corrid_packet_types_counters(const counters_src_t* port, const void* record);
// The void pointer says nothing about the form of the record, so `layout` has to be passed along
// with it.
ZUR_EXPORT void on_corrid_contain_drain_info(const counters_src_t* port, const void* record, uint8_t layout);
ZUR_EXPORT void on_corrid_contain_drain_port_state(const counters_src_t* port, const void* record,
                                                   uint8_t layout);

ZUR_EXPORT void on_corrid_penalty_box_config(uint64_t node_guid, uint32_t block, const void* record);
ZUR_EXPORT void on_corrid_anycast_lid_info(uint64_t node_guid, uint32_t block, const void* record);
// Unlike the other two block entries, the MLID arrives as its own argument next to the table, and
// both belong in the same forwarding record.
ZUR_EXPORT void on_corrid_reduction_forwarding(uint64_t node_guid, uint32_t block, uint32_t mlid,
                                               const void* table);

ZUR_EXPORT bool export_api_corrid_data_dt_schema_callback(uint64_t node_guid, uint16_t port,
                                                          const uint8_t* schema_id, uint64_t timestamp,
                                                          uint32_t size, const void* buffer);
ZUR_EXPORT bool export_api_corrid_data_dt_data_callback(uint64_t node_guid, uint16_t port,
                                                        const uint8_t* schema_id, uint64_t timestamp,
                                                        uint32_t size, const void* buffer);
}
