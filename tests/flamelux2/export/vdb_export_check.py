#!/usr/bin/python3
"""Independent check of a VDB file the export wrote, with pyopenvdb.

  vdb_export_check.py FILE.vdb FILE.expect

exits 1 and prints each difference when the file does not match. Lines of
the expectation file (a grid's lines follow its "grid" line):

  grid NAME TYPE ACTIVE CLASS     TYPE float or vec3s, CLASS as pyopenvdb
                                  names it ("fog_volume" for "fog volume")
  voxel SIZE                      voxel size on every axis
  world TOL 12 numbers            index to world of (0,0,0), (1,0,0), (0,1,0),
                                  (0,0,1), each within TOL relative
  value X Y Z V [V V]             an active voxel's value: the half written, so
                                  equal up to the decimal printing
  off X Y Z                       a voxel that must be inactive
"""
import sys

import pyopenvdb as vdb

POINTS = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]


def close(a, b, tol):
    return abs(a - b) <= tol * max(1.0, abs(b))


def main(path, expect_path):
    want = []
    for line in open(expect_path):
        f = line.split()
        if not f:
            continue
        if f[0] == "grid":
            want.append({"name": f[1], "type": f[2], "active": int(f[3]), "class": f[4].replace("_", " "),
                         "values": [], "off": []})
        elif f[0] == "voxel":
            want[-1]["voxel"] = float(f[1])
        elif f[0] == "world":
            want[-1]["world"] = (float(f[1]), list(map(float, f[2:14])))
        elif f[0] == "value":
            want[-1]["values"].append((tuple(map(int, f[1:4])), list(map(float, f[4:]))))
        elif f[0] == "off":
            want[-1]["off"].append(tuple(map(int, f[1:4])))

    errors = []
    grids, _ = vdb.readAll(path)
    if [g.name for g in grids] != [w["name"] for w in want]:
        errors.append("grids %s, expected %s" % ([g.name for g in grids], [w["name"] for w in want]))
    for g, w in zip(grids, want):
        tag = w["name"]
        if g.valueTypeName != w["type"]:
            errors.append("%s: type %s" % (tag, g.valueTypeName))
        if not g.saveFloatAsHalf:
            errors.append("%s: not saved as half floats" % tag)
        if g.activeVoxelCount() != w["active"]:
            errors.append("%s: %d active voxels, expected %d" % (tag, g.activeVoxelCount(), w["active"]))
        if g.gridClass != w["class"]:
            errors.append("%s: class %r, expected %r" % (tag, g.gridClass, w["class"]))
        if "voxel" in w and any(not close(s, w["voxel"], 1e-9) for s in g.transform.voxelSize()):
            errors.append("%s: voxel size %s, expected %s" % (tag, g.transform.voxelSize(), w["voxel"]))
        if "world" in w:
            tol, expected = w["world"]
            world = [c for p in POINTS for c in g.transform.indexToWorld(p)]
            if any(not close(a, b, tol) for a, b in zip(world, expected)):
                errors.append("%s: index to world %s, expected %s" % (tag, world, expected))
        acc = g.getConstAccessor()
        for xyz, value in w["values"]:
            got, on = acc.probeValue(xyz)
            got = list(got) if isinstance(got, tuple) else [got]
            if not on or any(abs(a - b) > 1e-6 * abs(b) for a, b in zip(got, value)):
                errors.append("%s: voxel %s = %s (active %s), expected %s" % (tag, xyz, got, on, value))
        for xyz in w["off"]:
            if acc.isValueOn(xyz):
                errors.append("%s: voxel %s is active" % (tag, xyz))
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
