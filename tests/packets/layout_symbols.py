#!/usr/bin/env python3
"""Every layout of the data files has its five functions in the library
under plain, unmangled names, as nm lists them, and nothing else of the
library is a mangled name."""

import argparse
import glob
import json
import os
import subprocess
import sys

FUNCTIONS = ("_pack", "_unpack", "_print", "_size", "_dump")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nm", default="nm")
    ap.add_argument("library")
    ap.add_argument("data_dir")
    args = ap.parse_args()
    out = subprocess.run([args.nm, "-g", "--defined-only", args.library], capture_output=True, text=True,
                         check=True).stdout
    defined = {parts[2] for parts in (line.split() for line in out.splitlines()) if len(parts) == 3 and parts[1] == "T"}
    names = []
    for path in sorted(glob.glob(os.path.join(args.data_dir, "*.json"))):
        with open(path, encoding="utf-8") as f:
            names += [lay["name"] for lay in json.load(f)["layouts"]]
    missing = [n + s for n in names for s in FUNCTIONS if n + s not in defined]
    mangled = sorted(s for s in defined if s.startswith("_Z"))
    expected = {n + s for n in names for s in FUNCTIONS}
    print("%d layouts, %d layout functions defined" % (len(names), len(defined & expected)))
    if missing or mangled:
        print("missing: %s" % " ".join(missing[:20]))
        print("mangled: %s" % " ".join(mangled[:20]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
