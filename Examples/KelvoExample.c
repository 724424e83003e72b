/* The main example: creates initialisation parameters through the C API and prints
 * their defaults, initialises the library on the loopback adapter only (so nothing
 * is sent onto a real network), prints each network adapter and subnet, and closes. */

#include <Quintara/Net/Bindings/C/KelvoC.h>

#include <stdio.h>

typedef struct
{
    const char* iName;
    uint32_t (*iGet)(KelvoHandleInitParams);
    const char* iUnit;
} Setting;

static const Setting kSettings[] = {
    {"TCP connect timeout", KelvoInitParamsTcpConnectTimeoutMs, "ms"},
    {"M-SEARCH time", KelvoInitParamsMsearchTimeSecs, "s"},
    {"M-SEARCH TTL", KelvoInitParamsMsearchTtl, ""},
    {"event session threads", KelvoInitParamsNumEventSessionThreads, ""},
    {"XML fetcher threads", KelvoInitParamsNumXmlFetcherThreads, ""},
    {"action invoker threads", KelvoInitParamsNumActionInvokerThreads, ""},
    {"invocations", KelvoInitParamsNumInvocations, ""},
    {"subscriber threads", KelvoInitParamsNumSubscriberThreads, ""},
    {"invocation timeout", KelvoInitParamsInvocationTimeoutMs, "ms"},
    {"subscription duration", KelvoInitParamsSubscriptionDurationSecs, "s"},
    {"pending subscription timeout", KelvoInitParamsPendingSubscriptionTimeoutMs, "ms"},
    {"device max update time", KelvoInitParamsDvMaxUpdateTimeSecs, "s"},
    {"device server threads", KelvoInitParamsDvNumServerThreads, ""},
    {"device publisher threads", KelvoInitParamsDvNumPublisherThreads, ""},
    {"device WebSocket threads", KelvoInitParamsDvNumWebSocketThreads, ""},
    {"control-point event server port", KelvoInitParamsCpUpnpEventServerPort, "(0: any)"},
    {"device UPnP server port", KelvoInitParamsDvUpnpServerPort, "(0: any)"},
    {"device WebSocket port", KelvoInitParamsDvWebSocketPort, "(0: any)"},
    {"host UDP is low quality", KelvoInitParamsIsHostUdpLowQuality, ""},
    {"Bonjour enabled", KelvoInitParamsDvIsBonjourEnabled, ""},
};

typedef KelvoHandleNetworkAdapterList (*ListCreate)(void);
typedef uint32_t (*ListSize)(KelvoHandleNetworkAdapterList);
typedef KelvoHandleNetworkAdapter (*ListAt)(KelvoHandleNetworkAdapterList, uint32_t);
typedef void (*ListDestroy)(KelvoHandleNetworkAdapterList);

static int PrintList(const char* aTitle, ListCreate aCreate, ListSize aSize, ListAt aAt, ListDestroy aDestroy)
{
    uint32_t i;
    uint32_t count;
    KelvoHandleNetworkAdapterList list = aCreate();
    if (list == NULL) {
        fprintf(stderr, "could not list the %s\n", aTitle);
        return 1;
    }
    count = aSize(list);
    printf("%s (%lu):\n", aTitle, (unsigned long)count);
    for (i = 0; i < count; i++) {
        char* fullName = KelvoNetworkAdapterFullName(aAt(list, i));
        printf("  %s\n", fullName == NULL ? "?" : fullName);
        KelvoFree(fullName);
    }
    aDestroy(list);
    return 0;
}

int main(void)
{
    size_t i;
    int failed = 0;
    KelvoHandleInitParams params = KelvoInitParamsCreate();
    if (params == NULL) {
        fprintf(stderr, "could not create the initialisation parameters\n");
        return 1;
    }
    printf("kelvo initialisation parameters (defaults):\n");
    for (i = 0; i < sizeof(kSettings) / sizeof(kSettings[0]); i++) {
        printf("  %-32s %lu%s%s\n", kSettings[i].iName, (unsigned long)kSettings[i].iGet(params),
               kSettings[i].iUnit[0] == '\0' ? "" : " ", kSettings[i].iUnit);
    }

    KelvoInitParamsSetUseLoopbackNetworkAdapter(params);
    if (KelvoLibraryInitialise(params) != 0) {
        /* A failed initialisation leaves the params with us. */
        fprintf(stderr, "could not initialise the library\n");
        KelvoInitParamsDestroy(params);
        return 1;
    }
    /* From here on the library owns the params. */
    failed |= PrintList("network adapters", KelvoNetworkAdapterListCreate, KelvoNetworkAdapterListSize,
                        KelvoNetworkAdapterAt, KelvoNetworkAdapterListDestroy);
    failed |= PrintList("subnets", KelvoSubnetListCreate, KelvoSubnetListSize, KelvoSubnetAt,
                        KelvoSubnetListDestroy);
    KelvoLibraryClose();
    return failed;
}
