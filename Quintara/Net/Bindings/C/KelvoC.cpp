#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>

using namespace Quintara;
using namespace Quintara::Net;

static InitParams& Params(KelvoHandleInitParams aParams)
{
    ASSERT(aParams != nullptr);
    return *static_cast<InitParams*>(aParams);
}

static NetworkAdapter& Adapter(KelvoHandleNetworkAdapter aAdapter)
{
    ASSERT(aAdapter != nullptr);
    return *static_cast<NetworkAdapter*>(aAdapter);
}

// Initialisation parameters

KelvoHandleInitParams KelvoInitParamsCreate(void)
{
    return CBoundary([] { return static_cast<KelvoHandleInitParams>(InitParams::Create()); });
}

void KelvoInitParamsDestroy(KelvoHandleInitParams aParams)
{
    CBoundary([&] { delete static_cast<InitParams*>(aParams); });
}

void KelvoInitParamsSetLogOutput(KelvoHandleInitParams aParams, KelvoCallbackMsg aCallback, void* aPtr)
{
    CBoundary([&] { Params(aParams).SetLogOutput(MakeFunctorMsgC(aCallback, aPtr)); });
}

void KelvoInitParamsSetFatalErrorHandler(KelvoHandleInitParams aParams, KelvoCallbackMsg aCallback, void* aPtr)
{
    CBoundary([&] { Params(aParams).SetFatalErrorHandler(MakeFunctorMsgC(aCallback, aPtr)); });
}

void KelvoInitParamsSetAsyncBeginHandler(KelvoHandleInitParams aParams, KelvoCallbackAsync aCallback, void* aPtr)
{
    CBoundary([&] { Params(aParams).SetAsyncBeginHandler(MakeFunctorAsyncC(aCallback, aPtr)); });
}

void KelvoInitParamsSetAsyncEndHandler(KelvoHandleInitParams aParams, KelvoCallbackAsync aCallback, void* aPtr)
{
    CBoundary([&] { Params(aParams).SetAsyncEndHandler(MakeFunctorAsyncC(aCallback, aPtr)); });
}

void KelvoInitParamsSetAsyncErrorHandler(KelvoHandleInitParams aParams, KelvoCallbackAsync aCallback, void* aPtr)
{
    CBoundary([&] { Params(aParams).SetAsyncErrorHandler(MakeFunctorAsyncC(aCallback, aPtr)); });
}

void KelvoInitParamsSetSubnetListChangedListener(KelvoHandleInitParams aParams, KelvoCallback aCallback, void* aPtr)
{
    CBoundary([&] { Params(aParams).SetSubnetListChangedListener(MakeFunctorC(aCallback, aPtr)); });
}

void KelvoInitParamsSetSubnetAddedListener(KelvoHandleInitParams aParams, KelvoCallbackNetworkAdapter aCallback,
                                           void* aPtr)
{
    CBoundary([&] { Params(aParams).SetSubnetAddedListener(MakeFunctorNetworkAdapterC(aCallback, aPtr)); });
}

void KelvoInitParamsSetSubnetRemovedListener(KelvoHandleInitParams aParams, KelvoCallbackNetworkAdapter aCallback,
                                             void* aPtr)
{
    CBoundary([&] { Params(aParams).SetSubnetRemovedListener(MakeFunctorNetworkAdapterC(aCallback, aPtr)); });
}

void KelvoInitParamsSetNetworkAdapterChangedListener(KelvoHandleInitParams aParams,
                                                     KelvoCallbackNetworkAdapter aCallback, void* aPtr)
{
    CBoundary([&] { Params(aParams).SetNetworkAdapterChangedListener(MakeFunctorNetworkAdapterC(aCallback, aPtr)); });
}

void KelvoInitParamsSetThreadExitHandler(KelvoHandleInitParams aParams, KelvoCallback aCallback, void* aPtr)
{
    CBoundary([&] { Params(aParams).SetThreadExitHandler(MakeFunctorC(aCallback, aPtr)); });
}

void KelvoInitParamsSetTcpConnectTimeout(KelvoHandleInitParams aParams, uint32_t aTimeoutMs)
{
    CBoundary([&] { Params(aParams).SetTcpConnectTimeout(aTimeoutMs); });
}

void KelvoInitParamsSetMsearchTime(KelvoHandleInitParams aParams, uint32_t aSecs)
{
    CBoundary([&] { Params(aParams).SetMsearchTime(aSecs); });
}

void KelvoInitParamsSetMsearchTtl(KelvoHandleInitParams aParams, uint32_t aTtl)
{
    CBoundary([&] { Params(aParams).SetMsearchTtl(aTtl); });
}

void KelvoInitParamsSetNumEventSessionThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads)
{
    CBoundary([&] { Params(aParams).SetNumEventSessionThreads(aNumThreads); });
}

void KelvoInitParamsSetNumXmlFetcherThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads)
{
    CBoundary([&] { Params(aParams).SetNumXmlFetcherThreads(aNumThreads); });
}

void KelvoInitParamsSetNumActionInvokerThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads)
{
    CBoundary([&] { Params(aParams).SetNumActionInvokerThreads(aNumThreads); });
}

void KelvoInitParamsSetNumInvocations(KelvoHandleInitParams aParams, uint32_t aNumInvocations)
{
    CBoundary([&] { Params(aParams).SetNumInvocations(aNumInvocations); });
}

void KelvoInitParamsSetNumSubscriberThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads)
{
    CBoundary([&] { Params(aParams).SetNumSubscriberThreads(aNumThreads); });
}

void KelvoInitParamsSetInvocationTimeout(KelvoHandleInitParams aParams, uint32_t aTimeoutMs)
{
    CBoundary([&] { Params(aParams).SetInvocationTimeout(aTimeoutMs); });
}

void KelvoInitParamsSetSubscriptionDuration(KelvoHandleInitParams aParams, uint32_t aDurationSecs)
{
    CBoundary([&] { Params(aParams).SetSubscriptionDuration(aDurationSecs); });
}

void KelvoInitParamsSetPendingSubscriptionTimeout(KelvoHandleInitParams aParams, uint32_t aTimeoutMs)
{
    CBoundary([&] { Params(aParams).SetPendingSubscriptionTimeout(aTimeoutMs); });
}

void KelvoInitParamsSetFreeExternalCallback(KelvoHandleInitParams aParams, KelvoCallbackFreeExternal aCallback)
{
    CBoundary([&] { Params(aParams).SetFreeExternalCallback(aCallback); });
}

void KelvoInitParamsSetUseLoopbackNetworkAdapter(KelvoHandleInitParams aParams)
{
    CBoundary([&] { Params(aParams).SetUseLoopbackNetworkAdapter(); });
}

void KelvoInitParamsSetIncludeLoopbackNetworkAdapter(KelvoHandleInitParams aParams)
{
    CBoundary([&] { Params(aParams).SetIncludeLoopbackNetworkAdapter(); });
}

void KelvoInitParamsSetDvMaxUpdateTime(KelvoHandleInitParams aParams, uint32_t aSecs)
{
    CBoundary([&] { Params(aParams).SetDvMaxUpdateTime(aSecs); });
}

void KelvoInitParamsSetDvNumServerThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads)
{
    CBoundary([&] { Params(aParams).SetDvNumServerThreads(aNumThreads); });
}

void KelvoInitParamsSetDvNumPublisherThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads)
{
    CBoundary([&] { Params(aParams).SetDvNumPublisherThreads(aNumThreads); });
}

void KelvoInitParamsSetDvNumWebSocketThreads(KelvoHandleInitParams aParams, uint32_t aNumThreads)
{
    CBoundary([&] { Params(aParams).SetDvNumWebSocketThreads(aNumThreads); });
}

void KelvoInitParamsSetCpUpnpEventServerPort(KelvoHandleInitParams aParams, uint32_t aPort)
{
    CBoundary([&] { Params(aParams).SetCpUpnpEventServerPort(aPort); });
}

void KelvoInitParamsSetDvUpnpServerPort(KelvoHandleInitParams aParams, uint32_t aPort)
{
    CBoundary([&] { Params(aParams).SetDvUpnpServerPort(aPort); });
}

void KelvoInitParamsSetDvWebSocketPort(KelvoHandleInitParams aParams, uint32_t aPort)
{
    CBoundary([&] { Params(aParams).SetDvWebSocketPort(aPort); });
}

void KelvoInitParamsSetHostUdpIsLowQuality(KelvoHandleInitParams aParams, uint32_t aLowQuality)
{
    CBoundary([&] { Params(aParams).SetHostUdpIsLowQuality(aLowQuality != 0); });
}

void KelvoInitParamsSetDvEnableBonjour(KelvoHandleInitParams aParams, const char* aHostName, uint32_t aEnableMdnsCache)
{
    CBoundary([&] { Params(aParams).SetDvEnableBonjour(aHostName, (aEnableMdnsCache & 0xff) == 1); });
}

void KelvoInitParamsSetHttpUserAgent(KelvoHandleInitParams aParams, const char* aUserAgent)
{
    CBoundary([&] {
        if (aUserAgent == nullptr) {
            Params(aParams).SetHttpUserAgent(Brx::Empty());
        }
        else {
            Params(aParams).SetHttpUserAgent(Brn(aUserAgent));
        }
    });
}

uint32_t KelvoInitParamsTcpConnectTimeoutMs(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).TcpConnectTimeoutMs(); });
}

uint32_t KelvoInitParamsMsearchTimeSecs(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).MsearchTimeSecs(); });
}

uint32_t KelvoInitParamsMsearchTtl(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).MsearchTtl(); });
}

uint32_t KelvoInitParamsNumEventSessionThreads(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).NumEventSessionThreads(); });
}

uint32_t KelvoInitParamsNumXmlFetcherThreads(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).NumXmlFetcherThreads(); });
}

uint32_t KelvoInitParamsNumActionInvokerThreads(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).NumActionInvokerThreads(); });
}

uint32_t KelvoInitParamsNumInvocations(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).NumInvocations(); });
}

uint32_t KelvoInitParamsNumSubscriberThreads(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).NumSubscriberThreads(); });
}

uint32_t KelvoInitParamsInvocationTimeoutMs(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).InvocationTimeoutMs(); });
}

uint32_t KelvoInitParamsSubscriptionDurationSecs(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).SubscriptionDurationSecs(); });
}

uint32_t KelvoInitParamsPendingSubscriptionTimeoutMs(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).PendingSubscriptionTimeoutMs(); });
}

uint32_t KelvoInitParamsDvMaxUpdateTimeSecs(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).DvMaxUpdateTimeSecs(); });
}

uint32_t KelvoInitParamsDvNumServerThreads(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).DvNumServerThreads(); });
}

uint32_t KelvoInitParamsDvNumPublisherThreads(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).DvNumPublisherThreads(); });
}

uint32_t KelvoInitParamsDvNumWebSocketThreads(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).DvNumWebSocketThreads(); });
}

uint32_t KelvoInitParamsCpUpnpEventServerPort(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).CpUpnpEventServerPort(); });
}

uint32_t KelvoInitParamsDvUpnpServerPort(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).DvUpnpServerPort(); });
}

uint32_t KelvoInitParamsDvWebSocketPort(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).DvWebSocketPort(); });
}

uint32_t KelvoInitParamsIsHostUdpLowQuality(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).IsHostUdpLowQuality() ? 1u : 0u; });
}

uint32_t KelvoInitParamsDvIsBonjourEnabled(KelvoHandleInitParams aParams)
{
    return CBoundary([&] {
        const char* hostName;
        bool cache;
        return Params(aParams).DvIsBonjourEnabled(hostName, cache) ? 1u : 0u;
    });
}

// Network adapters

uint32_t KelvoNetworkAdapterAddress(KelvoHandleNetworkAdapter aAdapter)
{
    return CBoundary([&] { return Adapter(aAdapter).Address(); });
}

uint32_t KelvoNetworkAdapterSubnet(KelvoHandleNetworkAdapter aAdapter)
{
    return CBoundary([&] { return Adapter(aAdapter).Subnet(); });
}

uint32_t KelvoNetworkAdapterMask(KelvoHandleNetworkAdapter aAdapter)
{
    return CBoundary([&] { return Adapter(aAdapter).Mask(); });
}

const char* KelvoNetworkAdapterName(KelvoHandleNetworkAdapter aAdapter)
{
    return CBoundary([&] { return Adapter(aAdapter).Name(); });
}

char* KelvoNetworkAdapterFullName(KelvoHandleNetworkAdapter aAdapter)
{
    return CBoundary([&] { return Adapter(aAdapter).FullName(); });
}

void KelvoNetworkAdapterAddRef(KelvoHandleNetworkAdapter aAdapter, const char* aCookie)
{
    CBoundary([&] { Adapter(aAdapter).AddRef(aCookie); });
}

void KelvoNetworkAdapterRemoveRef(KelvoHandleNetworkAdapter aAdapter, const char* aCookie)
{
    CBoundary([&] { Adapter(aAdapter).RemoveRef(aCookie); });
}
