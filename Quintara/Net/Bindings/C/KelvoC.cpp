#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Os/Os.h>

#include <new>
#include <stdlib.h>
#include <vector>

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

typedef std::vector<NetworkAdapter*> AdapterVector;

static AdapterVector& List(KelvoHandleNetworkAdapterList aList)
{
    ASSERT(aList != nullptr);
    return *static_cast<AdapterVector*>(aList);
}

static KelvoHandleNetworkAdapter ElementAt(KelvoHandleNetworkAdapterList aList, uint32_t aIndex)
{
    AdapterVector& list = List(aList);
    if (aIndex >= list.size()) {
        return nullptr;
    }
    return list[aIndex];
}

// Start failures are told apart by their code only; nothing is reported.
template <typename Start>
static int32_t StartStack(Start aStart)
{
    return CBoundary([&] {
        try {
            aStart();
            return 0;
        }
        catch (NetworkAddressInUse&) {
            return 3;
        }
        catch (std::bad_alloc&) {
            return 1;
        }
        catch (...) {
            return 2;
        }
    }, 2);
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

void KelvoInitParamsSetDvMsearchResponseLimit(KelvoHandleInitParams aParams, uint32_t aRuns)
{
    CBoundary([&] { Params(aParams).SetDvMsearchResponseLimit(aRuns); });
}

void KelvoInitParamsSetDvMaxSubscriptionsPerService(KelvoHandleInitParams aParams, uint32_t aCount)
{
    CBoundary([&] { Params(aParams).SetDvMaxSubscriptionsPerService(aCount); });
}

void KelvoInitParamsSetDvMaxSubscriptionsPerSubscriber(KelvoHandleInitParams aParams, uint32_t aCount)
{
    CBoundary([&] { Params(aParams).SetDvMaxSubscriptionsPerSubscriber(aCount); });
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

void KelvoInitParamsSetCpMaxBodyBytes(KelvoHandleInitParams aParams, uint32_t aBytes)
{
    CBoundary([&] { Params(aParams).SetCpMaxBodyBytes(aBytes); });
}

uint32_t KelvoInitParamsCpMaxBodyBytes(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).CpMaxBodyBytes(); });
}

void KelvoInitParamsSetCpMaxListedDevices(KelvoHandleInitParams aParams, uint32_t aDevices)
{
    CBoundary([&] { Params(aParams).SetCpMaxListedDevices(aDevices); });
}

uint32_t KelvoInitParamsCpMaxListedDevices(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).CpMaxListedDevices(); });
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

uint32_t KelvoInitParamsDvMsearchResponseLimit(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).DvMsearchResponseLimit(); });
}

uint32_t KelvoInitParamsDvMaxSubscriptionsPerService(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).DvMaxSubscriptionsPerService(); });
}

uint32_t KelvoInitParamsDvMaxSubscriptionsPerSubscriber(KelvoHandleInitParams aParams)
{
    return CBoundary([&] { return Params(aParams).DvMaxSubscriptionsPerSubscriber(); });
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

// Library start and stop

int32_t KelvoLibraryInitialise(KelvoHandleInitParams aParams)
{
    if (gEnv != nullptr || aParams == nullptr) {
        return -1;
    }
    // A failure leaves no context behind and the params with the caller.
    return CBoundary([&] {
        try {
            (void)Library::Initialise(static_cast<InitParams*>(aParams));
            return 0;
        }
        catch (...) {
            return -1;
        }
    }, -1);
}

int32_t KelvoLibraryInitialiseMinimal(KelvoHandleInitParams aParams)
{
    if (gEnv != nullptr || aParams == nullptr) {
        return -1;
    }
    return CBoundary([&] {
        try {
            (void)Library::InitialiseMinimal(static_cast<InitParams*>(aParams));
            return 0;
        }
        catch (...) {
            return -1;
        }
    }, -1);
}

void KelvoLibraryClose(void)
{
    CBoundary([] { Library::Close(); });
}

int32_t KelvoLibraryStartCp(uint32_t aSubnet)
{
    return StartStack([aSubnet] { Library::StartCp(aSubnet); });
}

int32_t KelvoLibraryStartDv(void)
{
    return StartStack([] { Library::StartDv(); });
}

int32_t KelvoLibraryStartCombined(uint32_t aSubnet)
{
    return StartStack([aSubnet] { Library::StartCombined(aSubnet); });
}

void KelvoLibraryNotifySuspended(void)
{
    CBoundary([] {
        if (gEnv != nullptr) {
            Library::NotifySuspended();
        }
    });
}

void KelvoLibraryNotifyResumed(void)
{
    CBoundary([] {
        if (gEnv != nullptr) {
            Library::NotifyResumed();
        }
    });
}

void KelvoLibraryRenewSubscriptions(void)
{
    CBoundary([] {
        ASSERT(gCpStack != nullptr);
        Net::CpiSubscriptionManager* manager = gCpStack->SubscriptionManager();
        if (manager != nullptr) {
            manager->RenewAll();
        }
    });
}

void KelvoLibrarySetHttpUserAgent(const char* aUserAgent)
{
    CBoundary([&] {
        ASSERT(gEnv != nullptr);
        if (aUserAgent != nullptr) {
            gEnv->SetHttpUserAgent(Brn(aUserAgent));
        }
    });
}

// Subnet and adapter lists

KelvoHandleNetworkAdapterList KelvoSubnetListCreate(void)
{
    return CBoundary([] { return static_cast<KelvoHandleNetworkAdapterList>(Library::CreateSubnetList()); });
}

uint32_t KelvoSubnetListSize(KelvoHandleNetworkAdapterList aList)
{
    return CBoundary([&] { return static_cast<uint32_t>(List(aList).size()); });
}

KelvoHandleNetworkAdapter KelvoSubnetAt(KelvoHandleNetworkAdapterList aList, uint32_t aIndex)
{
    return CBoundary([&] { return ElementAt(aList, aIndex); });
}

void KelvoSubnetListDestroy(KelvoHandleNetworkAdapterList aList)
{
    CBoundary([&] { Library::DestroySubnetList(static_cast<AdapterVector*>(aList)); });
}

KelvoHandleNetworkAdapterList KelvoNetworkAdapterListCreate(void)
{
    return CBoundary([] { return static_cast<KelvoHandleNetworkAdapterList>(Library::CreateNetworkAdapterList()); });
}

uint32_t KelvoNetworkAdapterListSize(KelvoHandleNetworkAdapterList aList)
{
    return CBoundary([&] { return static_cast<uint32_t>(List(aList).size()); });
}

KelvoHandleNetworkAdapter KelvoNetworkAdapterAt(KelvoHandleNetworkAdapterList aList, uint32_t aIndex)
{
    return CBoundary([&] { return ElementAt(aList, aIndex); });
}

void KelvoNetworkAdapterListDestroy(KelvoHandleNetworkAdapterList aList)
{
    CBoundary([&] { Library::DestroyNetworkAdapterList(static_cast<AdapterVector*>(aList)); });
}

void KelvoSetCurrentSubnet(uint32_t aSubnet)
{
    CBoundary([&] { Library::SetCurrentSubnet(aSubnet); });
}

KelvoHandleNetworkAdapter KelvoCurrentSubnetAdapter(const char* aCookie)
{
    return CBoundary([&] { return static_cast<KelvoHandleNetworkAdapter>(Library::CurrentSubnetAdapter(aCookie)); });
}

void KelvoRefreshNetworkAdapterList(void)
{
    CBoundary([] { Library::RefreshNetworkAdapterList(); });
}

// Memory, diagnostics and the process

void KelvoFree(void* aPtr)
{
    CBoundary([&] { free(aPtr); });
}

void KelvoFreeExternal(void* aPtr)
{
    CBoundary([&] {
        InitParams* params = (gEnv == nullptr ? nullptr : gEnv->InitParams());
        KelvoCallbackFreeExternal callback = (params == nullptr ? nullptr : params->FreeExternal());
        if (callback != nullptr) {
            callback(aPtr);
        }
        else {
            free(aPtr);
        }
    });
}

void KelvoDebugSetLevel(uint64_t aLevel)
{
    CBoundary([&] { Debug::SetLevel(aLevel); });
}

void KelvoDebugSetSeverity(uint32_t aSeverity)
{
    CBoundary([&] { Debug::SetSeverity(aSeverity); });
}

void KelvoAbortProcess(void)
{
    CBoundary([] { OsQuit(gEnv == nullptr ? nullptr : gEnv->OsCtx()); });
}
