#include <Quintara/Net/Bindings/Cpp/ControlPoint/CpDeviceStd.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// Drops one CpDeviceCpp reference on every way out, exceptions from callbacks included.
class AutoCpDeviceCppRef : public INonCopyable
{
public:
    explicit AutoCpDeviceCppRef(CpDeviceCpp& aDevice) : iDevice(aDevice) {}
    ~AutoCpDeviceCppRef() { iDevice.RemoveRef(); }
private:
    CpDeviceCpp& iDevice;
};

Brn View(const std::string& aText)
{
    return Brn(aText.data(), static_cast<uint32_t>(aText.size()));
}

// The library's control point stack; asserts (rather than dereferencing null) before
// the control point starts.
CpStack& LibraryCpStack()
{
    ASSERT(gCpStack != nullptr);
    return *gCpStack;
}

} // namespace

// CpDeviceCpp

CpDeviceCpp::CpDeviceCpp(CpiDevice& aDevice)
    : iDevice(&aDevice)
    , iUdn(reinterpret_cast<const char*>(aDevice.Udn().Ptr()), aDevice.Udn().Bytes())
    , iRefCount(1)
{
    iDevice->AddRef();
}

CpDeviceCpp::~CpDeviceCpp()
{
}

void CpDeviceCpp::AddRef()
{
    iDevice->AddRef();
    iRefCount.fetch_add(1, std::memory_order_relaxed);
}

void CpDeviceCpp::RemoveRef()
{
    // The handle goes before its last device reference, so that a subclass's destructor
    // still finds the device whole.
    CpiDevice* device = iDevice;
    if (iRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
    device->RemoveRef();
}

bool CpDeviceCpp::GetAttribute(const char* aKey, std::string& aValue) const
{
    aValue.clear();
    Brh value;
    if (!iDevice->GetAttribute(aKey, value)) {
        return false;
    }
    aValue.append(reinterpret_cast<const char*>(value.Ptr()), value.Bytes());
    return true;
}

CpiDevice& CpDeviceCpp::Device()
{
    return *iDevice;
}

// CpDeviceListCpp

CpDeviceListCpp::CpDeviceListCpp(FunctorCpDeviceCpp aAdded, FunctorCpDeviceCpp aRemoved)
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

CpDeviceListCpp::~CpDeviceListCpp()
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

void CpDeviceListCpp::Refresh()
{
    ASSERT(iList != nullptr);
    iList->Refresh();
}

void CpDeviceListCpp::Start(CpiDeviceList* aList)
{
    ASSERT(aList != nullptr);
    ASSERT(iList == nullptr);
    iList = aList;
    iList->Start();
}

void CpDeviceListCpp::DeviceAdded(CpiDevice& aDevice)
{
    CpDeviceCpp* device;
    CpDeviceCpp* stale = nullptr;
    {
        AutoMutex _(*iLock);
        if (!iActive) {
            return;
        }
        device = new CpDeviceCpp(aDevice);
        auto it = iMap.find(device->Udn());
        if (it != iMap.end()) {
            // The internal list reports one object per UDN at a time; should an older
            // handle linger, the newer one replaces it.
            stale = it->second;
            iMap.erase(it);
        }
        iMap.insert(std::make_pair(device->Udn(), device));
        // The callback may delete this list, which drops the map's reference.
        device->AddRef();
    }
    // No device reference goes with "DLCM" held: the last one runs the protocol's release.
    if (stale != nullptr) {
        stale->RemoveRef();
    }
    AutoCpDeviceCppRef callbackRef(*device);
    FunctorCpDeviceCpp added(iAdded);
    added(*device);
    // This list may be gone by now: touch nothing of it.
}

void CpDeviceListCpp::DeviceRemoved(CpiDevice& aDevice)
{
    CpDeviceCpp* device;
    {
        AutoMutex _(*iLock);
        if (!iActive) {
            return;
        }
        auto it = iMap.find(std::string(reinterpret_cast<const char*>(aDevice.Udn().Ptr()), aDevice.Udn().Bytes()));
        if (it == iMap.end() || &it->second->Device() != &aDevice) {
            return;
        }
        device = it->second;
        iMap.erase(it);
    }
    // The list's reference, dropped however the callback ends. An exception goes on to
    // the updater, which logs it and runs the later jobs.
    AutoCpDeviceCppRef listRef(*device);
    FunctorCpDeviceCpp removed(iRemoved);
    removed(*device);
    // This list may be gone by now: touch nothing of it.
}

// The UPnP lists

CpDeviceListCppUpnpAll::CpDeviceListCppUpnpAll(FunctorCpDeviceCpp aAdded, FunctorCpDeviceCpp aRemoved)
    : CpDeviceListCpp(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpAll(LibraryCpStack(),
                                   FunctorCpiDevice::FromMember(*this, &CpDeviceListCppUpnpAll::DeviceAdded),
                                   FunctorCpiDevice::FromMember(*this, &CpDeviceListCppUpnpAll::DeviceRemoved)));
}

CpDeviceListCppUpnpRoot::CpDeviceListCppUpnpRoot(FunctorCpDeviceCpp aAdded, FunctorCpDeviceCpp aRemoved)
    : CpDeviceListCpp(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpRoot(LibraryCpStack(),
                                    FunctorCpiDevice::FromMember(*this, &CpDeviceListCppUpnpRoot::DeviceAdded),
                                    FunctorCpiDevice::FromMember(*this, &CpDeviceListCppUpnpRoot::DeviceRemoved)));
}

CpDeviceListCppUpnpUuid::CpDeviceListCppUpnpUuid(const std::string& aUuid, FunctorCpDeviceCpp aAdded,
                                                 FunctorCpDeviceCpp aRemoved)
    : CpDeviceListCpp(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpUuid(LibraryCpStack(), View(aUuid),
                                    FunctorCpiDevice::FromMember(*this, &CpDeviceListCppUpnpUuid::DeviceAdded),
                                    FunctorCpiDevice::FromMember(*this, &CpDeviceListCppUpnpUuid::DeviceRemoved)));
}

CpDeviceListCppUpnpDeviceType::CpDeviceListCppUpnpDeviceType(const std::string& aDomain, const std::string& aType,
                                                             uint32_t aVersion, FunctorCpDeviceCpp aAdded,
                                                             FunctorCpDeviceCpp aRemoved)
    : CpDeviceListCpp(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpDeviceType(
        LibraryCpStack(), View(aDomain), View(aType), aVersion,
        FunctorCpiDevice::FromMember(*this, &CpDeviceListCppUpnpDeviceType::DeviceAdded),
        FunctorCpiDevice::FromMember(*this, &CpDeviceListCppUpnpDeviceType::DeviceRemoved)));
}

CpDeviceListCppUpnpServiceType::CpDeviceListCppUpnpServiceType(const std::string& aDomain, const std::string& aType,
                                                               uint32_t aVersion, FunctorCpDeviceCpp aAdded,
                                                               FunctorCpDeviceCpp aRemoved)
    : CpDeviceListCpp(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpServiceType(
        LibraryCpStack(), View(aDomain), View(aType), aVersion,
        FunctorCpiDevice::FromMember(*this, &CpDeviceListCppUpnpServiceType::DeviceAdded),
        FunctorCpiDevice::FromMember(*this, &CpDeviceListCppUpnpServiceType::DeviceRemoved)));
}
