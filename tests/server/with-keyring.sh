#!/usr/bin/env bash
# Runs a test inside its own D-Bus session with an unlocked gnome-keyring (a real Secret Service).
# The keyring's files and control socket live in a directory of this run alone: gnome-keyring
# keeps them under the user's data and runtime directories, where daemons of runs going on at the
# same time would share one keyring file and overwrite each other's entries.
set -euo pipefail
own=$(mktemp -d "${TMPDIR:-/tmp}/varnel-keyring.XXXXXX")
trap 'rm -rf "$own"' EXIT
mkdir -m 700 "$own/data" "$own/runtime"
export XDG_DATA_HOME="$own/data" XDG_RUNTIME_DIR="$own/runtime"
# The daemon claims org.freedesktop.secrets on the bus a moment after it returns; a test that asked
# before then would have the bus start a second daemon (from its service file) beside this one,
# which outlives the session and holds the test's output open. So the test starts once the name
# has its owner (within ten seconds).
dbus-run-session -- bash -c '
  echo -n varnel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  for _ in $(seq 200); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
  done
  exec "$@"' keyring "$@"
