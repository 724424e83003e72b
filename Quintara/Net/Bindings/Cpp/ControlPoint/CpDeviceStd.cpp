#include <Quintara/Net/Bindings/Cpp/ControlPoint/CpDeviceStd.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Net/ControlPoint/CpDeviceListHandles.h>
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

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
    : iHandles(new CpDeviceListHandles<CpDeviceCpp>(aAdded, aRemoved))
{
}

CpDeviceListCpp::~CpDeviceListCpp()
{
    delete iHandles;
}

void CpDeviceListCpp::Refresh()
{
    iHandles->Refresh();
}

void CpDeviceListCpp::Start(CpiDeviceList* aList)
{
    iHandles->Start(aList);
}

FunctorCpiDevice CpDeviceListCpp::AddedFunctor()
{
    return FunctorCpiDevice::FromMember(*this, &CpDeviceListCpp::DeviceAdded);
}

FunctorCpiDevice CpDeviceListCpp::RemovedFunctor()
{
    return FunctorCpiDevice::FromMember(*this, &CpDeviceListCpp::DeviceRemoved);
}

void CpDeviceListCpp::DeviceAdded(CpiDevice& aDevice)
{
    iHandles->DeviceAdded(aDevice);
}

void CpDeviceListCpp::DeviceRemoved(CpiDevice& aDevice)
{
    iHandles->DeviceRemoved(aDevice);
}

// The UPnP lists

CpDeviceListCppUpnpAll::CpDeviceListCppUpnpAll(FunctorCpDeviceCpp aAdded, FunctorCpDeviceCpp aRemoved)
    : CpDeviceListCpp(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpAll(LibraryCpStack(), AddedFunctor(), RemovedFunctor()));
}

CpDeviceListCppUpnpRoot::CpDeviceListCppUpnpRoot(FunctorCpDeviceCpp aAdded, FunctorCpDeviceCpp aRemoved)
    : CpDeviceListCpp(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpRoot(LibraryCpStack(), AddedFunctor(), RemovedFunctor()));
}

CpDeviceListCppUpnpUuid::CpDeviceListCppUpnpUuid(const std::string& aUuid, FunctorCpDeviceCpp aAdded,
                                                 FunctorCpDeviceCpp aRemoved)
    : CpDeviceListCpp(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpUuid(LibraryCpStack(), View(aUuid), AddedFunctor(), RemovedFunctor()));
}

CpDeviceListCppUpnpDeviceType::CpDeviceListCppUpnpDeviceType(const std::string& aDomain, const std::string& aType,
                                                             uint32_t aVersion, FunctorCpDeviceCpp aAdded,
                                                             FunctorCpDeviceCpp aRemoved)
    : CpDeviceListCpp(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpDeviceType(
        LibraryCpStack(), View(aDomain), View(aType), aVersion, AddedFunctor(), RemovedFunctor()));
}

CpDeviceListCppUpnpServiceType::CpDeviceListCppUpnpServiceType(const std::string& aDomain, const std::string& aType,
                                                               uint32_t aVersion, FunctorCpDeviceCpp aAdded,
                                                               FunctorCpDeviceCpp aRemoved)
    : CpDeviceListCpp(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpServiceType(
        LibraryCpStack(), View(aDomain), View(aType), aVersion, AddedFunctor(), RemovedFunctor()));
}
