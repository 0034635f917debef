#!/usr/bin/python3
"""Independent writer of binary metrics batches ("CNTX" containers) and of the
store each one should leave behind, for the parser tests.

cases   prints one JSON object per line:
        {"name", "mode": "cache"|"walk"|"count", "hex": the bytes, "error": text or null,
         "series": [{"metric": id, "labels": key, "slot": cache, "type": 67|71,
                     "samples": [[ts, u64 bits] | [ts, {"buckets": [[bound, count]], "sum", "count"}]]}],
         "label_sets": {key: [[name id, value id]]}, "symbols": {id: text}, "counts": {name: n}}
        ids and keys are computed here (Boost 1.81 hash_range and hash_combine, 64 bit).
"""
import json
import math
import struct
import sys

M = (1 << 64) - 1


def mix(x):
    x ^= x >> 32
    x = (x * 0xe9846af9b1a615d) & M
    x ^= x >> 32
    x = (x * 0xe9846af9b1a615d) & M
    x ^= x >> 28
    return x


def combine(seed, v):
    return mix((seed + 0x9e3779b9 + v) & M)


def hash_text(text):
    data = text.encode() if isinstance(text, str) else text
    seed, i = 0, 0
    while len(data) - i >= 4:
        seed = combine(seed, struct.unpack_from("<I", data, i)[0])
        i += 4
    tail = data[i:]
    w = 0
    for k, b in enumerate(tail):
        w |= b << (8 * k)
    w |= 1 << (8 * len(tail))
    return combine(seed, w)


def label_key(labels):
    pairs = sorted((hash_text(n), hash_text(v)) for n, v in labels.items())
    seed = 0
    for n, v in pairs:
        seed = combine(combine(seed, n), v)
    return seed


# ---- encoder ----

def s8(text):
    data = text.encode() if isinstance(text, str) else text
    return bytes([len(data)]) + data


def lbln(names, closing=b"lbln"):
    return b"LBLN" + bytes([len(names)]) + b"".join(s8(n) for n in names) + closing


def array(tag, strings, closing=None):
    return tag + struct.pack("<H", len(strings)) + b"".join(s8(s) for s in strings) + (closing or tag.lower())


def labels_block(set_id, encoding, values):
    if encoding == "L":
        body = bytes(values)
    elif encoding == "I":
        body = b"".join(s8(v) for v in values)
    elif encoding == "M":
        body = b"".join(b"L" + bytes([v]) if k == "L" else b"I" + s8(v) for k, v in values)
    else:
        body = bytes(values)
    return bytes([set_id, len(values), ord(encoding)]) + body


def batch(ts, samples, labels, mtype=b"G", vtype=1, count=None):
    body = b"".join(struct.pack("<HQ", i, v & M) for i, v in samples)
    n = len(samples) if count is None else count
    head = struct.pack("<Q", ts) + mtype + bytes([vtype]) + struct.pack("<H", n)
    return struct.pack("<H", (14 + len(body) + len(labels)) & 0xFFFF) + head + body + labels


def hist(ts, name, buckets, total, count, labels, closing=b"hist"):
    out = b"HIST" + struct.pack("<Q", ts) + s8(name) + bytes([len(buckets)])
    out += b"".join(struct.pack("<dQ", b, c) for b, c in buckets)
    return out + struct.pack("<dQ", total, count) + labels + closing


def container(sections, batches, block_size=4096, closing=b"cntdcntx", data=None):
    body = b"".join(sections)
    data = b"CNTD" + struct.pack("<I", block_size) + b"".join(batches) if data is None else data
    total = 8 + len(body) + len(data) + len(closing)
    return b"CNTX" + struct.pack("<I", total) + body + data + closing


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


# ---- expectations ----

SLOT = {1: 0, 2: 2, 3: 5, 4: 1, 0: 0, 9: 0, "hist": 3}


def series(name, labels, slot, samples, mtype="G"):
    return {"name": name, "labels": labels, "slot": slot, "type": ord(mtype), "samples": samples}


def h_value(buckets, total, count):
    return {"buckets": [[b, c] for b, c in buckets], "sum": total, "count": count}


CASES = []


def case(name, data, series_list=(), error=None, mode="cache", counts=None):
    CASES.append({"name": name, "mode": mode, "data": data, "error": error, "series": list(series_list),
                  "counts": counts or {}})


def dicts(values=(), names=("m",), sets=(), constants=None):
    out = [lbln(s) for s in sets] + [array(b"LBLV", list(values)), array(b"CNTI", list(names))]
    if constants is not None:
        out.append(array(b"CLBL", list(constants)))
    return out


L0 = labels_block(0, "L", [])

case("constant labels only",
     container(dicts(constants=["host", "h1"]), [batch(100, [(0, 5)], L0)]),
     [series("m", {"host": "h1"}, 0, [[100, 5]])])

case("two sets and every encoding",
     container(dicts(values=["a", "b", "x7"], names=["rx", "tx"], sets=[["host", "port"], ["dev"]],
                     constants=["host", "const", "site", "s1"]),
               [batch(10, [(0, 1), (1, 2)], labels_block(0, "L", [0, 1]), mtype=b"C"),
                batch(20, [(1, 3)], labels_block(1, "I", ["mlx5_0"])),
                batch(30, [(0, 4)], labels_block(0, "M", [("L", 2), ("I", "x")]))]),
     [series("rx", {"host": "a", "port": "b", "site": "s1"}, 0, [[10, 1]], "C"),
      series("tx", {"host": "a", "port": "b", "site": "s1"}, 0, [[10, 2]], "C"),
      series("tx", {"host": "const", "dev": "mlx5_0", "site": "s1"}, 0, [[20, 3]]),
      series("rx", {"host": "x7", "port": "x", "site": "s1"}, 0, [[30, 4]])])

for t in (b"H", b"U"):
    case("metric type " + t.decode(), container(dicts(), [batch(1, [(0, 1)], L0, mtype=t)]), error="invalid metric type")

case("closing tag in upper case",
     container([array(b"LBLV", []), array(b"CNTI", ["m"], closing=b"CNTI")], [batch(1, [(0, 1)], L0)]),
     error="Invalid binary data format: Missing suffix")

values256 = ["v%d" % i for i in range(256)]
case("id 255 of 256 values",
     container(dicts(values=values256, sets=[["k"]]), [batch(1, [(0, 1)], labels_block(0, "L", [255]))]),
     [series("m", {"k": "v255"}, 0, [[1, 1]])])
case("id 255 of 255 values",
     container(dicts(values=values256[:255], sets=[["k"]]), [batch(1, [(0, 1)], labels_block(0, "L", [255]))]),
     error="Failed to decode label value at index 0: invalid label id format")
case("empty value text by id",
     container(dicts(values=["", "x"], sets=[["k"]]), [batch(1, [(0, 1)], labels_block(0, "L", [0]))]),
     error="Failed to decode label value at index 0: invalid label id format")

good = container(dicts(), [batch(1, [(0, 1)], L0)])
case("last byte off", good[:-1] + b"y", error="Invalid magic numbers in the binary data")

# The labels block needs 14 + 10 + 3 + 1 bytes; B allows one less.
case("labels block one byte past B",
     container(dicts(values=["a"], sets=[["k"]]), [batch(1, [(0, 1)], labels_block(0, "L", [0]))], block_size=27),
     error="insufficient data for 'L' encoding")
case("labels block ending at B",
     container(dicts(values=["a"], sets=[["k"]]), [batch(1, [(0, 1)], labels_block(0, "L", [0]))], block_size=28),
     [series("m", {"k": "a"}, 0, [[1, 1]])])

case("value types 0 and 9 are unsigned",
     container(dicts(names=["a", "b"]), [batch(1, [(0, 7)], L0, vtype=0), batch(2, [(1, 8)], L0, vtype=9)]),
     [series("a", {}, 0, [[1, 7]]), series("b", {}, 0, [[2, 8]])])

case("every numeric type",
     container(dicts(names=["u", "d", "n", "i", "f"]),
               [batch(1, [(0, M)], L0, vtype=1),
                batch(2, [(1, bits(0.5)), (2, bits(float("nan")))], L0, vtype=2),
                batch(3, [(3, -5)], L0, vtype=4),
                batch(4, [(4, 0xF0F0)], L0, vtype=3)]),
     [series("u", {}, 0, [[1, M]]), series("d", {}, 2, [[2, bits(0.5)]]),
      series("n", {}, 2, [[2, bits(float("nan"))]]), series("i", {}, 1, [[3, (-5) & M]]),
      series("f", {}, 5, [[4, 0xF0F0]])])

lat_buckets = [(0.5, 1), (1.0, 3)]
lat = hist(50, "lat", lat_buckets, 2.5, 3, labels_block(0, "I", ["rd"]))
case("histograms stored before a missing data section",
     container(dicts(sets=[["op"]]) + [lat], [], data=b""),
     [series("lat", {"op": "rd"}, 3, [[50, h_value(lat_buckets, 2.5, 3)]])],
     error="Missing 'CNTD' magic number in the binary data")

case("third sample with a bad id",
     container(dicts(names=["a", "b"]), [batch(1, [(0, 1), (1, 2), (2, 3)], L0)]),
     [series("a", {}, 0, [[1, 1]]), series("b", {}, 0, [[1, 2]])], error="invalid metric id")

case("string samples are refused one by one",
     container(dicts(names=["s", "n"]), [batch(1, [(0, 1), (1, 2)], L0, vtype=5), batch(2, [(1, 3)], L0)]),
     [series("n", {}, 0, [[2, 3]])])

case("block size of 0xFFFFFFFF",
     container(dicts(values=["a"], sets=[["k"]]), [batch(1, [(0, 1)], labels_block(0, "L", [0])),
                                                   batch(2, [(0, 2)], labels_block(0, "L", [0]))],
               block_size=0xFFFFFFFF),
     [series("m", {"k": "a"}, 0, [[1, 1], [2, 2]])])
case("block size of 0xFFFFFFFF and a labels block running on",
     container(dicts(values=["a"], sets=[["k"]]), [batch(1, [(0, 1)], bytes([0, 200, ord("L"), 0]))],
               block_size=0xFFFFFFFF),
     error="insufficient data for 'L' encoding")
case("samples running past the data",
     container(dicts(), [batch(1, [(0, 1)], L0, count=300)], block_size=0xFFFFFFFF),
     error="start_offset exceeds data size")
case("batch header cut short",
     container(dicts(), [batch(1, [(0, 1)], L0) + b"\x01\x02\x03"]),
     [series("m", {}, 0, [[1, 1]])], error="insufficient data for header")

# 1313620556 is "LBLN" in little-endian bytes.
case("a value that reads LBLN",
     container(dicts(values=["a"], sets=[["k"]]), [batch(1, [(0, 1313620556)], labels_block(0, "L", [0]))]),
     [series("m", {"k": "a"}, 0, [[1, 1313620556]])])
case("CLBL in a value without constant labels",
     container(dicts(), [batch(1, [(0, struct.unpack("<Q", b"CLBL\x02\x00cl")[0])], L0)]),
     [series("m", {}, 0, [[1, struct.unpack("<Q", b"CLBL\x02\x00cl")[0]]])])
case("HIST in an inline label",
     container(dicts(sets=[["k"]]), [batch(1, [(0, 1)], labels_block(0, "I", ["HIST\x01\x02\x03\x04"]))]),
     [series("m", {"k": "HIST\x01\x02\x03\x04"}, 0, [[1, 1]])])
case("one label set in two name orders",
     container(dicts(values=["1", "2"], sets=[["a", "b"], ["b", "a"]]),
               [batch(1, [(0, 1)], labels_block(0, "L", [0, 1])), batch(2, [(0, 2)], labels_block(1, "L", [1, 0]))]),
     [series("m", {"a": "1", "b": "2"}, 0, [[1, 1], [2, 2]])])
lat2 = hist(60, "lat", lat_buckets, 4.5, 5, labels_block(0, "I", ["rd"]))
case("two records of one histogram series",
     container(dicts(sets=[["op"]]) + [lat, b"xx", lat2], []),
     [series("lat", {"op": "rd"}, 3, [[50, h_value(lat_buckets, 2.5, 3)], [60, h_value(lat_buckets, 4.5, 5)]])])
case("a histogram record cut short",
     container(dicts(sets=[["op"]]) + [lat[:20]], [batch(1, [(0, 1)], L0)]),
     [series("m", {}, 0, [[1, 1]])])
case("more values than the set has names",
     container(dicts(values=["a", "b"], sets=[["k"]]),
               [batch(1, [(0, 1)], labels_block(0, "L", [0, 1])), batch(2, [(0, 2)], labels_block(0, "L", [1]))]),
     [series("m", {"k": "b"}, 0, [[2, 2]])])
case("values under a set that does not exist",
     container(dicts(values=["a"]), [batch(1, [(0, 1)], labels_block(3, "L", [0])), batch(2, [(0, 2)], L0)]),
     [series("m", {}, 0, [[2, 2]])])
case("an unpaired constant label",
     container(dicts(constants=["host", "h", "lonely"]), [batch(1, [(0, 1)], L0)]),
     [series("m", {"host": "h"}, 0, [[1, 1]])])
case("a label-name set running past the dictionaries",
     container([b"LBLN\x05\x01a"] + dicts()[0:2], [batch(1, [(0, 1)], L0)]),
     error="Invalid binary data format: Missing suffix")

walk_bad = container(dicts(), [batch(1, [(0, 1)], L0, mtype=b"X")])
walk_good = container(dicts(names=["w"]), [batch(9, [(0, 4)], L0)])
case("block walk past a failing container", walk_bad + walk_good, [series("w", {}, 0, [[9, 4]])], mode="walk")
case("block walk over a container of size 0", b"CNTX\x00\x00\x00\x00" + b"\x00" * 8, mode="walk")

case("counting pass",
     container(dicts(names=["a", "b"]), [batch(1, [(0, 1), (1, 1)], L0), batch(2, [(0, 2), (0, 3)], L0)]),
     mode="count", counts={"a": 3, "b": 1})


def expand(c):
    out = {"name": c["name"], "mode": c["mode"], "hex": c["data"].hex(), "error": c["error"],
           "counts": c["counts"], "series": [], "label_sets": {}, "symbols": {}}
    for s in c["series"]:
        key = label_key(s["labels"])
        samples = s["samples"]
        out["series"].append({"metric": hash_text(s["name"]), "labels": key, "slot": s["slot"], "type": s["type"],
                              "samples": samples})
        out["label_sets"][str(key)] = sorted([hash_text(n), hash_text(v)] for n, v in s["labels"].items())
        out["symbols"][str(hash_text(s["name"]))] = s["name"]
        for n, v in s["labels"].items():
            out["symbols"][str(hash_text(n))] = n
            out["symbols"][str(hash_text(v))] = v
    return out


def main():
    if sys.argv[1:] != ["cases"]:
        sys.exit(__doc__)
    for c in CASES:
        print(json.dumps(expand(c), allow_nan=True))


if __name__ == "__main__":
    main()
