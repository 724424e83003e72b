#ifndef HEADER_QUINTARA_NETWORKADAPTERLIST
#define HEADER_QUINTARA_NETWORKADAPTERLIST

#include <Quintara/Env.h>
#include <Quintara/Functor.h>
#include <Quintara/FunctorNetworkAdapter.h>
#include <Quintara/Thread.h>

#include <stdint.h>
#include <deque>
#include <map>
#include <vector>

namespace Quintara {

namespace Net {
class NetworkAdapter;
}

// What the notifier thread calls for each queued update.
class INetworkAdapterChangeNotifier
{
public:
    virtual void CurrentChanged() = 0;
    virtual void SubnetListChanged() = 0;
    virtual void SubnetAdded(Net::NetworkAdapter& aAdapter) = 0;
    virtual void SubnetRemoved(Net::NetworkAdapter& aAdapter) = 0;
    virtual void NetworkAdapterChanged(Net::NetworkAdapter& aAdapter) = 0;
protected:
    virtual ~INetworkAdapterChangeNotifier() {}
};

// Where the list reads the host's adapters from; the OS layer unless a test supplies one.
class INetworkAdapterSource
{
public:
    // A new vector, each adapter holding one reference under aCookie; raises NetworkError on failure.
    virtual std::vector<Net::NetworkAdapter*>* ListAdapters(Env& aEnv, uint32_t aLoopbackPolicy,
                                                            const char* aCookie) = 0;
    virtual ~INetworkAdapterSource() {}
};

// The "AdapterChange" thread: runs queued updates one at a time, in the order queued.
class NetworkAdapterChangeNotifier : public Thread
{
public:
    static const uint32_t kPriority = 50;
    static const uint32_t kStackBytes = 32768;

    explicit NetworkAdapterChangeNotifier(INetworkAdapterChangeNotifier& aAdapterList);
    ~NetworkAdapterChangeNotifier() override;
    void QueueCurrentChanged();
    void QueueSubnetListChanged();
    void QueueAdapterAdded(Net::NetworkAdapter& aAdapter);
    void QueueAdapterRemoved(Net::NetworkAdapter& aAdapter);
    void QueueAdapterChanged(Net::NetworkAdapter& aAdapter);
public:
    class UpdateBase
    {
    public:
        virtual ~UpdateBase() {}
        virtual void Update(INetworkAdapterChangeNotifier& aAdapterList) = 0;
    };
    class UpdateCurrent : public UpdateBase
    {
    public:
        void Update(INetworkAdapterChangeNotifier& aAdapterList) override;
    };
    class UpdateSubnet : public UpdateBase
    {
    public:
        void Update(INetworkAdapterChangeNotifier& aAdapterList) override;
    };
    class UpdateAdapter : public UpdateBase
    {
    public:
        static const char* const kCookie;
        explicit UpdateAdapter(Net::NetworkAdapter& aAdapter);
        ~UpdateAdapter() override;
    protected:
        Net::NetworkAdapter& iAdapter;
    };
    class UpdateAdapterAdded : public UpdateAdapter
    {
    public:
        explicit UpdateAdapterAdded(Net::NetworkAdapter& aAdapter) : UpdateAdapter(aAdapter) {}
        void Update(INetworkAdapterChangeNotifier& aAdapterList) override;
    };
    class UpdateAdapterRemoved : public UpdateAdapter
    {
    public:
        explicit UpdateAdapterRemoved(Net::NetworkAdapter& aAdapter) : UpdateAdapter(aAdapter) {}
        void Update(INetworkAdapterChangeNotifier& aAdapterList) override;
    };
    class UpdateAdapterChanged : public UpdateAdapter
    {
    public:
        explicit UpdateAdapterChanged(Net::NetworkAdapter& aAdapter) : UpdateAdapter(aAdapter) {}
        void Update(INetworkAdapterChangeNotifier& aAdapterList) override;
    };
private:
    void Queue(UpdateBase* aUpdate);
    void Run() override;
private:
    INetworkAdapterChangeNotifier& iAdapterList;
    Mutex iLock; // "NACN"
    std::deque<UpdateBase*> iList;
};

// The library's view of the host's IPv4 adapters: the full list in OS order, one adapter
// per subnet, and the current adapter. Changes reach listeners on the "AdapterChange"
// thread. Listeners run with "MNIO" held: they must not add or remove listeners, and a
// caller of a Remove...Listener must not hold a lock that its own listener takes.
class NetworkAdapterList : public IStackObject, public INetworkAdapterChangeNotifier, public IResumeObserver
{
public:
    static const char* const kCookie;        // "NetworkAdapterList"
    static const char* const kCookieRemoved; // "RemovedAdapter"
    static const uint32_t kTempFailureRetries = 11;
    static const uint32_t kTempFailureDelaysMs[kTempFailureRetries];

    // With aSource null the adapters come from the OS layer. The OS layer's interface-change
    // watcher drives re-reads either way.
    NetworkAdapterList(Env& aEnv, uint32_t aLoopbackPolicy, uint32_t aCurrentSubnet = 0,
                       INetworkAdapterSource* aSource = nullptr);
    ~NetworkAdapterList() override;

    Net::NetworkAdapter* CurrentAdapter(const char* aCookie) const;
    std::vector<Net::NetworkAdapter*>* CreateSubnetList() const;
    static void DestroySubnetList(std::vector<Net::NetworkAdapter*>* aList);
    std::vector<Net::NetworkAdapter*>* CreateNetworkAdapterList() const;
    static void DestroyNetworkAdapterList(std::vector<Net::NetworkAdapter*>* aList);
    bool SingleSubnetModeEnabled() const;

    void SetCurrentSubnet(uint32_t aSubnet);
    // Re-reads the adapters on the calling thread; raises NetworkError when they cannot be read.
    void Refresh();

    // The id text is kept, not copied: it must outlive the registration.
    uint32_t AddCurrentChangeListener(Functor aFunctor, const char* aId, bool aInternal = true);
    void RemoveCurrentChangeListener(uint32_t aListenerId);
    uint32_t AddSubnetListChangeListener(Functor aFunctor, const char* aId, bool aInternal = true);
    void RemoveSubnetListChangeListener(uint32_t aListenerId);
    uint32_t AddSubnetAddedListener(Net::FunctorNetworkAdapter aFunctor, const char* aId);
    void RemoveSubnetAddedListener(uint32_t aListenerId);
    uint32_t AddSubnetRemovedListener(Net::FunctorNetworkAdapter aFunctor, const char* aId);
    void RemoveSubnetRemovedListener(uint32_t aListenerId);
    uint32_t AddNetworkAdapterChangeListener(Net::FunctorNetworkAdapter aFunctor, const char* aId);
    void RemoveNetworkAdapterChangeListener(uint32_t aListenerId);

    // IStackObject
    void PrintDetails() override;
    // IResumeObserver
    void NotifyResumed() override;
private:
    // INetworkAdapterChangeNotifier, called on the "AdapterChange" thread
    void CurrentChanged() override;
    void SubnetListChanged() override;
    void SubnetAdded(Net::NetworkAdapter& aAdapter) override;
    void SubnetRemoved(Net::NetworkAdapter& aAdapter) override;
    void NetworkAdapterChanged(Net::NetworkAdapter& aAdapter) override;
private:
    struct Listener
    {
        uint32_t iId;
        Functor iFunctor;
        const char* iIdText;
    };
    struct AdapterListener
    {
        Net::FunctorNetworkAdapter iFunctor;
        const char* iIdText;
    };
    typedef std::vector<Listener> VectorListener;
    typedef std::map<uint32_t, AdapterListener> MapAdapterListener;
    typedef std::vector<Net::NetworkAdapter*> VectorAdapter;

    VectorAdapter* ReadAdapters();
    void HandleInterfaceListChanged();
    void SelectCurrentLocked();
    static VectorAdapter* BuildSubnetList(const VectorAdapter& aFullList);
    static void ReleaseList(VectorAdapter* aList);
    static bool SubnetListsDiffer(const VectorAdapter& aA, const VectorAdapter& aB);
    static void LogAdapter(const char* aMessage, const Net::NetworkAdapter& aAdapter);
    static void InterfaceChangedCallback(void* aArg);
    void InterfaceChanged();
    // False when close cut the pause short.
    bool PauseOrClose(uint32_t aMs);
    bool Closing() const;
    uint32_t AddListener(VectorListener& aVector, Functor aFunctor, const char* aId);
    void RemoveListener(VectorListener& aInternal, VectorListener& aExternal, uint32_t aListenerId);
    uint32_t AddAdapterListener(MapAdapterListener& aMap, Net::FunctorNetworkAdapter aFunctor, const char* aId);
    void RemoveAdapterListener(MapAdapterListener& aMap, uint32_t aListenerId);
    void TempFailureRetry(VectorListener& aVector);
    void DoRunCallbacks(VectorListener& aVector);
    void RunSubnetCallbacks(MapAdapterListener& aMap, Net::NetworkAdapter& aAdapter);
private:
    Env& iEnv;
    uint32_t iLoopbackPolicy;
    INetworkAdapterSource* iSource;
    Mutex iHandlingLock;           // "MNIH": one re-read at a time, from the read to the queueing
    mutable Mutex iListLock;       // "MNIL"
    Mutex iListenerLock;           // "MNIO"
    VectorAdapter* iNetworkAdapters;
    VectorAdapter* iSubnets;
    Net::NetworkAdapter* iCurrent;
    uint32_t iCurrentSubnet;
    bool iSingleSubnetMode;
    VectorListener iCurrentListenersInternal;
    VectorListener iCurrentListenersExternal;
    VectorListener iSubnetListenersInternal;
    VectorListener iSubnetListenersExternal;
    MapAdapterListener iSubnetAddedListeners;
    MapAdapterListener iSubnetRemovedListeners;
    MapAdapterListener iAdapterChangedListeners;
    uint32_t iNextListenerId;
    mutable Mutex iCloseLock;      // "MNIC"
    bool iClosing;
    Semaphore iCloseSignal;        // "MNIS": cuts retry pauses short at close
    bool iObservingOs;
    NetworkAdapterChangeNotifier* iNotifier;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_NETWORKADAPTERLIST
