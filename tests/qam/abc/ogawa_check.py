#!/usr/bin/env python3
"""Independent check of Ogawa/Alembic archives written by the tests.

  ogawa_check.py FILE.abc...                 compare with FILE.expect.json
  ogawa_check.py --points NAME FILE.abc...   one points object NAME, ids distinct

Walks each FILE.abc with its own small reader of the container and archive
layout and compares the tree with FILE.expect.json (written by the test from
the tree it handed to the writer). Exits 1 on the first mismatch.

Layout: 16-byte header "Ogawa", frozen byte, version 00 01, root group
offset. A group is a u64 count then u64 references (bit 63 set: a data
block); a data block is a u64 size then the bytes. The root group holds the
archive version, library version, top object group, metadata, time
samplings and indexed metadata. An object group holds its property compound,
its child objects and, last, the child headers block (ending in the
16-byte properties hash and the 16-byte children hash, zeros without
children). A compound holds one group per property and, last, the property
headers block. Sample blocks start with the sample's 16-byte key, the
128-bit MurmurHash3 (x64, seed 0) of its bytes; an empty sample is an empty
block. Array properties alternate sample blocks and dimension blocks.
"""
import json
import struct
import sys

DATA = 1 << 63


MASK = (1 << 64) - 1


def murmur3_128(data):
    """MurmurHash3 x64 128, seed 0, as the two little-endian words stored."""
    c1, c2 = 0x87C37B91114253D5, 0x4CF5AD432745937F

    def rotl(x, r):
        return ((x << r) | (x >> (64 - r))) & MASK

    def fmix(k):
        k ^= k >> 33
        k = (k * 0xFF51AFD7ED558CCD) & MASK
        k ^= k >> 33
        k = (k * 0xC4CEB9FE1A85EC53) & MASK
        return k ^ (k >> 33)

    h1 = h2 = 0
    whole = len(data) // 16 * 16
    for i in range(0, whole, 16):
        k1, k2 = struct.unpack_from("<QQ", data, i)
        h1 ^= (rotl((k1 * c1) & MASK, 31) * c2) & MASK
        h1 = (rotl(h1, 27) + h2) & MASK
        h1 = (h1 * 5 + 0x52DCE729) & MASK
        h2 ^= (rotl((k2 * c2) & MASK, 33) * c1) & MASK
        h2 = (rotl(h2, 31) + h1) & MASK
        h2 = (h2 * 5 + 0x38495AB5) & MASK
    tail = data[whole:] + bytes(16)
    k1, k2 = struct.unpack_from("<QQ", tail, 0)
    if len(data) - whole > 8:
        h2 ^= (rotl((k2 * c2) & MASK, 33) * c1) & MASK
    if len(data) - whole > 0:
        h1 ^= (rotl((k1 * c1) & MASK, 31) * c2) & MASK
    h1 ^= len(data)
    h2 ^= len(data)
    h1 = (h1 + h2) & MASK
    h2 = (h2 + h1) & MASK
    h1, h2 = fmix(h1), fmix(h2)
    h1 = (h1 + h2) & MASK
    h2 = (h2 + h1) & MASK
    return struct.pack("<QQ", h1, h2)


class Bad(Exception):
    pass


def need(cond, what):
    if not cond:
        raise Bad(what)


class File:
    def __init__(self, raw):
        self.raw = raw

    def u64(self, at):
        need(at + 8 <= len(self.raw), "u64 at %d past the end" % at)
        return struct.unpack_from("<Q", self.raw, at)[0]

    def group(self, ref):
        need(ref & DATA == 0, "a group reference with the data flag")
        if ref == 0:
            return []
        count = self.u64(ref)
        need(ref + 8 + 8 * count <= len(self.raw), "group at %d past the end" % ref)
        need(ref % 8 == 0, "group at %d not aligned" % ref)
        return [self.u64(ref + 8 + 8 * i) for i in range(count)]

    def data(self, ref):
        need(ref & DATA, "a data reference without the data flag")
        at = ref & ~DATA
        if at == 0:
            return b""
        need(at % 8 == 0, "block at %d not aligned" % at)
        size = self.u64(at)
        need(at + 8 + size <= len(self.raw), "block at %d past the end" % at)
        return self.raw[at + 8: at + 8 + size]


def metadata_text(block, pos):
    length = struct.unpack_from("<I", block, pos)[0]
    return block[pos + 4: pos + 4 + length].decode(), pos + 4 + length


def check_properties(f, compound_ref, expected, where):
    slots = f.group(compound_ref)
    need(len(slots) == len(expected) + 1, "%s: %d slots for %d properties" % (where, len(slots), len(expected)))
    headers = f.data(slots[-1])
    pos = 0
    for i, exp in enumerate(expected):
        name = "%s/%s" % (where, exp["name"])
        info = struct.unpack_from("<I", headers, pos)[0]
        pos += 4
        need(info == exp["info"], "%s: info word %#x, expected %#x" % (name, info, exp["info"]))
        need((info >> 2) & 3 == 2, "%s: size hint is not 32-bit" % name)
        need(info >> 20 & 0xFF == 255, "%s: metadata not inline" % name)
        kind = info & 3
        if kind != 0:
            samples = struct.unpack_from("<I", headers, pos)[0]
            pos += 4
            need(samples == len(exp["samples"]), "%s: %d samples announced" % (name, samples))
            need(not info & 0x200, "%s: changed indices" % name)
            if info & 0x100:
                sampling = struct.unpack_from("<I", headers, pos)[0]
                pos += 4
                need(sampling == exp.get("time_sampling", 0), "%s: time sampling %d" % (name, sampling))
        length = struct.unpack_from("<I", headers, pos)[0]
        got = headers[pos + 4: pos + 4 + length].decode()
        pos += 4 + length
        need(got == exp["name"], "%s: name %r" % (where, got))
        md, pos = metadata_text(headers, pos)
        need(md == exp["metadata"], "%s: metadata %r" % (name, md))
        if kind == 0:
            check_properties(f, slots[i], exp["properties"], name)
            continue
        blocks = f.group(slots[i])
        per_sample = 2 if kind >= 2 else 1
        need(len(blocks) == per_sample * len(exp["samples"]), "%s: %d blocks" % (name, len(blocks)))
        for k, sample in enumerate(exp["samples"]):
            block = f.data(blocks[per_sample * k])
            if sample == "":
                need(len(block) == 0, "%s: empty sample %d in a block of %d bytes" % (name, k, len(block)))
            else:
                need(len(block) >= 16, "%s: sample %d has no 16-byte key" % (name, k))
                need(block[16:].hex() == sample, "%s: sample %d bytes differ" % (name, k))
                need(block[:16] == murmur3_128(block[16:]), "%s: sample %d key differs" % (name, k))
            if per_sample == 2:
                dims = f.data(blocks[2 * k + 1])
                need(len(dims) == 8, "%s: dimensions block of %d bytes" % (name, len(dims)))
                need(struct.unpack("<Q", dims)[0] == exp["dims"][k], "%s: dims differ" % name)
    need(pos == len(headers), "%s: %d stray header bytes" % (where, len(headers) - pos))


def check_object(f, ref, expected, where):
    slots = f.group(ref)
    children = expected["children"]
    need(len(slots) == len(children) + 2, "%s: %d slots for %d children" % (where, len(slots), len(children)))
    headers = f.data(slots[-1])
    need(len(headers) >= 32, "%s: headers block without its digests" % where)
    pos = 0
    for child in children:
        length = struct.unpack_from("<I", headers, pos)[0]
        name = headers[pos + 4: pos + 4 + length].decode()
        need(name == child["name"], "%s: child %r, expected %r" % (where, name, child["name"]))
        need(headers[pos + 4 + length] == 255, "%s/%s: metadata not inline" % (where, name))
        md, pos = metadata_text(headers, pos + 5 + length)
        need(md == child["metadata"], "%s/%s: metadata %r" % (where, name, md))
    need(pos == len(headers) - 32, "%s: headers end at %d of %d" % (where, pos, len(headers)))
    need((headers[-16:] == bytes(16)) == (not children), "%s: children hash against %d children" % (where, len(children)))
    check_properties(f, slots[0], expected["properties"], where + "/.prop")
    for i, child in enumerate(children):
        check_object(f, slots[i + 1], child, where + "/" + child["name"])


def check(path):
    with open(path, "rb") as fh:
        f = File(fh.read())
    with open(path[:-4] + ".expect.json") as fh:
        expected = json.load(fh)
    raw = f.raw
    need(raw[:5] == b"Ogawa", "magic")
    need(raw[5] == 0xFF, "frozen byte %#x" % raw[5])
    need(raw[6:8] == b"\x00\x01", "container version")
    root = f.group(f.u64(8))
    need(len(root) >= 6, "root group of %d children" % len(root))
    need(struct.unpack("<i", f.data(root[0]))[0] == 0, "archive version")
    need(struct.unpack("<i", f.data(root[1]))[0] >= 9999, "library version")
    times = f.data(root[4])
    pos = 0
    while pos < len(times):
        max_samples, per_cycle, n = struct.unpack_from("<IdI", times, pos)
        need(per_cycle >= 0, "time per cycle")
        pos += 16 + 8 * n
    need(pos == len(times), "time samplings block")
    f.data(root[3])
    f.data(root[5])
    check_object(f, root[2], expected, "")


samplings_used = set()


def time_samplings(f):
    """Each time sampling of the archive: (max samples, time per cycle, stored times)."""
    root = f.group(f.u64(8))
    times = f.data(root[4])
    out = []
    pos = 0
    while pos < len(times):
        max_samples, per_cycle, n = struct.unpack_from("<IdI", times, pos)
        out.append((max_samples, per_cycle, list(struct.unpack_from("<%dd" % n, times, pos + 16))))
        pos += 16 + 8 * n
    return out


def archive_header(path):
    """The library version, the archive metadata as a dict, the time
    samplings, and the time sampling indices the points' properties use."""
    with open(path, "rb") as fh:
        f = File(fh.read())
    root = f.group(f.u64(8))
    library = struct.unpack("<i", f.data(root[1]))[0]
    md = dict(pair.split("=", 1) for pair in f.data(root[3]).decode().split(";") if pair)
    return library, md, time_samplings(f)


def read_properties(f, compound_ref, where):
    """The compound's properties without expectations: name -> (kind, pod,
    extent, metadata, samples as bytes, or children for compounds), with
    every sample's key and dimensions checked."""
    slots = f.group(compound_ref)
    need(len(slots) >= 1, "%s: compound without its headers" % where)
    headers = f.data(slots[-1])
    out = []
    pos = 0
    for i in range(len(slots) - 1):
        info = struct.unpack_from("<I", headers, pos)[0]
        pos += 4
        kind = info & 3
        samples = 0
        sampling = 0
        if kind != 0:
            samples = struct.unpack_from("<I", headers, pos)[0]
            pos += 4
            need(not info & 0x200, "%s: changed indices" % where)
            if info & 0x100:
                sampling = struct.unpack_from("<I", headers, pos)[0]
                pos += 4
        length = struct.unpack_from("<I", headers, pos)[0]
        name = headers[pos + 4: pos + 4 + length].decode()
        pos += 4 + length
        md, pos = metadata_text(headers, pos)
        path = "%s/%s" % (where, name)
        if kind == 0:
            out.append((name, kind, 0, 0, md, read_properties(f, slots[i], path)))
            continue
        samplings_used.add(sampling)
        pod, extent = (info >> 4) & 0xF, (info >> 12) & 0xFF
        blocks = f.group(slots[i])
        per_sample = 2 if kind >= 2 else 1
        need(len(blocks) == per_sample * samples, "%s: %d blocks for %d samples" % (path, len(blocks), samples))
        values = []
        for k in range(samples):
            block = f.data(blocks[per_sample * k])
            if block:
                need(len(block) >= 16 and block[:16] == murmur3_128(block[16:]), "%s: sample %d key differs" % (path, k))
                block = block[16:]
            if per_sample == 2:
                dims = f.data(blocks[2 * k + 1])
                if dims:
                    size = {7: 8, 10: 4, 11: 8}.get(pod, 0) * extent
                    need(size == 0 or struct.unpack("<Q", dims)[0] * size == len(block), "%s: dims differ" % path)
            values.append(block)
        out.append((name, kind, pod, extent, md, values))
    need(pos == len(headers), "%s: %d stray header bytes" % (where, len(headers) - pos))
    return out


def read_points(path):
    """The one points object below the top: its name, ids, positions and
    velocities (one (x, y, z) each per id), every block of it checked on the
    way.
    samplings_used then holds the time sampling indices of its sampled
    properties."""
    samplings_used.clear()
    with open(path, "rb") as fh:
        f = File(fh.read())
    raw = f.raw
    need(raw[:5] == b"Ogawa" and raw[5] == 0xFF, "header or frozen byte")
    root = f.group(f.u64(8))
    need(len(root) == 6, "root group of %d children" % len(root))
    top = f.group(root[2])
    need(len(top) == 3, "the top object has %d children, expected one" % (len(top) - 2))
    headers = f.data(top[-1])
    length = struct.unpack_from("<I", headers, 0)[0]
    name = headers[4: 4 + length].decode()
    md, _ = metadata_text(headers, 5 + length)
    need("schema=AbcGeom_Points_v1" in md.split(";"), "object metadata %r" % md)
    points = f.group(top[1])
    props = read_properties(f, points[0], "/" + name)
    need(len(props) == 1 and props[0][0] == ".geom", "properties %r" % [p[0] for p in props])
    geom = {p[0]: p for p in props[0][5]}
    need(list(geom) == [".selfBnds", "P", ".pointIds", ".velocities", ".arbGeomParams"], "geom %r" % list(geom))
    positions = geom["P"][5][0]
    ids = geom[".pointIds"][5][0]
    velocities = geom[".velocities"][5][0]
    need(geom["P"][2:4] == (10, 3) and geom[".pointIds"][2:4] == (7, 1), "pod or extent of P or ids")
    count = len(ids) // 8
    need(len(positions) == 12 * count and len(velocities) == 12 * count, "P, ids and velocities differ in count")
    values = struct.unpack("<%dQ" % count, ids)
    xyz = struct.unpack("<%df" % (3 * count), positions)
    v = struct.unpack("<%df" % (3 * count), velocities)
    return name, values, [xyz[3 * i: 3 * i + 3] for i in range(count)], [v[3 * i: 3 * i + 3] for i in range(count)]


def check_points(path, object_name):
    """One points object named object_name below the top, no two of its ids
    alike; answers the number of points. samplings_used then holds the time
    sampling indices of its sampled properties."""
    name, ids, _, _ = read_points(path)
    need(name == object_name, "object %r, expected %r" % (name, object_name))
    need(len(set(ids)) == len(ids), "%d ids shared by two points" % (len(ids) - len(set(ids))))
    return len(ids)


def main(paths):
    status = 0
    points_name = None
    if len(paths) >= 2 and paths[0] == "--points":
        points_name, paths = paths[1], paths[2:]
    for path in paths:
        try:
            if points_name is None:
                check(path)
                print("ok", path)
            else:
                print("ok", path, check_points(path, points_name), "points")
        except (Bad, struct.error, UnicodeDecodeError, IndexError) as e:
            print("FAIL", path, e)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
