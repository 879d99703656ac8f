#!/usr/bin/python3
# Finds the first window whose _NET_WM_NAME or WM_NAME is argv[1] (waiting up
# to 30 s for it) and then, by argv[2]:
#   id      prints its id in decimal;
#   delete  sends it WM_DELETE_WINDOW, as a window manager's close button;
#   gone    waits up to 10 s for no window of that name to be left (status 0
#           once none is; 1 when one still is).
# SDL names its windows with UTF-8 properties, which `xdotool search --name`
# does not read.
import sys
import time
from Xlib import X, display, protocol

name, action = sys.argv[1], sys.argv[2]
d = display.Display()
root = d.screen().root
net_wm_name = d.intern_atom('_NET_WM_NAME')
wm_protocols = d.intern_atom('WM_PROTOCOLS')
wm_delete = d.intern_atom('WM_DELETE_WINDOW')


def window_name(window):
    for atom in (net_wm_name, X.NONE):
        prop = window.get_full_property(atom if atom != X.NONE else d.intern_atom('WM_NAME'), X.AnyPropertyType)
        if prop is not None:
            value = prop.value
            return value.decode('utf-8', 'replace') if isinstance(value, bytes) else str(value)
    return None


def find(window):
    try:
        if window_name(window) == name:
            return window
        for child in window.query_tree().children:
            found = find(child)
            if found:
                return found
    except Exception:
        pass
    return None


if action == 'gone':
    deadline = time.monotonic() + 10
    while find(root):
        if time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.05)
    sys.exit(0)

for _ in range(600):
    target = find(root)
    if target:
        if action == 'id':
            print(target.id)
        else:
            event = protocol.event.ClientMessage(window=target, client_type=wm_protocols,
                                                 data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
            target.send_event(event, event_mask=X.NoEventMask)
            d.flush()
        sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
