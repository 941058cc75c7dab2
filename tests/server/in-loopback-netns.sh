#!/usr/bin/env bash
# Runs a test inside a network namespace of its own with only loopback up, so that nothing it
# starts (Prosody, coturn, a WebRTC agent gathering candidates) can reach or be reached from
# another interface. Needs the right to make namespaces (root here). Where that is refused the
# test runs as it is, told why through VARNEL_LOOPBACK_NETNS_UNAVAILABLE, and skips what needs
# the namespace.
set -uo pipefail
if [ "${VARNEL_LOOPBACK_NETNS:-}" != 1 ]; then
  if reason=$(unshare -n true 2>&1); then
    exec unshare -n bash -c 'ip link set lo up || exit 1; VARNEL_LOOPBACK_NETNS=1 exec "$@"' loopback "$@"
  fi
  export VARNEL_LOOPBACK_NETNS_UNAVAILABLE="unshare -n: ${reason:-refused}"
fi
exec "$@"
