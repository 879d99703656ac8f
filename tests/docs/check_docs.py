#!/usr/bin/python3
# Keeps the documents a newcomer reads true to the tree:
# - every path docs/ARCHITECTURE.md, README.md and docs/COMMANDLINE_EXPORT.md
#   name in backticks under src/, tests/, bench/, tools/, scripts/, shaders/,
#   cmake/ or docs/ exists (a name with a <placeholder> needs the folder
#   before it);
# - every command README.md's code blocks run from scripts/ is an executable
#   file, and every "--option" README.md and docs/COMMANDLINE_EXPORT.md name
#   is one the program parses;
# - README.md stays a page a newcomer reads whole: at most README_MAX_BYTES
#   (details go to a page of their own under docs/).
# Usage: check_docs.py <source dir>     checks the tree
#        check_docs.py --self-test      checks the checker on made-up pages
import os
import re
import sys
import tempfile

README_MAX_BYTES = 12000
PREFIXES = ('src/', 'tests/', 'bench/', 'tools/', 'scripts/', 'shaders/', 'cmake/', 'docs/')
# A path in backticks: no spaces, starts with one of the folders above.
PATH_RE = re.compile(r'`([^`\s]+)`')
OPTION_RE = re.compile(r'(?<![\w-])(--[a-z][a-z0-9-]*)')


def named_paths(text):
    for token in PATH_RE.findall(text):
        if token.startswith(PREFIXES):
            yield token


def missing_paths(root, text):
    missing = []
    for path in named_paths(text):
        if '<' in path:
            path = path[:path.index('<')]
            path = path[:path.rfind('/') + 1]
        if not os.path.exists(os.path.join(root, path)):
            missing.append(path)
    return missing


def code_block_lines(text):
    inside = False
    for line in text.splitlines():
        if line.startswith('```'):
            inside = not inside
        elif inside or line.startswith('    '):
            yield line.strip()


def bad_commands(root, readme):
    bad = []
    for line in code_block_lines(readme):
        word = line.split()[0] if line.split() else ''
        if word.startswith('scripts/'):
            file = os.path.join(root, word)
            if not (os.path.isfile(file) and os.access(file, os.X_OK)):
                bad.append(word)
    return bad


def unknown_options(readme, args_source):
    known = set(re.findall(r'"(--[a-z][a-z0-9-]*)"', args_source))
    return sorted({o for o in OPTION_RE.findall(readme) if o not in known})


def problems(root):
    def read(*parts):
        with open(os.path.join(root, *parts), encoding='utf-8') as f:
            return f.read()
    architecture = read('docs', 'ARCHITECTURE.md')
    readme = read('README.md')
    export_page = read('docs', 'COMMANDLINE_EXPORT.md')
    args_source = read('src', 'flamelux2', 'args.cpp')
    out = [f'docs/ARCHITECTURE.md names a missing path: {p}' for p in missing_paths(root, architecture)]
    out += [f'README.md names a missing path: {p}' for p in missing_paths(root, readme)]
    out += [f'docs/COMMANDLINE_EXPORT.md names a missing path: {p}' for p in missing_paths(root, export_page)]
    out += [f'README.md runs a command that is not an executable file: {c}' for c in bad_commands(root, readme)]
    out += [f'README.md names an option the program does not parse: {o}'
            for o in unknown_options(readme, args_source)]
    out += [f'docs/COMMANDLINE_EXPORT.md names an option the program does not parse: {o}'
            for o in unknown_options(export_page, args_source)]
    size = len(readme.encode('utf-8'))
    if size > README_MAX_BYTES:
        out.append(f'README.md is {size} bytes, more than {README_MAX_BYTES}: move details to a page under docs/')
    return out


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for folder in ('docs', 'scripts', 'src/a', 'src/flamelux2'):
            os.makedirs(os.path.join(root, folder))
        open(os.path.join(root, 'src/a/b.cpp'), 'w').close()
        run = os.path.join(root, 'scripts/run')
        open(run, 'w').close()
        os.chmod(run, 0o755)
        open(os.path.join(root, 'scripts/plain'), 'w').close()  # not executable
        with open(os.path.join(root, 'src/flamelux2/args.cpp'), 'w') as f:
            f.write('if (a == "--known") return;\n')

        def write(architecture, readme, export_page=''):
            with open(os.path.join(root, 'docs/ARCHITECTURE.md'), 'w') as f:
                f.write(architecture)
            with open(os.path.join(root, 'README.md'), 'w') as f:
                f.write(readme)
            with open(os.path.join(root, 'docs/COMMANDLINE_EXPORT.md'), 'w') as f:
                f.write(export_page)
            return problems(root)

        good = write('`src/a/b.cpp`, `src/a/<name>.cpp`, `home://logs/`, `a b`\n',
                     'Run:\n\n    scripts/run --known\n\nThen `docs/ARCHITECTURE.md`.\n' +
                     'x' * (README_MAX_BYTES - 100), 'With --known, see `src/a/b.cpp`.\n')
        assert good == [], good
        cases = [
            ('`src/a/c.cpp`\n', '', '', 'missing path: src/a/c.cpp'),
            ('`src/x/<name>.cpp`\n', '', '', 'missing path: src/x/'),
            ('', 'See `tests/none/`.\n', '', 'README.md names a missing path: tests/none/'),
            ('', '```\nscripts/setup\n```\n', '', 'not an executable file: scripts/setup'),
            ('', '    scripts/plain\n', '', 'not an executable file: scripts/plain'),
            ('', 'Use --unknown-switch.\n', '', 'does not parse: --unknown-switch'),
            ('', '', 'See `docs/none.md`.\n', 'COMMANDLINE_EXPORT.md names a missing path: docs/none.md'),
            ('', '', 'Use --unknown-switch.\n', 'COMMANDLINE_EXPORT.md names an option the program does not parse'),
            ('', 'x' * (README_MAX_BYTES + 1), '', f'README.md is {README_MAX_BYTES + 1} bytes'),
        ]
        for architecture, readme, export_page, expected in cases:
            found = write(architecture, readme, export_page)
            assert any(expected in p for p in found), (expected, found)
    print('self-test passed')


def main():
    if sys.argv[1:] == ['--self-test']:
        self_test()
        return 0
    found = problems(sys.argv[1])
    for p in found:
        print(p, file=sys.stderr)
    if not found:
        print('docs agree with the tree')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
