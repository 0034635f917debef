#!/usr/bin/env python3
"""The layout generator refuses faulty data files, naming file, layout and row."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = None


def field(name, offset, bits, **extra):
    return dict(name=name, offset=offset, bits=bits, **extra)


OK_NESTED = {"name": "inner", "size": 4, "fields": [field("w", 0, 32)]}

OK_UNION = [OK_NESTED, {"name": "other", "size": 4, "fields": [field("v", 0, 32)]},
            {"name": "u", "size": 4, "members": [{"label": "inner", "layout": "inner"},
                                                 {"label": "other", "layout": "other"}], "pack": "other"}]


def slot(forms, selector="sel"):
    return field("s", 32, 32, layout="u", select={"field": selector, "forms": forms})


CASES = [
    ("layout name twice", [{"name": "a", "size": 4, "fields": []}, {"name": "a", "size": 4, "fields": []}],
     "layout a", "twice"),
    ("member twice", [{"name": "a", "size": 4, "fields": [field("x", 0, 8), field("x", 8, 8)]}], "row 2 (x)", "twice"),
    ("keyword", [{"name": "a", "size": 4, "fields": [field("class", 0, 8)]}], "row 1", "keyword"),
    ("keyword layout", [{"name": "union", "size": 4, "fields": []}], "layout union", "keyword"),
    ("width 33", [{"name": "a", "size": 8, "fields": [field("x", 0, 33)]}], "row 1 (x)", "width 33"),
    ("width 0", [{"name": "a", "size": 8, "fields": [field("x", 0, 0)]}], "row 1 (x)", "width 0"),
    ("32 bits off a word", [{"name": "a", "size": 8, "fields": [field("x", 8, 32)]}], "row 1 (x)", "multiple of 32"),
    ("64 bits off a word", [{"name": "a", "size": 16, "fields": [field("x", 16, 64)]}], "row 1", "multiple of 32"),
    ("outside", [{"name": "a", "size": 4, "fields": [field("x", 0, 16), field("y", 24, 16)]}], "row 2 (y)",
     "outside the size"),
    ("overlap", [{"name": "a", "size": 4, "fields": [field("x", 0, 16), field("y", 8, 8)]}], "row 2 (y)",
     "overlaps"),
    ("unknown nested", [{"name": "a", "size": 4, "fields": [field("x", 0, 32, layout="none")]}], "row 1 (x)",
     "unknown layout"),
    ("nested off a byte", [OK_NESTED, {"name": "a", "size": 8, "fields": [field("x", 4, 32, layout="inner")]}],
     "layout a: row 1", "start on a byte"),
    ("nested bits", [OK_NESTED, {"name": "a", "size": 8, "fields": [field("x", 0, 16, layout="inner")]}],
     "layout a: row 1", "size of inner"),
    ("union member larger", [OK_NESTED, {"name": "u", "size": 2, "members": [{"label": "m", "layout": "inner"}],
                                         "pack": "m"}], "layout u: row 1 (m)", "larger than the union"),
    ("pack not listed", [OK_NESTED, {"name": "u", "size": 4, "members": [{"label": "m", "layout": "inner"}],
                                     "pack": "n"}], "layout u", "pack member"),
    ("slot selector missing", OK_UNION + [{"name": "a", "size": 8, "fields": [slot([[1, "inner"]], "nope")]}],
     "layout a: row 1 (s)", "selector 'nope' is missing"),
    ("slot selector after the slot",
     OK_UNION + [{"name": "a", "size": 8, "fields": [slot([[1, "inner"]]), field("sel", 0, 4)]}],
     "layout a: row 1 (s)", "stands after the slot"),
    ("slot form not a member",
     OK_UNION + [{"name": "a", "size": 8, "fields": [field("sel", 0, 4), slot([[1, "inner"], [2, "third"]])]}],
     "layout a: row 2 (s)", "form third is not a member of u"),
    ("slot of no union", OK_UNION + [{"name": "a", "size": 8, "fields": [
        field("sel", 0, 4), field("s", 32, 32, layout="inner", select={"field": "sel", "forms": [[1, "w"]]})]}],
     "layout a: row 2 (s)", "holds a union"),
]


class GeneratorErrors(unittest.TestCase):
    def run_generator(self, layouts):
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "faulty.json")
            with open(data, "w") as f:
                json.dump({"layouts": layouts}, f)
            out = os.path.join(tmp, "out")
            return subprocess.run([sys.executable, GENERATOR, "--library", "t", "--out", out,
                                   "--include-prefix", "t", data], capture_output=True, text=True)

    def test_faulty_files_fail_with_file_layout_and_row(self):
        for what, layouts, where, message in CASES:
            with self.subTest(what):
                r = self.run_generator(layouts)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("faulty.json", r.stderr)
                self.assertIn(where, r.stderr)
                self.assertIn(message, r.stderr)

    def test_layouts_of_another_library_nest_through_their_header(self):
        with tempfile.TemporaryDirectory() as tmp:
            other = os.path.join(tmp, "other_family.json")
            with open(other, "w") as f:
                json.dump({"layouts": [OK_NESTED]}, f)
            data = os.path.join(tmp, "users.json")
            with open(data, "w") as f:
                json.dump({"layouts": [{"name": "user", "size": 4, "fields": [field("x", 0, 32, layout="inner")]}]},
                          f)
            out = os.path.join(tmp, "out")
            r = subprocess.run([sys.executable, GENERATOR, "--library", "t", "--out", out, "--include-prefix", "mine",
                                "--import", other + ":theirs", data], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(out, "users.h")) as f:
                self.assertIn('#include "theirs/other_family.h"', f.read())
            with open(os.path.join(out, "t.syms")) as f:
                self.assertEqual(f.read().split(), ["user_pack", "user_unpack", "user_print", "user_size", "user_dump"])

    def test_a_slot_switches_on_its_selector(self):
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "slots.json")
            with open(data, "w") as f:
                json.dump({"layouts": OK_UNION + [{"name": "a", "size": 8, "fields": [
                    field("sel", 0, 4), slot([[1, "inner"], [4, "other"]])]}]}, f)
            out = os.path.join(tmp, "out")
            r = subprocess.run([sys.executable, GENERATOR, "--library", "t", "--out", out, "--include-prefix", "t",
                                data], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(out, "slots.c")) as f:
                code = f.read()
            self.assertIn("inner_pack(&ptr_struct->s.inner, ptr_buff + 4);", code)
            self.assertIn("other_unpack(&ptr_struct->s.other, ptr_buff + 4);", code)
            self.assertNotIn("u_pack(&ptr_struct", code)

    def test_a_sound_file_generates(self):
        r = self.run_generator([OK_NESTED, {"name": "a", "size": 8, "fields": [field("x", 0, 32, layout="inner"),
                                                                                field("t", 32, 8, count=4,
                                                                                      text=True)]}])
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    GENERATOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
