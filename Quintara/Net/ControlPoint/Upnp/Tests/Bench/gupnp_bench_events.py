#!/usr/bin/python3
"""The GUPnP 1.6 side of scripts/bench-events (not a test).

Usage:
  gupnp_bench_events.py device DATA_DIR SECONDS
      The bench device (DATA_DIR/bench-device.xml) on lo; its evented Counter changes once
      per main loop turn. Prints "url LOCATION".
  gupnp_bench_events.py events SECONDS
      Finds the bench service (urn:kelvo-org:service:Bench:1) on lo, subscribes, and counts
      the Counter notifications during SECONDS after the first. Prints "events" and
      "events_per_s".
  gupnp_bench_events.py list COUNT TIMEOUT
      Searches for urn:kelvo-org:device:BenchMany:1 on lo and times until COUNT devices
      are available. Prints "listed", "list_all_ms" (when all came) and the resident
      memory per device.
The last line is "ok" or "failed: ...". Every wait is bounded.
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', 'Tests', 'Peer'))
import gupnp_common as gupnp  # noqa: E402

GLib, GObject, GSSDP, GUPnP = gupnp.require('failed: ')

SERVICE_TYPE = 'urn:kelvo-org:service:Bench:1'
MANY_TYPE = 'urn:kelvo-org:device:BenchMany:1'
DISCOVERY_SECONDS = 30


def rss_kib():
    with open('/proc/self/status') as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


def context_or_fail():
    context = gupnp.new_context('lo')
    if context is None:
        print('failed: no GUPnP context on lo', flush=True)
    return context


def device(data_dir, seconds):
    context = context_or_fail()
    if context is None:
        return 1
    root = GUPnP.RootDevice.new(context, 'bench-device.xml', data_dir)
    service = root.get_service(SERVICE_TYPE)
    state = {'counter': 0}

    # One change per main loop turn; GUPnP sends what is queued to each subscriber.
    def churn():
        state['counter'] = (state['counter'] + 1) & 0xffffffff
        service.notify_value('Counter', GObject.Value(GObject.TYPE_UINT, state['counter']))
        return True

    root.set_available(True)
    print('url %s' % root.get_location(), flush=True)
    GLib.idle_add(churn)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()
    return 0


def find(context, target, signal):
    control_point = GUPnP.ControlPoint.new(context, target)
    found = []
    control_point.connect(signal, lambda _cp, proxy: found.append(proxy))
    control_point.set_active(True)
    return control_point, found


def events(seconds):
    context = context_or_fail()
    if context is None:
        return 1
    _control_point, found = find(context, SERVICE_TYPE, 'service-proxy-available')
    if not gupnp.wait_until(lambda: found, DISCOVERY_SECONDS):
        print('failed: no %s within %d s' % (SERVICE_TYPE, DISCOVERY_SECONDS), flush=True)
        return 1
    proxy = found[0]
    counts = {'events': 0, 'last': None, 'backwards': 0}

    def changed(_proxy, _name, value, _data=None):
        if counts['last'] is not None and value < counts['last']:
            counts['backwards'] += 1
        counts['last'] = value
        counts['events'] += 1

    proxy.add_notify('Counter', GObject.TYPE_UINT, changed, None)
    proxy.set_subscribed(True)
    if not gupnp.wait_until(lambda: counts['events'] > 0, DISCOVERY_SECONDS):
        print('failed: no initial event', flush=True)
        return 1
    before = counts['events']
    start = time.monotonic()
    gupnp.wait_until(lambda: False, seconds)
    elapsed = time.monotonic() - start
    got = counts['events'] - before
    print('events %d' % got)
    print('events_per_s %.0f' % (got / elapsed))
    proxy.set_subscribed(False)
    if counts['backwards']:
        print('failed: %d values out of order' % counts['backwards'], flush=True)
        return 1
    print('ok', flush=True)
    return 0


def listing(count, timeout):
    context = context_or_fail()
    if context is None:
        return 1
    rss_start = rss_kib()
    start = time.monotonic()
    _control_point, found = find(context, MANY_TYPE, 'device-proxy-available')
    udns = set()

    def all_listed():
        for proxy in found:
            udns.add(proxy.get_udn())
        del found[:]
        return len(udns) >= count

    done = gupnp.wait_until(all_listed, timeout)
    elapsed_ms = (time.monotonic() - start) * 1000
    print('listed %d' % len(udns))
    if done:
        print('list_all_ms %.0f' % elapsed_ms)
    if udns:
        print('rss_per_device_kib %.2f' % ((rss_kib() - rss_start) / len(udns)))
    if not done:
        print('failed: only %d of %d listed within %d s' % (len(udns), count, timeout), flush=True)
        return 1
    print('ok', flush=True)
    return 0


def main():
    mode = sys.argv[1]
    if mode == 'device':
        return device(sys.argv[2], int(sys.argv[3]))
    if mode == 'events':
        return events(int(sys.argv[2]))
    if mode == 'list':
        return listing(int(sys.argv[2]), int(sys.argv[3]))
    print('failed: unknown mode %s' % mode, flush=True)
    return 2


if __name__ == '__main__':
    gupnp.run(main, 'failed: ')
