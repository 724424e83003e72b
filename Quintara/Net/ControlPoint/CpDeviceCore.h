#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_CPDEVICECORE
#define HEADER_QUINTARA_NET_CONTROLPOINT_CPDEVICECORE

#include <Quintara/Buffer.h>
#include <Quintara/Export.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>

#include <atomic>
#include <stdint.h>

namespace Quintara {
namespace Net {

class CpStack;
class CpiDevice;
class CpiDeviceList;
class CpDevice;
template <class THandle> class CpDeviceListHandles;

typedef FunctorGeneric<void(CpDevice&)> FunctorCpDevice;

template <typename TObject, typename Method>
inline FunctorCpDevice MakeFunctorCpDevice(TObject& aObject, Method aMethod)
{
    return FunctorCpDevice::FromMember(aObject, aMethod);
}

// The application's handle on one control-point device. Reference counted from any
// thread: each reference is mirrored on the internal device, and the last RemoveRef
// deletes the handle.
class KELVO_EXPORT CpDevice : public INonCopyable
{
public:
    // Adds one reference to aDevice; the count starts at 1.
    explicit CpDevice(CpiDevice& aDevice);
    const Brx& Udn() const;
    bool operator==(const CpDevice& aOther) const { return iDevice == aOther.iDevice; }
    bool operator!=(const CpDevice& aOther) const { return iDevice != aOther.iDevice; }
    void AddRef();
    void RemoveRef();
    // False when the device's protocol does not know aKey ("Upnp.FriendlyName", ...).
    bool GetAttribute(const char* aKey, Brh& aValue) const;
    // The internal device, for proxies.
    CpiDevice& Device();
protected:
    virtual ~CpDevice();
private:
    CpiDevice* iDevice;
    std::atomic<int32_t> iRefCount;
};

// A list of devices found by one discovery kind. The added and removed functors run one
// at a time on the control point's "DeviceListUpdater" thread, never with a list lock
// held. The CpDevice passed is valid until the removed call for it returns; AddRef it to
// keep it longer.
//
// Deleting the list reports no removal and releases the list's references. From any
// thread but the updater it returns once no callback of the list runs; from a callback
// (of this list or any other) it returns at once and no callback of this list follows.
class KELVO_EXPORT CpDeviceList : public INonCopyable
{
public:
    virtual ~CpDeviceList();
    // Searches again; devices no longer seen are removed.
    void Refresh();
protected:
    // Both functors must be set.
    CpDeviceList(FunctorCpDevice aAdded, FunctorCpDevice aRemoved);
    // Takes ownership of aList, whose functors are bound to DeviceAdded and
    // DeviceRemoved, and starts it.
    void Start(CpiDeviceList* aList);
    // The functors that bind an internal list to DeviceAdded and DeviceRemoved.
    FunctorGeneric<void(CpiDevice&)> AddedFunctor();
    FunctorGeneric<void(CpiDevice&)> RemovedFunctor();
    // The internal list's callbacks, on the updater thread.
    void DeviceAdded(CpiDevice& aDevice);
    void DeviceRemoved(CpiDevice& aDevice);
private:
    CpDeviceListHandles<CpDevice>* iHandles;
};

// Every device, root or embedded.
class KELVO_EXPORT CpDeviceListUpnpAll : public CpDeviceList
{
public:
    CpDeviceListUpnpAll(CpStack& aCpStack, FunctorCpDevice aAdded, FunctorCpDevice aRemoved);
};

// Root devices only.
class KELVO_EXPORT CpDeviceListUpnpRoot : public CpDeviceList
{
public:
    CpDeviceListUpnpRoot(CpStack& aCpStack, FunctorCpDevice aAdded, FunctorCpDevice aRemoved);
};

// The one device with this uuid (without "uuid:").
class KELVO_EXPORT CpDeviceListUpnpUuid : public CpDeviceList
{
public:
    CpDeviceListUpnpUuid(CpStack& aCpStack, const Brx& aUuid, FunctorCpDevice aAdded, FunctorCpDevice aRemoved);
};

// Devices of a type, version aVersion or later; aDomain dotted ("upnp.org").
class KELVO_EXPORT CpDeviceListUpnpDeviceType : public CpDeviceList
{
public:
    CpDeviceListUpnpDeviceType(CpStack& aCpStack, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                               FunctorCpDevice aAdded, FunctorCpDevice aRemoved);
};

// Devices offering a service type, version aVersion or later.
class KELVO_EXPORT CpDeviceListUpnpServiceType : public CpDeviceList
{
public:
    CpDeviceListUpnpServiceType(CpStack& aCpStack, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                                FunctorCpDevice aAdded, FunctorCpDevice aRemoved);
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPDEVICECORE
