#!/bin/sh
# Runs a program inside a network namespace of its own with only loopback up,
# so that Link's multicast never reaches the machine's network. Exit code 77
# (skipped, with the reason in the form the test log's skip list reads) where
# no namespace can be made.
if ! command -v unshare >/dev/null 2>&1 || ! command -v ip >/dev/null 2>&1; then
  printf '%s\n' "in_namespace.sh: Skipped" "unshare or ip (util-linux, iproute2) is missing, so no network namespace of its own can be made for Link"
  exit 77
fi
if ! unshare -rn true 2>/dev/null; then
  printf '%s\n' "in_namespace.sh: Skipped" "no network namespace can be made here for Link (unshare -rn failed: user namespaces off?)"
  exit 77
fi
exec unshare -rn sh -c '
  if ! ip link set lo up 2>/dev/null; then
    printf "%s\n" "in_namespace.sh: Skipped" "loopback could not be brought up in the namespace (ip link set lo up failed)"
    exit 77
  fi
  VELMORA_OWN_NETNS=1 exec "$@"' sh "$@"
