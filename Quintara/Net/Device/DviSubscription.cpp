/*
 * Carries property changes from a service to its subscribers. A change queues the subscription
 * through the manager into one of two pools; the pool's thread pairs it with a free publisher,
 * whose thread calls Publish, and that writes the properties whose change count differs from the
 * one last sent. The outcome goes back to the manager, which picks the pool for later
 * publications. Expiry takes the same path. Each queue entry owns a reference to its subscription.
 * Locks nest in the order "DSb1", "DSBM", then "DVPP" or "DSb2", and must not be taken the other
 * way round.
 */
#include <Quintara/Net/Device/DviSubscription.h>
#include <Quintara/Ascii.h>
#include <Quintara/Converter.h>
#include <Quintara/Debug.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>

#include <algorithm>
#include <stdio.h>

using namespace Quintara;
using namespace Quintara::Net;

// PropertyWriter

PropertyWriter::PropertyWriter()
    : iWriter(nullptr)
{
}

// Only the address is kept: call this before the first property is written, and keep aWriter alive
// until the last one.
void PropertyWriter::SetWriter(IWriter& aWriter)
{
    iWriter = &aWriter;
}

// The name is written as it stands, without escaping, so it must already be a valid XML element
// name. WriteEnd must follow with the same name.
void PropertyWriter::WriteStart(const Brx& aName)
{
    ASSERT(iWriter != nullptr);
    iWriter->Write(Brn("<e:property><"));
    iWriter->Write(aName);
    iWriter->Write((uint8_t)'>');
}

void PropertyWriter::WriteEnd(const Brx& aName)
{
    iWriter->Write(Brn("</"));
    iWriter->Write(aName);
    iWriter->Write(Brn("></e:property>"));
}

void PropertyWriter::PropertyWriteString(const Brx& aName, const Brx& aValue)
{
    WriteStart(aName);
    // Escaped because a raw ampersand or angle bracket in the value would break the XML around it.
    Converter::ToXmlEscaped(*iWriter, aValue);
    WriteEnd(aName);
}

void PropertyWriter::PropertyWriteInt(const Brx& aName, int32_t aValue)
{
    WriteStart(aName);
    Bws<Ascii::kMaxIntStringBytes> value;
    Ascii::AppendDec(value, aValue);
    iWriter->Write(value);
    WriteEnd(aName);
}

void PropertyWriter::PropertyWriteUint(const Brx& aName, uint32_t aValue)
{
    WriteStart(aName);
    Bws<Ascii::kMaxUintStringBytes> value;
    Ascii::AppendDec(value, aValue);
    iWriter->Write(value);
    WriteEnd(aName);
}

void PropertyWriter::PropertyWriteBool(const Brx& aName, bool aValue)
{
    PropertyWriteUint(aName, aValue ? 1 : 0);
}

void PropertyWriter::PropertyWriteBinary(const Brx& aName, const Brx& aValue)
{
    WriteStart(aName);
    // Base64, because raw bytes may include some that XML text cannot carry.
    Converter::ToBase64(*iWriter, aValue);
    WriteEnd(aName);
}

// DviSubscription

DviSubscription::DviSubscription(DvStack& aDvStack, DviDevice& aDevice, IPropertyWriterFactory& aWriterFactory,
                                 IDviSubscriptionUserData* aUserData, Brh& aSid)
    : iDvStack(aDvStack)
    , iLock("DSb1")
    , iRefLock("DSb2")
    , iServiceLock("DSb3")
    , iRefCount(1)
    , iDevice(aDevice)
    , iWriterFactory(aWriterFactory)
    , iUserData(aUserData)
    , iService(nullptr)
    , iSequenceNumber(0)
    , iTimer(nullptr)
    , iHeld(false)
    , iExpired(false)
    , iFailures(0)
    , iSuccesses(0)
    , iQueue(nullptr)
    , iQueued(false)
{
    // Held until the destructor, so iDevice stays valid for the subscription's whole life. The
    // subscription's own count starts at 1, which is the creator's reference to release.
    iDevice.AddRef();
    aSid.TransferTo(iSid);
    iWriterFactory.NotifySubscriptionCreated(iSid);
    iTimer = new Timer(iDvStack.Env(), MakeFunctor(*this, &DviSubscription::Expire), "DviSubscription");
    iDvStack.Env().AddLiveObject(*this);
}

DviSubscription::~DviSubscription()
{
    // First, so that no expiry runs on a subscription going away.
    delete iTimer;
    // Still set when Stop was never called; after Stop this yields null and DropService does
    // nothing.
    DviService* service = SwapService(nullptr);
    DropService(service);
    iWriterFactory.NotifySubscriptionDeleted(iSid);
    iDevice.RemoveRef();
    if (iUserData != nullptr) {
        iUserData->Release();
    }
    iDvStack.Env().RemoveLiveObject(*this);
}

// Zero or anything above the configured maximum becomes that maximum, and the caller reads the
// granted time back from aSeconds. With a maximum of 1800, both 0 and 7200 come back as 1800,
// while 300 stays 300.
void DviSubscription::SetDuration(uint32_t& aSeconds)
{
    const uint32_t maxSecs = iDvStack.Env().InitParams()->DvMaxUpdateTimeSecs();
    if (aSeconds == 0 || aSeconds > maxSecs) {
        aSeconds = maxSecs;
    }
    // Widened first: 5,000,000 seconds are 5,000,000,000 ms, which would wrap in 32 bits.
    uint64_t ms = (uint64_t)aSeconds * 1000;
    if (ms > Timer::kMaxFireInMs) {
        ms = Timer::kMaxFireInMs;
    }
    iTimer->FireIn((uint32_t)ms);
}

void DviSubscription::Start(DviService& aService)
{
    // This reference belongs to iService. It is taken before the swap, so iService never points at
    // a service the subscription does not hold.
    aService.AddRef();
    const std::vector<Property*>& properties = aService.Properties();
    DviService* previous = SwapService(&aService);
    DropService(previous);
    // A last-sent count of 0 makes such a property count as unchanged until it has
    // a value; the provider ought to have set one, so say so.
    for (Property* property : properties) {
        if (property->ChangeCount() == 0) {
            const Brx& type = aService.ServiceType().Name();
            const Brx& name = property->Parameter().Name();
            Log::Print("ERROR: uninitialised property.  Provider: %.*s, property: %.*s\n", (int)type.Bytes(),
                       (const char*)type.Ptr(), (int)name.Bytes(), (const char*)name.Ptr());
        }
    }
}

// Detaching waits for a publication in progress. One that runs later finds no service in
// WriteChanges and writes nothing, so entries still queued do no harm.
void DviSubscription::Stop()
{
    iTimer->Cancel();
    DviService* service = SwapService(nullptr);
    DropService(service);
    iWriterFactory.NotifySubscriptionStopped(iSid);
}

// Installs aService, or null to detach, and returns the old service with its reference, which the
// caller must drop. iService changes under both "DSb1" and "DSb3", so holding either one is enough
// to read it.
DviService* DviSubscription::SwapService(DviService* aService)
{
    const Brx& urn = (aService == nullptr ? Brx::Empty() : aService->ServiceType().Urn());
    const Brx& name = (aService == nullptr ? Brx::Empty() : aService->ServiceType().Name());
    const size_t properties = (aService == nullptr ? 0 : aService->Properties().size());
    // "DSb1" waits for a publication in progress; "DSb3" lets readers in without.
    AutoMutex _(iLock);
    DviService* previous;
    {
        AutoMutex __(iServiceLock);
        previous = iService;
        iService = aService;
    }
    {
        AutoMutex __(iRefLock);
        // Kept apart from the service so that PrintDetails and WriteDetails can show them under
        // "DSb2" alone, without waiting for a publication or needing the service.
        iServiceUrn.Set(urn);
        iServiceName.Set(name);
    }
    if (aService != nullptr) {
        // All zeros, so the first publication carries every property that has a value.
        iLastSent.assign(properties, 0);
    }
    return previous;
}

void DviSubscription::DropService(DviService*& aService)
{
    // Never under "DSb1": the last service reference stops the other subscriptions.
    if (aService != nullptr) {
        aService->RemoveRef();
        aService = nullptr;
    }
}

void DviSubscription::AddRef()
{
    AutoMutex _(iRefLock);
    iRefCount++;
}

// For callers that hold no reference, such as the expiry timer. Once the count is 0 the destructor
// is due or running; raising it to 1 again would end in a second delete.
bool DviSubscription::TryAddRef()
{
    AutoMutex _(iRefLock);
    if (iRefCount == 0) {
        return false;
    }
    iRefCount++;
    return true;
}

void DviSubscription::RemoveRef()
{
    bool dead;
    {
        AutoMutex _(iRefLock);
        ASSERT(iRefCount != 0);
        dead = (--iRefCount == 0);
    }
    // Deleted after the lock is released: the mutex is a member of the object, and the destructor
    // takes it again in SwapService.
    if (dead) {
        delete this;
    }
}

void DviSubscription::Remove()
{
    // Service() adds a reference, which keeps the service alive through the call even if the
    // subscription is detached meanwhile.
    DviService* service = Service();
    if (service != nullptr) {
        service->RemoveSubscription(iSid);
        service->RemoveRef();
    }
    else {
        // Never attached, or already detached: only the manager may still hold it.
        iDvStack.SubscriptionManager().RemoveSubscription(*this);
    }
}

// Raises DvSubscriptionError once the subscription is detached or has expired; otherwise the timer
// restarts and aSeconds returns the granted time.
void DviSubscription::Renew(uint32_t& aSeconds)
{
    {
        AutoMutex _(iServiceLock);
        if (iService == nullptr || iExpired.load()) {
            THROW(DvSubscriptionError);
        }
    }
    SetDuration(aSeconds);
}

// The reference is added under the lock, so a concurrent Stop cannot release the service between
// the read and the AddRef. The caller must release it; null means detached.
DviService* DviSubscription::Service()
{
    AutoMutex _(iServiceLock);
    if (iService != nullptr) {
        iService->AddRef();
    }
    return iService;
}

// Waits for a publication in progress, so nothing more is written from its return until Resume.
// Changes made meanwhile stay unsent rather than lost, because WriteChanges leaves iLastSent alone
// while held.
void DviSubscription::Hold()
{
    AutoMutex _(iLock);
    iHeld = true;
}

void DviSubscription::Resume()
{
    {
        AutoMutex _(iLock);
        iHeld = false;
    }
    // Queued only after the flag is cleared; the other way round, a quick publisher could still
    // find the subscription held and drop the update.
    iDvStack.SubscriptionManager().QueueUpdate(*this);
}

// Runs on the timer. It only marks and queues: removal can release the last reference, and with it
// the timer, so a publisher thread does that. The flag is set first so that the queued publication
// sees it.
void DviSubscription::Expire()
{
    LOG(Debug::kDvEvent, Debug::kSeverityInfo, "Subscription %.*s expired\n", (int)iSid.Bytes(),
        (const char*)iSid.Ptr());
    iExpired.store(true);
    iDvStack.SubscriptionManager().QueueExpired(*this);
}

void DviSubscription::ReleaseWriter(IPropertyWriter*& aWriter)
{
    if (aWriter != nullptr) {
        IPropertyWriter* writer = aWriter;
        // Nulled before the hand-back, so the same writer cannot be released twice.
        aWriter = nullptr;
        iWriterFactory.ReleaseWriter(writer);
    }
}

// The caller's reference must last through the call, since Remove may drop all the others. A
// timeout is reported as a failure and retried at a later publication; other library exceptions
// remove the subscription; assertions and foreign exceptions are passed on. Each path frees "DSb1"
// before it releases the writer.
void DviSubscription::Publish(IPublisherObserver& aObserver)
{
    if (iExpired.load()) {
        LOG(Debug::kDvEvent, Debug::kSeverityDebug, "Subscription %.*s has expired. Don't publish changes\n",
            (int)iSid.Bytes(), (const char*)iSid.Ptr());
        Remove();
        aObserver.NotifySubscriptionSucceeded(*this);
        return;
    }
    IPropertyWriter* writer = nullptr;
    iLock.Wait();
    try {
        WriteChanges(writer);
        if (writer != nullptr) {
            writer->PropertyWriteEnd();
        }
    }
    catch (NetworkTimeout& aException) {
        // The subscriber may still be there: send these changes again next time.
        if (writer != nullptr) {
            iLastSent = iPreviousSent;
        }
        LOG(Debug::kDvEvent, Debug::kSeverityError, "Error - %s - from SID %.*s\n", aException.Message(),
            (int)iSid.Bytes(), (const char*)iSid.Ptr());
        aObserver.NotifySubscriptionFailed(*this);
        iLock.Signal();
        ReleaseWriter(writer);
        return;
    }
    catch (AssertionFailed&) {
        // Caught ahead of Exception so that a broken assertion is not taken for a lost subscriber.
        iLock.Signal();
        ReleaseWriter(writer);
        throw;
    }
    catch (Exception& aException) {
        iLock.Signal();
        ReleaseWriter(writer);
        LOG(Debug::kDvEvent, Debug::kSeverityError, "Exception - %s - eventing update for %.*s\n",
            aException.Message(), (int)iSid.Bytes(), (const char*)iSid.Ptr());
        iExpired.store(true);
        // Remove takes "DSb1" itself.
        Remove();
        aObserver.NotifySubscriptionSucceeded(*this);
        return;
    }
    catch (...) {
        iLock.Signal();
        ReleaseWriter(writer);
        throw;
    }
    aObserver.NotifySubscriptionSucceeded(*this);
    iLock.Signal();
    ReleaseWriter(writer);
}

// Needs "DSb1" held. aWriter is set as soon as a writer is claimed, so Publish can release it even
// when a later write throws. It stays null when there is nothing to send.
void DviSubscription::WriteChanges(IPropertyWriter*& aWriter)
{
    LOG(Debug::kDvEvent, Debug::kSeverityDebug, "WriteChanges for subscription %.*s seq - %u\n",
        (int)iSid.Bytes(), (const char*)iSid.Ptr(), iSequenceNumber.load());
    if (iService == nullptr) {
        LOG(Debug::kDvEvent, Debug::kSeverityDebug, "Subscription stopped; don't publish changes\n");
        return;
    }
    if (iHeld) {
        return;
    }
    const std::vector<Property*>& properties = iService->Properties();
    if (properties.size() != iLastSent.size()) {
        // Properties are added only while disabled; any added since Start are unsent.
        iLastSent.resize(properties.size(), 0);
    }
    bool changed = false;
    // Looks for a change before claiming a writer, so an update with nothing new costs neither a
    // writer nor a sequence number. The lock is not held during the claim; the second pass
    // therefore compares again.
    iService->PropertiesLock();
    for (size_t i = 0; i < properties.size(); i++) {
        if (properties[i]->ChangeCount() != iLastSent[i]) {
            changed = true;
            break;
        }
    }
    iService->PropertiesUnlock();
    if (!changed) {
        LOG(Debug::kDvEvent, Debug::kSeverityDebug, "Found no changes to publish for %.*s\n", (int)iSid.Bytes(),
            (const char*)iSid.Ptr());
        return;
    }
    const uint32_t sequenceNumber = iSequenceNumber.load();
    aWriter = iWriterFactory.ClaimWriter(iUserData, iSid, sequenceNumber);
    if (aWriter == nullptr) {
        THROW(WriterError);
    }
    // Runs 0, 1, 2 up to the maximum and then on from 1, so 0 marks the first message only. It
    // advances once a writer is claimed, so a message that then times out has used its number.
    iSequenceNumber.store(sequenceNumber == kMaxSequenceNumber ? 1 : sequenceNumber + 1);
    // The state that Publish restores after a timeout; it must be copied before the loop below
    // changes iLastSent.
    iPreviousSent = iLastSent;
    // Held across the whole loop, so values that are changed together under this lock go out in
    // the same message.
    iService->PropertiesLock();
    try {
        for (size_t i = 0; i < properties.size(); i++) {
            const uint32_t changeCount = properties[i]->ChangeCount();
            // With counts 3, 1, 4 against 3, 0, 4 last sent, only the second property is written,
            // and its entry becomes 1.
            if (changeCount != iLastSent[i]) {
                properties[i]->Write(*aWriter);
                iLastSent[i] = changeCount;
            }
        }
    }
    catch (...) {
        // Publish knows nothing of this lock, so it has to be released here before the exception
        // goes on.
        iService->PropertiesUnlock();
        throw;
    }
    iService->PropertiesUnlock();
}

void DviSubscription::PrintDetails()
{
    AutoMutex _(iRefLock);
    Brhz urn(iServiceUrn);
    Log::Print("  DviSubscription: addr=%p, serviceType=%s, sid=%.*s, refCount=%u, seqNum=%u\n", (void*)this,
               iServiceUrn.Bytes() == 0 ? "NULL" : urn.CString(), (int)iSid.Bytes(), (const char*)iSid.Ptr(),
               iRefCount, iSequenceNumber.load());
}

// Publisher

Publisher::Publisher(const char* aName, uint32_t aPriority, IPublisherObserver& aObserver, Fifo<Publisher*>& aFree,
                     uint32_t aPauseMs)
    : Thread(aName, aPriority, kStackBytes)
    , iObserver(aObserver)
    , iFree(aFree)
    , iSubscription(nullptr)
    , iPauseMs(aPauseMs)
    , iPause("PBMS", 0)
{
}

Publisher::~Publisher()
{
    Kill();
    iPause.Signal(); // cuts a pause short
    Join();
    if (iSubscription != nullptr) {
        // Handed over but never published.
        iSubscription->RemoveRef();
    }
}

// The reference passes to the publisher. Call it only with a publisher taken from the free list,
// as iSubscription holds a single entry; it is set before the signal that lets Run read it.
void Publisher::Publish(DviSubscription& aSubscription)
{
    iSubscription = &aSubscription;
    Signal();
}

void Publisher::Run()
{
    for (;;) {
        Wait();
        DviSubscription* subscription = iSubscription;
        try {
            subscription->Publish(iObserver);
        }
        catch (Exception& aException) {
            const Brx& sid = subscription->Sid();
            LOG(Debug::kDvEvent, Debug::kSeverityError, "Error - %s - from SID %.*s\n", aException.Message(),
                (int)sid.Bytes(), (const char*)sid.Ptr());
            // Resets the failure count: only a timeout inside Publish counts towards removal.
            iObserver.NotifySubscriptionSucceeded(*subscription);
        }
        // Cleared before the release, or the destructor could release the same reference again.
        iSubscription = nullptr;
        subscription->RemoveRef();
        // Pausing before the return to the free list limits each thread's rate: with 50 ms it
        // starts at most 20 publications a second. The timeout is the normal end of the pause.
        if (iPauseMs != 0) {
            try {
                iPause.Wait(iPauseMs);
            }
            catch (Timeout&) {
            }
        }
        iFree.Write(this);
    }
}

// PublisherPool

PublisherPool::PublisherPool(const char* aName, uint32_t aPriority, IPublisherObserver& aObserver,
                             uint32_t aThreadCount, uint32_t aPoolId, uint32_t aPauseMs)
    : Thread(aName, aPriority)
    , iFree(aThreadCount)
    , iLock("DVPP")
{
    ASSERT(aThreadCount != 0);
    LOG(Debug::kDvEvent, Debug::kSeverityDebug, "> PublisherPool %u: creating %u publisher threads\n", aPoolId,
        aThreadCount);
    try {
        // The free list has one slot per thread and a publisher is in it at most once, so writing
        // to it never finds it full.
        for (uint32_t i = 0; i < aThreadCount; i++) {
            char name[32]; // the thread keeps what fits
            (void)snprintf(name, sizeof(name), "Publisher %u:%u", aPoolId, i);
            Publisher* publisher = new Publisher(name, aPriority, aObserver, iFree, aPauseMs);
            iPublishers.push_back(publisher);
            iFree.Write(publisher);
            publisher->Start();
        }
        Start();
    }
    catch (...) {
        // The destructor does not run when a constructor throws, so the publishers made so far are
        // deleted here.
        for (Publisher* publisher : iPublishers) {
            delete publisher;
        }
        throw;
    }
}

PublisherPool::~PublisherPool()
{
    // The pool thread ends first, so no publisher is handed work while it is being deleted. The
    // interrupt wakes it if it is waiting for a free publisher.
    Kill();
    iFree.ReadInterrupt(true);
    Join();
    // A publication in progress completes first.
    for (Publisher* publisher : iPublishers) {
        delete publisher;
    }
    std::deque<DviSubscription*> queue;
    {
        AutoMutex _(iLock);
        queue.swap(iQueue);
    }
    for (DviSubscription* subscription : queue) {
        subscription->iQueued.store(false);
        subscription->RemoveRef();
    }
}

// True means the queue took the caller's reference; on false the caller still owns it. Three
// changes before the entry runs give true, false, false, and one publication with the latest
// values.
bool PublisherPool::QueueUpdate(DviSubscription& aSubscription)
{
    if (aSubscription.iQueued.exchange(true)) {
        // The waiting entry publishes whatever changed by the time it runs.
        return false;
    }
    {
        AutoMutex _(iLock);
        iQueue.push_back(&aSubscription);
    }
    Signal();
    return true;
}

void PublisherPool::PendingSubscriptions(std::vector<DviSubscription*>& aSubscriptions)
{
    AutoMutex _(iLock);
    aSubscriptions.insert(aSubscriptions.end(), iQueue.begin(), iQueue.end());
}

void PublisherPool::Run()
{
    for (;;) {
        // One signal per queued entry. The publisher is claimed before the entry is taken, so a
        // subscription stays queued, and gathers further changes, until a thread is free.
        Wait();
        Publisher* publisher;
        try {
            publisher = iFree.Read();
        }
        catch (FifoReadError&) {
            // Ends the loop when the pool is being destroyed; any other interrupt goes back to
            // waiting.
            CheckForKill();
            continue;
        }
        DviSubscription* subscription = nullptr;
        iLock.Wait();
        if (!iQueue.empty()) {
            subscription = iQueue.front();
            iQueue.pop_front();
            // Cleared before the publication: a change from now on queues it again.
            subscription->iQueued.store(false);
        }
        iLock.Signal();
        if (subscription == nullptr) {
            // Put back unused, or the pool would be one thread short from then on.
            iFree.Write(publisher);
        }
        else {
            publisher->Publish(*subscription);
        }
    }
}

// DviSubscriptionManager

const Brn DviSubscriptionManager::kQuerySubscriptions("subscriptions");

DviSubscriptionManager::DviSubscriptionManager(DvStack& aDvStack, uint32_t aPublisherPriority)
    : iLock("DSBM")
    , iSubscriptionsSinceStartup(0)
    , iShuttingDown(false)
    , iQuickPool(nullptr)
    , iSlowPool(nullptr)
{
    const InitParams& params = *aDvStack.Env().InitParams();
    // Both pools get the same number of threads and the same pause. Subscribers that time out hold
    // up the slow pool's threads and leave the quick ones free.
    const uint32_t threads = params.DvNumPublisherThreads();
    const uint32_t pauseMs = params.DvPublisherPauseMs();
    iQuickPool = new PublisherPool("DviPublisherPool1", aPublisherPriority, *this, threads, kQuickPoolId, pauseMs);
    try {
        iSlowPool = new PublisherPool("DviPublisherPool2", aPublisherPriority, *this, threads, kSlowPoolId, pauseMs);
    }
    catch (...) {
        delete iQuickPool;
        throw;
    }
}

DviSubscriptionManager::~DviSubscriptionManager()
{
    LOG(Debug::kDvEvent, Debug::kSeverityDebug, "> ~DviSubscriptionManager\n");
    Map remaining;
    {
        AutoMutex _(iLock);
        // From here QueueLocked refuses, so nothing reaches a pool that is being deleted. With the
        // map emptied too, a publisher that removes a subscription meanwhile finds no entry, and
        // the map's reference is released just once, below.
        iShuttingDown = true;
        remaining.swap(iMap);
    }
    delete iQuickPool;
    delete iSlowPool;
    for (auto& entry : remaining) {
        // Nothing may expire into a manager that is gone.
        entry.second->iTimer->Cancel();
        entry.second->RemoveRef();
    }
    LOG(Debug::kDvEvent, Debug::kSeverityDebug, "< ~DviSubscriptionManager\n");
}

void DviSubscriptionManager::AddSubscription(DviSubscription& aSubscription)
{
    AutoMutex _(iLock);
    const Brn sid(aSubscription.Sid());
    // A SID may be registered once only. The map takes its own reference, and the caller keeps the
    // one it has.
    ASSERT(iMap.find(sid) == iMap.end());
    iMap.insert(Map::value_type(sid, &aSubscription));
    aSubscription.iQueue = iQuickPool;
    aSubscription.AddRef();
    iSubscriptionsSinceStartup++;
}

void DviSubscriptionManager::RemoveSubscription(DviSubscription& aSubscription)
{
    DviSubscription* found = nullptr;
    {
        AutoMutex _(iLock);
        Map::iterator it = iMap.find(Brn(aSubscription.Sid()));
        // The pointer is compared too, so another subscription under the same SID is left alone. A
        // repeated call finds nothing and releases nothing.
        if (it != iMap.end() && it->second == &aSubscription) {
            found = it->second;
            iMap.erase(it);
        }
    }
    if (found != nullptr) {
        // Outside "DSBM", because the last release runs the destructor, which calls into the
        // service, the device and the writer factory.
        found->RemoveRef();
    }
}

// The reference is added under the lock, so a concurrent removal cannot destroy the subscription
// first. The caller must release it; an unknown SID gives null.
DviSubscription* DviSubscriptionManager::Find(const Brx& aSid)
{
    AutoMutex _(iLock);
    Map::iterator it = iMap.find(Brn(aSid));
    if (it == iMap.end()) {
        return nullptr;
    }
    it->second->AddRef();
    return it->second;
}

uint32_t DviSubscriptionManager::SubscriptionCount() const
{
    AutoMutex _(iLock);
    return (uint32_t)iMap.size();
}

uint32_t DviSubscriptionManager::AssignedPoolId(const DviSubscription& aSubscription) const
{
    AutoMutex _(iLock);
    // A subscription without a queue counts as quick, matching the default in QueueLocked.
    return (aSubscription.iQueue == iSlowPool ? kSlowPoolId : kQuickPoolId);
}

// Needs "DSBM" held. On false the reference stays with the caller, who releases it after
// unlocking.
bool DviSubscriptionManager::QueueLocked(DviSubscription& aSubscription)
{
    if (iShuttingDown) {
        return false;
    }
    IPublisherQueue* queue = aSubscription.iQueue;
    if (queue == nullptr) {
        queue = iQuickPool;
    }
    return queue->QueueUpdate(aSubscription);
}

void DviSubscriptionManager::QueueUpdate(DviSubscription& aSubscription)
{
    // Taken before queueing, since a publisher may finish and release it before this call returns.
    // The caller must hold a reference of its own; QueueExpired is for those that do not.
    aSubscription.AddRef();
    bool queued;
    {
        AutoMutex _(iLock);
        queued = QueueLocked(aSubscription);
    }
    if (!queued) {
        aSubscription.RemoveRef();
    }
}

void DviSubscriptionManager::QueueExpired(DviSubscription& aSubscription)
{
    if (!aSubscription.TryAddRef()) {
        return; // being destroyed
    }
    bool queued;
    {
        AutoMutex _(iLock);
        queued = QueueLocked(aSubscription);
    }
    if (!queued) {
        aSubscription.RemoveRef();
    }
}

void DviSubscriptionManager::NotifySubscriptionSucceeded(DviSubscription& aSubscription)
{
    AutoMutex _(iLock);
    // Counts successes since the last timeout. A slow subscription moves back when the count
    // reaches kSuccessesToQuick; an entry that is already queued stays where it is.
    aSubscription.iSuccesses++;
    aSubscription.iFailures = 0;
    if (aSubscription.iSuccesses == kSuccessesToQuick && aSubscription.iQueue == iSlowPool) {
        const Brx& sid = aSubscription.Sid();
        LOG(Debug::kDvEvent, Debug::kSeverityInfo,
            "DviSubscriptionManager - %u successful publishes, moving to quick queue. SID is %.*s\n",
            kSuccessesToQuick, (int)sid.Bytes(), (const char*)sid.Ptr());
        aSubscription.iQueue = iQuickPool;
    }
}

// Publish calls this with "DSb1" held, so nothing here may take that lock.
void DviSubscriptionManager::NotifySubscriptionFailed(DviSubscription& aSubscription)
{
    const Brx& sid = aSubscription.Sid();
    bool queued = true;
    {
        AutoMutex _(iLock);
        aSubscription.iFailures++;
        aSubscription.iSuccesses = 0;
        const uint32_t failures = aSubscription.iFailures;
        LOG(Debug::kDvEvent, Debug::kSeverityInfo, "DviSubscriptionManager - Publishing Failure %u of %u. SID is %.*s\n",
            failures, kMaxFailures, (int)sid.Bytes(), (const char*)sid.Ptr());
        // The count is 1 only for the first timeout after a success; later ones find the
        // subscription in the slow pool already.
        if (failures == 1) {
            aSubscription.iQueue = iSlowPool;
        }
        if (failures >= kMaxFailures) {
            LOG(Debug::kDvEvent, Debug::kSeverityError,
                "DviSubscriptionManager - Publisher Max Failures: Removing SID %.*s\n", (int)sid.Bytes(),
                (const char*)sid.Ptr());
            aSubscription.iExpired.store(true);
            // Removed at once rather than at some later change.
            aSubscription.AddRef();
            // The entry makes Publish take its expired branch, which removes the subscription. If
            // a change has queued it already, this returns false and that entry does the removal.
            queued = QueueLocked(aSubscription);
        }
    }
    if (!queued) {
        aSubscription.RemoveRef();
    }
}

void DviSubscriptionManager::WriteDetails(IWriter& aWriter, DviSubscription& aSubscription)
{
    Bws<Ascii::kMaxUintStringBytes> number;
    aWriter.Write(Brn("sid: "));
    aWriter.Write(aSubscription.Sid());
    aWriter.Write(Brn(", service: "));
    {
        // SwapService replaces the name under this lock.
        AutoMutex _(aSubscription.iRefLock);
        aWriter.Write(aSubscription.iServiceName);
    }
    aWriter.Write(Brn(", seq: "));
    Ascii::AppendDec(number, aSubscription.SequenceNumber());
    aWriter.Write(number);
    aWriter.Write(Brn(", publisher failures: "));
    // AppendDec adds to what is there: without the reset, sequence number 12 and 3 failures would
    // show the failures as 123.
    number.SetBytes(0);
    Ascii::AppendDec(number, aSubscription.iFailures);
    aWriter.Write(number);
    aWriter.Write(aSubscription.iFailures != 0 ? Brn(" - slow queue") : Brn(" - quick queue"));
    aWriter.Write(Brn(", expired: "));
    aWriter.Write(aSubscription.Expired() ? Brn("true") : Brn("false"));
    if (aSubscription.UserData() != nullptr) {
        aSubscription.WriterFactory().LogUserData(aWriter, *aSubscription.UserData());
    }
}

void DviSubscriptionManager::QueryInfo(const Brx& aQuery, IWriter& aWriter)
{
    // Any other query is ignored and writes nothing.
    if (aQuery != kQuerySubscriptions) {
        return;
    }
    AutoMutex _(iLock);
    // Two ten-digit counts make a line of 60 bytes, so 80 is enough.
    Bws<80> line;
    line.AppendPrintf("Subscriptions: %u current, %u since startup\n", (uint32_t)iMap.size(),
                      iSubscriptionsSinceStartup);
    aWriter.Write(line);
    aWriter.Write(Brn("Current:"));
    for (auto& entry : iMap) {
        aWriter.Write(Brn("\n\t"));
        WriteDetails(aWriter, *entry.second);
    }
    aWriter.Write(Brn("\n\nPending updates:"));
    std::vector<DviSubscription*> pending;
    iQuickPool->PendingSubscriptions(pending);
    iSlowPool->PendingSubscriptions(pending);
    std::sort(pending.begin(), pending.end(), [](DviSubscription* aA, DviSubscription* aB) {
        return BrxLess()(aA->Sid(), aB->Sid());
    });
    for (DviSubscription* subscription : pending) {
        aWriter.Write(Brn("\n\t"));
        WriteDetails(aWriter, *subscription);
    }
    aWriter.Write(Brn("\n"));
    aWriter.WriteFlush();
}
