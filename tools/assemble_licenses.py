#!/usr/bin/env python3
"""Build-time step: assembles the program's licence notices from the Debian
copyright files of the libraries it links and the fonts it embeds.

    assemble_licenses.py <output.txt> <section>...

Each section is "kind|name|description|copyright file", kind "library" or
"font". The text starts with a paragraph and one line per library, then a
paragraph and one line per font, then one section per entry in the order
given: a line of "//" and 77 hyphens, a line "// <name>", and the copyright
file as it is. UTF-8, no newline at the very end. A missing or unreadable
file fails the build.
"""
import sys

RULE = "//" + "-" * 77


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    entries = []
    for arg in argv[2:]:
        parts = arg.split("|")
        if len(parts) != 4 or parts[0] not in ("library", "font"):
            print(f"assemble_licenses: cannot read the section {arg!r}", file=sys.stderr)
            return 2
        kind, name, description, path = parts
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8")
        except (OSError, UnicodeDecodeError) as e:
            print(f"assemble_licenses: {path}: {e}", file=sys.stderr)
            return 1
        entries.append((kind, name, description, text.rstrip("\n")))

    lines = ["This text holds the licence notices of the libraries and resources Flamelux uses.", ""]
    lines += [f" - {name}: {description}" for kind, name, description, _ in entries if kind == "library"]
    lines += ["", "Flamelux shows its text in these fonts:", ""]
    lines += [f" - {name}: {description}" for kind, name, description, _ in entries if kind == "font"]
    for _, name, _, text in entries:
        lines += ["", RULE, f"// {name}", "", text]
    with open(argv[1], "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
