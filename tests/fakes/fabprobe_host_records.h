/*
 * Fixes the sizes and byte offsets of the records that the script host passes to the data
 * plug-ins' callbacks. Packing to one byte removes all padding, so a multi-byte member may sit at
 * an odd offset and the order and width of the members alone decide the layout. The script code
 * uses most of these structs only for their sizeof and writes the fields into raw buffers; the
 * sensor handle and the PCIe position are filled in as real objects. The assertions stop the build
 * when a size or a checked offset moves.
 */
#pragma once

// The diagnostics tool's records for the cable, switch and PCI data
// plug-ins, laid out byte for byte as the library reads them. Written from
// the offsets the library reads, independently of the library's own
// declarations; the bytes it does not read are the host's (reserved here).

#include <cstddef>
#include <cstdint>

namespace fabsweep {

#pragma pack(push, 1)

// Cable information (883 bytes read).
struct HostCableRecord {
    // Five texts of 32 bytes fill offsets 0 to 159, so the single-byte lengths begin at 160.
    char Vendor[32];
    char vendor_oui[32];
    char PN[32];
    char SN[32];
    char Rev[32];
    uint8_t smf_length, LengthOM5, LengthOM4, LengthOM3, LengthOM2, LengthOM1, LengthCopperOrActive,
        Identifier;
    char cable_identifier[16];
    uint8_t Connector, Type;
    uint16_t ib_compliance_code;
    char length[32];
    char length_by_prtl[32];
    char length_by_reg[32];
    char cable_type[80];
    char SupportedSpeedDesc[40];
    char Temperature[32];
    uint8_t PowerClass;
    // Lies at offset 437, right after the one-byte PowerClass at 436. Natural alignment would move
    // it to 440 and shift everything behind it.
    uint32_t nbr_250;
    uint8_t CDREnableTxRx, tx_cdr_enable, rx_cdr_enable;
    char cable_tx_equalization[24];
    char cable_rx_amp[24];
    char OutputEmp[24];
    char cable_rx_emphasis[16];
    char cable_rx_post_emphasis[16];
    char fw_version[40];
    uint8_t attenuation[6]; // 2.5g, 5g, 7g, 12g, 25g, mi_rx_power_type
    // Three arrays of eight floats take 96 bytes, from 594 up to the flags at 690.
    float rx_power_lane[8];
    float tx_bias_lane[8];
    float tx_power_lane[8];
    uint8_t flags[77]; // latched losses, alarms and warnings
    // The 77 flag bytes end at 767, so this value is unaligned as well.
    uint32_t diag_supply_voltage;
    uint8_t transmitter_technology[6];
    char temperature_high_th[8];
    char temperature_low_th[8];
    char WarnTemperatureHighThresh[8];
    char WarnTemperatureLowThresh[8];
    uint32_t voltage_high_th, voltage_low_th, WarnVoltageHighThresh, WarnVoltageLowThresh;
    uint16_t rx_power_high_th, rx_power_low_th, tx_power_high_th, tx_power_low_th;
    float tx_bias_high_th, tx_bias_low_th;
    char date_code[16];
    char Lot[16];
    uint8_t equalization[6];
    float max_power;
};
static_assert(sizeof(HostCableRecord) == 883);
// The total size alone would not notice two members swapped or bytes moved from one text to
// another. These offsets pin points along the record, so a mistake is narrowed down to one
// stretch.
static_assert(offsetof(HostCableRecord, length) == 188 && offsetof(HostCableRecord, Temperature) == 404);
static_assert(offsetof(HostCableRecord, rx_power_lane) == 594 && offsetof(HostCableRecord, flags) == 690);
static_assert(offsetof(HostCableRecord, temperature_high_th) == 777 && offsetof(HostCableRecord, Lot) == 857);

// Module record (41 bytes), in the order of the fields it fills.
struct HostModuleRecord {
    uint8_t cable_vendor, ib_width;
    uint16_t wavelength;
    uint8_t ethernet_compliance_code, cable_breakout, tx_cdr_cap, rx_cdr_cap, memory_map_rev;
    // Starts at offset 9, after two bytes, a 16-bit value and five more bytes.
    uint16_t wavelength_tolerance;
    uint8_t module_st;
    // One byte per lane at offsets 12 to 19, which puts rx_output_valid at 20 as asserted below.
    uint8_t dp_st_lane[8];
    uint8_t rx_output_valid, active_set_host_compliance_code, active_set_media_compliance_code,
        tx_input_freq_sync, error_code, did_cap, cdr_vendor;
    uint16_t max_fiber_length;
    uint8_t laser_restriction;
    uint16_t laser_status;
    uint8_t laser_enabled, laser_fsm_manager;
    uint32_t module_production_test_revision_lsb;
    uint8_t module_production_test_revision_msb, els_oper_state, els_laser_fault_state;
};
static_assert(sizeof(HostModuleRecord) == 41 && offsetof(HostModuleRecord, rx_output_valid) == 20);

// Module flags record (23 bytes).
struct HostModuleFlagsRecord {
    // All members are single bytes, so a field's offset is simply its position in this list:
    // dp_fw_fault is 0 and rx_power_lo_war is 22.
    uint8_t dp_fw_fault, mod_fw_fault, tx_fault, rx_output_valid_change, temperature_alarm_and_warning,
        voltage_alarm_and_warning, tx_los, tx_cdr_lol, tx_ad_eq_fault, tx_power_hi_al, tx_power_lo_al,
        tx_power_hi_war, tx_power_lo_war, tx_bias_hi_al, tx_bias_lo_al, tx_bias_hi_war, tx_bias_lo_war,
        rx_los, rx_cdr_lol, rx_power_hi_al, rx_power_lo_al, rx_power_hi_war, rx_power_lo_war;
};
static_assert(sizeof(HostModuleFlagsRecord) == 23);

// The sensor handle of the switch callbacks.
struct HostSensor {
    // Packing matters here: with default alignment the handle would grow from 9 to 16 bytes.
    uint64_t node_guid;
    uint8_t sensor_index;
};
static_assert(sizeof(HostSensor) == 9);

// MTMP: temperatures in eighths of a degree, the name in two parts.
struct HostMtmp {
    uint8_t reserved0[2];
    // At offset 2, after the reserved bytes. 45 degrees is stored as 360.
    uint16_t temperature;
    uint16_t max_temperature;
    uint8_t reserved1[8];
    // The two parts touch, at 14 to 18 and 19 to 23, so a name longer than five characters has to
    // be split between them.
    char name_part1[5];
    char name_part2[5];
};
static_assert(sizeof(HostMtmp) == 24 && offsetof(HostMtmp, name_part1) == 14 &&
              offsetof(HostMtmp, name_part2) == 19);

// MVCR: voltage in hundredths of a volt.
struct HostMvcr {
    uint8_t reserved0[2];
    // 12 volts is stored as 1200.
    uint16_t voltage;
    uint16_t current;
    uint8_t reserved1[2];
    char sensor_name[8];
};
static_assert(sizeof(HostMvcr) == 16 && offsetof(HostMvcr, sensor_name) == 8);

// MSGI.
struct HostMsgi {
    // Offsets are running sums of the text lengths: 25 puts the part number at 25, 21 more the
    // revision at 46, and 10 more the product name at 56.
    char serial_number[25];
    char part_number[21];
    char revision[10];
    char product_name[66];
};
static_assert(sizeof(HostMsgi) == 122 && offsetof(HostMsgi, revision) == 46 &&
              offsetof(HostMsgi, product_name) == 56);

// Switch information.
struct HostSwitchInfo {
    uint16_t random_fdb_cap, linear_fdb_cap, linear_fdb_top, mcast_fdb_cap;
    uint8_t optimized_slvl_mapping, port_state_change, life_time_value, def_mcast_not_pri_port,
        def_mcast_pri_port, def_port;
    // Four 16-bit values and six bytes come first, which gives offset 14. The five single bytes at
    // the end make the size odd, 25.
    uint16_t part_enf_cap, lids_per_port, mcast_fdb_top;
    uint8_t enp0, filter_raw_outb_cap, filter_raw_inb_cap, outb_enf_cap, inb_enf_cap;
};
static_assert(sizeof(HostSwitchInfo) == 25 && offsetof(HostSwitchInfo, part_enf_cap) == 14);

// sw_network_t: one management address.
struct HostSwitchNetwork {
    uint8_t type;
    uint8_t ip_version;
    char ip[48];
    char netmask[48];
};
static_assert(sizeof(HostSwitchNetwork) == 98);

// MSPS: two blocks of 36 bytes, one per power supply.
struct HostPowerSupply {
    // Six status bytes place power_consumption at offset 6.
    uint8_t ac_status, dc_status, alert, present, fan, temperature;
    uint16_t power_consumption;
    uint8_t power_cap;
    uint8_t serial_present;
    char serial_number[25];
    // Brings the block from 35 to 36 bytes. As the blocks form an array, the second supply's
    // fields lie exactly 36 bytes after the first's, for example its serial number at 46 instead
    // of 10.
    uint8_t reserved;
};
struct HostMsps {
    HostPowerSupply supply[2];
};
static_assert(sizeof(HostPowerSupply) == 36 && sizeof(HostMsps) == 72);

// pci_src_t: one PCIe position.
struct HostPciSource {
    // The GUID and three position bytes make 11 bytes with no tail padding.
    uint64_t node_guid;
    uint8_t depth;
    uint8_t pcie_index;
    uint8_t pci_node;
};
static_assert(sizeof(HostPciSource) == 11);

// The reserved bytes hold offsets open: without reserved2 at 27, pci_power would move from 28 to
// 27.
struct HostMpein {
    uint8_t reserved0[4];
    uint32_t capability_mask;
    uint16_t link_speed_enabled;
    uint8_t link_width_enabled;
    uint8_t reserved1;
    uint16_t link_speed_active;
    uint8_t link_width_active;
    uint8_t lane0_physical_position;
    uint16_t num_of_vfs, num_of_pfs, bdf0;
    uint8_t lane_reversal, port_type, pwr_status, max_payload_size, max_read_request_size;
    uint8_t reserved2;
    uint16_t pci_power, link_peer_max_speed;
    uint8_t port_state;
    uint8_t reserved3;
    uint16_t device_status, receiver_detect_result;
};
static_assert(sizeof(HostMpein) == 38 && offsetof(HostMpein, pci_power) == 28 &&
              offsetof(HostMpein, device_status) == 34);

struct HostMpcnt {
    // A 64-bit count is split into two 32-bit fields, high half first, so a script has to set both
    // for a value above 32 bits.
    uint32_t life_time_counter_high, life_time_counter_low;
    uint32_t rx_errors, tx_errors;
    uint32_t l0_to_recovery_eieos, l0_to_recovery_ts, l0_to_recovery_framing, l0_to_recovery_retrain;
    uint32_t crc_error_dllp, crc_error_tlp;
    uint64_t tx_overflow_buffer_pkt;
    uint32_t outbound_stalled_reads, outbound_stalled_writes, outbound_stalled_reads_events,
        outbound_stalled_writes_events;
    uint64_t tx_overflow_buffer_marked_pkt;
    uint8_t effective_ber_coef, effective_ber_magnitude;
    // Fills 74 and 75, so that the time since the last clear starts at 76.
    uint8_t reserved[2];
    uint32_t time_since_last_clear_high, time_since_last_clear_low;
    uint32_t fec_correctable_error_counter, fec_uncorrectable_error_counter, l0_to_recovery;
    // Two trailing bytes end the record at 98; default alignment would pad it to 104 because of
    // the 64-bit members.
    uint8_t fber_coef, fber_magnitude;
};
static_assert(sizeof(HostMpcnt) == 98 && offsetof(HostMpcnt, tx_overflow_buffer_marked_pkt) == 64 &&
              offsetof(HostMpcnt, time_since_last_clear_high) == 76 && offsetof(HostMpcnt, fber_coef) == 96);

struct HostPciTimers {
    uint32_t life_time_counter_high, life_time_counter_low;
    // Entry i lies at offset 8 + 4i, so the last one, 20, is at 88 and the record ends at 92.
    uint32_t values[21]; // time_to_boot_image_start ... fatal_err_msg_sent
};
static_assert(sizeof(HostPciTimers) == 92);

struct HostPciLanes {
    uint32_t life_time_counter_high, life_time_counter_low;
    uint32_t error_counter_lane[16];
    // Pairs are stored lane by lane, not as two separate arrays. Lane i has its error counter at 8
    // + 4i and its pair at 72 + 2i; for lane 15 that is 68 and 102.
    struct {
        uint8_t coef;
        uint8_t magnitude;
    } fber_lane[16];
};
static_assert(sizeof(HostPciLanes) == 104 && offsetof(HostPciLanes, fber_lane) == 72);

#pragma pack(pop)

} // namespace fabsweep
