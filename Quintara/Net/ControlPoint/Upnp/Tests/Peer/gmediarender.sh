#!/bin/sh
# gmediarender.sh LINK ADDRESS/PREFIX SECONDS NAME UUID: runs gmediarender at the far end
# of LINK, in a network namespace of its own (libupnp serves neither on a loopback
# adapter nor to its own multicast), advertising NAME and uuid:UUID on port 49494, with
# GStreamer's fake sink for audio. It ends after SECONDS at the latest.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
peer_netns="$here/../../../../Device/Upnp/Tests/Peer/in_peer_netns.sh"
link=$1
address=$2
seconds=$3
name=$4
uuid=$5
exec sh "$peer_netns" "$link" "$address" timeout "$seconds" /usr/bin/gmediarender -I "$link" -p 49494 \
  -f "$name" -u "$uuid" --gstout-audiosink=fakesink --logfile=stdout
