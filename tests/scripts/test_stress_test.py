#!/usr/bin/python3
"""Tests of scripts/test-stress.sh without its background compile: the exit
status is the suite's.

Usage: test_stress_test.py ROOT (the source tree)
"""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = None


def run(build):
    env = dict(os.environ, STRESS_LOAD="none", STRESS_REPEAT="2")
    return subprocess.run(["bash", os.path.join(ROOT, "scripts", "test-stress.sh"), build],
                          capture_output=True, text=True, env=env, timeout=120)


class ExitStatus(unittest.TestCase):
    def test_status_follows_the_suite(self):
        # (tests of the fake build, exit status expected)
        cases = [
            (['add_test(passes "/bin/true")'], 0),
            (['add_test(passes "/bin/true")', 'add_test(fails "/bin/false")'], 8),
        ]
        for tests, status in cases:
            with self.subTest(tests=tests), tempfile.TemporaryDirectory() as build:
                with open(os.path.join(build, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
                    f.write("\n".join(tests) + "\n")
                result = run(build)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)

    def test_a_folder_without_a_build_is_refused(self):
        with tempfile.TemporaryDirectory() as build:
            result = run(build)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn("no build in", result.stderr)


if __name__ == "__main__":
    ROOT = sys.argv.pop(1)
    unittest.main()
