#ifndef HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPDEVICEC
#define HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPDEVICEC

/* C API of control-point devices and device lists, on the library's control point
 * stack (start it with KelvoLibraryStartCp or KelvoLibraryStartCombined first; a list
 * created before that is reported and null is returned).
 *
 * A device handle passed to a list callback is valid for that call only; to keep it,
 * take a reference with CpDeviceCAddRef and drop it later with CpDeviceCRemoveRef.
 * The added and removed callbacks of every list run one at a time on the library's
 * device list thread; a callback may destroy any list, its own included, and no
 * callback of a destroyed list follows.
 *
 * Misuse (a null handle where one is needed) is reported as an unhandled exception;
 * the function then returns null or 0. */

#include <Quintara/Export.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>

#include <stdint.h>

typedef void* CpDeviceC;
typedef void* HandleCpDeviceList;

typedef void (*KelvoCallbackDevice)(void* aPtr, CpDeviceC aDevice);

/* NUL-terminated, owned by the device. */
KELVO_C_API const char* CpDeviceCUdn(CpDeviceC aDevice);
/* The UDN's bytes and their count, owned by the device; null and 0 for an empty UDN. */
KELVO_C_API void CpDeviceCGetUdn(CpDeviceC aDevice, const char** aUdn, uint32_t* aLen);
KELVO_C_API void CpDeviceCAddRef(CpDeviceC aDevice);
KELVO_C_API void CpDeviceCRemoveRef(CpDeviceC aDevice);
/* 1 and *aValue set to a NUL-terminated copy (release it with KelvoFree) when the
 * device knows aKey ("Upnp.FriendlyName", ...); otherwise 0 and *aValue untouched. */
KELVO_C_API uint32_t CpDeviceCGetAttribute(CpDeviceC aDevice, const char* aKey, char** aValue);

/* Each returns a started list, or null on failure. Texts are copied. */
KELVO_C_API HandleCpDeviceList CpDeviceListCreateUpnpAll(KelvoCallbackDevice aAdded, void* aPtrAdded,
                                                         KelvoCallbackDevice aRemoved, void* aPtrRemoved);
KELVO_C_API HandleCpDeviceList CpDeviceListCreateUpnpRoot(KelvoCallbackDevice aAdded, void* aPtrAdded,
                                                          KelvoCallbackDevice aRemoved, void* aPtrRemoved);
/* aUuid without "uuid:". */
KELVO_C_API HandleCpDeviceList CpDeviceListCreateUpnpUuid(const char* aUuid,
                                                          KelvoCallbackDevice aAdded, void* aPtrAdded,
                                                          KelvoCallbackDevice aRemoved, void* aPtrRemoved);
/* aDomain dotted ("upnp.org"); devices of version aVersion or later. */
KELVO_C_API HandleCpDeviceList CpDeviceListCreateUpnpDeviceType(const char* aDomain, const char* aType, uint32_t aVersion,
                                                                KelvoCallbackDevice aAdded, void* aPtrAdded,
                                                                KelvoCallbackDevice aRemoved, void* aPtrRemoved);
KELVO_C_API HandleCpDeviceList CpDeviceListCreateUpnpServiceType(const char* aDomain, const char* aType, uint32_t aVersion,
                                                                 KelvoCallbackDevice aAdded, void* aPtrAdded,
                                                                 KelvoCallbackDevice aRemoved, void* aPtrRemoved);
/* Reports no removals. From a list callback it returns at once; elsewhere once no
 * callback of the list runs. Null is ignored. */
KELVO_C_API void CpDeviceListDestroy(HandleCpDeviceList aList);
/* Searches again; devices no longer seen are removed. */
KELVO_C_API void CpDeviceListRefresh(HandleCpDeviceList aList);

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPDEVICEC */
