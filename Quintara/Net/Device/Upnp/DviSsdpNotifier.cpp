/*
 * Sends SSDP announcements and search responses as runs of single messages spread at random over a
 * time window. The manager takes an announcer or responder from a free list, or creates one, marks
 * it active and starts it; from then on its timer drives it, sending one message per firing until
 * none remain, a send fails or the run is stopped. Completion comes back through
 * NotifySchedulerComplete, which returns the object to its free list. One lock guards the lists,
 * and a semaphore is signalled while no run is active, which is what the manager's destructor
 * waits for.
 */
#include <Quintara/Net/Device/Upnp/DviSsdpNotifier.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Service/Service.h>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// Length and pointer for the "%.*s" log format, which takes an int length and needs no terminating
// NUL.
inline int Len(const Brx& aBuffer) { return static_cast<int>(aBuffer.Bytes()); }
inline const char* Ptr(const Brx& aBuffer) { return reinterpret_cast<const char*>(aBuffer.Ptr()); }

// The run goes on from the timer after the starting call has returned, so it keeps its own copy of
// the location.
void CopyLocation(Bwh& aTo, const Brx& aLocation)
{
    // A location too long for a datagram still gets a run: its messages fail to
    // write and the run ends, reporting completion.
    if (aLocation.Bytes() > aTo.MaxBytes()) {
        aTo.Grow(aLocation.Bytes());
    }
    aTo.Replace(aLocation);
}

} // namespace

// SsdpNotifierScheduler

SsdpNotifierScheduler::SsdpNotifierScheduler(Env& aEnv, ISsdpNotifyListener& aListener, const char* aId)
    : iEnv(aEnv)
    , iId(aId)
    , iTimer(nullptr)
    , iEndTimeMs(0)
    , iListener(aListener)
    , iStopped(false)
    , iStartName("")
{
    // The callback is bound to this object, so the timer must not fire once the object is being
    // destroyed.
    iTimer = new Timer(aEnv, MakeFunctor(*this, &SsdpNotifierScheduler::SendNextMessage), "SsdpNotifierScheduler");
}

// The derived destructors have already cancelled the timer by now. Doing that only here would be
// too late, as a firing could call SendNextMsg on a derived part that no longer exists.
SsdpNotifierScheduler::~SsdpNotifierScheduler()
{
    delete iTimer;
}

// Only sets a flag and does not wait. The run ends at its next timer firing, which then reports
// completion, so the object stays active until then.
void SsdpNotifierScheduler::Stop()
{
    iStopped = true;
}

void SsdpNotifierScheduler::CancelTimer()
{
    iTimer->Cancel();
}

void SsdpNotifierScheduler::Start(const char* aStartName, uint32_t aWindowMs, uint32_t aMsgCount)
{
    // Only the pointer is kept, and it is logged again at completion, so the name must outlive the
    // run; the callers here pass string literals.
    iStartName = aStartName;
    LOG(Debug::kSsdpNotifier, Debug::kSeverityInfo, "SsdpNotifier starting - %s (%p) %s %.*s\n", iStartName,
        static_cast<void*>(this), iId, Len(iUdn), Ptr(iUdn));
    // Clears a stop left over from an earlier run of this pooled object.
    iStopped = false;
    iEndTimeMs = Time::Now(iEnv) + aWindowMs;
    ScheduleNextTimer(aMsgCount);
}

// Picks a random delay of at most an even share of the time left. With 200 ms and 5 messages the
// share is 40 ms; if the first goes out after 20 ms, the next share is 180 / 4 = 45 ms. The count
// must not be zero, since it is the divisor; SendNextMessage ends the run instead of passing zero.
void SsdpNotifierScheduler::ScheduleNextTimer(uint32_t aRemainingMsgs)
{
    // Used when the window has already passed, so that late messages are still spread out by a
    // fresh share.
    uint32_t remaining = kOverdueWindowMs;
    const uint32_t now = Time::Now(iEnv);
    if (Time::IsAfter(iEndTimeMs, now)) {
        // Unsigned subtraction, so the difference holds even if the millisecond clock wraps before
        // the end time.
        remaining = iEndTimeMs - now;
    }
    const uint32_t step = remaining / aRemainingMsgs;
    const uint32_t delay = (step < kMinStepMs ? 0 : iEnv.RandomInRange(step, 0));
    iTimer->FireIn(delay);
}

// The timer callback. It sends one message, then either arms the timer again or ends the run, so a
// run has at most one firing pending.
void SsdpNotifierScheduler::SendNextMessage()
{
    if (iStopped) {
        NotifyComplete(true);
        return;
    }
    uint32_t remaining = 0;
    try {
        remaining = SendNextMsg();
    }
    catch (WriterError&) {
        LOG(Debug::kDvDevice, Debug::kSeverityError, "WriterError from SsdpNotifierScheduler::SendNextMsg() id=%s\n",
            iId);
        // A failed send gives up the rest of the run but still goes through completion; otherwise
        // the object would stay active for good and the manager's destructor would never return.
        remaining = 0;
    }
    catch (NetworkError&) {
        LOG(Debug::kDvDevice, Debug::kSeverityError, "NetworkError from SsdpNotifierScheduler::SendNextMsg() id=%s\n",
            iId);
        remaining = 0;
    }
    if (remaining == 0) {
        NotifyComplete(false);
    }
    else {
        ScheduleNextTimer(remaining);
    }
}

// aCancelled is true only when a firing found the stop flag set. A run that ended on a failed
// send, or whose last message was already going out when Stop came, reports false.
void SsdpNotifierScheduler::NotifyComplete(bool aCancelled)
{
    LOG(Debug::kSsdpNotifier, Debug::kSeverityInfo, "SsdpNotifier completed (cancelled=%u) - %s (%p) %s %.*s\n",
        aCancelled ? 1u : 0u, iStartName, static_cast<void*>(this), iId, Len(iUdn), Ptr(iUdn));
    // Runs before the scheduler goes back to the pool, without "DVDM" held, so that
    // it may start new runs.
    RunCompleted(aCancelled);
    // Must be the last step: once the listener has put this object back in the pool, another
    // thread may start a new run on it.
    iListener.NotifySchedulerComplete(*this);
}

void SsdpNotifierScheduler::RunCompleted(bool /*aCancelled*/)
{
}

// MsearchResponse

MsearchResponse::MsearchResponse(Env& aEnv, ISsdpBootId& aBootId, ISsdpNotifyListener& aListener)
    : SsdpNotifierScheduler(aEnv, aListener, "MSearchResponse")
    , iAnnouncementData(nullptr)
    , iResponder(aEnv, aBootId)
    , iLocation(kLocationBytes)
    , iRemainingMsgs(0)
    , iNextMsgIndex(0)
    , iVersion(0)
{
}

// Cancels here, while SendNextMsg and the members it uses still exist, rather than leaving it to
// the base class.
MsearchResponse::~MsearchResponse()
{
    CancelTimer();
}

// Message indices are 0 for the root device, 1 for the UUID, 2 for the device type and 3 onwards
// for the services. With two services a root device sends indices 0 to 4, five messages; an
// embedded device starts at 1 and sends four.
void MsearchResponse::StartAll(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                               const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter)
{
    const bool root = aAnnouncementData.IsRoot();
    const uint32_t count = aAnnouncementData.ServiceCount() + (root ? 3 : 2);
    Begin("StartAll", aAnnouncementData, aSearcher, aMx, aLocation, aConfigId, aAdapter, root ? 0 : 1, count, 0);
}

void MsearchResponse::StartRoot(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                                const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter)
{
    Begin("StartRoot", aAnnouncementData, aSearcher, aMx, aLocation, aConfigId, aAdapter, 0, 1, 0);
}

void MsearchResponse::StartUuid(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                                const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter)
{
    Begin("StartUuid", aAnnouncementData, aSearcher, aMx, aLocation, aConfigId, aAdapter, 1, 1, 0);
}

void MsearchResponse::StartDeviceType(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher,
                                      uint32_t aMx, const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter,
                                      uint32_t aVersion)
{
    Begin("StartDeviceType", aAnnouncementData, aSearcher, aMx, aLocation, aConfigId, aAdapter, 2, 1, aVersion);
}

void MsearchResponse::StartServiceType(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher,
                                       uint32_t aMx, uint32_t aServiceIndex, const Brx& aLocation,
                                       uint32_t aConfigId, uint32_t aAdapter, uint32_t aVersion)
{
    // Service 0 has message index 3, after the three device messages; SendNextMsg subtracts the 3
    // again.
    Begin("StartServiceType", aAnnouncementData, aSearcher, aMx, aLocation, aConfigId, aAdapter, 3 + aServiceIndex,
          1, aVersion);
}

// Stores all that SendNextMsg needs before starting the timer, because the first delay may be
// zero. The announcement data is kept by pointer and read at each firing, so it must outlive the
// run and its services must keep their order.
void MsearchResponse::Begin(const char* aStartName, IUpnpAnnouncementData& aAnnouncementData,
                            const Endpoint& aSearcher, uint32_t aMx, const Brx& aLocation, uint32_t aConfigId,
                            uint32_t aAdapter, uint32_t aFirstIndex, uint32_t aMsgCount, uint32_t aVersion)
{
    iAnnouncementData = &aAnnouncementData;
    iSearcher.Replace(aSearcher);
    iResponder.SetRemote(aSearcher, aConfigId, aAdapter);
    CopyLocation(iLocation, aLocation);
    iNextMsgIndex = aFirstIndex;
    iRemainingMsgs = aMsgCount;
    iVersion = aVersion;
    // aMx is in seconds and the window in milliseconds: an aMx of 3 spreads the responses over
    // 3000 ms.
    Start(aStartName, aMx * 1000, aMsgCount);
}

// Sends the message at the current index and returns how many remain. The index and count move on
// before the send, so they have advanced even when it throws.
uint32_t MsearchResponse::SendNextMsg()
{
    IUpnpAnnouncementData& data = *iAnnouncementData;
    const Brx& udn = data.Udn();
    const uint32_t index = iNextMsgIndex++;
    iRemainingMsgs--;
    if (index == 0) {
        iResponder.NotifyRoot(udn, iLocation);
    }
    else if (index == 1) {
        iResponder.NotifyUuid(udn, iLocation);
    }
    else if (index == 2) {
        // Version 0 stands for the device's own version; StartAll passes it because its run covers
        // types with different versions.
        const uint32_t version = (iVersion != 0 ? iVersion : data.Version());
        iResponder.NotifyDeviceType(data.Domain(), data.Type(), version, udn, iLocation);
    }
    else {
        const ServiceType& type = data.Service(index - 3).ServiceType();
        const uint32_t version = (iVersion != 0 ? iVersion : type.Version());
        iResponder.NotifyServiceType(type.Domain(), type.Name(), version, udn, iLocation);
    }
    return iRemainingMsgs;
}

// DeviceAnnouncement

DeviceAnnouncement::DeviceAnnouncement(Env& aEnv, ISsdpBootId& aBootId, ISsdpNotifyListener& aListener,
                                       uint32_t aAliveSpacingMs, uint32_t aByeByeSpacingMs)
    : SsdpNotifierScheduler(aEnv, aListener, "DevAnounce")
    , iMulticast(aEnv, aBootId)
    , iNotifierAlive(iMulticast)
    , iNotifierByeBye(iMulticast)
    , iNotifierUpdate(iMulticast)
    , iAliveSpacingMs(aAliveSpacingMs)
    , iByeByeSpacingMs(aByeByeSpacingMs)
    , iCurrentNotifier(nullptr)
    , iAnnouncementData(nullptr)
    , iLocation(kLocationBytes)
    , iMsgCount(0)
    , iNextMsgIndex(0)
{
}

// The timer callback uses the multicast sender and the notifiers, so it is cancelled before these
// members are destroyed.
DeviceAnnouncement::~DeviceAnnouncement()
{
    CancelTimer();
}

void DeviceAnnouncement::StartAlive(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter,
                                    const Brx& aLocation, uint32_t aConfigId)
{
    // An alive run carries no completion functor; only the manager learns that it has ended.
    Begin("StartAlive", iNotifierAlive, iAliveSpacingMs, aAnnouncementData, aAdapter, aLocation, aConfigId,
          FunctorSsdpNotifierComplete());
}

void DeviceAnnouncement::StartByeBye(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter,
                                     const Brx& aLocation, uint32_t aConfigId, FunctorSsdpNotifierComplete aCompleted)
{
    Begin("StartByeBye", iNotifierByeBye, iByeByeSpacingMs, aAnnouncementData, aAdapter, aLocation, aConfigId,
          aCompleted);
}

void DeviceAnnouncement::StartUpdate(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter,
                                     const Brx& aLocation, uint32_t aConfigId, FunctorSsdpNotifierComplete aCompleted)
{
    Begin("StartUpdate", iNotifierUpdate, kUpdateSpacingMs, aAnnouncementData, aAdapter, aLocation, aConfigId,
          aCompleted);
}

// Shared start of the three kinds of announcement, which differ in notifier, spacing and functor.
// As with search responses, the announcement data is kept by pointer for the whole run.
void DeviceAnnouncement::Begin(const char* aStartName, ISsdpNotify& aNotifier, uint32_t aSpacingMs,
                               IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter, const Brx& aLocation,
                               uint32_t aConfigId, FunctorSsdpNotifierComplete aCompleted)
{
    iCurrentNotifier = &aNotifier;
    iAnnouncementData = &aAnnouncementData;
    CopyLocation(iLocation, aLocation);
    iCompleted = aCompleted;
    const uint32_t services = aAnnouncementData.ServiceCount();
    const bool root = aAnnouncementData.IsRoot();
    iNextMsgIndex = (root ? 0 : 1);
    iMsgCount = services + (root ? 3 : 2);
    try {
        iMulticast.Start(aAdapter, aConfigId);
    }
    catch (NetworkError&) {
        // The run never started, so its functor must not be called or kept. The caller gets the
        // exception as the only report.
        iCompleted = FunctorSsdpNotifierComplete();
        throw;
    }
    // An embedded device's run keeps the root's window and first step.
    Start(aStartName, aSpacingMs * (services + 3), services + 3);
}

uint32_t DeviceAnnouncement::SendNextMsg()
{
    IUpnpAnnouncementData& data = *iAnnouncementData;
    const Brx& udn = data.Udn();
    const uint32_t index = iNextMsgIndex++;
    iMsgCount--;
    if (index == 0) {
        iCurrentNotifier->NotifyRoot(udn, iLocation);
    }
    else if (index == 1) {
        iCurrentNotifier->NotifyUuid(udn, iLocation);
    }
    else if (index == 2) {
        iCurrentNotifier->NotifyDeviceType(data.Domain(), data.Type(), data.Version(), udn, iLocation);
    }
    else {
        const ServiceType& type = data.Service(index - 3).ServiceType();
        iCurrentNotifier->NotifyServiceType(type.Domain(), type.Name(), type.Version(), udn, iLocation);
    }
    return iMsgCount;
}

void DeviceAnnouncement::RunCompleted(bool aCancelled)
{
    // The member is cleared before the call, so the functor runs once per run and nothing it holds
    // stays behind in the pooled object.
    FunctorSsdpNotifierComplete completed = iCompleted;
    iCompleted = FunctorSsdpNotifierComplete();
    if (completed) {
        completed(aCancelled);
    }
}

// DviSsdpNotifierManager

DviSsdpNotifierManager::Notifier::Notifier(SsdpNotifierScheduler* aScheduler)
    : iScheduler(aScheduler)
    , iUdn(64)
{
}

// The notifier owns its scheduler; the typed pointers in Responder and Announcer refer to the same
// object and are not deleted separately.
DviSsdpNotifierManager::Notifier::~Notifier()
{
    delete iScheduler;
}

// Keeps a copy of the UDN and gives the scheduler that copy, not the caller's buffer. The
// scheduler is told again on each change because growing may move the storage.
void DviSsdpNotifierManager::Notifier::SetUdn(const Brx& aUdn)
{
    if (aUdn.Bytes() > iUdn.MaxBytes()) {
        iUdn.Grow(aUdn.Bytes());
    }
    iUdn.Replace(aUdn);
    iScheduler->SetUdn(iUdn);
}

DviSsdpNotifierManager::Responder::Responder(MsearchResponse* aResponse)
    : Notifier(aResponse)
    , iResponse(aResponse)
{
}

DviSsdpNotifierManager::Announcer::Announcer(DeviceAnnouncement* aAnnouncement)
    : Notifier(aAnnouncement)
    , iAnnouncement(aAnnouncement)
{
}

DviSsdpNotifierManager::DviSsdpNotifierManager(DvStack& aDvStack)
    : DviSsdpNotifierManager(aDvStack.Env(), aDvStack)
{
}

// The idle semaphore starts at 1 because no run is active yet. Without init params the spacings of
// 40 and 10 ms and the default response limit stay in force.
DviSsdpNotifierManager::DviSsdpNotifierManager(Env& aEnv, ISsdpBootId& aBootId)
    : iEnv(aEnv)
    , iBootId(aBootId)
    , iLock("DVDM")
    , iSemaIdle("DVDM", 1)
    , iAliveSpacingMs(40)
    , iByeByeSpacingMs(10)
    , iMsearchResponseLimit(kDefaultMsearchResponseLimit)
{
    InitParams* params = aEnv.InitParams();
    if (params != nullptr) {
        params->DvAnnouncementMsgIntervals(iByeByeSpacingMs, iAliveSpacingMs);
        iMsearchResponseLimit = params->DvMsearchResponseLimit();
    }
}

// Blocks until the last active run has completed, so callers must not start new runs by then, and
// should stop long ones first if they do not want to wait for them.
DviSsdpNotifierManager::~DviSsdpNotifierManager()
{
    iSemaIdle.Wait();
    // The last completion signals the semaphore while still holding the lock. Taking the lock once
    // makes sure it has let go before the lock and the lists are destroyed.
    iLock.Wait();
    iLock.Signal();
    ASSERT(iActiveResponders.empty());
    ASSERT(iActiveAnnouncers.empty());
    for (Responder* responder : iFreeResponders) {
        delete responder;
    }
    for (Announcer* announcer : iFreeAnnouncers) {
        delete announcer;
    }
}

// The lock is held from choosing the announcer until its run has started. A Stop for the same UDN
// therefore comes either before the announcer is active or after Start has cleared the old flag,
// and is never wiped out by it.
template <class Start>
void DviSsdpNotifierManager::Announce(IUpnpAnnouncementData& aAnnouncementData, Start aStart)
{
    AutoMutex _(iLock);
    Announcer& announcer = GetAnnouncer(aAnnouncementData);
    try {
        aStart(announcer.Announcement());
    }
    catch (NetworkError&) {
        // The announcer is already on the active list but will never report completion, so it has
        // to be taken off here.
        ReleaseFailedAnnouncer(announcer);
        throw;
    }
}

void DviSsdpNotifierManager::AnnouncementAlive(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter,
                                               const Brx& aLocation, uint32_t aConfigId)
{
    // Capturing by reference is fine because Announce calls the lambda before it returns; what the
    // run needs later is copied or kept by Begin.
    Announce(aAnnouncementData, [&](DeviceAnnouncement& aAnnouncement) {
        aAnnouncement.StartAlive(aAnnouncementData, aAdapter, aLocation, aConfigId);
    });
}

void DviSsdpNotifierManager::AnnouncementByeBye(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter,
                                                const Brx& aLocation, uint32_t aConfigId,
                                                FunctorSsdpNotifierComplete aCompleted)
{
    Announce(aAnnouncementData, [&](DeviceAnnouncement& aAnnouncement) {
        aAnnouncement.StartByeBye(aAnnouncementData, aAdapter, aLocation, aConfigId, aCompleted);
    });
}

void DviSsdpNotifierManager::AnnouncementUpdate(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter,
                                                const Brx& aLocation, uint32_t aConfigId,
                                                FunctorSsdpNotifierComplete aCompleted)
{
    Announce(aAnnouncementData, [&](DeviceAnnouncement& aAnnouncement) {
        aAnnouncement.StartUpdate(aAnnouncementData, aAdapter, aLocation, aConfigId, aCompleted);
    });
}

// Like Announce, starts the run under the lock. The limits are checked before a responder is
// activated, so there is nothing to undo when they refuse, and the caller is not told that the
// search goes unanswered.
template <class Start>
void DviSsdpNotifierManager::Respond(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher,
                                     Start aStart)
{
    AutoMutex _(iLock);
    try {
        aStart(GetResponder(aAnnouncementData, aSearcher).Response());
    }
    catch (MsearchResponseLimit&) {
        // The searcher or all searchers together have their fill of response runs.
    }
}

void DviSsdpNotifierManager::MsearchAll(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher,
                                        uint32_t aMx, const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter)
{
    Respond(aAnnouncementData, aSearcher, [&](MsearchResponse& aResponse) {
        aResponse.StartAll(aAnnouncementData, aSearcher, aMx, aLocation, aConfigId, aAdapter);
    });
}

void DviSsdpNotifierManager::MsearchRoot(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher,
                                         uint32_t aMx, const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter)
{
    Respond(aAnnouncementData, aSearcher, [&](MsearchResponse& aResponse) {
        aResponse.StartRoot(aAnnouncementData, aSearcher, aMx, aLocation, aConfigId, aAdapter);
    });
}

void DviSsdpNotifierManager::MsearchUuid(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher,
                                         uint32_t aMx, const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter)
{
    Respond(aAnnouncementData, aSearcher, [&](MsearchResponse& aResponse) {
        aResponse.StartUuid(aAnnouncementData, aSearcher, aMx, aLocation, aConfigId, aAdapter);
    });
}

void DviSsdpNotifierManager::MsearchDeviceType(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher,
                                               uint32_t aMx, const Brx& aLocation, uint32_t aConfigId,
                                               uint32_t aAdapter, uint32_t aVersion)
{
    const uint32_t own = aAnnouncementData.Version();
    // Answers with the version asked for, but no higher than the device's own. For a device of
    // version 2, a search for 1 is answered as 1, and searches for 3 or 0 as 2.
    const uint32_t version = (aVersion == 0 || aVersion > own ? own : aVersion);
    Respond(aAnnouncementData, aSearcher, [&](MsearchResponse& aResponse) {
        aResponse.StartDeviceType(aAnnouncementData, aSearcher, aMx, aLocation, aConfigId, aAdapter,
                                  version);
    });
}

void DviSsdpNotifierManager::MsearchServiceType(IUpnpAnnouncementData& aAnnouncementData,
                                                const Endpoint& aSearcher, uint32_t aMx,
                                                const ServiceType& aServiceType, const Brx& aLocation,
                                                uint32_t aConfigId, uint32_t aAdapter, uint32_t aVersion)
{
    const uint32_t count = aAnnouncementData.ServiceCount();
    uint32_t index = 0;
    for (; index < count; index++) {
        const ServiceType& type = aAnnouncementData.Service(index).ServiceType();
        // aServiceType must match one of the device's services exactly, version included. The
        // version the searcher asked for is aVersion and plays no part in the match.
        if (type.Version() == aServiceType.Version() && type.Domain() == aServiceType.Domain()
            && type.Name() == aServiceType.Name()) {
            break;
        }
    }
    if (index == count) {
        // Not a service of this device: nothing to answer for.
        return;
    }
    const uint32_t own = aServiceType.Version();
    const uint32_t version = (aVersion == 0 || aVersion > own ? own : aVersion);
    Respond(aAnnouncementData, aSearcher, [&](MsearchResponse& aResponse) {
        aResponse.StartServiceType(aAnnouncementData, aSearcher, aMx, index, aLocation, aConfigId,
                                   aAdapter, version);
    });
}

// Flags all active runs of the device, announcements and search responses alike, and returns
// without waiting for them to end.
void DviSsdpNotifierManager::Stop(const Brx& aUdn)
{
    LOG(Debug::kSsdpNotifier, Debug::kSeverityInfo, "DviSsdpNotifierManager::Stop(%.*s)\n", Len(aUdn), Ptr(aUdn));
    AutoMutex _(iLock);
    for (Responder* responder : iActiveResponders) {
        if (responder->Udn() == aUdn) {
            responder->Scheduler().Stop();
        }
    }
    for (Announcer* announcer : iActiveAnnouncers) {
        if (announcer->Udn() == aUdn) {
            announcer->Scheduler().Stop();
        }
    }
}

void DviSsdpNotifierManager::LogExcess(const Endpoint& aSearcher, bool aOverLimit)
{
    // Checked first so that the endpoint is not formatted when the message would not be logged.
    if (Debug::Enabled(Debug::kSsdpNotifier, Debug::kSeverityInfo)) {
        Endpoint::EndpointBuf buf;
        (void)aSearcher.AppendEndpoint(buf);
        if (aOverLimit) {
            Log::Print("DviSsdpNotifierManager ignoring msearch from %.*s: response limit reached\n", Len(buf),
                       Ptr(buf));
        }
        else {
            Log::Print("DviSsdpNotifierManager ignoring excess msearch from %.*s\n", Len(buf), Ptr(buf));
        }
    }
}

DviSsdpNotifierManager::Responder& DviSsdpNotifierManager::GetResponder(IUpnpAnnouncementData& aAnnouncementData,
                                                                        const Endpoint& aSearcher)
{
    const Brx& udn = aAnnouncementData.Udn();
    uint32_t count = 0;
    for (Responder* responder : iActiveResponders) {
        if (responder->Response().Searcher() == aSearcher && responder->Udn() == udn) {
            // Counts runs for this searcher endpoint and this device together, so the same
            // searcher may still have runs for other devices. At most kMaxResponsesPerSearcher are
            // active at once for such a pair.
            if (++count >= kMaxResponsesPerSearcher) {
                LogExcess(aSearcher, false);
                THROW(MsearchResponseLimit);
            }
        }
    }
    // Applies across all searchers and devices. A configured limit of 0 turns search responses
    // off, since an empty list already reaches it.
    if (iActiveResponders.size() >= iMsearchResponseLimit) {
        LogExcess(aSearcher, true);
        THROW(MsearchResponseLimit);
    }
    Responder* responder = nullptr;
    if (!iFreeResponders.empty()) {
        responder = iFreeResponders.front();
        iFreeResponders.pop_front();
    }
    else {
        // Responders are created only when none is free, and then kept for reuse until the manager
        // is destroyed, so their number never passes the response limit.
        responder = new Responder(new MsearchResponse(iEnv, iBootId, *this));
    }
    iActiveResponders.push_back(responder);
    Activate(*responder, udn);
    return *responder;
}

DviSsdpNotifierManager::Announcer& DviSsdpNotifierManager::GetAnnouncer(IUpnpAnnouncementData& aAnnouncementData)
{
    Announcer* announcer = nullptr;
    if (!iFreeAnnouncers.empty()) {
        announcer = iFreeAnnouncers.front();
        iFreeAnnouncers.pop_front();
    }
    else {
        // A NetworkError from the socket's creation reaches the caller; nothing is kept.
        DeviceAnnouncement* announcement =
            new DeviceAnnouncement(iEnv, iBootId, *this, iAliveSpacingMs, iByeByeSpacingMs);
        announcer = new Announcer(announcement);
    }
    iActiveAnnouncers.push_back(announcer);
    Activate(*announcer, aAnnouncementData.Udn());
    return *announcer;
}

// Withdraws the idle signal, with the lock held by the caller. If a run is already active the
// signal is already gone and clearing changes nothing.
void DviSsdpNotifierManager::Activate(Notifier& aNotifier, const Brx& aUdn)
{
    (void)iSemaIdle.Clear();
    aNotifier.SetUdn(aUdn);
}

void DviSsdpNotifierManager::ReleaseFailedAnnouncer(Announcer& aAnnouncer)
{
    iActiveAnnouncers.remove(&aAnnouncer);
    aAnnouncer.SetUdn(Brx::Empty());
    iFreeAnnouncers.push_back(&aAnnouncer);
    // Signals only when this was the last active entry, so the semaphore never counts above 1.
    if (iActiveAnnouncers.empty() && iActiveResponders.empty()) {
        iSemaIdle.Signal();
    }
}

// Called from the timer callback of a finished run, with the lock not yet held. The scheduler is
// found by address in one of the two active lists and moved to the matching free list.
void DviSsdpNotifierManager::NotifySchedulerComplete(SsdpNotifierScheduler& aScheduler)
{
    AutoMutex _(iLock);
    bool found = false;
    for (auto it = iActiveResponders.begin(); it != iActiveResponders.end(); ++it) {
        if (&(*it)->Scheduler() == &aScheduler) {
            Responder* responder = *it;
            iActiveResponders.erase(it);
            responder->SetUdn(Brx::Empty());
            iFreeResponders.push_back(responder);
            found = true;
            // The iterator is invalid after the erase, so the loop must end here.
            break;
        }
    }
    if (!found) {
        for (auto it = iActiveAnnouncers.begin(); it != iActiveAnnouncers.end(); ++it) {
            if (&(*it)->Scheduler() == &aScheduler) {
                Announcer* announcer = *it;
                iActiveAnnouncers.erase(it);
                announcer->SetUdn(Brx::Empty());
                iFreeAnnouncers.push_back(announcer);
                found = true;
                break;
            }
        }
    }
    // A scheduler that completes without being active would mean a run ended twice or was started
    // outside the manager.
    ASSERT(found);
    if (iActiveResponders.empty() && iActiveAnnouncers.empty()) {
        iSemaIdle.Signal();
    }
}
