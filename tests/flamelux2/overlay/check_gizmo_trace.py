#!/usr/bin/env python3
"""Counts the OpenGL calls of the overlay pass independently of the test's own
spies: runs one test of test_overlay_render under apitrace, dumps the trace
and counts, between the test's debug markers, the draws, the uniform uploads,
the uniform-location look-ups and the program binds of each phase.

usage: check_gizmo_trace.py <test_overlay_render> <output folder>
"""
import os
import re
import subprocess
import sys
from pathlib import Path

EXPECTED = {
    # draws, uniform calls, location look-ups, program binds
    "phase rotate": (2, 58, 29, 1),
    "phase rotate again": (2, 58, 0, 1),
    "phase empty": (0, 0, 0, 2),
    "phase hidden": (0, 0, 0, 0),
}


def main() -> int:
    test, out = Path(sys.argv[1]), Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    trace = out / "gizmo.trace"
    trace.unlink(missing_ok=True)
    env = dict(os.environ)
    # The traced child is the sanitizer build: the tracer's library is
    # preloaded ahead of the sanitizer runtime.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0"
    run = subprocess.run(["apitrace", "trace", "-o", str(trace), str(test), "--gtest_filter=Overlay_Gl.TracedPhases"],
                         env=env, capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        return 1
    dump = subprocess.run(["apitrace", "dump", "--color=never", str(trace)], capture_output=True, text=True, check=True)
    counts: dict[str, list[int]] = {}
    phase = None
    for line in dump.stdout.splitlines():
        call = re.match(r"\d+ (gl\w+)\(", line)
        if not call:
            continue
        name = call.group(1)
        if name == "glDebugMessageInsert":
            m = re.search(r'"(phase [^"]*)"', line)
            if m:
                phase = m.group(1)
                counts.setdefault(phase, [0, 0, 0, 0])
            continue
        if phase is None or phase == "phase end":
            continue
        c = counts[phase]
        if name == "glDrawArrays":
            c[0] += 1
        elif re.fullmatch(r"glUniform(1i|1f|2f|3f|4f|Matrix4fv)", name):
            c[1] += 1
        elif name == "glGetUniformLocation":
            c[2] += 1
        elif name == "glUseProgram":
            c[3] += 1
    failed = False
    for phase, want in EXPECTED.items():
        got = tuple(counts.get(phase, (-1, -1, -1, -1)))
        status = "ok" if got == want else "MISMATCH"
        print(f"{phase}: draws, uniforms, look-ups, binds {got}, expected {want}: {status}")
        failed |= got != want
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
