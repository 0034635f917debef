#!/usr/bin/python3
"""Calculated port fields from a port's previous and current samples.

Input (argv[1]): a JSON list of {"code", "lanes", "prev": [timestamp,
xmit_wait, xmit_data, xmit_pkts], "cur": [...]}, timestamps in
microseconds, data in bytes. Output: a JSON list of [infiniband_CBW,
Normalized_CBW, NormalizedXW, Normalized_XmitData], -1.0 where not
available. Written from the formulas, not from the library."""
import json
import struct
import sys

NA = -1.0
LANE_RATE = {1: 2.5, 2: 5.0, 4: 10.0, 8: 10.0, 16: 14.0, 32: 25.0, 64: 50.0, 128: 100.0, 256: 200.0, 512: 0.0}
WAIT_CONST = {1: 0.128, 2: 0.064, 4: 0.032, 8: 0.032, 16: 0.02286, 32: 0.0128, 64: 0.0064, 128: 0.0032, 512: 0.0}


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def bandwidth(code, lanes):
    rate = f32(LANE_RATE.get(code, 0.0))
    if code == 0 or rate == 0.0 or lanes == 0:
        return None
    return f32(lanes * rate)


def cbw(code, lanes, seconds, prev_wait, cur_wait):
    bw = bandwidth(code, lanes)
    if bw is None or (prev_wait == 0 and cur_wait != 0) or cur_wait < prev_wait:
        return NA, NA
    delta = cur_wait - prev_wait
    if code > 63:
        bits = ((delta * 64) % (1 << 64)) / 1000 / 1000 / 1000 / seconds
        normalized = bits * 100 / bw
    else:
        c = f32(WAIT_CONST.get(code, 0.0))
        if c == 0.0:
            return NA, NA
        normalized = delta / seconds * c / 100 / 100
    normalized = min(normalized, 100.0)
    return bw * normalized / 100, normalized


def normalized_xw(prev_wait, cur_wait, prev_pkts, cur_pkts):
    if (prev_wait == 0 and cur_wait != 0) or (prev_pkts == 0 and cur_pkts != 0):
        return NA
    if prev_wait > cur_wait or prev_pkts > cur_pkts or cur_pkts == prev_pkts:
        return NA
    return (cur_wait - prev_wait) / (cur_pkts - prev_pkts)


def normalized_data(code, lanes, seconds, prev_bytes, cur_bytes):
    bw = bandwidth(code, lanes)
    if bw is None or (prev_bytes == 0 and cur_bytes != 0) or prev_bytes > cur_bytes:
        return NA
    rate = (cur_bytes - prev_bytes) * 8 / 1000 / 1000 / 1000 / seconds
    return min(rate * 100 / bw, 100.0)


def fields(case):
    prev, cur = case["prev"], case["cur"]
    seconds = ((cur[0] - prev[0]) % (1 << 64)) / 1000000
    if seconds == 0:
        return [NA, NA, NA, NA]
    ib, normalized = cbw(case["code"], case["lanes"], seconds, prev[1], cur[1])
    return [ib, normalized, normalized_xw(prev[1], cur[1], prev[3], cur[3]),
            normalized_data(case["code"], case["lanes"], seconds, prev[2], cur[2])]


def main():
    print(json.dumps([fields(case) for case in json.loads(sys.argv[1])]))


if __name__ == "__main__":
    main()
