#!/usr/bin/env python3
"""Decodes a key clipboard text written by the timeline: the 16-character
marker, then base64 of an 8-byte type tag and 96-byte key records. Prints
the marker, the type tag and one line per record (the key's doubles as
hexadecimal bit patterns, so -0.0 and every bit are visible); exits 1 on a
malformed payload."""
import base64
import struct
import sys

RECORD = struct.Struct('<QqqI4xddI4xddI4xdd')
assert RECORD.size == 96


def main(path):
    text = open(path, encoding='ascii').read()
    marker, body = text[:16], text[16:]
    raw = base64.b64decode(body, validate=True)
    if len(raw) < 8 or (len(raw) - 8) % RECORD.size:
        print('bad length', len(raw))
        return 1
    print('marker', marker)
    print('type', '%016x' % struct.unpack_from('<Q', raw, 0)[0])
    print('body_chars', len(body))
    for off in range(8, len(raw), RECORD.size):
        chunk = raw[off:off + RECORD.size]
        for pad in (28, 52, 76):
            if chunk[pad:pad + 4] != b'\0\0\0\0':
                print('nonzero padding at', off + pad)
                return 1
        (node, param, comp, m0, dt0, dv0, m1, dt1, dv1, handle, value, pos) = RECORD.unpack(chunk)
        bits = lambda d: struct.unpack('<Q', struct.pack('<d', d))[0]
        print('key', node, param, comp, m0, '%016x' % bits(dt0), '%016x' % bits(dv0), m1, '%016x' % bits(dt1),
              '%016x' % bits(dv1), handle, '%016x' % bits(value), '%016x' % bits(pos))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
