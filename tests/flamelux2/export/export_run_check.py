#!/usr/bin/python3
"""Independent check of what a command-line export wrote into OUT.

  export_run_check.py [--rendered] OUT FRAMES   images, volumes and particles
  export_run_check.py --flipbook OUT            one flipbook image only
  export_run_check.py --present OUT FRAMES      whatever files of the table
                                                an export that stopped early
                                                left, each one whole

OUT holds exactly the files of the table below (no other file, no name with
a "#"). Images (ExportImage_0/output_NNNNN.png, or output.png for a
flipbook, which has no frame number) pass `pngcheck -v` and are RGB; with
--rendered (and for a flipbook) they are not one colour either.
Volumes (ExportVdb_1/output_NNNNN.vdb) pass `vdb_print -l -m` and hold
the grids density, flames, velocity_x, _y, _z in that order, saved as half
floats with a voxel size of 0.4; with --rendered the last frame has active
density.
Particles (ExportParticles_2/output_NNNNN.abc) hold one points object
"particles" with distinct ids, and the last frame has points; the archive
names library 1.8.12 and its writing date, and every property is sampled on
time sampling 1, whose one stored time is the frame's simulation time:
(FIRST + k) times its frame length, FIRST being the export's first frame, 10.
Prints each failure; exits 1 when there is one.
"""
import os
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "qam", "abc"))
import ogawa_check  # noqa: E402

failures = []


def fail(text):
    failures.append(text)
    print("FAIL", text)


rendered = False


def check_png(path, size=None):
    if subprocess.run(["pngcheck", "-v", path], capture_output=True).returncode != 0:
        return fail("%s: pngcheck" % path)
    image = Image.open(path)
    if image.mode != "RGB":
        fail("%s: mode %s" % (path, image.mode))
    if size is not None and image.size != size:
        fail("%s: size %r" % (path, image.size))
    if rendered and len(set(image.getdata())) < 2:
        fail("%s: one colour" % path)


def check_vdb(path, last):
    import pyopenvdb as vdb
    listing = subprocess.run(["vdb_print", "-l", "-m", path], capture_output=True, text=True)
    if listing.returncode != 0:
        return fail("%s: vdb_print: %s" % (path, listing.stderr))
    grids, _ = vdb.readAll(path)
    names = [g.name for g in grids]
    if names != ["density", "flames", "velocity_x", "velocity_y", "velocity_z"]:
        return fail("%s: grids %r" % (path, names))
    for g in grids:
        if not g.metadata.get("is_saved_as_half_float", False):
            fail("%s: %s not saved as half floats" % (path, g.name))
        voxel = g.transform.voxelSize()
        if any(abs(v - 0.4) > 1e-6 for v in voxel):
            fail("%s: %s voxel size %r" % (path, g.name, voxel))
    if rendered and last and grids[0].activeVoxelCount() == 0:
        fail("%s: no active density" % path)


FIRST_FRAME = 10


def check_particles(path, k, last):
    try:
        count = ogawa_check.check_points(path, "particles")
        library, md, samplings = ogawa_check.archive_header(path)
    except (ogawa_check.Bad, Exception) as e:  # any unreadable byte is a failure
        return fail("%s: %s" % (path, e))
    if last and count == 0:
        fail("%s: no points" % path)
    if library != 10812 or md.get("_ai_AlembicVersion") != "Alembic 1.8.12" or not md.get("_ai_DateWritten"):
        fail("%s: library %d, metadata %r" % (path, library, md))
    if ogawa_check.samplings_used != {1} or len(samplings) != 2 or samplings[0] != (0, 1.0, [0.0]):
        return fail("%s: samplings %r used %r" % (path, samplings, ogawa_check.samplings_used))
    _, frame_length, times = samplings[1]
    if times != [(FIRST_FRAME + k) * frame_length]:
        fail("%s: sample time %r, frame length %r" % (path, times, frame_length))


def written_files(out):
    names = set()
    for directory, _, files in os.walk(out):
        for name in files:
            names.add(os.path.relpath(os.path.join(directory, name), out))
    return names


def check_names(out, expected):
    written = written_files(out)
    for name in sorted(written - expected):
        fail("unexpected file %s" % name)
    for name in sorted(expected - written):
        fail("missing file %s" % name)
    for name in sorted(written):
        if "#" in name:
            fail("a frame placeholder left in %s" % name)


def main(args):
    global rendered
    if args[0] in ("--rendered", "--flipbook"):
        rendered = True
    if args[0] == "--rendered":
        args = args[1:]
    if args[0] == "--present":
        out, frames = args[1], int(args[2])
        table = []
        for k in range(frames):
            table += ["ExportImage_0/output_%05d.png" % k, "ExportVdb_1/output_%05d.vdb" % k,
                      "ExportParticles_2/output_%05d.abc" % k]
        written = written_files(out)
        for name in sorted(written - set(table)):
            fail("unexpected file %s" % name)
        for name in sorted(written & set(table)):
            path = os.path.join(out, name)
            k = int(name[-9:-4])
            if name.endswith(".png"):
                check_png(path, (64, 64))
            elif name.endswith(".vdb"):
                check_vdb(path, False)
            else:
                check_particles(path, k, False)
        print("whole files: %d" % len(written & set(table)))
    elif args[0] == "--flipbook":
        check_names(args[1], {"ExportImage_0/output.png"})
        check_png(os.path.join(args[1], "ExportImage_0", "output.png"))
    else:
        out, frames = args[0], int(args[1])
        table = []
        for k in range(frames):
            table += ["ExportImage_0/output_%05d.png" % k, "ExportVdb_1/output_%05d.vdb" % k,
                      "ExportParticles_2/output_%05d.abc" % k]
        check_names(out, set(table))
        for k in range(frames):
            last = k == frames - 1
            check_png(os.path.join(out, "ExportImage_0", "output_%05d.png" % k), (64, 64))
            check_vdb(os.path.join(out, "ExportVdb_1", "output_%05d.vdb" % k), last)
            check_particles(os.path.join(out, "ExportParticles_2", "output_%05d.abc" % k), k, last)
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
