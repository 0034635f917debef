#!/usr/bin/python3
"""Independent reader of binary data files: prints one JSON object per file.

Usage: data_file_reader.py [--schemas <schema folder>] <data file>...
With --schemas, each file also lists its event records ("events"), decoded
with the event schemas "schema_<id>.json" of that folder: per record its
schema id, type name, block timestamp and field values (texts up to their
first NUL, number arrays as lists).
"""
import hashlib
import json
import os
import struct
import sys

HEADER = struct.Struct("<4sBBHQ64s16sQQI16s112sB7s4s")
assert HEADER.size == 256
SCHEMAS_BLOCK_SIZE = 256
EVENT_HEADER = struct.Struct("<4sQBHB")
assert EVENT_HEADER.size == 16

# Built-in scalar types by name: struct code.
SCALARS = {
    "bool": "?", "short": "h", "int": "i", "long": "q", "long long": "q", "unsigned char": "B",
    "unsigned short": "H", "unsigned int": "I", "unsigned long": "Q", "unsigned long long": "Q",
    "float": "f", "double": "d", "int8_t": "b", "int16_t": "h", "int32_t": "i", "int64_t": "q",
    "uint8_t": "B", "uint16_t": "H", "uint32_t": "I", "uint64_t": "Q", "timestamp": "Q",
}


def text(field):
    raw = field.split(b"\0", 1)[0]
    return raw.decode("latin1"), field[len(raw):] == b"\0" * (len(field) - len(raw))


class Schemas:
    """Event schemas of a folder, loaded on first use by id."""

    def __init__(self, folder):
        self.folder = folder
        self.loaded = {}

    def type_of(self, schema_id, type_index):
        if schema_id not in self.loaded:
            path = os.path.join(self.folder, "schema_%s.json" % schema_id)
            with open(path) as f:
                doc = json.load(f)
            self.loaded[schema_id] = {t["type_index"]: t for t in doc.get("types", [])}
        return self.loaded[schema_id].get(type_index)


def value(record, field):
    offset, size, count = field["offset"], field["type_size"], field.get("array_length", 1)
    raw = record[offset:offset + size * count]
    if len(raw) != size * count:
        raise ValueError("field %s beyond the record" % field["field_name"])
    name = field["type_name"]
    if name == "char":
        return text(raw)[0]
    code = SCALARS.get(name)
    if code is None:
        return raw.hex()
    values = list(struct.unpack("<%d%s" % (count, code), raw))
    return values[0] if count == 1 else values


def events(path, body, block_size, schemas):
    """Event records of every chunk: a schemas block gives the ids that the
    schema index of an event header selects."""
    out = []
    for start in range(0, len(body), block_size):
        chunk = body[start:start + block_size]
        ids, at = [], 0
        while at + EVENT_HEADER.size <= len(chunk):
            magic = chunk[at:at + 4]
            if magic == b"ZURS":
                count = struct.unpack_from("<H", chunk, at + 6)[0]
                ids = [chunk[at + 16 + 16 * i:at + 32 + 16 * i].hex() for i in range(count)]
                at += SCHEMAS_BLOCK_SIZE
                continue
            if magic != b"ZURE":
                break
            _, stamp, schema_index, type_index, count = EVENT_HEADER.unpack_from(chunk, at)
            if schema_index >= len(ids):
                raise SystemExit("%s: event block at %d names schema %d of %d" %
                                 (path, start + at, schema_index, len(ids)))
            t = schemas.type_of(ids[schema_index], type_index)
            if t is None:
                raise SystemExit("%s: no type %d in schema %s" % (path, type_index, ids[schema_index]))
            at += EVENT_HEADER.size
            for _ in range(count):
                record = chunk[at:at + t["size"]]
                if len(record) != t["size"]:
                    raise SystemExit("%s: torn %s record at %d" % (path, t["name"], start + at))
                out.append({
                    "schema": ids[schema_index],
                    "type": t["name"],
                    "timestamp": stamp,
                    "values": {f["field_name"]: value(record, f) for f in t["fields"]},
                })
                at += t["size"]
    return out


def read(path, schemas):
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
    result = {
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
    if schemas is not None and block_size:
        result["events"] = events(path, body, block_size, schemas)
    return result


def main():
    args = sys.argv[1:]
    schemas = None
    if "--schemas" in args:
        i = args.index("--schemas")
        schemas = Schemas(args[i + 1])
        del args[i:i + 2]
    print(json.dumps({path: read(path, schemas) for path in args}))


main()
