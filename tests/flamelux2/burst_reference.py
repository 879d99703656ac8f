#!/usr/bin/env python3
"""Burst elements of a Shape: Burst node, computed independently of the
program for its tests.

Input (a file named on the command line, or standard input): one row per
line, `key=value` pairs separated by spaces. Keys: element_count, seed,
shape (0..5), rel_thick_on, rel_thick, thickness, rel_width_on, rel_width,
width, shape_rot (x,y,z), rot_random (x,y,z), repeated (0/1), distribution,
extent (x,y,z), radius (min,max), radius_distribution, trigger_order,
duration, interval, expansion_duration (min,max), expansion_range (min,max),
velocity_injection, position (x,y,z), rotation (x,y,z), timestep, voxel_size,
curve (ramp | flat:V | none) and frames (time:trigger,...). Every frame
evaluates every element in order, as the shape walk does; the operations of
the last frame are printed, one line per element:
  type p0 p1 p2 p3 p4 p5 p6 pos.x pos.y pos.z rot.x rot.y rot.z rot.w
"""
import math
import struct
import sys


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def wrap64(x):
    x &= (1 << 64) - 1
    return x - (1 << 64) if x >= (1 << 63) else x


def rem_sign_of_dividend(a, b):
    r = abs(a) % b
    return -r if a < 0 else r


def lcg_value(s):
    v = rem_sign_of_dividend(wrap64(s * 134775813 + 1), 1 << 32)
    return f32(abs(math.fmod(v / 4294967296.0, 1.0)))


def lcg_advance(s, r):
    up = 1 if wrap64(9 * s) > 1 else 0
    return wrap64(s + math.trunc(r * float(s)) + up)


def quat_mul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw,
            aw * bw - ax * bx - ay * by - az * bz)


def quat_euler_radians(a):
    qx = (math.sin(a[0] / 2), 0.0, 0.0, math.cos(a[0] / 2))
    qy = (0.0, math.sin(a[1] / 2), 0.0, math.cos(a[1] / 2))
    qz = (0.0, 0.0, math.sin(a[2] / 2), math.cos(a[2] / 2))
    return tuple(f32(c) for c in quat_mul(quat_mul(qz, qy), qx))


def rotate(q, v):
    x, y, z, w = q
    t = (2 * (y * v[2] - z * v[1]), 2 * (z * v[0] - x * v[2]), 2 * (x * v[1] - y * v[0]))
    return (v[0] + w * t[0] + (y * t[2] - z * t[1]),
            v[1] + w * t[1] + (z * t[0] - x * t[2]),
            v[2] + w * t[2] + (x * t[1] - y * t[0]))


def nan0(v):
    return 0.0 if math.isnan(v) else v


def clamp(v, lo, hi):
    return min(max(v, lo), hi)


def fdiv(a, b):
    if b == 0:
        if a == 0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * (1 if math.copysign(1, b) > 0 else -1)
    return a / b


class Node:
    def __init__(self, row):
        self.row = row
        self.previous_trigger = False
        self.previous_time = 0.0
        self.last_trigger_time = 0.0


def order_value(order, u, random, p, ext, m):
    norm = f32(math.sqrt(f32(f32(p[0] * p[0]) + f32(p[1] * p[1]) + f32(p[2] * p[2]))))
    if order == 0:
        return u
    if order == 1:
        return random
    if order == 2:
        return f32(fdiv(norm, m))
    if order == 3:
        return f32(1 - f32(fdiv(norm, m)))
    if 4 <= order <= 9:
        axis = (order - 4) // 2
        v = f32(fdiv(f32(f32(0.5 * ext[axis]) + p[axis]), ext[axis]))
        return v if order % 2 == 0 else f32(1 - v)
    if order == 10:
        return 0.0
    return 1.0


def element(node, sim_time, i):
    r = node.row
    n = int(math.floor(r["element_count"] + 0.5)) if r["element_count"] >= 0 else -int(math.floor(-r["element_count"] + 0.5))
    # Trigger bookkeeping.
    if node.previous_time > sim_time:
        node.previous_trigger = False
        node.last_trigger_time = 0.0
    node.previous_time = sim_time
    if not node.previous_trigger and r["trigger"]:
        node.last_trigger_time = sim_time + 10000
    node.previous_trigger = r["trigger"]
    # Burst clock; durations and cycles below 1e-6 count as 1e-6.
    D = r["duration"] if r["duration"] >= 1e-6 else 1e-6
    step = fdiv(1.0, r["timestep"])
    if r["repeated"]:
        L = r["duration"] + r["interval"]
        L = L if L >= 1e-6 else 1e-6
        cycle = math.floor(sim_time / L)
        t0 = math.fmod(sim_time, L) / D
        t1 = t0 + step
    else:
        start = node.last_trigger_time - 10000
        cycle = 0
        t0 = (sim_time - start) / D
        t1 = (step + sim_time - start) / D
    idx32 = (i * 1234) & 0xFFFFFFFF
    idx32 = idx32 - (1 << 32) if idx32 >= (1 << 31) else idx32
    S = wrap64(int(cycle) * 5000 + idx32 + math.trunc(r["seed"]) * 91273 +
               math.trunc((node.last_trigger_time - 10000) * 60))
    rnd = []
    for m in range(18):
        v = lcg_value(wrap64(S + 123 * m))
        rnd.append(v)
        S = lcg_advance(S, v)
    u = f32(f32(i) / f32(n))
    emin, emax = r["expansion_duration"]
    E = f32(f32(emin) + f32(f32(emax - emin) * rnd[4]))
    d = [f32(2 * f32(rnd[k] - 0.5)) for k in (6, 7, 8)]
    dl = f32(math.sqrt(f32(f32(d[0] * d[0]) + f32(d[1] * d[1]) + f32(d[2] * d[2]))))
    dn = [f32(c / dl) for c in d] if dl > 0 else [0.0, 0.0, 0.0]
    ext = [f32(c) for c in r["extent"]]
    ds = r["distribution"]
    if ds in (4, 5):
        k = f32(math.pow(u, rnd[3] if ds == 4 else 0.5))
        p = [f32(f32(f32(ext[a] * 0.5) * dn[a]) * k) for a in range(3)]
    else:
        p = [f32(f32(ext[a] * 0.5) * d[a]) for a in range(3)]
        if 1 <= ds <= 3:
            p[ds - 1] = f32(ext[ds - 1] * f32(u - 0.5))
    M = f32(max(r["extent"]) * 0.5)
    rd = r["radius_distribution"]
    s = order_value(rd, u, rnd[3], p, ext, M) if rd <= 9 else 1.0
    s = clamp(nan0(s), 0.0, 1.0)
    t = clamp(nan0(order_value(r["trigger_order"], u, rnd[4], p, ext, M)), 0.0, 0.9999)
    e = f32(f32(E / f32(D)) + t)
    x0, x1 = f32(t0), f32(t1)
    g0 = g1 = mult = -100.0
    if not (t > x0 or x0 > e):
        def growth(x):
            if r["repeated"]:
                num = math.fmod(f32(f32(x - t) + 1.0), 1.0) if math.isfinite(x) else math.nan
                prog = f32(fdiv(f32(num), f32(e - t)))
            else:
                prog = f32(fdiv(f32(x - t), f32(e - t)))
            prog = clamp(nan0(prog), 0.0, 1.0)
            index = clamp(int(f32(prog * 255.0)), 0, 255)
            value = r["curve_values"][index]
            lo, hi = r["expansion_range"]
            return f32((lo + (hi - lo) * value) * 0.01)
        g0 = growth(x0)
        g1 = growth(x1)
        mult = 1.0
    rmin, rmax = r["radius"]
    R = f32(f32(rmin) + f32(f32(rmax - rmin) * s))
    params = [0.0] * 7
    params[0] = f32(R * g0)
    params[1] = f32(f32(r["rel_thick"] * 0.01) * params[0]) if r["rel_thick_on"] else f32(f32(r["thickness"]) * mult)
    params[2] = f32(f32(r["rel_width"] * 0.01) * params[0]) if r["rel_width_on"] else f32(f32(r["width"]) * mult)
    params[4] = f32(f32(f32(f32(R * g1) - params[0]) * f32(r["velocity_injection"])) * f32(r["voxel_size"]))
    qn = quat_euler_radians([c * math.pi / 180 for c in r["rotation"]])
    angles = [r["shape_rot"][k] * math.pi / 180 +
              f32(2 * (rnd[15 + k] - 0.5) * math.pi / 180) * r["rot_random"][k] for k in range(3)]
    qe = quat_euler_radians(angles)
    rot = quat_mul(qn, qe)  # the incoming transform is the identity
    inner = rotate(qn, p)
    pos = tuple(f32(r["position"][a]) + inner[a] for a in range(3))
    shape = r["shape"]
    code = (20 if i == 0 else 110) + shape if shape <= 4 else 0
    return [code] + params + list(pos) + list(rot)


def parse(line):
    row = {}
    for item in line.split():
        k, v = item.split("=", 1)
        row[k] = v
    out = {}
    vectors = ("shape_rot", "rot_random", "extent", "radius", "expansion_duration", "expansion_range", "position",
               "rotation")
    for k, v in row.items():
        if k in vectors:
            out[k] = [float(c) for c in v.split(",")]
        elif k in ("curve", "frames"):
            out[k] = v
        else:
            out[k] = float(v)
    for k in ("shape", "distribution", "radius_distribution", "trigger_order", "repeated", "rel_thick_on",
              "rel_width_on"):
        out[k] = int(out[k])
    curve = out["curve"]
    if curve == "ramp":
        out["curve_values"] = [f32(i / 255.0) for i in range(256)]
    elif curve.startswith("flat:"):
        out["curve_values"] = [f32(float(curve[5:]))] * 256
    else:
        out["curve_values"] = [0.0] * 256
    frames = []
    for f in out["frames"].split(","):
        time, trig = f.split(":")
        frames.append((float(time), trig == "1"))
    out["frames"] = frames
    return out


def main():
    text = open(sys.argv[1]).read() if len(sys.argv) > 1 else sys.stdin.read()
    for line in text.splitlines():
        if not line.strip():
            continue
        row = parse(line)
        node = Node(row)
        ops = []
        n = int(math.floor(row["element_count"] + 0.5))
        for time, trig in row["frames"]:
            row["trigger"] = trig
            ops = [element(node, time, i) for i in range(n)]
        for op in ops:
            print(" ".join(repr(float(v)) for v in op))
        print("end")


if __name__ == "__main__":
    main()
