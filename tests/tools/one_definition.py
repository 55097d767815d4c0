#!/usr/bin/env python3
"""Two definitions under one name in one test program.

The tests of a folder link into one program, so a class or inline function
that two test files (or a test file and a library) define differently under
the same name is silently one of them.  For every test program of the build
tree BUILD: each weak (inline) symbol its own objects define is compared in
size with the other definitions the link sees (its objects and the members of
its project libraries); a size that matches none of them is reported unless
the debug information places every definition at one source line (clang's
unoptimised code of one inline function can differ in size from one unit to
the next).
Templates of the standard library and the test framework are skipped.
Exit 1 when anything is reported.
usage: one_definition.py BUILD
"""
import collections
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

build = sys.argv[1]
source = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout


targets = [l.split(':')[0] for l in run('ninja', '-C', build, '-t', 'targets', 'all').splitlines()
           if 'EXECUTABLE_LINKER' in l]
programs = [t for t in targets if os.path.basename(t).endswith('_tests') or '_test' in os.path.basename(t)]
cache = {}
tmpdir = tempfile.mkdtemp(prefix='one_definition_')


def weak_symbols(path):
    """(symbol, size, member) of each weak definition in an object or archive
    (member: the archive member holding it, '' in an object)."""
    if path not in cache:
        res = []
        for line in run('nm', '-A', '-S', '--defined-only', path).splitlines():
            where, _, rest = line.rpartition(': ') if ': ' in line else line.rpartition(':')
            p = rest.split()
            if len(p) == 4 and p[2] in ('W', 'V'):
                member = where[len(path) + 1:] if where.startswith(path + ':') else ''
                res.append((p[3], int(p[1], 16), member))
        cache[path] = res
    return cache[path]


members = {}


def place(path, member, name):
    """The source file and line where the weak function name's definition in
    the object path (or its archive member) begins, or None."""
    obj = path
    if member:
        if (path, member) not in members:
            members[(path, member)] = os.path.join(tmpdir, f'{len(members)}.o')
            with open(members[(path, member)], 'wb') as out:
                out.write(subprocess.run(['ar', 'p', path, member], capture_output=True, check=True).stdout)
        obj = members[(path, member)]
    # An inline function has a section of its own, named for it.
    r = subprocess.run(['addr2line', '-e', obj, '-j', f'.text.{name}', '0'], capture_output=True, text=True)
    file, _, num = r.stdout.strip().rpartition(':')
    if r.returncode != 0 or not file or file == '??':
        return None
    return f'{in_source(os.path.normpath(file))}:{num}'


def in_source(file):
    """file relative to the source tree: a cached object (ccache) names the
    directory of whichever tree compiled it first."""
    parts = file.strip('/').split('/')
    for i in range(len(parts)):
        rel = '/'.join(parts[i:])
        if rel and os.path.exists(os.path.join(source, rel)):
            return rel
    return file


def one_place(name, defs):
    """Whether every definition (path, size, member) of name lies at one line."""
    seen = {place(os.path.join(build, path), member, name) for path, _, member in defs}
    return len(seen) == 1 and None not in seen


found = 0
# A program not built in this tree (a partial build) is not checked.
programs = [p for p in programs if os.path.exists(os.path.join(build, p))]
links = {}
for prog in programs:
    link = run('ninja', '-C', build, '-t', 'commands', prog).splitlines()[-1].split()
    links[prog] = ([t for t in link if t.endswith('.o')],
                   sorted({t for t in link if t.endswith('.a') and not t.startswith('/')}))
# nm of every object and library first, a few at a time.
with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    list(pool.map(weak_symbols, sorted({os.path.join(build, f) for o, l in links.values() for f in o + l})))
for prog in programs:
    objs, libs = links[prog]
    own = collections.defaultdict(list)
    for o in objs:
        for name, size, member in weak_symbols(os.path.join(build, o)):
            own[name].append((o, size, member))
    others = collections.defaultdict(list)
    for lib in libs:
        for name, size, member in weak_symbols(os.path.join(build, lib)):
            if name in own:
                others[name].append((lib, size, member))
    for name, defs in own.items():
        sizes = [s for _, s, _ in defs] + [s for _, s, _ in others[name]]
        if max(sizes) - min(sizes) <= 8:
            continue
        lib_sizes = {s for _, s, _ in others[name]}
        own_sizes = {s for _, s, _ in defs}
        if lib_sizes and own_sizes <= lib_sizes and len(own_sizes) == 1:
            continue
        shown = run('c++filt', name).strip()
        head = shown.split('(')[0]
        if any(ns in head for ns in ('std::', '__gnu_cxx::', 'testing::')):
            continue
        # The compiler's own access functions of a thread_local variable.
        if head.startswith(('TLS wrapper function for ', 'TLS init function for ')):
            continue
        if one_place(name, set(defs + others[name])):
            continue
        found += 1
        print(f'{prog}: {shown}')
        for where, size, member in defs + others[name]:
            print(f'    {size:6d} bytes in {where}{f"({member})" if member else ""}')
print(f'one_definition: {len(programs)} test programs, {found} names with two definitions')
shutil.rmtree(tmpdir, ignore_errors=True)
sys.exit(1 if found else 0)
