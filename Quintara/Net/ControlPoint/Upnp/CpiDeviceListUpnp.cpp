/*
 * Keeps a list of UPnP devices in step with the network. SSDP announcements and search responses
 * arrive in the Notify methods, and Alive turns them into a renewed, replaced or new device, which
 * is marked ready once its XML has been fetched. Timers drive refresh passes, repeated searches
 * and the search after a resume, while an adapter change remakes the listeners. The derived lists
 * differ in the search they send and in which announcements may add a device. iInterfaceLock is
 * taken outside the other two locks, and iLock and iSsdpLock are not nested in each other here.
 */
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Network.h>
#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Printer.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/RemoteDuration.h>
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceUpnp.h>

#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// An adapter reference is given back under the cookie it was taken with, so each place that takes
// one has its own.
const char* const kCookieCtor = "CpiDeviceListUpnp ctor";
const char* const kCookieReachable = "CpiDeviceListUpnp::IsLocationReachable";
const char* const kCookieInterface = "CpiDeviceListUpnp::HandleInterfaceChange";
const char* const kCurrentListenerId = "CpiDeviceListUpnp-current";
const char* const kSubnetListenerId = "CpiDeviceListUpnp-subnet";
// Means that no notify handler is registered with the multicast listener.
const int32_t kNoHandler = -1;
// Past the last search response of a pass (the devices answer within the MX).
const uint32_t kRefreshSlackMs = 500;

// Used with Str for "%.*s", which takes an int length and reads no further, so the buffer needs no
// terminating zero.
inline int Len(const Brx& aBuf)
{
    return (int)aBuf.Bytes();
}

inline const char* Str(const Brx& aBuf)
{
    return reinterpret_cast<const char*>(aBuf.Ptr());
}

// Drops the references a snapshot of devices holds, on every way out.
class AutoDevicesRelease : public INonCopyable
{
public:
    // The guard looks at the vector only when it ends, so it can be set up while the vector is
    // still empty. The vector has to be declared first, to outlive it.
    explicit AutoDevicesRelease(std::vector<CpiDevice*>& aDevices) : iDevices(aDevices) {}
    ~AutoDevicesRelease()
    {
        for (CpiDevice* device : iDevices) {
            device->RemoveRef();
        }
        iDevices.clear();
    }
private:
    std::vector<CpiDevice*>& iDevices;
};

// Drops one device reference, on every way out.
class AutoDeviceRefRelease : public INonCopyable
{
public:
    explicit AutoDeviceRefRelease(CpiDevice& aDevice) : iDevice(aDevice) {}
    ~AutoDeviceRefRelease() { iDevice.RemoveRef(); }
private:
    CpiDevice& iDevice;
};

// Releases an adapter reference taken under a cookie, on every way out.
class AutoAdapterRef : public INonCopyable
{
public:
    // Null is accepted, since there may be no current adapter; then nothing is released.
    AutoAdapterRef(NetworkAdapter* aAdapter, const char* aCookie) : iAdapter(aAdapter), iCookie(aCookie) {}
    ~AutoAdapterRef()
    {
        if (iAdapter != nullptr) {
            iAdapter->RemoveRef(iCookie);
        }
    }
    NetworkAdapter* Adapter() const { return iAdapter; }
private:
    NetworkAdapter* iAdapter;
    const char* iCookie;
};

} // namespace

// CpiDeviceListUpnp

CpiDeviceListUpnp::CpiDeviceListUpnp(CpStack& aStack, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved)
    : CpiDeviceList(aStack, aAdded, aRemoved)
    , iUnicastListener(nullptr)
    , iSsdpLock("DLSM")
    , iEnv(aStack.Env())
    , iInterface(0)
    , iMulticastListener(nullptr)
    , iNotifyHandlerId(kNoHandler)
    , iCurrentListenerId(0)
    , iSubnetListenerId(0)
    , iStarted(false)
    , iThreadsStarted(false)
    , iSuppressRemovals(false)
    , iRefreshTimer(nullptr)
    , iResumeTimer(nullptr)
    , iRepeatTimer(nullptr)
    , iRefreshRepeatCount(0)
    , iRepeatIntervalMs(kInitialRepeatMs)
    , iCapLogged(false)
    , iStopped(false)
    , iInterfaceLock("CDLI")
{
    // The timers are made before the change listeners are registered, because the change handler
    // uses iRefreshTimer.
    iRefreshTimer = new Timer(iEnv, MakeFunctor(*this, &CpiDeviceListUpnp::RefreshTimerExpired), "DeviceListRefresh");
    iResumeTimer = new Timer(iEnv, MakeFunctor(*this, &CpiDeviceListUpnp::ResumeTimerExpired), "DeviceListResume");
    iRepeatTimer = new Timer(iEnv, MakeFunctor(*this, &CpiDeviceListUpnp::RepeatTimerExpired), "DeviceListRepeat");
    NetworkAdapterList& adapters = *iEnv.NetworkAdapterList();
    Functor changed = MakeFunctor(*this, &CpiDeviceListUpnp::HandleInterfaceChange);
    // Registered before the listeners are made, so that a change from here on is seen;
    // the set-up below and the change handler take turns under "CDLI".
    iCurrentListenerId = adapters.AddCurrentChangeListener(changed, kCurrentListenerId);
    iSubnetListenerId = adapters.AddSubnetListChangeListener(changed, kSubnetListenerId);
    {
        AutoMutex _(iInterfaceLock);
        AutoAdapterRef current(adapters.CurrentAdapter(kCookieCtor), kCookieCtor);
        if (current.Adapter() != nullptr) {
            {
                AutoMutex __(iLock);
                iInterface = current.Adapter()->Address();
            }
            // This only makes the listeners. They start with the first StartCommon, as
            // iThreadsStarted is still false.
            StartListeners();
        }
    }
    iEnv.AddResumeObserver(*this);
}

CpiDeviceListUpnp::~CpiDeviceListUpnp()
{
    // Destroy has stopped everything already; a list deleted directly stops here.
    CpiDeviceListUpnp::StopDiscovery();
    // The callbacks refer to this list, so the timers are deleted only after StopDiscovery has
    // cancelled them.
    delete iRefreshTimer;
    delete iResumeTimer;
    delete iRepeatTimer;
}

// Shuts things down in the order in which they could restart each other: first whatever reports
// adapter changes and resumes, then the listeners, then the timers, and last the XML fetches.
// Further calls do nothing, so the destructor may call it again.
void CpiDeviceListUpnp::StopDiscovery()
{
    if (iStopped) {
        return;
    }
    iStopped = true;
    iEnv.RemoveResumeObserver(*this);
    // First and without "CDL1": removal waits for a running change handler, which would
    // otherwise make listeners for a list on its way out.
    NetworkAdapterList& adapters = *iEnv.NetworkAdapterList();
    adapters.RemoveCurrentChangeListener(iCurrentListenerId);
    adapters.RemoveSubnetListChangeListener(iSubnetListenerId);
    // Before the timers, because an announcement still being handled can arm iRepeatTimer through
    // WidenRepeatInterval.
    StopListeners();
    iRepeatTimer->Cancel();
    // Its callback begins a refresh, which arms iRefreshTimer, so this one is cancelled first.
    iResumeTimer->Cancel();
    iRefreshTimer->Cancel();
    SetActive(false);
    std::vector<CpiDevice*> devices;
    AutoDevicesRelease release(devices);
    SnapshotDevices(devices);
    // Each device's "CDUP" is taken here, with no list lock held.
    for (CpiDevice* device : devices) {
        UpnpDevice(*device).CancelFetches();
    }
}

// Sends one search. Without a listener nothing is sent, but the list still counts as started, so
// HandleInterfaceChange begins a refresh once an adapter appears. A failed search is logged and
// not reported to the caller.
void CpiDeviceListUpnp::Start()
{
    StartCommon();
    // Held during the search, so that StopListeners cannot take the listener away and delete it
    // while it is in use.
    AutoMutex _(iSsdpLock);
    if (iUnicastListener == nullptr) {
        return;
    }
    try {
        Msearch(*iUnicastListener);
    }
    catch (NetworkError&) {
        LOG(Debug::kDevice, Debug::kSeverityError, "%s", MsearchErrorText());
    }
    catch (WriterError&) {
        LOG(Debug::kDevice, Debug::kSeverityError, "%s", MsearchErrorText());
    }
}

void CpiDeviceListUpnp::StartCommon()
{
    SetActive(true);
    {
        AutoMutex _(iLock);
        iStarted = true;
    }
    AutoMutex _(iSsdpLock);
    // Each refresh pass and repeated search comes through here, but the listeners are started only
    // the first time. The flag stays set, so StartListeners itself starts those made after a later
    // adapter change.
    if (!iThreadsStarted) {
        iThreadsStarted = true;
        if (iUnicastListener != nullptr) {
            iUnicastListener->Start();
        }
        if (iMulticastListener != nullptr && iNotifyHandlerId == kNoHandler) {
            iNotifyHandlerId = iMulticastListener->AddNotifyHandler(this);
        }
    }
}

// Sends the first search of a refresh and leaves the other passes and the end to
// RefreshTimerExpired. If BeginRefresh returns true, the pass count and the timer are left as they
// are.
void CpiDeviceListUpnp::Refresh()
{
    if (BeginRefresh()) {
        return;
    }
    iRefreshRepeatCount = static_cast<int32_t>(kRefreshPasses);
    Start();
    iRefreshTimer->FireIn(RefreshPassMs(iEnv.InitParams()->MsearchTimeSecs()));
}

uint32_t CpiDeviceListUpnp::RefreshPassMs(uint32_t aMsearchTimeSecs)
{
    // A search time of 3 s gives 3 * 1000 + 500 = 3500 ms. The sum is made in 64 bits because from
    // 4294967 s on it no longer fits in 32; it is then held at UINT32_MAX.
    const uint64_t ms = static_cast<uint64_t>(aMsearchTimeSecs) * 1000u + kRefreshSlackMs;
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

void CpiDeviceListUpnp::RefreshTimerExpired()
{
    // Ending a refresh that is not running would remove every ready device.
    if (!IsRefreshing()) {
        return;
    }
    // With 3 passes, Refresh sends the first search, the first two expiries send the others, and
    // the third ends the refresh. The last search thus also gets its full time for answers.
    if (--iRefreshRepeatCount <= 0) {
        EndRefresh(!iSuppressRemovals.load());
        // Removals are held back for one refresh only; the next one drops silent devices again.
        iSuppressRemovals = false;
        return;
    }
    Start();
    iRefreshTimer->FireIn(RefreshPassMs(iEnv.InitParams()->MsearchTimeSecs()));
}

void CpiDeviceListUpnp::NotifyResumed()
{
    // The search waits for the delay and runs in the timer's callback, not inside the resume
    // notification.
    iResumeTimer->FireIn(kResumeDelayMs);
}

void CpiDeviceListUpnp::ResumeTimerExpired()
{
    // On a host with poor UDP, answers may get lost, so silence after a resume is not taken to
    // mean that a device has gone. Set before Refresh, so that the end of that refresh sees it.
    iSuppressRemovals = iEnv.InitParams()->IsHostUdpLowQuality();
    Refresh();
}

// Searches once and arms itself again, which goes on until StopDiscovery cancels the timer.
// WidenRepeatInterval arms it the first time.
void CpiDeviceListUpnp::RepeatTimerExpired()
{
    Start();
    uint32_t interval;
    {
        AutoMutex _(iLock);
        interval = iRepeatIntervalMs;
    }
    iRepeatTimer->FireIn(interval);
}

// Three quarters of the maximum age, in milliseconds, but not less than the current interval. If
// the clamp leaves 1800 s as it is, the result is 1800 * 3000 / 4 = 1350000 ms, so a search goes
// out before the announcement runs out. The product is made in 64 bits, and the cast back relies
// on ClampSecs to bound the seconds.
uint32_t CpiDeviceListUpnp::RepeatIntervalMs(uint32_t aCurrentMs, uint32_t aMaxAgeSecs)
{
    const uint64_t candidate = static_cast<uint64_t>(RemoteDuration::ClampSecs(aMaxAgeSecs)) * 3000u / 4u;
    return candidate > aCurrentMs ? static_cast<uint32_t>(candidate) : aCurrentMs;
}

void CpiDeviceListUpnp::WidenRepeatInterval(uint32_t aMaxAgeSecs)
{
    uint32_t interval;
    {
        AutoMutex _(iLock);
        interval = RepeatIntervalMs(iRepeatIntervalMs, aMaxAgeSecs);
        // An announcement that does not lengthen the interval leaves the timer alone. Arming it
        // every time would keep pushing the next search back.
        if (interval == iRepeatIntervalMs) {
            return;
        }
        iRepeatIntervalMs = interval;
    }
    // Outside "CDL1": the timer's own callback takes it.
    iRepeatTimer->FireIn(interval);
}

// False means not yet: the fetch begun here reports to DeviceXmlFetched, which marks the device
// ready or removes it.
bool CpiDeviceListUpnp::IsDeviceReady(CpiDevice& aDevice)
{
    UpnpDevice(aDevice).FetchXml();
    return false;
}

void CpiDeviceListUpnp::DeviceXmlFetched(CpiDeviceUpnp& aDevice, bool aError)
{
    CpiDevice& device = aDevice.Device();
    if (!aError) {
        MarkDeviceReady(device);
        return;
    }
    const Brx& udn = device.Udn();
    const Brx& location = aDevice.Location();
    LOG(Debug::kDevice, Debug::kSeverityError, "Device xml fetch error {udn{%.*s}, location{%.*s}}\n", Len(udn),
        Str(udn), Len(location), Str(location));
    // A device without readable XML does not stay listed, so a later announcement can create it
    // afresh.
    RemoveDevice(device);
}

void CpiDeviceListUpnp::ReplaceDevice(CpiDeviceUpnp& aOld, CpiDeviceUpnp& aNewer)
{
    // Both devices carry the same UDN, and the map holds one device for each, so the old one has
    // to leave before the newer one is added.
    RemoveDevice(aOld.Device());
    // Read before Add takes the device over, as it is not relied on to exist afterwards.
    const uint32_t maxAge = aNewer.MaxAge();
    Add(aNewer.Device());
    WidenRepeatInterval(maxAge);
}

void CpiDeviceListUpnp::DeviceLeft(CpiDevice& aDevice)
{
    // Held by the application past its removal, it must not reach the list again (the
    // list may be gone by then).
    UpnpDevice(aDevice).CancelFetches();
}

CpiDeviceUpnp& CpiDeviceListUpnp::UpnpDevice(CpiDevice& aDevice)
{
    // The cast is unchecked. It holds because CreateDevice and ReplaceDevice add only devices that
    // belong to a CpiDeviceUpnp.
    return *static_cast<CpiDeviceUpnp*>(aDevice.OwnerData());
}

// Handles every kind of alive announcement. One that does not fit the list (aMayCreate false) can
// still renew or move a device already listed, but cannot add one.
void CpiDeviceListUpnp::Alive(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge, bool aMayCreate)
{
    if (!aMayCreate) {
        // Only a listed device can gain from it: spare the look-up.
        AutoMutex _(iLock);
        if (iMap.find(Brn(aUuid)) == iMap.end()) {
            return;
        }
    }
    // One look-up per announcement, shared by both steps.
    const bool reachable = IsLocationReachable(aLocation);
    if (Update(aUuid, aLocation, aMaxAge, reachable)) {
        return;
    }
    // Reached for a device not yet listed, and for a listed one during a refresh. Reachability is
    // tested before the limit, so devices that could not be added anyway do not set off the
    // message about it.
    if (aMayCreate && reachable && AdmitNewDevice(aUuid)) {
        CreateDevice(aUuid, aLocation, aMaxAge);
    }
}

// Returns true when the announcement is dealt with. False leaves it to Alive to create a device,
// if that is allowed.
bool CpiDeviceListUpnp::Update(const Brx& aUdn, const Brx& aLocation, uint32_t aMaxAge, bool aReachable)
{
    if (!aReachable) {
        return false;
    }
    CpiDevice* device;
    {
        AutoMutex _(iLock);
        // The device comes with a reference, which the guard below drops, so it can be used after
        // iLock is released.
        device = FindDevice(aUdn);
    }
    if (device == nullptr) {
        return false;
    }
    AutoDeviceRefRelease ref(*device);
    CpiDeviceUpnp& upnp = UpnpDevice(*device);
    if (upnp.Location() == aLocation) {
        upnp.UpdateMaxAge(aMaxAge);
        // During a refresh the caller makes a duplicate, which Add records as seen.
        return !IsRefreshing();
    }
    // The device has moved. The object for the new location is only offered to the listed one,
    // which stays in the list until ReplaceDevice swaps the two.
    CpiDeviceUpnp* newer = new CpiDeviceUpnp(iStack, aUdn, aLocation, aMaxAge, *this, *this);
    upnp.OfferReplacement(*newer);
    return true;
}

// Keeps a network with very many devices from growing the list without bound. With a limit of 50,
// the 51st UDN is refused, while those already listed still pass.
bool CpiDeviceListUpnp::AdmitNewDevice(const Brx& aUdn)
{
    const uint32_t max = iEnv.InitParams()->CpMaxListedDevices();
    AutoMutex _(iLock);
    if (iMap.find(Brn(aUdn)) != iMap.end()) {
        // Not a new UDN: the duplicate a refresh makes of a listed device.
        return true;
    }
    if (DeviceCountLocked() < max) {
        // Room again, so the next time the limit is reached is logged anew. Between the two,
        // refused announcements add no further lines.
        iCapLogged = false;
        return true;
    }
    if (!iCapLogged) {
        iCapLogged = true;
        Log::Print("CpiDeviceListUpnp: %u devices listed, the limit; announcements of new devices ignored\n", max);
    }
    return false;
}

void CpiDeviceListUpnp::CreateDevice(const Brx& aUdn, const Brx& aLocation, uint32_t aMaxAge)
{
    CpiDeviceUpnp* device = new CpiDeviceUpnp(iStack, aUdn, aLocation, aMaxAge, *this, *this);
    // A duplicate made during a refresh need not outlast Add, so its maximum age is read
    // beforehand.
    const uint32_t maxAge = device->MaxAge();
    Add(device->Device());
    WidenRepeatInterval(maxAge);
}

bool CpiDeviceListUpnp::IsLocationReachable(const Brx& aLocation)
{
    uint32_t address;
    // The host is looked up before IsAddressReachable takes iLock, so a slow look-up does not hold
    // up the list.
    if (!ResolveLocation(aLocation, address)) {
        return false;
    }
    return IsAddressReachable(address);
}

bool CpiDeviceListUpnp::ResolveLocation(const Brx& aLocation, uint32_t& aAddress)
{
    try {
        Uri uri(aLocation);
        // Port 0 will do, since only the address is used.
        Endpoint endpoint(0, uri.Host());
        aAddress = endpoint.Address();
        return true;
    }
    catch (UriError&) {
    }
    catch (NetworkError&) {
    }
    // The location was no valid URI or its host gave no address; aAddress has not been set.
    return false;
}

bool CpiDeviceListUpnp::IsAddressReachable(uint32_t aAddress)
{
    AutoMutex _(iLock);
    AutoAdapterRef current(iEnv.NetworkAdapterList()->CurrentAdapter(kCookieReachable), kCookieReachable);
    return IsReachable(current.Adapter(), iInterface, aAddress);
}

// The adapter must also be the one the list works with. While a change is being handled, the
// current adapter may be new and iInterface still old, and then nothing counts as reachable. An
// interface of 0 means that the list has no adapter.
bool CpiDeviceListUpnp::IsReachable(const NetworkAdapter* aCurrent, uint32_t aInterface, uint32_t aAddress)
{
    return aCurrent != nullptr && aInterface != 0 && aCurrent->Address() == aInterface &&
           aCurrent->ContainsAddress(aAddress);
}

bool CpiDeviceListUpnp::TypeMatches(const Brx& aListDomain, const Brx& aListType, uint32_t aListVersion,
                                    const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    // A higher version includes the lower ones: a list for version 1 takes a device of version 2,
    // but not the other way round.
    return aDomain == aListDomain && aType == aListType && aVersion >= aListVersion;
}

void CpiDeviceListUpnp::HandleInterfaceChange()
{
    AutoMutex _(iInterfaceLock);
    AutoAdapterRef current(iEnv.NetworkAdapterList()->CurrentAdapter(kCookieInterface), kCookieInterface);
    NetworkAdapter* adapter = current.Adapter();
    {
        AutoMutex __(iLock);
        // Both change listeners lead here, so when an adapter is in use, a second report of the
        // same change ends at this test.
        if (adapter != nullptr && adapter->Address() == iInterface) {
            return;
        }
    }
    // Stopped before iInterface changes, so that no message from the old adapter is judged against
    // the new one.
    StopListeners();
    if (adapter == nullptr) {
        {
            AutoMutex __(iLock);
            iInterface = 0;
        }
        // Without an adapter no device can be reached. iInterface is already 0, so none is added
        // in the meantime.
        RemoveAll();
        return;
    }
    {
        AutoMutex __(iLock);
        iInterface = adapter->Address();
    }
    // Devices the new adapter still reaches stay; the refresh below drops the silent ones.
    iRefreshTimer->Cancel();
    // The old refresh waits for answers to searches sent on the old adapter. Left running, it
    // would also make the Refresh below return at once.
    AbandonRefresh();
    RemoveUnreachable(*adapter);
    StartListeners();
    bool started;
    {
        AutoMutex __(iLock);
        started = iStarted;
    }
    // Nothing is searched before the application starts the list.
    if (started) {
        Refresh();
    }
}

void CpiDeviceListUpnp::StartListeners()
{
    uint32_t interface;
    {
        AutoMutex _(iLock);
        interface = iInterface;
    }
    {
        AutoMutex _(iSsdpLock);
        // Listeners already in place are kept, and without an interface none are made.
        if (iUnicastListener != nullptr || interface == 0) {
            return;
        }
    }
    // Made outside "DLSM": they register with the library context, whose observer lock is
    // held while timers are cancelled, and the list's timer callbacks take "DLSM". Only
    // this call (under "CDLI") installs listeners, so none can appear meanwhile.
    SsdpListenerUnicast* unicast = nullptr;
    SsdpListenerMulticast* multicast = nullptr;
    try {
        unicast = new SsdpListenerUnicast(iEnv, *this, interface);
        // The multicast listener is claimed from the environment and given back by StopListeners,
        // whereas the unicast one belongs to the list.
        multicast = &iEnv.ClaimMulticastListener(interface);
    }
    catch (NetworkError&) {
        // Deaf until the next adapter change, as without an adapter.
        LOG(Debug::kDevice, Debug::kSeverityError, "CpiDeviceListUpnp: no SSDP listeners on the current adapter\n");
        // If the claim failed, the unicast listener exists and is deleted here; if its own
        // constructor threw, the pointer is still null.
        delete unicast;
        return;
    }
    AutoMutex _(iSsdpLock);
    iUnicastListener = unicast;
    iMulticastListener = multicast;
    // Announcements reach the list from its first Start on: before that the kind may
    // still be under construction.
    if (iThreadsStarted) {
        iUnicastListener->Start();
        iNotifyHandlerId = iMulticastListener->AddNotifyHandler(this);
    }
}

// Takes the pointers out under iSsdpLock, so that Start finds no listener from then on, and takes
// the listeners down with the lock free.
void CpiDeviceListUpnp::StopListeners()
{
    SsdpListenerUnicast* unicast;
    SsdpListenerMulticast* multicast;
    int32_t handlerId;
    {
        AutoMutex _(iSsdpLock);
        unicast = iUnicastListener;
        iUnicastListener = nullptr;
        multicast = iMulticastListener;
        iMulticastListener = nullptr;
        handlerId = iNotifyHandlerId;
        iNotifyHandlerId = kNoHandler;
    }
    // Both listeners are installed together, so without the unicast one there is nothing to stop.
    if (unicast == nullptr) {
        return;
    }
    // Outside "DLSM": a search response being handled may be starting a search.
    delete unicast;
    if (multicast != nullptr) {
        // Read while the claim still holds the listener; after the release it may be gone.
        const uint32_t interface = multicast->Interface();
        // A list that was never started has no handler to remove.
        if (handlerId != kNoHandler) {
            multicast->RemoveNotifyHandler(handlerId);
        }
        iEnv.ReleaseMulticastListener(interface);
    }
}

void CpiDeviceListUpnp::RemoveAll()
{
    iRefreshTimer->Cancel();
    AbandonRefresh();
    std::vector<CpiDevice*> devices;
    AutoDevicesRelease release(devices);
    {
        AutoMutex _(iLock);
        // Reserved first, so that push_back cannot throw between taking a reference and recording
        // it.
        devices.reserve(iMap.size());
        for (auto& entry : iMap) {
            entry.second->AddRef();
            devices.push_back(entry.second);
        }
    }
    // Works on the copy, since RemoveDevice changes iMap, and runs without iLock. The references
    // keep each device alive until the guard ends.
    for (CpiDevice* device : devices) {
        RemoveDevice(*device);
    }
}

void CpiDeviceListUpnp::RemoveUnreachable(const NetworkAdapter& aAdapter)
{
    std::vector<CpiDevice*> devices;
    AutoDevicesRelease release(devices);
    {
        AutoMutex _(iLock);
        devices.reserve(iMap.size());
        for (auto& entry : iMap) {
            entry.second->AddRef();
            devices.push_back(entry.second);
        }
    }
    for (CpiDevice* device : devices) {
        uint32_t address;
        // A device whose location no longer resolves is removed too, as it cannot be shown to be
        // within reach.
        if (!ResolveLocation(UpnpDevice(*device).Location(), address) || !aAdapter.ContainsAddress(address)) {
            RemoveDevice(*device);
        }
    }
}

// The alive methods of this base class pass false, so they renew listed devices but add none. Each
// derived list overrides those that fit its own search.
void CpiDeviceListUpnp::NotifyAliveRoot(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge)
{
    Alive(aUuid, aLocation, aMaxAge, false);
}

void CpiDeviceListUpnp::NotifyAliveUuid(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge)
{
    Alive(aUuid, aLocation, aMaxAge, false);
}

void CpiDeviceListUpnp::NotifyAliveDeviceType(const Brx& aUuid, const Brx& /*aDomain*/, const Brx& /*aType*/,
                                              uint32_t /*aVersion*/, const Brx& aLocation, uint32_t aMaxAge)
{
    Alive(aUuid, aLocation, aMaxAge, false);
}

void CpiDeviceListUpnp::NotifyAliveServiceType(const Brx& aUuid, const Brx& /*aDomain*/, const Brx& /*aType*/,
                                               uint32_t /*aVersion*/, const Brx& aLocation, uint32_t aMaxAge)
{
    Alive(aUuid, aLocation, aMaxAge, false);
}

// Any byebye form removes the device, whatever the kind of list: a device that leaves sends
// several, and the first to arrive is enough.
void CpiDeviceListUpnp::NotifyByeByeRoot(const Brx& aUuid)
{
    Remove(aUuid);
}

void CpiDeviceListUpnp::NotifyByeByeUuid(const Brx& aUuid)
{
    Remove(aUuid);
}

void CpiDeviceListUpnp::NotifyByeByeDeviceType(const Brx& aUuid, const Brx& /*aDomain*/, const Brx& /*aType*/,
                                               uint32_t /*aVersion*/)
{
    Remove(aUuid);
}

void CpiDeviceListUpnp::NotifyByeByeServiceType(const Brx& aUuid, const Brx& /*aDomain*/, const Brx& /*aType*/,
                                                uint32_t /*aVersion*/)
{
    Remove(aUuid);
}

// CpiDeviceListUpnpAll

CpiDeviceListUpnpAll::CpiDeviceListUpnpAll(CpStack& aStack, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved)
    : CpiDeviceListUpnp(aStack, aAdded, aRemoved)
{
}

CpiDeviceListUpnpAll::~CpiDeviceListUpnpAll()
{
}

// Start calls this with iSsdpLock held, which keeps the listener in place for the search.
void CpiDeviceListUpnpAll::Msearch(SsdpListenerUnicast& aListener)
{
    aListener.MsearchAll();
}

const char* CpiDeviceListUpnpAll::MsearchErrorText() const
{
    return "Error sending msearch for CpiDeviceListUpnpAll\n";
}

// All four alive forms may add a device here. Outside a refresh, the first one creates it and the
// rest find it listed and only renew it.
void CpiDeviceListUpnpAll::NotifyAliveRoot(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge)
{
    Alive(aUuid, aLocation, aMaxAge, true);
}

void CpiDeviceListUpnpAll::NotifyAliveUuid(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge)
{
    Alive(aUuid, aLocation, aMaxAge, true);
}

void CpiDeviceListUpnpAll::NotifyAliveDeviceType(const Brx& aUuid, const Brx& /*aDomain*/, const Brx& /*aType*/,
                                                 uint32_t /*aVersion*/, const Brx& aLocation, uint32_t aMaxAge)
{
    Alive(aUuid, aLocation, aMaxAge, true);
}

void CpiDeviceListUpnpAll::NotifyAliveServiceType(const Brx& aUuid, const Brx& /*aDomain*/, const Brx& /*aType*/,
                                                  uint32_t /*aVersion*/, const Brx& aLocation, uint32_t aMaxAge)
{
    Alive(aUuid, aLocation, aMaxAge, true);
}

// CpiDeviceListUpnpRoot

CpiDeviceListUpnpRoot::CpiDeviceListUpnpRoot(CpStack& aStack, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved)
    : CpiDeviceListUpnp(aStack, aAdded, aRemoved)
{
}

CpiDeviceListUpnpRoot::~CpiDeviceListUpnpRoot()
{
}

void CpiDeviceListUpnpRoot::Msearch(SsdpListenerUnicast& aListener)
{
    aListener.MsearchRoot();
}

const char* CpiDeviceListUpnpRoot::MsearchErrorText() const
{
    return "Error sending msearch for CpiDeviceListUpnpRoot\n";
}

// Only a root announcement may add a device; the other forms keep the base behaviour and renew
// what is listed.
void CpiDeviceListUpnpRoot::NotifyAliveRoot(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge)
{
    Alive(aUuid, aLocation, aMaxAge, true);
}

// CpiDeviceListUpnpUuid

CpiDeviceListUpnpUuid::CpiDeviceListUpnpUuid(CpStack& aStack, const Brx& aUuid, FunctorCpiDevice aAdded,
                                             FunctorCpiDevice aRemoved)
    : CpiDeviceListUpnp(aStack, aAdded, aRemoved)
    , iUuid(aUuid)
{
}

CpiDeviceListUpnpUuid::~CpiDeviceListUpnpUuid()
{
}

void CpiDeviceListUpnpUuid::Msearch(SsdpListenerUnicast& aListener)
{
    aListener.MsearchUuid(iUuid);
}

const char* CpiDeviceListUpnpUuid::MsearchErrorText() const
{
    return "Error sending msearch for CpiDeviceListUpnpUuid\n";
}

void CpiDeviceListUpnpUuid::NotifyAliveUuid(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge)
{
    // An announcement with another UUID passes false and is dropped early in Alive, unless that
    // device is listed.
    Alive(aUuid, aLocation, aMaxAge, aUuid == iUuid);
}

// CpiDeviceListUpnpTyped

CpiDeviceListUpnpTyped::CpiDeviceListUpnpTyped(CpStack& aStack, const Brx& aDomain, const Brx& aType,
                                               uint32_t aVersion, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved)
    : CpiDeviceListUpnp(aStack, aAdded, aRemoved)
    , iDomain(aDomain)
    , iType(aType)
    , iVersion(aVersion)
{
}

bool CpiDeviceListUpnpTyped::Matches(const Brx& aDomain, const Brx& aType, uint32_t aVersion) const
{
    // The list's own values come first. The order matters because the version test is not
    // symmetric.
    return TypeMatches(iDomain, iType, iVersion, aDomain, aType, aVersion);
}

// CpiDeviceListUpnpDeviceType

CpiDeviceListUpnpDeviceType::CpiDeviceListUpnpDeviceType(CpStack& aStack, const Brx& aDomain, const Brx& aType,
                                                         uint32_t aVersion, FunctorCpiDevice aAdded,
                                                         FunctorCpiDevice aRemoved)
    : CpiDeviceListUpnpTyped(aStack, aDomain, aType, aVersion, aAdded, aRemoved)
{
}

CpiDeviceListUpnpDeviceType::~CpiDeviceListUpnpDeviceType()
{
}

void CpiDeviceListUpnpDeviceType::Msearch(SsdpListenerUnicast& aListener)
{
    aListener.MsearchDeviceType(iDomain, iType, iVersion);
}

const char* CpiDeviceListUpnpDeviceType::MsearchErrorText() const
{
    return "Error sending msearch for CpiDeviceListUpnpDeviceType\n";
}

void CpiDeviceListUpnpDeviceType::NotifyAliveDeviceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType,
                                                        uint32_t aVersion, const Brx& aLocation, uint32_t aMaxAge)
{
    // A device type that does not match still goes to Alive, so it can renew a device listed for
    // another of its types.
    Alive(aUuid, aLocation, aMaxAge, Matches(aDomain, aType, aVersion));
}

// CpiDeviceListUpnpServiceType

CpiDeviceListUpnpServiceType::CpiDeviceListUpnpServiceType(CpStack& aStack, const Brx& aDomain, const Brx& aType,
                                                           uint32_t aVersion, FunctorCpiDevice aAdded,
                                                           FunctorCpiDevice aRemoved)
    : CpiDeviceListUpnpTyped(aStack, aDomain, aType, aVersion, aAdded, aRemoved)
{
}

CpiDeviceListUpnpServiceType::~CpiDeviceListUpnpServiceType()
{
}

void CpiDeviceListUpnpServiceType::Msearch(SsdpListenerUnicast& aListener)
{
    aListener.MsearchServiceType(iDomain, iType, iVersion);
}

const char* CpiDeviceListUpnpServiceType::MsearchErrorText() const
{
    return "Error sending msearch for CpiDeviceListUpnpServiceType\n";
}

void CpiDeviceListUpnpServiceType::NotifyAliveServiceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType,
                                                          uint32_t aVersion, const Brx& aLocation, uint32_t aMaxAge)
{
    // A device may announce several services. One that matches is enough to add it, and the others
    // then count as signs of life.
    Alive(aUuid, aLocation, aMaxAge, Matches(aDomain, aType, aVersion));
}
