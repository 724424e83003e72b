#include <Quintara/Net/ControlPoint/CpDeviceCore.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// Drops one CpDevice reference on every way out, exceptions from callbacks included.
class AutoCpDeviceRef : public INonCopyable
{
public:
    explicit AutoCpDeviceRef(CpDevice& aDevice) : iDevice(aDevice) {}
    ~AutoCpDeviceRef() { iDevice.RemoveRef(); }
private:
    CpDevice& iDevice;
};

} // namespace

// CpDevice

CpDevice::CpDevice(CpiDevice& aDevice)
    : iDevice(&aDevice)
    , iRefCount(1)
{
    iDevice->AddRef();
}

CpDevice::~CpDevice()
{
}

const Brx& CpDevice::Udn() const
{
    return iDevice->Udn();
}

void CpDevice::AddRef()
{
    iDevice->AddRef();
    iRefCount.fetch_add(1, std::memory_order_relaxed);
}

void CpDevice::RemoveRef()
{
    // The handle goes before its last device reference, so that a subclass's destructor
    // still finds the device whole.
    CpiDevice* device = iDevice;
    if (iRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
    device->RemoveRef();
}

bool CpDevice::GetAttribute(const char* aKey, Brh& aValue) const
{
    return iDevice->GetAttribute(aKey, aValue);
}

CpiDevice& CpDevice::Device()
{
    return *iDevice;
}

// CpDeviceList

CpDeviceList::CpDeviceList(FunctorCpDevice aAdded, FunctorCpDevice aRemoved)
    : iList(nullptr)
    , iAdded(aAdded)
    , iRemoved(aRemoved)
    , iLock(nullptr)
    , iActive(true)
{
    ASSERT(!iAdded.IsEmpty());
    ASSERT(!iRemoved.IsEmpty());
    iLock = new Mutex("DLCM");
}

CpDeviceList::~CpDeviceList()
{
    {
        AutoMutex _(*iLock);
        iActive = false;
    }
    if (iList != nullptr) {
        // Elsewhere than on the updater thread this returns once the list's jobs ran; on
        // it, the list is stopped at once and deletes itself after its last job.
        // Either way no callback reaches this object afterwards.
        iList->Destroy();
    }
    Map map;
    {
        AutoMutex _(*iLock);
        map.swap(iMap);
    }
    for (auto& entry : map) {
        entry.second->RemoveRef();
    }
    delete iLock;
}

void CpDeviceList::Refresh()
{
    ASSERT(iList != nullptr);
    iList->Refresh();
}

void CpDeviceList::Start(CpiDeviceList* aList)
{
    ASSERT(aList != nullptr);
    ASSERT(iList == nullptr);
    iList = aList;
    iList->Start();
}

void CpDeviceList::DeviceAdded(CpiDevice& aDevice)
{
    CpDevice* device;
    CpDevice* stale = nullptr;
    {
        AutoMutex _(*iLock);
        if (!iActive) {
            return;
        }
        device = new CpDevice(aDevice);
        Brn udn(device->Udn());
        auto it = iMap.find(udn);
        if (it != iMap.end()) {
            // The internal list reports one object per UDN at a time; should an older
            // handle linger, the newer one replaces it.
            stale = it->second;
            iMap.erase(it);
        }
        iMap.insert(std::make_pair(udn, device));
        // The callback may delete this list, which drops the map's reference.
        device->AddRef();
    }
    // No device reference goes with "DLCM" held: the last one runs the protocol's release.
    if (stale != nullptr) {
        stale->RemoveRef();
    }
    AutoCpDeviceRef callbackRef(*device);
    FunctorCpDevice added(iAdded);
    added(*device);
    // This list may be gone by now: touch nothing of it.
}

void CpDeviceList::DeviceRemoved(CpiDevice& aDevice)
{
    CpDevice* device;
    {
        AutoMutex _(*iLock);
        if (!iActive) {
            return;
        }
        auto it = iMap.find(Brn(aDevice.Udn()));
        if (it == iMap.end() || &it->second->Device() != &aDevice) {
            return;
        }
        device = it->second;
        iMap.erase(it);
    }
    // The list's reference, dropped however the callback ends. An exception goes on to
    // the updater, which logs it and runs the later jobs.
    AutoCpDeviceRef listRef(*device);
    FunctorCpDevice removed(iRemoved);
    removed(*device);
    // This list may be gone by now: touch nothing of it.
}

// The UPnP lists

CpDeviceListUpnpAll::CpDeviceListUpnpAll(CpStack& aCpStack, FunctorCpDevice aAdded, FunctorCpDevice aRemoved)
    : CpDeviceList(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpAll(aCpStack, FunctorCpiDevice::FromMember(*this, &CpDeviceListUpnpAll::DeviceAdded),
                                   FunctorCpiDevice::FromMember(*this, &CpDeviceListUpnpAll::DeviceRemoved)));
}

CpDeviceListUpnpRoot::CpDeviceListUpnpRoot(CpStack& aCpStack, FunctorCpDevice aAdded, FunctorCpDevice aRemoved)
    : CpDeviceList(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpRoot(aCpStack, FunctorCpiDevice::FromMember(*this, &CpDeviceListUpnpRoot::DeviceAdded),
                                    FunctorCpiDevice::FromMember(*this, &CpDeviceListUpnpRoot::DeviceRemoved)));
}

CpDeviceListUpnpUuid::CpDeviceListUpnpUuid(CpStack& aCpStack, const Brx& aUuid, FunctorCpDevice aAdded,
                                           FunctorCpDevice aRemoved)
    : CpDeviceList(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpUuid(aCpStack, aUuid,
                                    FunctorCpiDevice::FromMember(*this, &CpDeviceListUpnpUuid::DeviceAdded),
                                    FunctorCpiDevice::FromMember(*this, &CpDeviceListUpnpUuid::DeviceRemoved)));
}

CpDeviceListUpnpDeviceType::CpDeviceListUpnpDeviceType(CpStack& aCpStack, const Brx& aDomain, const Brx& aType,
                                                       uint32_t aVersion, FunctorCpDevice aAdded,
                                                       FunctorCpDevice aRemoved)
    : CpDeviceList(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpDeviceType(
        aCpStack, aDomain, aType, aVersion,
        FunctorCpiDevice::FromMember(*this, &CpDeviceListUpnpDeviceType::DeviceAdded),
        FunctorCpiDevice::FromMember(*this, &CpDeviceListUpnpDeviceType::DeviceRemoved)));
}

CpDeviceListUpnpServiceType::CpDeviceListUpnpServiceType(CpStack& aCpStack, const Brx& aDomain, const Brx& aType,
                                                         uint32_t aVersion, FunctorCpDevice aAdded,
                                                         FunctorCpDevice aRemoved)
    : CpDeviceList(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpServiceType(
        aCpStack, aDomain, aType, aVersion,
        FunctorCpiDevice::FromMember(*this, &CpDeviceListUpnpServiceType::DeviceAdded),
        FunctorCpiDevice::FromMember(*this, &CpDeviceListUpnpServiceType::DeviceRemoved)));
}
