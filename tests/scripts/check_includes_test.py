#!/usr/bin/python3
"""Tests of scripts/check-includes.py: the real tree keeps the order, an
include planted into a copy of it is named, and faulty orders are refused.

Usage: check_includes_test.py ROOT (the source tree)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = None


def run(root, order=None):
    command = ["/usr/bin/python3", os.path.join(ROOT, "scripts", "check-includes.py"), "--root", root]
    if order:
        command += ["--order", order]
    return subprocess.run(command, capture_output=True, text=True, timeout=120)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(textwrap.dedent(text))


class RealTree(unittest.TestCase):
    def test_real_tree_keeps_the_order(self):
        result = run(ROOT)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")


class PlantedInclude(unittest.TestCase):
    """A copy of src/ and of the order, with one include that runs upward."""

    def copy(self):
        tmp = tempfile.mkdtemp(prefix="check_includes_")
        self.addCleanup(shutil.rmtree, tmp)
        shutil.copytree(os.path.join(ROOT, "src"), os.path.join(tmp, "src"),
                        ignore=shutil.ignore_patterns("*.js", "*.json", "*.py"))
        shutil.copytree(os.path.join(ROOT, "docs"), os.path.join(tmp, "docs"))
        return tmp

    def plant(self, tmp, relative, include):
        path = os.path.join(tmp, "src", relative)
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines(keepends=True)
        # After the first line, so the line number is known.
        lines.insert(1, f'#include "{include}"\n')
        with open(path, "w", encoding="utf-8") as f:
            f.writelines(lines)

    def test_copy_passes_before_planting(self):
        self.assertEqual(run(self.copy()).returncode, 0)

    def test_upward_includes_are_named(self):
        cases = [
            # (file, include, what the line must say)
            ("data/zur_data_page.cpp", "counters/zur_plugin_manager.h", "data may not include counters"),
            ("common/zur_log.cpp", "data/zur_data_page.h", "common may not include data"),
            ("sets/zur_counter_set.cpp", "prometheus/store/zur_data_block.h", "sets may not include prometheus"),
            ("context/zur_context.cpp", "adhoc/zur_ad_hoc_context.h", "context may not include adhoc"),
        ]
        for relative, include, says in cases:
            with self.subTest(relative=relative, include=include):
                tmp = self.copy()
                self.plant(tmp, relative, include)
                result = run(tmp)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(result.stdout.splitlines(),
                                 [f'src/{relative}:2: #include "{include}": {says}'])

    def test_include_relative_to_the_file_is_resolved(self):
        # "../counters/..." from src/data names the same header.
        tmp = self.copy()
        self.plant(tmp, "data/zur_data_page.cpp", "../counters/zur_plugin_manager.h")
        result = run(tmp)
        self.assertEqual(result.returncode, 1)
        self.assertIn("data/zur_data_page.cpp:2:", result.stdout)

    def test_downward_include_and_unknown_header_pass(self):
        tmp = self.copy()
        self.plant(tmp, "prometheus/zur_pt_exporter.cpp", "common/zur_log.h")
        self.plant(tmp, "prometheus/zur_pt_exporter.h", "no_such_folder/header.h")
        self.assertEqual(run(tmp).returncode, 0)


class FaultyOrder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="check_includes_order_")
        write(os.path.join(self.tmp, "src", "low", "a.h"), "#pragma once\n")
        write(os.path.join(self.tmp, "src", "high", "b.h"), '#include "low/a.h"\n')
        self.order = os.path.join(self.tmp, "order.md")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def check(self, order_text):
        write(self.order, order_text)
        return run(self.tmp, self.order)

    def test_orders(self):
        cases = [
            # (order text, exit status, text expected in the output)
            ("## Include order\n- `low`: nothing\n- `high`: low\n", 0, ""),
            ("## Include order\n- `high`: low\n- `low`: nothing\n", 2, "'high' may include 'low', which is not listed above it"),
            ("## Include order\n- `low`: nothing\n- `low`: nothing\n", 2, "'low' is listed twice"),
            ("# Nothing here\n", 2, "no '## Include order' section"),
            ("## Include order\n- `low`: nothing\n", 1, "src/high/b.h: its folder is not in the include order"),
            ("## Include order\n- `low`: nothing\n- `high`: nothing\n", 1,
             'src/high/b.h:1: #include "low/a.h": high may not include low'),
            ("## Include order\n- `low`: nothing\n- `high`: nothing\n### Not yet one-way\n- `high` -> `low`: later\n",
             0, ""),
            ("## Include order\n- `low`: nothing\n### Not yet one-way\n- `high` -> `low`: later\n", 2,
             "exception names 'high'"),
        ]
        for text, status, says in cases:
            with self.subTest(order=text):
                result = self.check(text)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(says, result.stdout + result.stderr)


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
