#!/bin/sh
# gmediarender.sh LINK ADDRESS/PREFIX SECONDS NAME UUID [RUNS]: runs gmediarender at the far
# end of LINK, in a network namespace of its own (libupnp serves neither on a loopback
# adapter nor to its own multicast), advertising NAME and uuid:UUID on port 49494, with
# GStreamer's fake sink for audio. When gmediarender ends it is started again, the same
# UUID on the same port, up to RUNS times in all (default 1): a host that restarts.
# Prints "loop PID" for the restarting shell and "pid PID" for each gmediarender, so that
# a test can stop, continue or end either. Everything ends after SECONDS at the latest.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
peer_netns="$here/../../../../Device/Upnp/Tests/Peer/in_peer_netns.sh"
link=$1
address=$2
seconds=$3
name=$4
uuid=$5
runs=${6:-1}
exec sh "$peer_netns" "$link" "$address" timeout "$seconds" sh -c '
  runs=$1
  shift
  echo "loop $$"
  run=0
  while [ "$run" -lt "$runs" ]; do
    "$@" &
    echo "pid $!"
    wait $! || true
    run=$((run + 1))
  done' sh "$runs" /usr/bin/gmediarender -I "$link" -p 49494 \
  -f "$name" -u "$uuid" --gstout-audiosink=fakesink --logfile=stdout
