#!/usr/bin/python3
"""Checks that the includes of src/ follow the folder order.

The order is read from the "Include order" section of docs/architecture.md:
one line per folder, from the bottom up,

    - `folder`: other, folders

names what the folder may include besides itself, and every folder named
there must stand on an earlier line. Lines of the form

    - `folder` -> `other`: why

under "Not yet one-way" allow one more pair that still runs upward.

Every `#include "..."` of every source file under src/ is resolved to a
file (next to the including file first, then from src/) and so to the
folder that holds it; an include that reaches a folder that is not
allowed fails the check, naming the file, the line and the include.

Usage: check-includes.py [--root DIR] [--order FILE]
Exit status 0 when every include keeps the order, 1 when one breaks it,
2 when the order itself cannot be read.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".ipp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
FOLDER_LINE = re.compile(r"^- `([A-Za-z0-9_/]+)`: *(.*)$")
EXCEPTION_LINE = re.compile(r"^- `([A-Za-z0-9_/]+)` -> `([A-Za-z0-9_/]+)`: *\S")
ORDER_HEADING = "## Include order"
EXCEPTIONS_HEADING = "### Not yet one-way"


class OrderError(Exception):
    pass


def read_order(path):
    """Returns (folders in order, {folder: allowed set}, {(a, b)} exceptions)."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise OrderError(f"{path}: {e.strerror}")
    try:
        start = lines.index(ORDER_HEADING)
    except ValueError:
        raise OrderError(f"{path}: no '{ORDER_HEADING}' section")
    folders = []
    allowed = {}
    exceptions = set()
    in_exceptions = False
    for number, line in enumerate(lines[start + 1 :], start + 2):
        if line.startswith("## "):
            break
        if line.startswith("### "):
            in_exceptions = line.strip() == EXCEPTIONS_HEADING
            continue
        if in_exceptions:
            m = EXCEPTION_LINE.match(line)
            if m:
                pair = (m.group(1), m.group(2))
                for name in pair:
                    if name not in allowed:
                        raise OrderError(f"{path}:{number}: exception names '{name}', which the order does not list")
                exceptions.add(pair)
            continue
        m = FOLDER_LINE.match(line)
        if not m:
            continue
        folder = m.group(1)
        if folder in allowed:
            raise OrderError(f"{path}:{number}: '{folder}' is listed twice")
        names = set()
        text = m.group(2).strip().rstrip(".")
        if text and text != "nothing":
            for name in (n.strip() for n in text.split(",")):
                if name not in allowed:
                    raise OrderError(
                        f"{path}:{number}: '{folder}' may include '{name}', which is not listed above it")
                names.add(name)
        folders.append(folder)
        allowed[folder] = names
    if not folders:
        raise OrderError(f"{path}: the '{ORDER_HEADING}' section lists no folder")
    return folders, allowed, exceptions


def folder_of(relative, folders):
    """The longest folder of the order that holds the path, or None."""
    best = None
    for folder in folders:
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def resolve(src, including_dir, target):
    """The include's path relative to src/, or None when it is no file of src/."""
    for base in (including_dir, src):
        candidate = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, src)
            return None if relative.startswith("..") else relative
    # Generated headers live in the build tree under a folder's name.
    first = target.split("/", 1)[0]
    if "/" in target and os.path.isdir(os.path.join(src, first)):
        return os.path.normpath(target)
    return None


def check(root, order_path):
    src = os.path.join(root, "src")
    folders, allowed, exceptions = read_order(order_path)
    faults = []
    for directory, subdirs, files in os.walk(src):
        subdirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, src)
            own = folder_of(relative, folders)
            if own is None:
                faults.append(f"src/{relative}: its folder is not in the include order")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(src, directory, m.group(1))
                    if target is None:
                        continue
                    other = folder_of(target, folders)
                    if other is None or other == own or other in allowed[own] or (own, other) in exceptions:
                        continue
                    faults.append(
                        f'src/{relative}:{number}: #include "{m.group(1)}": {own} may not include {other}')
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks the includes of src/ against the folder order.")
    parser.add_argument("--root", default=os.path.dirname(here), help="the tree to check (holds src/)")
    parser.add_argument("--order", help="the file with the order (default: ROOT/docs/architecture.md)")
    args = parser.parse_args()
    order = args.order or os.path.join(args.root, "docs", "architecture.md")
    try:
        faults = check(args.root, order)
    except OrderError as e:
        print(f"check-includes: {e}", file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-includes: {len(faults)} include(s) break the order of {order}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
