#!/bin/sh
# in_peer_netns.sh LINK ADDRESS/PREFIX COMMAND...: runs COMMAND in a new network namespace
# of its own that holds only lo and LINK (moved there from the caller's namespace, with
# ADDRESS), so that a peer that does not hear its own multicast (libupnp) talks to the
# caller's end of the link like a host of its own. Multicast is routed to LINK there.
# The namespace ends with COMMAND, and LINK with it.
set -eu
link=$1
address=$2
shift 2
unshare -n sh -c '
  for i in $(seq 200); do ip link show "$0" >/dev/null 2>&1 && break; sleep 0.05; done
  ip link set lo up
  ip addr add "$1" dev "$0"
  ip link set "$0" multicast on
  ip link set "$0" up
  ip route add 224.0.0.0/4 dev "$0"
  shift
  exec "$@"' "$link" "$address" "$@" &
child=$!
# unshare moves into the new namespace and then runs the command under the same pid.
here=$(readlink /proc/$$/ns/net)
for i in $(seq 200); do
  [ "$(readlink /proc/$child/ns/net 2>/dev/null)" != "$here" ] && break
  sleep 0.01
done
ip link set "$link" netns "$child"
wait "$child"
