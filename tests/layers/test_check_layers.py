#!/usr/bin/env python3
"""Runs the layer check over copies of the product folders with a fault planted in each.

Each case copies the product folders' sources (and the two tables), plants its fault, and runs
check_layers.py with the configured build's target graph. The unplanted copy must pass; every
planted one must fail and name its fault.

    test_check_layers.py --root <source tree> --target-graph <file>
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'check_layers.py')
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True
import check_layers  # noqa: E402


# Every file a plant changes, with what it held before: the next case starts from the copy as it
# was made.
BEFORE = {}


def write(path, text):
    BEFORE.setdefault(path, open(path, encoding='utf-8').read())
    open(path, 'w', encoding='utf-8').write(text)


def append_line(path, line):
    write(path, open(path, encoding='utf-8').read() + '\n' + line + '\n')


def replace_in(path, old, new):
    text = open(path, encoding='utf-8').read()
    if old not in text:
        raise AssertionError(f'{path} does not hold {old!r}: the case needs a new place')
    write(path, text.replace(old, new, 1))


def add_link(graph, user, used):
    """The target graph with one more link of user."""
    lines = open(graph, encoding='utf-8').read().split('\n')
    at = next(i for i, line in enumerate(lines) if line.startswith(f'target {user} '))
    lines.insert(at + 2, f'link {used}')
    write(graph, '\n'.join(lines))


def add_target(graph, name, folder):
    """The target graph with one more library made in folder."""
    text = open(graph, encoding='utf-8').read()
    root = text.split('\n', 1)[0].split(' ', 1)[1]
    write(graph, text + f'target {name} STATIC_LIBRARY\nfolder {os.path.join(root, folder)}\n')


# (name, plant(tree, graph, folder table, target table), what the check must say; None: it passes)
CASES = [
    ('main as it stands', lambda t, g, f, r: None, None),
    ('the records list includes a header of the transfer window',
     lambda t, g, f, r: append_line(os.path.join(t, 'transferwin/BakTreeModel.cpp'), '#include "TransferDialog.h"'),
     ['circle between targets:', 'tessaro_bakrecords -> tessaro_transferwin',
      'transferwin/BakTreeModel.cpp']),
    ('a library links a target above it',
     lambda t, g, f, r: add_link(g, 'tessaro_media', '$<LINK_ONLY:tessaro_api>'),
     ['circle between targets:', 'tessaro_media -> tessaro_api']),
    ('the bottom folder includes a header of the top one',
     lambda t, g, f, r: append_line(os.path.join(t, 'core/GlobalConfig.cpp'), '#include "MainWidget.h"'),
     ['core/ -> mainwindow/ (upward', 'circle between targets:', 'tessaro_core -> tessaro_mainwindow']),
    ('a circle in the folder table',
     lambda t, g, f, r: replace_in(f, 'core:         platform', 'core:         platform media'),
     ['the table has a circle']),
    ('a circle in the target table',
     lambda t, g, f, r: replace_in(r, 'tessaro_core:                  tessaro_platform',
                                   'tessaro_core:                  tessaro_platform tessaro_uikit'),
     ['the target table has a circle']),
    ('a target the table does not place',
     lambda t, g, f, r: add_target(g, 'tessaro_workers_more', 'workers'),
     ['target tessaro_workers_more (workers/) is not in the target table']),
    ('an edge the target table does not allow',
     lambda t, g, f, r: append_line(os.path.join(t, 'backup/BakDB.cpp'), '#include "BakTreeView.h"'),
     ['target tessaro_backup -> tessaro_bakrecords is not in the target table', 'backup/BakDB.cpp']),
    ('a product library reaches the tunnel library\'s insides',
     lambda t, g, f, r: add_link(g, 'tessaro_account', 'p2p_internals'),
     ['target tessaro_account -> p2p_internals is not in the target table']),
]


def copy_tree(root, graph, into):
    folders = check_layers.read_table(os.path.join(HERE, 'layers.txt'))
    for folder in folders:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if name.endswith(check_layers.SOURCE_SUFFIXES) or name == 'CMakeLists.txt':
                    source = os.path.join(directory, name)
                    target = os.path.join(into, os.path.relpath(source, root))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    shutil.copyfile(source, target)
    tables = os.path.join(into, 'tables')
    os.makedirs(tables)
    for name in ('layers.txt', 'targets.txt'):
        shutil.copyfile(os.path.join(HERE, name), os.path.join(tables, name))
    shutil.copyfile(graph, os.path.join(tables, 'target-graph.txt'))
    return [os.path.join(tables, n) for n in ('target-graph.txt', 'layers.txt', 'targets.txt')]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', default=os.path.normpath(os.path.join(HERE, '..', '..')))
    parser.add_argument('--target-graph', required=True)
    args = parser.parse_args()

    wrong = 0
    with tempfile.TemporaryDirectory(prefix='layers-') as tree:
        # The graph names the real tree as its root; the copy keeps the same paths below it.
        graph, folder_table, target_table = copy_tree(args.root, args.target_graph, tree)
        for name, plant, expected in CASES:
            for path, text in BEFORE.items():
                open(path, 'w', encoding='utf-8').write(text)
            BEFORE.clear()
            plant(tree, graph, folder_table, target_table)
            run = subprocess.run([sys.executable, CHECK, '--root', tree, '--table', folder_table,
                                  '--target-graph', graph, '--target-table', target_table],
                                 capture_output=True, text=True)
            said = run.stdout + run.stderr
            if expected is None:
                ok = run.returncode == 0 and 'no circle' in said
            else:
                ok = run.returncode != 0 and all(part in said for part in expected)
            print(f'{"ok  " if ok else "FAIL"} {name}')
            if not ok:
                wrong += 1
                print('     expected: ' + ('a pass' if expected is None else ' / '.join(expected)))
                print('     ' + said.strip().replace('\n', '\n     '))
    return 1 if wrong else 0


if __name__ == '__main__':
    sys.exit(main())
