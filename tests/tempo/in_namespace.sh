#!/bin/sh
# Runs a program inside a network namespace of its own with only loopback up,
# so that Link's multicast never reaches the machine's network. Exit code 77
# (skipped, with the reason) where no namespace can be made.
if ! command -v unshare >/dev/null 2>&1 || ! command -v ip >/dev/null 2>&1; then
  echo "skipped: unshare or ip (util-linux, iproute2) is missing, so no network namespace of its own can be made"
  exit 77
fi
if ! unshare -rn true 2>/dev/null; then
  echo "skipped: no network namespace can be made here (unshare -rn failed: user namespaces off?)"
  exit 77
fi
exec unshare -rn sh -c 'ip link set lo up && VELMORA_OWN_NETNS=1 exec "$@"' sh "$@"
