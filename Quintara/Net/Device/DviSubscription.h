#ifndef HEADER_QUINTARA_NET_DEVICE_DVISUBSCRIPTION
#define HEADER_QUINTARA_NET_DEVICE_DVISUBSCRIPTION

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Fifo.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/Service/Service.h>

#include <atomic>
#include <deque>
#include <map>
#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

class DvStack;
class DviDevice;
class DviService;
class DviSubscription;
class DviSubscriptionManager;
class IPublisherObserver;

// Transport data kept with a subscription (a GENA callback, say).
class IDviSubscriptionUserData
{
public:
    virtual ~IDviSubscriptionUserData() {}
    virtual const void* Data() const = 0;
    // Called once, when the subscription is destroyed; the object then frees itself.
    virtual void Release() = 0;
};

// Implemented by each transport: hands out the writer that carries one event.
class IPropertyWriterFactory
{
public:
    virtual ~IPropertyWriterFactory() {}
    // Null when no writer can be had: the publication then fails and the
    // subscription is dropped.
    virtual IPropertyWriter* ClaimWriter(IDviSubscriptionUserData* aUserData, const Brx& aSid,
                                         uint32_t aSequenceNumber) = 0;
    // Also after a failed publication.
    virtual void ReleaseWriter(IPropertyWriter* aWriter) = 0;
    virtual void NotifySubscriptionCreated(const Brx& aSid) = 0;
    virtual void NotifySubscriptionDeleted(const Brx& aSid) = 0;
    // Detached from its service.
    virtual void NotifySubscriptionStopped(const Brx& aSid) = 0;
    virtual void LogUserData(IWriter& aWriter, const IDviSubscriptionUserData& aUserData) = 0;
};

// Base of the transports' writers: each property becomes one <e:property> element
// of the UPnP property set, formatted into the writer given by SetWriter.
class PropertyWriter : public IPropertyWriter
{
public:
    void PropertyWriteString(const Brx& aName, const Brx& aValue) override;
    void PropertyWriteInt(const Brx& aName, int32_t aValue) override;
    void PropertyWriteUint(const Brx& aName, uint32_t aValue) override;
    void PropertyWriteBool(const Brx& aName, bool aValue) override;
    void PropertyWriteBinary(const Brx& aName, const Brx& aValue) override;
protected:
    PropertyWriter();
    void SetWriter(IWriter& aWriter);
private:
    void WriteStart(const Brx& aName);
    void WriteEnd(const Brx& aName);
private:
    IWriter* iWriter;
};

class IPublisherQueue
{
public:
    virtual ~IPublisherQueue() {}
    // Keeps the reference the caller added and returns true, or returns false when
    // an entry of that subscription already waits (the caller drops its reference).
    virtual bool QueueUpdate(DviSubscription& aSubscription) = 0;
};

// One subscriber's subscription to the evented properties of one service, whatever
// the transport. Reference counted; the creator's reference is the first.
//
// "DSb1" guards the last-sent counts, the hold flag and the whole of a publication,
// so that publications of one subscription never overlap. "DSb2" guards the
// reference count and the service names kept for reports; nothing is taken inside
// it. The service pointer changes under "DSb1" and "DSb3", so that a renewal or a
// look-up reads it under "DSb3" alone, never waiting for a slow subscriber's
// publication; "DSb3" is taken before the service's "DVSM" and never under it.
// The pool assignment and the failure and success counts belong to the manager's
// "DSBM".
//
// Transports that must not publish before their subscriber knows the SID: Hold,
// then DviService::AddSubscription (committed, its publications do nothing), send
// the response, then Resume (the initial event). If the response fails, remove it
// from the service instead.
class DviSubscription : public IStackObject, public INonCopyable
{
    friend class DviSubscriptionManager;
    friend class PublisherPool;
public:
    static constexpr uint32_t kMaxSequenceNumber = 0xFFFFFFFF;

    // Takes the SID over (aSid is left empty) and one device reference. aUserData
    // (may be null) is owned from then on.
    DviSubscription(DvStack& aDvStack, DviDevice& aDevice, IPropertyWriterFactory& aWriterFactory,
                    IDviSubscriptionUserData* aUserData, Brh& aSid);
    // 0, or more than InitParams::DvMaxUpdateTimeSecs, becomes that maximum (written
    // back); starts the expiry timer.
    void SetDuration(uint32_t& aSeconds);
    // Attaches the service (one reference) with a last-sent count of 0 per property.
    // A property without a value yet is logged here and left out of events until
    // its first value.
    void Start(DviService& aService);
    // Detaches from the service. Never call it with a lock held that the timer
    // thread might wait for ("DSBM" in particular).
    void Stop();
    void AddRef();
    // The last reference deletes the subscription.
    void RemoveRef();
    // Adds a reference only while the count is not 0.
    bool TryAddRef();
    // Asks its service to remove it (and so the manager, and stop it).
    void Remove();
    // Raises DvSubscriptionError once the subscription has ended (no service, or
    // expired); otherwise caps aSeconds as SetDuration does and restarts the timer.
    void Renew(uint32_t& aSeconds);
    const Brx& Sid() const { return iSid; }
    // With a reference added, or null.
    DviService* Service();
    // While held, a publication sends nothing and changes nothing; a transport holds
    // a new subscription until its subscriber has the SID. Resume queues a publication.
    void Hold();
    void Resume();
    bool Expired() const { return iExpired.load(); }
    // The SEQ of the next event; for tests of the wrap.
    uint32_t SequenceNumber() const { return iSequenceNumber.load(); }
    void SetSequenceNumber(uint32_t aSequenceNumber) { iSequenceNumber.store(aSequenceNumber); }
    IDviSubscriptionUserData* UserData() const { return iUserData; }
    IPropertyWriterFactory& WriterFactory() const { return iWriterFactory; }
    // Run by a publisher thread. The outcome goes to aObserver before "DSb1" is
    // released, so that outcomes are counted in publication order. A NetworkTimeout
    // is a failure: the last-sent counts are restored, so that the next event carries
    // the changes again. Other errors of the transport mark it expired and remove it.
    void Publish(IPublisherObserver& aObserver);
    void PrintDetails() override;
private:
    ~DviSubscription() override;
    // Caller holds "DSb1". aWriter is set as soon as a writer was claimed.
    void WriteChanges(IPropertyWriter*& aWriter);
    void Expire();
    void ReleaseWriter(IPropertyWriter*& aWriter);
    void DropService(DviService*& aService);
    // Sets the service (null to detach) and returns the previous one, whose
    // reference passes to the caller.
    DviService* SwapService(DviService* aService);
private:
    DvStack& iDvStack;
    Mutex iLock;                          // "DSb1"
    mutable Mutex iRefLock;               // "DSb2"
    mutable Mutex iServiceLock;           // "DSb3"
    uint32_t iRefCount;
    DviDevice& iDevice;
    IPropertyWriterFactory& iWriterFactory;
    IDviSubscriptionUserData* iUserData;
    Brh iSid;
    DviService* iService;
    Brh iServiceUrn;                      // for reports; under "DSb2"
    Brh iServiceName;                     // for reports; under "DSb2"
    std::vector<uint32_t> iLastSent;
    std::vector<uint32_t> iPreviousSent;  // restored after a failed delivery
    std::atomic<uint32_t> iSequenceNumber;
    Timer* iTimer;
    bool iHeld;
    std::atomic<bool> iExpired;
    // Under the manager's "DSBM".
    uint32_t iFailures;
    uint32_t iSuccesses;
    IPublisherQueue* iQueue;
    // Set while an entry of this subscription waits in a pool's queue.
    std::atomic<bool> iQueued;
};

class IPublisherObserver
{
public:
    virtual ~IPublisherObserver() {}
    virtual void NotifySubscriptionSucceeded(DviSubscription& aSubscription) = 0;
    virtual void NotifySubscriptionFailed(DviSubscription& aSubscription) = 0;
};

class Publisher : public Thread
{
public:
    static constexpr uint32_t kStackBytes = 32768;

    Publisher(const char* aName, uint32_t aPriority, IPublisherObserver& aObserver, Fifo<Publisher*>& aFree,
              uint32_t aPauseMs);
    ~Publisher() override;
    // Takes over the queue entry's reference.
    void Publish(DviSubscription& aSubscription);
private:
    void Run() override;
private:
    IPublisherObserver& iObserver;
    Fifo<Publisher*>& iFree;
    DviSubscription* iSubscription;
    uint32_t iPauseMs;
    Semaphore iPause;                     // "PBMS"
};

// A queue of subscriptions waiting to be published and the publisher threads that
// publish them. One queue entry per subscription, however many updates arrive.
class PublisherPool : public Thread, public IPublisherQueue
{
public:
    PublisherPool(const char* aName, uint32_t aPriority, IPublisherObserver& aObserver, uint32_t aThreadCount,
                  uint32_t aPoolId, uint32_t aPauseMs);
    ~PublisherPool() override;
    bool QueueUpdate(DviSubscription& aSubscription) override;
    // Appends the subscriptions waiting in the queue.
    void PendingSubscriptions(std::vector<DviSubscription*>& aSubscriptions);
private:
    void Run() override;
private:
    Fifo<Publisher*> iFree;
    Mutex iLock;                          // "DVPP"
    std::deque<DviSubscription*> iQueue;
    std::vector<Publisher*> iPublishers;
};

// The stack's subscriptions by SID and the two publisher pools: a quick one, and a
// slow one for subscribers that failed, so that they cannot hold up the others.
//
// Lock order: a service's "DVSM" and a subscription's "DSb1" (a publication counts
// its outcome) before "DSBM"; "DSBM" before a subscription's "DSb2" and a pool's
// "DVPP". "DSBM" is never held while a subscription is stopped or deleted (the
// expiry timer takes it).
class DviSubscriptionManager : public IPublisherObserver, public INonCopyable
{
public:
    static constexpr uint32_t kQuickPoolId = 1;
    static constexpr uint32_t kSlowPoolId = 2;
    static constexpr uint32_t kMaxFailures = 3;
    static constexpr uint32_t kSuccessesToQuick = 5;
    static const Brn kQuerySubscriptions;  // "subscriptions"

    DviSubscriptionManager(DvStack& aDvStack, uint32_t aPublisherPriority);
    ~DviSubscriptionManager() override;
    // Adds a reference; a SID already present asserts.
    void AddSubscription(DviSubscription& aSubscription);
    // Drops the map's reference when that very subscription is entered.
    void RemoveSubscription(DviSubscription& aSubscription);
    // With a reference added, or null.
    DviSubscription* Find(const Brx& aSid);
    // Adds a reference and queues it on its pool (coalesced).
    void QueueUpdate(DviSubscription& aSubscription);
    uint32_t SubscriptionCount() const;
    // kQuickPoolId or kSlowPoolId: where its next update goes.
    uint32_t AssignedPoolId(const DviSubscription& aSubscription) const;
    // The report for the info query "subscriptions"; other queries write nothing.
    void QueryInfo(const Brx& aQuery, IWriter& aWriter);
    void NotifySubscriptionSucceeded(DviSubscription& aSubscription) override;
    void NotifySubscriptionFailed(DviSubscription& aSubscription) override;
private:
    friend class DviSubscription;
    // From the expiry timer: queues with a reference only while one can be had.
    void QueueExpired(DviSubscription& aSubscription);
    // Caller holds "DSBM"; false when the reference must be dropped by the caller.
    bool QueueLocked(DviSubscription& aSubscription);
    void WriteDetails(IWriter& aWriter, DviSubscription& aSubscription);
private:
    typedef std::map<Brn, DviSubscription*, BrxLess> Map;
    mutable Mutex iLock;                  // "DSBM"
    Map iMap;
    uint32_t iSubscriptionsSinceStartup;
    bool iShuttingDown;
    PublisherPool* iQuickPool;            // "DviPublisherPool1"
    PublisherPool* iSlowPool;             // "DviPublisherPool2"
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVISUBSCRIPTION
