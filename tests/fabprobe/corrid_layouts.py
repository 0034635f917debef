#!/usr/bin/env python3
"""Checks the GPU-interconnect event types of a schema file against a table
typed here on its own: names, types, array lengths, offsets, sizes and index
fields. Usage: corrid_layouts.py <schema.json> [--with-forwarding]
Prints each difference and exits 1 when there is any."""
import json
import sys

SIZES = {"timestamp": 8, "uint64_t": 8, "uint32_t": 4, "uint16_t": 2, "uint8_t": 1, "char": 1}
T, U64, U32, U16, U8 = "timestamp", "uint64_t", "uint32_t", "uint16_t", "uint8_t"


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
TYPES = {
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
COUNTS = {"crd_class_port_info": 24, "crd_hbf_config": 7, "crd_reduction_port_info": 5,
          "crd_reduction_config_mlid_monitors": 11, "crd_reduction_info": 9, "crd_contain_drain_info": 6,
          "crd_contain_drain_port_state": 6, "crd_reduction_counters": 25, "crd_fec_mode": 8,
          "crd_anycast_lid_info": 35, "crd_penalty_box_info": 899, "crd_reduction_rounding_mode": 7,
          "crd_reduction_forwarding": 116, "crd_qos_config_vl": 49, "crd_packet_types_counters": 10}


def main():
    schema = json.load(open(sys.argv[1]))
    with_forwarding = "--with-forwarding" in sys.argv[2:]
    declared = {t["name"]: t for t in schema["types"]}
    problems = []
    for name, (expected, size, index) in TYPES.items():
        if name == "crd_reduction_forwarding" and not with_forwarding:
            if name in declared:
                problems.append("%s declared although skipped" % name)
            continue
        if len(expected) != COUNTS[name]:
            problems.append("table of %s has %d fields" % (name, len(expected)))
        t = declared.get(name)
        if t is None:
            problems.append("%s missing" % name)
            continue
        if t["size"] != size:
            problems.append("%s size %d, expected %d" % (name, t["size"], size))
        got = t["fields"]
        if len(got) != len(expected):
            problems.append("%s has %d fields, expected %d" % (name, len(got), len(expected)))
        offset = 0
        for f, (fname, kind, length) in zip(got, expected):
            where = "%s.%s" % (name, fname)
            if f["field_name"] != fname:
                problems.append("%s named %s" % (where, f["field_name"]))
            if f["type_name"] != kind or f.get("array_length", 1) != length:
                problems.append("%s is %s[%s]" % (where, f["type_name"], f.get("array_length", 1)))
            if f["offset"] != offset:
                problems.append("%s at %d, expected %d" % (where, f["offset"], offset))
            want_index = index.index(fname) + 1 if fname in index else 0
            if f["index"] != want_index:
                problems.append("%s index %d, expected %d" % (where, f["index"], want_index))
            offset += SIZES[kind] * length
        if offset != size:
            problems.append("%s fields end at %d" % (name, offset))
    extra = sorted(n for n in declared if n not in TYPES)
    if extra:
        problems.append("unexpected types: %s" % ", ".join(extra))
    for p in problems:
        print(p)
    print("types checked: %d" % len([n for n in TYPES if n in declared]))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
