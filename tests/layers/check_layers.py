#!/usr/bin/env python3
"""Keeps the product folders in layers.

Reads every #include of the product folders, maps the header it names to the folder that holds
it, and fails on a folder-to-folder edge that layers.txt (beside this file) does not allow. The
table itself must be a stack: no circle, every product folder listed, no folder named twice.
Includes are mostly bare names ("X.h"), so a header's name must belong to one folder only.

    check_layers.py [--root <source tree>] [--table <file>] [--floors]

--floors prints each folder's floor (0: uses no other folder) and what it may use, top to bottom.
"""
import argparse
import os
import re
import sys

HEADER_SUFFIXES = ('.h', '.hpp')
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
# Top-level folders that hold no product code.
NOT_PRODUCT = {'bench', 'build', 'cmake', 'fuzz', 'scripts', 'testing', 'tests'}


def read_table(path):
    allowed = {}
    for number, line in enumerate(open(path, encoding='utf-8'), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        folder, sep, uses = line.partition(':')
        folder = folder.strip()
        if not sep or not folder:
            sys.exit(f'{path}:{number}: expected "folder: folders it may use"')
        if folder in allowed:
            sys.exit(f'{path}:{number}: {folder} is listed twice')
        allowed[folder] = uses.split()
    for folder, uses in allowed.items():
        for used in uses:
            if used not in allowed:
                sys.exit(f'{path}: {folder} may use {used}, which the table does not list')
    return allowed


def floors_of(allowed):
    """Floor of each folder (longest way down); exits on a circle in the table."""
    floors, visiting = {}, []

    def floor(folder):
        if folder in floors:
            return floors[folder]
        if folder in visiting:
            circle = visiting[visiting.index(folder):] + [folder]
            sys.exit('the table has a circle: ' + ' -> '.join(circle))
        visiting.append(folder)
        floors[folder] = 1 + max((floor(used) for used in allowed[folder]), default=-1)
        visiting.pop()
        return floors[folder]

    for folder in allowed:
        floor(folder)
    return floors


def product_files(root, folder):
    for directory, _, names in os.walk(os.path.join(root, folder)):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, name)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.normpath(os.path.join(here, '..', '..')))
    parser.add_argument('--table', default=os.path.join(here, 'layers.txt'))
    parser.add_argument('--floors', action='store_true')
    args = parser.parse_args()

    allowed = read_table(args.table)
    floors = floors_of(allowed)
    if args.floors:
        for folder in sorted(allowed, key=lambda f: (-floors[f], f)):
            print(f'{floors[folder]:2}  {folder + "/":14} {" ".join(u + "/" for u in allowed[folder]) or "-"}')
        return 0

    faults = []
    on_disk = {name for name in os.listdir(args.root)
               if os.path.isfile(os.path.join(args.root, name, 'CMakeLists.txt')) and name not in NOT_PRODUCT}
    for folder in sorted(on_disk - set(allowed)):
        faults.append(f'{folder}/ is a product folder the table does not place')
    for folder in sorted(set(allowed) - on_disk):
        faults.append(f'{folder}/ is in the table but not in the tree')

    # Every product header, by each tail of its path ("X.h", "p2p/X.h"): the names an include
    # line can use for it.
    holders = {}
    for folder in allowed:
        for path in product_files(args.root, folder):
            if not path.endswith(HEADER_SUFFIXES):
                continue
            parts = os.path.relpath(path, os.path.join(args.root, folder)).split(os.sep)
            for start in range(len(parts)):
                holders.setdefault('/'.join(parts[start:]), set()).add(folder)
    for name, folders in sorted(holders.items()):
        if '/' not in name and len(folders) > 1:
            faults.append(f'header name {name} is held by more than one folder: {", ".join(sorted(folders))}')

    edges = {}
    for folder in allowed:
        for path in product_files(args.root, folder):
            for number, line in enumerate(open(path, encoding='utf-8', errors='replace'), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = os.path.normpath(match.group(1)).replace(os.sep, '/')
                beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
                if os.path.isfile(beside):
                    relative = os.path.relpath(beside, args.root).split(os.sep)[0]
                    targets = {relative} if relative in allowed else set()
                else:
                    targets = holders.get(name, set())
                if folder in targets or not targets:
                    continue
                for target in sorted(targets):
                    edges.setdefault((folder, target), []).append(
                        f'{os.path.relpath(path, args.root)}:{number}: #include {match.group(0).split("include", 1)[1].strip()}')

    for (folder, target), places in sorted(edges.items()):
        if target in allowed[folder]:
            continue
        way = 'upward' if floors[target] >= floors[folder] else 'not in the table'
        faults.append(f'{folder}/ -> {target}/ ({way}: floor {floors[folder]} -> {floors[target]}):\n    '
                      + '\n    '.join(places))

    unused = sorted((f, u) for f, uses in allowed.items() for u in uses if (f, u) not in edges)
    for folder, used in unused:
        print(f'note: {folder}/ may use {used}/ but does not')
    if faults:
        print('layer check failed:\n' + '\n'.join(faults))
        return 1
    print(f'layer check passed: {len(allowed)} folders, {len(edges)} folder-to-folder edges, all allowed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
