# Reads doubles as hexadecimal literals, one a line, and prints each with
# Python's '%.3f', the reference the writer's real format is checked against.
import sys

for line in sys.stdin:
    print('%.3f' % float.fromhex(line.strip()))
