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

--online measures the start that connects instead: a local server (scripts/demo-server, in a
scratch directory) runs, the program signs alice in for real once (--smoke: its credentials go to
the keyring, its encryption starts and it quits), bench_ui_startup adds the same long history to
her store (--messages=N, --conversations=N as it takes them; --messages=0 for none), and the
program starts a second time on that profile; it is measured once the server has seen it sign in
again, the first history backup after connecting has run (--linger S seconds after the sign-in,
35 by default: that backup starts 20 s after it) and its resident size has settled. --runs N
repeats that second start N times on the same profile (each one a fresh process).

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


def measure(argv, env, keep, label, build, ready=None):
    """ready, when given, is called with the process and returns once the start it waits for is
    done; the settling wait follows it."""
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if ready:
            ready(proc)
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


class DemoServer:
    """scripts/demo-server in a directory of its own: started on entry, stopped on exit."""

    def __init__(self, root, directory):
        self.script = os.path.join(root, 'scripts/demo-server')
        self.env = dict(os.environ, VARNEL_DEMO_DIR=directory)
        self.log = os.path.join(directory, 'data/prosody.log')
        self.settings = {}

    def __enter__(self):
        subprocess.run([self.script, 'start'], env=self.env, check=True, stdout=subprocess.DEVNULL)
        try:
            out = subprocess.run([self.script, 'env'], env=self.env, check=True, capture_output=True,
                                 text=True).stdout
            self.settings = dict(l.split('=', 1) for l in out.splitlines() if '=' in l)
            with open(self.settings['VARNEL_DEMO_ACCOUNTS']) as f:
                self.user = f.readline().split()[0]
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        subprocess.run([self.script, 'stop'], env=self.env, stdout=subprocess.DEVNULL)

    def sign_ins(self):
        """How many times the server has let the demo user sign in."""
        try:
            with open(self.log) as f:
                return sum(f'Authenticated as {self.user}' in l for l in f)
        except FileNotFoundError:
            return 0

    def await_sign_in(self, proc, count, linger, limit=60.0):
        deadline = time.monotonic() + limit
        while self.sign_ins() <= count:
            if proc.poll() is not None:
                sys.exit(f'the program ended before it signed in (exit {proc.returncode})')
            if time.monotonic() > deadline:
                sys.exit(f'the program did not sign in within {limit:.0f} s')
            time.sleep(0.05)
        time.sleep(linger)
        if proc.poll() is not None:
            sys.exit(f'the program ended after it signed in (exit {proc.returncode})')


def online(build, env, keep, runs, sizes, linger):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with tempfile.TemporaryDirectory(prefix='varnel-startmem-server.') as directory, \
            DemoServer(root, directory) as server:
        env = dict(env, **{k: v for k, v in server.settings.items() if k.startswith('VARNEL_')})
        env.pop('VARNEL_DEMO_DIR', None)
        program = os.path.join(build, 'bin/varnel')
        # The first start after sign-in as a person makes it: the password typed, the account's
        # keys made and backed up, the credentials kept in the keyring.
        with tempfile.TemporaryFile(mode='w+') as errors:
            first = subprocess.Popen([program, '--smoke'], env=env, stdout=subprocess.DEVNULL, stderr=errors)
            _, status, usage = os.wait4(first.pid, 0)
            first.returncode = os.waitstatus_to_exitcode(status)
            if first.returncode != 0 or server.sign_ins() == 0:
                errors.seek(0)
                sys.exit('the first sign-in failed:\n' + errors.read())
        # ru_maxrss is in KiB on Linux.
        print(f'first start (sign-in, keys made and backed up): peak {usage.ru_maxrss / 1024:.1f} MiB')
        if sizes.get('messages', '1') != '0':
            data = os.path.join(env['XDG_DATA_HOME'], 'varnel')
            subprocess.run([os.path.join(build, 'bin/bench_ui_startup'), *(f'--{k}={v}' for k, v in sizes.items()),
                            '--fill-history', data, server.user], env=env, check=True)
        os.system('uptime')
        results = []
        for run in range(runs):
            count = server.sign_ins()
            results.append(measure([program], env, keep, f'varnel signed in and online, start {run + 2}', build,
                                   ready=lambda proc: server.await_sign_in(proc, count, linger)))
        print('\nsecond and later starts, online:')
        for run, rollup in enumerate(results):
            print(f'  start {run + 2}: peak {rollup["Peak"] / 1024:.1f} MiB, settled RSS {rollup["Rss"] / 1024:.1f} MiB, '
                  f'PSS {rollup["Pss"] / 1024:.1f} MiB')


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
    runs = int(option('--runs') or 1)
    linger = float(option('--linger') or 35)
    sizes = {}
    for name in ('messages', 'conversations'):
        for arg in [a for a in args if a.startswith(f'--{name}=')]:
            sizes[name] = arg.split('=', 1)[1]
            args.remove(arg)
    on_line = '--online' in args
    if on_line:
        args.remove('--online')
    build = os.path.abspath(args[0] if args else 'build')
    if not os.environ.get('DBUS_SESSION_BUS_ADDRESS'):
        sys.exit('run under tests/server/with-keyring.sh')
    with tempfile.TemporaryDirectory(prefix='varnel-startmem.') as home:
        env = private_home_env(home)
        if on_line:
            online(build, env, keep, runs, sizes, linger)
            return
        subprocess.run([writer or os.path.join(build, 'bin/bench_ui_startup'), '--write-profile'], env=env, check=True)
        os.system('uptime')
        measure([os.path.join(build, 'bin/varnel')], env, keep, 'varnel at the painted roster', build)
        measure([os.path.join(build, 'bin/bench_ui_bare_window')], env, keep, 'bare Qt window', build)


if __name__ == '__main__':
    main()
