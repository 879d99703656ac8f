#!/usr/bin/env python3
"""Writes small Alembic archives in the Ogawa container for the scene tests.

usage: abc_fixture.py OUTPUT_DIR

Made from the public layout of the container and of the archive layer (the
same layout ogawa_check.py reads): a 16-byte header ("Ogawa", the frozen byte
0xFF, version 0 1, the root group's offset); groups of u64 references (bit 63
marks a data block, offset 0 an empty one); data blocks of a u64 size and the
bytes. The root group holds the archive version, the library version, the top
object, the archive metadata, the time samplings and the indexed metadata. An
object group holds its property compound, its children and their headers; a
compound holds one group per property and the property headers. Scalar
samples are one block each (a 16-byte key, then the bytes); array samples
two (the data block, then a block of u64 dimensions).

Unlike the program's own writer, these archives carry time samplings besides
the default one: uniform, with a time per cycle of 0, and acyclic.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ogawa_check import murmur3_128  # noqa: E402

DATA = 1 << 63
ACYCLIC = 5.6177910464447366e306  # the largest finite double / 32

# Plain-old-data codes.
UINT8, INT32, FLOAT32, FLOAT64 = 1, 6, 10, 11
POD_FORMAT = {UINT8: "B", INT32: "i", FLOAT32: "f", FLOAT64: "d"}


class Scalar:
    # `announced`: the sample count the header gives a constant property
    # (its one stored sample repeated), when not 1.
    def __init__(self, name, pod, extent, samples, sampling=0, announced=None):
        self.name, self.pod, self.extent, self.samples, self.sampling = name, pod, extent, samples, sampling
        self.announced = announced


class Array:
    def __init__(self, name, pod, extent, samples, sampling=0, announced=None):
        self.name, self.pod, self.extent, self.samples, self.sampling = name, pod, extent, samples, sampling
        self.announced = announced


class Compound:
    def __init__(self, name, properties):
        self.name, self.properties = name, properties


class Obj:
    def __init__(self, name, schema="", properties=(), children=()):
        self.name, self.schema = name, schema
        self.properties, self.children = list(properties), list(children)


def pack(pod, values):
    return struct.pack("<%d%s" % (len(values), POD_FORMAT[pod]), *values)


class Writer:
    def __init__(self):
        # The root group comes first so that a file cut short loses the last
        # group written (the top object's), not the root.
        self.out = bytearray(b"Ogawa\xff\x00\x01" + struct.pack("<Q", 16))
        self.root = self.group([0] * 6)

    def align(self):
        self.out += bytes(-len(self.out) % 8)

    def data(self, payload):
        if not payload:
            return DATA
        self.align()
        at = len(self.out)
        self.out += struct.pack("<Q", len(payload)) + payload
        return DATA | at

    def group(self, refs):
        self.align()
        at = len(self.out)
        self.out += struct.pack("<Q", len(refs)) + b"".join(struct.pack("<Q", r) for r in refs)
        return at

    def patch_root(self, slot, ref):
        struct.pack_into("<Q", self.out, self.root + 8 + 8 * slot, ref)

    def sample(self, payload):
        return self.data(murmur3_128(payload) + payload) if payload else DATA

    def compound(self, properties):
        refs, headers = [], b""
        for p in properties:
            name = p.name.encode()
            if isinstance(p, Compound):
                refs.append(self.compound(p.properties))
                info = 0
                fields = b""
            else:
                n = len(p.samples)
                kind = 1 if isinstance(p, Scalar) else 2
                blocks = []
                for s in p.samples:
                    payload = pack(p.pod, s)
                    blocks.append(self.sample(payload))
                    if kind == 2:
                        blocks.append(self.data(struct.pack("<Q", len(s) // p.extent)))
                refs.append(self.group(blocks))
                # A time sampling index; one sample: constant,
                # else every sample stored (changes from 1 to n - 1).
                info = kind | p.pod << 4 | 0x100 | p.extent << 12
                fields = struct.pack("<I", p.announced if p.announced else n)
                if n == 1:
                    info |= 0x800
                else:
                    info |= 0x200
                    fields += struct.pack("<II", 1, n - 1)
                fields += struct.pack("<I", p.sampling)
            info |= 2 << 2 | 0xFF << 20  # 32-bit sizes, metadata inline
            headers += struct.pack("<I", info) + fields + struct.pack("<I", len(name)) + name + struct.pack("<I", 0)
        refs.append(self.data(headers))
        return self.group(refs)

    def obj(self, o):
        refs = [self.compound(o.properties)]
        headers = b""
        for c in o.children:
            refs.append(self.obj(c))
            name = c.name.encode()
            md = ("schema=" + c.schema).encode() if c.schema else b""
            headers += struct.pack("<I", len(name)) + name + b"\xff" + struct.pack("<I", len(md)) + md
        headers += bytes(32)  # properties and children digests
        refs.append(self.data(headers))
        return self.group(refs)

    def finish(self, samplings, top_children):
        self.patch_root(0, self.data(struct.pack("<i", 0)))
        self.patch_root(1, self.data(struct.pack("<i", 10712)))
        self.patch_root(3, self.data(b"_ai_Application=abc_fixture.py"))
        times = b""
        for max_samples, per_cycle, stored in samplings:
            times += struct.pack("<IdI", max_samples, per_cycle, len(stored)) + pack(FLOAT64, stored)
        self.patch_root(4, self.data(times))
        self.patch_root(5, self.data(b""))
        self.patch_root(2, self.obj(Obj("ABC", "", [], top_children)))
        return bytes(self.out)


DEFAULT = (1, 1.0, [0.0])


def translations(points, sampling):
    """An .xform of one translation per sample."""
    return [Compound(".xform", [Scalar(".ops", UINT8, 1, [[0x10]]),
                                Scalar(".vals", FLOAT64, 3, [list(p) for p in points], sampling)])]


def xform(name, points, sampling, children):
    return Obj(name, "AbcGeom_Xform_v3", translations(points, sampling), children)


def core(focal, h_aperture, v_aperture, near, far):
    v = [0.0] * 16
    v[0], v[1], v[3], v[14], v[15] = focal, h_aperture, v_aperture, near, far
    return v


def camera(name, core_samples, sampling=0, pod=FLOAT64, announced=None):
    return Obj(name, "AbcGeom_Camera_v1",
               [Compound(".geom", [Scalar(".core", pod, 16, core_samples, sampling, announced)])])


def triangle(name, sampling=0, announced=None):
    geom = Compound(".geom", [
        Array("P", FLOAT32, 3, [[0, 0, 0, 1, 0, 0, 0, 1, 0]], sampling, announced),
        Array(".faceIndices", INT32, 1, [[0, 1, 2]], sampling, announced),
        Array(".faceCounts", INT32, 1, [[3]], sampling, announced),
    ])
    return Obj(name, "AbcGeom_PolyMesh_v1", [geom])


def scenes():
    out = {}

    # Animations of each kind of time sampling.
    w = Writer()
    out["samplings"] = w.finish(
        [DEFAULT,
         (48, 1.0 / 24, [0.5]),              # uniform: 24 fps from 0.5
         (10, 0.0, [0.5]),                   # no time per cycle
         (4, ACYCLIC, [0.0, 0.5, 1.0, 2.0]),  # acyclic
         (1, ACYCLIC, [3.0])],                # acyclic, one time
        [camera("on_uniform", [core(35, 3.6, 2.4, 1, 100)], 1)])

    # Cameras: their lenses, transforms and tracks.
    five = [core(35 + 5 * k, 3.6, 2.4, 0.05, 0) for k in range(5)]
    w = Writer()
    out["cameras"] = w.finish(
        [DEFAULT, (5, 1.0 / 24, [0.0])],
        [xform("one_xf", [(1, 2, 3)], 0, [camera("one_matrix", five, 1)]),
         xform("three_xf", [(1, 0, 0), (2, 0, 0), (3, 0, 0)], 1, [camera("three_matrices", five, 1)]),
         camera("no_xform", [core(50, 2.4, 1.8, 0, 0)], 0, FLOAT32),
         Obj("no_geom", "AbcGeom_Camera_v1", [Compound(".other", [])])])

    # Only the default time sampling.
    w = Writer()
    out["default_only"] = w.finish(
        [DEFAULT],
        [xform("xf", [(0, 0, 5)], 0, [camera("cam", [core(35, 3.6, 2.4, 1, 100)])])])

    # No time sampling at all.
    w = Writer()
    out["no_samplings"] = w.finish(
        [],
        [xform("xf", [(1, 0, 0), (2, 0, 0)], 0, [camera("cam", [core(35, 3.6, 2.4, 1, 100)] * 2),
                                                triangle("tri")])])

    # A mesh under an animated transform.
    w = Writer()
    out["animated_mesh"] = w.finish(
        [DEFAULT, (3, 1.0 / 24, [0.0])],
        [xform("mesh_xf", [(1, 2, 3), (4, 5, 6), (7, 8, 9)], 1, [triangle("tri", 1)])])

    # Constant properties announcing millions of samples from one stored
    # sample each: a camera of 2^24 - 1 frames (1.6 GB of tracks), a
    # triangle of 2^21 frames, and beside each a camera of 1000 frames.
    w = Writer()
    out["announced_camera"] = w.finish(
        [DEFAULT, (24, 1.0 / 24, [0.0])],
        [camera("huge", [core(35, 3.6, 2.4, 1, 100)], 1, announced=(1 << 24) - 1),
         camera("thousand", [core(35, 3.6, 2.4, 1, 100)], 1, announced=1000)])
    w = Writer()
    out["announced_mesh"] = w.finish(
        [DEFAULT, (24, 1.0 / 24, [0.0])],
        [camera("thousand", [core(35, 3.6, 2.4, 1, 100)], 1, announced=1000),
         triangle("tri", 1, announced=1 << 21)])
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    for name, raw in scenes().items():
        # Tests running side by side rewrite the same files: each appears
        # whole or not at all.
        path = os.path.join(argv[1], name + ".abc")
        temp = "%s.%d.tmp" % (path, os.getpid())
        with open(temp, "wb") as fh:
            fh.write(raw)
        os.replace(temp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
