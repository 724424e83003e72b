#include <Quintara/Net/Kelvo.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Os/Os.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>

using namespace Quintara;
using namespace Quintara::Net;

// Resolves on any ordinary network; probed after DNS configuration changes.
static const char* const kDefaultDnsProbeHost = "example.com";
static const char* const kAsyncErrorRule = "------------------------------\n";

namespace Quintara {
namespace Net {

// Prints the key and value texts of a failed asynchronous operation.
class DefaultAsyncHandler : public IAsyncOutput
{
public:
    void Output(const char* aKey, const char* aValue) override
    {
        Log::Print("%s:  %s\n", aKey, aValue);
    }
};

} // namespace Net
} // namespace Quintara

// InitParams

InitParams* InitParams::Create()
{
    return new InitParams();
}

InitParams::InitParams()
    : iLogOutput(MakeFunctorMsg(&InitParams::DefaultLogOutput))
    , iFatalErrorHandler(MakeFunctorMsg(&InitParams::DefaultFatalErrorHandler))
    , iTcpConnectTimeoutMs(3000)
    , iMsearchTimeSecs(3)
    , iMsearchTtl(2)
    , iNumEventSessionThreads(4)
    , iNumXmlFetcherThreads(4)
    , iNumActionInvokerThreads(4)
    , iNumInvocations(20)
    , iNumSubscriberThreads(4)
    , iInvocationTimeoutMs(60000)
    , iCpMaxBodyBytes(4 * 1024 * 1024)
    , iCpMaxListedDevices(4096)
    , iSubscriptionDurationSecs(1800)
    , iPendingSubscriptionTimeoutMs(2000)
    , iFreeExternal(nullptr)
    , iLoopbackPolicy(kLoopbackExclude)
    , iDvMaxUpdateTimeSecs(1800)
    , iDvNumServerThreads(4)
    , iDvNumPublisherThreads(4)
    , iDvPublisherPauseMs(0)
    , iDvPublisherThreadPriority(50)
    , iDvNumWebSocketThreads(0)
    , iCpUpnpEventServerPort(0)
    , iDvUpnpServerPort(0)
    , iDvWebSocketPort(0)
    , iHostUdpLowQuality(false)
    , iDvEnableBonjour(false)
    , iDvMdnsHostName("")
    , iDvMdnsCache(false)
    , iDvNumLpecThreads(0)
    , iDvLpecServerPort(0)
    , iDvAnnouncementByeByeMs(10)
    , iDvAnnouncementAliveMs(40)
    , iDvMsearchResponseLimit(64)
    , iDvMaxSubscriptionsPerService(1024)
    , iDvMaxSubscriptionsPerSubscriber(256)
    , iTimerManagerPriority(60)
    , iEnableShell(false)
    , iShellPort(0)
    , iShellSessionPriority(50)
    , iOsCreateValue(0)
    , iDnsProbeHost(kDefaultDnsProbeHost)
    , iDefaultAsyncHandler(new DefaultAsyncHandler())
{
    iAsyncErrorHandler = MakeFunctorAsync(*this, &InitParams::DefaultAsyncErrorHandler);
}

InitParams::~InitParams()
{
    delete iDefaultAsyncHandler;
}

void InitParams::SetLogOutput(FunctorMsg aFunctor)
{
    iLogOutput = aFunctor;
}

void InitParams::SetFatalErrorHandler(FunctorMsg aFunctor)
{
    ASSERT(!aFunctor.IsEmpty());
    iFatalErrorHandler = aFunctor;
}

void InitParams::SetAsyncBeginHandler(FunctorAsync aFunctor)
{
    iAsyncBeginHandler = aFunctor;
}

void InitParams::SetAsyncEndHandler(FunctorAsync aFunctor)
{
    iAsyncEndHandler = aFunctor;
}

void InitParams::SetAsyncErrorHandler(FunctorAsync aFunctor)
{
    iAsyncErrorHandler = aFunctor;
}

void InitParams::SetSubnetListChangedListener(Functor aFunctor)
{
    iSubnetListChangedListener = aFunctor;
}

void InitParams::SetSubnetAddedListener(FunctorNetworkAdapter aFunctor)
{
    iSubnetAddedListener = aFunctor;
}

void InitParams::SetSubnetRemovedListener(FunctorNetworkAdapter aFunctor)
{
    iSubnetRemovedListener = aFunctor;
}

void InitParams::SetNetworkAdapterChangedListener(FunctorNetworkAdapter aFunctor)
{
    iNetworkAdapterChangedListener = aFunctor;
}

void InitParams::SetThreadExitHandler(Functor aFunctor)
{
    iThreadExitHandler = aFunctor;
}

void InitParams::SetTcpConnectTimeout(uint32_t aTimeoutMs)
{
    ASSERT(aTimeoutMs > 0);
    iTcpConnectTimeoutMs = aTimeoutMs;
}

void InitParams::SetMsearchTime(uint32_t aSecs)
{
    ASSERT(aSecs >= kMsearchTimeMinSecs && aSecs <= kMsearchTimeMaxSecs);
    iMsearchTimeSecs = aSecs;
}

void InitParams::SetMsearchTtl(uint32_t aTtl)
{
    ASSERT(aTtl > 0);
    iMsearchTtl = aTtl;
}

void InitParams::SetNumEventSessionThreads(uint32_t aNumThreads)
{
    ASSERT(aNumThreads > 0);
    iNumEventSessionThreads = aNumThreads;
}

void InitParams::SetNumXmlFetcherThreads(uint32_t aNumThreads)
{
    ASSERT(aNumThreads > 0);
    iNumXmlFetcherThreads = aNumThreads;
}

void InitParams::SetNumActionInvokerThreads(uint32_t aNumThreads)
{
    ASSERT(aNumThreads > 0);
    iNumActionInvokerThreads = aNumThreads;
}

void InitParams::SetNumInvocations(uint32_t aNumInvocations)
{
    ASSERT(aNumInvocations > 0);
    iNumInvocations = aNumInvocations;
}

void InitParams::SetNumSubscriberThreads(uint32_t aNumThreads)
{
    ASSERT(aNumThreads > 0);
    iNumSubscriberThreads = aNumThreads;
}

void InitParams::SetInvocationTimeout(uint32_t aTimeoutMs)
{
    ASSERT(aTimeoutMs > 0);
    iInvocationTimeoutMs = aTimeoutMs;
}

void InitParams::SetCpMaxBodyBytes(uint32_t aBytes)
{
    ASSERT(aBytes > 0);
    iCpMaxBodyBytes = aBytes;
}

void InitParams::SetCpMaxListedDevices(uint32_t aDevices)
{
    ASSERT(aDevices > 0);
    iCpMaxListedDevices = aDevices;
}

void InitParams::SetSubscriptionDuration(uint32_t aDurationSecs)
{
    ASSERT(aDurationSecs > 0);
    iSubscriptionDurationSecs = aDurationSecs;
}

void InitParams::SetPendingSubscriptionTimeout(uint32_t aTimeoutMs)
{
    ASSERT(aTimeoutMs > 0);
    iPendingSubscriptionTimeoutMs = aTimeoutMs;
}

void InitParams::SetFreeExternalCallback(KelvoCallbackFreeExternal aCallback)
{
    iFreeExternal = aCallback;
}

void InitParams::SetUseLoopbackNetworkAdapter()
{
    iLoopbackPolicy = kLoopbackUse;
}

void InitParams::SetIncludeLoopbackNetworkAdapter()
{
    iLoopbackPolicy = kLoopbackInclude;
}

void InitParams::SetDvMaxUpdateTime(uint32_t aSecs)
{
    // 0 would leave the re-announcement interval empty (a modulo by zero).
    ASSERT(aSecs > 0 && aSecs <= kDvMaxUpdateTimeMaxSecs);
    iDvMaxUpdateTimeSecs = aSecs;
}

void InitParams::SetDvNumServerThreads(uint32_t aNumThreads)
{
    ASSERT(aNumThreads > 0);
    iDvNumServerThreads = aNumThreads;
}

void InitParams::SetDvNumPublisherThreads(uint32_t aNumThreads)
{
    ASSERT(aNumThreads > 0);
    iDvNumPublisherThreads = aNumThreads;
}

void InitParams::SetDvPublisherPause(uint32_t aPauseMs)
{
    iDvPublisherPauseMs = aPauseMs;
}

void InitParams::SetDvPublisherThreadPriority(uint32_t aPriority)
{
    ASSERT(aPriority >= kDvPublisherPriorityMin);
    ASSERT(aPriority <= kDvPublisherPriorityMax);
    iDvPublisherThreadPriority = aPriority;
}

void InitParams::SetDvNumWebSocketThreads(uint32_t aNumThreads)
{
    iDvNumWebSocketThreads = aNumThreads;
}

void InitParams::SetCpUpnpEventServerPort(uint32_t aPort)
{
    iCpUpnpEventServerPort = aPort;
}

void InitParams::SetDvUpnpServerPort(uint32_t aPort)
{
    iDvUpnpServerPort = aPort;
}

void InitParams::SetDvWebSocketPort(uint32_t aPort)
{
    iDvWebSocketPort = aPort;
}

void InitParams::SetHostUdpIsLowQuality(bool aLowQuality)
{
    iHostUdpLowQuality = aLowQuality;
}

void InitParams::SetDvEnableBonjour(const char* aHostName, bool aEnableMdnsCache)
{
    iDvMdnsHostName.Set(aHostName == nullptr ? "" : aHostName);
    iDvEnableBonjour = true;
    iDvMdnsCache = aEnableMdnsCache;
}

void InitParams::SetDvNumLpecThreads(uint32_t aNumThreads)
{
    iDvNumLpecThreads = aNumThreads;
}

void InitParams::SetDvLpecServerPort(uint32_t aPort)
{
    iDvLpecServerPort = aPort;
}

void InitParams::SetDvAnnouncementMsgIntervals(uint32_t aByeByeMs, uint32_t aAliveMs)
{
    ASSERT(aByeByeMs > 0);
    ASSERT(aByeByeMs <= kAnnouncementIntervalMaxMs);
    ASSERT(aAliveMs > 0);
    ASSERT(aAliveMs <= kAnnouncementIntervalMaxMs);
    iDvAnnouncementByeByeMs = aByeByeMs;
    iDvAnnouncementAliveMs = aAliveMs;
}

void InitParams::SetDvMsearchResponseLimit(uint32_t aRuns)
{
    ASSERT(aRuns > 0);
    iDvMsearchResponseLimit = aRuns;
}

void InitParams::SetDvMaxSubscriptionsPerService(uint32_t aCount)
{
    ASSERT(aCount > 0);
    iDvMaxSubscriptionsPerService = aCount;
}

void InitParams::SetDvMaxSubscriptionsPerSubscriber(uint32_t aCount)
{
    ASSERT(aCount > 0);
    iDvMaxSubscriptionsPerSubscriber = aCount;
}

void InitParams::SetTimerManagerPriority(uint32_t aPriority)
{
    iTimerManagerPriority = aPriority;
}

void InitParams::SetHttpUserAgent(const Brx& aUserAgent)
{
    if (aUserAgent.Bytes() == 0) {
        // Any empty view, whatever its pointer.
        iHttpUserAgent.Set("");
    }
    else {
        iHttpUserAgent.Set(aUserAgent);
    }
}

void InitParams::SetEnableShell(uint32_t aPort, uint32_t aSessionPriority)
{
    iEnableShell = true;
    iShellPort = aPort;
    iShellSessionPriority = aSessionPriority;
}

void InitParams::SetOsCreateValue(uint32_t aValue)
{
    iOsCreateValue = aValue;
}

void InitParams::SetDnsProbeHost(const char* aHost)
{
    iDnsProbeHost.Set(aHost == nullptr ? kDefaultDnsProbeHost : aHost);
}

bool InitParams::DvIsBonjourEnabled(const char*& aHostName, bool& aEnableMdnsCache) const
{
    aHostName = iDvMdnsHostName.CString();
    aEnableMdnsCache = iDvMdnsCache;
    return iDvEnableBonjour;
}

void InitParams::DvAnnouncementMsgIntervals(uint32_t& aByeByeMs, uint32_t& aAliveMs) const
{
    aByeByeMs = iDvAnnouncementByeByeMs;
    aAliveMs = iDvAnnouncementAliveMs;
}

bool InitParams::IsShellEnabled(uint32_t& aPort, uint32_t& aSessionPriority) const
{
    aPort = iShellPort;
    aSessionPriority = iShellSessionPriority;
    return iEnableShell;
}

void InitParams::DefaultLogOutput(const char* aMessage)
{
    OsConsoleWrite(aMessage);
}

void InitParams::DefaultFatalErrorHandler(const char* aMessage)
{
    // Unformatted: a report holds up to 8 KiB of frames, and a what() text may hold a '%'.
    if (aMessage != nullptr) {
        Log::Print(Brn(aMessage));
    }
    OsQuit(gEnv == nullptr ? nullptr : gEnv->OsCtx());
}

void InitParams::DefaultAsyncErrorHandler(IAsync& aAsync)
{
    Log::Print("%s", kAsyncErrorRule);
    aAsync.Output(*iDefaultAsyncHandler);
    Log::Print("%s", kAsyncErrorRule);
}

// NetworkAdapter

static std::unique_ptr<Brhz> CopyCookie(const char* aCookie)
{
    if (aCookie == nullptr) {
        return std::unique_ptr<Brhz>();
    }
    return std::unique_ptr<Brhz>(new Brhz(aCookie));
}

static bool CookieEquals(const std::unique_ptr<Brhz>& aHeld, const char* aCookie)
{
    if (!aHeld || aCookie == nullptr) {
        return !aHeld && aCookie == nullptr;
    }
    return strcmp(aHeld->CString(), aCookie) == 0;
}

// Dotted quad of an address in network byte order.
static void FormatAddress(uint32_t aAddress, char (&aText)[16])
{
    uint8_t bytes[4];
    memcpy(bytes, &aAddress, sizeof(bytes));
    (void)snprintf(aText, sizeof(aText), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

NetworkAdapter::NetworkAdapter(Env& aEnv, uint32_t aAddress, uint32_t aNetMask, uint32_t aReserved1,
                               uint32_t aReserved2, const char* aName, const char* aCookie)
    : iEnv(aEnv)
    , iLock(new Mutex("NetA"))
    , iRefCount(1)
    , iAddress(aAddress)
    , iNetMask(aNetMask)
    , iReserved1(aReserved1)
    , iReserved2(aReserved2)
    , iName(aName == nullptr ? "" : aName)
{
    iCookies.push_back(CopyCookie(aCookie));
    iEnv.AddLiveObject(*this);
}

NetworkAdapter::~NetworkAdapter()
{
    iEnv.RemoveLiveObject(*this);
    delete iLock;
}

void NetworkAdapter::AddRef(const char* aCookie)
{
    std::unique_ptr<Brhz> cookie = CopyCookie(aCookie);
    AutoMutex _(*iLock);
    iCookies.push_back(std::move(cookie));
    iRefCount++;
}

void NetworkAdapter::RemoveRef(const char* aCookie)
{
    bool dead;
    {
        AutoMutex _(*iLock);
        auto it = std::find_if(iCookies.begin(), iCookies.end(),
                               [aCookie](const std::unique_ptr<Brhz>& aHeld) { return CookieEquals(aHeld, aCookie); });
        // Looked up before the count changes, so a failed removal leaves the adapter as it was.
        ASSERT(it != iCookies.end());
        iCookies.erase(it);
        dead = (--iRefCount == 0);
    }
    if (dead) {
        delete this;
    }
}

char* NetworkAdapter::FullName() const
{
    char address[16];
    FormatAddress(iAddress, address);
    const size_t bytes = iName.Bytes() + 20;
    char* name = static_cast<char*>(malloc(bytes));
    ASSERT(name != nullptr);
    (void)snprintf(name, bytes, "%s (%s)", address, iName.CString());
    return name;
}

void NetworkAdapter::PrintDetails()
{
    char address[16];
    char mask[16];
    FormatAddress(iAddress, address);
    FormatAddress(iNetMask, mask);
    Log::Print("  NetworkAdapter: addr=%p, ip=%s", static_cast<void*>(this), address);
    Log::Print(", netmask=%s, name=%s, cookies={", mask, iName.CString());
    {
        AutoMutex _(*iLock);
        for (const std::unique_ptr<Brhz>& cookie : iCookies) {
            Log::Print(" %s", (!cookie || cookie->Bytes() == 0) ? "[none]" : cookie->CString());
        }
    }
    Log::Print(" }\n");
}

// AutoNetworkAdapterRef

AutoNetworkAdapterRef::AutoNetworkAdapterRef(Env& aEnv, const char* aCookie)
    : iAdapter(nullptr)
    , iCookie(aCookie)
{
    Quintara::NetworkAdapterList* list = aEnv.NetworkAdapterList();
    if (list != nullptr) {
        iAdapter = list->CurrentAdapter(aCookie);
    }
}

AutoNetworkAdapterRef::~AutoNetworkAdapterRef()
{
    if (iAdapter != nullptr) {
        iAdapter->RemoveRef(iCookie);
    }
}

// Library

namespace Quintara {
namespace Net {

CpStack* gCpStack = nullptr;
DvStack* gDvStack = nullptr;

} // namespace Net
} // namespace Quintara

// The subnet and adapter operations need the adapter list of a full library.
static Quintara::NetworkAdapterList& LibraryAdapterList()
{
    ASSERT(gEnv != nullptr);
    Quintara::NetworkAdapterList* list = gEnv->NetworkAdapterList();
    ASSERT(list != nullptr);
    return *list;
}

Env& Library::Initialise(InitParams* aParams)
{
    ASSERT(gEnv == nullptr);
    return *Env::Create(aParams);
}

Env& Library::InitialiseMinimal(InitParams* aParams)
{
    ASSERT(gEnv == nullptr);
    ASSERT(aParams != nullptr);
    // The log keeps its own copy of the output functor, so the params may go at once.
    return *Env::CreateMinimal(aParams->LogOutput());
}

void Library::Close()
{
    delete gEnv;
    gEnv = nullptr;
    gCpStack = nullptr;
    gDvStack = nullptr;
}

void Library::StartCp(uint32_t aSubnet)
{
    Quintara::NetworkAdapterList& list = LibraryAdapterList();
    ASSERT(gCpStack == nullptr);
    ASSERT(gEnv->CpStack() == nullptr);
    list.SetCurrentSubnet(aSubnet);
    // A constructor that raises has withdrawn its registration with the Env.
    gCpStack = new CpStack(*gEnv);
}

void Library::StartDv()
{
    (void)LibraryAdapterList();
    ASSERT(gDvStack == nullptr);
    ASSERT(gEnv->DvStack() == nullptr);
    // A constructor that raises has withdrawn its registration with the Env.
    gDvStack = new DvStack(*gEnv);
}

void Library::StartCombined(uint32_t aSubnet)
{
    StartCp(aSubnet);
    StartDv();
}

std::vector<NetworkAdapter*>* Library::CreateSubnetList()
{
    return LibraryAdapterList().CreateSubnetList();
}

void Library::DestroySubnetList(std::vector<NetworkAdapter*>* aList)
{
    Quintara::NetworkAdapterList::DestroySubnetList(aList);
}

std::vector<NetworkAdapter*>* Library::CreateNetworkAdapterList()
{
    return LibraryAdapterList().CreateNetworkAdapterList();
}

void Library::DestroyNetworkAdapterList(std::vector<NetworkAdapter*>* aList)
{
    Quintara::NetworkAdapterList::DestroyNetworkAdapterList(aList);
}

void Library::SetCurrentSubnet(uint32_t aSubnet)
{
    LibraryAdapterList().SetCurrentSubnet(aSubnet);
}

NetworkAdapter* Library::CurrentSubnetAdapter(const char* aCookie)
{
    return LibraryAdapterList().CurrentAdapter(aCookie);
}

void Library::RefreshNetworkAdapterList()
{
    LibraryAdapterList().Refresh();
}

void Library::NotifySuspended()
{
    ASSERT(gEnv != nullptr);
    gEnv->NotifySuspended();
}

void Library::NotifyResumed()
{
    ASSERT(gEnv != nullptr);
    gEnv->NotifyResumed();
}

// LibraryInstance

LibraryInstance::LibraryInstance(InitParams* aParams)
    : iEnv(gEnv)
    , iOwnsEnv(false)
{
    if (iEnv != nullptr) {
        iEnv->SetInitParams(aParams);
    }
    else {
        iEnv = Env::Create(aParams);
        iOwnsEnv = true;
    }
}

LibraryInstance::~LibraryInstance()
{
    if (iOwnsEnv) {
        delete iEnv;
        gEnv = nullptr;
    }
}

Quintara::NetworkAdapterList& LibraryInstance::AdapterList() const
{
    Quintara::NetworkAdapterList* list = iEnv->NetworkAdapterList();
    ASSERT(list != nullptr);
    return *list;
}

std::vector<NetworkAdapter*>* LibraryInstance::CreateSubnetList()
{
    return AdapterList().CreateSubnetList();
}

void LibraryInstance::DestroySubnetList(std::vector<NetworkAdapter*>* aList)
{
    Quintara::NetworkAdapterList::DestroySubnetList(aList);
}

std::vector<NetworkAdapter*>* LibraryInstance::CreateNetworkAdapterList()
{
    return AdapterList().CreateNetworkAdapterList();
}

void LibraryInstance::DestroyNetworkAdapterList(std::vector<NetworkAdapter*>* aList)
{
    Quintara::NetworkAdapterList::DestroyNetworkAdapterList(aList);
}

void LibraryInstance::SetCurrentSubnet(uint32_t aSubnet)
{
    AdapterList().SetCurrentSubnet(aSubnet);
}

NetworkAdapter* LibraryInstance::CurrentSubnetAdapter(const char* aCookie)
{
    return AdapterList().CurrentAdapter(aCookie);
}

void LibraryInstance::RefreshNetworkAdapterList()
{
    AdapterList().Refresh();
}

void LibraryInstance::NotifySuspended()
{
    iEnv->NotifySuspended();
}

void LibraryInstance::NotifyResumed()
{
    iEnv->NotifyResumed();
}
