#ifndef HEADER_QUINTARA_NET_BINDINGS_CPP_CONTROLPOINT_CPDEVICESTD
#define HEADER_QUINTARA_NET_BINDINGS_CPP_CONTROLPOINT_CPDEVICESTD

// Control-point devices and device lists with texts as std::string, on the library's
// control point stack (started by Library::StartCp or StartCombined; creating a list
// before that raises AssertionFailed).

#include <Quintara/Buffer.h>
#include <Quintara/Export.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>

#include <atomic>
#include <stdint.h>
#include <string>

namespace Quintara {
namespace Net {

class CpiDevice;
class CpiDeviceList;
class CpDeviceCpp;
template <class THandle> class CpDeviceListHandles;

typedef FunctorGeneric<void(CpDeviceCpp&)> FunctorCpDeviceCpp;

template <typename TObject, typename Method>
inline FunctorCpDeviceCpp MakeFunctorCpDeviceCpp(TObject& aObject, Method aMethod)
{
    return FunctorCpDeviceCpp::FromMember(aObject, aMethod);
}

// The application's handle on one control-point device. Reference counted from any
// thread: each reference is mirrored on the internal device, and the last RemoveRef
// deletes the handle.
class KELVO_EXPORT CpDeviceCpp : public INonCopyable
{
public:
    // Adds one reference to aDevice; the count starts at 1.
    explicit CpDeviceCpp(CpiDevice& aDevice);
    const std::string& Udn() const { return iUdn; }
    bool operator==(const CpDeviceCpp& aOther) const { return iDevice == aOther.iDevice; }
    bool operator!=(const CpDeviceCpp& aOther) const { return iDevice != aOther.iDevice; }
    void AddRef();
    void RemoveRef();
    // aValue is emptied first; false when the device's protocol does not know aKey.
    bool GetAttribute(const char* aKey, std::string& aValue) const;
    // The internal device, for proxies.
    CpiDevice& Device();
protected:
    virtual ~CpDeviceCpp();
private:
    CpiDevice* iDevice;
    std::string iUdn;
    std::atomic<int32_t> iRefCount;
};

// A list of devices found by one discovery kind; the same rules as CpDeviceList: the
// functors run one at a time on the "DeviceListUpdater" thread with no list lock held;
// the CpDeviceCpp passed is valid until its removed call returns (AddRef it to keep
// it). Deleting the list reports no removal; from a list callback it returns at once
// and no callback of this list follows.
class KELVO_EXPORT CpDeviceListCpp : public INonCopyable
{
public:
    virtual ~CpDeviceListCpp();
    // Searches again; devices no longer seen are removed.
    void Refresh();
protected:
    // Both functors must be set.
    CpDeviceListCpp(FunctorCpDeviceCpp aAdded, FunctorCpDeviceCpp aRemoved);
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
    CpDeviceListHandles<CpDeviceCpp>* iHandles;
};

// Every device, root or embedded.
class KELVO_EXPORT CpDeviceListCppUpnpAll : public CpDeviceListCpp
{
public:
    CpDeviceListCppUpnpAll(FunctorCpDeviceCpp aAdded, FunctorCpDeviceCpp aRemoved);
};

// Root devices only.
class KELVO_EXPORT CpDeviceListCppUpnpRoot : public CpDeviceListCpp
{
public:
    CpDeviceListCppUpnpRoot(FunctorCpDeviceCpp aAdded, FunctorCpDeviceCpp aRemoved);
};

// The one device with this uuid (without "uuid:").
class KELVO_EXPORT CpDeviceListCppUpnpUuid : public CpDeviceListCpp
{
public:
    CpDeviceListCppUpnpUuid(const std::string& aUuid, FunctorCpDeviceCpp aAdded, FunctorCpDeviceCpp aRemoved);
};

// Devices of a type, version aVersion or later; aDomain dotted ("upnp.org").
class KELVO_EXPORT CpDeviceListCppUpnpDeviceType : public CpDeviceListCpp
{
public:
    CpDeviceListCppUpnpDeviceType(const std::string& aDomain, const std::string& aType, uint32_t aVersion,
                                  FunctorCpDeviceCpp aAdded, FunctorCpDeviceCpp aRemoved);
};

// Devices offering a service type, version aVersion or later.
class KELVO_EXPORT CpDeviceListCppUpnpServiceType : public CpDeviceListCpp
{
public:
    CpDeviceListCppUpnpServiceType(const std::string& aDomain, const std::string& aType, uint32_t aVersion,
                                   FunctorCpDeviceCpp aAdded, FunctorCpDeviceCpp aRemoved);
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_BINDINGS_CPP_CONTROLPOINT_CPDEVICESTD
