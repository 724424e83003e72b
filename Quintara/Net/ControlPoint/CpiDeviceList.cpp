#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceListUpdater.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>

#include <algorithm>
#include <exception>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// Drops one reference the scope was handed, on every way out.
class AutoDeviceRef : public INonCopyable
{
public:
    explicit AutoDeviceRef(CpiDevice& aDevice) : iDevice(aDevice) {}
    ~AutoDeviceRef() { iDevice.RemoveRef(); }
private:
    CpiDevice& iDevice;
};

// Drops the references a map holds and empties it, on every way out.
class AutoMapRelease : public INonCopyable
{
public:
    explicit AutoMapRelease(std::map<Brn, CpiDevice*, BrxLess>& aMap) : iMap(aMap) {}
    ~AutoMapRelease()
    {
        std::map<Brn, CpiDevice*, BrxLess> map;
        map.swap(iMap);
        for (auto& entry : map) {
            entry.second->RemoveRef();
        }
    }
private:
    std::map<Brn, CpiDevice*, BrxLess>& iMap;
};

inline int Len(const Brx& aBuf)
{
    return (int)aBuf.Bytes();
}

inline const char* Str(const Brx& aBuf)
{
    return reinterpret_cast<const char*>(aBuf.Ptr());
}

} // namespace

CpiDeviceList::CpiDeviceList(CpStack& aStack, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved)
    : iStack(aStack)
    , iActive(false)
    , iLock("CDL1")
    , iDestroying(false)
    , iRefreshing(false)
    , iRefreshLock("CDL2")
    , iAdded(aAdded)
    , iRemoved(aRemoved)
    , iJobLock("CDL3")
    , iJobCount(0)
    , iWaitingForJobs(false)
    , iDeleteDeferred(false)
    , iJobsDone("CDLS", 0)
{
    ASSERT(!iAdded.IsEmpty());
    ASSERT(!iRemoved.IsEmpty());
    iStack.Env().AddLiveObject(*this);
}

CpiDeviceList::~CpiDeviceList()
{
    // Destroy waited already; a derived list deleted directly waits here.
    WaitForJobs();
    ReleaseAll(iMap);
    ReleaseAll(iRefreshMap);
    // Left only by jobs the updater dropped unrun at its own destruction.
    for (CpiDevice* device : iPendingRemove) {
        device->RemoveRef();
    }
    iPendingRemove.clear();
    iStack.Env().RemoveLiveObject(*this);
}

void CpiDeviceList::Destroy()
{
    {
        AutoMutex _(iLock);
        iActive = false;
        iDestroying = true;
    }
    StopDiscovery();
    if (IsUpdaterThread()) {
        AutoMutex _(iJobLock);
        if (iJobCount > 0) {
            iDeleteDeferred = true;
            return;
        }
    }
    else {
        // Before any destructor runs, so that the jobs still find the derived list whole.
        WaitForJobs();
    }
    delete this;
}

void CpiDeviceList::StopDiscovery()
{
}

void CpiDeviceList::SetActive(bool aActive)
{
    AutoMutex _(iLock);
    // A start racing with Destroy must not bring the list back.
    iActive = aActive && !iDestroying;
}

bool CpiDeviceList::IsRefreshing()
{
    AutoMutex _(iRefreshLock);
    return iRefreshing;
}

void CpiDeviceList::SnapshotDevices(std::vector<CpiDevice*>& aDevices)
{
    AutoMutex _(iLock);
    AutoMutex __(iRefreshLock);
    aDevices.reserve(aDevices.size() + iMap.size() + iPendingRemove.size() + iRefreshMap.size());
    for (auto& entry : iMap) {
        entry.second->AddRef();
        aDevices.push_back(entry.second);
    }
    for (CpiDevice* device : iPendingRemove) {
        device->AddRef();
        aDevices.push_back(device);
    }
    for (auto& entry : iRefreshMap) {
        entry.second->AddRef();
        aDevices.push_back(entry.second);
    }
}

void CpiDeviceList::DeviceLeft(CpiDevice& /*aDevice*/)
{
}

void CpiDeviceList::Refresh()
{
}

bool CpiDeviceList::IsDeviceReady(CpiDevice& /*aDevice*/)
{
    return true;
}

void CpiDeviceList::Add(CpiDevice& aDevice)
{
    AutoDeviceRef handedOver(aDevice);
    const Brx& udn = aDevice.Udn();
    LOG(Debug::kDevice, Debug::kSeverityInfo, "CpiDeviceList::Add for device %.*s\n", Len(udn), Str(udn));
    {
        AutoMutex _(iLock);
        if (aDevice.HasExpired() || !iActive) {
            LOG(Debug::kDevice, Debug::kSeverityInfo, "< CpiDeviceList::Add, device expired or list stopped\n");
            return;
        }
        {
            AutoMutex __(iRefreshLock);
            if (iRefreshing && iRefreshMap.find(Brn(udn)) == iRefreshMap.end()) {
                aDevice.AddRef();
                iRefreshMap.insert(std::make_pair(Brn(udn), &aDevice));
            }
        }
        if (iMap.find(Brn(udn)) != iMap.end()) {
            LOG(Debug::kDevice, Debug::kSeverityInfo, "< CpiDeviceList::Add, device %.*s already in list\n", Len(udn),
                Str(udn));
            return;
        }
        aDevice.AddRef();
        iMap.insert(std::make_pair(Brn(udn), &aDevice));
    }
    // Outside the lock: a derived list may start a description fetch here.
    if (IsDeviceReady(aDevice)) {
        MarkDeviceReady(aDevice);
    }
}

void CpiDeviceList::Remove(const Brx& aUdn)
{
    AutoMutex _(iLock);
    RemoveLocked(aUdn, nullptr);
}

void CpiDeviceList::RemoveDevice(CpiDevice& aDevice)
{
    AutoMutex _(iLock);
    RemoveLocked(aDevice.Udn(), &aDevice);
}

void CpiDeviceList::RemoveLocked(const Brx& aUdn, const CpiDevice* aDevice)
{
    if (iDestroying) {
        // No job may refer to a list being destroyed; the destructor releases the device.
        return;
    }
    Map::iterator it = iMap.find(Brn(aUdn));
    if (it == iMap.end() || (aDevice != nullptr && it->second != aDevice)) {
        return;
    }
    CpiDevice* device = it->second;
    iMap.erase(it);
    // The map's reference moves to the pending removals.
    iPendingRemove.push_back(device);
    QueueLocked(new CpiDeviceListUpdater::UpdateRemoved(*this, *device));
}

void CpiDeviceList::MarkDeviceReady(CpiDevice& aDevice)
{
    aDevice.MarkReady();
    AutoMutex _(iLock);
    if (!iDestroying) {
        QueueLocked(new CpiDeviceListUpdater::UpdateAdded(*this, aDevice));
    }
}

CpiDevice* CpiDeviceList::FindDevice(const Brx& aUdn)
{
    Map::iterator it = iMap.find(Brn(aUdn));
    if (it == iMap.end()) {
        return nullptr;
    }
    it->second->AddRef();
    return it->second;
}

bool CpiDeviceList::BeginRefresh()
{
    AutoMutex _(iRefreshLock);
    const bool wasRefreshing = iRefreshing;
    iRefreshing = true;
    return wasRefreshing;
}

void CpiDeviceList::EndRefresh(bool aReportRemoved)
{
    Map seen;
    AutoMapRelease release(seen);
    AutoMutex _(iLock);
    AutoMutex __(iRefreshLock);
    if (aReportRemoved && !iDestroying) {
        // The job takes the entries over with their references.
        QueueLocked(new CpiDeviceListUpdater::UpdateRefresh(*this, iRefreshMap));
    }
    else {
        // Released once both locks are gone: a last reference deletes a protocol object.
        seen.swap(iRefreshMap);
    }
    iRefreshMap.clear();
    iRefreshing = false;
}

void CpiDeviceList::AbandonRefresh()
{
    Map seen;
    AutoMapRelease release(seen);
    AutoMutex _(iRefreshLock);
    iRefreshing = false;
    seen.swap(iRefreshMap);
}

void CpiDeviceList::AddRef()
{
    AutoMutex _(iJobLock);
    iJobCount++;
}

void CpiDeviceList::RemoveRef()
{
    bool deleteNow = false;
    {
        AutoMutex _(iJobLock);
        ASSERT(iJobCount > 0);
        if (--iJobCount == 0) {
            if (iDeleteDeferred) {
                deleteNow = true;
            }
            else if (iWaitingForJobs) {
                iJobsDone.Signal();
            }
        }
    }
    if (deleteNow) {
        // The last job that referred to a list destroyed on the updater thread.
        delete this;
    }
}

void CpiDeviceList::NotifyAdded(CpiDevice& aDevice)
{
    const Brx& udn = aDevice.Udn();
    LOG(Debug::kDevice, Debug::kSeverityInfo, "CpiDeviceList::NotifyAdded for device %.*s\n", Len(udn), Str(udn));
    {
        AutoMutex _(iLock);
        if (!iActive) {
            return;
        }
        Map::iterator it = iMap.find(Brn(udn));
        // Gone, or replaced by a newer object of the same UDN, whose own job reports it.
        if (it == iMap.end() || it->second != &aDevice) {
            return;
        }
    }
    aDevice.SetAddedReported();
    LOG(Debug::kDevice, Debug::kSeverityTrace, "Device+ {udn{%.*s}}\n", Len(udn), Str(udn));
    iAdded(aDevice);
}

void CpiDeviceList::NotifyRemoved(CpiDevice& aDevice)
{
    (void)DoRemove(aDevice);
}

bool CpiDeviceList::DoRemove(CpiDevice& aDevice)
{
    const Brx& udn = aDevice.Udn();
    LOG(Debug::kDevice, Debug::kSeverityInfo, "> CpiDeviceList::DoRemove for device %.*s\n", Len(udn), Str(udn));
    {
        AutoMutex _(iLock);
        std::vector<CpiDevice*>::iterator it = std::find(iPendingRemove.begin(), iPendingRemove.end(), &aDevice);
        if (it == iPendingRemove.end()) {
            LOG(Debug::kDevice, Debug::kSeverityInfo, "< CpiDeviceList::DoRemove, device not in list\n");
            return false;
        }
        iPendingRemove.erase(it);
    }
    // The pending entry's reference, dropped even when a callback throws.
    AutoDeviceRef pending(aDevice);
    if (!aDevice.IsReady()) {
        aDevice.HandleRemovedBeforeReady();
    }
    DeviceLeft(aDevice);
    bool report;
    {
        AutoMutex _(iLock);
        // Ready alone is not enough: a device marked ready after its removal was queued
        // has never been reported, and its later added job finds it gone.
        report = iActive && aDevice.AddedReported();
    }
    if (report) {
        iRemoved(aDevice);
    }
    LOG(Debug::kDevice, Debug::kSeverityTrace, "Device-  {udn{%.*s}}\n", Len(udn), Str(udn));
    return true;
}

void CpiDeviceList::NotifyRefreshed(std::map<Brn, CpiDevice*, BrxLess>& aSeen)
{
    AutoMapRelease release(aSeen);
    for (;;) {
        CpiDevice* unseen = nullptr;
        {
            AutoMutex _(iLock);
            if (!iActive) {
                return;
            }
            for (Map::iterator it = iMap.begin(); it != iMap.end(); ++it) {
                CpiDevice* device = it->second;
                // Devices still waiting for their description are left alone.
                if (device->IsReady() && aSeen.find(it->first) == aSeen.end()) {
                    unseen = device;
                    iMap.erase(it);
                    break;
                }
            }
            if (unseen == nullptr) {
                return;
            }
            unseen->AddRef();
            iPendingRemove.push_back(unseen);
        }
        AutoDeviceRef ref(*unseen);
        try {
            (void)DoRemove(*unseen);
        }
        catch (AssertionFailed&) {
            throw;
        }
        catch (ThreadKill&) {
            throw;
        }
        // One failing callback must not keep the other unseen devices listed.
        catch (Exception& e) {
            CpiDeviceListUpdater::LogException(e);
        }
        catch (std::exception& e) {
            CpiDeviceListUpdater::LogException(e);
        }
    }
}

void CpiDeviceList::PrintDetails()
{
    Log::Print("  CpiDeviceList: addr=%p\n", (void*)this);
}

void CpiDeviceList::WaitForJobs()
{
    AutoMutex _(iJobLock);
    if (iJobCount == 0) {
        return;
    }
    // Only the updater runs the jobs: waiting on its thread would never end (Destroy
    // defers instead).
    ASSERT(!IsUpdaterThread());
    iWaitingForJobs = true;
    (void)iJobsDone.Clear();
    while (iJobCount > 0) {
        iJobLock.Signal();
        iJobsDone.Wait();
        iJobLock.Wait();
    }
    iWaitingForJobs = false;
}

bool CpiDeviceList::IsUpdaterThread() const
{
    return iStack.DeviceListUpdater().IsUpdaterThread();
}

void CpiDeviceList::QueueLocked(CpiDeviceListUpdater::UpdateBase* aJob)
{
    iStack.DeviceListUpdater().Queue(aJob);
}

void CpiDeviceList::ReleaseAll(Map& aMap)
{
    for (auto& entry : aMap) {
        entry.second->RemoveRef();
    }
    aMap.clear();
}
