#!/usr/bin/python3
"""The switch and PCI field tables, written from their documented offsets.

Prints one line per row: table,name,offset,type,count. Types: 0 u8, 1 u16,
2 u32, 3 u64, 4 float (4 bytes in switch records, 8 in PCI ones), 5 text.
"""

HEAD = [("timestamp", 0, 3, 1), ("node_guid", 8, 3, 1)]

SWITCH = {
    "temperature": [("sensor_index", 16, 0, 1), ("mtmp_sensor_name", 17, 5, 10),
                    ("temperature", 27, 1, 1), ("max_temperature", 29, 1, 1)],
    "fan": [("sensor_index", 16, 0, 1), ("fan_speed", 17, 1, 1),
            ("fan_speed_f1_managed", 19, 1, 1), ("fan_speed_f2_managed", 21, 1, 1)],
    "power": [("sensor_index", 16, 0, 1), ("mvcr_sensor_name", 17, 5, 10), ("voltage", 27, 4, 1),
              ("current", 31, 1, 1), ("feed_managed", 33, 5, 10), ("voltage_managed", 43, 4, 1),
              ("power_managed", 47, 4, 1), ("current_managed", 51, 4, 1),
              ("capacity_managed", 55, 4, 1)],
    "power_supplies": [("psu_idx", 16, 0, 1), ("serial_number_psu", 27, 5, 25),
                       ("ac_status", 17, 0, 1), ("dc_status", 18, 0, 1), ("alert_psu", 19, 0, 1),
                       ("present_psu", 20, 0, 1), ("fan_psu", 21, 0, 1), ("temp_psu", 22, 0, 1),
                       ("power_consumption", 23, 1, 1), ("power_cap", 25, 0, 1), ("snp", 26, 0, 1)],
    "total_power_managed": [("total_power_managed", 16, 4, 1)],
    "general": [("serial_number", 16, 5, 26), ("part_number", 42, 5, 22), ("revision", 64, 5, 6),
                ("product_name", 70, 5, 66), ("random_fdb_cap", 136, 1, 1),
                ("linear_fdb_cap", 138, 1, 1), ("linear_fdb_top", 140, 1, 1),
                ("mcast_fdb_cap", 142, 1, 1), ("optimized_slvl_mapping", 144, 0, 1),
                ("port_state_change", 145, 0, 1), ("life_time_value", 146, 0, 1),
                ("def_mcast_not_pri_port", 147, 0, 1), ("def_mcast_pri_port", 148, 0, 1),
                ("def_port", 149, 0, 1), ("part_enf_cap", 150, 1, 1), ("lids_per_port", 152, 1, 1),
                ("mcast_fdb_top", 154, 1, 1), ("enp0", 156, 0, 1), ("filter_raw_outb_cap", 157, 0, 1),
                ("filter_raw_inb_cap", 158, 0, 1), ("outb_enf_cap", 159, 0, 1),
                ("inb_enf_cap", 160, 0, 1)],
    "network": [("idx", 16, 0, 1), ("type", 17, 0, 1), ("ip", 18, 5, 48), ("netmask", 66, 5, 48)],
}

PCI_HEAD = [("pci_node", 16, 0, 1), ("pcie_index", 17, 0, 1), ("depth", 18, 0, 1),
            ("fw_version", 19, 5, 32), ("device_id", 51, 1, 1), ("device_technology", 53, 0, 1),
            ("mvcr_sensor_name", 54, 5, 10), ("mtmp_sensor_name", 64, 5, 10),
            ("switch_voltage", 74, 4, 1), ("switch_current", 82, 1, 1),
            ("switch_temperature", 84, 1, 1), ("switch_serial_number", 86, 5, 26),
            ("switch_part_number", 112, 5, 22), ("capability_mask", 134, 2, 1)]

PCI_PACKED = [
    ("link_speed_enabled", 1), ("link_width_enabled", 0), ("link_speed_active", 1),
    ("link_width_active", 0), ("lane0_physical_position", 0), ("num_of_vfs", 1), ("num_of_pfs", 1),
    ("bdf0", 1), ("lane_reversal", 0), ("port_type", 0), ("pwr_status", 0), ("max_payload_size", 0),
    ("max_read_request_size", 0), ("pci_power", 1), ("link_peer_max_speed", 1), ("port_state", 0),
    ("device_status", 1), ("receiver_detect_result", 1), ("life_time_counter", 3),
    ("life_time_counter_low", 2), ("life_time_counter_high", 2), ("rx_errors", 2), ("tx_errors", 2),
    ("l0_to_recovery_eieos", 2), ("l0_to_recovery_ts", 2), ("l0_to_recovery_framing", 2),
    ("l0_to_recovery_retrain", 2), ("crc_error_dllp", 2), ("crc_error_tlp", 2),
    ("tx_overflow_buffer_pkt", 3), ("tx_overflow_buffer_marked_pkt", 3),
    ("outbound_stalled_reads", 2), ("outbound_stalled_writes", 2),
    ("outbound_stalled_reads_events", 2), ("outbound_stalled_writes_events", 2),
    ("effective_ber_coef", 0), ("effective_ber_magnitude", 0), ("effective_ber_pci", 4),
    ("time_since_last_clear_high", 2), ("time_since_last_clear_low", 2),
    ("fec_correctable_error_counter", 2), ("fec_uncorrectable_error_counter", 2),
    ("l0_to_recovery", 2), ("fber_coef", 0), ("fber_magnitude", 0), ("fber_pci", 4),
    ("life_time_counter_high_lanes", 2), ("life_time_counter_low_lanes", 2)]
PCI_PACKED += [("error_counter_lane%d" % i, 2) for i in range(16)]
PCI_PACKED += [("lane%d_fber_coef" % i, 0) for i in range(16)]
PCI_PACKED += [("lane%d_fber_magnitude" % i, 0) for i in range(16)]
PCI_PACKED += [("fber_lane%d" % i, 4) for i in range(16)]
PCI_PACKED += [(name, 2) for name in (
    "life_time_counter_high_timers", "life_time_counter_low_timers", "time_to_boot_image_start",
    "time_to_link_image", "calibration_time", "time_to_first_perst", "time_to_detect_state",
    "time_to_l0", "time_to_crs_en", "time_to_plastic_image_start", "time_to_iron_image_start",
    "perst_handler", "times_in_l1", "times_in_l23", "dl_down", "config_cycle1usec",
    "config_cycle2to7usec", "config_cycle8to15usec", "config_cycle16to63usec", "config_cycle64usec",
    "correctable_err_msg_sent", "non_fatal_err_msg_sent", "fatal_err_msg_sent")]

WIDTH = {0: 1, 1: 2, 2: 4, 3: 8, 4: 8}


def main():
    for table, rows in SWITCH.items():
        for name, offset, kind, count in HEAD + rows:
            print("%s,%s,%d,%d,%d" % (table, name, offset, kind, count))
    pci = HEAD + PCI_HEAD
    offset = 138
    for name, kind in PCI_PACKED:
        pci.append((name, offset, kind, 1))
        offset += WIDTH[kind]
    assert offset == 609, offset
    for name, offset, kind, count in pci:
        print("pci,%s,%d,%d,%d" % (name, offset, kind, count))


main()
