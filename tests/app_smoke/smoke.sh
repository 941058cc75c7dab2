#!/usr/bin/env bash
# The program's smoke run, as scripts/run --smoke does it, in private folders: a demo server,
# the client signing its first account in offscreen until the main window shows and the account's
# encryption has finished starting, then the same profile started again; nothing is left running
# afterwards. Run inside a key store's session (tests/server/with-keyring.sh): the device's
# secrets stay there from one start to the next, as on a desktop.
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
fail() {
  echo "smoke test: $*" >&2
  exit 1
}
"$root/scripts/demo-server" start >/dev/null
while IFS='=' read -r name value; do
  export "$name=$value"
done < <("$root/scripts/demo-server" env)

# One run; its report goes to stderr and to $work/report.
smoke() {
  QT_QPA_PLATFORM=offscreen "$client" --smoke --instance=smoke 2> >(tee "$work/report" >&2)
}
# What the account's store holds: the device identity, and the version of the device list last
# published.
stored() {
  local store
  store=$(find "$XDG_DATA_HOME" -path '*/instances/smoke/varnel_*.db' | head -n 1)
  [ -n "$store" ] || fail "the smoke profile has no store"
  sqlite3 "$store" "SELECT (SELECT group_concat(deviceId) FROM DeviceIdentity),
    (SELECT group_concat(deviceListVersion) FROM AccountIdentity WHERE mskPublic != '')"
}
reported_device() {
  sed -n 's/^smoke: encryption ready, device \([0-9]*\)$/\1/p' "$work/report"
}

smoke
device=$(reported_device)
[ -n "$device" ] || fail "the first run reported no device"
[ "$(stored)" = "$device|1" ] || fail "after the first run the store holds '$(stored)', not device $device with list 1"

# The start again keeps the device and publishes the next version of its list.
smoke
[ "$(reported_device)" = "$device" ] || fail "the second run reported device '$(reported_device)', not $device"
[ "$(stored)" = "$device|2" ] || fail "after the second run the store holds '$(stored)', not device $device with list 2"
