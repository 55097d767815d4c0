#!/usr/bin/env python3
"""The floors of the tree hold: every include, and every call, goes down.

usage: layers.py SOURCE [--objects DIR]

Checks of the source tree SOURCE (exit 1 with one line per fault):
- lib/vob: the folders are layers in the order that lib/vob/README.md draws
  on its line "    names < clients < ..." (bottom first).  A file of a
  folder (tests/ and gen/ aside) includes only its own and lower folders'
  headers; every folder with sources is drawn; the generated headers count
  as the layer of their table (GENERATED).
- No file under lib/, nt/, include/ or platform/ (tests aside) includes a
  header of host/, and platform/ includes nothing of lib/, nt/ or host/.
With --objects DIR (the object directory of liborvovob in a build tree,
lib/vob/CMakeFiles/orvovob.dir): no object of a folder refers to a symbol
that an object of a higher folder defines, so that no lower module calls
an upper routine through a declaration of its own.
"""
import os
import re
import subprocess
import sys

# Generated headers (in the build tree) and the layer of their table.
GENERATED = {
    'lib/vob/oplog_data_gen.h': 'query',   # query/oplog_arms.tab
    'lib/vob/vobrpc_gen.h': 'api',         # api/vobrpc_procs.tab
    'lib/vob/vob_stubs_list.h': 'tests',   # the stub test's list
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCES = ('.h', '.cpp', '.c')


def usage():
    sys.stderr.write(__doc__)
    sys.exit(2)


def sources(top, folder):
    """The library files under folder (relative to top), tests/ aside."""
    out = []
    for d, dirs, files in os.walk(os.path.join(top, folder)):
        dirs[:] = sorted(x for x in dirs if x != 'tests')
        for f in sorted(files):
            if f.endswith(SOURCES):
                out.append(os.path.relpath(os.path.join(d, f), top))
    return out


def includes(top, path):
    with open(os.path.join(top, path), encoding='utf-8', errors='replace') as f:
        text = f.read()
    for m in INCLUDE.finditer(text):
        yield text.count('\n', 0, m.start()) + 1, m.group(1)


def vob_order(top, faults):
    readme = os.path.join(top, 'lib/vob/README.md')
    line = re.compile(r'^    ([a-z]+(?: < [a-z]+)+)\s*$', re.M)
    try:
        drawn = line.findall(open(readme, encoding='utf-8').read())
    except OSError:
        drawn = []
    if len(drawn) != 1:
        faults.append('lib/vob/README.md: draws no single order of the layers '
                      '(a line "    names < clients < ...")')
        return []
    return drawn[0].split(' < ')


def check_vob(top, faults):
    order = vob_order(top, faults)
    if not order:
        return order
    rank = {f: i for i, f in enumerate(order)}
    root = os.path.join(top, 'lib/vob')
    folders = sorted(d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))
                     and d not in ('tests', 'gen'))
    for d in folders:
        if d not in rank and sources(top, f'lib/vob/{d}'):
            faults.append(f'lib/vob/{d}: a folder of sources that the README\'s order leaves out')
    for d in order:
        if d not in folders:
            faults.append(f'lib/vob/README.md: the order names lib/vob/{d}, which is not there')
    for d in order:
        if d not in folders:
            continue
        for path in sources(top, f'lib/vob/{d}'):
            for n, inc in includes(top, path):
                if not inc.startswith('lib/vob/'):
                    continue
                parts = inc.split('/')
                if inc in GENERATED:
                    layer = GENERATED[inc]
                elif len(parts) == 4:
                    layer = parts[2]
                    if not os.path.isfile(os.path.join(top, inc)):
                        faults.append(f'{path}:{n}: includes {inc}, which is not there')
                        continue
                else:
                    faults.append(f'{path}:{n}: includes {inc}, which is in no layer')
                    continue
                if layer not in rank:
                    faults.append(f'{path}:{n}: includes {inc} of {layer}/, which is no layer')
                elif rank[layer] > rank[d]:
                    faults.append(f'{path}:{n}: {d}/ includes {inc} of the higher {layer}/')
    return order


def check_host(top, faults):
    for folder in ('lib', 'nt', 'include', 'platform'):
        for path in sources(top, folder):
            for n, inc in includes(top, path):
                if inc.startswith('host/'):
                    faults.append(f'{path}:{n}: a library includes {inc}')
                elif folder == 'platform' and inc.split('/')[0] in ('lib', 'nt'):
                    faults.append(f'{path}:{n}: the platform stand-ins include {inc}')


def symbols(obj):
    """(defined, undefined) external symbols of an object file."""
    out = subprocess.run(['nm', '-P', obj], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        p = line.split()
        if len(p) < 2:
            continue
        if p[1] == 'U':
            undefined.add(p[0])
        elif p[1] in 'TDBRGS':  # strong definitions (weak ones are inline code)
            defined.add(p[0])
    return defined, undefined


def check_objects(top, objdir, order, faults):
    rank = {f: i for i, f in enumerate(order)}
    owner, refs = {}, {}
    for d in order:
        for base, _, files in os.walk(os.path.join(objdir, d)):
            for f in sorted(files):
                obj = os.path.relpath(os.path.join(base, f), objdir)
                # The objects of today's sources (a moved module leaves its
                # old object behind in a build tree).
                if not f.endswith('.o') or not os.path.isfile(os.path.join(top, 'lib/vob', obj[:-2])):
                    continue
                defined, undefined = symbols(os.path.join(base, f))
                for s in defined:
                    owner[s] = (d, obj)
                refs[obj] = (d, undefined)
    if not refs:
        faults.append(f'{objdir}: no objects of the layers (build liborvovob first)')
        return
    for obj, (d, undefined) in sorted(refs.items()):
        for s in sorted(undefined):
            if s in owner and rank[owner[s][0]] > rank[d]:
                name = subprocess.run(['c++filt', s], capture_output=True, text=True).stdout.strip()
                faults.append(f'{obj}: {d}/ calls {name}, defined in {owner[s][1]} of the higher '
                              f'{owner[s][0]}/')


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != '--objects'):
        usage()
    top = argv[1]
    faults = []
    order = check_vob(top, faults)
    check_host(top, faults)
    if len(argv) == 4 and order:
        check_objects(top, argv[3], order, faults)
    for f in faults:
        print(f)
    if faults:
        print(f'layers.py: {len(faults)} faults')
        return 1
    print('layers.py: every include goes down' + (' and every call' if len(argv) == 4 else ''))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
