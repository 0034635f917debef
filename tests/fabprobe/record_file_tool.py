#!/usr/bin/python3
"""Independent writer and parser of the record file of previous samples.

  record_file_tool.py parse <path>          prints the file as JSON
  record_file_tool.py write <path> <json>   writes a file from a JSON layout:
    {"magic": "ZURR", "version": 1, "run_timestamp": n, "cut": bytes to drop at the end,
     "records": [{"timestamp": n, "sample": n, "guid": text or {"hex": raw 32 bytes}, "port": n,
                  "wait": n, "data": n, "pkts": n}]}
"""
import json
import struct
import sys

HEADER = struct.Struct("<4sHHQI")
RECORD = struct.Struct("<QQ32siQQQ")
assert HEADER.size == 20 and RECORD.size == 76


def parse(path):
    data = open(path, "rb").read()
    magic, zero, version, run, zero2 = HEADER.unpack_from(data, 0)
    records = []
    for at in range(HEADER.size, len(data) - RECORD.size + 1, RECORD.size):
        ts, sample, guid, port, wait, sent, pkts = RECORD.unpack_from(data, at)
        records.append({"timestamp": ts, "sample": sample, "guid": guid.split(b"\0", 1)[0].decode("latin1"),
                        "guid_zero_padded": guid[len(guid.split(b"\0", 1)[0]):] == b"\0" * (32 - len(guid.split(b"\0", 1)[0])),
                        "port": port, "wait": wait, "data": sent, "pkts": pkts})
    return {"size": len(data), "magic": magic.decode("latin1"), "version": version, "run_timestamp": run,
            "zero_fields": zero == 0 and zero2 == 0, "records": records}


def write(path, layout):
    out = HEADER.pack(layout.get("magic", "ZURR").encode(), 0, layout.get("version", 1),
                      layout.get("run_timestamp", 0), 0)
    for r in layout["records"]:
        g = r["guid"]
        guid = bytes.fromhex(g["hex"]) if isinstance(g, dict) else g.encode()
        out += RECORD.pack(r.get("timestamp", 0), r.get("sample", 0), guid, r["port"], r.get("wait", 0),
                           r.get("data", 0), r.get("pkts", 0))
    if layout.get("cut"):
        out = out[:-layout["cut"]]
    open(path, "wb").write(out)


if sys.argv[1] == "parse":
    print(json.dumps(parse(sys.argv[2])))
else:
    write(sys.argv[2], json.loads(sys.argv[3]))
