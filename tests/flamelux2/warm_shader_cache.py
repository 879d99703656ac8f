#!/usr/bin/python3
# Fills the GPU driver's shader cache that the whole-program tests share:
# starts the program once (paused, no splash) in a scratch installation,
# waits until its GPU programs are compiled, closes its window and waits for
# the exit, at which the driver finishes writing the cache. The tests that
# start the program then each begin with a warm cache instead of all
# compiling every program at once on a loaded machine.
# Usage: warm_shader_cache.py <flamelux> <cache dir> <close_window.py>
import os
import shutil
import subprocess
import sys
import tempfile
import time

exe, cache_dir, close_window = sys.argv[1:4]
root = tempfile.mkdtemp(prefix='flamelux-warm-')
try:
    exe_dir = os.path.join(root, 'exe')
    home = os.path.join(root, 'home')
    os.makedirs(exe_dir)
    os.makedirs(home)
    program = os.path.join(exe_dir, 'flamelux')
    try:
        os.link(exe, program)
    except OSError:
        shutil.copy2(exe, program)
    with open(os.path.join(exe_dir, 'config.ini'), 'w') as f:
        f.write('[General]\nplay_on_load = false\nshow_startup = false\n')
    env = {
        'PATH': '/usr/bin:/bin',
        'HOME': home,
        'ASAN_OPTIONS': os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0',
        'LP_NUM_THREADS': '0',
        'MESA_SHADER_CACHE_DIR': cache_dir,
        # No session bus, as in the tests: D-Bus would otherwise fork a
        # launcher from the threaded program (such a child has hung).
        'DBUS_SESSION_BUS_ADDRESS': 'disabled:',
    }
    for name in ('UBSAN_OPTIONS', 'DISPLAY', 'XAUTHORITY', 'LIBGL_ALWAYS_SOFTWARE', 'GALLIUM_DRIVER'):
        if name in os.environ:
            env[name] = os.environ[name]
    out_path = os.path.join(exe_dir, 'out.txt')
    with open(out_path, 'w') as out:
        child = subprocess.Popen([program, '--nosplash'], stdout=out, stderr=subprocess.STDOUT, env=env)

    def output():
        with open(out_path, errors='replace') as f:
            return f.read()

    deadline = time.monotonic() + 1500
    while 'Total processing time' not in output() and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.2)
    compiled = 'Total processing time' in output()
    if child.poll() is None:
        subprocess.run(['/usr/bin/python3', close_window, str(child.pid)], check=False)
        try:
            child.wait(timeout=300)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    if not compiled or child.returncode != 0:
        sys.stdout.write(output())
        print('the program did not compile its GPU programs and end cleanly (status %s)' % child.returncode)
        sys.exit(1)
    for line in output().splitlines():
        if 'Total processing time' in line:
            print(line)
    print('shader cache warm in', cache_dir)
finally:
    shutil.rmtree(root, ignore_errors=True)
