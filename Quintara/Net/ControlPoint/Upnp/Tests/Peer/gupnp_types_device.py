#!/usr/bin/python3
"""A GUPnP 1.6 device whose one service takes and returns every argument type, for the
control point's interoperability tests.

Usage: gupnp_types_device.py DATA_DIR SECONDS [INTERFACE]

Serves DATA_DIR/peer-device.xml on INTERFACE ("lo" by default) and prints "url LOCATION"
once available; ends after SECONDS.
  Echo(Int i4, Uint ui4, Bool boolean, Text string, Data bin.base64) returns each input as
  IntOut, UintOut, BoolOut, TextOut and DataOut. Data is decoded and encoded again, so a
  control point that sent malformed Base64 gets fault 600 instead of its own text back.
  Fail(Code) answers with the UPnP fault Code, "Failed <on> purpose & more".
Exit status 2 when GUPnP cannot be used.
"""

import base64
import binascii
import os
import sys

sys.dont_write_bytecode = True  # no caches in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', 'Tests', 'Peer'))
import gupnp_common as gupnp  # noqa: E402

GLib, GObject, GSSDP, GUPnP = gupnp.require()

SERVICE_TYPE = 'urn:kelvo-org:service:Types:1'


def on_echo(_service, action):
    value = action.get_value('Int', GObject.TYPE_INT)
    number = action.get_value('Uint', GObject.TYPE_UINT)
    flag = action.get_value('Bool', GObject.TYPE_BOOLEAN)
    text = action.get_value('Text', GObject.TYPE_STRING) or ''
    # Read as text so that the Base64 the control point wrote is checked here.
    data = action.get_value('Data', GObject.TYPE_STRING) or ''
    try:
        raw = base64.b64decode(''.join(data.split()), validate=True)
    except (binascii.Error, ValueError):
        print('malformed Base64 %r' % data, flush=True)
        action.return_error(600, 'Malformed Base64')
        return
    print('echo %d %d %s %r %d bytes' % (value, number, flag, text, len(raw)), flush=True)
    action.set_value('IntOut', GObject.Value(GObject.TYPE_INT, value))
    action.set_value('UintOut', GObject.Value(GObject.TYPE_UINT, number))
    action.set_value('BoolOut', GObject.Value(GObject.TYPE_BOOLEAN, flag))
    action.set_value('TextOut', GObject.Value(GObject.TYPE_STRING, text))
    action.set_value('DataOut', GObject.Value(GObject.TYPE_STRING, base64.b64encode(raw).decode('ascii')))
    action.return_success()


def on_fail(_service, action):
    code = action.get_value('Code', GObject.TYPE_UINT)
    action.return_error(code, 'Failed <on> purpose & more')


def connect(service):
    service.connect('action-invoked::Echo', on_echo)
    service.connect('action-invoked::Fail', on_fail)


if __name__ == '__main__':
    gupnp.run(lambda: gupnp.serve_device('peer-device.xml', SERVICE_TYPE, connect))
