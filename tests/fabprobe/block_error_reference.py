#!/usr/bin/python3
"""Reference block error rate estimate: a symbol-error model with error
events of one, two or three symbols fitted to an RS-FEC histogram and
extrapolated to codewords with 16 or more symbol errors.

Usage: block_error_reference.py BIN,BIN,... [BIN,BIN,... ...]
Prints one estimate per histogram, '%.17g'."""
import math
import sys

LENGTH = 544
TERMS = 20


def conv(a, b):
    out = [0.0] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            out[i + j] += x * y
    return out


def model(p1, p2, p3):
    d = [((1.0 - p1) - p2) - p3, p1, p2, p3] + [0.0] * (TERMS - 4)
    for _ in range(5):
        d = conv(d, d)[:TERMS]
    d32 = d
    for _ in range(4):
        d = conv(d, d)[:TERMS]
    return conv(d32, d)


def search(grid, ratios):
    r = lambda j: ratios[j] if j < len(ratios) else 0.0
    a = [r(0) / LENGTH, r(1) / LENGTH, r(2) / LENGTH]
    best = None
    threshold = sys.float_info.max
    for e0 in range(*grid[0]):
        for e1 in range(*grid[1]):
            for e2 in range(*grid[2]):
                d = model(a[0] * 2.0 ** e0, a[1] * 2.0 ** e1, a[2] * 2.0 ** e2)
                diffs = []
                for j in range(15):
                    if not r(j) > 0:
                        continue
                    diffs.append(0.0 if d[j + 1] <= 0 else math.log10(d[j + 1]) - math.log10(r(j)))
                if sum(diffs) == 0.0:
                    continue
                mean = sum(diffs) / len(diffs)
                score = sum((x - mean) ** 2 for x in diffs) / len(diffs)
                if threshold > score:
                    threshold = score
                    best = (d, diffs + [0.0] * (15 - len(diffs)), (e0, e1, e2))
    return best


def estimate(bins):
    n = len(bins)
    ratios = [b / bins[0] for b in bins[1:]]
    if n <= 3 or sum(bins[3:]) == 0:
        if bins[1] + bins[2] == 0:
            return 1e-100
        if bins[2] != 0 and ratios[1] >= 0.001:
            return 1e-10
        return 1e-100

    def pick(coarse, fine):
        dist = fine[0] if fine and any(fine[0]) else (coarse[0] if coarse else [0.0] * 39)
        diffs = fine[1] if fine and any(fine[1]) else (coarse[1] if coarse else [0.0] * 15)
        used = [x for x in diffs if x != 0.0]
        return dist, (10 ** (sum(used) / len(used)) if used else 1.0)

    def fine_grid(e):
        return [(x - 3, x + 4, 1) for x in e]

    coarse = search([(-11, 12, 4), (-12, 13, 4), (-13, 14, 4)], ratios)
    exps = coarse[2] if coarse else (0, 0, 0)
    fine = search(fine_grid(exps), ratios)
    dist, f = pick(coarse, fine)
    if f < 1.0:
        coarse = search([(-11, 11, 4), (-12, 12, 4), (-13, 13, 4)], ratios)
        if coarse:
            exps = coarse[2]
        fine = search(fine_grid(exps), ratios)
        dist, f = pick(coarse, fine)
    return sum(dist[16:39]) / f


for arg in sys.argv[1:]:
    print('%.17g' % estimate([int(x) for x in arg.split(',')]))
