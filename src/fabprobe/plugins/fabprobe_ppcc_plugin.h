/*
 * Defines the packed event records of the congestion-control data, the in-memory maps that cache
 * them and the C entries that fill them. Each on_ppcc_ entry takes the source port and a raw
 * register image and has a matching record type; the entries for configuration, parameters and
 * counters also take a slot number. The cache is two maps deep: a node GUID leads to
 * ppcc_data_per_guid_t, which holds the per-node records and a further map from port number to the
 * per-port ones. events_metadata_t ties the records to their type indexes, and the assertions pin
 * the layout in which they are emitted.
 */
#pragma once

// The congestion-control plug-in: per node GUID the configuration and
// parameters of 16 algorithm slots, the support list and the running
// algorithm's counters; per port the general settings, reaction-point,
// notification-point and statistics records. Cached in their event layout
// and written at the end of every sweep into the "ppcc" source.
//
// Threads: the host's thread runs the entries and the storing callbacks
// (which take no lock: they never run during an export). The plug-in mutex
// is held by the export, the transfer data callback and the stop.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "counters/zur_api.h"
#include "fabprobe/export_api/fabprobe_export_api.h"
#include "fabprobe/plugins/fabprobe_ppcc_algo.h"

// Sizes the per-node configuration and parameter arrays and the support list, so a slot used as an
// index must lie in 0 to 15. Changing it also changes the support record: 33 bytes of leading
// fields plus 16 entries of 4 bytes make the asserted 97.
constexpr int kPpccSlots = 16;

#pragma pack(push, 1)
// Packing leaves no padding, so fields can sit at odd offsets: three 8-byte fields and seven
// single bytes put sl_bitmask at offset 31. Access such members through the struct, not through a
// plain uint16_t or uint64_t pointer, which would assume alignment. The event records all open
// with the same 24 bytes: timestamp, node GUID and port GUID.
typedef struct ppcc_algo_config_data {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint8_t algo_slot;
    uint8_t counters_en;
    uint8_t trace_en;
    uint8_t algo_status;
    uint8_t algo_en;
    uint8_t encap_type;
    uint8_t encap_len;
    uint16_t sl_bitmask;
    char algo_info_text[177];
} ppcc_algo_config_data_t;

// Only three single bytes precede sl_bitmask here, so congestion_params starts at offset 29 and 29
// + 44 * 4 gives the asserted 205.
typedef struct ppcc_algo_config_params_data {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint8_t algo_slot;
    uint8_t encap_type;
    uint8_t encap_len;
    uint16_t sl_bitmask;
    uint32_t congestion_params[44];
} ppcc_algo_config_params_data_t;

typedef struct ppcc_algo_support_entry {
    uint16_t algo_id;
    uint8_t algo_major_version;
    uint8_t algo_minor_version;
} ppcc_algo_support_entry_t;

// Repeats the slot fields of the configuration record, with the algorithm list in place of the
// text.
typedef struct ppcc_algo_config_sup_data {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint8_t algo_slot;
    uint8_t counters_en;
    uint8_t trace_en;
    uint8_t algo_status;
    uint8_t algo_en;
    uint8_t encap_type;
    uint8_t encap_len;
    uint16_t sl_bitmask;
    ppcc_algo_support_entry_t algos[kPpccSlots];
} ppcc_algo_config_sup_data_t;

// The 44 counter words stay unnamed because their meaning depends on the running algorithm; the
// node record therefore keeps a separately resolved event type for them.
typedef struct ppcc_algo_counters_data {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint8_t algo_slot;
    uint8_t clear;
    uint8_t encap_type;
    uint8_t encap_len;
    uint16_t sl_bitmask;
    uint32_t counters[44];
} ppcc_algo_counters_data_t;

typedef struct ppcc_general_settings_data {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint16_t port_num;
    uint8_t en_react;
    uint8_t en_notify;
} ppcc_general_settings_data_t;

// Wide fields follow single bytes directly, as with rpg_max_rate at offset 37 right behind
// rpg_threshold. Keep the order, since it is the event layout.
typedef struct ppcc_rp_params_data {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint16_t port_num;
    uint8_t clamp_tgt_rate_after_time_inc;
    uint8_t clamp_tgt_rate;
    uint32_t rpg_time_reset;
    uint32_t rpg_byte_reset;
    uint8_t rpg_threshold;
    uint32_t rpg_max_rate;
    uint16_t rpg_ai_rate;
    uint16_t rpg_hai_rate;
    uint8_t rpg_gd;
    uint8_t rpg_min_dec_fac;
    uint32_t rpg_min_rate;
    uint32_t rate_to_set_on_first_cnp;
    uint16_t dce_tcp_g;
    uint32_t dce_tcp_rtt;
    uint32_t rate_reduce_mionitor_period;
    uint16_t initial_alpha_value;
} ppcc_rp_params_data_t;

typedef struct ppcc_np_params_data {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint16_t port_num;
    uint16_t min_time_between_cnps;
    uint8_t cnp_sl;
    uint8_t cnp_sl_mode;
} ppcc_np_params_data_t;

typedef struct ppcc_stats_query_data {
    uint64_t timestamp;
    uint64_t node_guid;
    uint64_t port_guid;
    uint16_t port_num;
    uint8_t clear;
    uint64_t cnp_ignored;
    uint64_t cnp_handled;
    uint64_t marked_packets;
    uint64_t cnp_sent;
    uint64_t stats_timestamp;
    uint32_t accumulators_period;
} ppcc_stats_query_data_t;

// The diagnostics tool's records: only the listed offsets are read.
typedef struct ppcc_algo_config_reg {
    // The 177 matches the length of algo_info_text in the event record; keep the two equal.
    uint8_t bytes[8 + 177];
} ppcc_algo_config_reg_t;
typedef struct ppcc_algo_config_params_reg {
    // 176 bytes are 44 words of 4 bytes, the size of congestion_params.
    uint8_t bytes[4 + 176];
} ppcc_algo_config_params_reg_t;
typedef struct ppcc_algo_config_sup_reg {
    // Holds no algorithm list: on_ppcc_algo_config_sup() receives that as a separate ZUR_AlgoInfo
    // array.
    uint8_t bytes[8];
} ppcc_algo_config_sup_reg_t;
typedef struct ppcc_algo_counters_reg {
    uint8_t bytes[8 + 176];
} ppcc_algo_counters_reg_t;
typedef struct ppcc_general_settings_reg {
    uint8_t bytes[4];
} ppcc_general_settings_reg_t;
typedef struct ppcc_rp_parameters_reg {
    uint8_t bytes[52];
} ppcc_rp_parameters_reg_t;
typedef struct ppcc_np_parameters_reg {
    uint8_t bytes[4];
} ppcc_np_parameters_reg_t;
typedef struct ppcc_stats_query_reg {
    uint8_t bytes[52];
} ppcc_stats_query_reg_t;
#pragma pack(pop)

// A field that is added, widened or padded stops the build here instead of silently shifting the
// emitted bytes.
static_assert(sizeof(ppcc_algo_config_data_t) == 210, "algo config record");
static_assert(sizeof(ppcc_algo_config_params_data_t) == 205, "algo params record");
static_assert(sizeof(ppcc_algo_config_sup_data_t) == 97, "algo support record");
static_assert(sizeof(ppcc_algo_counters_data_t) == 206, "algo counters record");
static_assert(offsetof(ppcc_algo_counters_data_t, counters) == 30, "named counters follow 30 bytes");
static_assert(sizeof(ppcc_general_settings_data_t) == 28, "general settings record");
static_assert(sizeof(ppcc_rp_params_data_t) == 67, "rp params record");
// The last field's offset is checked too: 65 plus its 2 bytes gives the 67 above.
static_assert(offsetof(ppcc_rp_params_data_t, initial_alpha_value) == 65, "rp params layout");
static_assert(sizeof(ppcc_np_params_data_t) == 30, "np params record");
static_assert(sizeof(ppcc_stats_query_data_t) == 71, "stats record");

typedef struct ppcc_data_per_port {
    ppcc_general_settings_data_t general_settings;
    ppcc_rp_params_data_t rp_params;
    ppcc_np_params_data_t np_params;
    ppcc_stats_query_data_t stats_query;
} ppcc_data_per_port_t;

// The map stores plain pointers, so erasing an entry or destroying the map does not delete the
// record behind it.
typedef std::map<uint16_t, ppcc_data_per_port_t*> PortToPPCCData;

// Contains a std::string, so it must be constructed and destroyed as a C++ object; a memset over
// the whole struct would corrupt the string. The records inside are plain data and can be zeroed
// one by one. Configuration and parameters are kept per slot, support list and counters once per
// node.
typedef struct ppcc_data_per_guid {
    ppcc_algo_config_data_t algo_config[kPpccSlots];
    ppcc_algo_config_params_data_t algo_config_params[kPpccSlots];
    ppcc_algo_config_sup_data_t algo_config_sup;
    ppcc_algo_counters_data_t algo_counters;
    PortToPPCCData* port_to_data;
    uint8_t counters_event_idx; // 255: not resolved yet
    char counters_event_name[kPpccEventNameLength];
    // The first enabled slot's version the resolution came from ("" for
    // none), so a change of algorithm resolves again.
    std::string counters_version;
} ppcc_data_per_guid_t;

typedef std::map<uint64_t, ppcc_data_per_guid_t*> GuidToPPCCData;

// Type indexes of the eight fixed types, in declaration order.
enum ppcc_events_idx_t : uint8_t {
    // These values are positions in events_metadata_t::idx. Add a new type before PPCC_EVENTS_NUM,
    // which then remains the count and sizes that array.
    PPCC_ALGO_CONFIG,
    PPCC_ALGO_CONFIG_PARAMS,
    PPCC_ALGO_CONFIG_SUPPORT,
    PPCC_ALGO_COUNTERS,
    PPCC_GENERAL_SETTINGS,
    PPCC_RP_PARAMS,
    PPCC_NP_PARAMS,
    PPCC_STATS_QUERY,
    PPCC_EVENTS_NUM
};

// The provider's private data.
typedef struct events_metadata {
    uint8_t idx[PPCC_EVENTS_NUM];
    AlgoVersionToMetadata* algo_metadata;
    // A uint8_t type index runs from 0 to 255, so 256 elements cover every value it can take.
    uint32_t record_size[256]; // by type index, for the transfer check
} events_metadata_t;

typedef struct global_ctx_ppccdata {
    zur_api_params_t* params;
    zur_api_provider_t* provider;
    zur_api_context_t* context;
    zur_api_context_t* dt_receiver_context;
    uint64_t iteration_timestamp;
    GuidToPPCCData* guid_to_data;
    uint8_t schema_id[16];
} global_ctx_ppccdata_t;

extern "C" {
// C linkage keeps these names unmangled, so they can be looked up by plain name and cannot be
// overloaded.
ZUR_EXPORT global_ctx_ppccdata_t* export_api_get_ppcc_context(void);
ZUR_EXPORT std::mutex* export_api_get_ppcc_mutex(void);

ZUR_EXPORT void on_ppcc_algo_config(const counters_src_t* port, uint8_t slot,
                                    const ppcc_algo_config_reg_t* r);
ZUR_EXPORT void on_ppcc_algo_config_params(const counters_src_t* port, uint8_t slot,
                                           const ppcc_algo_config_params_reg_t* r);
// Takes no slot, because the node has one support record whose algos array spans the 16 slots. The
// entries pointer comes without a count.
ZUR_EXPORT void on_ppcc_algo_config_sup(const counters_src_t* port, const ppcc_algo_config_sup_reg_t* r,
                                        const ZUR_AlgoInfo* entries);
ZUR_EXPORT void on_ppcc_algo_counters(const counters_src_t* port, uint8_t slot,
                                      const ppcc_algo_counters_reg_t* r);
ZUR_EXPORT void on_ppcc_general_settings(const counters_src_t* port, const ppcc_general_settings_reg_t* r);
ZUR_EXPORT void on_ppcc_rp_parameters(const counters_src_t* port, const ppcc_rp_parameters_reg_t* r);
ZUR_EXPORT void on_ppcc_np_parameters(const counters_src_t* port, const ppcc_np_parameters_reg_t* r);
ZUR_EXPORT void on_ppcc_stats_query(const counters_src_t* port, const ppcc_stats_query_reg_t* r);

ZUR_EXPORT bool export_api_ppcc_data_dt_schema_callback(uint64_t node_guid, uint16_t port,
                                                        const uint8_t* schema_id, uint64_t timestamp,
                                                        uint32_t size, const void* buffer);
ZUR_EXPORT bool export_api_ppcc_data_dt_data_callback(uint64_t node_guid, uint16_t port,
                                                      const uint8_t* schema_id, uint64_t timestamp,
                                                      uint32_t size, const void* buffer);
}

bool ppcc_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider);
