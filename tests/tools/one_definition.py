#!/usr/bin/env python3
"""Two definitions under one name in one test program.

The tests of a folder link into one program, so a class or inline function
that two test files (or a test file and a library) define differently under
the same name is silently one of them.  For every test program of the build
tree BUILD: each weak (inline) symbol its own objects define is compared in
size with the other definitions the link sees (its objects and the members of
its project libraries); a size that matches none of them is reported.
Templates of the standard library and the test framework are skipped.
Exit 1 when anything is reported.
usage: one_definition.py BUILD
"""
import collections
import os
import subprocess
import sys

build = sys.argv[1]


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout


targets = [l.split(':')[0] for l in run('ninja', '-C', build, '-t', 'targets', 'all').splitlines()
           if 'EXECUTABLE_LINKER' in l]
programs = [t for t in targets if os.path.basename(t).endswith('_tests') or '_test' in os.path.basename(t)]
cache = {}


def weak_symbols(path):
    """(symbol, size) of each weak definition in an object or archive."""
    if path not in cache:
        res = []
        for line in run('nm', '-S', '--defined-only', path).splitlines():
            p = line.split()
            if len(p) == 4 and p[2] in ('W', 'V'):
                res.append((p[3], int(p[1], 16)))
        cache[path] = res
    return cache[path]


found = 0
# A program not built in this tree (a partial build) is not checked.
programs = [p for p in programs if os.path.exists(os.path.join(build, p))]
for prog in programs:
    link = run('ninja', '-C', build, '-t', 'commands', prog).splitlines()[-1].split()
    objs = [t for t in link if t.endswith('.o')]
    libs = sorted({t for t in link if t.endswith('.a') and not t.startswith('/')})
    own = collections.defaultdict(list)
    for o in objs:
        for name, size in weak_symbols(os.path.join(build, o)):
            own[name].append((o, size))
    others = collections.defaultdict(list)
    for lib in libs:
        for name, size in weak_symbols(os.path.join(build, lib)):
            if name in own:
                others[name].append((lib, size))
    for name, defs in own.items():
        sizes = [s for _, s in defs] + [s for _, s in others[name]]
        if max(sizes) - min(sizes) <= 8:
            continue
        lib_sizes = {s for _, s in others[name]}
        own_sizes = {s for _, s in defs}
        if lib_sizes and own_sizes <= lib_sizes and len(own_sizes) == 1:
            continue
        shown = run('c++filt', name).strip()
        head = shown.split('(')[0]
        if any(ns in head for ns in ('std::', '__gnu_cxx::', 'testing::')):
            continue
        found += 1
        print(f'{prog}: {shown}')
        for where, size in defs + others[name]:
            print(f'    {size:6d} bytes in {where}')
print(f'one_definition: {len(programs)} test programs, {found} names with two definitions')
sys.exit(1 if found else 0)
