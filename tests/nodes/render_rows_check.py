#!/usr/bin/env python3
"""Reads a project file with the independent snapshot reader
(tests/serialize/snapshot_dump.py) and prints the capture rows and channel
links of its Render nodes, one a line:

    row <node index> <row> <type> <hdr> <name> <channel count> <r> <g> <b>
    link <node index> <source row> <source channel> <destination row> <destination channel>

    render_rows_check.py FILE
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serialize"))
import snapshot_dump  # noqa: E402


def main():
    with open(sys.argv[1], "rb") as f:
        snapshot = snapshot_dump.Snapshot(f.read(), False)
    dump = snapshot.dump()
    if snapshot_dump.problems:
        for p in snapshot_dump.problems:
            print("problem:", p, file=sys.stderr)
        return 1
    for index, node in enumerate(dump["nodes"]):
        if node["type"] != "Node_Render":
            continue
        meta = {}
        for key, (tag, value) in node["metadata"]:
            meta[key] = (tag, value)
        r = 0
        while "row.%d.active" % r in meta:
            get = lambda name: meta["row.%d.%s" % (r, name)]
            assert get("active") == (1, [1]), get("active")
            assert get("src.type")[0] == 5 and get("src.hdr")[0] == 1 and get("dst.name")[0] == 13
            assert get("dst.channel_count")[0] == 5 and get("src.background_color")[0] == 11
            colour = get("src.background_color")[1]
            print("row %d %d %d %d %s %d %g %g %g" % (index, r, get("src.type")[1][0], get("src.hdr")[1][0],
                                                      json.dumps(get("dst.name")[1]), get("dst.channel_count")[1][0],
                                                      colour[0], colour[1], colour[2]))
            r += 1
        tag, value = meta["channel_links"]
        assert tag == 14, tag
        data = bytes.fromhex(value)
        assert len(data) % 32 == 0, len(data)
        for record in struct.iter_unpack("<4q", data):
            print("link %d %d %d %d %d" % ((index,) + record))
    return 0


if __name__ == "__main__":
    sys.exit(main())
