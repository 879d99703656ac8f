#!/usr/bin/env python3
"""Independent decoder of tagged value streams: prints each file's values as
one line of compact JSON (objects as [key, value] pairs, reals as their
IEEE-754 bit patterns, byte strings as lists of integers, unknown tags as
null)."""
import json
import struct
import sys

FIXED = {1: ('?', 1), 2: ('?', 2), 3: ('?', 3), 4: ('?', 4),
         5: ('q', 1), 6: ('q', 2), 7: ('q', 3), 8: ('q', 4),
         9: ('d', 1), 10: ('d', 2), 11: ('d', 3), 12: ('d', 4)}
END = object()


def real(x):
    return {"f": struct.unpack('<Q', struct.pack('<d', x))[0]}


class Stream:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise EOFError
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def text_at(self, pos):
        n, = struct.unpack_from('<I', self.data, pos)
        return self.data[pos + 4:pos + 4 + n].decode('utf-8')

    def value(self):
        tag = self.take(1)[0]
        if tag in FIXED:
            code, count = FIXED[tag]
            size = struct.calcsize('<' + code)
            vals = list(struct.unpack('<%d%s' % (count, code), self.take(size * count)))
            if code == 'd':
                vals = [real(v) for v in vals]
            return vals[0] if count == 1 else vals
        if tag in (13, 14):
            n, = struct.unpack('<I', self.take(4))
            raw = self.take(n)
            return {"bytes": list(raw)} if tag == 13 else raw.decode('utf-8')
        if tag == 15:
            pos, = struct.unpack('<I', self.take(4))
            return self.text_at(pos)
        if tag == 16:
            items = []
            while (v := self.value()) is not END:
                items.append(v)
            return {"array": items}
        if tag == 17:
            members = []
            while (k := self.value()) is not END:
                members.append([k, self.value()])
            return {"object": members}
        if tag == 18:
            return END
        if tag == 0:
            raise ValueError("error tag")
        return None


for path in sys.argv[1:]:
    s = Stream(open(path, 'rb').read())
    values = []
    while s.pos < len(s.data):
        values.append(s.value())
    print(json.dumps(values, separators=(',', ':')))
