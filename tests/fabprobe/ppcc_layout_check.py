#!/usr/bin/python3
"""Independent layout table of the congestion-control event types.

Usage: ppcc_layout_check.py <schema file>
Compares every type of the table with the schema file's declaration: field
names, type names, offsets, record size and index fields. Prints "ok" or the
differences, one a line, and exits 1 on any.
"""
import json
import sys

SIZES = {"timestamp": 8, "uint64_t": 8, "uint32_t": 4, "uint16_t": 2, "uint8_t": 1, "char": 1}


def algo_head():
    return [("timestamp", "timestamp", 1), ("node_guid", "uint64_t", 1), ("port_guid", "uint64_t", 1),
            ("algo_slot", "uint8_t", 1)]


def port_head():
    return [("timestamp", "uint64_t", 1), ("node_guid", "uint64_t", 1), ("port_guid", "uint64_t", 1),
            ("port_num", "uint16_t", 1)]


def u8(*names):
    return [(n, "uint8_t", 1) for n in names]


SUPPORT = []
for i in range(16):
    SUPPORT += [("algo_id_%d" % i, "uint16_t", 1), ("algo_major_version_%d" % i, "uint8_t", 1),
                ("algo_minor_version_%d" % i, "uint8_t", 1)]

TABLE = {
    "ppcc_algo_config": (algo_head() + u8("counters_en", "trace_en", "algo_status", "algo_en", "encap_type",
                                          "encap_len") + [("sl_bitmask", "uint16_t", 1),
                                                          ("algo_info_text", "char", 177)], 210, "algo"),
    "ppcc_algo_config_params": (algo_head() + u8("encap_type", "encap_len") +
                                [("sl_bitmask", "uint16_t", 1), ("congestion_params", "uint32_t", 44)], 205,
                                "algo"),
    "ppcc_algo_config_support": (algo_head() + u8("counters_en", "trace_en", "algo_status", "algo_en",
                                                  "encap_type", "encap_len") + [("sl_bitmask", "uint16_t", 1)] +
                                 SUPPORT, 97, "algo"),
    "ppcc_algo_counters": (algo_head() + u8("clear", "encap_type", "encap_len") +
                           [("sl_bitmask", "uint16_t", 1), ("counters", "uint32_t", 44)], 206, "algo"),
    "ppcc_general_settings": (port_head() + u8("en_react", "en_notify"), 28, "port"),
    "ppcc_rp_params": (port_head() + u8("clamp_tgt_rate_after_time_inc", "clamp_tgt_rate") +
                       [("rpg_time_reset", "uint32_t", 1), ("rpg_byte_reset", "uint32_t", 1),
                        ("rpg_threshold", "uint8_t", 1), ("rpg_max_rate", "uint32_t", 1),
                        ("rpg_ai_rate", "uint16_t", 1), ("rpg_hai_rate", "uint16_t", 1), ("rpg_gd", "uint8_t", 1),
                        ("rpg_min_dec_fac", "uint8_t", 1), ("rpg_min_rate", "uint32_t", 1),
                        ("rate_to_set_on_first_cnp", "uint32_t", 1), ("dce_tcp_g", "uint16_t", 1),
                        ("dce_tcp_rtt", "uint32_t", 1), ("rate_reduce_mionitor_period", "uint32_t", 1),
                        ("initial_alpha_value", "uint16_t", 1)], 67, "port"),
    "ppcc_np_params": (port_head() + [("min_time_between_cnps", "uint16_t", 1)] + u8("cnp_sl", "cnp_sl_mode"), 30,
                       "port"),
    "ppcc_stats_query": (port_head() + u8("clear") +
                         [(n, "uint64_t", 1) for n in ("cnp_ignored", "cnp_handled", "marked_packets", "cnp_sent",
                                                       "stats_timestamp")] + [("accumulators_period", "uint32_t", 1)],
                         71, "port"),
    # The named counters type of the fixture's 7.1.0.
    "ppcc_example_cc-1-0": (algo_head() + u8("clear", "encap_type", "encap_len") +
                            [("sl_bitmask", "uint16_t", 1)] +
                            [(n, "uint32_t", 1) for n in ("rtt_probes", "cnp_received", "rate_decreases")], 42,
                            "algo"),
}
INDEXES = {"algo": ["node_guid", "port_guid", "algo_slot"], "port": ["node_guid", "port_guid", "port_num"]}


def main():
    schema = json.load(open(sys.argv[1]))
    declared = {t["name"]: t for t in schema["types"]}
    errors = []
    for name, (fields, size, kind) in TABLE.items():
        t = declared.get(name)
        if t is None:
            errors.append("%s: not declared" % name)
            continue
        if t["size"] != size:
            errors.append("%s: size %s, expected %d" % (name, t["size"], size))
        got = t["fields"]
        if len(got) != len(fields):
            errors.append("%s: %d fields, expected %d" % (name, len(got), len(fields)))
            continue
        offset = 0
        for g, (fname, ftype, count) in zip(got, fields):
            if (g["field_name"], g["type_name"], g["offset"]) != (fname, ftype, offset):
                errors.append("%s: %s %s at %s, expected %s %s at %d" % (name, g["field_name"], g["type_name"],
                                                                        g["offset"], fname, ftype, offset))
            offset += SIZES[ftype] * count
        if offset != size:
            errors.append("%s: table sums to %d" % (name, offset))
        indexed = sorted((g["index"], g["field_name"]) for g in got if g.get("index"))
        if [n for _, n in indexed] != INDEXES[kind]:
            errors.append("%s: index fields %s" % (name, indexed))
    print("\n".join(errors) if errors else "ok")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
