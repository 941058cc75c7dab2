#!/usr/bin/env bash
# The program's smoke run, as scripts/run --smoke does it, in private folders: a demo server,
# the client signing its first account in offscreen until the main window shows, and nothing left
# running afterwards.
set -euo pipefail
client=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
export XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset VARNEL_DEMO_DIR
# No update checks against the real feed from a test.
export VARNEL_UPDATE_FEED=
finish() {
  "$root/scripts/demo-server" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT
"$root/scripts/demo-server" start >/dev/null
while IFS='=' read -r name value; do
  export "$name=$value"
done < <("$root/scripts/demo-server" env)
QT_QPA_PLATFORM=offscreen "$client" --smoke --instance=smoke
