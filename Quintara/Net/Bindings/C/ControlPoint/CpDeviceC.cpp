#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceC.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>

#include <stdlib.h>
#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

static CpiDevice& DeviceOf(CpDeviceC aDevice)
{
    ASSERT(aDevice != nullptr);
    return *static_cast<CpiDevice*>(aDevice);
}

const char* CpDeviceCUdn(CpDeviceC aDevice)
{
    return CBoundary([&]() -> const char* {
        // The device keeps its UDN NUL-terminated.
        return static_cast<const Brhz&>(DeviceOf(aDevice).Udn()).CString();
    });
}

void CpDeviceCGetUdn(CpDeviceC aDevice, const char** aUdn, uint32_t* aLen)
{
    CBoundary([&] {
        const Brx& udn = DeviceOf(aDevice).Udn();
        ASSERT(aUdn != nullptr && aLen != nullptr);
        if (udn.Bytes() == 0) {
            *aUdn = nullptr;
            *aLen = 0;
        }
        else {
            *aUdn = reinterpret_cast<const char*>(udn.Ptr());
            *aLen = udn.Bytes();
        }
    });
}

void CpDeviceCAddRef(CpDeviceC aDevice)
{
    CBoundary([&] { DeviceOf(aDevice).AddRef(); });
}

void CpDeviceCRemoveRef(CpDeviceC aDevice)
{
    CBoundary([&] { DeviceOf(aDevice).RemoveRef(); });
}

uint32_t CpDeviceCGetAttribute(CpDeviceC aDevice, const char* aKey, char** aValue)
{
    return CBoundary([&]() -> uint32_t {
        CpiDevice& device = DeviceOf(aDevice);
        ASSERT(aKey != nullptr && aValue != nullptr);
        Brh value;
        if (!device.GetAttribute(aKey, value)) {
            return 0;
        }
        // Released by KelvoFree, which is free.
        char* copy = static_cast<char*>(malloc(value.Bytes() + 1));
        ASSERT(copy != nullptr);
        if (value.Bytes() > 0) {
            memcpy(copy, value.Ptr(), value.Bytes());
        }
        copy[value.Bytes()] = '\0';
        *aValue = copy;
        return 1;
    });
}

// Runs aCreate on the library's control point stack with the C callbacks as the list's
// own functors and starts the list; a list that fails to start is ended again.
template <typename Create>
static HandleCpDeviceList CreateList(KelvoCallbackDevice aAdded, void* aPtrAdded, KelvoCallbackDevice aRemoved,
                                     void* aPtrRemoved, Create aCreate)
{
    return CBoundary([&]() -> HandleCpDeviceList {
        // Null before the control point starts.
        ASSERT(gCpStack != nullptr);
        CpiDeviceList* list = aCreate(*gCpStack, FunctorCpiDevice::FromC(aAdded, aPtrAdded),
                                      FunctorCpiDevice::FromC(aRemoved, aPtrRemoved));
        try {
            list->Start();
        }
        catch (...) {
            list->Destroy();
            throw;
        }
        return list;
    });
}

HandleCpDeviceList CpDeviceListCreateUpnpAll(KelvoCallbackDevice aAdded, void* aPtrAdded,
                                             KelvoCallbackDevice aRemoved, void* aPtrRemoved)
{
    return CreateList(aAdded, aPtrAdded, aRemoved, aPtrRemoved,
                      [](CpStack& aStack, FunctorCpiDevice aAddedF, FunctorCpiDevice aRemovedF) {
                          return new CpiDeviceListUpnpAll(aStack, aAddedF, aRemovedF);
                      });
}

HandleCpDeviceList CpDeviceListCreateUpnpRoot(KelvoCallbackDevice aAdded, void* aPtrAdded,
                                              KelvoCallbackDevice aRemoved, void* aPtrRemoved)
{
    return CreateList(aAdded, aPtrAdded, aRemoved, aPtrRemoved,
                      [](CpStack& aStack, FunctorCpiDevice aAddedF, FunctorCpiDevice aRemovedF) {
                          return new CpiDeviceListUpnpRoot(aStack, aAddedF, aRemovedF);
                      });
}

HandleCpDeviceList CpDeviceListCreateUpnpUuid(const char* aUuid, KelvoCallbackDevice aAdded, void* aPtrAdded,
                                              KelvoCallbackDevice aRemoved, void* aPtrRemoved)
{
    return CreateList(aAdded, aPtrAdded, aRemoved, aPtrRemoved,
                      [&](CpStack& aStack, FunctorCpiDevice aAddedF, FunctorCpiDevice aRemovedF) {
                          ASSERT(aUuid != nullptr);
                          return new CpiDeviceListUpnpUuid(aStack, Brn(aUuid), aAddedF, aRemovedF);
                      });
}

HandleCpDeviceList CpDeviceListCreateUpnpDeviceType(const char* aDomain, const char* aType, uint32_t aVersion,
                                                    KelvoCallbackDevice aAdded, void* aPtrAdded,
                                                    KelvoCallbackDevice aRemoved, void* aPtrRemoved)
{
    return CreateList(aAdded, aPtrAdded, aRemoved, aPtrRemoved,
                      [&](CpStack& aStack, FunctorCpiDevice aAddedF, FunctorCpiDevice aRemovedF) {
                          ASSERT(aDomain != nullptr && aType != nullptr);
                          return new CpiDeviceListUpnpDeviceType(aStack, Brn(aDomain), Brn(aType), aVersion,
                                                                 aAddedF, aRemovedF);
                      });
}

HandleCpDeviceList CpDeviceListCreateUpnpServiceType(const char* aDomain, const char* aType, uint32_t aVersion,
                                                     KelvoCallbackDevice aAdded, void* aPtrAdded,
                                                     KelvoCallbackDevice aRemoved, void* aPtrRemoved)
{
    return CreateList(aAdded, aPtrAdded, aRemoved, aPtrRemoved,
                      [&](CpStack& aStack, FunctorCpiDevice aAddedF, FunctorCpiDevice aRemovedF) {
                          ASSERT(aDomain != nullptr && aType != nullptr);
                          return new CpiDeviceListUpnpServiceType(aStack, Brn(aDomain), Brn(aType), aVersion,
                                                                  aAddedF, aRemovedF);
                      });
}

void CpDeviceListDestroy(HandleCpDeviceList aList)
{
    CBoundary([&] {
        if (aList != nullptr) {
            static_cast<CpiDeviceList*>(aList)->Destroy();
        }
    });
}

void CpDeviceListRefresh(HandleCpDeviceList aList)
{
    CBoundary([&] {
        ASSERT(aList != nullptr);
        static_cast<CpiDeviceList*>(aList)->Refresh();
    });
}
