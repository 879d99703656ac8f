#!/usr/bin/env python3
"""Zips a folder into an archive whose bytes depend only on the files:
names in sorted order, one fixed DOS time, no extra fields.

usage: zip_folder.py <folder> <output.zip>
"""
import os
import sys
import zipfile


def main():
    folder, output = sys.argv[1], sys.argv[2]
    names = []
    for root, _dirs, files in os.walk(folder):
        for f in files:
            path = os.path.join(root, f)
            names.append(os.path.relpath(path, folder).replace(os.sep, "/"))
    tmp = output + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        for name in sorted(names):
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o644 << 16
            with open(os.path.join(folder, name), "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
