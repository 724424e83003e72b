#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/Tests/Check.h>

#include <stdio.h>
#include <string.h>

/* Initialisation parameters through the C API alone: defaults, setters and their
 * refusals, callbacks, destruction. Exit code 0 when every check holds. */

typedef struct
{
    const char* iLabel;
    void (*iSet)(KelvoHandleInitParams, uint32_t);
    uint32_t (*iGet)(KelvoHandleInitParams);
    uint32_t iDefault;
    uint32_t iAccepted;
    uint32_t iRefused; /* 0xffffffff: nothing is refused */
} Tunable;

static const Tunable kTunables[] = {
    {"TcpConnectTimeout", KelvoInitParamsSetTcpConnectTimeout, KelvoInitParamsTcpConnectTimeoutMs, 3000, 5000, 0},
    {"MsearchTime", KelvoInitParamsSetMsearchTime, KelvoInitParamsMsearchTimeSecs, 3, 5, 6},
    {"MsearchTtl", KelvoInitParamsSetMsearchTtl, KelvoInitParamsMsearchTtl, 2, 4, 0},
    {"NumEventSessionThreads", KelvoInitParamsSetNumEventSessionThreads, KelvoInitParamsNumEventSessionThreads, 4, 6, 0},
    {"NumXmlFetcherThreads", KelvoInitParamsSetNumXmlFetcherThreads, KelvoInitParamsNumXmlFetcherThreads, 4, 7, 0},
    {"NumActionInvokerThreads", KelvoInitParamsSetNumActionInvokerThreads, KelvoInitParamsNumActionInvokerThreads, 4, 8, 0},
    {"NumInvocations", KelvoInitParamsSetNumInvocations, KelvoInitParamsNumInvocations, 20, 30, 0},
    {"NumSubscriberThreads", KelvoInitParamsSetNumSubscriberThreads, KelvoInitParamsNumSubscriberThreads, 4, 9, 0},
    {"InvocationTimeout", KelvoInitParamsSetInvocationTimeout, KelvoInitParamsInvocationTimeoutMs, 60000, 1000, 0},
    {"CpMaxBodyBytes", KelvoInitParamsSetCpMaxBodyBytes, KelvoInitParamsCpMaxBodyBytes, 4 * 1024 * 1024, 65536, 0},
    {"CpMaxListedDevices", KelvoInitParamsSetCpMaxListedDevices, KelvoInitParamsCpMaxListedDevices, 4096, 100, 0},
    {"SubscriptionDuration", KelvoInitParamsSetSubscriptionDuration, KelvoInitParamsSubscriptionDurationSecs, 1800, 600, 0},
    {"PendingSubscriptionTimeout", KelvoInitParamsSetPendingSubscriptionTimeout, KelvoInitParamsPendingSubscriptionTimeoutMs, 2000, 500, 0},
    {"DvMaxUpdateTime", KelvoInitParamsSetDvMaxUpdateTime, KelvoInitParamsDvMaxUpdateTimeSecs, 1800, 100, 0},
    {"DvNumServerThreads", KelvoInitParamsSetDvNumServerThreads, KelvoInitParamsDvNumServerThreads, 4, 2, 0},
    {"DvNumPublisherThreads", KelvoInitParamsSetDvNumPublisherThreads, KelvoInitParamsDvNumPublisherThreads, 4, 3, 0},
    {"DvNumWebSocketThreads", KelvoInitParamsSetDvNumWebSocketThreads, KelvoInitParamsDvNumWebSocketThreads, 0, 5, 0xffffffff},
    {"CpUpnpEventServerPort", KelvoInitParamsSetCpUpnpEventServerPort, KelvoInitParamsCpUpnpEventServerPort, 0, 50000, 0xffffffff},
    {"DvUpnpServerPort", KelvoInitParamsSetDvUpnpServerPort, KelvoInitParamsDvUpnpServerPort, 0, 50001, 0xffffffff},
    {"DvWebSocketPort", KelvoInitParamsSetDvWebSocketPort, KelvoInitParamsDvWebSocketPort, 0, 50002, 0xffffffff},
};

static void OnLog(void* aPtr, const char* aMsg) { (void)aPtr; (void)aMsg; }
static void OnAsync(void* aPtr, KelvoHandleAsync aAsync) { (void)aPtr; (void)aAsync; }
static void OnEvent(void* aPtr) { (void)aPtr; }
static void OnAdapter(void* aPtr, KelvoHandleNetworkAdapter aAdapter) { (void)aPtr; (void)aAdapter; }
static void OnFree(void* aPtr) { (void)aPtr; }

int main(void)
{
    const size_t count = sizeof(kTunables) / sizeof(kTunables[0]);
    size_t i;
    int user = 0;
    KelvoHandleInitParams params = KelvoInitParamsCreate();
    CHECK(params != NULL);
    if (params == NULL) {
        return 1;
    }

    for (i = 0; i < count; i++) {
        if (kTunables[i].iGet(params) != kTunables[i].iDefault) {
            fprintf(stderr, "default of %s\n", kTunables[i].iLabel);
            gFailures++;
        }
    }
    CHECK(KelvoInitParamsIsHostUdpLowQuality(params) == 0);
    CHECK(KelvoInitParamsDvIsBonjourEnabled(params) == 0);

    /* A refused value is reported on standard error and leaves the stored one. */
    for (i = 0; i < count; i++) {
        if (kTunables[i].iRefused != 0xffffffff) {
            kTunables[i].iSet(params, kTunables[i].iRefused);
            if (kTunables[i].iGet(params) != kTunables[i].iDefault) {
                fprintf(stderr, "refused value of %s was stored\n", kTunables[i].iLabel);
                gFailures++;
            }
        }
    }
    for (i = 0; i < count; i++) {
        kTunables[i].iSet(params, kTunables[i].iAccepted);
        if (kTunables[i].iGet(params) != kTunables[i].iAccepted) {
            fprintf(stderr, "accepted value of %s\n", kTunables[i].iLabel);
            gFailures++;
        }
    }

    KelvoInitParamsSetHostUdpIsLowQuality(params, 7);
    CHECK(KelvoInitParamsIsHostUdpLowQuality(params) == 1);
    KelvoInitParamsSetDvEnableBonjour(params, "kelvo-test", 257);
    CHECK(KelvoInitParamsDvIsBonjourEnabled(params) == 1);
    KelvoInitParamsSetDvEnableBonjour(params, NULL, 2);
    CHECK(KelvoInitParamsDvIsBonjourEnabled(params) == 1);
    KelvoInitParamsSetUseLoopbackNetworkAdapter(params);
    KelvoInitParamsSetIncludeLoopbackNetworkAdapter(params);
    KelvoInitParamsSetHttpUserAgent(params, "kelvo-test/1.0");
    KelvoInitParamsSetHttpUserAgent(params, NULL);

    KelvoInitParamsSetLogOutput(params, OnLog, &user);
    KelvoInitParamsSetFatalErrorHandler(params, OnLog, &user);
    KelvoInitParamsSetFatalErrorHandler(params, NULL, &user); /* refused: reported, the handler stays */
    KelvoInitParamsSetAsyncBeginHandler(params, OnAsync, &user);
    KelvoInitParamsSetAsyncEndHandler(params, OnAsync, &user);
    KelvoInitParamsSetAsyncErrorHandler(params, OnAsync, &user);
    KelvoInitParamsSetSubnetListChangedListener(params, OnEvent, &user);
    KelvoInitParamsSetSubnetAddedListener(params, OnAdapter, &user);
    KelvoInitParamsSetSubnetRemovedListener(params, OnAdapter, &user);
    KelvoInitParamsSetNetworkAdapterChangedListener(params, OnAdapter, &user);
    KelvoInitParamsSetThreadExitHandler(params, NULL, &user);
    KelvoInitParamsSetFreeExternalCallback(params, OnFree);

    /* A null handle is reported, never dereferenced. */
    CHECK(KelvoInitParamsMsearchTimeSecs(NULL) == 0);
    KelvoInitParamsSetMsearchTime(NULL, 2);
    CHECK(KelvoNetworkAdapterName(NULL) == NULL);

    KelvoInitParamsDestroy(params);
    KelvoInitParamsDestroy(NULL);

    return CheckExitCode();
}
