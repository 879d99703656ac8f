#!/usr/bin/python3
"""Fails on an icon name in the sources that the built-in icon table lacks.

usage: check_icon_names.py <src folder>

Lists the string literals passed as icon names: those inside the argument
lists of the icon drawing calls and of the widgets and dialogs that take an
icon, written like an icon name (lower-case words joined by "_"), and every
"popup_..." literal (the dialogs' icons). The table is read from
flamelux2/builtin_icons/builtin_icon_table.inc.
"""
import os
import re
import sys

# Calls whose first string argument is a label or title, the icons after it.
LABEL_FIRST = {
    "toggle_button", "header_button", "tree_node", "menu_item", "submenu_item", "show_dialog", "tutorial_card",
    "guided_tour_row", "attention_label", "tooltip", "button", "dropdown_button", "empty_view_panel",
    "add_node_menu_item", "param_list_panel",
}
NAME = re.compile(r'"([a-z][a-z0-9]*(?:_[a-z0-9]+)*)"')
# The calls above and every call with "icon" in its name.
CALL = re.compile(r"\b(" + "|".join(sorted(LABEL_FIRST)) + r"|\w*icon\w*)\s*\(", re.I)
STRING = re.compile(r'"(?:[^"\\]|\\.)*"')


def arguments(text, start):
    """The text of a call's argument list from just after its '('."""
    depth, i = 1, start
    while i < len(text) and depth > 0:
        c = text[i]
        if c == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        i += 1
    return text[start:i - 1]


def main():
    src = sys.argv[1]
    table = os.path.join(src, "flamelux2", "builtin_icons", "builtin_icon_table.inc")
    names = set(re.findall(r'^ICON\("([a-z0-9_]+)"', open(table).read(), re.M))
    used = {}
    for root, _, files in os.walk(src):
        for f in files:
            if not f.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, f)
            text = open(path, encoding="utf-8").read()
            for m in re.finditer(r'"(popup_[a-z0-9_]*)"', text):
                used.setdefault(m.group(1), f"{path}:{text.count(chr(10), 0, m.start()) + 1}")
            for m in CALL.finditer(text):
                args = arguments(text, m.end())
                literals = [x.group(0) for x in STRING.finditer(args)]
                if m.group(1) in LABEL_FIRST:
                    literals = literals[1:]
                for n in (NAME.fullmatch(x) for x in literals):
                    if n is None:
                        continue
                    line = text.count("\n", 0, m.start()) + 1
                    used.setdefault(n.group(1), f"{path}:{line}")
    missing = sorted(n for n in used if n not in names)
    for n in missing:
        print(f"{used[n]}: icon \"{n}\" is not in the built-in icon table")
    print(f"{len(used)} icon names in the sources, {len(missing)} missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
