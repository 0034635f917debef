/*
 * Describes the fields of the switch and PCI records as constant tables, so that code holding a
 * record and a row can find a value by offset and type. The macros derive each row's name, offset
 * and text size from the record type itself; the value type is written by hand. One array exists
 * per record type, and each getter wraps its array with the row count through table(). Nothing
 * here reads a record or changes at run time.
 */
#include "fabprobe/direct_csv/field_tables.h"

#include <cstddef>
#include <iterator>

#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

namespace zur::direct_csv {

namespace {

// Offsets come from the plug-ins' own record types, so a layout change
// there cannot leave these tables behind.
#define ZUR_FIELD(T, f, type)                                                                                \
    counter_data                                                                                             \
    {                                                                                                        \
#f, "", static_cast < uint32_t>(offsetof(T, f)), type, 0, 1                                          \
    }
// The last value is the whole array size of the member, terminator space included: a char[16]
// member gives 16. sizeof does not evaluate T{}, so no record is built. The member must be an
// array, since a pointer would give the pointer's size, and it must stay below 65536 bytes to fit
// uint16_t.
#define ZUR_TEXT(T, f)                                                                                       \
    counter_data                                                                                             \
    {                                                                                                        \
#f, "", static_cast < uint32_t>(offsetof(T, f)), VAR_TYPE_CHAR_ARRAY, 0,                             \
            static_cast < uint16_t>(sizeof(T{}.f))                                                           \
    }
// Puts timestamp and node_guid at the front of a switch table, so T needs both members, each 64
// bits wide. It expands to two rows without a trailing comma; the table adds that itself.
#define ZUR_SWITCH_HEAD(T) ZUR_FIELD(T, timestamp, VAR_TYPE_U64), ZUR_FIELD(T, node_guid, VAR_TYPE_U64)

using Temp = switch_temperature_t;
// offsetof follows a member that moves, but the type in the row does not follow a member whose
// type changes. If temperature became 32 bits wide, VAR_TYPE_U16 here would still compile and
// describe only part of it, so the record and the row have to be edited together. This holds for
// the tables below as well.
const counter_data kTemperature[] = {
    ZUR_SWITCH_HEAD(Temp),
    ZUR_FIELD(Temp, sensor_index, VAR_TYPE_U8),
    ZUR_TEXT(Temp, mtmp_sensor_name),
    ZUR_FIELD(Temp, temperature, VAR_TYPE_U16),
    ZUR_FIELD(Temp, max_temperature, VAR_TYPE_U16),
};

using Fan = switch_fan_t;
// Three separate 16-bit speeds belong to one sensor_index; each has its own member and row, so
// none is derived from another.
const counter_data kFan[] = {
    ZUR_SWITCH_HEAD(Fan),
    ZUR_FIELD(Fan, sensor_index, VAR_TYPE_U8),
    ZUR_FIELD(Fan, fan_speed, VAR_TYPE_U16),
    ZUR_FIELD(Fan, fan_speed_f1_managed, VAR_TYPE_U16),
    ZUR_FIELD(Fan, fan_speed_f2_managed, VAR_TYPE_U16),
};

using Power = switch_power_t;
// The two groups of readings differ in type: current is a 16-bit integer while current_managed is
// a double, and voltage is a double in both. Copying a row from one group to the other therefore
// needs a look at the record. feed_managed is text, although its neighbours are numbers.
const counter_data kPower[] = {
    ZUR_SWITCH_HEAD(Power),
    ZUR_FIELD(Power, sensor_index, VAR_TYPE_U8),
    ZUR_TEXT(Power, mvcr_sensor_name),
    ZUR_FIELD(Power, voltage, VAR_TYPE_DOUBLE),
    ZUR_FIELD(Power, current, VAR_TYPE_U16),
    ZUR_TEXT(Power, feed_managed),
    ZUR_FIELD(Power, voltage_managed, VAR_TYPE_DOUBLE),
    ZUR_FIELD(Power, power_managed, VAR_TYPE_DOUBLE),
    ZUR_FIELD(Power, current_managed, VAR_TYPE_DOUBLE),
    ZUR_FIELD(Power, capacity_managed, VAR_TYPE_DOUBLE),
};

using Psu = switch_power_supplies_t;
// psu_idx takes the place that sensor_index has in the sensor tables. The two power fields have
// different widths, 16 bits for power_consumption and 8 for power_cap, so they cannot share a
// type.
const counter_data kPowerSupplies[] = {
    ZUR_SWITCH_HEAD(Psu),
    ZUR_FIELD(Psu, psu_idx, VAR_TYPE_U8),
    ZUR_TEXT(Psu, serial_number_psu),
    ZUR_FIELD(Psu, ac_status, VAR_TYPE_U8),
    ZUR_FIELD(Psu, dc_status, VAR_TYPE_U8),
    ZUR_FIELD(Psu, alert_psu, VAR_TYPE_U8),
    ZUR_FIELD(Psu, present_psu, VAR_TYPE_U8),
    ZUR_FIELD(Psu, fan_psu, VAR_TYPE_U8),
    ZUR_FIELD(Psu, temp_psu, VAR_TYPE_U8),
    ZUR_FIELD(Psu, power_consumption, VAR_TYPE_U16),
    ZUR_FIELD(Psu, power_cap, VAR_TYPE_U8),
    ZUR_FIELD(Psu, snp, VAR_TYPE_U8),
};

using Total = switch_total_power_managed_t;
// There is no index row: beyond the two head rows the record contributes a single value, which
// makes three rows in all.
const counter_data kTotalPower[] = {
    ZUR_SWITCH_HEAD(Total),
    ZUR_FIELD(Total, total_power_managed, VAR_TYPE_DOUBLE),
};

using General = sw_general_info_t;
// This table has no index row either. Its four text rows each carry their own array size, so
// serial_number and product_name may differ in length without a change here. The capacity and top
// fields are 16 bits wide and most of the flags and port fields 8, which is why the types
// alternate along the list.
const counter_data kGeneral[] = {
    ZUR_SWITCH_HEAD(General),
    ZUR_TEXT(General, serial_number),
    ZUR_TEXT(General, part_number),
    ZUR_TEXT(General, revision),
    ZUR_TEXT(General, product_name),
    ZUR_FIELD(General, random_fdb_cap, VAR_TYPE_U16),
    ZUR_FIELD(General, linear_fdb_cap, VAR_TYPE_U16),
    ZUR_FIELD(General, linear_fdb_top, VAR_TYPE_U16),
    ZUR_FIELD(General, mcast_fdb_cap, VAR_TYPE_U16),
    ZUR_FIELD(General, optimized_slvl_mapping, VAR_TYPE_U8),
    ZUR_FIELD(General, port_state_change, VAR_TYPE_U8),
    ZUR_FIELD(General, life_time_value, VAR_TYPE_U8),
    ZUR_FIELD(General, def_mcast_not_pri_port, VAR_TYPE_U8),
    ZUR_FIELD(General, def_mcast_pri_port, VAR_TYPE_U8),
    ZUR_FIELD(General, def_port, VAR_TYPE_U8),
    ZUR_FIELD(General, part_enf_cap, VAR_TYPE_U16),
    ZUR_FIELD(General, lids_per_port, VAR_TYPE_U16),
    ZUR_FIELD(General, mcast_fdb_top, VAR_TYPE_U16),
    ZUR_FIELD(General, enp0, VAR_TYPE_U8),
    ZUR_FIELD(General, filter_raw_outb_cap, VAR_TYPE_U8),
    ZUR_FIELD(General, filter_raw_inb_cap, VAR_TYPE_U8),
    ZUR_FIELD(General, outb_enf_cap, VAR_TYPE_U8),
    ZUR_FIELD(General, inb_enf_cap, VAR_TYPE_U8),
};

using Network = switch_network_t;
// One member is itself called type, like the last parameter of ZUR_FIELD. That works because macro
// arguments are substituted once: the row's name becomes "type", offsetof sees the member, and
// VAR_TYPE_U8 fills the type slot. ip and netmask are described as text, not as packed numbers.
const counter_data kNetwork[] = {
    ZUR_SWITCH_HEAD(Network), ZUR_FIELD(Network, idx, VAR_TYPE_U8), ZUR_FIELD(Network, type, VAR_TYPE_U8),
    ZUR_TEXT(Network, ip),    ZUR_TEXT(Network, netmask),
};

// Fixes the record type for the long list below. The field name passes through one more macro
// before it is turned into text, so a macro with the same name as a field would be expanded first
// and change the row.
#define PCI_ROW(f, type) ZUR_FIELD(collected_pci_data_t, f, type)
#define PCI_TEXT(f) ZUR_TEXT(collected_pci_data_t, f)
// Lane rows are grouped by kind, not by lane, with 16 rows in each group. For lane 3,
// error_counter_lane3 is followed 16 rows later by lane3_fber_coef, after 32 by
// lane3_fber_magnitude and after 48 by fber_lane3; note that the lane number moves within the
// name. Values with a high and a low half have one 32-bit row for each half, and joining them is
// left to the reader of the rows. A coefficient and its magnitude are likewise separate 8-bit rows
// beside the double.
const counter_data kPci[] = {
    PCI_ROW(timestamp, VAR_TYPE_U64),
    PCI_ROW(node_guid, VAR_TYPE_U64),
    PCI_ROW(pci_node, VAR_TYPE_U8),
    PCI_ROW(pcie_index, VAR_TYPE_U8),
    PCI_ROW(depth, VAR_TYPE_U8),
    PCI_TEXT(fw_version),
    PCI_ROW(device_id, VAR_TYPE_U16),
    PCI_ROW(device_technology, VAR_TYPE_U8),
    PCI_TEXT(mvcr_sensor_name),
    PCI_TEXT(mtmp_sensor_name),
    PCI_ROW(switch_voltage, VAR_TYPE_DOUBLE),
    PCI_ROW(switch_current, VAR_TYPE_U16),
    PCI_ROW(switch_temperature, VAR_TYPE_U16),
    PCI_TEXT(switch_serial_number),
    PCI_TEXT(switch_part_number),
    PCI_ROW(capability_mask, VAR_TYPE_U32),
    PCI_ROW(link_speed_enabled, VAR_TYPE_U16),
    PCI_ROW(link_width_enabled, VAR_TYPE_U8),
    PCI_ROW(link_speed_active, VAR_TYPE_U16),
    PCI_ROW(link_width_active, VAR_TYPE_U8),
    PCI_ROW(lane0_physical_position, VAR_TYPE_U8),
    PCI_ROW(num_of_vfs, VAR_TYPE_U16),
    PCI_ROW(num_of_pfs, VAR_TYPE_U16),
    PCI_ROW(bdf0, VAR_TYPE_U16),
    PCI_ROW(lane_reversal, VAR_TYPE_U8),
    PCI_ROW(port_type, VAR_TYPE_U8),
    PCI_ROW(pwr_status, VAR_TYPE_U8),
    PCI_ROW(max_payload_size, VAR_TYPE_U8),
    PCI_ROW(max_read_request_size, VAR_TYPE_U8),
    PCI_ROW(pci_power, VAR_TYPE_U16),
    PCI_ROW(link_peer_max_speed, VAR_TYPE_U16),
    PCI_ROW(port_state, VAR_TYPE_U8),
    PCI_ROW(device_status, VAR_TYPE_U16),
    PCI_ROW(receiver_detect_result, VAR_TYPE_U16),
    PCI_ROW(life_time_counter, VAR_TYPE_U64),
    PCI_ROW(life_time_counter_low, VAR_TYPE_U32),
    PCI_ROW(life_time_counter_high, VAR_TYPE_U32),
    PCI_ROW(rx_errors, VAR_TYPE_U32),
    PCI_ROW(tx_errors, VAR_TYPE_U32),
    PCI_ROW(l0_to_recovery_eieos, VAR_TYPE_U32),
    PCI_ROW(l0_to_recovery_ts, VAR_TYPE_U32),
    PCI_ROW(l0_to_recovery_framing, VAR_TYPE_U32),
    PCI_ROW(l0_to_recovery_retrain, VAR_TYPE_U32),
    PCI_ROW(crc_error_dllp, VAR_TYPE_U32),
    PCI_ROW(crc_error_tlp, VAR_TYPE_U32),
    PCI_ROW(tx_overflow_buffer_pkt, VAR_TYPE_U64),
    PCI_ROW(tx_overflow_buffer_marked_pkt, VAR_TYPE_U64),
    PCI_ROW(outbound_stalled_reads, VAR_TYPE_U32),
    PCI_ROW(outbound_stalled_writes, VAR_TYPE_U32),
    PCI_ROW(outbound_stalled_reads_events, VAR_TYPE_U32),
    PCI_ROW(outbound_stalled_writes_events, VAR_TYPE_U32),
    PCI_ROW(effective_ber_coef, VAR_TYPE_U8),
    PCI_ROW(effective_ber_magnitude, VAR_TYPE_U8),
    PCI_ROW(effective_ber_pci, VAR_TYPE_DOUBLE),
    PCI_ROW(time_since_last_clear_high, VAR_TYPE_U32),
    PCI_ROW(time_since_last_clear_low, VAR_TYPE_U32),
    PCI_ROW(fec_correctable_error_counter, VAR_TYPE_U32),
    PCI_ROW(fec_uncorrectable_error_counter, VAR_TYPE_U32),
    PCI_ROW(l0_to_recovery, VAR_TYPE_U32),
    PCI_ROW(fber_coef, VAR_TYPE_U8),
    PCI_ROW(fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(fber_pci, VAR_TYPE_DOUBLE),
    PCI_ROW(life_time_counter_high_lanes, VAR_TYPE_U32),
    PCI_ROW(life_time_counter_low_lanes, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane0, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane1, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane2, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane3, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane4, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane5, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane6, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane7, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane8, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane9, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane10, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane11, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane12, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane13, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane14, VAR_TYPE_U32),
    PCI_ROW(error_counter_lane15, VAR_TYPE_U32),
    PCI_ROW(lane0_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane1_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane2_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane3_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane4_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane5_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane6_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane7_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane8_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane9_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane10_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane11_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane12_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane13_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane14_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane15_fber_coef, VAR_TYPE_U8),
    PCI_ROW(lane0_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane1_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane2_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane3_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane4_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane5_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane6_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane7_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane8_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane9_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane10_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane11_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane12_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane13_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane14_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(lane15_fber_magnitude, VAR_TYPE_U8),
    PCI_ROW(fber_lane0, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane1, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane2, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane3, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane4, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane5, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane6, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane7, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane8, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane9, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane10, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane11, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane12, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane13, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane14, VAR_TYPE_DOUBLE),
    PCI_ROW(fber_lane15, VAR_TYPE_DOUBLE),
    PCI_ROW(life_time_counter_high_timers, VAR_TYPE_U32),
    PCI_ROW(life_time_counter_low_timers, VAR_TYPE_U32),
    PCI_ROW(time_to_boot_image_start, VAR_TYPE_U32),
    PCI_ROW(time_to_link_image, VAR_TYPE_U32),
    PCI_ROW(calibration_time, VAR_TYPE_U32),
    PCI_ROW(time_to_first_perst, VAR_TYPE_U32),
    PCI_ROW(time_to_detect_state, VAR_TYPE_U32),
    PCI_ROW(time_to_l0, VAR_TYPE_U32),
    PCI_ROW(time_to_crs_en, VAR_TYPE_U32),
    PCI_ROW(time_to_plastic_image_start, VAR_TYPE_U32),
    PCI_ROW(time_to_iron_image_start, VAR_TYPE_U32),
    PCI_ROW(perst_handler, VAR_TYPE_U32),
    PCI_ROW(times_in_l1, VAR_TYPE_U32),
    PCI_ROW(times_in_l23, VAR_TYPE_U32),
    PCI_ROW(dl_down, VAR_TYPE_U32),
    PCI_ROW(config_cycle1usec, VAR_TYPE_U32),
    PCI_ROW(config_cycle2to7usec, VAR_TYPE_U32),
    PCI_ROW(config_cycle8to15usec, VAR_TYPE_U32),
    PCI_ROW(config_cycle16to63usec, VAR_TYPE_U32),
    PCI_ROW(config_cycle64usec, VAR_TYPE_U32),
    PCI_ROW(correctable_err_msg_sent, VAR_TYPE_U32),
    PCI_ROW(non_fatal_err_msg_sent, VAR_TYPE_U32),
    PCI_ROW(fatal_err_msg_sent, VAR_TYPE_U32),
};

// Takes the array by reference so that N is deduced from it: kTotalPower gives 3, and a row added
// to a table is counted without another edit. A plain pointer does not bind to this parameter, so
// a table cannot lose its length on the way.
template <size_t N> FieldTable table(const counter_data (&rows)[N])
{
    return FieldTable{rows, N};
}

} // namespace

// The rows have static storage and are const, so their addresses hold for the whole run and
// reading them needs no lock. The same goes for the other getters.
FieldTable getSwitchTemperatureMeta()
{
    return table(kTemperature);
}
FieldTable getSwitchFanMeta()
{
    return table(kFan);
}
FieldTable getSwitchPowerMeta()
{
    return table(kPower);
}
FieldTable getSwitchPowerSuppliesMeta()
{
    return table(kPowerSupplies);
}
// Callers that loop over the tables must not expect an index row in this one or in the general
// table; the other switch tables have it in third place.
FieldTable getSwitchTotalPowerManagedMeta()
{
    return table(kTotalPower);
}
FieldTable getSwitchGeneralMeta()
{
    return table(kGeneral);
}
FieldTable getSwitchNetworkMeta()
{
    return table(kNetwork);
}
// The PCI table also begins with timestamp and node_guid, spelled out there instead of coming from
// the switch macro, so a change to that macro does not reach it.
FieldTable getPciInfoMeta()
{
    return table(kPci);
}

} // namespace zur::direct_csv
