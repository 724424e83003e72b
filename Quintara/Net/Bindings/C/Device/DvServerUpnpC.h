#ifndef HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVSERVERUPNPC
#define HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVSERVERUPNPC

/* Stand-alone UPnP servers: HTTP servers of the application's own, each listening on
 * every served adapter on a port the system chooses, that serve the devices attached
 * to them instead of the device stack's shared server. Start the device stack
 * (KelvoLibraryStartDv or KelvoLibraryStartCombined) first.
 *
 * A server must outlive the devices attached to it: destroy the devices first.
 * Misuse (a null handle, destroying a server that devices still use) is reported as
 * an unhandled exception and leaves everything as it was. */

#include <Quintara/Export.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>

typedef void* DvServerUpnpC;

/* A new server; null (and a log line) before the device stack has started. */
KELVO_C_API DvServerUpnpC DvServerUpnpCreate(void);
/* Closes the server's listeners and sessions and frees it; null is ignored. */
KELVO_C_API void DvServerUpnpDestroy(DvServerUpnpC aServer);
/* The device (and the devices embedded in it) uses this server for its URLs from its
 * next enable on; a device already enabled keeps its URLs until then. */
KELVO_C_API void DvServerUpnpAddDevice(DvServerUpnpC aServer, DvDeviceC aDevice);

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVSERVERUPNPC */
