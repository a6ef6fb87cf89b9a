#!/usr/bin/env python3
"""Keeps a subsystem's folders layered: every include between its sources
goes down the subsystem's order below or stays in its folder, names a file
that exists, and no folders include each other round in a circle. Reads the
source tree only; prints each fault and exits 1 when there is one.

usage: check_layering.py SOURCE_DIR SUBSYSTEM   (SUBSYSTEM: renderer, client)"""
import os
import re
import sys

# Per subsystem under src/engine/, highest first. A source may include its
# own folder and those after it; '' is the subsystem's top folder itself.
SUBSYSTEMS = {
    'renderer': [
        ('', 'interface and start-up'),
        ('frontend', 'scenes into views and draw surfaces'),
        ('backend', 'command queue, render thread, passes'),
        ('world', 'the loaded map'),
        ('models', 'models, animations, skeletons, skins'),
        ('materials', 'material scripts and fonts'),
        ('gpu', 'state cache, buffers, frame buffers, programs'),
        ('images', 'image files and the image registry'),
        ('shared', 'what every level reads'),
    ],
    'client': [
        ('', 'start and stop, the frame, the hooks, audio, the cgame host wired in, the screen refresh'),
        ('cgame', 'the game-module host, its services and command buffer'),
        ('browser', 'the server lists, pings and status queries'),
        ('connection', 'connecting, packets and parsing, the game state, downloads, rcon'),
        ('demos', 'demos and video capture'),
        ('screen', 'the console and its resources, the renderer seam'),
        ('input', 'keys, bindings, key events, user commands'),
        ('shared', 'the client state every level reads, file names, cvar tables'),
    ],
}


def folder_of(path):
    """The level folder of a path relative to the subsystem's folder."""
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


def check(source_dir, subsystem):
    levels = SUBSYSTEMS[subsystem]
    rank = {name: len(levels) - i for i, (name, _) in enumerate(levels)}
    prefix = 'engine/%s/' % subsystem
    include = re.compile(r'^\s*#\s*include\s+"(%s[^"]+)"' % re.escape(prefix))
    base = os.path.join(source_dir, 'src', 'engine', subsystem)
    faults = []
    arrows = {}
    for d, dirs, files in os.walk(base):
        dirs.sort()
        for f in sorted(files):
            if not f.endswith(('.cpp', '.h')):
                continue
            rel = os.path.relpath(os.path.join(d, f), base)
            here = folder_of(rel)
            if here not in rank:
                faults.append('%s: folder "%s" is not one of the levels' % (rel, here))
                continue
            with open(os.path.join(d, f), encoding='utf-8', errors='replace') as fh:
                for number, line in enumerate(fh, 1):
                    m = include.match(line)
                    if not m:
                        continue
                    target = m.group(1)[len(prefix):]
                    where = '%s:%d' % (rel, number)
                    if not os.path.isfile(os.path.join(base, target)):
                        faults.append('%s: includes %s, which does not exist' % (where, m.group(1)))
                        continue
                    there = folder_of(target)
                    if there not in rank or there == here:
                        continue
                    arrows.setdefault(here, set()).add(there)
                    if rank[there] > rank[here]:
                        faults.append('%s: %s includes %s, a level above it' %
                                      (where, here or '(top)', m.group(1)))
    cycle = find_cycle(arrows)
    if cycle:
        faults.append('folders include each other round: ' + ' -> '.join(c or '(top)' for c in cycle))
    return faults


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in SUBSYSTEMS:
        print(__doc__)
        return 2
    subsystem = sys.argv[2]
    faults = check(sys.argv[1], subsystem)
    for fault in faults:
        print(fault)
    if faults:
        print('%d layering fault(s); the order, highest first: %s' %
              (len(faults), ', '.join(name or '(top)' for name, _ in SUBSYSTEMS[subsystem])))
        return 1
    print('%s layering holds' % subsystem)
    return 0


if __name__ == '__main__':
    sys.exit(main())
