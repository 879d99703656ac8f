#!/usr/bin/env python3
"""Second implementation of the value curve's 256-sample table.

Input file: line 1 the interpolation mode, line 2 the positions, line 3 the
values (reals separated by blanks; either line may be empty). Output: 256
lines "x y", both mapped to -1..1, as Python reprs. Only pairs present in both
lists and finite take part; indices stay inside the table; two points at one
position give the later point's value.
"""
import math
import sys


def interpolate(mode, y0, y1, y2, y3, mu):
    if mode == 0:
        return y1
    if mode == 1:
        return y1 * (1 - mu) + y2 * mu
    if mode == 2:
        m = (1 - math.cos(math.pi * mu)) / 2
        return y1 * (1 - m) + y2 * m
    if mode == 3:
        a0 = -0.5 * y0 + 1.5 * y1 - 1.5 * y2 + 0.5 * y3
        a1 = y0 - 2.5 * y1 + 2 * y2 - 0.5 * y3
        a2 = -0.5 * y0 + 0.5 * y2
        return a0 * mu ** 3 + a1 * mu ** 2 + a2 * mu + y1
    return 0.0


def table(mode, positions, values):
    pts = [(p, v) for p, v in zip(positions, values) if math.isfinite(p) and math.isfinite(v)]
    if not pts:
        return None
    pts.sort(key=lambda pv: pv[0])  # stable, like the widget's sort
    out = [None] * 256

    def bound(x, f):
        return int(f(min(max(255 * x, -1e6), 1e6)))

    start = bound(pts[0][0], math.floor)
    end = bound(pts[-1][0], math.ceil)
    for j in range(0, min(start, 255) + 1):
        out[j] = (j / 255, pts[0][1])
    n = len(pts)
    for k in range(n - 1):
        p1, y1 = pts[k]
        p2, y2 = pts[k + 1]
        y0 = pts[k - 1][1] if k > 0 else y1
        y3 = pts[k + 2][1] if k + 2 < n else y2
        lo = max(bound(p1, math.ceil), start + 1, 0)
        hi = min(bound(p2, math.floor), end - 1, 255)
        for j in range(lo, hi + 1):
            t = j / 255
            mu = (t - p1) / (p2 - p1) if p2 > p1 else 1.0
            out[j] = (t, interpolate(mode, y0, y1, y2, y3, mu))
    if end <= 255:
        for j in range(max(end, 0), 256):
            out[j] = (j / 255, pts[-1][1])
    return out


def main():
    with open(sys.argv[1]) as f:
        lines = f.read().split("\n")
    mode = int(lines[0])
    positions = [float(x) for x in lines[1].split()]
    values = [float(x) for x in lines[2].split()]
    t = table(mode, positions, values)
    for s in t:
        if s is None:
            print("unset")
        else:
            print(repr(2 * s[0] - 1), repr(2 * s[1] - 1))


main()
