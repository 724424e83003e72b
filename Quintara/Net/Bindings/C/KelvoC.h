#ifndef HEADER_QUINTARA_NET_BINDINGS_C_KELVOC
#define HEADER_QUINTARA_NET_BINDINGS_C_KELVOC

/* C API of the library frame: initialisation parameters and network adapters.
 * Handles are opaque pointers. No function lets an error unwind into the caller:
 * a failure is reported (to the fatal-error handler of the running library, or to
 * standard error when the library is not initialised) and the function returns 0,
 * null or leaves the value unchanged. Subnets and addresses are IPv4 values in
 * network byte order. */

#include <Quintara/Export.h>

#include <stdint.h>

typedef void* KelvoHandleInitParams;
typedef void* KelvoHandleNetworkAdapter;
typedef void* KelvoHandleAsync;

/* Every callback receives the user pointer given with it first. A null callback
 * is never called, whatever its user pointer. */
typedef void (*KelvoCallback)(void* aPtr);
typedef void (*KelvoCallbackMsg)(void* aPtr, const char* aMsg);
typedef void (*KelvoCallbackAsync)(void* aPtr, KelvoHandleAsync aAsync);
typedef void (*KelvoCallbackNetworkAdapter)(void* aPtr, KelvoHandleNetworkAdapter aAdapter);
typedef void (*KelvoCallbackFreeExternal)(void* aPtr);

/* Initialisation parameters. A record handed to a successful library
 * initialisation belongs to the library; otherwise destroy it. A setter whose
 * value is refused reports it and keeps the old value. */
KELVO_C_API KelvoHandleInitParams KelvoInitParamsCreate(void);
KELVO_C_API void KelvoInitParamsDestroy(KelvoHandleInitParams aParams);

KELVO_C_API void KelvoInitParamsSetLogOutput(KelvoHandleInitParams aParams, KelvoCallbackMsg aCallback, void* aPtr);
/* A null callback is refused: the record always has a fatal-error handler. */
KELVO_C_API void KelvoInitParamsSetFatalErrorHandler(KelvoHandleInitParams aParams, KelvoCallbackMsg aCallback, void* aPtr);
KELVO_C_API void KelvoInitParamsSetAsyncBeginHandler(KelvoHandleInitParams aParams, KelvoCallbackAsync aCallback, void* aPtr);
KELVO_C_API void KelvoInitParamsSetAsyncEndHandler(KelvoHandleInitParams aParams, KelvoCallbackAsync aCallback, void* aPtr);
KELVO_C_API void KelvoInitParamsSetAsyncErrorHandler(KelvoHandleInitParams aParams, KelvoCallbackAsync aCallback, void* aPtr);
KELVO_C_API void KelvoInitParamsSetSubnetListChangedListener(KelvoHandleInitParams aParams, KelvoCallback aCallback, void* aPtr);
KELVO_C_API void KelvoInitParamsSetSubnetAddedListener(KelvoHandleInitParams aParams, KelvoCallbackNetworkAdapter aCallback, void* aPtr);
KELVO_C_API void KelvoInitParamsSetSubnetRemovedListener(KelvoHandleInitParams aParams, KelvoCallbackNetworkAdapter aCallback, void* aPtr);
KELVO_C_API void KelvoInitParamsSetNetworkAdapterChangedListener(KelvoHandleInitParams aParams, KelvoCallbackNetworkAdapter aCallback, void* aPtr);
KELVO_C_API void KelvoInitParamsSetThreadExitHandler(KelvoHandleInitParams aParams, KelvoCallback aCallback, void* aPtr);

/* Non-zero. */
KELVO_C_API void KelvoInitParamsSetTcpConnectTimeout(KelvoHandleInitParams aParams, uint32_t aTimeoutMs);
/* 1 to 5. */
KELVO_C_API void KelvoInitParamsSetMsearchTime(KelvoHandleInitParams aParams, uint32_t aSecs);
/* Non-zero, as are all counts and times below unless stated otherwise. */
KELVO_C_API void KelvoInitParamsSetMsearchTtl(KelvoHandleInitParams aParams, uint32_t aTtl);
KELVO_C_API void KelvoInitParamsSetNumEventSessionThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads);
KELVO_C_API void KelvoInitParamsSetNumXmlFetcherThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads);
KELVO_C_API void KelvoInitParamsSetNumActionInvokerThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads);
KELVO_C_API void KelvoInitParamsSetNumInvocations(KelvoHandleInitParams aParams, uint32_t aNumInvocations);
KELVO_C_API void KelvoInitParamsSetNumSubscriberThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads);
KELVO_C_API void KelvoInitParamsSetInvocationTimeout(KelvoHandleInitParams aParams, uint32_t aTimeoutMs);
KELVO_C_API void KelvoInitParamsSetSubscriptionDuration(KelvoHandleInitParams aParams, uint32_t aDurationSecs);
KELVO_C_API void KelvoInitParamsSetPendingSubscriptionTimeout(KelvoHandleInitParams aParams, uint32_t aTimeoutMs);
/* Null restores the C library's free. */
KELVO_C_API void KelvoInitParamsSetFreeExternalCallback(KelvoHandleInitParams aParams, KelvoCallbackFreeExternal aCallback);
/* Use the loopback adapter only; or list it beside the others. The last call wins. */
KELVO_C_API void KelvoInitParamsSetUseLoopbackNetworkAdapter(KelvoHandleInitParams aParams);
KELVO_C_API void KelvoInitParamsSetIncludeLoopbackNetworkAdapter(KelvoHandleInitParams aParams);
/* 1 to 8589934 seconds. */
KELVO_C_API void KelvoInitParamsSetDvMaxUpdateTime(KelvoHandleInitParams aParams, uint32_t aSecs);
KELVO_C_API void KelvoInitParamsSetDvNumServerThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads);
KELVO_C_API void KelvoInitParamsSetDvNumPublisherThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads);
/* 0 means no WebSocket server. */
KELVO_C_API void KelvoInitParamsSetDvNumWebSocketThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads);
/* Ports: 0 lets the system choose. */
KELVO_C_API void KelvoInitParamsSetCpUpnpEventServerPort(KelvoHandleInitParams aParams, uint32_t aPort);
KELVO_C_API void KelvoInitParamsSetDvUpnpServerPort(KelvoHandleInitParams aParams, uint32_t aPort);
KELVO_C_API void KelvoInitParamsSetDvWebSocketPort(KelvoHandleInitParams aParams, uint32_t aPort);
/* Any non-zero value is true. */
KELVO_C_API void KelvoInitParamsSetHostUdpIsLowQuality(KelvoHandleInitParams aParams, uint32_t aLowQuality);
/* Enables mDNS under the host name (copied; null is taken as empty); the cache is
 * on only when the low byte of aEnableMdnsCache is 1. */
KELVO_C_API void KelvoInitParamsSetDvEnableBonjour(KelvoHandleInitParams aParams, const char* aHostName, uint32_t aEnableMdnsCache);
/* Copied; null is taken as empty. */
KELVO_C_API void KelvoInitParamsSetHttpUserAgent(KelvoHandleInitParams aParams, const char* aUserAgent);

KELVO_C_API uint32_t KelvoInitParamsTcpConnectTimeoutMs(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsMsearchTimeSecs(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsMsearchTtl(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsNumEventSessionThreads(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsNumXmlFetcherThreads(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsNumActionInvokerThreads(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsNumInvocations(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsNumSubscriberThreads(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsInvocationTimeoutMs(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsSubscriptionDurationSecs(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsPendingSubscriptionTimeoutMs(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvMaxUpdateTimeSecs(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvNumServerThreads(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvNumPublisherThreads(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvNumWebSocketThreads(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsCpUpnpEventServerPort(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvUpnpServerPort(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvWebSocketPort(KelvoHandleInitParams aParams);
/* 1 or 0. */
KELVO_C_API uint32_t KelvoInitParamsIsHostUdpLowQuality(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvIsBonjourEnabled(KelvoHandleInitParams aParams);

/* Network adapters: one IPv4 address of one interface, reference counted. Each
 * reference is held under a cookie, a text naming its holder, which the library
 * copies; remove a reference with the cookie it was taken with. */
KELVO_C_API uint32_t KelvoNetworkAdapterAddress(KelvoHandleNetworkAdapter aAdapter);
KELVO_C_API uint32_t KelvoNetworkAdapterSubnet(KelvoHandleNetworkAdapter aAdapter);
KELVO_C_API uint32_t KelvoNetworkAdapterMask(KelvoHandleNetworkAdapter aAdapter);
/* Owned by the adapter: valid while the caller holds a reference. */
KELVO_C_API const char* KelvoNetworkAdapterName(KelvoHandleNetworkAdapter aAdapter);
/* "192.168.1.20 (eth0)" in new memory; release it with KelvoFree. */
KELVO_C_API char* KelvoNetworkAdapterFullName(KelvoHandleNetworkAdapter aAdapter);
KELVO_C_API void KelvoNetworkAdapterAddRef(KelvoHandleNetworkAdapter aAdapter, const char* aCookie);
KELVO_C_API void KelvoNetworkAdapterRemoveRef(KelvoHandleNetworkAdapter aAdapter, const char* aCookie);

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_KELVOC */
