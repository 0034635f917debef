#!/usr/bin/python3
"""Layout golden of the data plug-ins' 25 event types (cable, PCI, the eight
switch types and the fifteen GPU-interconnect types), typed from the record
tables (not from the library's code), compared with the schema files and,
when given, with the cable meta table.

Usage: data_plugin_layouts.py [--only GROUP[,GROUP...]] [--with-forwarding]
                              [--cable-meta FILE] PATH...
GROUP is cable, pci, switch or corrid (default: all). PATH is a schema file or
a folder of schema_*.json files. Every selected type must be in exactly one
of those files with the same size, fields in order (name, type name, offset,
array length) and index positions; a file holding a type of the table holds
no type outside it. crd_reduction_forwarding is skipped by default, so it
must be absent unless --with-forwarding. FILE is a JSON list of the cable
meta rows ({name, description, offset, type, counting_type, size}), checked
row by row against CableInfo. Prints each difference and "types checked: N";
exit status 1 when there is any difference.
"""
import glob
import json
import os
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


def fields(*spec):
    out = []
    for item in spec:
        if isinstance(item, list):
            out.extend(item)
        else:
            name, kind = item.split(":")
            length = 1
            if "[" in kind:
                kind, length = kind[:-1].split("[")
                length = int(length)
            out.append((name, kind, length))
    return out


def repeated(entries, count):
    return [(name + str(i), kind, 1) for name, kind in entries for i in range(count)]


PORT = ["timestamp:timestamp", "node_guid:uint64_t", "port_guid:uint64_t", "port_num:uint16_t"]
SHORT_PORT = ["timestamp:timestamp", "node_guid:uint64_t", "port_num:uint16_t"]
BLOCK = ["timestamp:timestamp", "node_guid:uint64_t", "block:uint32_t"]

REDUCTION_COUNTERS = [
    "incoming_good_mc_read_req_pkt", "incoming_good_mc_read_req_data", "incoming_good_mc_write_req_pkt",
    "incoming_good_mc_write_req_data", "incoming_good_mc_read_resp_pkt", "incoming_good_mc_read_resp_data",
    "incoming_good_mc_write_resp_pkt", "incoming_good_mc_write_resp_data", "generated_mc_read_resp_pkt",
    "generated_mc_read_resp_data", "generated_mc_write_resp_pkt", "generated_mc_write_resp_data",
    "dropped_pkt", "trapped_pkt", "crd_reduction_errors", "crd_reduction_penalty_box_errors",
    "port_nvr_local_alm_id_allocations", "port_nvr_global_alm_id_allocations"]

# name: (fields, record size, index fields in order)
CORRID = {
    "crd_class_port_info": (fields(
        "timestamp:timestamp", "node_guid:uint64_t", "CapMsk:uint16_t", "ClassVersion:uint8_t",
        "BaseVersion:uint8_t", "RespTimeValue:uint8_t", "CapMsk2:uint32_t", "RedirectGID:char[36]",
        "RedirectFL:uint32_t", "RedirectSL:uint8_t", "RedirectTC:uint8_t", "RedirectPKey:uint16_t",
        "RedirectLID:uint16_t", "RedirectQP:uint32_t", "RedirectQKey:uint32_t", "TrapGID:char[36]",
        "TrapFL:uint32_t", "TrapSL:uint8_t", "TrapTC:uint8_t", "TrapPKey:uint16_t", "TrapLID:uint16_t",
        "TrapQP:uint32_t", "TrapHL:uint8_t", "TrapQKey:uint32_t"), 134, ["node_guid"]),
    "crd_hbf_config": (fields(*SHORT_PORT, "hash_type:uint8_t", "packet_hash_bitmask:uint8_t", "seed:uint32_t",
                              "fields_enable:uint64_t"), 32, ["node_guid", "port_num"]),
    "crd_reduction_port_info": (fields(*SHORT_PORT, "port_direction_is_up:uint8_t",
                                       "exclude_include_self:uint8_t"), 20, ["node_guid", "port_num"]),
    "crd_reduction_config_mlid_monitors": (fields(*SHORT_PORT, [("mlid%d" % i, U16, 1) for i in range(8)]), 34,
                                           ["node_guid", "port_num"]),
    "crd_reduction_info": (fields("timestamp:timestamp", "node_guid:uint64_t", "reduction_FDB_Cap:uint16_t",
                                  "hbf_group_cap:uint16_t", "reduction_fdb_top:uint16_t",
                                  "num_of_up_ports:uint16_t", "num_of_down_ports:uint16_t", "mcto_timer:uint8_t",
                                  "penalty_box_change_trap_disable:uint8_t"), 28, ["node_guid"]),
    "crd_contain_drain_info": (fields(*PORT, "di_ingress_port_state:uint8_t", "di_egress_port_state:uint8_t"), 28,
                               ["node_guid", "port_guid", "port_num"]),
    "crd_contain_drain_port_state": (fields(*PORT, "dps_ingress_port_state:uint8_t",
                                            "dps_egress_port_state:uint8_t"), 28,
                                     ["node_guid", "port_guid", "port_num"]),
    "crd_reduction_counters": (fields(*PORT, "block:uint32_t", "lean_pipe_select:uint8_t", "mlid:uint32_t",
                                      [(n, U64, 1) for n in REDUCTION_COUNTERS]), 179,
                               ["node_guid", "port_guid", "port_num", "block"]),
    "crd_fec_mode": (fields(*PORT, "CRD6FECModeSupported:uint16_t", "CRD6FECModeEnabled:uint16_t",
                            "CRD7FECModeSupported:uint16_t", "CRD7FECModeEnabled:uint16_t"), 34,
                     ["node_guid", "port_guid", "port_num"]),
    "crd_anycast_lid_info": (fields(*BLOCK, repeated([("anycast_lid", U32), ("properties", U8)], 16)), 100,
                             ["node_guid", "block"]),
    "crd_penalty_box_info": (fields(*BLOCK, repeated([("MLID", U8)], 896)), 916, ["node_guid", "block"]),
    "crd_reduction_rounding_mode": (fields("timestamp:timestamp", "node_guid:uint64_t", "native_8_bit:uint8_t",
                                           "mixed_8_bit:uint8_t", "native_16_bit:uint8_t", "mixed_16_bit:uint8_t",
                                           "deterministic_mode:uint8_t"), 21, ["node_guid"]),
    "crd_reduction_forwarding": (fields(*BLOCK, "mlid:uint32_t", repeated([("hbf_group_id", U16)], 112)), 248,
                                 ["node_guid", "block"]),
    "crd_qos_config_vl": (fields(*PORT, repeated([("data_type_bitmask_", U16), ("disable_hoq_life_", U8),
                                                  ("vl_buffer_weight_", U8)], 15)), 86,
                          ["node_guid", "port_guid", "port_num"]),
    "crd_packet_types_counters": (fields(*PORT, [(n, U64, 1) for n in [
        "port_rcv_ibg1_crd_pkts", "port_rcv_ibg1_non_crd_pkts", "port_rcv_ibg2_pkts", "port_xmit_ibg1_crd_pkts",
        "port_xmit_ibg1_non_crd_pkts", "port_xmit_ibg2_pkts"]]), 74, ["node_guid", "port_guid", "port_num"]),
}
CORRID_COUNTS = {"crd_class_port_info": 24, "crd_hbf_config": 7, "crd_reduction_port_info": 5,
          "crd_reduction_config_mlid_monitors": 11, "crd_reduction_info": 9, "crd_contain_drain_info": 6,
          "crd_contain_drain_port_state": 6, "crd_reduction_counters": 25, "crd_fec_mode": 8,
          "crd_anycast_lid_info": 35, "crd_penalty_box_info": 899, "crd_reduction_rounding_mode": 7,
          "crd_reduction_forwarding": 116, "crd_qos_config_vl": 49, "crd_packet_types_counters": 10}


def as_rows(spec):
    return [(None, kind, [name], length) for name, kind, length in spec]


def golden():
    """name: (group, size, index fields, fields, field count or None)."""
    types = {}
    fields, _ = build(cable())
    types["CableInfo"] = ("cable", 1131, ["port_guid", "Port"], fields, 266)
    fields, _ = build(pci())
    types["PCIInfo"] = ("pci", 609, ["node_guid", "pci_node", "pcie_index", "depth"], fields, 151)
    for name, total, index, rows in switch_types():
        fields, _ = build(rows)
        types[name] = ("switch", total, index, fields, None)
    for name, (spec, total, index) in CORRID.items():
        fields, _ = build(as_rows(spec))
        types[name] = ("corrid", total, index, fields, CORRID_COUNTS[name])
    return types


FORWARDING = "crd_reduction_forwarding"
# Type codes of the cable meta table by type name; any other name is 5.
META_CODES = {"uint8_t": 0, "uint16_t": 1, "uint32_t": 2, "uint64_t": 3, "timestamp": 3, "float": 4,
              "double": 4}


def schema_files(paths):
    out = []
    for path in paths:
        out += sorted(glob.glob(os.path.join(path, "schema_*.json"))) if os.path.isdir(path) else [path]
    return out


def check_table(name, size, fields, count, problems):
    if count is not None and len(fields) != count:
        problems.append("table of %s has %d fields, expected %d" % (name, len(fields), count))
    end = fields[-1][2] + SIZES[fields[-1][1]] * fields[-1][3]
    if end != size:
        problems.append("table of %s ends at %d, expected %d" % (name, end, size))


def check_type(name, size, index, fields, t, problems):
    if t["size"] != size:
        problems.append("%s size %d, expected %d" % (name, t["size"], size))
    got = t["fields"]
    if len(got) != len(fields):
        problems.append("%s has %d fields, expected %d" % (name, len(got), len(fields)))
    for f, (fname, kind, offset, length) in zip(got, fields):
        where = "%s.%s" % (name, fname)
        if f["field_name"] != fname:
            problems.append("%s named %s" % (where, f["field_name"]))
        if f["type_name"] != kind or f.get("array_length", 1) != length:
            problems.append("%s is %s[%s], expected %s[%d]" % (where, f["type_name"], f.get("array_length", 1),
                                                               kind, length))
        if f["offset"] != offset:
            problems.append("%s at %d, expected %d" % (where, f["offset"], offset))
        want_index = index.index(fname) + 1 if fname in index else 0
        if f.get("index") != want_index:
            problems.append("%s index %s, expected %d" % (where, f.get("index"), want_index))


def check_meta(path, fields, problems):
    rows = json.load(open(path))
    if len(rows) != len(fields):
        problems.append("cable meta has %d rows, expected %d" % (len(rows), len(fields)))
    for row, (fname, kind, offset, length) in zip(rows, fields):
        want = {"name": fname, "description": "", "offset": offset, "type": META_CODES.get(kind, 5),
                "counting_type": 0, "size": length}
        for key, value in want.items():
            if row.get(key) != value:
                problems.append("cable meta %s: %s %r, expected %r" % (fname, key, row.get(key), value))


def main(argv):
    groups, with_forwarding, meta, paths = None, False, None, []
    args = iter(argv)
    for arg in args:
        if arg == "--only":
            groups = next(args).split(",")
        elif arg == "--with-forwarding":
            with_forwarding = True
        elif arg == "--cable-meta":
            meta = next(args)
        else:
            paths.append(arg)
    types = golden()
    if len(types) != 25:
        raise SystemExit("table error: %d types" % len(types))
    selected = {n: v for n, v in types.items() if groups is None or v[0] in groups}

    found, holders = {}, []
    for path in schema_files(paths):
        declared = json.load(open(path)).get("types", [])
        for t in declared:
            found.setdefault(t["name"], []).append((path, t))
        if any(t["name"] in selected for t in declared):
            holders.append((path, declared))

    problems, checked = [], 0
    for name, (group, size, index, fields, count) in selected.items():
        check_table(name, size, fields, count, problems)
        where = found.get(name, [])
        if name == FORWARDING and not with_forwarding:
            if where:
                problems.append("%s declared although skipped" % name)
            continue
        if len(where) != 1:
            problems.append("%s in %d schema files" % (name, len(where)))
            continue
        check_type(name, size, index, fields, where[0][1], problems)
        checked += 1
    for path, declared in holders:
        extra = sorted(t["name"] for t in declared if t["name"] not in types)
        if extra:
            problems.append("%s: unexpected types: %s" % (path, ", ".join(extra)))
    if meta is not None:
        check_meta(meta, types["CableInfo"][3], problems)
    for p in problems:
        print(p)
    print("types checked: %d" % checked)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
