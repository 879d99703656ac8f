#!/usr/bin/env python3
"""Tells whether every failure of the last ctest run is LeakSanitizer's own
tracer crashing at exit, after the test itself passed.

Usage: tracer_only_failures.py BUILD_DIR
Exit status 0 when there were failures and each failed test's output holds
the tracer's message and no failed test case; 1 otherwise. scripts/test runs
such tests once more: the tracer sometimes crashes while it stops a process's
threads, a fault of the sanitizer and not of the program. Any other failure
must stand, so a test that failed for a reason of its own (a failed case, a
time-out, another sanitizer report) is never run again.
"""
import pathlib
import re
import sys

TRACER = "LeakSanitizer has encountered a fatal error"
# What shows a failure of the test's own, whatever the tracer did after it.
OWN_FAILURES = ("[  FAILED  ]", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer: detected memory leaks",
                "runtime error:", "ERROR: ThreadSanitizer")


def outputs(log_text):
    """Maps each test name of LastTest.log to its output."""
    found = {}
    pattern = re.compile(r'^"(?P<name>[^"\n]+)" start time:.*?\nOutput:\n-+\n(?P<out>.*?)<end of output>',
                         re.S | re.M)
    for m in pattern.finditer(log_text):
        found[m.group("name")] = m.group("out")
    return found


def main():
    temporary = pathlib.Path(sys.argv[1]) / "Testing" / "Temporary"
    try:
        failed = [line.split(":", 1)[1].strip()
                  for line in (temporary / "LastTestsFailed.log").read_text().splitlines() if ":" in line]
        log = (temporary / "LastTest.log").read_text(errors="replace")
    except OSError:
        return 1
    if not failed:
        return 1
    out = outputs(log)
    for name in failed:
        text = out.get(name)
        if text is None or TRACER not in text or any(f in text for f in OWN_FAILURES):
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
