#!/usr/bin/python3
"""Expands the counter section notation on its own and compares the result
with the counters schema file the library wrote and with the library's
exported all_counters_meta table (read with ctypes).

Usage: counter_sections_check.py <notation> <schema file> <libzur_fabprobe.so> <lookups.so> [skip variable...]
       counter_sections_check.py --expand <notation> <row>   (prints the rows of one notation row)
Prints "OK" or the first differences; exit status 0 only for "OK".
"""
import ctypes
import json
import re
import sys

WIDTH = {"u8": 0, "u16": 1, "u32": 2, "u64": 3, "f64": 4}


def tokens(name):
    """Splits a name into literal parts and brace alternatives."""
    parts = re.split(r"(\{[^}]*\})", name)
    out = []
    for p in parts:
        if p.startswith("{"):
            body = p[1:-1]
            m = re.fullmatch(r"(-?\d+)\.\.(-?\d+)", body)
            if m:
                a, b = int(m.group(1)), int(m.group(2))
                step = 1 if b >= a else -1
                out.append([(str(v), v - a) for v in range(a, b + step, step)])
            else:
                out.append([(w, i) for i, w in enumerate(body.split(","))])
        else:
            out.append(p)
    return out


def expand_row(text):
    m = re.fullmatch(r"(\S+) (u8|u16|u32|u64|f64|char\[(\d+)\])( R)? (\d+)((?: \([^)]*\))?)((?: \[order [^\]]*\])?)"
                     r"( desc| alias \S+)?", text)
    if not m:
        raise ValueError("unreadable row: " + text)
    name, kind, text_len, running, base, steps_text, order_text, desc = m.groups()
    name_tokens = tokens(name)
    braces = [t for t in name_tokens if isinstance(t, list)]
    steps = [0] * len(braces)
    for c, k in re.findall(r"([+-]\d+)/#(\d+)", steps_text or ""):
        steps[int(k) - 1] = int(c)
    order = [int(k) - 1 for k in re.findall(r"#(\d+)", order_text or "")] or list(range(len(braces)))
    alias_tokens = tokens(desc[7:]) if desc and desc.startswith(" alias") else None

    def render(toks, choice):
        s, i = "", 0
        for t in toks:
            if isinstance(t, list):
                s += t[choice[i]][0]
                i += 1
            else:
                s += t
        return s

    def walk(level, choice):
        if level == len(order):
            yield list(choice)
            return
        b = order[level]
        for j in range(len(braces[b])):
            choice[b] = j
            yield from walk(level + 1, choice)

    rows = []
    for choice in walk(0, [0] * len(braces)):
        offset = int(base) + sum(steps[b] * braces[b][choice[b]][1] for b in range(len(braces)))
        full = render(name_tokens, choice)
        if desc == " desc":
            d = full
        elif alias_tokens is not None:
            d = render(alias_tokens, choice)
        else:
            d = ""
        if text_len:
            rows.append((full, 5, offset, int(text_len), d, 1 if running else 0))
        else:
            rows.append((full, WIDTH[kind], offset, 8, d, 1 if running else 0))
    return rows


def read_notation(path):
    members, sections = {}, []
    for line in open(path):
        line = line.rstrip("\n")
        if not line.strip() or line.startswith("#"):
            continue
        w = line.split()
        if w[0] == "member":
            members[w[1]] = (len(members), int(w[2]))
        elif w[0] == "section":
            sections.append({"table": w[1], "member": w[2], "size": int(w[3]),
                             "skip": "" if w[4] == "-" else w[4], "count": int(w[5]), "rows": []})
        else:
            sections[-1]["rows"].extend(expand_row(line.strip()))
    return members, sections


class CounterData(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("description", ctypes.c_char_p), ("offset", ctypes.c_uint32),
                ("type", ctypes.c_uint32), ("counting_type", ctypes.c_uint32), ("size", ctypes.c_uint16)]


class MetaEntry(ctypes.Structure):
    _fields_ = [("counters", ctypes.POINTER(CounterData)), ("count", ctypes.c_int), ("status", ctypes.c_int),
                ("skip_env", ctypes.c_char_p), ("member", ctypes.c_uint32), ("struct_size", ctypes.c_uint32)]


def member_offset(index):
    return 0 if index == 0 else 82 + 8 * (index - 1)


def check(notation, schema_path, library, lookups, skips):
    members, sections = read_notation(notation)
    problems = []
    for s in sections:
        if len(s["rows"]) != s["count"]:
            problems.append("%s: %d rows, %d announced" % (s["table"], len(s["rows"]), s["count"]))
    # Expected declaration: enabled sections in table order, block bases by
    # first enabled section of each member, record offsets the running sum.
    bases, block = {}, 0
    for s in sections:
        if s["skip"] in skips:
            continue
        if s["member"] not in bases:
            bases[s["member"]] = block
            block += s["size"]
    expected, record = [], 0
    for s in sections:
        if s["skip"] in skips:
            continue
        for (name, typ, off, size, desc, running) in s["rows"]:
            expected.append((name, typ, bases[s["member"]] + off, record, size, desc, running))
            record += size
    schema = json.load(open(schema_path))
    group = schema["counter_groups"][0]
    if group["name"] != "fabprobe_counters":
        problems.append("group " + group["name"])
    got = group["counters"]
    data_type = {0: "UINT64", 1: "UINT64", 2: "UINT64", 3: "UINT64", 4: "FP64", 5: "STRING"}
    if len(got) != len(expected):
        problems.append("schema has %d counters, expected %d" % (len(got), len(expected)))
    for e, g in zip(expected, got):
        want = (e[0], data_type[e[1]], e[3], e[4], e[5], "RUNNING_SUM" if e[6] else "ABSOLUTE", "")
        have = (g["name"], g["data_type"], g["offset"], g["length"], g["description"], g["counting_type"], g["units"])
        if want != have:
            problems.append("schema row %s differs from %s" % (have, want))
            break
    # The exported table: every row of every section, enabled or not.
    ctypes.CDLL(lookups, mode=ctypes.RTLD_GLOBAL)
    lib = ctypes.CDLL(library)
    table = (MetaEntry * 88).in_dll(lib, "all_counters_meta")
    if lib.get_all_counters_meta_count() != 88 or len(sections) != 88:
        problems.append("section count")
    for s, t in zip(sections, table):
        idx, size = members[s["member"]]
        if (t.count, t.skip_env.decode(), t.member, t.struct_size) != (s["count"], s["skip"], member_offset(idx), size):
            problems.append("section %s differs" % s["table"])
            continue
        for i, (name, typ, off, rsize, desc, running) in enumerate(s["rows"]):
            r = t.counters[i]
            if (r.name.decode(), r.description.decode(), r.offset, r.type, r.counting_type, r.size) != \
                    (name, desc, off, typ, running, rsize):
                problems.append("row %s of %s differs" % (name, s["table"]))
                break
    print("OK" if not problems else "\n".join(problems[:20]))
    return not problems


if __name__ == "__main__":
    if sys.argv[1] == "--expand":
        for row in expand_row(sys.argv[2]):
            print("%s %d %d" % (row[0], row[1], row[2]))
        sys.exit(0)
    sys.exit(0 if check(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], set(sys.argv[5:])) else 1)
