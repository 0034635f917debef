#!/usr/bin/python3
"""Layout golden of the data plug-ins' event types, typed from the record
tables (not from the library's code), compared with the schema files.

Usage: data_plugin_layouts.py <schema folder>
Every type of the table must be found in exactly one schema file of the
folder with the same size, fields in order (name, type name, offset, array
length) and index fields in order. Exit status 0 when all match; the
differences are printed otherwise.
"""
import glob
import json
import sys

SIZES = {"uint8_t": 1, "uint16_t": 2, "uint32_t": 4, "uint64_t": 8, "timestamp": 8, "float": 4, "double": 8,
         "char": 1}


def lanes(pattern, count, start=0):
    return [pattern % i for i in range(start, start + count)]


def build(rows):
    """rows: (offset or None, type, [names], text width). Offsets given are
    checked against the running offset, so a row typed wrong shows."""
    fields, at = [], 0
    for offset, type_name, names, width in rows:
        if offset is not None and offset != at:
            raise SystemExit("table error: %s at %d, expected %d" % (names[0], at, offset))
        for name in names:
            fields.append((name, type_name, at, width))
            at += SIZES[type_name] * width
    return fields, at


U8, U16, U32, U64, TS, F, D, C = "uint8_t", "uint16_t", "uint32_t", "uint64_t", "timestamp", "float", "double", "char"


def cable():
    flags_1059 = ["dp_fw_fault", "mod_fw_fault", "tx_fault", "rx_output_valid_change",
                  "temperature_alarm_and_warning", "voltage_alarm_and_warning", "tx_los", "tx_cdr_lol",
                  "tx_ad_eq_fault", "tx_power_hi_al", "tx_power_lo_al", "tx_power_hi_war", "tx_power_lo_war",
                  "tx_bias_hi_al", "tx_bias_lo_al", "tx_bias_hi_war", "tx_bias_lo_war", "rx_los", "rx_cdr_lol",
                  "rx_power_hi_al", "rx_power_lo_al", "rx_power_hi_war", "rx_power_lo_war"]
    per_lane = lambda kind: [s % n for n in range(1, 5) for s in
                             ("High" + kind + "Alarm", "Low" + kind + "Alarm", "High" + kind + "Warning",
                              "Low" + kind + "Warning")]
    rows = [
        (0, TS, ["timestamp"], 1),
        (8, U64, ["node_guid", "port_guid", "sys_image_guid"], 1),
        (32, U16, ["Port", "aport", "Lid", "node_type", "port_type", "num_planes"], 1),
        (44, U8, ["is_cage_manager"], 1),
    ]
    for p in range(4):
        rows += [(45 + 10 * p, U64, ["node_guid_plane_%d" % p], 1), (None, U16, ["port_num_plane_%d" % p], 1)]
    rows += [
        (85, C, ["Port_Name"], 50),
        (135, C, ["Vendor"], 32), (167, C, ["vendor_oui"], 32), (199, C, ["PN"], 32), (231, C, ["SN"], 32),
        (263, C, ["Rev"], 32),
        (295, U8, ["smf_length", "LengthOM5", "LengthOM4", "LengthOM3", "LengthOM2", "LengthOM1",
                   "LengthCopperOrActive", "Identifier"], 1),
        (303, C, ["cable_identifier"], 16),
        (319, U8, ["Connector", "Type"], 1),
        (321, U16, ["ib_compliance_code"], 1),
        (323, C, ["length"], 32), (355, C, ["length_by_prtl"], 32), (387, C, ["length_by_reg"], 32),
        (419, C, ["cable_type"], 80), (499, C, ["SupportedSpeedDesc"], 40), (539, C, ["Temperature"], 32),
        (571, U8, ["PowerClass"], 1), (572, U32, ["nbr_250"], 1),
        (576, U8, ["CDREnableTxRx", "tx_cdr_enable", "rx_cdr_enable"], 1),
        (579, C, ["cable_tx_equalization"], 24), (603, C, ["cable_rx_amp"], 24), (627, C, ["OutputEmp"], 24),
        (651, C, ["cable_rx_emphasis"], 16), (667, C, ["cable_rx_post_emphasis"], 16),
        (683, C, ["fw_version"], 40),
        (723, U8, ["cable_attenuation_2_5g", "cable_attenuation_5g", "cable_attenuation_7g",
                   "cable_attenuation_12g", "cable_attenuation_25g", "mi_rx_power_type"], 1),
        (729, F, lanes("rx_power_lane%d", 8), 1), (761, F, lanes("tx_bias_lane%d", 8), 1),
        (793, F, lanes("tx_power_lane%d", 8), 1),
        (825, U8, lanes("RX%dLatchedLossIndicator", 4, 1) + lanes("TX%dLatchedLossIndicator", 4, 1) +
         lanes("TX%dAdaptiveEqualizationFaultIndicator", 4, 1) + lanes("RX%dCDRLOL", 4, 1) +
         lanes("TX%dCDRLOL", 4, 1), 1),
        (845, U8, ["HighTemperatureAlarm", "LowTemperatureAlarm", "HighTemperatureWarning",
                   "LowTemperatureWarning", "InitializationFlagComplete", "HighSupplyVoltageAlarm",
                   "LowSupplyVoltageAlarm", "HighSupplyVoltageWarning", "LowSupplyVoltageWarning"], 1),
        (854, U8, per_lane("RX%dPower"), 1),
        (870, U8, per_lane("TX%dBias"), 1),
        (886, U8, per_lane("TX%dPower"), 1),
        (902, U32, ["diag_supply_voltage"], 1),
        (906, U8, ["transmitter_technology", "ActiveWavelengthControl", "CooledTransmitterDevice",
                   "ActivePinDetector", "TunableTransmitter", "ExtendedSpecificationComplianceCodes"], 1),
        (912, C, ["temperature_high_th"], 8), (920, C, ["temperature_low_th"], 8),
        (928, C, ["WarnTemperatureHighThresh"], 8), (936, C, ["WarnTemperatureLowThresh"], 8),
        (944, U32, ["voltage_high_th", "voltage_low_th", "WarnVoltageHighThresh", "WarnVoltageLowThresh"], 1),
        (960, U16, ["rx_power_high_th", "rx_power_low_th", "tx_power_high_th", "tx_power_low_th"], 1),
        (968, F, ["tx_bias_high_th", "tx_bias_low_th"], 1),
        (976, C, ["date_code"], 16), (992, C, ["Lot"], 16),
        (1008, U8, lanes("TX%dAdaptiveEqualizationFreeze", 4, 1) + ["RXOutputDisable",
                                                                     "TXAdaptiveEqualizationEnable"], 1),
        (1014, F, ["max_power"], 1),
        (1018, U8, ["cable_vendor", "ib_width"], 1), (1020, U16, ["wavelength"], 1),
        (1022, U8, ["ethernet_compliance_code", "cable_breakout", "tx_cdr_cap", "rx_cdr_cap", "memory_map_rev"],
         1),
        (1027, U16, ["wavelength_tolerance"], 1),
        (1029, U8, ["module_st"] + lanes("dp_st_lane%d", 8) +
         ["rx_output_valid", "active_set_host_compliance_code", "active_set_media_compliance_code",
          "tx_input_freq_sync", "error_code", "did_cap", "cdr_vendor"], 1),
        (1045, U16, ["max_fiber_length"], 1), (1047, U8, ["laser_restriction"], 1),
        (1048, U16, ["laser_status"], 1), (1050, U8, ["laser_enabled", "laser_fsm_manager"], 1),
        (1052, U32, ["module_production_test_revision_lsb"], 1),
        (1056, U8, ["module_production_test_revision_msb", "els_oper_state", "els_laser_fault_state"], 1),
        (1059, U8, flags_1059, 1),
        (1082, U8, lanes("tx_cdr_enable_lane%d", 4) + lanes("rx_cdr_enable_lane%d", 4) +
         lanes("rx_output_valid_lane%d", 4) + lanes("tx_fault_lane%d", 4), 1),
        (1098, U8, ["cable_temperature"], 1),
        (1099, C, ["link_partner"], 32),
    ]
    return rows


def pci():
    rows = [
        (0, U64, ["timestamp", "node_guid"], 1),
        (16, U8, ["pci_node", "pcie_index", "depth"], 1),
        (19, C, ["fw_version"], 32), (51, U16, ["device_id"], 1), (53, U8, ["device_technology"], 1),
        (54, C, ["mvcr_sensor_name"], 10), (64, C, ["mtmp_sensor_name"], 10), (74, D, ["switch_voltage"], 1),
        (82, U16, ["switch_current", "switch_temperature"], 1),
        (86, C, ["switch_serial_number"], 26), (112, C, ["switch_part_number"], 22),
        (134, U32, ["capability_mask"], 1), (138, U16, ["link_speed_enabled"], 1),
        (140, U8, ["link_width_enabled"], 1), (141, U16, ["link_speed_active"], 1),
        (143, U8, ["link_width_active", "lane0_physical_position"], 1),
        (145, U16, ["num_of_vfs", "num_of_pfs", "bdf0"], 1),
        (151, U8, ["lane_reversal", "port_type", "pwr_status", "max_payload_size", "max_read_request_size"], 1),
        (156, U16, ["pci_power", "link_peer_max_speed"], 1), (160, U8, ["port_state"], 1),
        (161, U16, ["device_status", "receiver_detect_result"], 1),
        (165, U64, ["life_time_counter"], 1),
        (173, U32, ["life_time_counter_low", "life_time_counter_high", "rx_errors", "tx_errors",
                    "l0_to_recovery_eieos", "l0_to_recovery_ts", "l0_to_recovery_framing", "l0_to_recovery_retrain",
                    "crc_error_dllp", "crc_error_tlp"], 1),
        (213, U64, ["tx_overflow_buffer_pkt", "tx_overflow_buffer_marked_pkt"], 1),
        (229, U32, ["outbound_stalled_reads", "outbound_stalled_writes", "outbound_stalled_reads_events",
                    "outbound_stalled_writes_events"], 1),
        (245, U8, ["effective_ber_coef", "effective_ber_magnitude"], 1), (247, D, ["effective_ber_pci"], 1),
        (255, U32, ["time_since_last_clear_high", "time_since_last_clear_low", "fec_correctable_error_counter",
                    "fec_uncorrectable_error_counter", "l0_to_recovery"], 1),
        (275, U8, ["fber_coef", "fber_magnitude"], 1), (277, D, ["fber_pci"], 1),
        (285, U32, ["life_time_counter_high_lanes", "life_time_counter_low_lanes"] +
         lanes("error_counter_lane%d", 16), 1),
        (357, U8, lanes("lane%d_fber_coef", 16) + lanes("lane%d_fber_magnitude", 16), 1),
        (389, D, lanes("fber_lane%d", 16), 1),
        (517, U32, ["life_time_counter_high_timers", "life_time_counter_low_timers", "time_to_boot_image_start",
                    "time_to_link_image", "calibration_time", "time_to_first_perst", "time_to_detect_state",
                    "time_to_l0", "time_to_crs_en", "time_to_plastic_image_start", "time_to_iron_image_start",
                    "perst_handler", "times_in_l1", "times_in_l23", "dl_down", "config_cycle1usec",
                    "config_cycle2to7usec", "config_cycle8to15usec", "config_cycle16to63usec",
                    "config_cycle64usec", "correctable_err_msg_sent", "non_fatal_err_msg_sent",
                    "fatal_err_msg_sent"], 1),
    ]
    return rows


def switch_types():
    head = [(0, TS, ["timestamp"], 1), (8, U64, ["node_guid"], 1)]
    head_u64 = [(0, U64, ["timestamp", "node_guid"], 1)]
    sensor = [(16, U8, ["sensor_index"], 1)]
    return [
        ("switch_temperature", 31, ["node_guid", "sensor_index"],
         head + sensor + [(17, C, ["mtmp_sensor_name"], 10), (27, U16, ["temperature", "max_temperature"], 1)]),
        ("switch_fan", 23, ["node_guid", "sensor_index"],
         head + sensor + [(17, U16, ["fan_speed", "fan_speed_f1_managed", "fan_speed_f2_managed"], 1)]),
        ("switch_power", 59, ["node_guid", "sensor_index"],
         head + sensor + [(17, C, ["mvcr_sensor_name"], 10), (27, F, ["voltage"], 1), (31, U16, ["current"], 1),
                          (33, C, ["feed_managed"], 10),
                          (43, F, ["voltage_managed", "power_managed", "current_managed", "capacity_managed"], 1)]),
        ("switch_total_power_managed", 20, ["node_guid"], head + [(16, F, ["total_power_managed"], 1)]),
        ("switch_power_supplies", 52, ["node_guid", "psu_idx"],
         head_u64 + [(16, U8, ["psu_idx", "ac_status", "dc_status", "alert_psu", "present_psu", "fan_psu",
                               "temp_psu"], 1), (23, U16, ["power_consumption"], 1),
                     (25, U8, ["power_cap", "snp"], 1), (27, C, ["serial_number_psu"], 25)]),
        ("switch_power_supplies_managed", 104, ["node_guid", "psu_idx"],
         head_u64 + [(16, U8, ["psu_idx"], 1),
                     (17, F, ["power_managed_sup", "voltage_managed_sup", "current_managed_sup"], 1),
                     (29, C, ["module_desc_managed_sup"], 25), (54, C, ["sensor_managed_sup"], 25),
                     (79, C, ["status_managed_sup"], 25)]),
        ("switch_general", 161, ["node_guid"],
         head + [(16, C, ["serial_number"], 26), (42, C, ["part_number"], 22), (64, C, ["revision"], 6),
                 (70, C, ["product_name"], 66),
                 (136, U16, ["random_fdb_cap", "linear_fdb_cap", "linear_fdb_top", "mcast_fdb_cap"], 1),
                 (144, U8, ["optimized_slvl_mapping", "port_state_change", "life_time_value",
                            "def_mcast_not_pri_port", "def_mcast_pri_port", "def_port"], 1),
                 (150, U16, ["part_enf_cap", "lids_per_port", "mcast_fdb_top"], 1),
                 (156, U8, ["enp0", "filter_raw_outb_cap", "filter_raw_inb_cap", "outb_enf_cap", "inb_enf_cap"], 1)]),
        ("switch_network", 114, ["node_guid", "idx"],
         head + [(16, U8, ["idx", "type"], 1), (18, C, ["ip"], 48), (66, C, ["netmask"], 48)]),
    ]


def golden():
    """name: (size, index fields, fields, field count) per type."""
    types = {}
    fields, size = build(cable())
    types["CableInfo"] = (1131, ["port_guid", "Port"], fields, 266)
    fields, size = build(pci())
    types["PCIInfo"] = (609, ["node_guid", "pci_node", "pcie_index", "depth"], fields, 151)
    for name, total, index, rows in switch_types():
        fields, _ = build(rows)
        types[name] = (total, index, fields, len(fields))
    return types


def main():
    folder = sys.argv[1]
    found = {}
    for path in sorted(glob.glob(folder + "/schema_*.json")):
        for t in json.load(open(path)).get("types", []):
            found.setdefault(t["name"], []).append((path, t))
    errors = []
    for name, (size, index, fields, count) in golden().items():
        if len(fields) != count:
            errors.append("%s: table has %d fields, expected %d" % (name, len(fields), count))
        computed = fields[-1][2] + SIZES[fields[-1][1]] * fields[-1][3]
        if computed != size:
            errors.append("%s: table ends at %d, expected %d" % (name, computed, size))
        if len(found.get(name, [])) != 1:
            errors.append("%s: in %d schema files" % (name, len(found.get(name, []))))
            continue
        path, t = found[name][0]
        if t["size"] != size:
            errors.append("%s: size %d, expected %d" % (name, t["size"], size))
        got = [(f["field_name"], f["type_name"], f["offset"], f.get("array_length", 1)) for f in t["fields"]]
        if got != fields:
            for i, (g, e) in enumerate(zip(got, fields)):
                if g != e:
                    errors.append("%s: field %d is %s, expected %s" % (name, i, g, e))
                    break
            if len(got) != len(fields):
                errors.append("%s: %d fields, expected %d" % (name, len(got), len(fields)))
        got_index = [f["field_name"] for f in sorted((f for f in t["fields"] if f.get("index", 0) > 0),
                                                     key=lambda f: f["index"])]
        if got_index != index:
            errors.append("%s: index fields %s, expected %s" % (name, got_index, index))
    for e in errors:
        print(e)
    sys.exit(1 if errors else 0)


main()
