#!/usr/bin/python3
"""Expected aggregated port values from the planes' scripted values.

Input (argv[1]): {"fields": {name: bits}, "planes": [{name: value}, ...]}.
"doubles" lists double fields summed, "averages" double fields averaged,
both with the unavailable mark: -1.0 when any plane holds -1.0. A plane's
"calculated" (a case of calculated_reference.py) gives its infiniband_CBW,
Normalized_CBW, NormalizedXW and Normalized_XmitData; a plane without it
holds -1.0 for them. Output: {name: value}; integers by the saturating sum
of the aggregation rules, the all-ones value of the width when any plane
holds it or the sum passes it."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calculated_reference  # noqa: E402

CALCULATED = ["infiniband_CBW", "Normalized_CBW", "NormalizedXW", "Normalized_XmitData"]


def saturating_sum(values, bits):
    top = (1 << bits) - 1
    if any(v == top for v in values) or sum(values) > top:
        return top
    return sum(values)


def with_calculated(plane):
    case = plane.get("calculated")
    values = calculated_reference.fields(case) if case else [calculated_reference.NA] * len(CALCULATED)
    out = dict(plane)
    for name, value in zip(CALCULATED, values):
        out.setdefault(name, value)
    return out


def main():
    spec = json.loads(sys.argv[1])
    planes = [with_calculated(p) for p in spec["planes"]]
    out = {}
    for name, bits in spec["fields"].items():
        out[name] = saturating_sum([p[name] for p in planes], bits)
    for name in spec.get("doubles", []):
        values = [p[name] for p in planes]
        out[name] = -1.0 if -1.0 in values else sum(values)
    for name in spec.get("averages", []):
        values = [p[name] for p in planes]
        out[name] = -1.0 if -1.0 in values else sum(values) / len(values)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
