#!/usr/bin/python3
"""An independent transfer sender for receiver tests.

Reads one JSON object from standard input:
  {"port": receiver UDP port, "wait": seconds to listen for answers after
   the last send, "expect": answers after which it stops early,
   "resend_on_nack": bool, "messages": [message, ...]}
message:
  {"guid": int, "port": int, "hash": int, "type": 1|2, "kind": int,
   "ts": int, "schema_id": hex (32 digits), "payload": hex,
   "compress": bool, "first_share": int, "fragment": int,
   "sender": "a.b.c.d" or "" (no address), "ack_port": bool (put our port
   in the header), "order": ["F", 0, 1, ...] (default: all in order),
   "grh": bool (40 zero bytes in front)}
Writes one JSON object: {"answers": [hex, ...]} with every datagram that
came back to its socket, in order.
"""
import json
import select
import socket
import struct
import sys
import time
import zlib

FIRST = struct.Struct("<2scBBI4sQQHHQH16sQBI16sIBQH")
DATA = struct.Struct("<2scQHIHQ")
assert FIRST.size == 103 and DATA.size == 27


def fragments(m, ack_port):
    raw = bytes.fromhex(m.get("payload", ""))
    body = zlib.compress(raw) if m.get("compress") else raw
    uncompressed = len(raw) if m.get("compress") else 0
    first_share = min(m.get("first_share", 0), len(body))
    size = m.get("fragment", 0)
    rest = len(body) - first_share
    count = (rest + size - 1) // size if size else 0
    sender = m.get("sender", "")
    address = socket.inet_aton(sender) + bytes(12) if sender else bytes(16)
    port = ack_port if m.get("ack_port") else 0
    header = FIRST.pack(b"DT", b"F", 1, 1 if port else 0, m["hash"], bytes(4), len(body), uncompressed,
                        count, 0, m["guid"], m["port"], bytes.fromhex(m["schema_id"]), m["ts"],
                        m["type"], m["kind"], address, 0, 0, first_share, port)
    out = {"F": header + body[:first_share]}
    for i in range(count):
        chunk = body[first_share + i * size:first_share + (i + 1) * size]
        out[i] = DATA.pack(b"DT", b"D", m["guid"], m["port"], m["hash"], i, len(chunk)) + chunk
    return out


def main():
    spec = json.load(sys.stdin)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    ack_port = sock.getsockname()[1]
    target = ("127.0.0.1", spec["port"])
    built = []
    for m in spec["messages"]:
        frags = fragments(m, ack_port)
        built.append(frags)
        order = m.get("order") or ["F"] + list(range(len(frags) - 1))
        for key in order:
            data = frags[key]
            if m.get("grh"):
                data = bytes(40) + data
            sock.sendto(data, target)
    answers = []
    deadline = time.monotonic() + spec.get("wait", 5)
    expect = spec.get("expect", 0)
    while time.monotonic() < deadline and (not expect or len(answers) < expect):
        ready, _, _ = select.select([sock], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        data, _ = sock.recvfrom(4096)
        answers.append(data.hex())
        if spec.get("resend_on_nack") and data[:1] == b"\x03" and len(data) >= 34:
            msg_hash = struct.unpack_from("<I", data, 2)[0]
            count = struct.unpack_from("<H", data, 32)[0]
            indices = struct.unpack_from("<%dH" % count, data, 34)
            for m, frags in zip(spec["messages"], built):
                if m["hash"] == msg_hash:
                    for i in indices:
                        sock.sendto(frags[i], target)
    json.dump({"answers": answers}, sys.stdout)


if __name__ == "__main__":
    main()
