#!/usr/bin/python3
"""Independent reader of binary data files: prints one JSON object per file."""
import hashlib
import json
import struct
import sys

HEADER = struct.Struct("<4sBBHQ64s16sQQI16s112sB7s4s")
assert HEADER.size == 256


def text(field):
    raw = field.split(b"\0", 1)[0]
    return raw.decode("latin1"), field[len(raw):] == b"\0" * (len(field) - len(raw))


def read(path):
    data = open(path, "rb").read()
    (magic, major, minor, patch, file_size, source_id, source_tag, first, last, block_size,
     counters_id, event_ids, byte_order, padding, magic_end) = HEADER.unpack_from(data, 0)
    sid, sid_zero = text(source_id)
    tag, tag_zero = text(source_tag)
    body = data[HEADER.size:]
    chunks = []
    if block_size:
        if len(body) % block_size:
            raise SystemExit("%s: body of %d bytes is not whole chunks of %d" % (path, len(body), block_size))
        chunks = [body[o:o + 4].decode("latin1") for o in range(0, len(body), block_size)]
    return {
        "magic": magic.decode("latin1"),
        "version": "%d.%d.%d" % (major, minor, patch),
        "file_size": file_size,
        "actual_size": len(data),
        "source_id": sid,
        "source_tag": tag,
        "texts_zero_filled": sid_zero and tag_zero,
        "first_timestamp": first,
        "last_timestamp": last,
        "block_size": block_size,
        "counters_schema_id": counters_id.hex(),
        "event_schema_ids": [event_ids[i * 16:(i + 1) * 16].hex() for i in range(7)],
        "byte_order": byte_order,
        "padding_zero": padding == b"\0" * 7,
        "magic_end": magic_end.decode("latin1"),
        "body_md5": hashlib.md5(body).hexdigest(),
        "chunk_magics": chunks,
    }


print(json.dumps({path: read(path) for path in sys.argv[1:]}))
