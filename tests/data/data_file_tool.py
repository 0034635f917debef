#!/usr/bin/python3
"""Independent writer and checker of data files and packed files.

write OUT LAYOUT_JSON   writes a data file (gzip when OUT ends in .gz) from a layout:
    {"block_size": B, "source_id": "...", "source_tag": "...", "first": T, "last": T,
     "counters_schema_id": "32 hex", "file_size": N (default: actual),
     "blocks": [{"kind": "D", "timestamp": T, "values": [u64, ...]},
                {"kind": "E"|"S"|"X"|..., "hex": "..."}]}
    every block is padded with zeros to B bytes (a "hex" block of more bytes is kept whole).
zurp FILE               prints the packed file as JSON: header fields and, per page, its layout
    and the payload decoded with zlib (31 window bits), snappy or as is.
md5 FILE...             prints {name: md5 of the bytes}.
"""
import gzip
import hashlib
import json
import struct
import sys
import zlib

HEADER = struct.Struct("<4sBBHQ64s16sQQI16s112sB7s4s")
assert HEADER.size == 256


def header_bytes(layout, file_size):
    return HEADER.pack(b"ZURF", 1, 7, 0, file_size,
                       layout.get("source_id", "host1").encode(), layout.get("source_tag", "").encode(),
                       layout.get("first", 0), layout.get("last", 0), layout["block_size"],
                       bytes.fromhex(layout.get("counters_schema_id", "00" * 16)), b"\0" * 112, 0,
                       b"\0" * 7, b"zurf")


def block_bytes(block, size):
    if block["kind"] == "D":
        raw = b"ZURD" + b"\0" * 4 + struct.pack("<Q", block["timestamp"])
        raw += b"".join(struct.pack("<Q", v) for v in block.get("values", []))
    else:
        raw = bytes.fromhex(block["hex"])
    if len(raw) < size and not block.get("short"):
        raw += b"\0" * (size - len(raw))
    return raw


def write(out, layout):
    body = b"".join(block_bytes(b, layout["block_size"]) for b in layout["blocks"])
    size = layout.get("file_size", 256 + len(body))
    data = header_bytes(layout, size) + body
    if out.endswith(".gz"):
        with gzip.open(out, "wb") as f:
            f.write(data)
    else:
        with open(out, "wb") as f:
            f.write(data)


def decode(encoding, payload):
    if encoding == "G":
        return zlib.decompress(payload, 31)
    if encoding == "S":
        import snappy
        return snappy.uncompress(payload)
    return payload


def zurp(path):
    data = open(path, "rb").read()
    fields = HEADER.unpack_from(data, 0)
    out = {"magic": fields[0].decode(), "file_size": fields[4], "actual_size": len(data),
           "source_id": fields[5].split(b"\0")[0].decode(), "first": fields[7], "last": fields[8],
           "block_size": fields[9], "counters_schema_id": fields[10].hex(), "pages": []}
    p = 256
    while p < len(data):
        magic = data[p:p + 4].decode("latin1")
        h, enc, plen, first, last = struct.unpack_from("<BcIQQ", data, p + 4)
        s = data[p + 26]
        sid = data[p + 27:p + 27 + s].decode()
        t = data[p + 27 + s]
        tag = data[p + 28 + s:p + 28 + s + t].decode()
        payload = data[p + 4 + h:p + 4 + h + plen]
        end = data[p + 4 + h + plen:p + 8 + h + plen].decode("latin1")
        raw = decode(enc.decode(), payload)
        out["pages"].append({"magic": magic, "header_size": h, "encoding": enc.decode(),
                             "payload_size": plen, "first": first, "last": last, "source_id": sid,
                             "tag": tag, "end": end, "raw_size": len(raw),
                             "raw_md5": hashlib.md5(raw).hexdigest()})
        p += h + plen + 8
    return out


def main():
    cmd = sys.argv[1]
    if cmd == "write":
        write(sys.argv[2], json.load(open(sys.argv[3])))
    elif cmd == "zurp":
        print(json.dumps(zurp(sys.argv[2])))
    elif cmd == "md5":
        print(json.dumps({p: hashlib.md5(open(p, "rb").read()).hexdigest() for p in sys.argv[2:]}))
    else:
        raise SystemExit("unknown command " + cmd)


main()
