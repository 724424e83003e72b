#ifndef HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPDEVICEDVC
#define HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPDEVICEDVC

/* A control-point device over a device hosted by this process (see DvDeviceC.h):
 * proxies made on it reach the device's handlers and events directly, without any
 * network traffic. */

#include <Quintara/Export.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>

/* A device handle that carries one reference; release it with CpDeviceCRemoveRef.
 * Null (reported) for a null device or before the control point has started. */
KELVO_C_API CpDeviceC CpDeviceDvCreate(DvDeviceC aDevice);

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPDEVICEDVC */
