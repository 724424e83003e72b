#ifndef HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVDEVICEC
#define HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVDEVICEC

/* C API of devices hosted by the application, on the library's device stack (start
 * it with KelvoLibraryStartDv or KelvoLibraryStartCombined first; a create before
 * that is reported and returns null).
 *
 * A plain device (DvDeviceCreate) has no network protocols and serves in-process
 * control points only. A standard device carries the network protocols; with a
 * resource callback it also serves the application's files below its resource URI,
 * "http://a.b.c.d:port/<udn>/resource/". There is no C function that embeds one
 * device in another.
 *
 * Attribute keys are "<protocol>.<name>", e.g. "Upnp.FriendlyName".
 *
 * Misuse (a null handle, an index out of range) is reported as an unhandled
 * exception; the function then returns null or 0. */

#include <Quintara/Export.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>

#include <stdint.h>

typedef void* DvDeviceC;
/* The Accept-Language tags of one resource request, valid during the callback. */
typedef void* DvResourceLanguageListC;

/* Writer functions handed to a resource callback, each taking the callback's writer
 * data. 0 on success, -1 when the write failed (the client has gone, for example):
 * the callback then returns non-zero. aTotalBytes 0: length not known in advance;
 * aMimeType may be null. */
typedef int32_t (*DvCallbackWriteResourceBegin)(void* aWriterData, uint32_t aTotalBytes, const char* aMimeType);
typedef int32_t (*DvCallbackWriteResource)(void* aWriterData, const uint8_t* aData, uint32_t aBytes);
typedef int32_t (*DvCallbackWriteResourceEnd)(void* aWriterData);

/* Serves the resource at aUriTail (the path below "<udn>/resource/"). Runs on HTTP
 * session threads, possibly several at once. aAdapter is the interface address
 * (network byte order) the request came in on. For a tail it has no resource for it
 * writes nothing and returns 0 (the client gets 404); otherwise begin, any number of
 * writes, end, and 0. A non-zero result fails the request: the connection is cut. */
typedef int32_t (*DvCallbackResourceManager)(void* aPtr, const char* aUriTail, uint32_t aAdapter,
                                              DvResourceLanguageListC aLanguageList, void* aWriterData,
                                              DvCallbackWriteResourceBegin aWriteBegin,
                                              DvCallbackWriteResource aWriteResource,
                                              DvCallbackWriteResourceEnd aWriteEnd);

KELVO_C_API DvDeviceC DvDeviceCreate(const char* aUdn);
KELVO_C_API DvDeviceC DvDeviceStandardCreateNoResources(const char* aUdn);
KELVO_C_API DvDeviceC DvDeviceStandardCreate(const char* aUdn, DvCallbackResourceManager aResourceManager, void* aPtr);
/* Disables the device, waits for resource writes in flight, then frees it and the
 * devices embedded in it; null is ignored. Called from an action callback of the
 * device it would wait for itself: it logs and leaves the device as it is. */
KELVO_C_API void DvDeviceDestroy(DvDeviceC aDevice);
/* NUL-terminated, owned by the device; "" for an empty UDN. */
KELVO_C_API const char* DvDeviceUdn(DvDeviceC aDevice);
/* The UDN's bytes and their count, owned by the device; null and 0 for an empty UDN. */
KELVO_C_API void DvDeviceGetUdn(DvDeviceC aDevice, const char** aUdn, uint32_t* aLen);
/* 1 when enabled, else 0. */
KELVO_C_API uint32_t DvDeviceEnabled(DvDeviceC aDevice);
KELVO_C_API void DvDeviceSetEnabled(DvDeviceC aDevice);
/* aCompleted(aPtr) runs once the device is fully disabled, on the thread that
 * completes it; aCompleted may be null. */
KELVO_C_API void DvDeviceSetDisabled(DvDeviceC aDevice, KelvoCallback aCompleted, void* aPtr);
/* *aValue null when unset; the text stays owned by the device. */
KELVO_C_API void DvDeviceGetAttribute(DvDeviceC aDevice, const char* aKey, const char** aValue);
KELVO_C_API void DvDeviceSetAttribute(DvDeviceC aDevice, const char* aKey, const char* aValue);
/* The resource URI on that adapter, NUL-terminated, freed with KelvoFree; null without
 * a resource callback or while the device is not served on the adapter. */
KELVO_C_API char* DvDeviceStandardResourceManagerUri(DvDeviceC aDevice, KelvoHandleNetworkAdapter aAdapter);
/* The same as bytes plus count (freed with KelvoFree); null and 0 when there is none. */
KELVO_C_API void DvDeviceStandardGetResourceManagerUri(DvDeviceC aDevice, KelvoHandleNetworkAdapter aAdapter,
                                                       char** aUri, uint32_t* aLen);

KELVO_C_API uint32_t DvResourceWriterLanguageCount(DvResourceLanguageListC aLanguageList);
/* The tag at aIndex, most preferred first; owned by the request. */
KELVO_C_API const char* DvResourceWriterLanguage(DvResourceLanguageListC aLanguageList, uint32_t aIndex);

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVDEVICEC */
