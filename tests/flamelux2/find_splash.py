#!/usr/bin/python3
# Watches the windows of process argv[1] until its main window is viewable
# (at most 480 s: a cold sanitized start on a loaded machine) and prints what it saw, one line each:
#   "dock W H NAME"  a viewable window of type _NET_WM_WINDOW_TYPE_DOCK (once)
#   "main"           the main window ("Flamelux", not a dock) became viewable
#   "dock after main" a dock window was still viewable once the main one was
# Exit status 0 once the main window showed, 1 when it never did.
import sys
import time
from Xlib import X, display

pid = int(sys.argv[1])
d = display.Display()
root = d.screen().root
atom = d.intern_atom
PID, NAME, TYPE, DOCK = (atom(n) for n in ('_NET_WM_PID', '_NET_WM_NAME', '_NET_WM_WINDOW_TYPE',
                                           '_NET_WM_WINDOW_TYPE_DOCK'))


def windows_of_pid(window, found):
    try:
        wm_pid = window.get_full_property(PID, X.AnyPropertyType)
        if wm_pid is not None and wm_pid.value[0] == pid and window.get_attributes().map_state == X.IsViewable:
            found.append(window)
        for child in window.query_tree().children:
            windows_of_pid(child, found)
    except Exception:  # a window may go while it is looked at
        pass
    return found


def describe(window):
    kinds = window.get_full_property(TYPE, X.AnyPropertyType)
    name = window.get_full_property(NAME, X.AnyPropertyType)
    geometry = window.get_geometry()
    return (kinds is not None and DOCK in kinds.value,
            name.value.decode('utf-8', 'replace') if name is not None else '', geometry.width, geometry.height)


seen_dock = False
deadline = time.monotonic() + 480
while time.monotonic() < deadline:
    docks, main = [], False
    for window in windows_of_pid(root, []):
        try:
            dock, name, w, h = describe(window)
        except Exception:
            continue
        if dock:
            docks.append((w, h, name))
        elif name == 'Flamelux':
            main = True
    if docks and not seen_dock:
        w, h, name = docks[0]
        print(f'dock {w} {h} {name}', flush=True)
        seen_dock = True
    if main:
        print('main', flush=True)
        if docks:
            print('dock after main', flush=True)
        sys.exit(0)
    time.sleep(0.02)
sys.exit(1)
