#!/usr/bin/python3
"""Independent check that the volume and the particle caches of one
command-line export line up, and that particle ids follow the particles.

  caches_line_up_check.py OUT FRAMES SYSTEM...

OUT holds, for each coordinate system SYSTEM, one VDB export whose density
grid is named "density_SYSTEM" (ExportVdb_*/output_NNNNN.vdb) and one
particle export whose points object is named SYSTEM
(ExportParticles_*/output_NNNNN.abc), FRAMES frames each, all of one
simulation.

Volumes: in the last frame the world-space box of the active density
voxels, as OpenVDB's own transform places them, holds at least 80 % of the
particles of the same system (the box grown by two voxels, for what the
particles and the smoke have drifted apart), and so does no other system's
box more than the own one: a cache turned into other axes than its volume
lands elsewhere.

Particles: in every frame no two points share an id; between two frames
most ids stay, a kept id moves as the particle's velocity says (the
position of the frame before plus its velocity times the frame length,
within 5 cm for 99 % of them; another particle's position is metres off),
and every id that is new is above all the ids of the frame before.

Prints one line per system and frame pair; exits 1 on any failure.
"""
import glob
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "qam", "abc"))
import ogawa_check  # noqa: E402

failures = []


def fail(text):
    failures.append(text)
    print("FAIL", text)


def density_boxes(out, frame):
    """SYSTEM -> (world min, world max, voxel size) of the active density."""
    import pyopenvdb as vdb
    boxes = {}
    for path in sorted(glob.glob(os.path.join(out, "ExportVdb_*", "output_%05d.vdb" % frame))):
        for grid in vdb.readAll(path)[0]:
            if not grid.name.startswith("density_"):
                continue
            system = grid.name[len("density_"):]
            if grid.activeVoxelCount() == 0:
                fail("%s: no active density" % path)
                continue
            lo, hi = grid.evalActiveVoxelBoundingBox()
            corners = [grid.transform.indexToWorld((x, y, z)) for x in (lo[0], hi[0]) for y in (lo[1], hi[1])
                       for z in (lo[2], hi[2])]
            boxes[system] = ([min(c[a] for c in corners) for a in range(3)],
                             [max(c[a] for c in corners) for a in range(3)], max(grid.transform.voxelSize()))
    return boxes


def particle_frames(out, frames):
    """SYSTEM -> one (ids, positions, velocities, frame length) per frame."""
    found = {}
    for directory in sorted(glob.glob(os.path.join(out, "ExportParticles_*"))):
        for k in range(frames):
            path = os.path.join(directory, "output_%05d.abc" % k)
            try:
                name, ids, positions, velocities = ogawa_check.read_points(path)
                _, _, samplings = ogawa_check.archive_header(path)
            except (ogawa_check.Bad, Exception) as e:  # any unreadable byte is a failure
                fail("%s: %s" % (path, e))
                continue
            found.setdefault(name, []).append((ids, positions, velocities, samplings[1][1]))
    return found


def inside(box, p, margin):
    lo, hi, _ = box
    return all(lo[a] - margin <= p[a] <= hi[a] + margin for a in range(3))


def share(box, positions):
    margin = 2 * box[2]
    return sum(inside(box, p, margin) for p in positions) / max(1, len(positions))


def check_ids(system, frames):
    for k, frame in enumerate(frames):
        ids = frame[0]
        if len(set(ids)) != len(ids):
            fail("%s frame %d: %d ids shared by two points" % (system, k, len(ids) - len(set(ids))))
    for k in range(len(frames) - 1):
        (a_ids, a_pos, a_vel, dt), (b_ids, b_pos, _, _) = frames[k], frames[k + 1]
        before = {i: (p, v) for i, p, v in zip(a_ids, a_pos, a_vel)}
        after = dict(zip(b_ids, b_pos))
        kept = [i for i in b_ids if i in before]
        # Where the particle of the frame before goes in one frame, against
        # where the point of the same id is.
        off = sorted(sum((after[i][c] - before[i][0][c] - before[i][1][c] * dt) ** 2 for c in range(3)) ** 0.5
                     for i in kept)
        new = [i for i in b_ids if i not in before]
        p90 = off[int(0.9 * (len(off) - 1))] if off else float("nan")
        p99 = off[int(0.99 * (len(off) - 1))] if off else float("nan")
        print("%s frames %d-%d: %d and %d points, %d ids kept, off their path by %.4f m (median), %.4f (p90), "
              "%.4f (p99), %.4f (max), %d new ids from %s" % (
                  system, k, k + 1, len(a_ids), len(b_ids), len(kept), statistics.median(off) if off else 0.0, p90,
                  p99, off[-1] if off else 0.0, len(new), min(new) if new else "-"))
        if len(kept) * 2 < len(a_ids):
            fail("%s frames %d-%d: only %d of %d ids kept" % (system, k, k + 1, len(kept), len(a_ids)))
        if not off or p99 > 0.05:
            fail("%s frames %d-%d: kept ids %.4f m off their particles' path (p99)" % (system, k, k + 1, p99))
        if new and a_ids and min(new) <= max(a_ids):
            fail("%s frames %d-%d: new id %d not above the earlier ones (up to %d)" % (
                system, k, k + 1, min(new), max(a_ids)))


def main(args):
    out, frames, systems = args[0], int(args[1]), args[2:]
    boxes = density_boxes(out, frames - 1)
    particles = particle_frames(out, frames)
    for system in systems:
        if system not in boxes or len(particles.get(system, [])) != frames:
            fail("%s: volume %s, %d particle frames" % (system, system in boxes, len(particles.get(system, []))))
            continue
        positions = particles[system][-1][1]
        if len(positions) < 20:
            fail("%s: only %d particles in the last frame" % (system, len(positions)))
            continue
        own = share(boxes[system], positions)
        lo, hi, _ = boxes[system]
        print("%s: density from (%.2f, %.2f, %.2f) to (%.2f, %.2f, %.2f), %d particles, %.0f %% inside" % (
            system, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], len(positions), 100 * own))
        if own < 0.8:
            fail("%s: %.0f %% of the particles inside their own density" % (system, 100 * own))
        for other in systems:
            if other != system and other in boxes and share(boxes[other], positions) > own:
                fail("%s: the particles sit better in the density of %s" % (system, other))
        check_ids(system, particles[system])
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
