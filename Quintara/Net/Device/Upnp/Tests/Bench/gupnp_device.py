#!/usr/bin/python3
"""The bench service hosted by GUPnP 1.6 (for scripts/bench-device, not a test).

Usage: gupnp_device.py DATA_DIR SECONDS [INTERFACE]

Serves Data/bench-device.xml on INTERFACE ("lo" by default): Set(Value) stores Value in the evented Counter and
returns it as Result. Prints "url LOCATION" once serving and ends after SECONDS.
"""

import sys

import gi
gi.require_version('GLib', '2.0')
gi.require_version('GObject', '2.0')
gi.require_version('GSSDP', '1.6')
gi.require_version('GUPnP', '1.6')
from gi.repository import GLib, GObject, GSSDP, GUPnP

SERVICE_TYPE = 'urn:kelvo-org:service:Bench:1'


def main():
    data_dir, seconds = sys.argv[1], int(sys.argv[2])
    interface = sys.argv[3] if len(sys.argv) > 3 else 'lo'
    context = GUPnP.Context.new_full(interface, None, 0, GSSDP.UDAVersion.VERSION_1_1)
    device = GUPnP.RootDevice.new(context, 'bench-device.xml', data_dir)
    service = device.get_service(SERVICE_TYPE)
    state = {'counter': 0}

    def on_set(svc, action):
        value = action.get_value('Value', GObject.TYPE_INT)
        result = GObject.Value(GObject.TYPE_INT, value)
        action.set_value('Result', result)
        action.return_success()
        counter = value & 0xffffffff
        if counter != state['counter']:
            state['counter'] = counter
            svc.notify_value('Counter', GObject.Value(GObject.TYPE_UINT, counter))

    service.connect('action-invoked::Set', on_set)
    device.set_available(True)
    print('url %s' % device.get_location(), flush=True)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()
    # Long enough for the byebye messages to go out.
    device.set_available(False)
    GLib.timeout_add(500, loop.quit)
    loop.run()
    return 0


if __name__ == '__main__':
    sys.exit(main())
