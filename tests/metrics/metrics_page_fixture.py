#!/usr/bin/python3
"""Writes the metrics batches behind the browser test's pages.

usage: metrics_page_fixture.py hour|days OUTPUT
hour: an hour ending now of two counters of two label sets each (one named
      with markup), a double gauge with one NaN sample, one sample a minute.
days: three days ending yesterday, one sample an hour, one counter.
"""
import math
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from metrics_batch_tool import array, batch, bits, container, dicts, labels_block  # noqa: E402

MARKUP = "<img src=x onerror=window.__xss=1>"


def hour(now_us):
    names = ["requests_total", "errors_total", "temperature", MARKUP]
    values = ["a", "b", MARKUP]
    batches = []
    start = now_us - 3600 * 1000000
    for i in range(60):
        ts = start + i * 60 * 1000000
        for set_value in (0, 1):
            labels = labels_block(0, "L", [set_value])
            batches.append(batch(ts, [(0, 1000 * i + 7 * set_value), (1, i // 10 + set_value)], labels, mtype=b"C"))
        gauge = float("nan") if i == 30 else 20.0 + math.sin(i / 6.0) * 3
        batches.append(batch(ts, [(2, bits(gauge))], labels_block(0, "L", [0]), vtype=2))
        batches.append(batch(ts, [(3, i)], labels_block(0, "L", [2])))
    return container(dicts(values=values, names=names, sets=[["host"]]), batches, block_size=1 << 20)


def days(now_us):
    day = 86400 * 1000000
    today = now_us - now_us % day
    start = today - 3 * day
    batches = [batch(start + h * 3600 * 1000000, [(0, h * 10)], labels_block(0, "L", [0]), mtype=b"C")
               for h in range(72)]
    return container(dicts(values=["a"], names=["old_total"], sets=[["host"]]), batches, block_size=1 << 20)


def main():
    kind, output = sys.argv[1], sys.argv[2]
    now_us = int(time.time() * 1000000)
    data = hour(now_us) if kind == "hour" else days(now_us)
    with open(output, "wb") as f:
        f.write(data)


main()
