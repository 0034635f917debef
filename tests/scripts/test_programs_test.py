#!/usr/bin/python3
"""Tests of scripts/test-programs.sh on a fake build: each program runs once
with the printed seed, one that outlives the time limit is stopped with the
programs it started and reported by name with its log, and the exit status
and the closing count follow the programs.

Usage: test_programs_test.py ROOT (the source tree)
"""

import os
import stat
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = None


def program(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def ended(pid):
    """True once the process is gone or a zombie (a container's first
    process need not reap what it inherits)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def fake_build(build, programs):
    """A CTestTestfile.cmake with two tests of each program, as
    gtest_discover_tests registers them, and one test that is no program."""
    lines = ['add_test(other "/bin/true")']
    for path in programs:
        for test in ("A.one", "A.two"):
            lines.append(f'add_test({os.path.basename(path)}.{test} "{path}" "--gtest_filter={test}")')
    with open(os.path.join(build, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def run(build, *args, timeout="300"):
    env = dict(os.environ, PROGRAM_TIMEOUT=timeout, PROGRAM_JOBS="4")
    return subprocess.run(["bash", os.path.join(ROOT, "scripts", "test-programs.sh"), build, *args],
                          capture_output=True, text=True, env=env, timeout=120)


class Programs(unittest.TestCase):
    def test_each_program_runs_once_and_failures_show_their_log(self):
        with tempfile.TemporaryDirectory() as build:
            calls = os.path.join(build, "calls")
            passes = program(build, "passes_test", f'echo "$(basename "$0") $(pwd) $*" >>{calls}')
            fails = program(build, "fails_test", 'echo "the log of the failure: $*"; exit 3')
            fake_build(build, [passes, fails])
            result = run(build, "77")
            out = result.stdout
            self.assertEqual(result.returncode, 1, out + result.stderr)
            self.assertIn("programs: 2 programs whole, shuffled with --gtest_random_seed=77", out)
            # Once, in its own folder, with the seed and no filter.
            with open(calls, encoding="utf-8") as f:
                self.assertEqual(f.read(), f"passes_test {build} --gtest_shuffle --gtest_random_seed=77\n")
            self.assertRegex(out, r"programs: passes_test passed \(\d+\.\d s\)")
            self.assertRegex(out, r"programs: fails_test FAILED \(\d+\.\d s, exit status 3\)")
            self.assertIn("---- programs: fails_test: exit status 3 ----\n"
                          "the log of the failure: --gtest_shuffle", out)
            self.assertTrue(out.endswith("programs: 1 passed, 1 failed\n"), out)

    def test_a_program_past_the_time_limit_is_stopped_with_its_group(self):
        with tempfile.TemporaryDirectory() as build:
            pid_file = os.path.join(build, "pid")
            hangs = program(build, "hangs_test", f"sleep 300 & echo $! >{pid_file}; echo started; wait")
            passes = program(build, "passes_test", "exit 0")
            fake_build(build, [hangs, passes])
            start = time.monotonic()
            result = run(build, "5", timeout="2")
            self.assertLess(time.monotonic() - start, 60)
            out = result.stdout
            self.assertEqual(result.returncode, 1, out + result.stderr)
            self.assertRegex(out, r"programs: hangs_test FAILED \(\d+\.\d s, stopped at the time limit of 2 s\)")
            self.assertIn("---- programs: hangs_test: stopped at the time limit of 2 s ----\nstarted\n", out)
            self.assertTrue(out.endswith("programs: 1 passed, 1 failed\n"), out)
            with open(pid_file, encoding="utf-8") as f:
                pid = int(f.read())
            self.assertTrue(ended(pid), "the program's own child outlived it")

    def test_all_passing_exits_zero(self):
        with tempfile.TemporaryDirectory() as build:
            fake_build(build, [program(build, "passes_test", "exit 0")])
            result = run(build)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertRegex(result.stdout, r"shuffled with --gtest_random_seed=\d+\n")
            self.assertTrue(result.stdout.endswith("programs: 1 passed, 0 failed\n"), result.stdout)

    def test_bad_arguments_are_refused(self):
        # (arguments, what the refusal says)
        with tempfile.TemporaryDirectory() as empty, tempfile.TemporaryDirectory() as build:
            fake_build(build, [])
            cases = [([empty], "no build in"), ([build, "0"], "the seed is a number from 1 to 99999"),
                     ([build, "x"], "not 'x'"), ([build], "has no test programs")]
            for args, text in cases:
                with self.subTest(args=args):
                    result = run(*args)
                    self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                    self.assertIn(text, result.stderr)


if __name__ == "__main__":
    ROOT = sys.argv.pop(1)
    unittest.main()
