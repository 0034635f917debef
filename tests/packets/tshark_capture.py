#!/usr/bin/env python3
"""Capture records packed by our layouts, decoded by tshark.

capture_record builds each record (LRH, GRH when LNH is 3, BTH, DETH, a
performance-management GetResp with PortCounters, zero ICRC); this script
writes them as a pcap file of user link type 147 mapped to InfiniBand and
compares every field tshark decodes with the value the record was built from.
Distinct values per field make a swapped field show.
"""

import argparse
import ipaddress
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

USER_DLT = 147
UAT = 'uat:user_dlts:"User 0 (DLT=147)","infiniband","0","","0",""'

# Our record key -> tshark field; GIDs are compared as addresses.
FIELDS = [
    ("vl", "infiniband.lrh.vl"),
    ("sl", "infiniband.lrh.sl"),
    ("lnh", "infiniband.lrh.lnh"),
    ("dlid", "infiniband.lrh.dlid"),
    ("pktlen", "infiniband.lrh.pktlen"),
    ("slid", "infiniband.lrh.slid"),
    ("ipver", "infiniband.grh.ipver"),
    ("tclass", "infiniband.grh.tclass"),
    ("flowlabel", "infiniband.grh.flowlabel"),
    ("paylen", "infiniband.grh.paylen"),
    ("nxthdr", "infiniband.grh.nxthdr"),
    ("hoplmt", "infiniband.grh.hoplmt"),
    ("sgid", "infiniband.grh.sgid"),
    ("dgid", "infiniband.grh.dgid"),
    ("opcode", "infiniband.bth.opcode"),
    ("se", "infiniband.bth.se"),
    ("migreq", "infiniband.bth.m"),
    ("pkey", "infiniband.bth.p_key"),
    ("destqp", "infiniband.bth.destqp"),
    ("psn", "infiniband.bth.psn"),
    ("qkey", "infiniband.deth.q_key"),
    ("srcqp", "infiniband.deth.srcqp"),
    ("mgmtclass", "infiniband.mad.mgmtclass"),
    ("method", "infiniband.mad.method"),
    ("attrid", "infiniband.mad.attributeid"),
    ("tid", "infiniband.mad.transactionid"),
    ("portselect", "infiniband.portcounters.portselect"),
    ("symbolerrors", "infiniband.portcounters.symbolerrorcounter"),
    ("linkrecovers", "infiniband.portcounters.linkerrorrecoverycounter"),
    ("linkdowned", "infiniband.portcounters.linkdownedcounter"),
    ("rcverrors", "infiniband.portcounters.portrcverrors"),
    ("xmitdiscards", "infiniband.portcounters.portxmitdiscards"),
    ("localinteg", "infiniband.portcounters.locallinkintegrityerrors"),
    ("overrun", "infiniband.portcounters.excessivebufferoverrunerrors"),
    ("vl15dropped", "infiniband.portcounters.vl15dropped"),
    ("xmitdata", "infiniband.portcounters.portxmitdata"),
    ("rcvdata", "infiniband.portcounters.portrcvdata"),
    ("xmitpkts", "infiniband.portcounters.portxmitpkts"),
    ("rcvpkts", "infiniband.portcounters.portrcvpkts"),
]

GRH_KEYS = {"ipver", "tclass", "flowlabel", "paylen", "nxthdr", "hoplmt", "sgid", "dgid"}


def record(i, grh):
    """Values of record i: every field but DestQP distinct from the others
    and from the other records."""
    r = {
        "vl": 1 + i, "sl": 4 + i, "lnh": 3 if grh else 2, "dlid": 0x1001 + i, "slid": 0x2002 + i,
        "opcode": 0x64, "se": i % 2, "migreq": 1 - i % 2, "pkey": 0xFFFF - i,
        "destqp": 1,  # tshark decodes MADs only on QP1, where they travel
        "psn": 0x654321 + i, "qkey": 0x80010000 + i, "srcqp": 0x000203 + i,
        "mgmtclass": 0x04, "method": 0x81, "attrid": 0x0012, "tid": 0x0102030405060700 + i,
        "portselect": 7 + i, "symbolerrors": 0x1111 + i, "linkrecovers": 0x22 + i, "linkdowned": 0x33 + i,
        "rcverrors": 0x4444 + i, "xmitdiscards": 0x5555 + i, "localinteg": 0xA - i, "overrun": 0x5 + i,
        "vl15dropped": 0x6666 + i, "xmitdata": 0x77777777 + i, "rcvdata": 0x88888888 + i,
        "xmitpkts": 0x99999999 + i, "rcvpkts": 0xAAAAAAAA + i,
    }
    size = 8 + (40 if grh else 0) + 12 + 8 + 256 + 4
    r["pktlen"] = size // 4
    if grh:
        r.update({"ipver": 6, "tclass": 0x3C + i, "flowlabel": 0xABCDE + i, "paylen": 12 + 8 + 256 + 4,
                  "nxthdr": 0x1B, "hoplmt": 0x40 + i})
        r["sgid"] = [0xFE800000, 0x00000000, 0x0002C903, 0x00A1B2C0 + i]
        r["dgid"] = [0xFE800000, 0x00000000, 0x0002C903, 0x00D4E5F0 + i]
    return r


def writer_line(r):
    parts = []
    for k, v in r.items():
        if isinstance(v, list):
            parts += ["%s%d=%d" % (k, j, w) for j, w in enumerate(v)]
        else:
            parts.append("%s=%d" % (k, v))
    return " ".join(parts)


def pcap(records):
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, USER_DLT)
    for n, data in enumerate(records):
        out += struct.pack("<IIII", 1700000000 + n, 0, len(data), len(data)) + data
    return out


def number(text):
    text = text.strip()
    if text in ("True", "False"):
        return int(text == "True")
    return int(text, 0)


def gid(words):
    return ipaddress.IPv6Address(b"".join(struct.pack(">I", w) for w in words))


class TsharkDecodesOurRecords(unittest.TestCase):
    writer = None

    def test_every_header_and_counter_field(self):
        records = [record(0, False), record(1, True), record(2, True), record(3, False)]
        lines = "\n".join(writer_line(r) for r in records) + "\n"
        built = subprocess.run([self.writer], input=lines, capture_output=True, text=True, check=True)
        images = [bytes.fromhex(h) for h in built.stdout.split()]
        self.assertEqual(len(images), len(records))
        for r, img in zip(records, images):
            self.assertEqual(len(img), r["pktlen"] * 4)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "records.pcap")
            with open(path, "wb") as f:
                f.write(pcap(images))
            cmd = ["tshark", "-n", "-r", path, "-o", UAT, "-T", "fields", "-E", "separator=|", "-E", "occurrence=f"]
            for _, name in FIELDS:
                cmd += ["-e", name]
            out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
        rows = [line.split("|") for line in out.splitlines()]
        self.assertEqual(len(rows), len(records), out)
        for n, (r, row) in enumerate(zip(records, rows)):
            for (key, name), got in zip(FIELDS, row):
                where = "record %d %s (%s)" % (n, key, name)
                if key in GRH_KEYS and r["lnh"] != 3:
                    self.assertEqual(got, "", where)
                elif key in ("sgid", "dgid"):
                    self.assertEqual(ipaddress.IPv6Address(got), gid(r[key]), where)
                else:
                    self.assertNotEqual(got, "", where)
                    self.assertEqual(number(got), r[key], where)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--writer", required=True)
    args, rest = ap.parse_known_args()
    if shutil.which("tshark") is None:
        print("tshark is not installed (scripts/install-deps.sh installs it)")
        return 77
    TsharkDecodesOurRecords.writer = args.writer
    prog = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
