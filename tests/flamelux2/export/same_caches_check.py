#!/usr/bin/python3
"""Independent check that two command-line exports of one simulation wrote
the same volumes and particles.

  same_caches_check.py EXPECTED OUT

Each export holds one volume folder (ExportVdb_*) and one particle folder
(ExportParticles_*), numbered as its nodes come; every volume (*.vdb) and
particle cache (*.abc) of EXPECTED's folders is in OUT's by the same name
and the other way round, with at least one of each. Volumes are equal byte for byte, the file's UUID aside
(36 bytes after the 21 of the header's start), which every write makes
anew. Particle caches hold
the same points object, property for property and sample for sample (the
archive's writing date aside, which names the second it was written).
EXPECTED's last volume holds density and its last cache points, or nothing
would tell a change. Prints each difference and the largest density of each
volume pair; exits 1 when there is a difference.
"""
import glob
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "qam", "abc"))
import ogawa_check  # noqa: E402

failures = []

UUID_AT, UUID_END = 21, 21 + 36


def fail(text):
    failures.append(text)
    print("FAIL", text)


def caches(out, folder, extension):
    """The files of the export's one folder of that kind, by name."""
    folders = glob.glob(os.path.join(out, folder))
    if len(folders) != 1:
        fail("%s: %d folders %s" % (out, len(folders), folder))
        return {}
    return {os.path.basename(p): p for p in glob.glob(os.path.join(folders[0], "*" + extension))}


def largest_density(path):
    import pyopenvdb as vdb
    for grid in vdb.readAll(path)[0]:
        if grid.name == "density":
            return grid.evalMinMax()[1] if grid.activeVoxelCount() else 0.0
    return None


def points(path):
    """The points object's name and its whole property tree."""
    with open(path, "rb") as fh:
        f = ogawa_check.File(fh.read())
    root = f.group(f.u64(8))
    top = f.group(root[2])
    ogawa_check.need(len(top) == 3, "the top object has %d children, expected one" % (len(top) - 2))
    headers = f.data(top[-1])
    points_object = f.group(top[1])
    return headers, ogawa_check.read_properties(f, points_object[0], "/points")


def main(expected, out):
    for folder, extension in (("ExportVdb_*", ".vdb"), ("ExportParticles_*", ".abc")):
        files, written = caches(expected, folder, extension), caches(out, folder, extension)
        names = sorted(files)
        if not names:
            fail("%s: no %s file" % (expected, extension))
        for name in sorted(set(files) ^ set(written)):
            fail("%s is in one export only" % name)
        for name in sorted(set(files) & set(written)):
            a, b = files[name], written[name]
            if name.endswith(".vdb"):
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    da, db = fa.read(), fb.read()
                same = len(da) == len(db) and da[:UUID_AT] == db[:UUID_AT] and da[UUID_END:] == db[UUID_END:]
                print("%s: largest density %r and %r" % (name, largest_density(a), largest_density(b)))
                if not same:
                    fail("%s: the volumes differ" % name)
                if name == names[-1] and not largest_density(a):
                    fail("%s: no density" % a)
                continue
            try:
                pa, pb = points(a), points(b)
            except (ogawa_check.Bad, Exception) as e:  # any unreadable byte is a failure
                fail("%s: %s" % (name, e))
                continue
            if pa != pb:
                fail("%s: the particles differ" % name)
            if name == names[-1] and not ogawa_check.read_points(a)[1]:
                fail("%s: no points" % a)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
