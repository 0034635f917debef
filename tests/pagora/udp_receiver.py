#!/usr/bin/python3
"""Receiver of the page-forwarding exporter's datagrams, for tests.

Binds 127.0.0.1 (or ::1 with --ipv6) on a free port, prints the port, then
appends one JSON line per datagram to the record file with every header
field decoded and each check's verdict.
"""
import argparse
import json
import socket
import struct
import zlib

parser = argparse.ArgumentParser()
parser.add_argument("--record", required=True)
parser.add_argument("--ipv6", action="store_true")
args = parser.parse_args()

HEADER = struct.Struct("<IIQQQI64s64s64sIIII32s")
assert HEADER.size == 276

family = socket.AF_INET6 if args.ipv6 else socket.AF_INET
sock = socket.socket(family, socket.SOCK_DGRAM)
sock.bind(("::1" if args.ipv6 else "127.0.0.1", 0))
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
print(sock.getsockname()[1], flush=True)


def text(field):
    end = field.find(b"\0")
    return {"text": field[:end if end >= 0 else len(field)].decode("latin-1"),
            "terminated": end >= 0, "padding_zero": end >= 0 and field[end:] == b"\0" * (len(field) - end)}


while True:
    data, _ = sock.recvfrom(1 << 17)
    record = {"length": len(data)}
    if len(data) < HEADER.size:
        record["short"] = True
    else:
        (magic, version, seq, first, last, ptype, schema, source, tag, size, findex, fcount, crc,
         reserved) = HEADER.unpack_from(data)
        payload = data[HEADER.size:]
        record.update({
            "magic": magic, "version": version, "sequence": seq, "first": first, "last": last,
            "page_type": ptype, "schema_id": text(schema), "schema_all_zero": schema == b"\0" * 64,
            "source": text(source), "tag": text(tag), "payload_size": size,
            "payload_matches": size == len(payload), "fragment_index": findex,
            "fragment_count": fcount, "reserved_zero": reserved == b"\0" * 32,
            "crc_ok": crc == zlib.crc32(data[0:240] + payload) & 0xFFFFFFFF,
            "payload_hex_head": payload[:8].hex(),
        })
    with open(args.record, "a") as out:
        out.write(json.dumps(record) + "\n")
