#!/bin/sh
# Runs a call media test in a network namespace of its own with only loopback up, so no call
# traffic (ICE, UPnP) leaves the machine. Where a namespace cannot be made (not root, no
# unshare), the test runs as it is and skips itself.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && VARNEL_CALLS_NETNS=loopback exec "$0" "$@"' "$@"
fi
VARNEL_CALLS_NETNS=unavailable exec "$@"
