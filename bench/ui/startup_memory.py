#!/usr/bin/env python3
"""Resident memory of the real program at its painted roster, beside a bare Qt window.

Writes a profile with stored credentials and a 100,000-message, 1,000-chat history
(bench_ui_startup --write-profile), starts build/bin/varnel on it offscreen, waits at least four
seconds and until its resident size has held still for a second, and reads /proc/PID/smaps. The
roster is painted by then; the server the profile names does not answer, as when the program
starts offline; the program gives back what its start freed two seconds after its shell shows.
Then the same for bench_ui_bare_window, the floor. Prints RSS and PSS, the peak resident size the
process reached on its way there (VmHWM: what the start needed at its most, beside what it keeps),
a breakdown by kind of mapping, and the mappings that hold the most.

    tests/server/with-keyring.sh taskset -c 2-7 python3 bench/ui/startup_memory.py [BUILD] [--keep DIR]

--writer BENCH writes the profile with another build's bench_ui_startup (for an older build
whose bench cannot); --keep DIR leaves the smaps files there.
"""

import collections
import os
import signal
import subprocess
import sys
import tempfile
import time

from private_home import private_home_env


def parse_smaps(text):
    """[(path, perms, {field: kB})] for each mapping."""
    maps = []
    for line in text.splitlines():
        parts = line.split()
        if not parts:
            continue
        if '-' in parts[0] and len(parts) >= 5 and not parts[0].endswith(':'):
            path = parts[5] if len(parts) > 5 else '[anon]'
            maps.append((path, parts[1], {}))
        elif parts[0].endswith(':') and len(parts) >= 2 and maps and parts[1].isdigit():
            maps[-1][2][parts[0][:-1]] = int(parts[1])
    return maps


def kind(path, build):
    name = os.path.basename(path)
    if path.startswith(build) or name.startswith(('libvarnel', 'libsorvo')):
        return 'ours (libraries and program)'
    if name.startswith(('libQt6Multimedia', 'libzbar')):
        return 'Qt Multimedia + ZBar'
    if name.startswith(('libgst', 'libav', 'libmpv', 'libsw', 'libnice')):
        return 'GStreamer / libav / mpv'
    if '/plugins/' in path:
        return 'Qt plugins'
    if name.startswith('libQt6') or name.startswith('libqt6'):
        return 'Qt libraries'
    if path == '[heap]' or path == '[anon]':
        return 'heap and anonymous'
    if path.startswith('['):
        return 'stack, vdso'
    if '.so' in name:
        return 'other system libraries'
    if '/fonts/' in path or name.endswith(('.ttf', '.otf', '.pcf.gz')):
        return 'fonts'
    return 'other files (store, locale, caches)'


def status_kib(pid, field):
    """A kB figure of /proc/PID/status (VmRSS:, VmHWM: the peak resident size so far)."""
    with open(f'/proc/{pid}/status') as status:
        return next(int(l.split()[1]) for l in status if l.startswith(field))


def wait_still(pid, limit=15.0):
    """Waits until VmRSS has not changed for a second; gives up after `limit` seconds."""
    last, since, start = None, time.monotonic(), time.monotonic()
    while time.monotonic() - start < limit:
        rss = status_kib(pid, 'VmRSS:')
        if rss != last:
            last, since = rss, time.monotonic()
        elif time.monotonic() - since >= 1.0:
            return
        time.sleep(0.1)


def measure(argv, env, keep, label, build):
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(4)
        wait_still(proc.pid)
        with open(f'/proc/{proc.pid}/smaps') as f:
            smaps = f.read()
        with open(f'/proc/{proc.pid}/smaps_rollup') as f:
            rollup = {l.split()[0][:-1]: int(l.split()[1]) for l in f if l.split()[0].endswith(':')
                      and len(l.split()) > 1 and l.split()[1].isdigit()}
        rollup['Peak'] = status_kib(proc.pid, 'VmHWM:')
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if keep:
        with open(os.path.join(keep, label + '.smaps'), 'w') as f:
            f.write(smaps)
    maps = parse_smaps(smaps)
    print(f'\n== {label}: RSS {rollup["Rss"] / 1024:.1f} MiB (peak {rollup["Peak"] / 1024:.1f} MiB), '
          f'PSS {rollup["Pss"] / 1024:.1f} MiB, private dirty {rollup["Private_Dirty"] / 1024:.1f} MiB, '
          f'mappings {len(maps)}')
    kinds = collections.defaultdict(lambda: collections.Counter())
    files = collections.defaultdict(lambda: collections.Counter())
    for path, perms, fields in maps:
        k = kind(path, build)
        for field in ('Rss', 'Pss', 'Private_Dirty'):
            kinds[k][field] += fields.get(field, 0)
            files[path][field] += fields.get(field, 0)
        # Text touched versus pages written (relocations, data) for each file.
        files[path]['text' if 'x' in perms else 'written'] += fields.get(
            'Rss' if 'x' in perms else 'Private_Dirty', 0)
        kinds[k]['count'] += 1 if perms.startswith('r') and 'x' in perms else 0
    print(f'{"kind":36} {"Rss MiB":>8} {"Pss MiB":>8} {"PrivDirty":>9} {"libs":>5}')
    for k, c in sorted(kinds.items(), key=lambda kv: -kv[1]['Rss']):
        print(f'{k:36} {c["Rss"] / 1024:8.1f} {c["Pss"] / 1024:8.1f} {c["Private_Dirty"] / 1024:9.1f} {c["count"]:5}')
    print(f'\n{"mapping (top 25 by Rss)":60} {"Rss kB":>7} {"Dirty":>6} {"text":>6}')
    for path, c in sorted(files.items(), key=lambda kv: -kv[1]['Rss'])[:25]:
        print(f'{path[-60:]:60} {c["Rss"]:7} {c["Private_Dirty"]:6} {c["text"]:6}')
    return rollup


def main():
    args = sys.argv[1:]
    def option(name):
        if name not in args:
            return None
        value = args[args.index(name) + 1]
        del args[args.index(name):args.index(name) + 2]
        return value
    keep = option('--keep')
    if keep:
        os.makedirs(keep, exist_ok=True)
    writer = option('--writer')
    build = os.path.abspath(args[0] if args else 'build')
    if not os.environ.get('DBUS_SESSION_BUS_ADDRESS'):
        sys.exit('run under tests/server/with-keyring.sh')
    with tempfile.TemporaryDirectory(prefix='varnel-startmem.') as home:
        env = private_home_env(home)
        subprocess.run([writer or os.path.join(build, 'bin/bench_ui_startup'), '--write-profile'], env=env, check=True)
        os.system('uptime')
        measure([os.path.join(build, 'bin/varnel')], env, keep, 'varnel at the painted roster', build)
        measure([os.path.join(build, 'bin/bench_ui_bare_window')], env, keep, 'bare Qt window', build)


if __name__ == '__main__':
    main()
