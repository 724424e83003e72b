#!/usr/bin/python3
"""A GUPnP 1.6 control point that finds one device and uses one of its services
as a test describes it in a JSON file.

Usage: gupnp_control_point.py search|announce TARGET PLAN_JSON [INTERFACE]

search:   the device is already up; it must be found through a search response.
announce: the control point first searches while the device is still down, then prints
          "READY"; the host then enables the device, which must be found through its
          alive announcements.
TARGET is the search target of the control point (upnp:rootdevice, a device type, ...);
INTERFACE the network interface it uses, "lo" by default.

The plan:
  {"udn": "...", "serviceType": "urn:...",
   "actions": [{"name": "A", "in": [[name, type, value], ...],
                "out": [[name, type, value], ...]} or {..., "fault": code}, ...],
   "events": {"variable": "V", "type": "ui4", "initial": 0,
              "action": "SetV", "argument": "Value", "values": [1, 2, ...],
              "others": [[name, type, initial value], ...]}}
Types are the UPnP ones: boolean, i4, ui4, string, bin.base64 (values of the last as
Base64 text). Every action is called and its outputs or fault checked; then the control
point subscribes, expects the initial value, sets the values through the action and
expects them to arrive in order; then it unsubscribes, prints "AWAIT-BYEBYE" and expects
the device to go away (the host disables it on that line).

Exit status 0 when everything holds, 1 on a failure, 2 when GUPnP cannot be used. Every
wait is bounded.
"""

import base64
import binascii
import json
import os
import sys

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', 'Tests', 'Peer'))
import gupnp_common as gupnp  # noqa: E402

GLib, GObject, GSSDP, GUPnP = gupnp.require()

DISCOVERY_SECONDS = 20
CALL_SECONDS = 10
EVENT_SECONDS = 10
INITIAL_SECONDS = 1.5
INITIAL_ATTEMPTS = 10
BYEBYE_SECONDS = 20
# The control point's own searches at activation are over by then.
SEARCH_BURST_SECONDS = 3

GTYPES = {
    'boolean': GObject.TYPE_BOOLEAN,
    'i4': GObject.TYPE_INT,
    'ui4': GObject.TYPE_UINT,
    'string': GObject.TYPE_STRING,
    # Read and written as text, so that the Base64 itself is checked.
    'bin.base64': GObject.TYPE_STRING,
}

failures = []


def report(line):
    print(line, flush=True)


def check(condition, message):
    if not condition:
        failures.append(message)
        report('MISMATCH ' + message)
    return condition


def gvalue(kind, value):
    if kind == 'bin.base64':
        return GObject.Value(GObject.TYPE_STRING, value)
    return GObject.Value(GTYPES[kind], value)


def same(kind, got, expected):
    if kind == 'bin.base64':
        try:
            return base64.b64decode(''.join((got or '').split()), validate=True) == base64.b64decode(expected)
        except (binascii.Error, ValueError):
            return False
    if kind == 'string':
        return (got or '') == expected
    return got == expected


def call(proxy, name, inputs):
    """Calls the action; its finished GUPnP.ServiceProxyAction, or raises GLib.Error."""
    action = GUPnP.ServiceProxyAction.new_from_list(name, [i[0] for i in inputs],
                                                    [gvalue(i[1], i[2]) for i in inputs])
    result = {}

    def done(source, async_result):
        try:
            result['action'] = source.call_action_finish(async_result)
        except GLib.Error as error:
            result['error'] = error

    proxy.call_action_async(action, None, done)
    if not gupnp.wait_until(lambda: result, CALL_SECONDS):
        raise RuntimeError('no answer to %s within %d s' % (name, CALL_SECONDS))
    if 'error' in result:
        raise result['error']
    return result['action']


def run_action(proxy, plan):
    name = plan['name']
    outputs = plan.get('out', [])
    try:
        action = call(proxy, name, plan.get('in', []))
        ok, values = action.get_result_list([o[0] for o in outputs], [GTYPES[o[1]] for o in outputs])
    except GLib.Error as error:
        if 'fault' in plan:
            good = check(error.code == plan['fault'],
                         'action %s: fault %d (%s), expected %d' % (name, error.code, error.message, plan['fault']))
            if good:
                report('action %s: fault %d as expected' % (name, error.code))
        else:
            check(False, 'action %s: failed with %s %d (%s)' % (name, error.domain, error.code, error.message))
        return
    if not check('fault' not in plan, 'action %s: succeeded, expected fault %s' % (name, plan.get('fault'))):
        return
    if not check(ok, 'action %s: no result' % name):
        return
    good = True
    for (out_name, kind, expected), got in zip(outputs, values):
        good = check(same(kind, got, expected),
                     'action %s: output %s is %r, expected %r' % (name, out_name, got, expected)) and good
    if good:
        report('action %s: outputs as expected' % name)


def run_events(proxy, plan):
    variable = plan['variable']
    received = []
    lost = []

    def changed(_proxy, _variable, value, _data=None):
        received.append(value.get_value() if isinstance(value, GObject.Value) else value)

    proxy.add_notify(variable, GTYPES[plan['type']], changed, None)
    # Evented variables that only need their initial value checked.
    others = {}
    for name, kind, _value in plan.get('others', []):
        proxy.add_notify(name, GTYPES[kind], lambda _p, n, value, _d=None: others.setdefault(n, value), None)
    proxy.connect('subscription-lost', lambda _proxy, error: lost.append(error))
    # GUPnP 1.6 answers 200 to, and drops, a NOTIFY that it reads before it has taken in
    # the SUBSCRIBE response, however soon after the response the NOTIFY was sent: a fresh
    # subscription then gets a fresh initial event.
    for attempt in range(1, INITIAL_ATTEMPTS + 1):
        proxy.set_subscribed(True)
        if gupnp.wait_until(lambda: received or lost, INITIAL_SECONDS):
            break
        report('no initial event on subscription %d: subscribing again' % attempt)
        proxy.set_subscribed(False)
        gupnp.wait_until(lambda: False, 0.2)
    if not check(received or lost, 'no initial event for %s on %d subscriptions' % (variable, INITIAL_ATTEMPTS)):
        return
    check(not lost, 'subscription lost: %s' % (lost[0] if lost else ''))
    check(received[0] == plan['initial'], 'initial %s %r, expected %r' % (variable, received[0], plan['initial']))
    for name, kind, value in plan.get('others', []):
        check(gupnp.wait_until(lambda: name in others, EVENT_SECONDS) and same(kind, others[name], value),
              'initial %s %r, expected %r' % (name, others.get(name), value))
    values = plan['values']
    # The first changes one at a time, each awaited; the rest at once, so that several may
    # come as one event.
    for index, value in enumerate(values):
        call(proxy, plan['action'], [[plan['argument'], plan['type'], value]])
        if index < 2:
            check(gupnp.wait_until(lambda: received[-1] == value or lost, EVENT_SECONDS),
                  'no event with %s %r within %d s' % (variable, value, EVENT_SECONDS))
    check(gupnp.wait_until(lambda: received[-1] == values[-1] or lost, EVENT_SECONDS),
          'last value %r of %s never arrived: %r' % (values[-1], variable, received))
    check(not lost, 'subscription lost: %s' % (lost[0] if lost else ''))
    later = received[1:]
    check(all(a < b for a, b in zip(later, later[1:])) and all(v in values for v in later),
          'values of %s out of order or unknown: %r' % (variable, received))
    if not failures:
        report('events %s: %s' % (variable, ' '.join(str(v) for v in received)))
    proxy.set_subscribed(False)


def main():
    mode, target, plan_path = sys.argv[1], sys.argv[2], sys.argv[3]
    interface = sys.argv[4] if len(sys.argv) > 4 else 'lo'
    with open(plan_path, encoding='utf-8') as f:
        plan = json.load(f)
    udn = 'uuid:' + plan['udn']
    context = gupnp.new_context(interface)
    if context is None:
        return 2

    # What reached the control point from the device, in order: announcements (NTS) and
    # search responses (ST).
    heard = []

    def message(_client, _address, _port, _type, headers):
        usn = headers.get_one('USN') or ''
        if usn.split('::')[0] != udn:
            return
        nts = headers.get_one('NTS')
        if nts is not None:
            heard.append(nts)
        elif headers.get_one('ST') is not None:
            heard.append('response')

    context.connect('message-received', message)
    control_point = GUPnP.ControlPoint.new(context, target)
    found = {}
    gone = []

    def available(_control_point, proxy):
        if proxy.get_udn() == udn and 'proxy' not in found:
            found['proxy'] = proxy
            found['heard'] = list(heard)

    def unavailable(_control_point, proxy):
        if proxy.get_udn() == udn:
            gone.append(proxy)

    control_point.connect('device-proxy-available', available)
    control_point.connect('device-proxy-unavailable', unavailable)
    control_point.set_active(True)
    if mode == 'announce':
        gupnp.wait_until(lambda: False, SEARCH_BURST_SECONDS)
        if not check('proxy' not in found and not heard, 'the device answered before it was enabled: %r' % heard):
            return 1
        report('READY')
    if not gupnp.wait_until(lambda: 'proxy' in found, DISCOVERY_SECONDS):
        check(False, 'no device %s for target %s within %d s (heard %r)' % (udn, target, DISCOVERY_SECONDS, heard))
        return 1
    before = found['heard']
    if mode == 'search':
        check('response' in before, 'found %s without a search response: %r' % (udn, before))
    else:
        check('ssdp:alive' in before and 'response' not in before,
              'found %s not through announcements alone: %r' % (udn, before))
    report('found %s by %s (%s)' % (udn, mode, ' '.join(before)))

    device = found['proxy']
    services = {s.get_service_type(): s for s in device.list_services()}
    proxy = services.get(plan['serviceType'])
    if not check(proxy is not None, 'no service %s in %r' % (plan['serviceType'], sorted(services))):
        return 1
    for action in plan.get('actions', []):
        run_action(proxy, action)
    if 'events' in plan:
        run_events(proxy, plan['events'])

    report('AWAIT-BYEBYE')
    if check(gupnp.wait_until(lambda: gone, BYEBYE_SECONDS),
             'device %s still there %d s later' % (udn, BYEBYE_SECONDS)):
        check('ssdp:byebye' in heard, 'gone without a byebye: %r' % heard[-5:])
        report('byebye seen')
    if failures:
        return 1
    report('OK')
    return 0


if __name__ == '__main__':
    gupnp.run(main)
