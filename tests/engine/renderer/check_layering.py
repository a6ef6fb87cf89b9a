#!/usr/bin/env python3
"""Keeps the renderer's folders layered: every include between its sources
goes down the order below or stays in its folder, names a file that exists,
and no folders include each other round in a circle. Reads the source tree
only; prints each fault and exits 1 when there is one.

usage: check_layering.py SOURCE_DIR"""
import os
import re
import sys

# Highest first. A source may include its own folder and those after it.
LEVELS = [
    ('', 'interface and start-up'),
    ('frontend', 'scenes into views and draw surfaces'),
    ('backend', 'command queue, render thread, passes'),
    ('world', 'the loaded map'),
    ('models', 'models, animations, skeletons, skins'),
    ('materials', 'material scripts and fonts'),
    ('gpu', 'state cache, buffers, frame buffers, programs'),
    ('images', 'image files and the image registry'),
    ('shared', 'what every level reads'),
]
RANK = {name: len(LEVELS) - i for i, (name, _) in enumerate(LEVELS)}
INCLUDE = re.compile(r'^\s*#\s*include\s+"(engine/renderer/[^"]+)"')


def folder_of(path):
    """The level folder of a path relative to src/engine/renderer."""
    parts = path.split('/')
    return parts[0] if len(parts) > 1 else ''


def find_cycle(arrows):
    """A list of folders that include each other round, or None."""
    state = {}

    def visit(node, trail):
        state[node] = 'open'
        for nxt in sorted(arrows.get(node, ())):
            if state.get(nxt) == 'open':
                return trail[trail.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, trail + [nxt])
                if found:
                    return found
        state[node] = 'done'
        return None

    for start in sorted(arrows):
        if start not in state:
            found = visit(start, [start])
            if found:
                return found
    return None


def check(source_dir):
    base = os.path.join(source_dir, 'src', 'engine', 'renderer')
    faults = []
    arrows = {}
    for d, dirs, files in os.walk(base):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(('.cpp', '.h')):
                continue
            rel = os.path.relpath(os.path.join(d, f), base)
            here = folder_of(rel)
            if here not in RANK:
                faults.append('%s: folder "%s" is not one of the levels' % (rel, here))
                continue
            with open(os.path.join(d, f), encoding='utf-8', errors='replace') as fh:
                for number, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)[len('engine/renderer/'):]
                    where = '%s:%d' % (rel, number)
                    if not os.path.isfile(os.path.join(base, target)):
                        faults.append('%s: includes %s, which does not exist' % (where, m.group(1)))
                        continue
                    there = folder_of(target)
                    if there not in RANK or there == here:
                        continue
                    arrows.setdefault(here, set()).add(there)
                    if RANK[there] > RANK[here]:
                        faults.append('%s: %s includes %s, a level above it' %
                                      (where, here or '(top)', m.group(1)))
    cycle = find_cycle(arrows)
    if cycle:
        faults.append('folders include each other round: ' + ' -> '.join(c or '(top)' for c in cycle))
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print('%d layering fault(s); the order, highest first: %s' %
              (len(faults), ', '.join(name or '(top)' for name, _ in LEVELS)))
        return 1
    print('renderer layering holds')
    return 0


if __name__ == '__main__':
    sys.exit(main())
