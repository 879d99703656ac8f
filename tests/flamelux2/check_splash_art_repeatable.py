#!/usr/bin/python3
# The splash art generator draws the same bytes on every run: it is run twice
# into two folders and both files of each run must have equal SHA-256 sums
# (a timestamp, an uninitialised byte or a thread-order dependence shows here).
#   check_splash_art_repeatable.py <make_splash_art> <font.ttf> <work dir>
import hashlib
import os
import subprocess
import sys

tool, font, work = sys.argv[1:4]
env = dict(os.environ)
env['ASAN_OPTIONS'] = env.get('ASAN_OPTIONS', '') + ':detect_leaks=0'
sums = []
for run in ('first', 'second'):
    folder = os.path.join(work, 'splash_art_' + run)
    os.makedirs(folder, exist_ok=True)
    files = [os.path.join(folder, 'splash_frames.zip'), os.path.join(folder, 'splash_overlay.png')]
    for f in files:
        if os.path.exists(f):
            os.remove(f)
    subprocess.run([tool, files[0], files[1], font], check=True, env=env)
    sums.append([hashlib.sha256(open(f, 'rb').read()).hexdigest() for f in files])
    print(run, *sums[-1])
if sums[0] != sums[1]:
    print('the two runs differ')
    sys.exit(1)
print('1 passed, 0 failed')
