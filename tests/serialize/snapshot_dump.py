#!/usr/bin/env python3
"""An independent reader of snapshot files, written from the format's
description with nothing but the struct module.

    snapshot_dump.py FILE [--undo] [--expect DUMP.json]
    snapshot_dump.py --batch FILE DUMP.json undo|project ...
    snapshot_dump.py FILE --project-file

A project file also holds the project's tags, metadata entries and at most
one thumbnail record; --project-file checks them and prints them one a line
(tab-separated): "tags", the text; "entry", key, tag, value as JSON;
"thumbnail", version, frame count, fps, columns, rows, manual, JPEG offset and
length.

Checks the checksum, the order and alignment of the sections, zero null
records and padding, indices and strings inside their sections, blob items
aligned from the blob's start, and (outside undo entries) one copy per text.
Prints the dump as JSON; with --expect, compares it with the given dump and
fails on any difference."""
import json
import struct
import sys

HEADER = 128
SECTIONS = [  # name, record size, alignment
    ("nodes", 56, None), ("automations", 48, 4), ("keys", 72, 8), ("parameters", 72, 8),
    ("links", 32, 4), ("groups", 56, 8), ("reserved_records", 4, 4), ("assets", 24, 4),
]

problems = []


def check(cond, what):
    if not cond:
        problems.append(what)


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def align(v, a):
    return (v + a - 1) // a * a


class Snapshot:
    def __init__(self, data, undo, project_file=False):
        self.d = data
        self.undo = undo
        self.texts = {}  # text -> set of offsets
        h = struct.unpack_from("<8sIIIII", data, 0)
        check(h[0] == b"Flamelux", "magic")
        self.version, self.total, self.header_size, self.hash = h[2], h[3], h[4], h[5]
        check(self.total == len(data), "total_length is the file's length")
        check(self.header_size == HEADER, "header size 128")
        check(self.version == 1, "version 1")
        check(self.hash == fnv1a(data[HEADER:]), "checksum")
        self.sec = {}
        for i, (name, _, _) in enumerate(SECTIONS[:7]):
            self.sec[name] = struct.unpack_from("<II", data, 28 + 8 * i)
        self.sec["assets"] = struct.unpack_from("<II", data, 92)
        self.metadata = struct.unpack_from("<II", data, 84)
        self.thumbnails = struct.unpack_from("<II", data, 100)
        self.extension = struct.unpack_from("<I", data, 108)[0]
        self.tags = struct.unpack_from("<II", data, 112)
        self.notes = struct.unpack_from("<II", data, 120)
        check(self.sec["nodes"][0] == 128 and self.sec["assets"] == (self.sec["assets"][0], 1), "node section first")
        check(self.sec["reserved_records"][1] == 1, "reserved section holds its null record")
        if not project_file:
            check(self.metadata == (0, 0) and self.tags == (0, 0) and self.thumbnails == (0, 0),
                  "no project metadata, tags or thumbnail")
        self.check_layout()

    def check_layout(self):
        c = HEADER
        for name, size, al in SECTIONS:
            off, count = self.sec[name]
            expect = c if al is None else align(c, al)
            check(off == expect, "%s at %d, expected %d" % (name, off, expect))
            check(self.d[c:off] == bytes(off - c), "padding before %s is zero" % name)
            check(count >= 1, "%s holds its null record" % name)
            check(self.d[off:off + size] == bytes(size), "%s null record is zero" % name)
            c = off + count * size
        self.blob = c
        check(self.d[c:c + 16] == bytes(16), "the blob's 16 reserved bytes are zero")
        check(self.extension == align(self.extension, 4) and self.extension >= c + 16, "extension after the blob")
        check(struct.unpack_from("<I", self.d, self.extension)[0] == 4, "extension size 4")
        check(self.extension + 4 == self.total, "extension ends the file")

    def blob_item(self, off, length, size, al, what):
        if length == 0:
            return
        check(self.blob + 16 <= off and off + length * size <= self.extension, "%s inside the blob" % what)
        check((off - self.blob) % al == 0, "%s aligned to %d from the blob start" % (what, al))

    def string(self, off, length, what):
        if off == 0 and length == 0:
            return ""
        check(self.blob + 16 <= off and off + length < self.extension, "%s inside the blob" % what)
        check(self.d[off + length] == 0, "%s NUL-ended" % what)
        text = self.d[off:off + length].decode("utf-8", "replace")
        self.texts.setdefault(text, set()).add(off)
        return text

    def record(self, name, i):
        off, count = self.sec[name]
        size = dict((n, s) for n, s, _ in SECTIONS)[name]
        return off + i * size

    def index(self, name, i, what, allow_zero=False):
        count = self.sec[name][1]
        check((allow_zero or i > 0) and i < count, "%s index %d below %d" % (what, i, count))

    def value(self, at, what):
        tag = struct.unpack_from("<Q", self.d, at + 32)[0]
        p = at
        if 1 <= tag <= 4:
            v = list(self.d[p:p + tag])
            check(all(b in (0, 1) for b in v), "%s booleans are 0 or 1" % what)
            used = tag
        elif 5 <= tag <= 8:
            v = list(struct.unpack_from("<%dq" % (tag - 4), self.d, p))
            used = 8 * (tag - 4)
        elif 9 <= tag <= 12:
            v = list(struct.unpack_from("<%dd" % (tag - 8), self.d, p))
            used = 8 * (tag - 8)
        elif tag == 13:
            v = self.string(*struct.unpack_from("<II", self.d, p), what=what)
            used = 8
        elif tag == 14:
            off, n = struct.unpack_from("<II", self.d, p)
            self.blob_item(off, n, 1, 1, what)
            v = self.d[off:off + n].hex()
            used = 8
        else:
            check(tag == 0, "%s tag %d" % (what, tag))
            v, used = None, 0
        check(self.d[p + used:p + 32] == bytes(32 - used), "%s unused payload is zero" % what)
        return [tag, v]

    def entries(self, off, n, what):
        self.blob_item(off, n, 48, 8, what)
        out = []
        for i in range(n):
            at = off + 48 * i
            key = self.string(*struct.unpack_from("<II", self.d, at), what=what + " key")
            out.append([key, self.value(at + 8, what + " " + key)])
        return out

    def u32s(self, off, n, what):
        self.blob_item(off, n, 4, 4, what)
        return list(struct.unpack_from("<%dI" % n, self.d, off)) if n else []

    def keys(self, off, n, what):
        if n == 0:
            return []
        koff, kcount = self.sec["keys"]
        check(koff <= off and (off - koff) % 72 == 0 and off + 72 * n <= koff + 72 * kcount, "%s in the key section" % what)
        out = []
        for i in range(n):
            ver, ht, m0, p0, dt0, dv0, m1, p1, dt1, dv1, value, time = struct.unpack_from("<IIIIddIIdddd", self.d, off + 72 * i)
            check(ver == 1 and p0 == 0 and p1 == 0, "%s key version and padding" % what)
            out.append([time, value, ht, m0, dt0, dv0, m1, dt1, dv1])
        return out

    def dump(self):
        d = self.d
        out = {"nodes": [], "parameters": [], "automations": [], "links": [], "groups": []}
        for i in range(1, self.sec["nodes"][1]):
            at = self.record("nodes", i)
            ver, pad, nid, toff, tlen, po, pn, fo, fn, bo, bn, mo, mn = struct.unpack_from("<IIQ10I", d, at)
            check(ver == 1 and pad == 0, "node %d version and padding" % i)
            params = self.u32s(po, pn, "node parameters")
            favs = self.u32s(fo, fn, "node favourites")
            for p in params + favs:
                self.index("parameters", p, "node %d parameter" % i)
            self.blob_item(bo, bn, 24, 8, "bounds overrides")
            bounds = []
            for j in range(bn):
                p, bpad, lo, hi = struct.unpack_from("<IIdd", d, bo + 24 * j)
                check(bpad == 0, "bounds padding")
                self.index("parameters", p, "bounds parameter")
                bounds.append([p, lo, hi])
            out["nodes"].append({"id": nid, "type": self.string(toff, tlen, "node type"), "parameters": params,
                                 "favorites": favs, "bounds": bounds, "metadata": self.entries(mo, mn, "node metadata")})
        for i in range(1, self.sec["parameters"][1]):
            at = self.record("parameters", i)
            ver, node, noff, nlen = struct.unpack_from("<IIII", d, at)
            ov, mo, mn, pad = struct.unpack_from("<IIII", d, at + 56)
            check(ver == 1 and pad == 0 and (mo, mn) == (0, 0), "parameter %d version, metadata, padding" % i)
            check(ov <= 3, "override in 0..3")
            self.index("nodes", node, "parameter node")
            out["parameters"].append({"node": node, "name": self.string(noff, nlen, "parameter name"),
                                      "value": self.value(at + 16, "parameter value"), "override": ov})
        for i in range(1, self.sec["automations"][1]):
            at = self.record("automations", i)
            f = struct.unpack_from("<12I", d, at)
            check(f[0] == 1, "automation version")
            self.index("parameters", f[1], "automation parameter")
            lanes = [self.keys(f[2 + 2 * k], f[3 + 2 * k], "lane") for k in range(4)]
            out["automations"].append({"parameter": f[1], "lanes": lanes,
                                       "metadata": self.entries(f[10], f[11], "automation metadata")})
        for i in range(1, self.sec["links"][1]):
            f = struct.unpack_from("<8I", d, self.record("links", i))
            self.index("nodes", f[0], "link from")
            self.index("nodes", f[3], "link to", allow_zero=True)
            check((f[6], f[7]) == (0, 0), "link metadata empty")
            out["links"].append([f[0], self.string(f[1], f[2], "pin"), f[3], self.string(f[4], f[5], "pin")])
        for i in range(1, self.sec["groups"][1]):
            at = self.record("groups", i)
            ver, coff, clen, color, px, py, sx, sy, mo, mn = struct.unpack_from("<IIIiddddII", d, at)
            check(ver == 1 and (mo, mn) == (0, 0), "group version and metadata")
            out["groups"].append([self.string(coff, clen, "comment"), color, [px, py], [sx, sy]])
        noff, nlen = self.notes
        self.blob_item(noff, nlen, 1, 1, "notes")
        check(nlen >= 2 and d[noff] == 0x10 and d[noff + nlen - 1] == 0x12, "notes stream is an array")
        out["notes"] = d[noff:noff + nlen].hex()
        if not self.undo:
            for text, offsets in self.texts.items():
                check(len(offsets) == 1, "text %r stored once, found at %s" % (text, sorted(offsets)))
        return out


    def project_lines(self):
        d = self.d
        lines = ["tags\t" + self.string(*self.tags, what="tags")]
        for key, (tag, value) in self.entries(*self.metadata, what="project metadata"):
            lines.append("entry\t%s\t%d\t%s" % (key, tag, json.dumps(value)))
        off, count = self.thumbnails
        check(count <= 1, "at most one thumbnail record")
        if count:
            self.blob_item(off, 1, 56, 8, "thumbnail record")
            ver, frames, fps, cols, rows, joff, jlen = struct.unpack_from("<IIdIIII", d, off)
            manual = d[off + 48]
            check(ver == 1, "thumbnail version 1")
            check(manual in (0, 1), "thumbnail manual flag 0 or 1")
            check(d[off + 32:off + 48] == bytes(16) and d[off + 49:off + 56] == bytes(7), "thumbnail zeros")
            self.blob_item(joff, jlen, 1, 1, "thumbnail JPEG")
            check(jlen > 0 and off - 8 < joff + jlen <= off, "the JPEG lies just before its record")
            lines.append("thumbnail\t%d\t%d\t%r\t%d\t%d\t%d\t%d\t%d" % (ver, frames, fps, cols, rows, manual, joff, jlen))
        return lines


def run(path, undo, expect, show):
    with open(path, "rb") as f:
        snapshot = Snapshot(f.read(), undo)
    dump = snapshot.dump()
    if show:
        print(json.dumps(dump, indent=1))
    if expect:
        with open(expect) as f:
            other = json.load(f)
        check(json.loads(json.dumps(dump)) == other, "%s: the dumps differ" % path)


def main():
    args = sys.argv[1:]
    if args[0] == "--batch":
        for i in range(1, len(args), 3):
            before = len(problems)
            run(args[i], args[i + 2] == "undo", args[i + 1], False)
            problems[before:] = ["%s: %s" % (args[i], p) for p in problems[before:]]
    elif "--project-file" in args:
        with open(args[0], "rb") as f:
            snapshot = Snapshot(f.read(), False, project_file=True)
        lines = snapshot.project_lines()
        snapshot.dump()
        print("\n".join(lines))
    else:
        expect = args[args.index("--expect") + 1] if "--expect" in args else None
        run(args[0], "--undo" in args, expect, True)
    for p in problems:
        print("problem:", p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
