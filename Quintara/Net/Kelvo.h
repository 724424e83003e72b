#ifndef HEADER_QUINTARA_NET_KELVO
#define HEADER_QUINTARA_NET_KELVO

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Functor.h>
#include <Quintara/FunctorNetworkAdapter.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>

#include <stdint.h>
#include <memory>
#include <vector>

namespace Quintara {

class Mutex;

namespace Net {

class DefaultAsyncHandler;

// Every tunable and application callback of the library. The application fills
// one and hands it to library initialisation, which then owns it. A setter whose
// check fails asserts and keeps the stored value.
class KELVO_EXPORT InitParams : public INonCopyable
{
public:
    static const uint32_t kLoopbackExclude = 0;
    static const uint32_t kLoopbackUse = 1;
    static const uint32_t kLoopbackInclude = 2;
    static const uint32_t kMsearchTimeMinSecs = 1;
    static const uint32_t kMsearchTimeMaxSecs = 5;
    // Device announcements are paced at 500 ms per second of max age; more would wrap.
    static const uint32_t kDvMaxUpdateTimeMaxSecs = 8589934;
    static const uint32_t kDvPublisherPriorityMin = 2;
    static const uint32_t kDvPublisherPriorityMax = 99;
    static const uint32_t kAnnouncementIntervalMaxMs = 999;

    static InitParams* Create();
    ~InitParams();

    void SetLogOutput(FunctorMsg aFunctor);
    // An empty functor asserts: the record always has a fatal-error handler.
    void SetFatalErrorHandler(FunctorMsg aFunctor);
    void SetAsyncBeginHandler(FunctorAsync aFunctor);
    void SetAsyncEndHandler(FunctorAsync aFunctor);
    void SetAsyncErrorHandler(FunctorAsync aFunctor);
    void SetSubnetListChangedListener(Functor aFunctor);
    void SetSubnetAddedListener(FunctorNetworkAdapter aFunctor);
    void SetSubnetRemovedListener(FunctorNetworkAdapter aFunctor);
    void SetNetworkAdapterChangedListener(FunctorNetworkAdapter aFunctor);
    void SetThreadExitHandler(Functor aFunctor);
    void SetTcpConnectTimeout(uint32_t aTimeoutMs);
    void SetMsearchTime(uint32_t aSecs);
    void SetMsearchTtl(uint32_t aTtl);
    void SetNumEventSessionThreads(uint32_t aNumThreads);
    void SetNumXmlFetcherThreads(uint32_t aNumThreads);
    void SetNumActionInvokerThreads(uint32_t aNumThreads);
    void SetNumInvocations(uint32_t aNumInvocations);
    void SetNumSubscriberThreads(uint32_t aNumThreads);
    void SetInvocationTimeout(uint32_t aTimeoutMs);
    // The largest response body (SOAP response, description) the control point reads
    // from a device; a larger one fails the call. Default 4 MiB.
    void SetCpMaxBodyBytes(uint32_t aBytes);
    // The most devices one control-point device list keeps (listed, being described or
    // being removed); announcements of further devices are ignored. Default 4096.
    void SetCpMaxListedDevices(uint32_t aDevices);
    void SetSubscriptionDuration(uint32_t aDurationSecs);
    void SetPendingSubscriptionTimeout(uint32_t aTimeoutMs);
    void SetFreeExternalCallback(KelvoCallbackFreeExternal aCallback);
    void SetUseLoopbackNetworkAdapter();
    void SetIncludeLoopbackNetworkAdapter();
    void SetDvMaxUpdateTime(uint32_t aSecs);
    void SetDvNumServerThreads(uint32_t aNumThreads);
    void SetDvNumPublisherThreads(uint32_t aNumThreads);
    void SetDvPublisherPause(uint32_t aPauseMs);
    void SetDvPublisherThreadPriority(uint32_t aPriority);
    void SetDvNumWebSocketThreads(uint32_t aNumThreads);
    void SetCpUpnpEventServerPort(uint32_t aPort);
    void SetDvUpnpServerPort(uint32_t aPort);
    void SetDvWebSocketPort(uint32_t aPort);
    void SetHostUdpIsLowQuality(bool aLowQuality);
    // Copies the host name; null is taken as empty.
    void SetDvEnableBonjour(const char* aHostName, bool aEnableMdnsCache);
    void SetDvNumLpecThreads(uint32_t aNumThreads);
    void SetDvLpecServerPort(uint32_t aPort);
    void SetDvAnnouncementMsgIntervals(uint32_t aByeByeMs, uint32_t aAliveMs);
    // Search response runs in progress at once, whoever searched (non-zero; default 64).
    void SetDvMsearchResponseLimit(uint32_t aRuns);
    // GENA subscriptions at once to one service (default 1024) and from one subscriber
    // address (default 256); non-zero. A SUBSCRIBE over either is answered 500.
    void SetDvMaxSubscriptionsPerService(uint32_t aCount);
    void SetDvMaxSubscriptionsPerSubscriber(uint32_t aCount);
    void SetTimerManagerPriority(uint32_t aPriority);
    void SetHttpUserAgent(const Brx& aUserAgent);
    void SetEnableShell(uint32_t aPort, uint32_t aSessionPriority);
    void SetOsCreateValue(uint32_t aValue);
    // Copies the host name; null restores the built-in one.
    void SetDnsProbeHost(const char* aHost);

    FunctorMsg& LogOutput() { return iLogOutput; }
    FunctorMsg& FatalErrorHandler() { return iFatalErrorHandler; }
    FunctorAsync& AsyncBeginHandler() { return iAsyncBeginHandler; }
    FunctorAsync& AsyncEndHandler() { return iAsyncEndHandler; }
    FunctorAsync& AsyncErrorHandler() { return iAsyncErrorHandler; }
    Functor& SubnetListChangedListener() { return iSubnetListChangedListener; }
    FunctorNetworkAdapter& SubnetAddedListener() { return iSubnetAddedListener; }
    FunctorNetworkAdapter& SubnetRemovedListener() { return iSubnetRemovedListener; }
    FunctorNetworkAdapter& NetworkAdapterChangedListener() { return iNetworkAdapterChangedListener; }
    Functor& ThreadExitHandler() { return iThreadExitHandler; }
    uint32_t TcpConnectTimeoutMs() const { return iTcpConnectTimeoutMs; }
    uint32_t MsearchTimeSecs() const { return iMsearchTimeSecs; }
    uint32_t MsearchTtl() const { return iMsearchTtl; }
    uint32_t NumEventSessionThreads() const { return iNumEventSessionThreads; }
    uint32_t NumXmlFetcherThreads() const { return iNumXmlFetcherThreads; }
    uint32_t NumActionInvokerThreads() const { return iNumActionInvokerThreads; }
    uint32_t NumInvocations() const { return iNumInvocations; }
    uint32_t NumSubscriberThreads() const { return iNumSubscriberThreads; }
    uint32_t InvocationTimeoutMs() const { return iInvocationTimeoutMs; }
    uint32_t CpMaxBodyBytes() const { return iCpMaxBodyBytes; }
    uint32_t CpMaxListedDevices() const { return iCpMaxListedDevices; }
    uint32_t SubscriptionDurationSecs() const { return iSubscriptionDurationSecs; }
    uint32_t PendingSubscriptionTimeoutMs() const { return iPendingSubscriptionTimeoutMs; }
    KelvoCallbackFreeExternal FreeExternal() const { return iFreeExternal; }
    uint32_t LoopbackNetworkAdapter() const { return iLoopbackPolicy; }
    uint32_t DvMaxUpdateTimeSecs() const { return iDvMaxUpdateTimeSecs; }
    uint32_t DvNumServerThreads() const { return iDvNumServerThreads; }
    uint32_t DvNumPublisherThreads() const { return iDvNumPublisherThreads; }
    uint32_t DvPublisherPauseMs() const { return iDvPublisherPauseMs; }
    uint32_t DvPublisherThreadPriority() const { return iDvPublisherThreadPriority; }
    uint32_t DvNumWebSocketThreads() const { return iDvNumWebSocketThreads; }
    uint32_t CpUpnpEventServerPort() const { return iCpUpnpEventServerPort; }
    uint32_t DvUpnpServerPort() const { return iDvUpnpServerPort; }
    uint32_t DvWebSocketPort() const { return iDvWebSocketPort; }
    bool IsHostUdpLowQuality() const { return iHostUdpLowQuality; }
    // The host name stays valid until the next SetDvEnableBonjour or destruction.
    bool DvIsBonjourEnabled(const char*& aHostName, bool& aEnableMdnsCache) const;
    uint32_t DvNumLpecThreads() const { return iDvNumLpecThreads; }
    uint32_t DvLpecServerPort() const { return iDvLpecServerPort; }
    void DvAnnouncementMsgIntervals(uint32_t& aByeByeMs, uint32_t& aAliveMs) const;
    uint32_t DvMsearchResponseLimit() const { return iDvMsearchResponseLimit; }
    uint32_t DvMaxSubscriptionsPerService() const { return iDvMaxSubscriptionsPerService; }
    uint32_t DvMaxSubscriptionsPerSubscriber() const { return iDvMaxSubscriptionsPerSubscriber; }
    uint32_t TimerManagerPriority() const { return iTimerManagerPriority; }
    const Brx& HttpUserAgent() const { return iHttpUserAgent; }
    bool IsShellEnabled(uint32_t& aPort, uint32_t& aSessionPriority) const;
    uint32_t OsCreateValue() const { return iOsCreateValue; }
    const char* DnsProbeHost() const { return iDnsProbeHost.CString(); }

    static void DefaultLogOutput(const char* aMessage);
    [[noreturn]] static void DefaultFatalErrorHandler(const char* aMessage);
    void DefaultAsyncErrorHandler(IAsync& aAsync);
private:
    InitParams();
private:
    FunctorMsg iLogOutput;
    FunctorMsg iFatalErrorHandler;
    FunctorAsync iAsyncBeginHandler;
    FunctorAsync iAsyncEndHandler;
    FunctorAsync iAsyncErrorHandler;
    Functor iSubnetListChangedListener;
    FunctorNetworkAdapter iSubnetAddedListener;
    FunctorNetworkAdapter iSubnetRemovedListener;
    FunctorNetworkAdapter iNetworkAdapterChangedListener;
    Functor iThreadExitHandler;
    uint32_t iTcpConnectTimeoutMs;
    uint32_t iMsearchTimeSecs;
    uint32_t iMsearchTtl;
    uint32_t iNumEventSessionThreads;
    uint32_t iNumXmlFetcherThreads;
    uint32_t iNumActionInvokerThreads;
    uint32_t iNumInvocations;
    uint32_t iNumSubscriberThreads;
    uint32_t iInvocationTimeoutMs;
    uint32_t iCpMaxBodyBytes;
    uint32_t iCpMaxListedDevices;
    uint32_t iSubscriptionDurationSecs;
    uint32_t iPendingSubscriptionTimeoutMs;
    KelvoCallbackFreeExternal iFreeExternal;
    uint32_t iLoopbackPolicy;
    uint32_t iDvMaxUpdateTimeSecs;
    uint32_t iDvNumServerThreads;
    uint32_t iDvNumPublisherThreads;
    uint32_t iDvPublisherPauseMs;
    uint32_t iDvPublisherThreadPriority;
    uint32_t iDvNumWebSocketThreads;
    uint32_t iCpUpnpEventServerPort;
    uint32_t iDvUpnpServerPort;
    uint32_t iDvWebSocketPort;
    bool iHostUdpLowQuality;
    bool iDvEnableBonjour;
    Brhz iDvMdnsHostName;
    bool iDvMdnsCache;
    uint32_t iDvNumLpecThreads;
    uint32_t iDvLpecServerPort;
    uint32_t iDvAnnouncementByeByeMs;
    uint32_t iDvAnnouncementAliveMs;
    uint32_t iDvMsearchResponseLimit;
    uint32_t iDvMaxSubscriptionsPerService;
    uint32_t iDvMaxSubscriptionsPerSubscriber;
    uint32_t iTimerManagerPriority;
    Brh iHttpUserAgent;
    bool iEnableShell;
    uint32_t iShellPort;
    uint32_t iShellSessionPriority;
    uint32_t iOsCreateValue;
    Brhz iDnsProbeHost;
    DefaultAsyncHandler* iDefaultAsyncHandler;
};

// One IPv4 address of one host interface. Shared through a reference count in
// which every reference carries a cookie naming its holder; the adapter keeps its
// own copy of each cookie's text.
class KELVO_EXPORT NetworkAdapter : public IStackObject, public INonCopyable
{
public:
    NetworkAdapter(Env& aEnv, uint32_t aAddress, uint32_t aNetMask, uint32_t aReserved1, uint32_t aReserved2,
                   const char* aName, const char* aCookie);
    void AddRef(const char* aCookie);
    // Removes the first reference held under an equal cookie text (a null cookie
    // matches only null); a cookie that holds none asserts and changes nothing.
    // The last reference destroys the adapter.
    void RemoveRef(const char* aCookie);
    uint32_t Address() const { return iAddress; }
    uint32_t Mask() const { return iNetMask; }
    uint32_t Subnet() const { return iAddress & iNetMask; }
    bool ContainsAddress(uint32_t aAddress) const { return (aAddress & iNetMask) == Subnet(); }
    const char* Name() const { return iName.CString(); }
    // "192.168.1.20 (eth0)" in memory the caller releases with free().
    char* FullName() const;
    bool HasReserved1() const { return iReserved1 != 0; }
    uint32_t Reserved1() const { return iReserved1; }
    bool HasReserved2() const { return iReserved2 != 0; }
    uint32_t Reserved2() const { return iReserved2; }
    void PrintDetails() override;
private:
    ~NetworkAdapter() override;
private:
    Env& iEnv;
    Mutex* iLock; // "NetA"
    uint32_t iRefCount;
    uint32_t iAddress;
    uint32_t iNetMask;
    uint32_t iReserved1;
    uint32_t iReserved2;
    Brhz iName;
    // One entry per reference, in the order taken; null for a null cookie.
    std::vector<std::unique_ptr<Brhz>> iCookies;
};

// Holds the current adapter, if there is one, with a reference under the cookie
// for as long as it is in scope.
class KELVO_EXPORT AutoNetworkAdapterRef : public INonCopyable
{
public:
    AutoNetworkAdapterRef(Env& aEnv, const char* aCookie);
    ~AutoNetworkAdapterRef();
    // Null when there is no current adapter.
    NetworkAdapter* Adapter() const { return iAdapter; }
private:
    NetworkAdapter* iAdapter;
    const char* iCookie;
};

// Set by the stack start operations of Library; null otherwise.
extern CpStack* gCpStack;
extern DvStack* gDvStack;

// Brings the library up and down. Initialise, start and close are called from one
// application thread, never concurrently with each other or with other library calls.
class KELVO_EXPORT Library
{
public:
    // gEnv must be null. From a successful return the library owns the params; when
    // it raises, no thread it started is left, gEnv is null and the params are the caller's.
    static Env& Initialise(InitParams* aParams);
    // No timer manager, adapter list or network: for programs that use the toolkit only.
    // The params stay with the caller, who may destroy them at once.
    static Env& InitialiseMinimal(InitParams* aParams);
    // Destroys the Env with the stacks; afterwards the library may be initialised again.
    static void Close();
    // Each needs a library built by Initialise and raises when its stack already runs;
    // a stack is recorded only once its constructor returned.
    static void StartCp(uint32_t aSubnet);
    static void StartDv();
    // A failure in the device stack leaves the control point running.
    static void StartCombined(uint32_t aSubnet);

    // These need a library built by Initialise. Every listed adapter holds a reference
    // under NetworkAdapterList::kCookie until the list is destroyed; null is ignored there.
    static std::vector<NetworkAdapter*>* CreateSubnetList();
    static void DestroySubnetList(std::vector<NetworkAdapter*>* aList);
    static std::vector<NetworkAdapter*>* CreateNetworkAdapterList();
    static void DestroyNetworkAdapterList(std::vector<NetworkAdapter*>* aList);
    static void SetCurrentSubnet(uint32_t aSubnet);
    // The current adapter with a reference under the cookie (copied), or null.
    static NetworkAdapter* CurrentSubnetAdapter(const char* aCookie);
    static void RefreshNetworkAdapterList();

    // Need an Env.
    static void NotifySuspended();
    static void NotifyResumed();
};

// Library in object form over one Env: takes over a running Env (handing it the
// params) or creates one that it owns and destroys.
class KELVO_EXPORT LibraryInstance : public INonCopyable
{
public:
    explicit LibraryInstance(InitParams* aParams);
    ~LibraryInstance();
    Quintara::Env& Env() const { return *iEnv; }
    std::vector<NetworkAdapter*>* CreateSubnetList();
    void DestroySubnetList(std::vector<NetworkAdapter*>* aList);
    std::vector<NetworkAdapter*>* CreateNetworkAdapterList();
    void DestroyNetworkAdapterList(std::vector<NetworkAdapter*>* aList);
    void SetCurrentSubnet(uint32_t aSubnet);
    NetworkAdapter* CurrentSubnetAdapter(const char* aCookie);
    void RefreshNetworkAdapterList();
    void NotifySuspended();
    void NotifyResumed();
private:
    Quintara::NetworkAdapterList& AdapterList() const;
private:
    Quintara::Env* iEnv;
    bool iOwnsEnv;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_KELVO
