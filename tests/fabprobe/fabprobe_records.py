#!/usr/bin/python3
"""Independent reader of the fabric library's data files.

Usage: fabprobe_records.py <counters schema file> <data file>... [--names a,b,c]
Prints one JSON object: per file its source id and its counters records
(block timestamp and the named counters, decoded at the schema's offsets).
"""
import json
import struct
import sys

HEADER = struct.Struct("<4sBBHQ64s16sQQI16s112sB7s4s")


def main():
    args = sys.argv[1:]
    names = None
    if "--names" in args:
        i = args.index("--names")
        names = set(args[i + 1].split(","))
        del args[i:i + 2]
    schema = json.load(open(args[0]))
    counters = schema["counter_groups"][0]["counters"]
    out = {}
    for path in args[1:]:
        data = open(path, "rb").read()
        fields = HEADER.unpack_from(data, 0)
        source = fields[5].split(b"\0", 1)[0].decode("latin1")
        block_size = fields[9]
        records = []
        for start in range(HEADER.size, len(data) - block_size + 1, block_size):
            block = data[start:start + block_size]
            if block[:4] != b"ZURD":
                continue
            timestamp = struct.unpack_from("<Q", block, 8)[0]
            values = {}
            for c in counters:
                if names is not None and c["name"] not in names:
                    continue
                at = 16 + c["offset"]
                raw = block[at:at + c["length"]]
                if c["data_type"] == "FP64":
                    values[c["name"]] = struct.unpack("<d", raw)[0]
                elif c["data_type"] == "STRING":
                    values[c["name"]] = raw.split(b"\0", 1)[0].decode("latin1")
                else:
                    values[c["name"]] = struct.unpack("<Q", raw)[0]
            records.append({"timestamp": timestamp, "values": values})
        out[path] = {"source_id": source, "block_size": block_size, "records": records}
    print(json.dumps(out))


main()
