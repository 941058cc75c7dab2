#!/usr/bin/env python3
"""Writes cmake/start_code_order.ld: the functions of our libraries that a start runs, gathered
at the front of each library's code.

A start runs a few hundred kilobytes of our code, spread over every library's text. The kernel
maps a library's file pages a whole page-cache folio at a time, so a function here and there
brings in nearly the whole text: the painted roster held over four megabytes of our code. Placed
together, they fill a few folios per library instead.

Runs the program under callgrind on the profile bench_ui_startup writes (the 100,000-message
history, offline, as startup_memory.py measures it) until its roster has long been painted, then
bench_ui_startup's history benchmark, which opens a chat and a second one after it (code the start
no longer maps would otherwise cost the first chat a page fault per folio), and lists every
function of the build's own libraries that ran in either. valgrind cannot read the split debug
information, so it runs copies of the programs and libraries without it; and it names only the
functions of a section called .text, so BUILD is one configured with -DVARNEL_ORDER_START_CODE=OFF.

    tests/server/with-keyring.sh python3 bench/ui/start_code_order.py BUILD [--wait SECONDS]

A function renamed or added since leaves its old line unmatched or lands with the rest of the
code: nothing breaks, the start maps a little more until the list is written again.
"""

import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from private_home import private_home_env

OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'cmake', 'start_code_order.ld')

HEADER = """\
/* The functions of our libraries that a start runs, placed before the rest of their code so that
   a start maps a few page-cache folios of each library instead of nearly all of its text.
   Written by bench/ui/start_code_order.py; an added or renamed function only lands with the rest
   of the code until the list is written again. Applied by varnel_order_start_code
   (cmake/VarnelLibraries.cmake) to the libraries GNU ld links. */
SECTIONS
{
  .text.start :
  {
    *(
"""

FOOTER = """\
    )
  }
}
INSERT BEFORE .text;
"""


def executed_functions(callgrind_out):
    """{object path: set of symbol names} of the functions callgrind saw run."""
    seen = collections.defaultdict(set)
    objects, functions, current = {}, {}, None
    pattern = re.compile(r'^(ob|cob|fn|cfn)=\((\d+)\)(?: (.*))?$')
    with open(callgrind_out, errors='replace') as f:
        for line in f:
            m = pattern.match(line.rstrip('\n'))
            if not m:
                continue
            kind, index, name = m.groups()
            if kind in ('ob', 'cob'):
                if name:
                    objects[index] = name
                if kind == 'ob':
                    current = objects[index]
            else:
                if name:
                    functions[index] = name
                if kind == 'fn' and not functions[index].startswith('0x'):
                    # Recursion depths come back as name'2; code without a symbol as its address.
                    seen[current].add(functions[index].split("'")[0])
    return seen


def section_names(library, names):
    """The .text input sections that hold these functions: every name at each one's address
    (a constructor runs as C1 and sits in the section of C2), cold parts in .text.unlikely."""
    symbols = subprocess.run(['nm', '--defined-only', library], capture_output=True, text=True, check=True).stdout
    at, where = collections.defaultdict(set), {}
    for line in symbols.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in 'tTwW':
            at[parts[0]].add(parts[2])
            where[parts[2]] = parts[0]
    sections = set()
    for name in names:
        for alias in at.get(where.get(name), {name}):
            alias = alias.removesuffix('.localalias')
            if alias.endswith('.cold'):
                sections.add('.text.unlikely.' + alias.removesuffix('.cold'))
            else:
                sections.add('.text.' + alias)
    return sections


def main():
    args = sys.argv[1:]
    wait = 40.0
    if '--wait' in args:
        wait = float(args[args.index('--wait') + 1])
        del args[args.index('--wait'):args.index('--wait') + 2]
    build = os.path.abspath(args[0] if args else 'build')
    sections = subprocess.run(['readelf', '-SW', os.path.join(build, 'lib/libvarnel_store.so')],
                              capture_output=True, text=True, check=True).stdout
    if ' .text.start ' in sections:
        sys.exit(f'{build} is ordered already: profile a build configured with -DVARNEL_ORDER_START_CODE=OFF')
    if not os.environ.get('DBUS_SESSION_BUS_ADDRESS'):
        sys.exit('run under tests/server/with-keyring.sh')
    with tempfile.TemporaryDirectory(prefix='varnel-startorder.') as work:
        copy = os.path.join(work, 'build')
        for part in ('bin', 'lib'):
            shutil.copytree(os.path.join(build, part), os.path.join(copy, part), symlinks=True)
        for folder, _, files in os.walk(copy):
            for name in files:
                path = os.path.join(folder, name)
                if not os.path.islink(path) and (name.endswith('.so') or name in ('varnel', 'bench_ui_startup')):
                    subprocess.run(['strip', '--strip-debug', path], check=True)
        env = private_home_env(work)
        subprocess.run([os.path.join(copy, 'bin/bench_ui_startup'), '--write-profile'], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        callgrind = ['valgrind', '--tool=callgrind', '--demangle=no', '--dump-instr=no']
        out = os.path.join(work, 'callgrind.out')
        proc = subprocess.Popen(callgrind + ['--callgrind-out-file=' + out, os.path.join(copy, 'bin/varnel')],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(wait)
            # What ran up to here, not the tear-down a signal would add.
            subprocess.run(['callgrind_control', '--dump', str(proc.pid)], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        finally:
            proc.kill()
            proc.wait()
        subprocess.run(callgrind + ['--callgrind-out-file=' + out + '.opening',
                                    os.path.join(copy, 'bin/bench_ui_startup'), '--benchmark_filter=History'],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dumps = [os.path.join(work, f) for f in os.listdir(work) if f.startswith('callgrind.out') and
                 os.path.getsize(os.path.join(work, f)) > 0]
        if not dumps:
            sys.exit('callgrind wrote nothing')
        sections = set()
        for dump in sorted(dumps):
            found = set()
            for obj, names in executed_functions(dump).items():
                if obj.startswith(os.path.join(copy, 'lib') + '/'):
                    found |= section_names(obj, names)
            print(f'{os.path.basename(dump)}: {len(found)} sections')
            sections |= found
    with open(OUTPUT, 'w') as f:
        f.write(HEADER)
        for section in sorted(sections):
            f.write(f'      {section}\n')
        f.write(FOOTER)
    print(f'{len(sections)} sections in {os.path.normpath(OUTPUT)}')


if __name__ == '__main__':
    main()
