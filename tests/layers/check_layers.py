#!/usr/bin/env python3
"""Keeps the product folders in layers.

Reads every #include of the product folders, maps the header it names to the folder that holds
it, and fails on a folder-to-folder edge that layers.txt (beside this file) does not allow. The
table itself must be a stack: no circle, every product folder listed, no folder named twice.
Includes are mostly bare names ("X.h"), so a header's name must belong to one folder only.

With --target-graph (the file that tests/layers/CMakeLists.txt writes into the configured build)
it does the same for the build targets of the product folders: a target uses another when it
links it or when one of its files includes a header of the other. Every such edge must be one
that targets.txt (beside this file) allows, that table must have no circle and must list every
target of the product folders, and the edges found must have no circle either. A header belongs
to the target that lists it among its sources (the one in the header's own folder when several
do); one that no target lists belongs to the target that lists the source file of the same name
beside it, or to the only target made in its folder.

    check_layers.py [--root <source tree>] [--table <file>] [--floors]
                    [--target-graph <file>] [--target-table <file>]

--floors prints each folder's floor (0: uses no other folder) and what it may use, top to bottom.
"""
import argparse
import functools
import os
import re
import sys

HEADER_SUFFIXES = ('.h', '.hpp')
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
# Top-level folders that hold no product code.
NOT_PRODUCT = {'bench', 'build', 'cmake', 'fuzz', 'scripts', 'testing', 'tests'}


def read_table(path, kind='folder'):
    allowed = {}
    for number, line in enumerate(open(path, encoding='utf-8'), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        folder, sep, uses = line.partition(':')
        folder = folder.strip()
        if not sep or not folder:
            sys.exit(f'{path}:{number}: expected "{kind}: {kind}s it may use"')
        if folder in allowed:
            sys.exit(f'{path}:{number}: {folder} is listed twice')
        allowed[folder] = uses.split()
    for folder, uses in allowed.items():
        for used in uses:
            if used not in allowed:
                sys.exit(f'{path}: {folder} may use {used}, which the table does not list')
    return allowed


def find_circle(uses):
    """One circle of the graph {node: nodes it uses} as [a, b, ..., a], or None."""
    done, visiting = set(), []

    def walk(node):
        if node in done:
            return None
        if node in visiting:
            return visiting[visiting.index(node):] + [node]
        visiting.append(node)
        for used in sorted(uses.get(node, ())):
            circle = walk(used)
            if circle:
                return circle
        visiting.pop()
        done.add(node)
        return None

    for node in sorted(uses):
        circle = walk(node)
        if circle:
            return circle
    return None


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


@functools.lru_cache(maxsize=None)
def includes_of(path):
    """(line number, the included name, the include line's tail) of each #include of a file."""
    found = []
    for number, line in enumerate(open(path, encoding='utf-8', errors='replace'), 1):
        match = INCLUDE.match(line)
        if match:
            found.append((number, match.group(1), match.group(0).split('include', 1)[1].strip()))
    return tuple(found)


def product_files(root, folder):
    for directory, _, names in os.walk(os.path.join(root, folder)):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, name)


def read_target_graph(path):
    """The configured build's targets: (source root, {target: {type, folder, sources, links}})."""
    root, targets, current = None, {}, None
    for number, line in enumerate(open(path, encoding='utf-8'), 1):
        key, _, value = line.rstrip('\n').partition(' ')
        if key == 'root':
            root = value
        elif key == 'target':
            name, _, kind = value.partition(' ')
            current = targets[name] = {'type': kind, 'folder': None, 'sources': [], 'links': []}
        elif key in ('folder', 'source', 'link') and current is not None:
            if key == 'folder':
                current['folder'] = value
            else:
                current[key + 's'].append(value)
        else:
            sys.exit(f'{path}:{number}: not a line of the target graph')
    if root is None:
        sys.exit(f'{path}: the target graph names no source root')
    return root, targets


GENERATOR_WORD = re.compile(r'[A-Za-z0-9_.+-]+')


def check_targets(root, graph_path, table_path, folders):
    """Faults of the target graph against the target table; and how many targets and edges."""
    graph_root, everything = read_target_graph(graph_path)

    def inside(path):
        relative = os.path.relpath(os.path.normpath(path), graph_root)
        return None if relative == '..' or relative.startswith('..' + os.sep) else relative

    # The product's targets: made in a product folder, fuzz targets (test code) left out.
    targets = {}
    for name, target in everything.items():
        folder = inside(target['folder'] or '')
        if folder is None:
            continue
        parts = folder.split(os.sep)
        if parts[0] in folders and parts[0] not in NOT_PRODUCT and 'fuzz' not in parts:
            targets[name] = dict(target, folder=folder.replace(os.sep, '/'))

    faults, edges = [], {}

    def add_edge(user, used, place):
        if used != user:
            edges.setdefault((user, used), []).append(place)

    # Who lists which file of the tree among its sources, and what each links.
    listed = {}
    for name, target in targets.items():
        for item in target['sources'] + target['links']:
            if '$<' in item or item in targets:
                for word in GENERATOR_WORD.findall(item):
                    if word in targets:
                        add_edge(name, word, f'links {item}')
        for item in target['sources']:
            if '$<' in item:
                continue
            path = item if os.path.isabs(item) else os.path.join(graph_root, target['folder'], item)
            relative = inside(path)
            if relative is not None:
                listed.setdefault(relative.replace(os.sep, '/'), set()).add(name)

    made_in = {}
    for name, target in targets.items():
        made_in.setdefault(target['folder'], []).append(name)

    def first_owner(relative):
        """The target of the file's own folder that lists it, or None."""
        here = sorted(n for n in listed.get(relative, ()) if targets[n]['folder'] == os.path.dirname(relative))
        if len(here) > 1:
            faults.append(f'{relative} is a source of {", ".join(here)}: give it one target')
        return here[0] if here else None

    # The owners of the sources of each product folder by their name without suffix, for a header
    # kept in another folder of the same product folder than its source (include/ and src/).
    by_stem = {}
    for relative in listed:
        if relative.endswith(('.cpp', '.cc', '.c')):
            key = (relative.split('/')[0], os.path.splitext(os.path.basename(relative))[0])
            by_stem.setdefault(key, set()).update(listed[relative])

    # Every file of the product folders gets its owner; every header is found by each tail of
    # its path, as for the folders.
    owner, headers = {}, {}
    for folder in folders:
        for path in product_files(root, folder):
            relative = os.path.relpath(path, root).replace(os.sep, '/')
            stem = os.path.splitext(relative)[0]
            beside = [first_owner(stem + s) for s in ('.cpp', '.cc', '.c')]
            alone = made_in.get(os.path.dirname(relative), [])
            same_name = sorted(by_stem.get((folder, os.path.basename(stem)), ()))
            elsewhere = sorted(listed.get(relative, ()))
            choice = ([first_owner(relative)] + [b for b in beside if b]
                      + (alone if len(alone) == 1 else []) + (same_name if len(same_name) == 1 else [])
                      + elsewhere[:1])
            choice = [c for c in choice if c]
            if choice:
                owner[relative] = choice[0]
            if relative.endswith(HEADER_SUFFIXES):
                parts = relative.split('/')
                for start in range(len(parts)):
                    headers.setdefault('/'.join(parts[start:]), set()).add(relative)

    for relative, user in sorted(owner.items()):
        path = os.path.join(root, relative)
        if not os.path.isfile(path):
            continue
        for number, included, _ in includes_of(path):
            name = os.path.normpath(included).replace(os.sep, '/')
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if os.path.isfile(beside):
                found = {os.path.relpath(beside, root).replace(os.sep, '/')}
            else:
                found = headers.get(name, set())
            for header in sorted(found):
                if header in owner:
                    add_edge(user, owner[header], f'{relative}:{number}: #include {included}')

    allowed = read_table(table_path, 'target')
    circle = find_circle(allowed)
    if circle:
        faults.append('the target table has a circle: ' + ' -> '.join(circle))
    for name in sorted(set(targets) - set(allowed)):
        faults.append(f'target {name} ({targets[name]["folder"]}/) is not in the target table')
    for name in sorted(set(allowed) - set(targets)):
        faults.append(f'target {name} is in the target table but not in the build')
    circle = find_circle({name: {used for (user, used) in edges if user == name} for name in targets})
    if circle:
        ways = [f'  {a} -> {b}: ' + edges[(a, b)][0] for a, b in zip(circle, circle[1:])]
        faults.append('circle between targets: ' + ' -> '.join(circle) + '\n' + '\n'.join(ways))
    for (user, used), places in sorted(edges.items()):
        if user in allowed and used not in allowed[user]:
            faults.append(f'target {user} -> {used} is not in the target table:\n    '
                          + '\n    '.join(places[:5]))
    for user, uses in sorted(allowed.items()):
        for used in uses:
            if (user, used) not in edges:
                print(f'note: target {user} may use {used} but does not')
    return list(dict.fromkeys(faults)), len(targets), len(edges)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.normpath(os.path.join(here, '..', '..')))
    parser.add_argument('--table', default=os.path.join(here, 'layers.txt'))
    parser.add_argument('--floors', action='store_true')
    parser.add_argument('--target-graph', help='the target graph of a configured build')
    parser.add_argument('--target-table', default=os.path.join(here, 'targets.txt'))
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
            for number, included, tail in includes_of(path):
                name = os.path.normpath(included).replace(os.sep, '/')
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
                        f'{os.path.relpath(path, args.root)}:{number}: #include {tail}')

    for (folder, target), places in sorted(edges.items()):
        if target in allowed[folder]:
            continue
        way = 'upward' if floors[target] >= floors[folder] else 'not in the table'
        faults.append(f'{folder}/ -> {target}/ ({way}: floor {floors[folder]} -> {floors[target]}):\n    '
                      + '\n    '.join(places))

    unused = sorted((f, u) for f, uses in allowed.items() for u in uses if (f, u) not in edges)
    for folder, used in unused:
        print(f'note: {folder}/ may use {used}/ but does not')
    passed = f'{len(allowed)} folders, {len(edges)} folder-to-folder edges'
    if args.target_graph:
        target_faults, target_count, target_edges = check_targets(
            args.root, args.target_graph, args.target_table, set(allowed))
        faults += target_faults
        passed += f'; {target_count} targets, {target_edges} target-to-target edges'
    if faults:
        print('layer check failed:\n' + '\n'.join(faults))
        return 1
    print(f'layer check passed: {passed}, all allowed, no circle')
    return 0


if __name__ == '__main__':
    sys.exit(main())
