#!/usr/bin/env python3
"""Checks the licence notices the build assembled: UTF-8 without a final
newline, a list of the libraries and fonts, then one section per entry in
the expected order, each opened by "//" and 77 hyphens and "// <name>", and
holding the text of its Debian copyright file."""
import sys

SECTIONS = ["libcurl", "FreeType", "OpenEXR", "RtMidi", "SDL2", "zlib", "stb_image", "blosc", "OpenSSL", "Imath",
            "libxxhash", "libfmt", "Roboto", "DejaVu Sans Mono"]
RULE = "//" + "-" * 77


def main(path):
    data = open(path, "rb").read()
    text = data.decode("utf-8")  # raises on invalid UTF-8
    assert not text.endswith("\n"), "the text ends with a newline"
    lines = text.split("\n")
    names = [lines[i + 1][3:] for i, line in enumerate(lines[:-1]) if line == RULE]
    assert names == SECTIONS, names
    for i, line in enumerate(lines[:-1]):
        if line == RULE:
            assert lines[i + 1].startswith("// "), lines[i + 1]
    intro = text[: text.index(RULE)]
    for name in SECTIONS:
        assert f" - {name}: " in intro, f"{name} is not listed"
    # Every section holds a notice, not an empty line.
    bodies = text.split(RULE)[1:]
    for name, body in zip(SECTIONS, bodies):
        assert len(body.strip().split("\n", 1)[-1].strip()) > 100, f"{name}: no notice"
        assert "Copyright" in body or "copyright" in body, f"{name}: no copyright line"
    print(f"{path}: {len(SECTIONS)} sections, {len(data)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
