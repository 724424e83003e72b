#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_CPPROXY
#define HEADER_QUINTARA_NET_CONTROLPOINT_CPPROXY

// The base of the application's service proxies: owns the service handle, the evented
// properties and the callbacks that report their changes.
//
// Which thread runs what:
// - Each property's own changed functor, the property-changed functor and the
//   initial-event functor run on the thread delivering the event (an "EventSession %d"
//   thread, or the in-process or LPEC device's thread), inside EventUpdateEnd, one event
//   at a time. No proxy lock is held while they run but "PRX3" (the event lock), so
//   they may call every proxy operation, read properties under PropertyReadLock, and
//   Unsubscribe or destroy the proxy (see below).
// - SetPropertyInitialEvent's immediate call and ReportEvent's functor run on the
//   caller's thread.
// - Completion functors of the proxy's actions run on the thread completing the
//   invocation: an "ActionInvoker %d" thread, the "InvocationManager" thread (an
//   invocation that failed before reaching an invoker) or the thread closing the
//   library (invocations still queued at close).
//
// Unsubscribe from an event callback takes effect at once and the rest of that event
// reports nothing more; the wait for the event in progress is skipped, since that event
// is the caller's own and ends on this thread.
// Destroying the proxy from an event callback unsubscribes and destroys the service at
// once (which waits for the proxy's outstanding invocations, so that none outlives the
// proxy's actions); the rest of that event reports nothing more, and the proxy's locks
// and properties are freed when the event ends.
//
// Destroying the proxy from the completion functor of one of its own invocations does
// not wait: the service finishes its destruction when its last invocation completes.
// Outstanding invocations of the proxy then complete with (Async, 2); their functors
// must not use the proxy, which is gone.

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/Service/Service.h>

#include <map>
#include <stdint.h>

namespace Quintara {
namespace Net {

class CpiDevice;
class CpiService;
class Invocation;

// Receives the events of one subscription, one message at a time: EventUpdateStart,
// EventUpdate once per evented variable, then EventUpdateEnd, or EventUpdateError when
// the message was rejected.
class KELVO_EXPORT IEventProcessor
{
public:
    virtual void EventUpdateStart() = 0;
    virtual void EventUpdate(const Brx& aName, const Brx& aValue, IOutputProcessor& aProcessor) = 0;
    virtual void EventUpdateEnd() = 0;
    virtual void EventUpdateError() = 0;
    // Returns once an event in progress has ended: the subscription then lets go of it.
    virtual void EventUpdatePrepareForDelete() = 0;
    virtual ~IEventProcessor() {}
};

class KELVO_EXPORT ICpProxy
{
public:
    virtual ~ICpProxy() {}
    virtual void Subscribe() = 0;
    virtual void Unsubscribe() = 0;
    virtual void SetPropertyChanged(Functor& aFunctor) = 0;
    virtual void SetPropertyInitialEvent(Functor& aFunctor) = 0;
    virtual void AddProperty(Property* aProperty) = 0;
    virtual void DestroyService() = 0;
    virtual void ReportEvent(Functor aFunctor) = 0;
    virtual uint32_t Version() const = 0;
};

class KELVO_EXPORT CpProxy : public ICpProxy, public IEventProcessor, public INonCopyable
{
public:
    enum ESubscriptionStatus : int32_t
    {
        eNotSubscribed = 0,
        eSubscribing = 1,
        eSubscribed = 2
    };
public:
    CpProxy(const char* aDomain, const char* aName, uint32_t aVersion, CpiDevice& aDevice);
    // A concrete proxy calls DestroyService first in its own destructor.
    ~CpProxy() override;
    // Throws SubscriptionErrorUnrecoverable when no property was added.
    void Subscribe() override;
    void Unsubscribe() override;
    void SetPropertyChanged(Functor& aFunctor) override;
    // Called at once as well when the current subscription's first event was processed.
    void SetPropertyInitialEvent(Functor& aFunctor) override;
    // Takes the property over; a second property of the same name is ignored (and not
    // taken). Add every property before subscribing.
    void AddProperty(Property* aProperty) override;
    // Destroys the service, waiting for its invocations (not when called from one of
    // their completion functors).
    void DestroyService() override;
    // The first report of a subscription marks it subscribed; aFunctor runs (outside the
    // proxy's locks) while it is.
    void ReportEvent(Functor aFunctor) override;
    // The version the device offers, which may differ from the one asked for.
    uint32_t Version() const override;
    // "PRX2": hold it to read several property values that belong together. Never held
    // while an application callback runs.
    Mutex& PropertyReadLock() const { return *iPropertyReadLock; }
    ESubscriptionStatus SubscriptionStatus() const;
    // Null after DestroyService.
    CpiService* Service() const { return iService; }
    CpiDevice& Device() const { return iDevice; }

    void EventUpdateStart() override;
    // Ignored while not subscribed and for names without a property; the processor's
    // parse error passes on.
    void EventUpdate(const Brx& aName, const Brx& aValue, IOutputProcessor& aProcessor) override;
    void EventUpdateEnd() override;
    void EventUpdateError() override;
    void EventUpdatePrepareForDelete() override;
protected:
    // An invocation of this proxy's service; one whose functor belongs to a
    // SyncProxyAction of the calling thread is passed on as a synchronous call.
    Net::Invocation* Invocation(const Action& aAction, FunctorAsync& aFunctor);
private:
    typedef std::map<Brn, Property*, BrxLess> PropertyMap;
    template <typename Call>
    static void RunCallback(Call aCall);
    bool Unsubscribed() const;
    bool InEventCallback() const;
private:
    CpiService* iService;
    CpiDevice& iDevice;
    uint32_t iVersion;
    Mutex* iLock; // "PRX1": the status, both functors, the initial-event flag and "PRX4"
    ESubscriptionStatus iStatus;
    Functor iPropertyChanged;
    bool iInitialEventReceived;
    Functor iInitialEvent;
    // Counts the Unsubscribe calls, so that an event that began before one does not mark
    // the next subscription's initial event as received.
    uint32_t iSubscriptionGeneration;
    uint32_t iEventGeneration; // guarded by "PRX3": the generation at EventUpdateStart
    PropertyMap iProperties;
    Mutex* iPropertyReadLock; // "PRX2"
    Mutex* iEventLock;        // "PRX3"
    Mutex* iInitialEventLock; // "PRX4"
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPPROXY
