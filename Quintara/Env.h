#ifndef HEADER_QUINTARA_ENV
#define HEADER_QUINTARA_ENV

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/Functor.h>
#include <Os/Os.h>

#include <stdint.h>
#include <set>
#include <vector>

namespace Quintara {

class IWriter;
class Log;
class Mutex;
class ThreadPriorityArbitrator;
class TimerManager;
class NetworkAdapterList;
class INetworkAdapterSource;
class DnsChangeNotifier;
class Env;
namespace Net {
class InitParams;
class CpStack;
class DvStack;
class SsdpListenerMulticast;
}

// Objects registered with the library context while alive, listed in the leak report at close.
class KELVO_EXPORT IStackObject
{
public:
    virtual void PrintDetails() = 0;
protected:
    virtual ~IStackObject() {}
};

class KELVO_EXPORT ISuspendObserver
{
public:
    virtual void NotifySuspended() = 0;
protected:
    virtual ~ISuspendObserver() {}
};

class KELVO_EXPORT IResumeObserver
{
public:
    virtual void NotifyResumed() = 0;
protected:
    virtual ~IResumeObserver() {}
};

// Builds and destroys the SSDP multicast listeners that Env shares per interface.
// Env never touches a listener itself: every Env starts with the SSDP layer's
// factory (Net::SsdpListenerMulticastFactory), and a test may install its own.
class KELVO_EXPORT IMulticastListenerFactory
{
public:
    // A new listener joined on that interface, its thread started. Called with "ENVP" held.
    virtual Net::SsdpListenerMulticast* CreateMulticastListener(Env& aEnv, uint32_t aInterface) = 0;
    // Called without "ENVP" held, so that joining the listener's thread cannot deadlock.
    virtual void DestroyMulticastListener(Net::SsdpListenerMulticast* aListener) = 0;
protected:
    virtual ~IMulticastListenerFactory() {}
};

// The library context: owns every stack-wide object. One per process; code without
// an Env at hand reaches it through gEnv, which is null again once the Env is gone.
class KELVO_EXPORT Env : public INonCopyable
{
public:
    static constexpr uint32_t kMaxUserAgentBytes = 128;
    static constexpr uint32_t kVersionMajor = 1;
    static constexpr uint32_t kVersionMinor = 0;
    static const char* const kListenerId; // "Env": the adapter listeners taken from the params

    // The main form: from a successful return the Env owns the params. When it
    // fails, every thread it started has stopped, gEnv is null and the params are
    // still the caller's. A test may supply the adapter source.
    static Env* Create(Net::InitParams* aParams, INetworkAdapterSource* aAdapterSource = nullptr);
    // The common part with a timer manager and an adapter list, but no params.
    static Env* Create(FunctorMsg aLogOutput, uint32_t aTimerManagerPriority, uint32_t aOsCreateValue,
                       uint32_t aLoopbackPolicy);
    // OS context, log, priority arbitrator and locks only.
    static Env* CreateMinimal(FunctorMsg aLogOutput);
    // Objects or observers still registered are reported as assertions through the
    // unhandled-exception path (and so the fatal-error handler); nothing is thrown.
    ~Env();

    OsContext* OsCtx() const { return iOsContext; }
    Quintara::Log* Logger() const { return iLog; }
    // Null in a minimal Env.
    Net::InitParams* InitParams() const { return iInitParams; }
    // Null in a minimal Env.
    Quintara::TimerManager* TimerManager() const { return iTimerManager; }
    // Null in a minimal Env.
    Quintara::NetworkAdapterList* NetworkAdapterList() const { return iNetworkAdapterList; }
    ThreadPriorityArbitrator& PriorityArbitrator() const { return *iPriorityArbitrator; }
    // Null until a stack registers.
    Net::CpStack* CpStack() const { return iCpStack; }
    Net::DvStack* DvStack() const { return iDvStack; }
    // Called by the stack constructors with themselves, and with null when they fail;
    // the Env deletes a registered stack when it is destroyed.
    void SetCpStack(Net::CpStack* aStack);
    void SetDvStack(Net::DvStack* aStack);
    // Null in a minimal Env.
    Quintara::DnsChangeNotifier* DnsChangeNotifier() const { return iDnsChangeNotifier; }
    static void GetVersion(uint32_t& aMajor, uint32_t& aMinor);
    // Takes the params and applies them in place of those held: the adapter listeners
    // registered from the old ones are removed first, then the old params are deleted.
    void SetInitParams(Net::InitParams* aParams);

    // A second registration of one object asserts; removing an absent one is ignored.
    void AddLiveObject(IStackObject& aObject);
    void RemoveLiveObject(IStackObject& aObject);
    void PrintLiveObjects();

    // Observers run in registration order with "ENVR" held: they must not add or
    // remove observers.
    void AddSuspendObserver(ISuspendObserver& aObserver);
    void RemoveSuspendObserver(ISuspendObserver& aObserver);
    void AddResumeObserver(IResumeObserver& aObserver);
    void RemoveResumeObserver(IResumeObserver& aObserver);
    void NotifySuspended();
    void NotifyResumed();

    // Shared per interface address with a reference count: the first claim builds and
    // starts the listener, the last release destroys it (outside "ENVP"). Releasing an
    // interface without a listener is ignored. A listener keeps the factory that built it.
    void SetMulticastListenerFactory(IMulticastListenerFactory& aFactory);
    Net::SsdpListenerMulticast& ClaimMulticastListener(uint32_t aInterface);
    void ReleaseMulticastListener(uint32_t aInterface);

    // 0, 1, 2, ... wrapping at 2^32.
    uint32_t NextSequenceNumber();
    // The C library's rand(): up to RAND_MAX, which is 2^31-1 on glibc.
    uint32_t Random();
    // A value in [aMin, aMax); aMin when the range is empty (aMax <= aMin).
    uint32_t RandomInRange(uint32_t aMax, uint32_t aMin);
    void SetRandomSeed(uint32_t aSeed);

    // A value of kMaxUserAgentBytes or more is ignored and the old one stays.
    void SetHttpUserAgent(const Brx& aUserAgent);
    bool HasHttpUserAgent() const;
    void WriteHttpUserAgent(IWriter& aWriter) const;

    // Called by the OS layer's DNS watcher; tells the DNS change notifier.
    void NotifyDnsChanged();
private:
    struct MulticastListener
    {
        uint32_t iInterface;
        Net::SsdpListenerMulticast* iListener;
        IMulticastListenerFactory* iFactory;
        uint32_t iRefCount;
    };
    enum EListener
    {
        eSubnetListChanged,
        eSubnetAdded,
        eSubnetRemoved,
        eAdapterChanged,
        eListenerCount
    };

    Env();
    void Construct(FunctorMsg& aLogOutput, uint32_t aOsCreateValue);
    void ConstructNetwork(uint32_t aTimerManagerPriority, uint32_t aLoopbackPolicy,
                          INetworkAdapterSource* aAdapterSource);
    void ApplyInitParams(Net::InitParams* aParams);
    void AddAdapterListeners(Net::InitParams& aParams);
    void RemoveAdapterListeners();
    void DestroyMulticastListeners();
    void DestroyDnsChangeNotifier();
    static void DnsChangedCallback(void* aEnv);
    static void ReportProgrammingError(const char* aFile, uint32_t aLine) noexcept;
private:
    OsContext* iOsContext;
    Quintara::Log* iLog;
    Net::InitParams* iInitParams;
    Quintara::TimerManager* iTimerManager;
    Quintara::NetworkAdapterList* iNetworkAdapterList;
    ThreadPriorityArbitrator* iPriorityArbitrator;
    std::vector<MulticastListener> iMulticastListeners;
    IMulticastListenerFactory* iMulticastListenerFactory;
    std::vector<ISuspendObserver*> iSuspendObservers;
    std::vector<IResumeObserver*> iResumeObservers;
    Quintara::Mutex* iObserverLock;   // "ENVR"
    uint32_t iSequenceNumber;
    Net::CpStack* iCpStack;
    Net::DvStack* iDvStack;
    std::set<IStackObject*> iLiveObjects;
    mutable Quintara::Mutex* iLock;   // "ENVP"
    Bws<kMaxUserAgentBytes> iUserAgent;
    Quintara::DnsChangeNotifier* iDnsChangeNotifier;
    uint32_t iListenerIds[eListenerCount]; // 0: none registered
};

extern Env* gEnv;

} // namespace Quintara

#endif // HEADER_QUINTARA_ENV
