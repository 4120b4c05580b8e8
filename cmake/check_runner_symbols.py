#!/usr/bin/env python3
"""Usage: check_runner_symbols.py <objects folder> <source folder> <build folder> <objects...>

Refuses a test runner in which two test files define the same class outside an anonymous
namespace, or the same inline or template function: those are weak symbols, which the link merges
into one without a word, so one of the tests would silently run the other's code. (A function of a
shared header is the same code everywhere, whatever size each object's copy came out at.)"""
import os
import re
import subprocess
import sys

WEAK = {'W', 'V', 'u'}
TYPE_DEFINITION = re.compile(
    r'\b(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(?:[A-Z_][A-Z0-9_]*\s+)*([A-Za-z_]\w*)\s*(?:final\s*)?(?::(?!:)|\{)')
INLINE_FUNCTION = re.compile(r'\b(?:inline|template\s*<[^;{]*?>)\s[^;{}()]*?\b([A-Za-z_]\w*)\s*\(')


def weak_symbols(obj):
    out = {}
    mangled = subprocess.run(['nm', '--defined-only', '-S', obj], check=True, capture_output=True,
                             text=True).stdout.splitlines()
    demangled = subprocess.run(['nm', '--defined-only', '-S', '-C', obj], check=True,
                               capture_output=True, text=True).stdout.splitlines()
    for raw, readable in zip(mangled, demangled):
        parts = raw.split(None, 3)
        if len(parts) == 4 and parts[2] in WEAK:
            out[parts[3]] = (int(parts[1], 16), readable.split(None, 3)[3])
        elif len(parts) == 3 and parts[1] in WEAK:
            out[parts[2]] = (0, readable.split(None, 2)[2])
    return out


def source_of(obj, objects_dir, source_dir, binary_dir):
    relative = os.path.relpath(obj, objects_dir)[:-len('.o')]
    if relative.startswith('..'):
        return None
    relative = relative.replace('__' + os.sep, '..' + os.sep)
    for base in (source_dir, binary_dir):
        path = os.path.normpath(os.path.join(base, relative))
        if os.path.isfile(path):
            return path
    return None


def own_names(path):
    if not path:
        return set()
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    return set(TYPE_DEFINITION.findall(text)) | set(INLINE_FUNCTION.findall(text))


def main():
    objects_dir, source_dir, binary_dir = sys.argv[1:4]
    # A precompiled header is listed with the objects but is none: it is never linked.
    objects = sorted(obj for obj in set(sys.argv[4:]) if obj.endswith('.o'))
    definitions = {}
    names = {}
    for obj in objects:
        names[obj] = own_names(source_of(obj, objects_dir, source_dir, binary_dir))
        for name, (size, readable) in weak_symbols(obj).items():
            definitions.setdefault(name, []).append((obj, size, readable))
    clashes = []
    for name, places in definitions.items():
        if len(places) < 2:
            continue
        readable = places[0][2]
        words = set(re.findall(r'[A-Za-z_]\w*', readable))
        shared_names = [w for w in words if sum(w in names[obj] for obj, _, _ in places) >= 2]
        if shared_names:
            clashes.append('%s\n    in %s' % (readable, ', '.join(
                os.path.relpath(obj, objects_dir) for obj, _, _ in places)))
    if clashes:
        print('test files of one runner define the same names:\n  ' + '\n  '.join(clashes),
              file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
