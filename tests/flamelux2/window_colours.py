#!/usr/bin/python3
# Prints how many distinct colours the viewable "Flamelux" window of process
# argv[1] shows (0 when there is no such window). The pixels are read with
# one GetImage request and no server grab: a grab would stall every other
# client of a display that parallel tests share.
import sys
from Xlib import X, display

pid = int(sys.argv[1])
d = display.Display()
atoms = {name: d.intern_atom(name) for name in ('_NET_WM_PID', '_NET_WM_NAME')}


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


target = find(d.screen().root)
if target is None:
    print(0)
    sys.exit(0)
g = target.get_geometry()
image = target.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
data = image.data
step = 4  # 24-bit depth comes as 32 bits a pixel
print(len({data[i:i + 3] for i in range(0, len(data) - 3, step)}))
