#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_DVISSDPNOTIFIER
#define HEADER_QUINTARA_NET_DEVICE_UPNP_DVISSDPNOTIFIER

#include <Quintara/Buffer.h>
#include <Quintara/Functor.h>
#include <Quintara/Network.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Quintara/Net/Device/Upnp/UpnpAnnouncementData.h>

#include <stdint.h>
#include <atomic>
#include <list>

namespace Quintara {

class Env;

namespace Net {

class DvStack;
class ServiceType;
class SsdpNotifierScheduler;

// Called with the cancelled flag when an announcement run ends.
typedef FunctorGeneric<void(bool)> FunctorSsdpNotifierComplete;

class ISsdpNotifyListener
{
public:
    virtual ~ISsdpNotifyListener() {}
    virtual void NotifySchedulerComplete(SsdpNotifierScheduler& aScheduler) = 0;
};

// One run sends one message per timer expiry, spread at random over the run's window.
class SsdpNotifierScheduler : public INonCopyable
{
public:
    static constexpr uint32_t kMinStepMs = 10;       // below this the next message goes at once
    static constexpr uint32_t kOverdueWindowMs = 20; // spread left for a run past its end time
    // Location buffers start at the size of a URI base and grow for a longer one.
    static constexpr uint32_t kLocationBytes = 1024;
    virtual ~SsdpNotifierScheduler();
    // The run ends at its next expiry without sending, reporting cancelled.
    void Stop();
    void SetUdn(const Brx& aUdn) { iUdn.Set(aUdn); }
protected:
    SsdpNotifierScheduler(Env& aEnv, ISsdpNotifyListener& aListener, const char* aId);
    // aMsgCount counts the first pacing step only.
    void Start(const char* aStartName, uint32_t aWindowMs, uint32_t aMsgCount);
    // Logs, runs the run's completion, then tells the listener.
    void NotifyComplete(bool aCancelled);
    virtual void RunCompleted(bool aCancelled);
    // Waits for a timer callback in progress; call first in a derived destructor.
    void CancelTimer();
private:
    // Sends one message; returns the number still to send.
    virtual uint32_t SendNextMsg() = 0;
    void ScheduleNextTimer(uint32_t aRemainingMsgs);
    void SendNextMessage();
private:
    Env& iEnv;
    const char* iId;
    Timer* iTimer;
    uint32_t iEndTimeMs;
    ISsdpNotifyListener& iListener;
    std::atomic<bool> iStopped;
    Brn iUdn;
    const char* iStartName;
};

class MsearchResponse : public SsdpNotifierScheduler
{
public:
    MsearchResponse(Env& aEnv, ISsdpBootId& aBootId, ISsdpNotifyListener& aListener);
    ~MsearchResponse() override;
    void StartAll(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                  const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter);
    void StartRoot(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                   const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter);
    void StartUuid(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                   const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter);
    // aVersion is the one the search asked for (at most the device's).
    void StartDeviceType(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                         const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter, uint32_t aVersion);
    // aServiceIndex: the device's service answered for; aVersion as above.
    void StartServiceType(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                          uint32_t aServiceIndex, const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter,
                          uint32_t aVersion);
    const Endpoint& Searcher() const { return iSearcher; }
private:
    void Begin(const char* aStartName, IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher,
               uint32_t aMx, const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter, uint32_t aFirstIndex,
               uint32_t aMsgCount, uint32_t aVersion);
    uint32_t SendNextMsg() override;
private:
    IUpnpAnnouncementData* iAnnouncementData;
    SsdpMsearchResponder iResponder;
    Endpoint iSearcher;
    Bwh iLocation;
    uint32_t iRemainingMsgs;
    uint32_t iNextMsgIndex;
    uint32_t iVersion; // for the single type message of a typed search; 0: the device's own
};

class DeviceAnnouncement : public SsdpNotifierScheduler
{
public:
    // Creates the multicast socket (NetworkError).
    DeviceAnnouncement(Env& aEnv, ISsdpBootId& aBootId, ISsdpNotifyListener& aListener, uint32_t aAliveSpacingMs,
                       uint32_t aByeByeSpacingMs);
    ~DeviceAnnouncement() override;
    // Each raises NetworkError when the socket cannot be set up on the adapter.
    void StartAlive(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter, const Brx& aLocation,
                    uint32_t aConfigId);
    void StartByeBye(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter, const Brx& aLocation,
                     uint32_t aConfigId, FunctorSsdpNotifierComplete aCompleted);
    void StartUpdate(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter, const Brx& aLocation,
                     uint32_t aConfigId, FunctorSsdpNotifierComplete aCompleted);
private:
    void Begin(const char* aStartName, ISsdpNotify& aNotifier, uint32_t aSpacingMs,
               IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter, const Brx& aLocation,
               uint32_t aConfigId, FunctorSsdpNotifierComplete aCompleted);
    uint32_t SendNextMsg() override;
    void RunCompleted(bool aCancelled) override;
private:
    static constexpr uint32_t kUpdateSpacingMs = 20;
    SsdpMulticastWriter iMulticast;
    SsdpNotifierAlive iNotifierAlive;
    SsdpNotifierByeBye iNotifierByeBye;
    SsdpNotifierUpdate iNotifierUpdate;
    const uint32_t iAliveSpacingMs;
    const uint32_t iByeByeSpacingMs;
    ISsdpNotify* iCurrentNotifier;
    IUpnpAnnouncementData* iAnnouncementData;
    Bwh iLocation;
    FunctorSsdpNotifierComplete iCompleted;
    uint32_t iMsgCount;
    uint32_t iNextMsgIndex;
};

// Paces every announcement and search response of the device stack. Each search
// target kind gets its own response run; a searcher (address and port) has at most
// kMaxResponsesPerSearcher runs in progress per device, and all searchers together
// at most InitParams::DvMsearchResponseLimit. Excess searches are logged and ignored.
class DviSsdpNotifierManager : private ISsdpNotifyListener, public INonCopyable
{
public:
    static constexpr uint32_t kMaxResponsesPerSearcher = 3;
    static constexpr uint32_t kDefaultMsearchResponseLimit = 64;

    explicit DviSsdpNotifierManager(DvStack& aDvStack);
    // The stack's parts that the messages need, for use without a stack.
    DviSsdpNotifierManager(Env& aEnv, ISsdpBootId& aBootId);
    // Blocks until every run has ended.
    ~DviSsdpNotifierManager() override;
    // Each raises NetworkError when no run can be set up on the adapter; the
    // completion of a run that never started is not called.
    void AnnouncementAlive(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter, const Brx& aLocation,
                           uint32_t aConfigId);
    void AnnouncementByeBye(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter, const Brx& aLocation,
                            uint32_t aConfigId, FunctorSsdpNotifierComplete aCompleted);
    void AnnouncementUpdate(IUpnpAnnouncementData& aAnnouncementData, uint32_t aAdapter, const Brx& aLocation,
                            uint32_t aConfigId, FunctorSsdpNotifierComplete aCompleted);
    void MsearchAll(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                    const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter);
    void MsearchRoot(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                     const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter);
    void MsearchUuid(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                     const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter);
    // aVersion: the version in the search's ST, which the response carries; 0 (or one
    // above the device's) answers with the device's own.
    void MsearchDeviceType(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                           const Brx& aLocation, uint32_t aConfigId, uint32_t aAdapter, uint32_t aVersion);
    // aServiceType: the device's own service (domain, name and version equal) that the
    // search matched; aVersion as for MsearchDeviceType.
    void MsearchServiceType(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, uint32_t aMx,
                            const ServiceType& aServiceType, const Brx& aLocation, uint32_t aConfigId,
                            uint32_t aAdapter, uint32_t aVersion);
    // Every run of the device ends at its next timer expiry, reporting cancelled.
    void Stop(const Brx& aUdn);
private:
    class Notifier : public INonCopyable
    {
    public:
        Notifier(SsdpNotifierScheduler* aScheduler);
        virtual ~Notifier();
        void SetUdn(const Brx& aUdn);
        const Brx& Udn() const { return iUdn; }
        SsdpNotifierScheduler& Scheduler() { return *iScheduler; }
    private:
        SsdpNotifierScheduler* iScheduler;
        Bwh iUdn;
    };
    class Responder : public Notifier
    {
    public:
        Responder(MsearchResponse* aResponse);
        MsearchResponse& Response() { return *iResponse; }
    private:
        MsearchResponse* iResponse;
    };
    class Announcer : public Notifier
    {
    public:
        Announcer(DeviceAnnouncement* aAnnouncement);
        DeviceAnnouncement& Announcement() { return *iAnnouncement; }
    private:
        DeviceAnnouncement* iAnnouncement;
    };
private:
    // Under "DVDM"; raises MsearchResponseLimit for an excess search.
    Responder& GetResponder(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher);
    // Runs aStart on the searcher's response run, unless the response limits refuse one.
    template <class Start>
    void Respond(IUpnpAnnouncementData& aAnnouncementData, const Endpoint& aSearcher, Start aStart);
    Announcer& GetAnnouncer(IUpnpAnnouncementData& aAnnouncementData);
    // Runs aStart on the device's announcer; a network failure releases the announcer.
    template <class Start>
    void Announce(IUpnpAnnouncementData& aAnnouncementData, Start aStart);
    void Activate(Notifier& aNotifier, const Brx& aUdn);
    void ReleaseFailedAnnouncer(Announcer& aAnnouncer);
    static void LogExcess(const Endpoint& aSearcher, bool aOverLimit);
    void NotifySchedulerComplete(SsdpNotifierScheduler& aScheduler) override;
private:
    Env& iEnv;
    ISsdpBootId& iBootId;
    Mutex iLock;         // "DVDM"
    Semaphore iSemaIdle; // "DVDM": signalled while no run is active
    std::list<Responder*> iFreeResponders;
    std::list<Responder*> iActiveResponders;
    std::list<Announcer*> iFreeAnnouncers;
    std::list<Announcer*> iActiveAnnouncers;
    uint32_t iAliveSpacingMs;
    uint32_t iByeByeSpacingMs;
    uint32_t iMsearchResponseLimit;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_DVISSDPNOTIFIER
