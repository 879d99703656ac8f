#!/usr/bin/python3
# Finds the first window whose _NET_WM_NAME or WM_NAME is argv[1] (waiting up
# to 30 s for it) and then, by argv[2]:
#   id      prints its id in decimal;
#   delete  sends it WM_DELETE_WINDOW, as a window manager's close button;
#   gone    waits up to 10 s for no window of that name to be left (status 0
#           once none is; 1 when one still is);
#   drop X Y PATH
#           drops the file PATH on it at screen position (X, Y) as a drag
#           source does (the drop protocol's enter, position and drop
#           messages), all at once without waiting for its answers, since
#           it may be busy; prints "dropped" once they are sent, then hands
#           it the file's URI when it asks, and ends when it says it has
#           finished (status 0) or after 120 s (status 1).
# SDL names its windows with UTF-8 properties, which `xdotool search --name`
# does not read.
import sys
import time
import urllib.parse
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


def drop(target, x, y, path):
    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, X.InputOnly, X.CopyFromParent)
    selection = d.intern_atom('XdndSelection')
    uri_list = d.intern_atom('text/uri-list')
    finished = d.intern_atom('XdndFinished')
    source.set_selection_owner(selection, X.CurrentTime)

    def send(name, data):
        event = protocol.event.ClientMessage(window=target, client_type=d.intern_atom(name), data=(32, data))
        target.send_event(event, event_mask=X.NoEventMask)

    send('XdndEnter', [source.id, 5 << 24, uri_list, 0, 0])  # version 5, one type
    send('XdndPosition', [source.id, 0, (x << 16) | y, X.CurrentTime, d.intern_atom('XdndActionCopy')])
    send('XdndDrop', [source.id, 0, X.CurrentTime, 0, 0])
    d.flush()
    print('dropped', flush=True)
    uri = ('file://' + urllib.parse.quote(path) + '\r\n').encode()
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        while d.pending_events():
            e = d.next_event()
            if e.type == X.SelectionRequest:
                prop = e.property if e.property != X.NONE else e.target
                if e.target == uri_list:
                    e.requestor.change_property(prop, uri_list, 8, uri)
                else:
                    prop = X.NONE
                notify = protocol.event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                        target=e.target, property=prop)
                e.requestor.send_event(notify)
                d.flush()
            elif e.type == X.ClientMessage and e.client_type == finished:
                return 0
        time.sleep(0.01)
    return 1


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
        elif action == 'drop':
            sys.exit(drop(target, int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]))
        else:
            event = protocol.event.ClientMessage(window=target, client_type=wm_protocols,
                                                 data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
            target.send_event(event, event_mask=X.NoEventMask)
            d.flush()
        sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
