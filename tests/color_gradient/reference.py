#!/usr/bin/env python3
"""Reference computations for the colour-gradient tests, from Python's
standard library and the published OKLab matrices. Reads whitespace-separated
reals from stdin, one case a line; prints one result a line (reals as repr)."""
import base64
import colorsys
import struct
import sys


def hsv(vals):
    r, g, b = vals
    h, s, v = colorsys.rgb_to_hsv(r, g, b)
    back = colorsys.hsv_to_rgb(h, s, v)
    return [h, s, v, *back]


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def pack(vals):
    space, n = int(vals[0]), int(vals[1])
    rec = struct.pack('<BBH', space, 0, min(n, 1024))
    for i in range(min(n, 1024)):
        rec += struct.pack('<5e', *(f32(x) for x in vals[2 + 5 * i:7 + 5 * i]))
    return [base64.b64encode(rec).decode('ascii')]


def unpack(text):
    rec = base64.b64decode(text, validate=True)
    space, _, n = struct.unpack_from('<BBH', rec)
    keys = [struct.unpack_from('<5e', rec, 4 + 10 * i) for i in range(n)]
    return [space, n] + [x for k in keys for x in k]


M1 = [[0.4122214708, 0.5363325363, 0.0514459929],
      [0.2119034982, 0.6806995451, 0.1073969566],
      [0.0883024619, 0.2817188376, 0.6299787005]]
M2 = [[0.2104542553, 0.7936177850, -0.0040720468],
      [1.9779984951, -2.4285922050, 0.4505937099],
      [0.0259040371, 0.7827717662, -0.8086757660]]
M2I = [[1.0, 0.3963377774, 0.2158037573],
       [1.0, -0.1055613458, -0.0638541728],
       [1.0, -0.0894841775, -1.2914855480]]
M1I = [[4.0767416621, -3.3077115913, 0.2309699292],
       [-1.2684380046, 2.6097574011, -0.3413193965],
       [-0.0041960863, -0.7034186147, 1.7076147010]]


def mul(m, v):
    return [m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2] for i in range(3)]


def to_lab(c):
    lin = [x ** 2.2 for x in c]
    lms = [x ** 0.3333333333333333 for x in mul(M1, lin[:3])]
    return mul(M2, lms) + [lin[3]]


def oklab(vals):
    a, b, t = vals[0:4], vals[4:8], vals[8]
    la, lb = to_lab(a), to_lab(b)
    mix = [la[i] * (1 - t) + lb[i] * t for i in range(4)]
    lms = [x * x * x for x in mul(M2I, mix[:3])]
    rgb = [min(max(x, 0.0), 1.0) for x in mul(M1I, lms)]
    return [x ** 0.45454545454545453 for x in rgb + [mix[3]]]


mode = sys.argv[1]
for line in sys.stdin:
    if mode == 'unpack':
        out = unpack(line.strip())
    else:
        vals = [float(x) for x in line.split()]
        out = {'hsv': hsv, 'pack': pack, 'oklab': oklab}[mode](vals)
    print(' '.join(x if isinstance(x, str) else repr(float(x)) for x in out))
