#!/usr/bin/python3
"""The bench service hosted by GUPnP 1.6 (for scripts/bench-device, not a test).

Usage: gupnp_device.py DATA_DIR SECONDS [INTERFACE]

Serves Data/bench-device.xml on INTERFACE ("lo" by default): Set(Value) stores Value in the evented Counter and
returns it as Result. Prints "url LOCATION" once serving and ends after SECONDS.
"""

import os
import sys

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', 'Tests', 'Peer'))
import gupnp_common as gupnp  # noqa: E402

GLib, GObject, GSSDP, GUPnP = gupnp.require()

SERVICE_TYPE = 'urn:kelvo-org:service:Bench:1'


def connect(service):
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


if __name__ == '__main__':
    gupnp.run(lambda: gupnp.serve_device('bench-device.xml', SERVICE_TYPE, connect))
