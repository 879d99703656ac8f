#!/usr/bin/python3
"""Independent checks of VDB files with pyopenvdb.

  check FILE.vdb FILE.expect   reads FILE.vdb and compares it with the
                               expectations; exit status 1 on any difference
  make DIR                     writes sample files with pyopenvdb's defaults
                               and an .expect file beside each
  box FILE X0 Y0 Z0 X1 Y1 Z1 V writes one float grid "density" of value V over
                               the box, as FloatGrid.fill stores it (tiles
                               where the box covers whole nodes)
  classes DIR                  writes openvdb_fog.vdb (a fog volume) and
                               openvdb_level_set.vdb (a level set sphere)
  class FILE                   prints "NAME CLASS" for each grid of FILE
  pruned FILE TYPE N TOL       writes one smooth grid of N³ active voxels
                               (TYPE float or vec3s) pruned at TOL, so that
                               every leaf becomes a tile of its own value,
                               and FILE.expect with a lattice of its voxels
  same A B                     exit status 1 unless every grid of B holds
                               A's active tiles and voxels, tiles as tiles

Expectation lines (one grid's lines follow its "grid" line):
  grid NAME TYPE ACTIVE HALF     TYPE float or vec3s, HALF 0 or 1
  bbox X0 Y0 Z0 X1 Y1 Z1         active voxel bounds (only when ACTIVE > 0)
  world 12 numbers               index to world of (0,0,0), (1,0,0), (0,1,0), (0,0,1)
  meta NAME VALUE                a grid metadata value
  value X Y Z V [V V]            an active voxel's value
  inactive X Y Z V [V V]         an inactive voxel's value inside a leaf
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


def leaf_voxels(g, active, every):
    """Every `every`-th voxel of the grid's leaves that is active or not."""
    found = []
    for it in (g.iterOnValues() if active else g.iterOffValues()):
        if it.count == 1:
            found.append(tuple(it.min))
    return found[::every]


def expectation(grids, out, inactive=None):
    inactive = inactive or {}
    with open(out, "w") as f:
        for g, samples in grids:
            f.write("grid %s %s %d %d\n" % (g.name, g.valueTypeName, g.activeVoxelCount(), int(g.saveFloatAsHalf)))
            world = [c for p in POINTS for c in g.transform.indexToWorld(p)]
            f.write("world %s\n" % " ".join(repr(c) for c in world))
            acc = g.getConstAccessor()
            for kind, points in (("value", samples), ("inactive", inactive.get(g.name, []))):
                for xyz in points:
                    v, on = acc.probeValue(xyz)
                    v = list(v) if isinstance(v, tuple) else [v]
                    f.write("%s %d %d %d %s\n" % ((kind,) + xyz + (" ".join(repr(c) for c in v),)))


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

    # Files of OpenVDB's defaults that exercise every mask-compression code
    # and the linear maps.
    inactive = {}
    for name, half in (("sphere", False), ("sphere_half", True)):
        ls = vdb.createLevelSetSphere(radius=12.0, center=(40, 40, 40), voxelSize=1.0, halfWidth=3.0)
        ls.name = name
        ls.saveFloatAsHalf = half
        files["openvdb_" + name] = [(ls, leaf_voxels(ls, True, 97))]
        inactive[name] = leaf_voxels(ls, False, 101)

    # Leaves whose inactive voxels hold the background, one other value, two
    # other values, the background and one other, or several values.
    fog = vdb.FloatGrid()
    fog.name = "fog_inactive"
    acc = fog.getAccessor()
    for leaf, offs in enumerate(([], [7.5], [7.5, -2.0], [0.0, 7.5], [1.0, 2.0, 3.0])):
        base = (leaf * 8, 16, 24)
        for i in range(60):
            acc.setValueOn((base[0] + i % 8, base[1] + i // 8 % 8, base[2]), 0.5 + i)
        for i in range(64):
            xyz = (base[0] + i % 8, base[1] + i // 8, base[2] + 7)
            if offs:
                acc.setValueOff(xyz, offs[i % len(offs)])
    fog_samples = leaf_voxels(fog, True, 7)
    inactive["fog_inactive"] = leaf_voxels(fog, False, 3)
    files["openvdb_fog_inactive"] = [(fog, fog_samples)]

    vec = vdb.Vec3SGrid()
    vec.name = "vectors_inactive"
    acc = vec.getAccessor()
    for i in range(40):
        acc.setValueOn((i % 8, i // 8, 3), (i, -i, 0.5 * i))
        acc.setValueOff((i % 8, i // 8, 5), (1.0, 2.0, 3.0) if i % 2 else (-1.0, 0.0, 4.0))
    inactive["vectors_inactive"] = leaf_voxels(vec, False, 5)
    files["openvdb_vectors_inactive"] = [(vec, leaf_voxels(vec, True, 3))]

    maps = {
        "ScaleMap": [[2, 0, 0, 0], [0, 3, 0, 0], [0, 0, 4, 0], [0, 0, 0, 1]],
        "ScaleTranslateMap": [[2, 0, 0, 0], [0, 3, 0, 0], [0, 0, 4, 0], [5, 6, 7, 1]],
        "UniformScaleTranslateMap": [[0.5, 0, 0, 0], [0, 0.5, 0, 0], [0, 0, 0.5, 0], [5, -6, 7, 1]],
        "AffineMap": [[0, 1, 0, 0], [-1, 0, 0, 0], [0, 0, 2, 0], [1, 2, 3, 1]],
    }
    for map_name, matrix in maps.items():
        g, samples = scattered(vdb.FloatGrid, map_name, 7)
        g.transform = vdb.createLinearTransform(matrix)
        files["openvdb_" + map_name] = [(g, samples[:20])]

    for name, grids in files.items():
        vdb.write("%s/%s.vdb" % (out, name), grids=[g for g, _ in grids])
        expectation(grids, "%s/%s.expect" % (out, name), inactive)
    return 0


def box(path, corners, value):
    g = vdb.FloatGrid()
    g.name = "density"
    g.fill(tuple(corners[:3]), tuple(corners[3:]), value)
    vdb.write(path, grids=[g])
    return 0


def classes(out):
    fog = vdb.FloatGrid()
    fog.name = "fog"
    fog.gridClass = vdb.GridClass.FOG_VOLUME
    fog.getAccessor().setValueOn((1, 2, 3), 0.5)
    vdb.write("%s/openvdb_fog.vdb" % out, grids=[fog])
    ls = vdb.createLevelSetSphere(radius=6.0, center=(20, 20, 20), voxelSize=1.0, halfWidth=3.0)
    ls.name = "surface"
    vdb.write("%s/openvdb_level_set.vdb" % out, grids=[ls])
    return 0


def smooth(kind, n):
    """Values that change by less than the tolerance across a leaf and by
    more from leaf to leaf."""
    import numpy as np
    i = np.arange(n, dtype=np.float32)
    x, y, z = i[:, None, None], i[None, :, None], i[None, None, :]
    if kind == "float":
        return (0.1 + 0.0012 * x + 0.0008 * y + 0.0005 * z).astype(np.float32)
    a = np.empty((n, n, n, 3), np.float32)
    a[..., 0] = 0.5 + 0.006 * x
    a[..., 1] = -0.25 - 0.005 * y
    a[..., 2] = 1.0 + 0.004 * z + 0.001 * x
    return a


def pruned(path, kind, n, tolerance):
    g = vdb.FloatGrid() if kind == "float" else vdb.Vec3SGrid()
    g.name = "density" if kind == "float" else "velocity"
    g.copyFromArray(smooth(kind, n))
    g.prune(tolerance=tolerance if kind == "float" else (tolerance,) * 3)
    if g.leafCount() != 0 or g.activeVoxelCount() != n ** 3:
        print("%d leaves, %d active voxels" % (g.leafCount(), g.activeVoxelCount()))
        return 1
    vdb.write(path, grids=[g])
    axis = list(range(0, n, 7)) + [n - 1]
    lattice = [(x, y, z) for x in axis for y in axis for z in axis]
    expectation([(g, lattice)], path + ".expect")
    return 0


def same(a_path, b_path):
    """Every grid of B holds A's active tiles and voxels, in the same order:
    tiles as tiles of the same value, voxels as voxels."""
    a_grids, _ = vdb.readAll(a_path)
    b_grids, _ = vdb.readAll(b_path)
    errors = []
    if [g.name for g in a_grids] != [g.name for g in b_grids]:
        errors.append("names %s and %s" % ([g.name for g in a_grids], [g.name for g in b_grids]))
    for a, b in zip(a_grids, b_grids):
        if a.activeVoxelCount() != b.activeVoxelCount():
            errors.append("%s: %d and %d active voxels" % (a.name, a.activeVoxelCount(), b.activeVoxelCount()))
            continue
        for ia, ib in zip(a.iterOnValues(), b.iterOnValues()):
            if (ia.min, ia.max, ia.value) != (ib.min, ib.max, ib.value):
                errors.append("%s: %s-%s = %s, then %s-%s = %s" % (a.name, ia.min, ia.max, ia.value, ib.min, ib.max,
                                                                   ib.value))
                break
    for e in errors:
        print(e)
    return 1 if errors else 0


def grid_classes(path):
    read, _ = vdb.readAll(path)
    for g in read:
        print("%s %s" % (g.name, g.gridClass))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    if sys.argv[1] == "box":
        sys.exit(box(sys.argv[2], [int(c) for c in sys.argv[3:9]], float(sys.argv[9])))
    if sys.argv[1] == "classes":
        sys.exit(classes(sys.argv[2]))
    if sys.argv[1] == "class":
        sys.exit(grid_classes(sys.argv[2]))
    if sys.argv[1] == "pruned":
        sys.exit(pruned(sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])))
    if sys.argv[1] == "same":
        sys.exit(same(sys.argv[2], sys.argv[3]))
    sys.exit(make(sys.argv[2]))
