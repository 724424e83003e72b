#!/usr/bin/python3
"""A GUPnP control point that opens a device description by URL and checks, service by
service, what it introspects against the expectations of the test that hosts the device.

Usage: read_device.py DESCRIPTION_URL EXPECTED_JSON
Exit status 0 when everything matches; 1 on a mismatch; 2 when GUPnP cannot be used.
"""

import json
import os
import sys

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', 'Tests', 'Peer'))
import gupnp_common as gupnp  # noqa: E402

GLib, GObject, GSSDP, GUPnP = gupnp.require()

TIMEOUT_SECONDS = 20

# How GUPnP reports each UPnP data type.
GTYPE_NAMES = {
    'boolean': 'gboolean',
    'i4': 'gint',
    'ui4': 'guint',
    'string': 'gchararray',
    'bin.base64': 'GUPnPBinBase64',
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def value_of(value):
    """A GValue field as a plain Python value."""
    if isinstance(value, GObject.Value):
        return value.get_value()
    return value


def introspect(proxy):
    result = {}

    def done(source, async_result):
        try:
            result['introspection'] = source.introspect_finish(async_result)
        except GLib.Error as error:
            result['error'] = error

    proxy.introspect_async(None, done)
    if not gupnp.wait_until(lambda: result, TIMEOUT_SECONDS):
        result['error'] = 'timed out'
    if 'error' in result:
        raise RuntimeError('introspection of %s failed: %s' % (proxy.get_service_type(), result['error']))
    return result['introspection']


def check_service(proxy, expected):
    service_type = proxy.get_service_type()
    where = service_type
    check(proxy.get_id() == expected['serviceId'], '%s: serviceId %r' % (where, proxy.get_id()))
    introspection = introspect(proxy)
    actions = {action.name: action for action in introspection.list_actions()}
    check(sorted(actions) == sorted(a['name'] for a in expected['actions']),
          '%s: actions %r, expected %r' % (where, sorted(actions), [a['name'] for a in expected['actions']]))
    for action in expected['actions']:
        info = actions.get(action['name'])
        if info is None:
            continue
        got = []
        for argument in info.arguments:
            direction = 'in' if argument.direction == GUPnP.ServiceActionArgDirection.IN else 'out'
            got.append([argument.name, direction, argument.related_state_variable])
        check(got == action['arguments'],
              '%s: action %s arguments %r, expected %r' % (where, action['name'], got, action['arguments']))
    names = sorted(introspection.list_state_variable_names())
    check(names == sorted(expected['stateVariables']),
          '%s: state variables %r, expected %r' % (where, names, sorted(expected['stateVariables'])))
    for name, variable in expected['stateVariables'].items():
        info = introspection.get_state_variable(name)
        if info is None:
            continue
        what = '%s: state variable %s' % (where, name)
        check(info.send_events == variable['evented'], '%s: sendEvents %r' % (what, info.send_events))
        check(info.type.name == GTYPE_NAMES[variable['type']], '%s: type %s' % (what, info.type.name))
        allowed = sorted(info.allowed_values or [])
        check(allowed == sorted(variable.get('allowed', [])), '%s: allowed values %r' % (what, allowed))
        if 'minimum' in variable:
            got = [value_of(info.minimum), value_of(info.maximum), value_of(info.step)]
            expected_range = [variable['minimum'], variable['maximum'], variable['step']]
            check(got == expected_range, '%s: range %r, expected %r' % (what, got, expected_range))


def check_device(proxy, expected):
    where = expected['udn']
    check(proxy.get_udn() == 'uuid:' + expected['udn'], '%s: UDN %r' % (where, proxy.get_udn()))
    check(proxy.get_device_type() == expected['deviceType'], '%s: deviceType %r' % (where, proxy.get_device_type()))
    check(proxy.get_friendly_name() == expected['friendlyName'],
          '%s: friendlyName %r' % (where, proxy.get_friendly_name()))
    services = {service.get_service_type(): service for service in proxy.list_services()}
    check(sorted(services) == sorted(s['serviceType'] for s in expected['services']),
          '%s: services %r' % (where, sorted(services)))
    for service in expected['services']:
        if service['serviceType'] in services:
            check_service(services[service['serviceType']], service)
    devices = {device.get_udn(): device for device in proxy.list_devices()}
    check(sorted(devices) == sorted('uuid:' + d['udn'] for d in expected['devices']),
          '%s: embedded devices %r' % (where, sorted(devices)))
    for device in expected['devices']:
        if 'uuid:' + device['udn'] in devices:
            check_device(devices['uuid:' + device['udn']], device)


def device_proxy(context, url, udn):
    """A device proxy that GUPnP builds from the description at the URL. GUPnP makes
    proxies from discovery only, so this process announces the URL itself (the device
    side has no announcements of its own yet) and lets a control point find it."""
    client = context  # a GUPnP context is a GSSDP client
    group = GSSDP.ResourceGroup.new(client)
    group.add_resource_simple('upnp:rootdevice', 'uuid:%s::upnp:rootdevice' % udn, url)
    group.set_available(True)
    control_point = GUPnP.ControlPoint.new(context, 'upnp:rootdevice')
    found = {}

    def available(_control_point, proxy):
        if proxy.get_udn() == 'uuid:' + udn:
            found['proxy'] = proxy

    control_point.connect('device-proxy-available', available)
    control_point.set_active(True)
    if not gupnp.wait_until(lambda: 'proxy' in found, TIMEOUT_SECONDS):
        raise RuntimeError('no device proxy for %s within %d s' % (url, TIMEOUT_SECONDS))
    # Kept alive with the proxy: the control point owns it.
    found['proxy'].keep = (group, control_point)
    return found['proxy']


def main():
    url, expected_path = sys.argv[1], sys.argv[2]
    with open(expected_path) as f:
        expected = json.load(f)
    context = gupnp.new_context('lo')
    if context is None:
        return 2
    proxy = device_proxy(context, url, expected['udn'])
    check_device(proxy, expected)
    for failure in failures:
        print('MISMATCH ' + failure)
    if failures:
        return 1
    print('OK')
    return 0


if __name__ == '__main__':
    gupnp.run(main)
