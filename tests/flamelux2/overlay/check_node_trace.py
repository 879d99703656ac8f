#!/usr/bin/env python3
"""Counts the OpenGL calls of the node overlays independently of the test's
own spies: runs Field_Gl.TracedRecords of test_overlay_nodes under apitrace,
dumps the trace and checks, between the test's markers, the draws, the
instanced draw of the field arrows and the debug groups.

usage: check_node_trace.py <test_overlay_nodes> <output folder>
"""
import os
import re
import subprocess
import sys
from pathlib import Path

# Arrow_Normals: first vertex 6, 456 elements, two per vertex; a 2 x 3 x 4 grid.
EXPECTED_INSTANCED = [("GL_TRIANGLES", 6, 228, 24)]
EXPECTED_GROUPS = ["UI: BBox", "UI: Shape", "UI: Render Manip Specific Vector Force Base",
                   "UI: Render Manip Specific Vector Force Arrows"]
EXPECTED_DRAWS = 6  # lights, point force, box, shape, the field's box


def main() -> int:
    test, out = Path(sys.argv[1]), Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    trace = out / "nodes.trace"
    trace.unlink(missing_ok=True)
    env = dict(os.environ)
    # The traced child is the sanitizer build: the tracer's library is
    # preloaded ahead of the sanitizer runtime.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0"
    run = subprocess.run(["apitrace", "trace", "-o", str(trace), str(test), "--gtest_filter=Field_Gl.TracedRecords"],
                         env=env, capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        return 1
    dump = subprocess.run(["apitrace", "dump", "--color=never", str(trace)], capture_output=True, text=True, check=True)
    inside = False
    draws, pops = 0, 0
    instanced: list[tuple] = []
    groups: list[str] = []
    for line in dump.stdout.splitlines():
        call = re.match(r"\d+ (gl\w+)\((.*)\)", line)
        if not call:
            continue
        name, args = call.group(1), call.group(2)
        if name == "glDebugMessageInsert":
            if '"phase nodes"' in args:
                inside = True
            elif '"phase end"' in args:
                inside = False
            continue
        if not inside:
            continue
        if name == "glDrawArrays":
            draws += 1
        elif name == "glDrawArraysInstanced":
            m = re.search(r"mode = (\w+), first = (\d+), count = (\d+), instancecount = (\d+)", args)
            instanced.append((m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4))) if m else (args,))
        elif name == "glPushDebugGroup":
            m = re.search(r'source = (\w+), id = (\d+), length = (-?\d+), message = "([^"]*)"', args)
            if not m or m.group(1) != "GL_DEBUG_SOURCE_APPLICATION" or m.group(2) != "0" \
                    or int(m.group(3)) != len(m.group(4)):
                print("unexpected debug group:", args)
                return 1
            groups.append(m.group(4))
        elif name == "glPopDebugGroup":
            pops += 1
    checks = [("draws", draws, EXPECTED_DRAWS), ("instanced draws", instanced, EXPECTED_INSTANCED),
              ("debug groups", groups, EXPECTED_GROUPS), ("groups closed", pops, len(EXPECTED_GROUPS))]
    failed = False
    for what, got, want in checks:
        status = "ok" if got == want else "MISMATCH"
        print(f"{what}: {got}, expected {want}: {status}")
        failed |= got != want
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
