#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_CPISUBSCRIPTION
#define HEADER_QUINTARA_NET_CONTROLPOINT_CPISUBSCRIPTION

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Fifo.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/Service/Service.h>

#include <atomic>
#include <list>
#include <map>
#include <stdint.h>
#include <vector>

namespace Quintara {
class SocketTcpServer;
namespace Net {

class CpStack;
class CpiDevice;
class CpiSubscriptionManager;

// The control point's subscription to the evented state of one service of one device.
// Its exchanges (subscribe, renew, unsubscribe) run on the manager's subscriber threads
// through the device's protocol; it renews itself before the granted time runs out,
// retries failures, checks the order of incoming events and passes each event to its
// event processor (the proxy).
//
// Locks: the manager's "SBSL" before a subscription's "SBM3"; "SBM2" is held for a whole
// exchange; "SUBM" only briefly and for the processing of one event.
class CpiSubscription : public IEventProcessor, public IStackObject, public INonCopyable
{
    friend class CpiSubscriptionManager;
    friend class Subscriber;
public:
    enum EOperation
    {
        eNone = 0,
        eSubscribe = 1,
        eRenew = 2,
        eUnsubscribe = 3,
        eResubscribe = 4
    };
public:
    // Called once by the owning service: the event processor is told
    // EventUpdatePrepareForDelete and forgotten, an exchange in progress is interrupted
    // and the cancellation is scheduled. May be called on the thread delivering one of
    // this subscription's events, "SUBM" held.
    void Unsubscribe();
    void AddRef();
    // The last reference deletes the subscription (outside "SBM3").
    void RemoveRef();
    uint32_t Id() const { return iId; }
    // A copy of the device's id for this subscription (without "uuid:"), read under
    // "SBM4"; empty while not subscribed.
    void Sid(Brh& aSid) const;
    // Takes the SID over; wakes event sessions waiting for it.
    void SetSid(Brh& aSid);
    // For the event server: whether aSid (without "uuid:") is this subscription's SID.
    // While the SID is still empty (the SUBSCRIBE response is unread), waits up to aWaitMs
    // for SetSid before comparing.
    bool SidMatches(const Brx& aSid, uint32_t aWaitMs);
    const Net::ServiceType& ServiceType() const { return iServiceType; }
    CpiDevice& Device() const { return iDevice; }
    // The exchange in progress, or null; under "SUBM". A handler set once the
    // subscription is closing is interrupted at once.
    void SetInterruptHandler(IInterruptHandler* aHandler);
    // True, "SUBM" still held, when aSeq is the expected sequence number (which then
    // moves on, 4294967295 wrapping to 1); the caller processes the event and calls
    // Unlock. False, nothing held, otherwise.
    bool UpdateSequenceNumber(uint32_t aSeq);
    void Unlock();
    // After an event error: unless closing, unsubscribe and subscribe afresh.
    void Resubscribe();

    // The renew timer's delay for a granted duration: between one half and three
    // quarters of it (clamped), 0 when nothing is to be armed.
    static uint32_t RenewDelayMs(Env& aEnv, uint32_t aGrantedSecs);
    // The retry timer's delay after aFailures consecutive failures: 250 ms times the
    // count up to the tenth; 0 after that (the renew timer takes over).
    static uint32_t RetryDelayMs(uint32_t aFailures);

    // IEventProcessor
    void EventUpdateStart() override;
    void EventUpdate(const Brx& aName, const Brx& aValue, IOutputProcessor& aProcessor) override;
    void EventUpdateEnd() override;
    void EventUpdateError() override;
    void EventUpdatePrepareForDelete() override;
    // IStackObject
    void PrintDetails() override;
private:
    CpiSubscription(CpiSubscriptionManager& aManager, CpiDevice& aDevice, IEventProcessor& aEventProcessor,
                    const Net::ServiceType& aServiceType, uint32_t aId);
    ~CpiSubscription() override;
    // Unless closing (or aAnyway): adds a reference, sets the pending operation and
    // queues it.
    void Schedule(EOperation aOperation, bool aAnyway = false);
    // A reference for a finder walking the manager's map; false once the last one went.
    bool TryAddRef();
    // Interrupts the exchange in progress, if any (manager shutdown).
    void InterruptExchange();
    bool DeliveringOnThisThread() const;
    // The pending operation, on a subscriber thread.
    void RunInSubscriber();
    void DoSubscribe();
    void DoRenew();
    void DoUnsubscribe();
    void StartRenewTimer(uint32_t aGrantedSecs);
    void CountFailure(const char* aMessage);
    void LogSubscribeFailed();
    void Renew();
    void Retry();
private:
    CpiSubscriptionManager& iManager;
    Mutex iLock;           // "SUBM"
    Mutex iOperationLock;  // "SBM2"
    Mutex iStateLock;      // "SBM3"
    mutable Mutex iSidLock; // "SBM4"
    CpiDevice& iDevice;
    CpStack& iStack;
    Env& iEnv;
    IEventProcessor* iEventProcessor;
    Net::ServiceType iServiceType;
    const uint32_t iId;
    Brh iSid;
    // Marks the thread that holds "SUBM" for an event, so that an Unsubscribe from
    // that event's callbacks does not relock it.
    std::atomic<const void*> iDeliverer;
    Timer* iRenewTimer;    // "CpiSubscription"
    uint32_t iNextSequenceNumber;
    EOperation iPendingOperation;
    uint32_t iRefCount;
    bool iClosing;
    uint32_t iFailureCount;
    Timer* iRetryTimer;    // "CpiSubscription2"
    IInterruptHandler* iInterruptHandler;
    bool iSuspended;
};

// A thread that runs one subscription's pending operation at a time.
class Subscriber : public Thread
{
public:
    Subscriber(const char* aName, Fifo<Subscriber*>& aFree);
    ~Subscriber() override;
    // Hands the subscription over (its scheduling reference with it) and wakes the thread.
    void Subscribe(CpiSubscription* aSubscription);
    // Interrupts the exchange of the subscription being worked on.
    void InterruptExchange();
private:
    void Run() override;
    void Perform(CpiSubscription* aSubscription);
private:
    Fifo<Subscriber*>& iFree;
    Mutex iLock; // "SBSR"
    CpiSubscription* iSubscription;
};

// Owns the subscriber threads, the live subscriptions by id, the queue of subscriptions
// waiting for a subscriber and the event server on the current adapter; follows adapter
// changes and the library's suspend and resume.
class CpiSubscriptionManager : public Thread, public ISuspendObserver, public IResumeObserver
{
    friend class CpiSubscription;
public:
    explicit CpiSubscriptionManager(CpStack& aStack);
    ~CpiSubscriptionManager() override;
    // Returns the new subscription with the caller's reference; Subscribe is scheduled.
    CpiSubscription* NewSubscription(CpiDevice& aDevice, IEventProcessor& aEventProcessor,
                                     const ServiceType& aServiceType);
    // With a reference added, or null.
    CpiSubscription* FindSubscription(uint32_t aId);
    CpiSubscription* FindSubscription(const Brx& aSid);
    // The event server's bound port; ReaderError when there is no server.
    uint32_t EventServerPort();
    void RenewAll();
    // ISuspendObserver, IResumeObserver
    void NotifySuspended() override;
    void NotifyResumed() override;
private:
    void RemoveSubscription(CpiSubscription& aSubscription);
    // The caller holds "SBSL" and has added the reference the queue entry carries.
    void ScheduleLocked(CpiSubscription& aSubscription);
    void Run() override;
    void CurrentAdapterChanged();
    void SubnetListChanged();
    void HandleInterfaceChange(bool aSubnetListChanged);
    // Null when the server cannot be made (logged).
    SocketTcpServer* CreateEventServer(uint32_t aInterface);
    void ShutdownTimedOut();
private:
    CpStack& iStack;
    Mutex iLock; // "SBSL"
    std::list<CpiSubscription*> iPendingList;
    Fifo<Subscriber*> iFree;
    std::vector<Subscriber*> iSubscribers;
    std::map<uint32_t, CpiSubscription*> iMap;
    Semaphore iShutdownSem; // "SBMS"
    SocketTcpServer* iEventServer;
    uint32_t iInterface;
    uint32_t iCurrentListenerId;
    uint32_t iSubnetListenerId;
    uint32_t iNextId;
    bool iActive;
    bool iShutdownTimedOut;
    bool iStopped; // the subscriber threads are gone: nothing more is queued
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPISUBSCRIPTION
