#!/usr/bin/python3
# Waits (up to 240 s: a first start compiles every GPU program, slowly under a
# sanitizer on a loaded machine) until the process argv[1] has a viewable window
# named "Flamelux", then sends it WM_DELETE_WINDOW as a window manager's close
# button would (with a second argument "--wait", only waits). Under load a
# close request now and then never reaches the program (the toolkit sees no
# quit), so it is sent again every 2 s, as a user would click again, until
# the window is gone or 60 s have passed. Exit status 0 once sent, 1 when no
# such window appeared.
# Windows are matched by _NET_WM_PID, so parallel tests on one display never
# close each other's windows; SDL writes the name as _NET_WM_NAME (UTF-8).
import sys
import time
from Xlib import X, display, protocol

pid = int(sys.argv[1])
wait_only = len(sys.argv) > 2 and sys.argv[2] == '--wait'
d = display.Display()
root = d.screen().root
atoms = {name: d.intern_atom(name) for name in ('_NET_WM_PID', '_NET_WM_NAME', 'WM_PROTOCOLS', 'WM_DELETE_WINDOW')}


def ours(window):
    wm_pid = window.get_full_property(atoms['_NET_WM_PID'], X.AnyPropertyType)
    if wm_pid is None or wm_pid.value[0] != pid:
        return False
    name = window.get_full_property(atoms['_NET_WM_NAME'], X.AnyPropertyType)
    if name is None or name.value.decode('utf-8', 'replace') != 'Flamelux':
        return False
    return window.get_attributes().map_state == X.IsViewable


def find(window):
    try:
        if ours(window):
            return window
        for child in window.query_tree().children:
            found = find(child)
            if found:
                return found
    except Exception:
        pass
    return None


for _ in range(4800):
    target = find(root)
    if target and wait_only:
        sys.exit(0)
    if target:
        for attempt in range(30):
            if attempt > 0:
                time.sleep(2)
                target = find(root)
                if not target:
                    break
            event = protocol.event.ClientMessage(window=target, client_type=atoms['WM_PROTOCOLS'],
                                                 data=(32, [atoms['WM_DELETE_WINDOW'], X.CurrentTime, 0, 0, 0]))
            target.send_event(event, event_mask=X.NoEventMask)
            d.flush()
        sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
