#!/usr/bin/python3
# The splash art generator draws the same bytes on every run: it is run once
# more into a folder of its own, and both files must have the SHA-256 sums of
# the ones the build drew and embedded (a timestamp, an uninitialised byte or
# a thread-order dependence shows here).
#   check_splash_art_repeatable.py <make_splash_art> <font.ttf> <work dir> <built zip> <built png>
import hashlib
import os
import subprocess
import sys

tool, font, work, built_zip, built_png = sys.argv[1:6]
env = dict(os.environ)
env['ASAN_OPTIONS'] = env.get('ASAN_OPTIONS', '') + ':detect_leaks=0'


def sums(files):
    return [hashlib.sha256(open(f, 'rb').read()).hexdigest() for f in files]


folder = os.path.join(work, 'splash_art_again')
os.makedirs(folder, exist_ok=True)
files = [os.path.join(folder, 'splash_frames.zip'), os.path.join(folder, 'splash_overlay.png')]
for f in files:
    if os.path.exists(f):
        os.remove(f)
subprocess.run([tool, files[0], files[1], font], check=True, env=env)
built, again = sums([built_zip, built_png]), sums(files)
print('built', *built)
print('again', *again)
if built != again:
    print('the run differs from the build')
    sys.exit(1)
print('1 passed, 0 failed')
