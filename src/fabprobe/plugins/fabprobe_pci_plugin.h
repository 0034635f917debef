/*
 * Fixes the byte layouts and the ownership tree that the PCI code works with. A record is tiled
 * without gaps: the position key takes bytes 0 to 18, device data 19 to 133, and the four register
 * callbacks fill 134 to 164, 165 to 284, 285 to 516 and 517 to 608. Several of those ranges are
 * filled by block copies, so moving or resizing a field changes what the copies write. The context
 * owns the maps, and through them the records.
 */
#pragma once

// The PCI plug-in: one PCIInfo record per PCIe position (node GUID, PCIe
// node, depth, index), filled by the host's four register callbacks, with
// the node's device data copied in at write time, written as one event per
// record of the iteration into the "pci_info" source.
//
// Threads: the host's thread runs every entry but the transfer callbacks.
// The PCI mutex guards insertions, the host callbacks' writes, the write
// walk, the transfer callback and shutdown; readers lock it, then fetch the
// instance.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "counters/zur_api.h"
#include "fabprobe/export_api/fabprobe_export_api.h"
#include "fabprobe/export_api/fabprobe_host_records.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

#pragma pack(push, 1)
// Names one PCIe position. Its member order, depth, index, node, is the reverse of the record's,
// so it cannot be copied into a record as a block; update_src_info assigns the members singly.
typedef struct pci_src {
    uint64_t node_guid;
    uint8_t depth;
    uint8_t pcie_index;
    uint8_t pci_node;
} pci_src_t;
// 8 + 3 bytes. Without the packing the compiler would normally pad the struct to 16, and host and
// plug-in would disagree on it.
static_assert(sizeof(pci_src_t) == 11, "pci_src_t");

// One packed PCIInfo event record.
typedef struct collected_pci_data {
    // The stamp of the sweep that last refreshed the record, not the moment a register was read.
    // The export compares it with the context's timestamp for equality.
    uint64_t timestamp;                       // 0
    uint64_t node_guid;                       // 8
    uint8_t pci_node;                         // 16
    uint8_t pcie_index;                       // 17
    uint8_t depth;                            // 18
    // First byte of the device block. From here to switch_part_number the members must mirror
    // collected_pci_device_data_t, because they are overwritten as one block at export.
    char fw_version[32];                      // 19
    // Offset 51 is odd, as many are in this packed layout. Access members through the struct or
    // through byte copies; an ordinary uint16_t pointer to this one would be misaligned.
    uint16_t device_id;                       // 51
    uint8_t device_technology;                // 53
    char mvcr_sensor_name[10];                // 54
    char mtmp_sensor_name[10];                // 64
    double switch_voltage;                    // 74
    uint16_t switch_current;                  // 82
    // Whole units only, cut down from the host's reading and held within 0 to 65535.
    uint16_t switch_temperature;              // 84
    char switch_serial_number[26];            // 86
    char switch_part_number[22];              // 112
    // First field after the device block; from here to receiver_detect_result the values come from
    // on_pci_mpein.
    uint32_t capability_mask;                 // 134
    uint16_t link_speed_enabled;              // 138
    uint8_t link_width_enabled;               // 140
    uint16_t link_speed_active;               // 141
    uint8_t link_width_active;                // 143
    uint8_t lane0_physical_position;          // 144
    uint16_t num_of_vfs;                      // 145
    uint16_t num_of_pfs;                      // 147
    uint16_t bdf0;                            // 149
    uint8_t lane_reversal;                    // 151
    uint8_t port_type;                        // 152
    uint8_t pwr_status;                       // 153
    uint8_t max_payload_size;                 // 154
    uint8_t max_read_request_size;            // 155
    uint16_t pci_power;                       // 156
    uint16_t link_peer_max_speed;             // 158
    uint8_t port_state;                       // 160
    uint16_t device_status;                   // 161
    uint16_t receiver_detect_result;          // 163
    // The two halves below joined as high × 2^32 + low. The halves are stored low first, while the
    // source has high first, so they are assigned separately.
    uint64_t life_time_counter;               // 165
    uint32_t life_time_counter_low;           // 173
    uint32_t life_time_counter_high;          // 177
    // Start of eight u32 fields filled by one 32-byte copy, up to crc_error_tlp. Inserting a field
    // among them would shift all that follow it.
    uint32_t rx_errors;                       // 181
    uint32_t tx_errors;                       // 185
    uint32_t l0_to_recovery_eieos;            // 189
    uint32_t l0_to_recovery_ts;               // 193
    uint32_t l0_to_recovery_framing;          // 197
    uint32_t l0_to_recovery_retrain;          // 201
    uint32_t crc_error_dllp;                  // 205
    uint32_t crc_error_tlp;                   // 209
    uint64_t tx_overflow_buffer_pkt;          // 213
    uint64_t tx_overflow_buffer_marked_pkt;   // 221
    // Start of four u32 fields filled by one 16-byte copy.
    uint32_t outbound_stalled_reads;          // 229
    uint32_t outbound_stalled_writes;         // 233
    uint32_t outbound_stalled_reads_events;   // 237
    uint32_t outbound_stalled_writes_events;  // 241
    uint8_t effective_ber_coef;               // 245
    uint8_t effective_ber_magnitude;          // 246
    // Computed from the two bytes before it by pci_error_rate; it is not delivered by the host.
    double effective_ber_pci;                 // 247
    // Start of five u32 fields filled by one 20-byte copy, ending with l0_to_recovery.
    uint32_t time_since_last_clear_high;      // 255
    uint32_t time_since_last_clear_low;       // 259
    uint32_t fec_correctable_error_counter;   // 263
    uint32_t fec_uncorrectable_error_counter; // 267
    uint32_t l0_to_recovery;                  // 271
    uint8_t fber_coef;                        // 275
    uint8_t fber_magnitude;                   // 276
    double fber_pci;                          // 277
    // Start of 18 u32 fields filled by one 72-byte copy: this pair, then the sixteen lane error
    // counters.
    uint32_t life_time_counter_high_lanes;    // 285
    uint32_t life_time_counter_low_lanes;     // 289
    uint32_t error_counter_lane0;             // 293
    uint32_t error_counter_lane1;             // 297
    uint32_t error_counter_lane2;             // 301
    uint32_t error_counter_lane3;             // 305
    uint32_t error_counter_lane4;             // 309
    uint32_t error_counter_lane5;             // 313
    uint32_t error_counter_lane6;             // 317
    uint32_t error_counter_lane7;             // 321
    uint32_t error_counter_lane8;             // 325
    uint32_t error_counter_lane9;             // 329
    uint32_t error_counter_lane10;            // 333
    uint32_t error_counter_lane11;            // 337
    uint32_t error_counter_lane12;            // 341
    uint32_t error_counter_lane13;            // 345
    uint32_t error_counter_lane14;            // 349
    uint32_t error_counter_lane15;            // 353
    // on_pci_lanes addresses the lanes as this offset plus the lane number, so the sixteen bytes
    // must stay adjacent and in lane order. The magnitudes and the rates below follow the same
    // rule.
    uint8_t lane0_fber_coef;                  // 357
    uint8_t lane1_fber_coef;                  // 358
    uint8_t lane2_fber_coef;                  // 359
    uint8_t lane3_fber_coef;                  // 360
    uint8_t lane4_fber_coef;                  // 361
    uint8_t lane5_fber_coef;                  // 362
    uint8_t lane6_fber_coef;                  // 363
    uint8_t lane7_fber_coef;                  // 364
    uint8_t lane8_fber_coef;                  // 365
    uint8_t lane9_fber_coef;                  // 366
    uint8_t lane10_fber_coef;                 // 367
    uint8_t lane11_fber_coef;                 // 368
    uint8_t lane12_fber_coef;                 // 369
    uint8_t lane13_fber_coef;                 // 370
    uint8_t lane14_fber_coef;                 // 371
    uint8_t lane15_fber_coef;                 // 372
    uint8_t lane0_fber_magnitude;             // 373
    uint8_t lane1_fber_magnitude;             // 374
    uint8_t lane2_fber_magnitude;             // 375
    uint8_t lane3_fber_magnitude;             // 376
    uint8_t lane4_fber_magnitude;             // 377
    uint8_t lane5_fber_magnitude;             // 378
    uint8_t lane6_fber_magnitude;             // 379
    uint8_t lane7_fber_magnitude;             // 380
    uint8_t lane8_fber_magnitude;             // 381
    uint8_t lane9_fber_magnitude;             // 382
    uint8_t lane10_fber_magnitude;            // 383
    uint8_t lane11_fber_magnitude;            // 384
    uint8_t lane12_fber_magnitude;            // 385
    uint8_t lane13_fber_magnitude;            // 386
    uint8_t lane14_fber_magnitude;            // 387
    uint8_t lane15_fber_magnitude;            // 388
    // Eight bytes per lane: lane 15 is at 389 + 8 × 15 = 509.
    double fber_lane0;                        // 389
    double fber_lane1;                        // 397
    double fber_lane2;                        // 405
    double fber_lane3;                        // 413
    double fber_lane4;                        // 421
    double fber_lane5;                        // 429
    double fber_lane6;                        // 437
    double fber_lane7;                        // 445
    double fber_lane8;                        // 453
    double fber_lane9;                        // 461
    double fber_lane10;                       // 469
    double fber_lane11;                       // 477
    double fber_lane12;                       // 485
    double fber_lane13;                       // 493
    double fber_lane14;                       // 501
    double fber_lane15;                       // 509
    // Start of the 23 u32 fields that on_pci_timers copies in one go, up to the last byte of the
    // record.
    uint32_t life_time_counter_high_timers;   // 517
    uint32_t life_time_counter_low_timers;    // 521
    uint32_t time_to_boot_image_start;        // 525
    uint32_t time_to_link_image;              // 529
    uint32_t calibration_time;                // 533
    uint32_t time_to_first_perst;             // 537
    uint32_t time_to_detect_state;            // 541
    uint32_t time_to_l0;                      // 545
    uint32_t time_to_crs_en;                  // 549
    uint32_t time_to_plastic_image_start;     // 553
    uint32_t time_to_iron_image_start;        // 557
    uint32_t perst_handler;                   // 561
    uint32_t times_in_l1;                     // 565
    uint32_t times_in_l23;                    // 569
    uint32_t dl_down;                         // 573
    uint32_t config_cycle1usec;               // 577
    uint32_t config_cycle2to7usec;            // 581
    uint32_t config_cycle8to15usec;           // 585
    uint32_t config_cycle16to63usec;          // 589
    uint32_t config_cycle64usec;              // 593
    uint32_t correctable_err_msg_sent;        // 597
    uint32_t non_fatal_err_msg_sent;          // 601
    uint32_t fatal_err_msg_sent;              // 605
} collected_pci_data_t;

// The device data of a node: bytes 19 to 133 of a record.
typedef struct collected_pci_device_data {
    // Kept once per node and copied into each of its records when they are written. Member order
    // and types repeat those of the record, which no assertion checks one by one.
    char fw_version[32];
    uint16_t device_id;
    uint8_t device_technology;
    char mvcr_sensor_name[10];
    char mtmp_sensor_name[10];
    double switch_voltage;
    uint16_t switch_current;
    uint16_t switch_temperature;
    char switch_serial_number[26];
    char switch_part_number[22];
} collected_pci_device_data_t;
#pragma pack(pop)

static_assert(sizeof(collected_pci_data_t) == 609, "PCIInfo record is 609 bytes");
// Equals 134 - 19, the gap between fw_version and capability_mask, so the block copy ends exactly
// where the register fields begin.
static_assert(sizeof(collected_pci_device_data_t) == 115, "device data is 115 bytes");
static_assert(offsetof(collected_pci_data_t, fw_version) == 19 &&
              offsetof(collected_pci_data_t, capability_mask) == 134);
// Pins the doubles whose positions depend on the single-byte pairs and lane arrays before them.
static_assert(offsetof(collected_pci_data_t, effective_ber_pci) == 247 &&
              offsetof(collected_pci_data_t, fber_lane0) == 389);
// 605 + 4 is 609, which ties the end of the timers copy to the end of the record.
static_assert(offsetof(collected_pci_data_t, life_time_counter_high_timers) == 517 &&
              offsetof(collected_pci_data_t, fatal_err_msg_sent) == 605);

// The host's register records: only the listed offsets are read.
typedef struct pci_mpein {
    // Kept as raw bytes because the values are picked by offset; the highest one read is the
    // 16-bit field at 36.
    uint8_t bytes[38];
} pci_mpein_t;
typedef struct pci_mpcnt {
    // The highest byte read is 97, the magnitude that belongs to fber_coef.
    uint8_t bytes[98];
} pci_mpcnt_t;
typedef struct pci_timers {
    // Copied whole, so its size must equal the 92 bytes the record has left from offset 517.
    uint8_t bytes[92];
} pci_timers_t;
typedef struct pci_lanes {
    // 72 bytes of counters followed by sixteen pairs of coefficient and magnitude: 72 + 32 = 104.
    uint8_t bytes[104];
} pci_lanes_t;

namespace pci {
// The levels hold raw pointers and free nothing themselves. Erasing an entry or destroying a map
// by hand would leak what it points to; destroy_pci_info_context does the full release.
typedef std::map<uint8_t, collected_pci_data_t*> IdxToPCIData;
typedef std::map<uint8_t, IdxToPCIData*> DepthToIdx;
typedef std::map<uint8_t, DepthToIdx*> NodeToDepth;
// std::map keeps its keys sorted, so the export visits nodes by ascending GUID, then node, depth
// and index.
typedef std::map<uint64_t, NodeToDepth*> GuidToPortsData;
// Separate from the position tree, so device data can be stored for a node that has no position
// record yet.
typedef std::map<uint64_t, collected_pci_device_data_t*> GuidToDeviceData;
} // namespace pci

typedef struct pci_info_context {
    // Allocated with calloc and released with free, so no constructor or destructor runs for it.
    // Members must therefore be plain data or pointers, which is why both maps are held by
    // pointer.
    zur_api_params_t* params;
    zur_api_provider_t* provider;
    zur_api_context_t* context;
    // The destination for records received by transfer, cloned from context. It stays null unless
    // the receiver is enabled, and is set only after the instance has been published.
    zur_api_context_t* dt_receiver_context;
    // The current sweep's stamp, copied into each record a register callback touches. It goes back
    // to 0 when the cached data is reset after an export.
    uint64_t timestamp;
    pci::GuidToPortsData* guid_to_ports_data;
    pci::GuidToDeviceData* guid_to_device_data;
    // Shared with the transfer registration and then handed to AcceptSchema for each data message,
    // so it has to live as long as the context does.
    uint8_t schema_id[16];
} pci_info_context_t;

extern "C" {
// Returns null before initialisation and after shutdown, so the result has to be tested each time.
ZUR_EXPORT pci_info_context_t* export_api_get_pci_context(void);
ZUR_EXPORT std::mutex* export_api_get_pci_mutex(void);

// The four register entries share one contract: a null argument is ignored, and otherwise the
// position's record is created if needed, stamped and partly overwritten. They lock the mutex
// themselves, so the caller must not hold it.
ZUR_EXPORT void on_pci_mpein(const pci_src_t* src, const pci_mpein_t* record);
ZUR_EXPORT void on_pci_mpcnt(const pci_src_t* src, const pci_mpcnt_t* record);
ZUR_EXPORT void on_pci_timers(const pci_src_t* src, const pci_timers_t* record);
ZUR_EXPORT void on_pci_lanes(const pci_src_t* src, const pci_lanes_t* record);
// The switch entries are keyed by GUID alone. They stamp no record, so a node with device data but
// no refreshed position produces no event.
ZUR_EXPORT void on_pci_switch_mvcr(uint64_t node_guid, const port_info_mvcr_t* mvcr);
ZUR_EXPORT void on_pci_switch_temperature(uint64_t node_guid, const port_info_mtmp_t* mtmp);
ZUR_EXPORT void on_pci_switch_general(uint64_t node_guid, const msgi_reg* msgi);

ZUR_EXPORT bool export_api_pci_info_dt_schema_callback(uint64_t node_guid, uint16_t port,
                                                       const uint8_t* schema_id, uint64_t timestamp,
                                                       uint32_t size, const void* buffer);
// Returns false without an instance or when the schema is not accepted; otherwise the result is
// that of the copy into the clone.
ZUR_EXPORT bool export_api_pci_info_dt_data_callback(uint64_t node_guid, uint16_t port,
                                                     const uint8_t* schema_id, uint64_t timestamp,
                                                     uint32_t size, const void* buffer);
}

// Has external linkage but is used as a callback: init_pci_plugin hands it to CreateProvider.
bool pci_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider);
// c × 10^-m, 0.0 when either is 0.
double pci_error_rate(uint8_t coefficient, uint8_t magnitude);
