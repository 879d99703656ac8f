#!/usr/bin/python3
"""Independent checks of VDB files with pyopenvdb.

  check FILE.vdb FILE.expect   reads FILE.vdb and compares it with the
                               expectations; exit status 1 on any difference
  make DIR                     writes sample files with pyopenvdb's defaults
                               and an .expect file beside each

Expectation lines (one grid's lines follow its "grid" line):
  grid NAME TYPE ACTIVE HALF     TYPE float or vec3s, HALF 0 or 1
  bbox X0 Y0 Z0 X1 Y1 Z1         active voxel bounds (only when ACTIVE > 0)
  world 12 numbers               index to world of (0,0,0), (1,0,0), (0,1,0), (0,0,1)
  meta NAME VALUE                a grid metadata value
  value X Y Z V [V V]            an active voxel's value
"""
import sys

import pyopenvdb as vdb

POINTS = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]


def parse(path):
    grids = []
    for line in open(path):
        f = line.split()
        if not f:
            continue
        if f[0] == "grid":
            grids.append({"name": f[1], "type": f[2], "active": int(f[3]), "half": f[4] == "1",
                          "meta": {}, "values": []})
        elif f[0] == "bbox":
            grids[-1]["bbox"] = (tuple(map(int, f[1:4])), tuple(map(int, f[4:7])))
        elif f[0] == "world":
            grids[-1]["world"] = list(map(float, f[1:13]))
        elif f[0] == "meta":
            grids[-1]["meta"][f[1]] = f[2]
        elif f[0] == "value":
            grids[-1]["values"].append((tuple(map(int, f[1:4])), list(map(float, f[4:]))))
    return grids


def close(a, b, tol):
    return abs(a - b) <= tol * max(1.0, abs(b))


def check(path, expect_path):
    errors = []
    read, _ = vdb.readAll(path)
    want = parse(expect_path)
    if [g.name for g in read] != [w["name"] for w in want]:
        errors.append("names %s, expected %s" % ([g.name for g in read], [w["name"] for w in want]))
    for g, w in zip(read, want):
        tag = "%s %s" % (path, w["name"])
        if g.valueTypeName != w["type"]:
            errors.append("%s: type %s" % (tag, g.valueTypeName))
        if g.activeVoxelCount() != w["active"]:
            errors.append("%s: %d active voxels, expected %d" % (tag, g.activeVoxelCount(), w["active"]))
        if "bbox" in w and tuple(map(tuple, g.evalActiveVoxelBoundingBox())) != w["bbox"]:
            errors.append("%s: bounds %s, expected %s" % (tag, g.evalActiveVoxelBoundingBox(), w["bbox"]))
        if bool(g.saveFloatAsHalf) != w["half"]:
            errors.append("%s: saveFloatAsHalf %s" % (tag, g.saveFloatAsHalf))
        world = [c for p in POINTS for c in g.transform.indexToWorld(p)]
        if any(not close(a, b, 1e-9) for a, b in zip(world, w["world"])):
            errors.append("%s: transform %s, expected %s" % (tag, world, w["world"]))
        for name, value in w["meta"].items():
            got = g.metadata.get(name)
            if str(got) != value:
                errors.append("%s: metadata %s = %r, expected %s" % (tag, name, got, value))
        acc = g.getConstAccessor()
        tol = 1e-3 if w["half"] else 0.0
        for xyz, value in w["values"]:
            got, on = acc.probeValue(xyz)
            got = list(got) if isinstance(got, tuple) else [got]
            if not on or any(not close(a, b, tol) for a, b in zip(got, value)):
                errors.append("%s: voxel %s = %s (active %s), expected %s" % (tag, xyz, got, on, value))
    for e in errors:
        print(e)
    return 1 if errors else 0


def expectation(grids, out):
    with open(out, "w") as f:
        for g, samples in grids:
            f.write("grid %s %s %d %d\n" % (g.name, g.valueTypeName, g.activeVoxelCount(), int(g.saveFloatAsHalf)))
            world = [c for p in POINTS for c in g.transform.indexToWorld(p)]
            f.write("world %s\n" % " ".join(repr(c) for c in world))
            acc = g.getConstAccessor()
            for xyz in samples:
                v, on = acc.probeValue(xyz)
                v = list(v) if isinstance(v, tuple) else [v]
                f.write("value %d %d %d %s\n" % (xyz + (" ".join(repr(c) for c in v),)))


def scattered(grid_type, name, seed):
    g = grid_type()
    g.name = name
    acc = g.getAccessor()
    samples = []
    for i in range(200):
        xyz = ((i * 37 + seed) % 300, (i * 91) % 500, (i * 13 + 3 * seed) % 700)
        if grid_type is vdb.Vec3SGrid:
            acc.setValueOn(xyz, (i * 0.5, -i, i + 0.25))
        else:
            acc.setValueOn(xyz, i * 0.125 + seed)
        samples.append(xyz)
    return g, samples


def make(out):
    files = {}
    files["openvdb_scattered"] = [scattered(vdb.FloatGrid, "density", 1)]

    tiles = vdb.FloatGrid()
    tiles.name = "tiles"
    tiles.fill((0, 0, 0), (7, 7, 7), 2.5)
    tiles.fill((128, 0, 0), (255, 127, 127), 4.0)
    files["openvdb_tiles"] = [(tiles, [(0, 0, 0), (7, 7, 7), (128, 0, 0), (255, 127, 127), (200, 64, 1)])]

    half = scattered(vdb.FloatGrid, "half", 2)
    half[0].saveFloatAsHalf = True
    files["openvdb_half"] = [half]

    files["openvdb_vector"] = [scattered(vdb.Vec3SGrid, "velocity", 3)]

    a = scattered(vdb.FloatGrid, "first", 4)
    b = scattered(vdb.Vec3SGrid, "second", 5)
    c = vdb.FloatGrid()
    c.name = "third_empty"
    files["openvdb_several"] = [a, b, (c, [])]

    scaled = scattered(vdb.FloatGrid, "scaled", 6)
    scaled[0].transform = vdb.createLinearTransform(0.5)
    files["openvdb_scaled"] = [scaled]

    for name, grids in files.items():
        vdb.write("%s/%s.vdb" % (out, name), grids=[g for g, _ in grids])
        expectation(grids, "%s/%s.expect" % (out, name))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    sys.exit(make(sys.argv[2]))
