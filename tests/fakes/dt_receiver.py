#!/usr/bin/python3
"""An independent reader of telemetry-transfer fragments, written from the
wire format alone (little-endian packed headers, 'F' first fragment of 103
bytes, 'D' data fragments of 27 bytes, answers of 6, 32 and 34 + 2n bytes).

decode FILE...   each file holds one fragment per line in hex; prints one
                 JSON object per message (sizes, hash check, payload hex).
serve OUT SCRIPT listens on UDP 0.0.0.0 port 0, prints "PORT <n>" and
                 writes one JSON line per event to OUT, answering by the
                 JSON SCRIPT (see Receiver).
"""
import hashlib
import json
import socket
import struct
import sys
import time
import zlib

FIRST = struct.Struct("<2sBBBI4sQQHHQH16sQBI16sIBQH")
DATA = struct.Struct("<2sBQHIHQ")
assert FIRST.size == 103 and DATA.size == 27


def folded_hash(payload):
    d = hashlib.md5(payload).digest()
    return (d[0] << 24) | (d[1] << 16) | (d[2] << 8) | d[3]


def parse_first(frag):
    (magic, kind, version, ack_requested, message_hash, reserved, message_size,
     uncompressed, expected, fragment_size, node_guid, port_num, schema_id, ts,
     mtype, user, sender_address, sender_is_ipv6, payload_flags, first_size,
     ack_port) = FIRST.unpack_from(frag)
    assert magic == b"DT" and kind == ord("F"), "not a first fragment"
    assert reserved == b"\0\0\0\0"
    assert len(frag) >= 103 + first_size, "short first fragment"
    return dict(version=version, ack_requested=ack_requested, message_hash=message_hash,
                message_size=message_size, uncompressed_message_size=uncompressed,
                expected_data_fragments=expected, fragment_size=fragment_size,
                node_guid=node_guid, port_num=port_num, schema_id=schema_id.hex(), ts=ts,
                type=mtype, user_defined1=user, sender_address=sender_address.hex(),
                sender_is_ipv6=sender_is_ipv6, payload_flags=payload_flags,
                first_buffer_size=first_size, ack_port=ack_port,
                first_payload=frag[103:103 + first_size])


def parse_data(frag):
    magic, kind, node_guid, port_num, message_hash, index, length = DATA.unpack_from(frag)
    assert magic == b"DT" and kind == ord("D"), "not a data fragment"
    assert len(frag) >= 27 + length, "short data fragment"
    return dict(node_guid=node_guid, port_num=port_num, message_hash=message_hash,
                index=index, length=length, payload=frag[27:27 + length])


class Message:
    def __init__(self, first):
        self.first = first
        self.parts = {}

    def add(self, data):
        f = self.first
        assert data["message_hash"] == f["message_hash"]
        assert data["node_guid"] == f["node_guid"] and data["port_num"] == f["port_num"]
        assert data["index"] < f["expected_data_fragments"]
        self.parts[data["index"]] = data["payload"]

    def missing(self):
        return [i for i in range(self.first["expected_data_fragments"]) if i not in self.parts]

    def complete(self):
        return not self.missing()

    def summary(self):
        f = self.first
        payload = f["first_payload"] + b"".join(self.parts[i] for i in sorted(self.parts))
        out = {k: v for k, v in f.items() if k != "first_payload"}
        out["payload_size_ok"] = len(payload) == f["message_size"]
        out["hash_ok"] = folded_hash(payload) == f["message_hash"]
        if f["uncompressed_message_size"]:
            payload = zlib.decompress(payload)
            out["uncompressed_ok"] = len(payload) == f["uncompressed_message_size"]
        out["payload"] = payload.hex()
        out["data_lengths"] = [len(self.parts[i]) for i in sorted(self.parts)]
        return out


def decode(paths):
    for path in paths:
        frags = [bytes.fromhex(line.strip()) for line in open(path) if line.strip()]
        msg = Message(parse_first(frags[0]))
        for frag in frags[1:]:
            msg.add(parse_data(frag))
        s = msg.summary()
        s["complete"] = msg.complete()
        s["fragment_lengths"] = [len(f) for f in frags]
        print(json.dumps(s), flush=True)


class Receiver:
    """Script keys (all optional):
    silent: never answer; handshake (default true), handshake_status (1);
    data_ack_status (1); schema_ack_status (1); no_final_ack: send no ack;
    drop: data-fragment indices ignored on their first arrival;
    nack: {indices, status, count, length, guid, delay} sent once when the
    last data fragment of a schema message arrives with fragments missing;
    foreign_nack_first: send a NACK for another node GUID before the real
    answer."""

    def __init__(self, out, script):
        self.out = out
        self.script = script
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("0.0.0.0", 0))
        self.messages = {}
        self.dropped = set()
        self.nacked = set()

    def log(self, **event):
        self.out.write(json.dumps(event) + "\n")
        self.out.flush()

    def answer_to(self, first):
        if first["sender_is_ipv6"]:
            addr = socket.inet_ntop(socket.AF_INET6, bytes.fromhex(first["sender_address"]))
            return None  # answers over IPv6 are not used by these tests
        addr = socket.inet_ntoa(bytes.fromhex(first["sender_address"])[:4])
        return (addr, first["ack_port"])

    def send(self, to, data):
        if to and not self.script.get("silent"):
            self.sock.sendto(data, to)

    def nack_bytes(self, first, indices, status=1, count=None, guid=None):
        count = len(indices) if count is None else count
        head = struct.pack("<BBIQH16sH", 3, status, first["message_hash"],
                           first["node_guid"] if guid is None else guid, first["port_num"],
                           bytes.fromhex(first["schema_id"]), count)
        return head + b"".join(struct.pack("<H", i) for i in indices)

    def finish(self, key, msg):
        first = msg.first
        self.log(event="message", **msg.summary())
        to = self.answer_to(first)
        if self.script.get("no_final_ack") or not first["ack_requested"]:
            return
        if self.script.get("foreign_nack_first"):
            self.send(to, self.nack_bytes(first, [0], guid=first["node_guid"] ^ 0xFFFF))
        if first["type"] == 1:
            status = self.script.get("schema_ack_status", 1)
            ack = struct.pack("<BBIQH16s", 4, status, first["message_hash"], first["node_guid"],
                              first["port_num"], bytes.fromhex(first["schema_id"]))
            self.send(to, ack)
        else:
            self.send(to, struct.pack("<BB4x", 2, self.script.get("data_ack_status", 1)))

    def handle(self, frag):
        if frag[:2] != b"DT":
            self.log(event="junk", size=len(frag))
            return
        if frag[2] == ord("F"):
            first = parse_first(frag)
            key = (first["node_guid"], first["port_num"], first["message_hash"])
            self.log(event="fragment", kind="F", size=len(frag), key=list(key))
            if key in self.messages and not self.messages[key].complete():
                return  # a retransmitted first fragment of the same message
            msg = Message(first)
            self.messages[key] = msg
            if first["sender_address"] != "00" * 16 or first["sender_is_ipv6"]:
                if self.script.get("handshake", True):
                    self.send(self.answer_to(first),
                              struct.pack("<BB4x", 1, self.script.get("handshake_status", 1)))
            if msg.complete():
                self.finish(key, msg)
            return
        data = parse_data(frag)
        key = (data["node_guid"], data["port_num"], data["message_hash"])
        self.log(event="fragment", kind="D", index=data["index"], size=len(frag))
        msg = self.messages.get(key)
        if msg is None:
            return
        was_complete = msg.complete()
        drop = self.script.get("drop", [])
        if data["index"] in drop and (key, data["index"]) not in self.dropped:
            self.dropped.add((key, data["index"]))
        else:
            msg.add(data)
        if msg.complete() and not was_complete:
            self.finish(key, msg)
            return
        last = data["index"] == msg.first["expected_data_fragments"] - 1
        nack = self.script.get("nack")
        if last and nack is not None and key not in self.nacked and not msg.complete():
            self.nacked.add(key)
            time.sleep(nack.get("delay", 0))
            indices = nack.get("indices", msg.missing())
            b = self.nack_bytes(msg.first, indices, nack.get("status", 1), nack.get("count"),
                                nack.get("guid"))
            if "length" in nack:
                b = b[:nack["length"]]
            self.log(event="nack", size=len(b))
            self.send(self.answer_to(msg.first), b)

    def serve(self):
        print("PORT %d" % self.sock.getsockname()[1], flush=True)
        while True:
            frag, _ = self.sock.recvfrom(70000)
            try:
                self.handle(frag)
            except AssertionError as e:
                self.log(event="error", text=str(e))


if __name__ == "__main__":
    if sys.argv[1] == "decode":
        decode(sys.argv[2:])
    else:
        with open(sys.argv[2], "w") as out:
            Receiver(out, json.loads(sys.argv[3])).serve()
