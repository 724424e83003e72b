#ifndef HEADER_QUINTARA_NET_BINDINGS_C_KELVOC
#define HEADER_QUINTARA_NET_BINDINGS_C_KELVOC

/* C API of the library frame: initialisation parameters, library start and stop,
 * network adapters and subnet lists, debug levels and memory release.
 * Handles are opaque pointers. No function lets an error unwind into the caller:
 * a failure is reported (to the fatal-error handler of the running library, or to
 * standard error when the library is not initialised) and the function returns 0,
 * null or leaves the value unchanged. Subnets and addresses are IPv4 values in
 * network byte order. */

#include <Quintara/Export.h>

#include <stdint.h>

typedef void* KelvoHandleInitParams;
typedef void* KelvoHandleNetworkAdapter;
typedef void* KelvoHandleNetworkAdapterList;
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
/* The largest response body the control point reads from a device (default 4 MiB). */
KELVO_C_API void KelvoInitParamsSetCpMaxBodyBytes(KelvoHandleInitParams aParams, uint32_t aBytes);
KELVO_C_API void KelvoInitParamsSetCpMaxListedDevices(KelvoHandleInitParams aParams, uint32_t aDevices);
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
/* Search response runs in progress at once, whoever searched; default 64. */
KELVO_C_API void KelvoInitParamsSetDvMsearchResponseLimit(KelvoHandleInitParams aParams, uint32_t aRuns);
/* GENA subscriptions at once to one service (default 1024) and from one subscriber
 * address (default 256); non-zero. A SUBSCRIBE over either is answered 500. */
KELVO_C_API void KelvoInitParamsSetDvMaxSubscriptionsPerService(KelvoHandleInitParams aParams, uint32_t aCount);
KELVO_C_API void KelvoInitParamsSetDvMaxSubscriptionsPerSubscriber(KelvoHandleInitParams aParams, uint32_t aCount);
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
KELVO_C_API uint32_t KelvoInitParamsCpMaxBodyBytes(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsCpMaxListedDevices(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsSubscriptionDurationSecs(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsPendingSubscriptionTimeoutMs(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvMaxUpdateTimeSecs(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvNumServerThreads(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvNumPublisherThreads(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvNumWebSocketThreads(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsCpUpnpEventServerPort(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvUpnpServerPort(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvWebSocketPort(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvMsearchResponseLimit(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvMaxSubscriptionsPerService(KelvoHandleInitParams aParams);
KELVO_C_API uint32_t KelvoInitParamsDvMaxSubscriptionsPerSubscriber(KelvoHandleInitParams aParams);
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

/* Library start and stop. Initialise, start and close are called from one thread,
 * never concurrently with each other or with other library calls.
 *
 * 0 on success, from when on the library owns the params (do not destroy them).
 * -1 when the library is already initialised, the handle is null or initialisation
 * failed: then no library thread is left running and the params are still the
 * caller's, to destroy or to use again. */
KELVO_C_API int32_t KelvoLibraryInitialise(KelvoHandleInitParams aParams);
/* Only what the toolkit needs, no networking: 0 or -1 as above, but the params
 * always stay with the caller, who may destroy them straight away. */
KELVO_C_API int32_t KelvoLibraryInitialiseMinimal(KelvoHandleInitParams aParams);
/* Destroys everything the library made, stacks included; does nothing when not
 * initialised. The library may be initialised again afterwards. Objects still held
 * (adapters, lists) are reported to the fatal-error handler as leaks. */
KELVO_C_API void KelvoLibraryClose(void);
/* Start the control point on a subnet, the device stack, or both: 0 success,
 * 1 out of memory, 2 any other failure (also: not initialised by
 * KelvoLibraryInitialise, or that stack already started), 3 a network address in
 * use. When the combined start fails in the device stack the control point stays
 * started; KelvoLibraryStartDv may then be retried. */
KELVO_C_API int32_t KelvoLibraryStartCp(uint32_t aSubnet);
KELVO_C_API int32_t KelvoLibraryStartDv(void);
KELVO_C_API int32_t KelvoLibraryStartCombined(uint32_t aSubnet);
/* Tell the library the host is suspending or has resumed; ignored when not initialised. */
KELVO_C_API void KelvoLibraryNotifySuspended(void);
KELVO_C_API void KelvoLibraryNotifyResumed(void);
/* Renews every control-point subscription; without a started control point the
 * call is reported as a failure and does nothing. */
KELVO_C_API void KelvoLibraryRenewSubscriptions(void);
/* Replaces the User-Agent of HTTP requests; 128 bytes or more, or null, is ignored.
 * Reported as a failure when the library is not initialised. */
KELVO_C_API void KelvoLibrarySetHttpUserAgent(const char* aUserAgent);

/* Subnets (one adapter per subnet) and all adapters, as lists that hold a reference
 * to each element until destroyed. Null (or 0) before KelvoLibraryInitialise, after
 * KelvoLibraryInitialiseMinimal and after close. The ...At functions add no
 * reference and give null for an index at or beyond the size. Destroying null does
 * nothing. */
KELVO_C_API KelvoHandleNetworkAdapterList KelvoSubnetListCreate(void);
KELVO_C_API uint32_t KelvoSubnetListSize(KelvoHandleNetworkAdapterList aList);
KELVO_C_API KelvoHandleNetworkAdapter KelvoSubnetAt(KelvoHandleNetworkAdapterList aList, uint32_t aIndex);
KELVO_C_API void KelvoSubnetListDestroy(KelvoHandleNetworkAdapterList aList);
KELVO_C_API KelvoHandleNetworkAdapterList KelvoNetworkAdapterListCreate(void);
KELVO_C_API uint32_t KelvoNetworkAdapterListSize(KelvoHandleNetworkAdapterList aList);
KELVO_C_API KelvoHandleNetworkAdapter KelvoNetworkAdapterAt(KelvoHandleNetworkAdapterList aList, uint32_t aIndex);
KELVO_C_API void KelvoNetworkAdapterListDestroy(KelvoHandleNetworkAdapterList aList);
/* Chooses the adapter of that subnet as the current one. */
KELVO_C_API void KelvoSetCurrentSubnet(uint32_t aSubnet);
/* The current adapter with a reference under the cookie (copied), or null; release
 * it with KelvoNetworkAdapterRemoveRef(adapter, the same cookie text). */
KELVO_C_API KelvoHandleNetworkAdapter KelvoCurrentSubnetAdapter(const char* aCookie);
/* Re-reads the host's adapters now. */
KELVO_C_API void KelvoRefreshNetworkAdapterList(void);

/* Memory, diagnostics and the process. */
/* Releases memory that a function of the library returned (names, strings, binary data). */
KELVO_C_API void KelvoFree(void* aPtr);
/* Through the free-external callback of the running library's params, or free when
 * there is none. */
KELVO_C_API void KelvoFreeExternal(void* aPtr);
/* One bit per component; the mask starts at 0. */
KELVO_C_API void KelvoDebugSetLevel(uint64_t aLevel);
/* Lines of this severity or more urgent are printed (1 critical .. 6 trace); starts at 2. */
KELVO_C_API void KelvoDebugSetSeverity(uint32_t aSeverity);
/* Aborts the process. */
KELVO_C_API void KelvoAbortProcess(void);

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_KELVOC */
