#!/usr/bin/env python3
"""Independent checks of the image files the format tests write.

  image_check.py pil FILE EXPECTED KIND TOLERANCE
      PIL decodes FILE; KIND is I16 (16-bit greyscale, EXPECTED holds
      little-endian u16 samples) or a PIL mode (L, RGB, RGBA) the picture is
      converted to, compared byte by byte with EXPECTED within TOLERANCE.
  image_check.py png16 FILE EXPECTED
      A 16-bit PNG: the IDAT data inflated by zlib, unfiltered rows (filter
      byte 0) whose big-endian samples equal EXPECTED's little-endian ones.

Exit status 0 when the file matches, 1 (with a message) otherwise."""
import struct
import sys
import zlib

from PIL import Image


def fail(msg):
    print(msg)
    sys.exit(1)


def check_pil(path, expected, kind, tolerance):
    im = Image.open(path)
    if kind == "I16":
        got = list(im.getdata())
        want = list(struct.unpack("<%dH" % (len(expected) // 2), expected))
        if got != want:
            fail("%s: %s != %s" % (path, got[:8], want[:8]))
        return
    got = im.convert(kind).tobytes()
    if len(got) != len(expected):
        fail("%s: %d bytes, expected %d" % (path, len(got), len(expected)))
    worst = max((abs(a - b) for a, b in zip(got, expected)), default=0)
    if worst > tolerance:
        fail("%s: difference %d above %d" % (path, worst, tolerance))


def check_png16(path, expected):
    data = open(path, "rb").read()
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = header[:4]
    channels = {0: 1, 4: 2, 2: 3, 6: 4}[colour]
    if depth != 16:
        fail("%s: depth %d" % (path, depth))
    raw = zlib.decompress(idat)
    row = width * channels * 2
    if len(raw) != height * (row + 1):
        fail("%s: %d inflated bytes, expected %d" % (path, len(raw), height * (row + 1)))
    samples = b""
    for y in range(height):
        line = raw[y * (row + 1):(y + 1) * (row + 1)]
        if line[0] != 0:
            fail("%s: row %d filter %d" % (path, y, line[0]))
        samples += line[1:]
    count = len(samples) // 2
    if struct.unpack(">%dH" % count, samples) != struct.unpack("<%dH" % count, expected):
        fail("%s: samples differ" % path)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "pil":
        check_pil(sys.argv[2], open(sys.argv[3], "rb").read(), sys.argv[4], int(sys.argv[5]))
    elif mode == "png16":
        check_png16(sys.argv[2], open(sys.argv[3], "rb").read())
    else:
        fail("unknown mode " + mode)
