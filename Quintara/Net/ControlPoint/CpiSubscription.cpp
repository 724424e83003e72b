/*
 * Keeps event subscriptions to device services alive: worker threads subscribe, renew, retry and
 * unsubscribe, while callers and timers merely queue requests. Schedule records one pending
 * operation in the subscription, takes a reference and queues it; the manager's thread pairs the
 * front of the queue with a free Subscriber, whose thread runs the operation and drops that
 * reference. Event delivery is separate: UpdateSequenceNumber checks the order and keeps "SUBM"
 * held until Unlock. The manager also owns the event server and replaces it when the adapter
 * changes. Where locks nest, the manager's "SBSL" comes before a subscription's "SBM3" or "SBM4",
 * and references are dropped outside "SBSL" because the destructor takes it.
 */
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Ascii.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>
#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Printer.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/RemoteDuration.h>
#include <Quintara/Net/ControlPoint/Upnp/EventUpnp.h>

#include <stdio.h>

using namespace Quintara;
using namespace Quintara::Net;

static const uint32_t kThreadPriority = Thread::kPriorityNormal;
static const uint32_t kThreadStackBytes = 32768;
static const uint32_t kCallbackUriBytes = 1024;
static const uint32_t kRetryStepMs = 250;
static const uint32_t kMaxRetries = 10;
static const uint32_t kShutdownTimeoutMs = 60000;
// Polling step while an event waits for its subscription's SID.
static const uint32_t kSidPollMs = 5;
// Names the holder of an adapter reference; a reference taken by hand, as in the manager's
// constructor, is released with the same cookie.
static const char* const kCookieSubscribe = "CpiSubscription::DoSubscribe";
static const char* const kCookieCtor = "CpiSubscriptionManager ctor";
static const char* const kCookieChange = "CpiSubscriptionManager::HandleInterfaceChange";

// Its address marks the calling thread: compared, never dereferenced.
static thread_local char tThreadMark;

// Usable in member functions only, since it prints this. The format must hold %p and then %.*s,
// because the length is passed ahead of the SID's characters. aSid is evaluated twice.
#define LOG_SID(aFormat, aSid) \
    Log::Print(aFormat, static_cast<const void*>(this), static_cast<int>((aSid).Bytes()), (aSid).Ptr())

// CpiSubscription

CpiSubscription::CpiSubscription(CpiSubscriptionManager& aManager, CpiDevice& aDevice,
                                 IEventProcessor& aEventProcessor, const Net::ServiceType& aServiceType,
                                 uint32_t aId)
    : iManager(aManager)
    , iLock("SUBM")
    , iOperationLock("SBM2")
    , iStateLock("SBM3")
    , iSidLock("SBM4")
    , iDevice(aDevice)
    , iStack(aDevice.GetCpStack())
    , iEnv(aDevice.GetCpStack().Env())
    , iEventProcessor(&aEventProcessor)
    , iServiceType(aServiceType)
    , iId(aId)
    , iDeliverer(nullptr)
    , iRenewTimer(nullptr)
    , iNextSequenceNumber(0)
    , iPendingOperation(eNone)
    , iRefCount(1)
    , iClosing(false)
    , iFailureCount(0)
    , iRetryTimer(nullptr)
    , iInterruptHandler(nullptr)
    , iSuspended(false)
{
    // Both timers only queue work: this one asks for a renewal, the next for a new subscribe after
    // a failure. The network exchange itself runs later on a Subscriber thread, so a slow device
    // does not hold up the timer callbacks.
    iRenewTimer = new Timer(iEnv, MakeFunctor(*this, &CpiSubscription::Renew), "CpiSubscription");
    iRetryTimer = new Timer(iEnv, MakeFunctor(*this, &CpiSubscription::Retry), "CpiSubscription2");
    iDevice.AddRef();
    iEnv.AddLiveObject(*this);
}

// Runs from RemoveRef when the count reaches 0. Until RemoveSubscription has erased the map entry,
// lookups can still meet this object, but TryAddRef refuses them. That call takes the manager's
// iLock, so the last reference must not be dropped by code that holds it.
CpiSubscription::~CpiSubscription()
{
    // Cancel waits for a callback in progress; with no reference left it schedules nothing.
    iRenewTimer->Cancel();
    iRetryTimer->Cancel();
    {
        AutoMutex _(iSidLock);
        if (iSid.Bytes() > 0) {
            // The device's subscription is left to expire there.
            LOG_SID("CpiSubscription (%p) deleted while holding sid %.*s\n", iSid);
        }
    }
    iManager.RemoveSubscription(*this);
    delete iRenewTimer;
    delete iRetryTimer;
    iDevice.RemoveRef();
    iEnv.RemoveLiveObject(*this);
}

// Stops callbacks to the event processor, breaks off an exchange in progress and queues the final
// unsubscribe; the network part happens later on a Subscriber thread. The caller's own reference
// is not dropped here and still needs its RemoveRef.
void CpiSubscription::Unsubscribe()
{
    // Keeps the object alive to the end of this method, even if other holders drop their
    // references meanwhile.
    AddRef();
    bool wasClosing;
    {
        // Set first: an exchange that registers its handler after the interruption below
        // sees it and interrupts itself.
        AutoMutex _(iStateLock);
        // A second call finds iClosing already set and queues no further unsubscribe.
        wasClosing = iClosing;
        iClosing = true;
    }
    // From one of this subscription's own event callbacks "SUBM" is already this thread's.
    const bool delivering = DeliveringOnThisThread();
    if (!delivering) {
        // A delivery holds this lock from UpdateSequenceNumber to Unlock, so waiting here lets one
        // on another thread finish before its processor is taken away.
        iLock.Wait();
    }
    IEventProcessor* processor = iEventProcessor;
    iEventProcessor = nullptr;
    if (processor != nullptr) {
        processor->EventUpdatePrepareForDelete();
    }
    if (iInterruptHandler != nullptr) {
        // A blocked exchange keeps iOperationLock, and the eUnsubscribe queued below could not run
        // until it ended.
        iInterruptHandler->Interrupt();
    }
    if (!delivering) {
        iLock.Signal();
    }
    if (!wasClosing) {
        // The one operation that still runs once closing.
        Schedule(eUnsubscribe, true);
    }
    RemoveRef();
}

void CpiSubscription::AddRef()
{
    AutoMutex _(iStateLock);
    iRefCount++;
}

// Takes a reference only if one still exists. A count of 0 means that deletion has begun and must
// not be undone, so code that reaches a subscription through the manager's map uses this instead
// of AddRef.
bool CpiSubscription::TryAddRef()
{
    AutoMutex _(iStateLock);
    if (iRefCount == 0) {
        return false;
    }
    iRefCount++;
    return true;
}

void CpiSubscription::RemoveRef()
{
    bool last;
    {
        AutoMutex _(iStateLock);
        ASSERT(iRefCount != 0);
        // The result is kept in a local because the delete has to wait until iStateLock, a member
        // of this object, has been released.
        last = (--iRefCount == 0);
    }
    if (last) {
        delete this;
    }
}

void CpiSubscription::Sid(Brh& aSid) const
{
    AutoMutex _(iSidLock);
    aSid.Set(iSid);
}

void CpiSubscription::SetSid(Brh& aSid)
{
    AutoMutex _(iSidLock);
    aSid.TransferTo(iSid);
}

// Compares aSid with this subscription's SID, waiting up to about aWaitMs for one to be set. The
// look comes before the time check, so 0 still gives one look; with 12 it looks at roughly 0, 5,
// 10 and 15 ms and then returns false. A SID that is present but different fails at once.
bool CpiSubscription::SidMatches(const Brx& aSid, uint32_t aWaitMs)
{
    const uint64_t start = OsTimeInUs(iEnv.OsCtx());
    for (;;) {
        {
            AutoMutex _(iSidLock);
            if (iSid.Bytes() > 0) {
                return iSid == aSid;
            }
        }
        const uint64_t elapsedMs = (OsTimeInUs(iEnv.OsCtx()) - start) / 1000;
        if (elapsedMs >= aWaitMs) {
            return false;
        }
        // Sleeps with iSidLock released, or SetSid could never store the SID being waited for.
        Thread::Sleep(kSidPollMs);
    }
}

// Registers the handler that can break off the current exchange, or clears it with null. Both
// happen under "SUBM", which InterruptExchange also takes, so a handler is not withdrawn while it
// is being called.
void CpiSubscription::SetInterruptHandler(IInterruptHandler* aHandler)
{
    const bool delivering = DeliveringOnThisThread();
    if (!delivering) {
        iLock.Wait();
    }
    iInterruptHandler = aHandler;
    bool closing;
    {
        AutoMutex _(iStateLock);
        closing = iClosing;
    }
    // An exchange that begins after Unsubscribe would otherwise run to its time-outs.
    if (closing && aHandler != nullptr) {
        aHandler->Interrupt();
    }
    if (!delivering) {
        iLock.Signal();
    }
}

// Accepts an event only if it carries the expected number. On true, "SUBM" stays locked and the
// same thread must call Unlock after the callbacks; on false it is already released and the
// expected number is unchanged. When 5 is expected, 7 is refused and 5 is still expected; after
// UINT32_MAX comes 1.
bool CpiSubscription::UpdateSequenceNumber(uint32_t aSeq)
{
    iLock.Wait();
    if (aSeq != iNextSequenceNumber) {
        iLock.Signal();
        return false;
    }
    // Devices wrap to 1: 0 only ever starts a subscription.
    iNextSequenceNumber = (iNextSequenceNumber == UINT32_MAX) ? 1 : iNextSequenceNumber + 1;
    // Stored while the lock is held, so that Unsubscribe or SetInterruptHandler called from a
    // callback knows not to wait for a lock its own thread has.
    iDeliverer.store(&tThreadMark);
    return true;
}

void CpiSubscription::Unlock()
{
    // Cleared before the lock is released; the other way round, it could wipe out the mark of the
    // next delivering thread.
    iDeliverer.store(nullptr);
    iLock.Signal();
}

bool CpiSubscription::DeliveringOnThisThread() const
{
    // Each thread has its own tThreadMark, and a thread stores only its own address. Deliveries
    // starting or ending elsewhere during this check therefore cannot make it true.
    return iDeliverer.load() == &tThreadMark;
}

void CpiSubscription::Resubscribe()
{
    Schedule(eResubscribe);
}

// Picks a random delay between half and three quarters of the granted time, which spreads renewals
// out and leaves time to renew before expiry. A grant of 1800 seconds, if ClampSecs leaves it as
// it is, gives 900000 to 1350000 ms. The result 0 means that no timer is to be started.
uint32_t CpiSubscription::RenewDelayMs(Env& aEnv, uint32_t aGrantedSecs)
{
    if (aGrantedSecs == 0) {
        return 0;
    }
    const uint64_t secs = RemoteDuration::ClampSecs(aGrantedSecs);
    return aEnv.RandomInRange(static_cast<uint32_t>(secs * 750), static_cast<uint32_t>(secs * 500));
}

uint32_t CpiSubscription::RetryDelayMs(uint32_t aFailures)
{
    if (aFailures == 0 || aFailures > kMaxRetries) {
        return 0;
    }
    return aFailures * kRetryStepMs;
}

void CpiSubscription::EventUpdateStart()
{
    // Tested again in each callback, because the processor may call Unsubscribe from inside one,
    // and that clears the pointer halfway through a delivery.
    if (iEventProcessor != nullptr) {
        iEventProcessor->EventUpdateStart();
    }
}

void CpiSubscription::EventUpdate(const Brx& aName, const Brx& aValue, IOutputProcessor& aProcessor)
{
    if (iEventProcessor != nullptr) {
        iEventProcessor->EventUpdate(aName, aValue, aProcessor);
    }
}

void CpiSubscription::EventUpdateEnd()
{
    IEventProcessor* processor = iEventProcessor;
    if (processor != nullptr) {
        processor->EventUpdateEnd();
    }
}

void CpiSubscription::EventUpdateError()
{
    if (Debug::Enabled(Debug::kEvent, Debug::kSeverityError)) {
        Brh sid;
        Sid(sid);
        LOG_SID("ERROR: subscription (%p) sid %.*s failure processing update\n", sid);
    }
    // After a failed update the processor's view of the service may be incomplete. A new
    // subscription starts with an event that carries the evented state in full, so subscribing
    // again repairs it. Once closing, Schedule ignores the request.
    Resubscribe();
    IEventProcessor* processor = iEventProcessor;
    if (processor != nullptr) {
        processor->EventUpdateError();
    }
}

void CpiSubscription::EventUpdatePrepareForDelete()
{
    if (iEventProcessor != nullptr) {
        iEventProcessor->EventUpdatePrepareForDelete();
    }
}

void CpiSubscription::PrintDetails()
{
    Brh sid;
    Sid(sid);
    uint32_t refCount;
    {
        AutoMutex _(iStateLock);
        refCount = iRefCount;
    }
    const Brx& udn = iDevice.Udn();
    Log::Print("  CpiSubscription: addr=%p, device=%.*s, refCount=%u, sid=%.*s\n", static_cast<void*>(this),
               static_cast<int>(udn.Bytes()), udn.Ptr(), static_cast<unsigned>(refCount),
               static_cast<int>(sid.Bytes()), sid.Ptr());
}

// Records the operation and queues the subscription with a reference for the queue entry. A newer
// operation replaces one not yet started: if eRenew is followed by eUnsubscribe, the first entry
// unsubscribes and the second finds eNone. Once closing, only a caller passing aAnyway gets
// through, so the final unsubscribe cannot be replaced.
void CpiSubscription::Schedule(EOperation aOperation, bool aAnyway)
{
    {
        AutoMutex _(iStateLock);
        if ((iClosing && !aAnyway) || iRefCount == 0) {
            return;
        }
        // Taken in the same locked step as the check for 0, so the object cannot go between the
        // two. Whoever takes the entry from the queue owes the matching RemoveRef.
        iRefCount++;
        iPendingOperation = aOperation;
    }
    bool queued;
    {
        // iStateLock has been released by now. RenewAll takes the manager's lock first and
        // iStateLock inside it, so nesting them the other way round here could deadlock.
        AutoMutex _(iManager.iLock);
        queued = !iManager.iStopped;
        if (queued) {
            iManager.ScheduleLocked(*this);
        }
    }
    if (!queued) {
        // With the manager stopped no thread would take the entry, so its reference is given back
        // here, after the manager's lock has been released, as it may be the last.
        RemoveRef();
    }
}

void CpiSubscription::InterruptExchange()
{
    AutoMutex _(iLock);
    if (iInterruptHandler != nullptr) {
        iInterruptHandler->Interrupt();
    }
}

void CpiSubscription::RunInSubscriber()
{
    // One subscription can be queued twice and reach two Subscriber threads at the same time. This
    // lock makes the second wait until the first exchange is over.
    AutoMutex _(iOperationLock);
    EOperation operation;
    {
        AutoMutex __(iStateLock);
        operation = iPendingOperation;
        // Cleared before the operation runs, so that one scheduled during the exchange stays
        // recorded for its own queue entry.
        iPendingOperation = eNone;
    }
    switch (operation) {
    case eNone:
        break;
    case eSubscribe:
        DoSubscribe();
        break;
    case eRenew: {
        Brh sid;
        Sid(sid);
        // Nothing to renew after a failed subscribe: subscribe afresh instead.
        if (sid.Bytes() == 0) {
            DoSubscribe();
        }
        else {
            DoRenew();
        }
        break;
    }
    case eUnsubscribe:
        DoUnsubscribe();
        break;
    case eResubscribe:
        DoUnsubscribe();
        // Queued instead of run directly, so that an Unsubscribe arriving in the meantime wins:
        // once iClosing is set, Schedule refuses the new subscribe.
        Schedule(eSubscribe);
        break;
    }
}

// Subscribes with the device and starts the renewal timer. Each handled failure starts a timer
// before it is thrown on to Perform for logging, so a failed attempt is followed by another.
// Protocol failures go through CountFailure and its short retries; the last two handlers wait for
// a full subscription time.
void CpiSubscription::DoSubscribe()
{
    {
        Brh sid;
        Sid(sid);
        if (sid.Bytes() > 0) {
            // Never leave a live subscription behind on the device.
            DoUnsubscribe();
        }
    }
    try {
        Bws<kCallbackUriBytes> callback("http://");
        uint32_t address = 0;
        {
            AutoNetworkAdapterRef ref(iEnv, kCookieSubscribe);
            if (ref.Adapter() != nullptr) {
                address = ref.Adapter()->Address();
            }
        }
        // EventServerPort throws ReaderError while there is no event server, for example during an
        // adapter change. The handler below then counts it as an ordinary failure and a retry
        // follows.
        Endpoint endpoint(iManager.EventServerPort(), address);
        (void)endpoint.AppendEndpoint(callback);
        // The id forms the path, /7/ for subscription 7, and is the key under which
        // FindSubscription looks in the manager's map.
        callback.Append('/');
        (void)Ascii::AppendDec(callback, iId);
        callback.Append('/');
        Uri subscriber(callback);
        if (Debug::Enabled(Debug::kEvent, Debug::kSeverityInfo)) {
            const Brx& udn = iDevice.Udn();
            const Brx& urn = iServiceType.Urn();
            Log::Print("Subscribing - device = %.*s\n    service = %.*s\n    subscription = %p\n"
                       "    subscriber = %.*s\n",
                       static_cast<int>(udn.Bytes()), udn.Ptr(), static_cast<int>(urn.Bytes()), urn.Ptr(),
                       static_cast<void*>(this), static_cast<int>(callback.Bytes()), callback.Ptr());
        }
        {
            AutoMutex _(iLock);
            // Reset before the request goes out, because the device's first event, number 0, can
            // arrive before Subscribe has returned.
            iNextSequenceNumber = 0;
        }
        const uint32_t granted = iDevice.Subscribe(*this, subscriber);
        if (Debug::Enabled(Debug::kEvent, Debug::kSeverityInfo)) {
            Brh sid;
            Sid(sid);
            const Brx& udn = iDevice.Udn();
            const Brx& urn = iServiceType.Urn();
            Log::Print("Subscription (%p) for %.*s, %.*s completed\n    Sid is %.*s\n    Renew in %u secs\n",
                       static_cast<void*>(this), static_cast<int>(udn.Bytes()), udn.Ptr(),
                       static_cast<int>(urn.Bytes()), urn.Ptr(), static_cast<int>(sid.Bytes()), sid.Ptr(),
                       static_cast<unsigned>(granted));
        }
        // Only a successful subscribe resets the count, so later trouble starts again with the
        // short delays. It has no lock of its own: it is used only within operations, which
        // iOperationLock keeps apart.
        iFailureCount = 0;
        StartRenewTimer(granted);
        return;
    }
    catch (AssertionFailed&) {
        throw;
    }
    catch (ThreadKill&) {
        throw;
    }
    catch (NetworkTimeout& e) {
        CountFailure(e.Message());
        LogSubscribeFailed();
        throw;
    }
    catch (NetworkError& e) {
        CountFailure(e.Message());
        LogSubscribeFailed();
        throw;
    }
    catch (WriterError& e) {
        CountFailure(e.Message());
        LogSubscribeFailed();
        throw;
    }
    catch (HttpError& e) {
        CountFailure(e.Message());
        LogSubscribeFailed();
        throw;
    }
    catch (ReaderError& e) {
        CountFailure(e.Message());
        LogSubscribeFailed();
        throw;
    }
    catch (XmlError&) {
        Brh xml;
        if (!iDevice.GetAttribute("Upnp.DeviceXml", xml)) {
            xml.Set(Brn("[missing]"));
        }
        const Brx& udn = iDevice.Udn();
        const Brx& urn = iServiceType.Urn();
        Log::Print("XmlError attempting to subscribe to %.*s service on device %.*s, with xml\n\n%.*s\n\n",
                   static_cast<int>(urn.Bytes()), urn.Ptr(), static_cast<int>(udn.Bytes()), udn.Ptr(),
                   static_cast<int>(xml.Bytes()), xml.Ptr());
        // Not counted as a failure, since a faulty description is unlikely to change within
        // seconds. When this timer fires, eRenew finds no SID and subscribes instead.
        StartRenewTimer(iEnv.InitParams()->SubscriptionDurationSecs());
        LogSubscribeFailed();
        throw;
    }
    catch (Exception&) {
        StartRenewTimer(iEnv.InitParams()->SubscriptionDurationSecs());
        LogSubscribeFailed();
        throw;
    }
}

void CpiSubscription::LogSubscribeFailed()
{
    const Brx& udn = iDevice.Udn();
    LOG(Debug::kEvent, Debug::kSeverityError, "Subscribe (%p) for device %.*s failed\n", static_cast<void*>(this),
        static_cast<int>(udn.Bytes()), udn.Ptr());
}

// Renews under the current SID. Failures are not thrown on but answered by queuing eResubscribe,
// which drops the old subscription and starts a new one; the assertion and thread-kill handlers
// stand first so that the general one does not swallow those.
void CpiSubscription::DoRenew()
{
    if (Debug::Enabled(Debug::kEvent, Debug::kSeverityInfo)) {
        Brh sid;
        Sid(sid);
        LOG_SID("Renewing (%p) sid %.*s\n", sid);
    }
    try {
        const uint32_t granted = iDevice.Renew(*this);
        if (Debug::Enabled(Debug::kEvent, Debug::kSeverityInfo)) {
            Brh sid;
            Sid(sid);
            Log::Print("Renewed (%p) %.*s.  Renew again in %u secs\n", static_cast<void*>(this),
                       static_cast<int>(sid.Bytes()), sid.Ptr(), static_cast<unsigned>(granted));
        }
        StartRenewTimer(granted);
    }
    catch (AssertionFailed&) {
        throw;
    }
    catch (ThreadKill&) {
        throw;
    }
    catch (DvSubscriptionError&) {
        Log::Print("WARNING: CpiSubscription::DoRenew() caught DvSubscriptionError (has some other CP removed a "
                   "subscription used by a CpDeviceDv?)\n");
        Schedule(eResubscribe);
    }
    // Network failures, and remote data that cannot be resolved (an event URL, a
    // description): subscribing afresh is the recovery for all of them.
    catch (Exception& e) {
        LOG(Debug::kEvent, Debug::kSeverityError, "Renew (%p) failed: %s from %s:%u\n", static_cast<void*>(this),
            e.Message(), e.File(), static_cast<unsigned>(e.Line()));
        Schedule(eResubscribe);
    }
}

// Ends the current subscription, if there is one. The SID is taken out under its lock first, so
// events stop matching it at once and a second call finds nothing to do.
void CpiSubscription::DoUnsubscribe()
{
    Brh sid;
    {
        AutoMutex _(iSidLock);
        iSid.TransferTo(sid);
    }
    if (Debug::Enabled(Debug::kEvent, Debug::kSeverityInfo)) {
        LOG_SID("Unsubscribing (%p) sid %.*s\n", sid);
    }
    // Cancelled even when there is no SID, because after a failed subscribe a retry may still be
    // waiting to fire.
    iRenewTimer->Cancel();
    iRetryTimer->Cancel();
    if (sid.Bytes() == 0) {
        LOG(Debug::kEvent, Debug::kSeverityInfo, "Skipped unsubscribing since sid is empty (we're not subscribed)\n");
        return;
    }
    const uint64_t start = OsTimeInUs(iEnv.OsCtx()) / 1000;
    try {
        // The failures listed below are ignored: the device drops an unrenewed subscription by
        // itself, and eResubscribe must still go on to queue its new subscribe.
        iDevice.Unsubscribe(*this, sid);
    }
    catch (NetworkTimeout&) {
    }
    catch (NetworkError&) {
    }
    catch (HttpError&) {
    }
    catch (WriterError&) {
    }
    catch (ReaderError&) {
    }
    const uint64_t end = OsTimeInUs(iEnv.OsCtx()) / 1000;
    LOG(Debug::kEvent, Debug::kSeverityInfo, "Unsubscribed (%p) sid %.*s in %ums\n", static_cast<void*>(this),
        static_cast<int>(sid.Bytes()), sid.Ptr(), static_cast<unsigned>(end - start));
}

void CpiSubscription::StartRenewTimer(uint32_t aGrantedSecs)
{
    const uint32_t delayMs = RenewDelayMs(iEnv, aGrantedSecs);
    if (delayMs == 0) {
        if (Debug::Enabled(Debug::kEvent, Debug::kSeverityError)) {
            Brh sid;
            Sid(sid);
            LOG_SID("ERROR: subscription (%p) sid %.*s has 0s renew time\n", sid);
        }
        return;
    }
    iRenewTimer->FireIn(delayMs);
}

// Counts a failed subscribe and starts the timer for the next attempt. Beyond kMaxRetries the
// count keeps rising, so further attempts are a subscription's time apart until one succeeds.
void CpiSubscription::CountFailure(const char* aMessage)
{
    iFailureCount++;
    if (Debug::Enabled(Debug::kEvent, Debug::kSeverityInfo)) {
        const Brx& udn = iDevice.Udn();
        const Brx& urn = iServiceType.Urn();
        Log::Print("Subscription (%p) for %.*s, %.*s failed (%s) - failure count is %u\n", static_cast<void*>(this),
                   static_cast<int>(udn.Bytes()), udn.Ptr(), static_cast<int>(urn.Bytes()), urn.Ptr(), aMessage,
                   static_cast<unsigned>(iFailureCount));
    }
    const uint32_t delayMs = RetryDelayMs(iFailureCount);
    if (delayMs > 0) {
        iRetryTimer->FireIn(delayMs);
    }
    else {
        // Never give up for good: try again after a normal subscription's time.
        StartRenewTimer(iEnv.InitParams()->SubscriptionDurationSecs());
    }
}

void CpiSubscription::Renew()
{
    Schedule(eRenew);
}

void CpiSubscription::Retry()
{
    Schedule(eSubscribe);
}

// Subscriber

Subscriber::Subscriber(const char* aName, Fifo<Subscriber*>& aFree)
    : Thread(aName, kThreadPriority, kThreadStackBytes)
    , iFree(aFree)
    , iLock("SBSR")
    , iSubscription(nullptr)
{
}

// Kill wakes the thread from Wait, and Join lets it finish its operation and drop its reference
// before the members go.
Subscriber::~Subscriber()
{
    Kill();
    Join();
}

void Subscriber::Subscribe(CpiSubscription* aSubscription)
{
    {
        AutoMutex _(iLock);
        // Stored before Signal, as the woken thread reads it straight away. The slot is empty here
        // because the manager only uses a Subscriber it has just read from iFree.
        iSubscription = aSubscription;
    }
    Signal();
}

void Subscriber::InterruptExchange()
{
    // Held during the call to keep the subscription alive: Run needs this lock to empty the slot
    // before it drops the reference.
    AutoMutex _(iLock);
    if (iSubscription != nullptr) {
        iSubscription->InterruptExchange();
    }
}

void Subscriber::Run()
{
    for (;;) {
        bool killed = false;
        try {
            Wait();
        }
        catch (ThreadKill&) {
            killed = true;
        }
        CpiSubscription* subscription;
        {
            AutoMutex _(iLock);
            subscription = iSubscription;
        }
        if (subscription != nullptr) {
            // A hand-over that met the kill still runs, so that its reference goes.
            Perform(subscription);
            {
                AutoMutex _(iLock);
                // Emptied before this Subscriber goes back to iFree. Otherwise the manager could
                // hand over the next subscription and have it wiped out here, never run and its
                // reference never dropped.
                iSubscription = nullptr;
            }
            subscription->RemoveRef();
            if (!killed) {
                iFree.Write(this);
            }
        }
        if (killed) {
            THROW(ThreadKill);
        }
    }
}

void Subscriber::Perform(CpiSubscription* aSubscription)
{
    const char* word = nullptr;
    try {
        aSubscription->RunInSubscriber();
    }
    catch (HttpError&) {
        word = "Http";
    }
    catch (UriError&) {
        word = "Uri";
    }
    catch (NetworkError&) {
        word = "Network";
    }
    catch (NetworkTimeout&) {
        word = "Timeout";
    }
    catch (WriterError&) {
        word = "Writer";
    }
    catch (ReaderError&) {
        word = "Reader";
    }
    catch (XmlError&) {
        word = "XmlError";
    }
    catch (AssertionFailed&) {
        throw;
    }
    catch (ThreadKill&) {
        // Ends the thread once the reference has gone.
        word = "Kill";
    }
    // Whatever a protocol raises ends only this operation.
    catch (Exception& e) {
        Log::Print("Subscriber: %s from %s:%u for subscription (%p)\n", e.Message(), e.File(),
                   static_cast<unsigned>(e.Line()), static_cast<void*>(aSubscription));
    }
    if (word != nullptr && Debug::Enabled(Debug::kEvent, Debug::kSeverityError)) {
        Brh sid;
        aSubscription->Sid(sid);
        if (sid.Bytes() == 0) {
            sid.Set(Brn("(null)"));
        }
        Log::Print("Error - %s - from (%p) SID %.*s\n", word, static_cast<void*>(aSubscription),
                   static_cast<int>(sid.Bytes()), sid.Ptr());
    }
}

// CpiSubscriptionManager

CpiSubscriptionManager::CpiSubscriptionManager(CpStack& aStack)
    : Thread("CpSubscriptionMgr", kThreadPriority, kThreadStackBytes)
    , iStack(aStack)
    , iLock("SBSL")
    , iFree(aStack.Env().InitParams()->NumSubscriberThreads())
    , iShutdownSem("SBMS", 0)
    , iEventServer(nullptr)
    , iInterface(0)
    , iCurrentListenerId(0)
    , iSubnetListenerId(0)
    , iNextId(1)
    , iActive(false)
    , iShutdownTimedOut(false)
    , iStopped(false)
{
    Env& env = iStack.Env();
    NetworkAdapterList& adapters = *env.NetworkAdapterList();
    NetworkAdapter* current = adapters.CurrentAdapter(kCookieCtor);
    if (current != nullptr) {
        // Made before "SBSL" is taken, so that opening the server does not hold up other users of
        // the lock. A null server is stored with interface 0, and a later adapter change tries
        // again.
        SocketTcpServer* server = CreateEventServer(current->Address());
        AutoMutex _(iLock);
        iEventServer = server;
        iInterface = (server != nullptr) ? current->Address() : 0;
    }
    const uint32_t count = env.InitParams()->NumSubscriberThreads();
    for (uint32_t i = 0; i < count; i++) {
        char name[Thread::kMaxNameBytes + 12];
        (void)snprintf(name, sizeof(name), "Subscriber %u", static_cast<unsigned>(i));
        Subscriber* subscriber = new Subscriber(name, iFree);
        iSubscribers.push_back(subscriber);
        iFree.Write(subscriber);
        subscriber->Start();
    }
    iCurrentListenerId = adapters.AddCurrentChangeListener(
        MakeFunctor(*this, &CpiSubscriptionManager::CurrentAdapterChanged), "CpiSubscriptionManager-current");
    iSubnetListenerId = adapters.AddSubnetListChangeListener(
        MakeFunctor(*this, &CpiSubscriptionManager::SubnetListChanged), "CpiSubscriptionManager-subnet");
    env.AddSuspendObserver(*this);
    env.AddResumeObserver(*this);
    {
        // An adapter change may already be reading it.
        AutoMutex _(iLock);
        iActive = true;
    }
    Start();
    if (current != nullptr) {
        current->RemoveRef(kCookieCtor);
    }
}

// Stops in steps: no more notifications, then up to 60 seconds for the subscriptions to go, then
// the manager's thread, the Subscribers, what is left in the queue and finally the event server.
// The manager's thread ends before the Subscribers are deleted because it hands work to them.
CpiSubscriptionManager::~CpiSubscriptionManager()
{
    LOG(Debug::kEvent, Debug::kSeverityInfo, "> ~CpiSubscriptionManager()\n");
    Env& env = iStack.Env();
    // First, so that no adapter change or suspend runs into the shutdown. Outside "SBSL":
    // the observers and listeners are called with their lists' locks held.
    NetworkAdapterList& adapters = *env.NetworkAdapterList();
    adapters.RemoveCurrentChangeListener(iCurrentListenerId);
    adapters.RemoveSubnetListChangeListener(iSubnetListenerId);
    env.RemoveSuspendObserver(*this);
    env.RemoveResumeObserver(*this);
    bool wait;
    {
        AutoMutex _(iLock);
        // Cleared under the same lock as the emptiness check, so the last removal is either seen
        // here or signals the semaphore; it cannot fall between the two.
        iActive = false;
        wait = !(iMap.empty() && iPendingList.empty());
        (void)iShutdownSem.Clear();
    }
    if (wait) {
        Timer timer(env, MakeFunctor(*this, &CpiSubscriptionManager::ShutdownTimedOut),
                    "SubscriptionManagerShutdown");
        timer.FireIn(kShutdownTimeoutMs);
        iShutdownSem.Wait();
        timer.Cancel();
        if (iShutdownTimedOut) {
            Log::Print("WARNING: Subscription manager failed to shutdown cleanly\n");
            env.PrintLiveObjects();
        }
    }
    // Releases the manager's thread if it is waiting for a free Subscriber; its Read throws
    // FifoReadError and Run returns.
    iFree.ReadInterrupt(true);
    Kill();
    Join();
    for (Subscriber* subscriber : iSubscribers) {
        // Breaks off running exchanges in the whole pool first, so that the Join in each delete
        // below is not held up by a network time-out.
        subscriber->InterruptExchange();
    }
    for (Subscriber* subscriber : iSubscribers) {
        delete subscriber;
    }
    iSubscribers.clear();
    std::list<CpiSubscription*> left;
    SocketTcpServer* server;
    {
        AutoMutex _(iLock);
        iStopped = true;
        // Moved to a local list so that the references can be dropped without "SBSL", which the
        // destructor of a subscription takes through RemoveSubscription.
        left.swap(iPendingList);
        server = iEventServer;
        iEventServer = nullptr;
    }
    // Queued after the last subscriber went: only their references remain to drop.
    for (CpiSubscription* subscription : left) {
        subscription->RemoveRef();
    }
    delete server;
    LOG(Debug::kEvent, Debug::kSeverityInfo, "< ~CpiSubscriptionManager()\n");
}

// Creates a subscription and queues its first subscribe, so it is returned before the device has
// answered. The count starts at 1, and that reference is the caller's to drop.
CpiSubscription* CpiSubscriptionManager::NewSubscription(CpiDevice& aDevice, IEventProcessor& aEventProcessor,
                                                         const ServiceType& aServiceType)
{
    CpiSubscription* subscription;
    {
        AutoMutex _(iLock);
        const uint32_t id = iNextId++;
        subscription = new CpiSubscription(*this, aDevice, aEventProcessor, aServiceType, id);
        iMap.insert(std::make_pair(id, subscription));
    }
    // Outside the locked block, because Schedule takes the manager's iLock itself.
    subscription->Schedule(CpiSubscription::eSubscribe);
    return subscription;
}

// Returns a subscription with a reference added, which the caller must drop, or null. The lock
// keeps an object whose count has reached 0 valid during the check, as its destructor needs the
// same lock to leave the map.
CpiSubscription* CpiSubscriptionManager::FindSubscription(uint32_t aId)
{
    AutoMutex _(iLock);
    auto it = iMap.find(aId);
    if (it == iMap.end() || !it->second->TryAddRef()) {
        return nullptr;
    }
    return it->second;
}

CpiSubscription* CpiSubscriptionManager::FindSubscription(const Brx& aSid)
{
    AutoMutex _(iLock);
    for (auto& entry : iMap) {
        CpiSubscription* subscription = entry.second;
        bool match;
        {
            AutoMutex __(subscription->iSidLock);
            match = (subscription->iSid == aSid);
        }
        if (match && subscription->TryAddRef()) {
            return subscription;
        }
    }
    return nullptr;
}

void CpiSubscriptionManager::RemoveSubscription(CpiSubscription& aSubscription)
{
    AutoMutex _(iLock);
    iMap.erase(aSubscription.Id());
    if (!iActive && iMap.empty() && iPendingList.empty()) {
        // Wakes the manager's destructor once the last subscription has gone and nothing is
        // queued. While the manager is active nobody waits, so no signal is given.
        iShutdownSem.Signal();
    }
}

uint32_t CpiSubscriptionManager::EventServerPort()
{
    AutoMutex _(iLock);
    if (iEventServer == nullptr) {
        THROW(ReaderError);
    }
    return iEventServer->Port();
}

void CpiSubscriptionManager::ScheduleLocked(CpiSubscription& aSubscription)
{
    iPendingList.push_back(&aSubscription);
    // One signal per queued entry matches the one Wait that Run makes for each.
    Signal();
}

// Queues a new subscribe for every subscription that is not closing. It repeats the steps of
// Schedule because "SBSL" is already held here and Schedule would take it again.
void CpiSubscriptionManager::RenewAll()
{
    AutoMutex _(iLock);
    if (!iActive || iStopped) {
        return;
    }
    for (auto& entry : iMap) {
        CpiSubscription& subscription = *entry.second;
        bool schedule;
        {
            AutoMutex __(subscription.iStateLock);
            schedule = (!subscription.iClosing && subscription.iRefCount > 0);
            if (schedule) {
                subscription.iRefCount++;
                subscription.iPendingOperation =
                    subscription.iSuspended ? CpiSubscription::eSubscribe : CpiSubscription::eResubscribe;
            }
        }
        if (schedule) {
            ScheduleLocked(subscription);
        }
    }
}

void CpiSubscriptionManager::NotifySuspended()
{
    std::vector<CpiSubscription*> subscriptions;
    {
        AutoMutex _(iLock);
        for (auto& entry : iMap) {
            CpiSubscription* subscription = entry.second;
            if (subscription->TryAddRef()) {
                // The flag tells RenewAll on resume that an unsubscribe was already requested.
                AutoMutex __(subscription->iStateLock);
                subscription->iSuspended = true;
                subscriptions.push_back(subscription);
            }
        }
    }
    // Cancel waits for a timer callback in progress, which may be waiting for "SBSL".
    for (CpiSubscription* subscription : subscriptions) {
        subscription->iRenewTimer->Cancel();
        subscription->iRetryTimer->Cancel();
        subscription->Schedule(CpiSubscription::eUnsubscribe);
        subscription->RemoveRef();
    }
}

void CpiSubscriptionManager::NotifyResumed()
{
    // Comes before the flags are cleared, because RenewAll reads iSuspended to choose the
    // operation.
    HandleInterfaceChange(false);
    AutoMutex _(iLock);
    for (auto& entry : iMap) {
        AutoMutex __(entry.second->iStateLock);
        entry.second->iSuspended = false;
    }
}

void CpiSubscriptionManager::Run()
{
    for (;;) {
        Wait();
        Subscriber* subscriber;
        try {
            // Waits for a free Subscriber before taking anything from the queue, so while all are
            // busy the entries stay in iPendingList, where newer operations can still replace
            // theirs and the destructor can see them.
            subscriber = iFree.Read();
        }
        catch (FifoReadError&) {
            return;
        }
        CpiSubscription* subscription = nullptr;
        {
            AutoMutex _(iLock);
            if (!iPendingList.empty()) {
                subscription = iPendingList.front();
                iPendingList.pop_front();
            }
        }
        if (subscription == nullptr) {
            // A wake that finds the queue empty puts the Subscriber back, or the pool would shrink
            // by one.
            iFree.Write(subscriber);
        }
        else {
            subscriber->Subscribe(subscription);
        }
    }
}

void CpiSubscriptionManager::CurrentAdapterChanged()
{
    HandleInterfaceChange(false);
}

void CpiSubscriptionManager::SubnetListChanged()
{
    HandleInterfaceChange(true);
}

// Replaces the event server after an adapter change. A change of current adapter, or a resume,
// renews everything through RenewAll; a change in the subnet list does nothing if the server's
// adapter is still current, and otherwise moves only subscriptions whose device drops them on such
// a change.
void CpiSubscriptionManager::HandleInterfaceChange(bool aSubnetListChanged)
{
    LOG(Debug::kEvent, Debug::kSeverityInfo, "> CpiSubscriptionManager::HandleInterfaceChange(%d)\n",
        aSubnetListChanged ? 1 : 0);
    Env& env = iStack.Env();
    AutoNetworkAdapterRef ref(env, kCookieChange);
    NetworkAdapter* current = ref.Adapter();
    std::vector<CpiSubscription*> moved;
    SocketTcpServer* old;
    {
        AutoMutex _(iLock);
        if (aSubnetListChanged) {
            if (current != nullptr && current->Address() == iInterface && iEventServer != nullptr) {
                LOG(Debug::kEvent, Debug::kSeverityInfo, "< CpiSubscriptionManager::HandleInterfaceChange(1)\n");
                return;
            }
            // Kept in the map, where the event server finds them, without their old SID:
            // each subscribes afresh through the new server.
            for (auto& entry : iMap) {
                CpiSubscription* subscription = entry.second;
                if (!subscription->Device().DropsSubscriptionsOnSubnetChange()) {
                    continue;
                }
                {
                    AutoMutex __(subscription->iSidLock);
                    Brh gone;
                    subscription->iSid.TransferTo(gone);
                }
                // The reference keeps the subscription alive once "SBSL" is released; Schedule and
                // RemoveRef below must both run without that lock.
                if (subscription->TryAddRef()) {
                    moved.push_back(subscription);
                }
            }
        }
        old = iEventServer;
        iEventServer = nullptr;
        iInterface = 0;
    }
    // Deleted outside "SBSL", which FindSubscription needs, and before the new server is made, so
    // that the two do not compete for a port. Until the new one is stored, EventServerPort throws
    // and subscribes fall back on their retries.
    delete old;
    SocketTcpServer* server = nullptr;
    uint32_t address = 0;
    if (current != nullptr) {
        server = CreateEventServer(current->Address());
        if (server != nullptr) {
            address = current->Address();
        }
    }
    {
        AutoMutex _(iLock);
        iEventServer = server;
        iInterface = address;
    }
    if (!aSubnetListChanged) {
        RenewAll();
    }
    for (CpiSubscription* subscription : moved) {
        // Queued only after the new server is stored, since the callback address is built from its
        // port. A plain subscribe is enough because the old SID has been discarded.
        subscription->Schedule(CpiSubscription::eSubscribe);
        subscription->RemoveRef();
    }
    LOG(Debug::kEvent, Debug::kSeverityInfo, "< CpiSubscriptionManager::HandleInterfaceChange(%d)\n",
        aSubnetListChanged ? 1 : 0);
}

// Returns null when the port is taken or the network fails, so that the manager carries on without
// events instead of failing to start.
SocketTcpServer* CpiSubscriptionManager::CreateEventServer(uint32_t aInterface)
{
    try {
        return new EventServerUpnp(iStack, *this, aInterface);
    }
    catch (NetworkAddressInUse&) {
        Log::Print("CpiSubscriptionManager: event server port %u in use\n",
                   static_cast<unsigned>(iStack.Env().InitParams()->CpUpnpEventServerPort()));
    }
    catch (NetworkError&) {
        Log::Print("CpiSubscriptionManager: no event server on this adapter\n");
    }
    return nullptr;
}

void CpiSubscriptionManager::ShutdownTimedOut()
{
    // Set before the signal, so that the destructor, once woken, can tell a time-out from the last
    // subscription leaving.
    iShutdownTimedOut = true;
    iShutdownSem.Signal();
}
