/* The main example: creates initialisation parameters through the C API, prints
 * their defaults and destroys them. */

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

int main(void)
{
    size_t i;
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
    KelvoInitParamsDestroy(params);
    return 0;
}
