#!/usr/bin/env bash
# example-counter.sh EXAMPLE: runs the main example, checks what its own control point
# saw (over loopback and in process), then drives its device as another control point
# would: the description over HTTP, then Increment and SetCount over SOAP, the
# out-of-range fault included, and finally expects the example to end by itself with
# success at its time limit. Sockets are opened only in a private network namespace
# (scripts/netns); elsewhere it skips (77).
set -euo pipefail
[ "${KELVO_TEST_NETNS:-}" = "1" ] || { echo "not in a private network namespace: skipped"; exit 77; }
example=$1
seconds=10
out=$(mktemp)
"$example" --seconds $seconds </dev/null >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do
  grep -q "^serving" "$out" && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done

fail() { echo "$1"; cat "$out"; exit 1; }
grep -q "^serving" "$out" || fail "the example did not start serving"
description=$(sed -n 's/^ *description: *\(http[^ ]*\).*/\1/p' "$out")
control=$(sed -n 's/^ *control *\(http[^ ]*\).*/\1/p' "$out")
[ -n "$description" ] && [ -n "$control" ] || fail "the example printed no URLs"

# Its control point: found over loopback, then each way an initial event, Increment
# and the event of that change.
seen=$(sed -n '/^control point/,/^serving/{/^serving/d;/^Count is/d;p}' "$out")
want="control point, over loopback:
  found kelvo example device (7d5c2a1e-4b3f-4c8a-9e6d-0a1b2c3d4e5f)
  initial event: Count 0
  Increment returned 1
  event: Count 1
control point, in process:
  initial event: Count 1
  Increment returned 2
  event: Count 2"
[ "$seen" = "$want" ] || fail "the control point saw otherwise"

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
expect "<NewCount>3</NewCount>" "Increment did not answer 3"
reply=$(soap SetCount "<Value>41</Value>")
expect "SetCountResponse" "SetCount failed"
reply=$(soap Increment "")
expect "<NewCount>42</NewCount>" "Increment did not answer 42"
reply=$(soap SetCount "<Value>2000000</Value>")
expect "<errorCode>601</errorCode>" "no fault 601 for a value out of range"
grep -q "^Count is 42" "$out" || fail "the example did not report Count 42"

# It ends by itself at its time limit (a few seconds of grace), with success.
for _ in $(seq $((seconds * 10 + 50))); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
kill -0 $pid 2>/dev/null && fail "the example did not stop at its time limit"
status=0
wait $pid || status=$?
[ $status -eq 0 ] || fail "the example ended with $status"
grep -q "^stopping" "$out" || fail "the example did not report stopping"
echo ok
