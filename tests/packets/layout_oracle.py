#!/usr/bin/env python3
"""An independent oracle of the generated layouts.

Reads the layout data files itself (nothing of the generator is imported),
decodes buffers bit by bit into ctypes records of natural alignment and host
order, prints them by the layout convention, and checks every layout of the
data files through the probe program: record bytes, prints at two levels,
packs over zeros and over ones, the coverage of an all-ones record, sizes,
array element addresses, and the word order of every table.

Usage: layout_oracle.py --probe PATH DIR... [unittest options]
"""

import argparse
import ctypes
import glob
import json
import os
import random
import subprocess
import sys
import unittest

WIDTH = 20
ARGS = None


def load_layouts(dirs):
    layouts = {}
    for d in dirs:
        for path in sorted(glob.glob(os.path.join(d, "*.json"))):
            with open(path, encoding="utf-8") as f:
                for lay in json.load(f)["layouts"]:
                    lay["_file"] = os.path.basename(path)
                    layouts[lay["name"]] = lay
    return layouts


def is_union(lay):
    return "members" in lay


def slot_form(layouts, f, rec):
    """A slot's form for the record's selector value: (label, layout), or
    None when the value selects none (pack, unpack and print skip it)."""
    forms = {value: label for value, label in f["select"]["forms"]}
    label = forms.get(getattr(rec, f["select"]["field"]))
    if label is None:
        return None
    member = next(m for m in layouts[f["layout"]]["members"] if m["label"] == label)
    return label, member["layout"]


def storage_type(bits):
    if bits <= 8:
        return ctypes.c_uint8
    if bits <= 16:
        return ctypes.c_uint16
    if bits <= 32:
        return ctypes.c_uint32
    return ctypes.c_uint64


class Model:
    def __init__(self, layouts):
        self.layouts = layouts
        self.types = {}

    def ctype(self, name):
        if name in self.types:
            return self.types[name]
        lay = self.layouts[name]
        if is_union(lay):
            fields = [(m["label"], self.ctype(m["layout"])) for m in lay["members"]]
            t = type(name, (ctypes.Union,), {"_fields_": fields})
        else:
            fields = []
            for f in lay["fields"]:
                if f.get("text"):
                    ft = ctypes.c_uint8 * (f["count"] + 1)
                elif "layout" in f:
                    ft = self.ctype(f["layout"])
                else:
                    ft = storage_type(f["bits"])
                if "count" in f and not f.get("text"):
                    ft = ft * f["count"]
                fields.append((f["name"], ft))
            t = type(name, (ctypes.Structure,), {"_fields_": fields})
        self.types[name] = t
        return t

    # Bits count from the most significant bit of byte 0.
    @staticmethod
    def bits_at(buf, offset, width):
        value = 0
        for k in range(width):
            o = offset + k
            value = (value << 1) | ((buf[o // 8] >> (7 - o % 8)) & 1)
        return value

    def decode(self, name, buf, rec):
        lay = self.layouts[name]
        if is_union(lay):
            label = lay["pack"]
            member = next(m for m in lay["members"] if m["label"] == label)
            self.decode(member["layout"], buf, getattr(rec, label))
            return
        for f in lay["fields"]:
            n = f.get("count")
            if "select" in f:
                # The selector stands before the slot, so it is decoded already.
                form = slot_form(self.layouts, f, rec)
                if form is not None:
                    start = f["offset"] // 8
                    size = self.layouts[form[1]]["size"]
                    self.decode(form[1], buf[start:start + size], getattr(getattr(rec, f["name"]), form[0]))
                continue
            if "layout" in f:
                sub = self.layouts[f["layout"]]
                if n is None:
                    start = f["offset"] // 8
                    self.decode(f["layout"], buf[start:start + sub["size"]], getattr(rec, f["name"]))
                else:
                    arr = getattr(rec, f["name"])
                    for i in range(n):
                        start = (f["offset"] + i * f["bits"]) // 8
                        self.decode(f["layout"], buf[start:start + sub["size"]], arr[i])
            elif f.get("text"):
                arr = getattr(rec, f["name"])
                for i in range(n):
                    arr[i] = self.bits_at(buf, f["offset"] + 8 * i, 8)
                arr[n] = 0
            elif n is not None:
                arr = getattr(rec, f["name"])
                for i in range(n):
                    arr[i] = self.bits_at(buf, f["offset"] + i * f["bits"], f["bits"])
            else:
                setattr(rec, f["name"], self.bits_at(buf, f["offset"], f["bits"]))

    def coverage(self, name, rec):
        """Bytes with a one for every bit that pack of the record writes."""
        lay = self.layouts[name]
        cov = bytearray(lay["size"])
        if is_union(lay):
            member = next(m for m in lay["members"] if m["label"] == lay["pack"])
            sub = self.coverage(member["layout"], getattr(rec, member["label"]))
            cov[:len(sub)] = sub
            return cov
        for f in lay["fields"]:
            n = f.get("count", 1)
            if "select" in f:
                form = slot_form(self.layouts, f, rec)
                if form is not None:
                    sub = self.coverage(form[1], getattr(getattr(rec, f["name"]), form[0]))
                    start = f["offset"] // 8
                    cov[start:start + len(sub)] = sub
                continue
            if "layout" in f:
                member = getattr(rec, f["name"])
                for i in range(n):
                    sub = self.coverage(f["layout"], member[i] if "count" in f else member)
                    start = (f["offset"] + i * f["bits"]) // 8
                    for k, b in enumerate(sub):
                        cov[start + k] |= b
                continue
            for o in range(f["offset"], f["offset"] + f["bits"] * n):
                cov[o // 8] |= 1 << (7 - o % 8)
        return cov

    def print(self, name, rec, level):
        lay = self.layouts[name]
        tabs = "\t" * level
        out = [tabs + "======== %s ========\n" % name]
        if is_union(lay):
            for m in lay["members"]:
                out.append(tabs + m["label"] + ":\n")
                out.append(self.print(m["layout"], getattr(rec, m["label"]), level + 1))
            return "".join(out)
        for f in lay["fields"]:
            fname, bits, n = f["name"], f["bits"], f.get("count")
            if "select" in f:
                form = slot_form(self.layouts, f, rec)
                if form is not None:
                    out.append(tabs + form[1] + ":\n")
                    out.append(self.print(form[1], getattr(getattr(rec, fname), form[0]), level + 1))
                continue
            if f.get("text"):
                chars = bytes(getattr(rec, fname)[:n])
                chars = chars.split(b"\0", 1)[0]
                out.append("%s : \"%s\"\n" % (fname.ljust(WIDTH), chars.decode("latin-1")))
            elif "layout" in f:
                if n is None:
                    out.append(tabs + fname + ":\n")
                    out.append(self.print(f["layout"], getattr(rec, fname), level + 1))
                else:
                    for i in range(n):
                        out.append(tabs + "%s_%03d:\n" % (fname, i))
                        out.append(self.print(f["layout"], getattr(rec, fname)[i], level + 1))
            elif n is not None:
                pad = " " * max(0, WIDTH - (len(fname) + 5))
                for i in range(n):
                    label = "%s_%03d%s" % (fname, i, pad)
                    out.append(tabs + "%s : %s\n" % (label, self.value(f, getattr(rec, fname)[i])))
            else:
                out.append(tabs + "%s : %s\n" % (fname.ljust(WIDTH), self.value(f, getattr(rec, fname))))
        return "".join(out)

    @staticmethod
    def value(f, v):
        bits = f["bits"]
        digits = "0x%016x" % v if bits == 64 else "0x%08x" % v if bits == 32 else "0x%x" % v
        if "enum" in f:
            names = {value: text for value, text in f["enum"]}
            return "%s (%s)" % (names.get(v, "unknown"), digits)
        return digits


class Probe:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     encoding="latin-1")

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = []
        while True:
            got = self.proc.stdout.readline()
            if not got:
                raise RuntimeError("probe ended")
            got = got.rstrip("\n")
            if got == "end":
                return answer
            answer.append(got)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


class LayoutOracle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.layouts = load_layouts(ARGS.dirs)
        cls.model = Model(cls.layouts)
        cls.probe = Probe(ARGS.probe)
        cls.sizes = {}
        for line in cls.probe.ask("L"):
            name, size, record_size = line.split()
            cls.sizes[name] = (int(size), int(record_size))

    @classmethod
    def tearDownClass(cls):
        cls.probe.close()

    def test_every_data_file_layout_is_built_with_its_size(self):
        self.assertTrue(self.layouts)
        for name, lay in self.layouts.items():
            self.assertIn(name, self.sizes, "%s is not in a registry" % name)
            size, record_size = self.sizes[name]
            self.assertEqual(size, lay["size"], name)
            self.assertEqual(record_size, ctypes.sizeof(self.model.ctype(name)), name)

    def check_buffer(self, name, buf, fill):
        lay = self.layouts[name]
        answer = dict(line.split(" ", 1) for line in self.probe.ask("P %s %d %s" % (name, fill, buf.hex() or "-")))
        self.assertNotIn("error", answer, answer.get("error"))
        t = self.model.ctype(name)
        rec = t.from_buffer_copy(bytes([fill]) * ctypes.sizeof(t))
        self.model.decode(name, buf, rec)
        self.assertEqual(unhex(answer["record"]).hex(), bytes(rec).hex(), "%s record" % name)
        for level in (0, 1):
            want = self.model.print(name, rec, level)
            got = unhex(answer["print%d" % level]).decode("latin-1")
            self.assertEqual(got.split("\n"), want.split("\n"), "%s print at %d" % (name, level))
        cov = self.model.coverage(name, rec)
        zeros = bytes(b & c for b, c in zip(buf, cov))
        ones = bytes((b & c) | (~c & 0xFF) for b, c in zip(buf, cov))
        self.assertEqual(unhex(answer["pack00"]).hex(), zeros.hex(), "%s pack over zeros" % name)
        self.assertEqual(unhex(answer["packff"]).hex(), ones.hex(), "%s pack over ones" % name)
        full = t.from_buffer_copy(b"\xff" * ctypes.sizeof(t))
        self.assertEqual(unhex(answer["packall"]).hex(), bytes(self.model.coverage(name, full)).hex(),
                         "%s coverage" % name)
        got = unhex(answer["printall"]).decode("latin-1")
        self.assertEqual(got.split("\n"), self.model.print(name, full, 0).split("\n"), "%s all-ones print" % name)
        self.assertEqual(len(buf), lay["size"])

    def test_records_prints_and_packs_match_for_random_buffers(self):
        rng = random.Random(41)
        for name, lay in sorted(self.layouts.items()):
            with self.subTest(layout=name):
                size = lay["size"]
                self.check_buffer(name, bytes(size), 0)
                self.check_buffer(name, b"\xff" * size, 0xA5)
                for fill in (0x00, 0x5A, 0xFF):
                    self.check_buffer(name, bytes(rng.getrandbits(8) for _ in range(size)), fill)

    def test_slots_follow_every_selector_value(self):
        """Each selector value over records pre-filled with 0xA5, so a slot
        that unpack keeps shows."""
        rng = random.Random(44)
        slotted = 0
        for name, lay in sorted(self.layouts.items()):
            selectors = {f["select"]["field"] for f in lay.get("fields", []) if "select" in f}
            for sel in selectors:
                slotted += 1
                f = next(g for g in lay["fields"] if g["name"] == sel)
                for value in range(1 << min(f["bits"], 4)):
                    with self.subTest(layout=name, value=value):
                        buf = bytearray(rng.getrandbits(8) for _ in range(lay["size"]))
                        for k in range(f["bits"]):
                            o = f["offset"] + k
                            bit = (value >> (f["bits"] - 1 - k)) & 1
                            buf[o // 8] = (buf[o // 8] & ~(1 << (7 - o % 8))) | (bit << (7 - o % 8))
                        self.check_buffer(name, bytes(buf), 0xA5)
        self.assertTrue(slotted)

    def test_array_addresses_follow_offset_plus_index_times_bits(self):
        for name, lay in sorted(self.layouts.items()):
            for f in lay.get("fields", []):
                if "count" not in f:
                    continue
                o, bits = f["offset"], f["bits"]
                start = o if bits > 32 else 32 * (o // 32) + 32 - bits - o % 32
                for i in range(f["count"]):
                    got = int(self.probe.ask("A %d %d %d %d" % (start, bits, i, lay["size"] * 8))[0])
                    self.assertEqual(got, o + i * bits, "%s.%s[%d]" % (name, f["name"], i))

    def test_rows_run_by_words_and_from_the_low_end_of_each_word(self):
        for name, lay in sorted(self.layouts.items()):
            keys = [(f["offset"] // 32, -f["offset"]) for f in lay.get("fields", [])]
            for row, (a, b) in enumerate(zip(keys, keys[1:]), start=2):
                self.assertLessEqual(a, b, "%s (%s) row %d breaks the word order" % (name, lay["_file"], row))


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("dirs", nargs="+")
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
