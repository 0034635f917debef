#!/usr/bin/python3
"""Expected aggregated port values from the planes' scripted values.

Input (argv[1]): {"fields": {name: bits}, "planes": [{name: value}, ...]}.
"doubles" lists double fields summed with the unavailable mark: -1.0 when
any plane holds -1.0. Output: {name: value}; integers by the saturating
sum of the aggregation rules, the all-ones value of the width when any
plane holds it or the sum passes it."""
import json
import sys


def saturating_sum(values, bits):
    top = (1 << bits) - 1
    if any(v == top for v in values) or sum(values) > top:
        return top
    return sum(values)


def main():
    spec = json.loads(sys.argv[1])
    out = {}
    for name, bits in spec["fields"].items():
        out[name] = saturating_sum([p[name] for p in spec["planes"]], bits)
    for name in spec.get("doubles", []):
        values = [p[name] for p in spec["planes"]]
        out[name] = -1.0 if -1.0 in values else sum(values)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
