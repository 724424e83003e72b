#!/usr/bin/python3
"""The GUPnP 1.6 control point of scripts/bench-cp (not a test).

Usage: gupnp_bench_cp.py SECONDS [INTERFACE]

Finds the bench service (urn:kelvo-org:service:Bench:1) on INTERFACE ("lo" by default),
then for SECONDS calls Set(Value) -> Result one call after another, each with GUPnP's
synchronous call, and checks every Result. Prints "serial_calls", "serial_mean_us" and
"serial_p99_us" lines, then "ok" or "failed: ...". Every wait is bounded.
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', 'Tests', 'Peer'))
import gupnp_common as gupnp  # noqa: E402

GLib, GObject, GSSDP, GUPnP = gupnp.require('failed: ')

SERVICE_TYPE = 'urn:kelvo-org:service:Bench:1'
DISCOVERY_SECONDS = 20
WARM_UP_CALLS = 200


def find(context):
    control_point = GUPnP.ControlPoint.new(context, SERVICE_TYPE)
    found = []
    control_point.connect('service-proxy-available', lambda _cp, proxy: found.append(proxy))
    control_point.set_active(True)
    gupnp.wait_until(lambda: found, DISCOVERY_SECONDS)
    # The control point must outlive its proxies' use.
    return (found[0] if found else None), control_point


def call(proxy, value):
    action = GUPnP.ServiceProxyAction.new_from_list('Set', ['Value'], [GObject.Value(GObject.TYPE_INT, value)])
    proxy.call_action(action, None)
    ok, results = action.get_result_list(['Result'], [GObject.TYPE_INT])
    if not ok or results[0] != value:
        raise RuntimeError('Result %r for Value %d' % (results, value))


def main():
    seconds = int(sys.argv[1])
    interface = sys.argv[2] if len(sys.argv) > 2 else 'lo'
    context = gupnp.new_context(interface)
    if context is None:
        print('failed: no GUPnP context on %s' % interface, flush=True)
        return 1
    proxy, _control_point = find(context)
    if proxy is None:
        print('failed: no %s within %d s' % (SERVICE_TYPE, DISCOVERY_SECONDS), flush=True)
        return 1
    for value in range(WARM_UP_CALLS):
        call(proxy, value)
    latencies = []
    end = time.monotonic() + seconds
    value = -1
    while time.monotonic() < end:
        start = time.perf_counter()
        call(proxy, value)
        latencies.append((time.perf_counter() - start) * 1e6)
        value -= 1
    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
    print('serial_calls %d' % len(latencies))
    print('serial_mean_us %.1f' % (sum(latencies) / len(latencies)))
    print('serial_p99_us %.1f' % p99)
    print('ok', flush=True)
    return 0


if __name__ == '__main__':
    gupnp.run(main, 'failed: ')
