"""What the GUPnP 1.6 peer and bench scripts share: the bindings, a context on an
interface, bounded waits on the main loop, the main of a device script, and the exit.

The scripts sit four folders below Quintara/Net and find this module from there:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    '..', '..', '..', '..', 'Tests', 'Peer'))
"""

import os
import sys
import time

try:
    import gi
    gi.require_version('GLib', '2.0')
    gi.require_version('GObject', '2.0')
    gi.require_version('GSSDP', '1.6')
    gi.require_version('GUPnP', '1.6')
    from gi.repository import GLib, GObject, GSSDP, GUPnP
    _UNAVAILABLE = None
except (ImportError, ValueError) as error:
    GLib = GObject = GSSDP = GUPnP = None
    _UNAVAILABLE = str(error)

CONTEXT_ATTEMPTS = 3
# Long enough for the byebye messages to go out.
BYEBYE_MS = 500


def require(failed=''):
    """GLib, GObject, GSSDP and GUPnP. Without them, prints why after `failed` and exits 2."""
    if _UNAVAILABLE is not None:
        print('%sGUPnP 1.6 from Python is not available: %s' % (failed, _UNAVAILABLE), flush=True)
        sys.exit(2)
    return GLib, GObject, GSSDP, GUPnP


def new_context(interface):
    """A context on the interface, or None with each failed attempt printed. GUPnP now and
    then fails to bind the port it picked: another attempt does."""
    for attempt in range(1, CONTEXT_ATTEMPTS + 1):
        try:
            return GUPnP.Context.new_full(interface, None, 0, GSSDP.UDAVersion.VERSION_1_1)
        except GLib.Error as error:
            print('no GUPnP context on %s (attempt %d): %s' % (interface, attempt, error), flush=True)
        if attempt < CONTEXT_ATTEMPTS:
            time.sleep(0.2)
    return None


def wait_until(predicate, seconds):
    """Runs the main loop until the predicate holds or the time is up; the predicate then."""
    loop = GLib.MainLoop()
    deadline = time.monotonic() + seconds

    def poll():
        if predicate() or time.monotonic() >= deadline:
            loop.quit()
            return False
        return True

    if not predicate():
        GLib.timeout_add(10, poll)
        loop.run()
    return predicate()


def serve_device(description, service_type, connect):
    """The main of a device script run as SCRIPT DATA_DIR SECONDS [INTERFACE]: the root
    device that DATA_DIR/description describes, on INTERFACE ("lo" by default), with
    connect(service) hooking up the actions of its service of service_type. Prints
    "url LOCATION" once available, serves for SECONDS, then takes the device down again.
    Status 2 without a context."""
    data_dir, seconds = sys.argv[1], int(sys.argv[2])
    interface = sys.argv[3] if len(sys.argv) > 3 else 'lo'
    context = new_context(interface)
    if context is None:
        return 2
    device = GUPnP.RootDevice.new(context, description, data_dir)
    # Held while serving: the device keeps no reference of its own, and its actions go
    # unanswered once the service is gone.
    service = device.get_service(service_type)
    connect(service)
    device.set_available(True)
    print('url %s' % device.get_location(), flush=True)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()
    device.set_available(False)
    GLib.timeout_add(BYEBYE_MS, loop.quit)
    loop.run()
    return 0


def run(main, failed='FAILED '):
    """Ends the process with the status main returns; an exception main raises is printed
    after `failed`, with status 1. No teardown of GUPnP's objects, whose signal handlers
    would outlive main."""
    try:
        status = main()
    except Exception as error:  # the host reports whatever went wrong
        print('%s%s: %s' % (failed, type(error).__name__, error), flush=True)
        status = 1
    sys.stdout.flush()
    os._exit(status)
