#!/usr/bin/env bash
# example-counter.sh EXAMPLE: runs the main example and drives its device as a control
# point would: the description over HTTP, then Increment and SetCount over SOAP, the
# out-of-range fault included. Sockets are opened only in a private network namespace
# (scripts/netns); elsewhere it skips (77).
set -euo pipefail
[ "${KELVO_TEST_NETNS:-}" = "1" ] || { echo "not in a private network namespace: skipped"; exit 77; }
example=$1
out=$(mktemp)
"$example" --seconds 30 </dev/null >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do
  grep -q "^serving" "$out" && break
  sleep 0.1
done
description=$(sed -n 's/^ *description: *\(http[^ ]*\).*/\1/p' "$out")
control=$(sed -n 's/^ *control *\(http[^ ]*\).*/\1/p' "$out")
[ -n "$description" ] && [ -n "$control" ] || { cat "$out"; echo "the example printed no URLs"; exit 1; }

fail() { echo "$1"; cat "$out"; exit 1; }
expect() { # TEXT WHAT: fails with WHAT unless the last reply holds TEXT
  [[ "$reply" == *"$1"* ]] || fail "$2: $reply"
}
reply=$(curl -sf --max-time 5 "$description")
expect "<friendlyName>kelvo example device</friendlyName>" "the description lacks the friendly name"

service=urn:kelvo-example-org:service:Counter:1
soap() { # ACTION ARGUMENTS: the response body (faults come with status 500)
  curl -s --max-time 5 -X POST -H 'Content-Type: text/xml; charset="utf-8"' \
    -H "SOAPACTION: \"$service#$1\"" \
    --data "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:$1 xmlns:u=\"$service\">$2</u:$1></s:Body></s:Envelope>" \
    "$control"
}
reply=$(soap Increment "")
expect "<NewCount>1</NewCount>" "Increment did not answer 1"
reply=$(soap SetCount "<Value>41</Value>")
expect "SetCountResponse" "SetCount failed"
reply=$(soap Increment "")
expect "<NewCount>42</NewCount>" "Increment did not answer 42"
reply=$(soap SetCount "<Value>2000000</Value>")
expect "<errorCode>601</errorCode>" "no fault 601 for a value out of range"
grep -q "^Count is 42" "$out" || fail "the example did not report Count 42"
echo ok
