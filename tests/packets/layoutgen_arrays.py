#!/usr/bin/env python3
"""Arrays of small bit fields land at Offset + i x Bits in generated code.

Builds a probe from synthetic layouts that no data file has (elements that
cross 32-bit words, layouts smaller than a word) and compares its packs and
unpacks with a model of the image.
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

from layout_oracle import Model

GENERATOR = CC = SOURCE = None
layoutgen = None

# name, size in bytes, offset, bits, count
ARRAYS = [
    ("first_crosses", 8, 30, 3, 8),
    ("many_cross", 12, 3, 5, 15),
    ("wide_unaligned", 8, 4, 16, 3),
    ("half_word", 2, 4, 4, 3),
    ("three_bytes", 3, 1, 1, 20),
]

PROBE = r"""
#include <stdio.h>
#include <string.h>
#include "t/arrays.h"

static void hex(const uint8_t *b, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        printf("%02x", b[i]);
    printf("\n");
}

int main(void)
{
    uint8_t image[64];
    unsigned i;
    char line[256];
@CASES@
    {
        unsigned s, e, x, d;
        while (scanf("%u %u %u %u", &s, &e, &x, &d) == 4)
            printf("%u\n", (unsigned)rgd2c_calc_array_field_address(s, e, (int)x, d, 1));
    }
    return 0;
}
"""

CASE = r"""
    {
        struct %(n)s r;
        memset(&r, 0, sizeof r);
        for (i = 0; i < %(count)d; ++i)
            r.a[i] = (%(ctype)s)((i * 7u + 5u) & %(mask)du);
        memset(image, 0x00, sizeof image);
        %(n)s_pack(&r, image);
        hex(image, %(size)d);
        memset(image, 0xff, sizeof image);
        %(n)s_pack(&r, image);
        hex(image, %(size)d);
        if (!fgets(line, sizeof line, stdin))
            return 1;
        for (i = 0; i < %(size)d; ++i)
            sscanf(line + 2 * i, "%%2hhx", &image[i]);
        %(n)s_unpack(&r, image);
        for (i = 0; i < %(count)d; ++i)
            printf("%%u ", (unsigned)r.a[i]);
        printf("\n");
    }
"""


def ctype(bits):
    return "uint8_t" if bits <= 8 else "uint16_t" if bits <= 16 else "uint32_t"


def put(image, offset, bits, value):
    for k in range(bits):
        o = offset + k
        bit = (value >> (bits - 1 - k)) & 1
        image[o // 8] = (image[o // 8] & ~(1 << (7 - o % 8))) | (bit << (7 - o % 8))


class GeneratedArrays(unittest.TestCase):
    def test_elements_follow_offset_plus_index_times_bits(self):
        layouts = [{"name": n, "size": size, "fields": [{"name": "a", "offset": o, "bits": b, "count": c}]}
                   for n, size, o, b, c in ARRAYS]
        rng = random.Random(46)
        inputs = [bytes(rng.getrandbits(8) for _ in range(size)) for _, size, _, _, _ in ARRAYS]
        with tempfile.TemporaryDirectory() as tmp:
            data = os.path.join(tmp, "arrays.json")
            with open(data, "w") as f:
                json.dump({"layouts": layouts}, f)
            r = subprocess.run([sys.executable, GENERATOR, "--library", "t", "--out", os.path.join(tmp, "t"),
                                "--include-prefix", "t", data], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            cases = "".join(CASE % dict(n=n, size=size, count=c, ctype=ctype(b), mask=(1 << b) - 1)
                            for n, size, o, b, c in ARRAYS)
            main = os.path.join(tmp, "main.c")
            with open(main, "w") as f:
                f.write(PROBE.replace("@CASES@", cases))
            probe = os.path.join(tmp, "probe")
            r = subprocess.run([CC, "-std=c11", "-Wall", "-Wextra", "-Werror", "-I", tmp, "-I", SOURCE, "-o", probe,
                                main, os.path.join(tmp, "t", "arrays.c"),
                                os.path.join(SOURCE, "packets", "rgd_to_c_utils.c")], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            # The generator folds the runtime's address rule: both agree,
            # wrapping included.
            calls = [(rng.getrandbits(rng.choice((6, 10, 32))), rng.randint(1, 64), rng.randint(0, 300),
                      rng.choice((8, 16, 24, 32, 64, 960, 1760))) for _ in range(3000)]
            feed = "".join(b.hex() + "\n" for b in inputs) + "".join("%d %d %d %d\n" % c for c in calls)
            r = subprocess.run([probe], input=feed, capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.split("\n")
        folded = [str(layoutgen.calc_array_field_address(s, e, i, d, 1)) for s, e, i, d in calls]
        self.assertEqual(lines[3 * len(ARRAYS):3 * len(ARRAYS) + len(calls)], folded)
        for k, (n, size, o, b, c) in enumerate(ARRAYS):
            with self.subTest(n):
                values = [(i * 7 + 5) & ((1 << b) - 1) for i in range(c)]
                for fill, got in ((0x00, lines[3 * k]), (0xFF, lines[3 * k + 1])):
                    want = bytearray([fill] * size)
                    for i, v in enumerate(values):
                        put(want, o + i * b, b, v)
                    self.assertEqual(got, want.hex(), "pack over %02x" % fill)
                want = [Model.bits_at(inputs[k], o + i * b, b) for i in range(c)]
                self.assertEqual([int(v) for v in lines[3 * k + 2].split()], want, "unpack")


if __name__ == "__main__":
    GENERATOR, CC, SOURCE = sys.argv[1:4]
    del sys.argv[1:4]
    sys.path.insert(0, os.path.dirname(os.path.abspath(GENERATOR)))
    import layoutgen
    unittest.main(verbosity=2)
