#include <Quintara/Net/ControlPoint/CpDeviceCore.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Net/ControlPoint/CpDeviceListHandles.h>
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>

using namespace Quintara;
using namespace Quintara::Net;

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
    : iHandles(new CpDeviceListHandles<CpDevice>(aAdded, aRemoved))
{
}

CpDeviceList::~CpDeviceList()
{
    delete iHandles;
}

void CpDeviceList::Refresh()
{
    iHandles->Refresh();
}

void CpDeviceList::Start(CpiDeviceList* aList)
{
    iHandles->Start(aList);
}

FunctorCpiDevice CpDeviceList::AddedFunctor()
{
    return FunctorCpiDevice::FromMember(*this, &CpDeviceList::DeviceAdded);
}

FunctorCpiDevice CpDeviceList::RemovedFunctor()
{
    return FunctorCpiDevice::FromMember(*this, &CpDeviceList::DeviceRemoved);
}

void CpDeviceList::DeviceAdded(CpiDevice& aDevice)
{
    iHandles->DeviceAdded(aDevice);
}

void CpDeviceList::DeviceRemoved(CpiDevice& aDevice)
{
    iHandles->DeviceRemoved(aDevice);
}

// The UPnP lists

CpDeviceListUpnpAll::CpDeviceListUpnpAll(CpStack& aCpStack, FunctorCpDevice aAdded, FunctorCpDevice aRemoved)
    : CpDeviceList(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpAll(aCpStack, AddedFunctor(), RemovedFunctor()));
}

CpDeviceListUpnpRoot::CpDeviceListUpnpRoot(CpStack& aCpStack, FunctorCpDevice aAdded, FunctorCpDevice aRemoved)
    : CpDeviceList(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpRoot(aCpStack, AddedFunctor(), RemovedFunctor()));
}

CpDeviceListUpnpUuid::CpDeviceListUpnpUuid(CpStack& aCpStack, const Brx& aUuid, FunctorCpDevice aAdded,
                                           FunctorCpDevice aRemoved)
    : CpDeviceList(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpUuid(aCpStack, aUuid, AddedFunctor(), RemovedFunctor()));
}

CpDeviceListUpnpDeviceType::CpDeviceListUpnpDeviceType(CpStack& aCpStack, const Brx& aDomain, const Brx& aType,
                                                       uint32_t aVersion, FunctorCpDevice aAdded,
                                                       FunctorCpDevice aRemoved)
    : CpDeviceList(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpDeviceType(aCpStack, aDomain, aType, aVersion, AddedFunctor(), RemovedFunctor()));
}

CpDeviceListUpnpServiceType::CpDeviceListUpnpServiceType(CpStack& aCpStack, const Brx& aDomain, const Brx& aType,
                                                         uint32_t aVersion, FunctorCpDevice aAdded,
                                                         FunctorCpDevice aRemoved)
    : CpDeviceList(aAdded, aRemoved)
{
    Start(new CpiDeviceListUpnpServiceType(aCpStack, aDomain, aType, aVersion, AddedFunctor(), RemovedFunctor()));
}
