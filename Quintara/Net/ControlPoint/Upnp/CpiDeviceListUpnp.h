#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_CPIDEVICELISTUPNP
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_CPIDEVICELISTUPNP

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Net/Ssdp/Discovery.h>

#include <atomic>
#include <stdint.h>

namespace Quintara {
namespace Net {

class CpStack;
class CpiDeviceUpnp;
class NetworkAdapter;

// A device list that finds UPnP devices with SSDP on the control point's current
// adapter: searches through its own unicast listener, hears announcements through the
// adapter's shared multicast listener, makes a CpiDeviceUpnp for each new device at a
// reachable location and reports it once its description was read. Refreshes on
// request, after a resume and periodically; follows changes of the current adapter.
//
// Heap only; ended with Destroy() (see CpiDeviceList). "DLSM" and "CDL1" are never held
// together; a device's "CDUP" may be held when "CDL1" is taken, never the reverse.
class CpiDeviceListUpnp : public CpiDeviceList, public ISsdpNotifyHandler, public IResumeObserver
{
public:
    // Default of InitParams::CpMaxListedDevices.
    static constexpr uint32_t kDefaultMaxDevices = 4096;
    static constexpr uint32_t kInitialRepeatMs = 30000;
    static constexpr uint32_t kResumeDelayMs = 2000;
    static constexpr uint32_t kRefreshPasses = 4;

    void Refresh() override;
    bool IsDeviceReady(CpiDevice& aDevice) override;
    // The outcome of a device's description fetch: reported on success, removed on error.
    void DeviceXmlFetched(CpiDeviceUpnp& aDevice, bool aError);
    // aOld stopped answering at its location: aNewer (its reference handed over) takes
    // its place.
    void ReplaceDevice(CpiDeviceUpnp& aOld, CpiDeviceUpnp& aNewer);

    // ISsdpNotifyHandler: every alive refreshes a listed device; the kind decides which
    // may create one.
    void NotifyAliveRoot(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge) override;
    void NotifyAliveUuid(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge) override;
    void NotifyAliveDeviceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                               const Brx& aLocation, uint32_t aMaxAge) override;
    void NotifyAliveServiceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                                const Brx& aLocation, uint32_t aMaxAge) override;
    void NotifyByeByeRoot(const Brx& aUuid) override;
    void NotifyByeByeUuid(const Brx& aUuid) override;
    void NotifyByeByeDeviceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion) override;
    void NotifyByeByeServiceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType,
                                 uint32_t aVersion) override;
    // IResumeObserver
    void NotifyResumed() override;

    // The repeat interval after a device with max-age aMaxAgeSecs was added to a list
    // whose interval was aCurrentMs: three quarters of the (clamped) max-age when that
    // is longer.
    static uint32_t RepeatIntervalMs(uint32_t aCurrentMs, uint32_t aMaxAgeSecs);
    // The period of a refresh pass for a search time of aMsearchTimeSecs.
    static uint32_t RefreshPassMs(uint32_t aMsearchTimeSecs);
    // Whether an announced device or service type (dotted domain) is one a list for
    // aListDomain, aListType and aListVersion wants: same domain and type, version at
    // least the list's.
    static bool TypeMatches(const Brx& aListDomain, const Brx& aListType, uint32_t aListVersion, const Brx& aDomain,
                            const Brx& aType, uint32_t aVersion);
    // Whether a location host at aAddress is reachable for a list bound to aInterface
    // while aCurrent (may be null) is the current adapter.
    static bool IsReachable(const NetworkAdapter* aCurrent, uint32_t aInterface, uint32_t aAddress);
protected:
    CpiDeviceListUpnp(CpStack& aStack, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved);
    ~CpiDeviceListUpnp() override;
    void StartCommon();
    // Under "DLSM", with the unicast listener set.
    virtual void Msearch(SsdpListenerUnicast& aListener) = 0;
    virtual const char* MsearchErrorText() const = 0;
    // Alive of a new device, for kinds that may create one.
    void Alive(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge, bool aMayCreate);
    void StopDiscovery() override;
public:
    void Start() override;
private:
    // True when aUdn is listed at aLocation (max-age refreshed) or a replacement is being
    // examined; false when the caller may create the device.
    bool Update(const Brx& aUdn, const Brx& aLocation, uint32_t aMaxAge, bool aReachable);
    // Parses and resolves the location's host (no lock held: a name look-up may block),
    // then checks it against the interface and the current adapter.
    bool IsLocationReachable(const Brx& aLocation);
    static bool ResolveLocation(const Brx& aLocation, uint32_t& aAddress);
    bool IsAddressReachable(uint32_t aAddress);
    // False when the cap keeps a device of this new UDN out.
    bool AdmitNewDevice(const Brx& aUdn);
    void CreateDevice(const Brx& aUdn, const Brx& aLocation, uint32_t aMaxAge);
    void HandleInterfaceChange();
    // Under iInterfaceLock: listeners for the current interface, created (and their
    // threads started once the list has started) when there are none.
    void StartListeners();
    void StopListeners();
    void RemoveAll();
    // Removes the devices whose location aAdapter cannot reach.
    void RemoveUnreachable(const NetworkAdapter& aAdapter);
    void RefreshTimerExpired();
    void ResumeTimerExpired();
    void RepeatTimerExpired();
    void WidenRepeatInterval(uint32_t aMaxAgeSecs);
    void DeviceLeft(CpiDevice& aDevice) override;
    static CpiDeviceUpnp& UpnpDevice(CpiDevice& aDevice);
private:
    SsdpListenerUnicast* iUnicastListener;
    Mutex iSsdpLock; // "DLSM"
    Env& iEnv;
    uint32_t iInterface;  // guarded by "CDL1"
    SsdpListenerMulticast* iMulticastListener;
    int32_t iNotifyHandlerId;
    uint32_t iCurrentListenerId;
    uint32_t iSubnetListenerId;
    bool iStarted;        // guarded by "CDL1"
    bool iThreadsStarted; // guarded by "DLSM": listener threads run from the first Start
    std::atomic<bool> iSuppressRemovals;
    Timer* iRefreshTimer;  // "DeviceListRefresh"
    Timer* iResumeTimer;   // "DeviceListResume"
    Timer* iRepeatTimer;   // "DeviceListRepeat"
    std::atomic<int32_t> iRefreshRepeatCount;
    uint32_t iRepeatIntervalMs; // guarded by "CDL1"
    bool iCapLogged;            // guarded by "CDL1"
    bool iStopped;
    // Serialises interface changes with the set-up at construction.
    Mutex iInterfaceLock; // "CDLI"
};

class CpiDeviceListUpnpAll : public CpiDeviceListUpnp
{
public:
    CpiDeviceListUpnpAll(CpStack& aStack, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved);
private:
    ~CpiDeviceListUpnpAll() override;
    void Msearch(SsdpListenerUnicast& aListener) override;
    const char* MsearchErrorText() const override;
    void NotifyAliveRoot(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge) override;
    void NotifyAliveUuid(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge) override;
    void NotifyAliveDeviceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                               const Brx& aLocation, uint32_t aMaxAge) override;
    void NotifyAliveServiceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                                const Brx& aLocation, uint32_t aMaxAge) override;
};

class CpiDeviceListUpnpRoot : public CpiDeviceListUpnp
{
public:
    CpiDeviceListUpnpRoot(CpStack& aStack, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved);
private:
    ~CpiDeviceListUpnpRoot() override;
    void Msearch(SsdpListenerUnicast& aListener) override;
    const char* MsearchErrorText() const override;
    void NotifyAliveRoot(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge) override;
};

// aUuid without "uuid:".
class CpiDeviceListUpnpUuid : public CpiDeviceListUpnp
{
public:
    CpiDeviceListUpnpUuid(CpStack& aStack, const Brx& aUuid, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved);
private:
    ~CpiDeviceListUpnpUuid() override;
    void Msearch(SsdpListenerUnicast& aListener) override;
    const char* MsearchErrorText() const override;
    void NotifyAliveUuid(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge) override;
private:
    Brh iUuid;
};

// The base of the lists by device or service type: aDomain in dotted form ("upnp.org");
// devices of version aVersion or later.
class CpiDeviceListUpnpTyped : public CpiDeviceListUpnp
{
protected:
    CpiDeviceListUpnpTyped(CpStack& aStack, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                           FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved);
    // Whether an announced type is this list's.
    bool Matches(const Brx& aDomain, const Brx& aType, uint32_t aVersion) const;
protected:
    Brh iDomain;
    Brh iType;
    uint32_t iVersion;
};

class CpiDeviceListUpnpDeviceType : public CpiDeviceListUpnpTyped
{
public:
    CpiDeviceListUpnpDeviceType(CpStack& aStack, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                                FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved);
private:
    ~CpiDeviceListUpnpDeviceType() override;
    void Msearch(SsdpListenerUnicast& aListener) override;
    const char* MsearchErrorText() const override;
    void NotifyAliveDeviceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                               const Brx& aLocation, uint32_t aMaxAge) override;
};

class CpiDeviceListUpnpServiceType : public CpiDeviceListUpnpTyped
{
public:
    CpiDeviceListUpnpServiceType(CpStack& aStack, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                                 FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved);
private:
    ~CpiDeviceListUpnpServiceType() override;
    void Msearch(SsdpListenerUnicast& aListener) override;
    const char* MsearchErrorText() const override;
    void NotifyAliveServiceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                                const Brx& aLocation, uint32_t aMaxAge) override;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_CPIDEVICELISTUPNP
