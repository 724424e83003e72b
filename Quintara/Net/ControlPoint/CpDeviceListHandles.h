#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_CPDEVICELISTHANDLES
#define HEADER_QUINTARA_NET_CONTROLPOINT_CPDEVICELISTHANDLES

// The body of an application-side device list, whatever its handle type (CpDevice,
// CpDeviceCpp): one handle per UDN, the added and removed callbacks, and the order in
// which the list is stopped and its references dropped. Internal; not installed.

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>

#include <map>

namespace Quintara {
namespace Net {

// THandle: constructed from a CpiDevice with one reference, AddRef, RemoveRef, Device().
template <class THandle>
class CpDeviceListHandles : public INonCopyable
{
public:
    typedef FunctorGeneric<void(THandle&)> FunctorHandle;

    // Both functors must be set.
    CpDeviceListHandles(FunctorHandle aAdded, FunctorHandle aRemoved)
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

    ~CpDeviceListHandles()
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

    // Takes ownership of aList and starts it.
    void Start(CpiDeviceList* aList)
    {
        ASSERT(aList != nullptr);
        ASSERT(iList == nullptr);
        iList = aList;
        iList->Start();
    }

    void Refresh()
    {
        ASSERT(iList != nullptr);
        iList->Refresh();
    }

    // On the updater thread. The callback may delete the owning list, and with it this object.
    void DeviceAdded(CpiDevice& aDevice)
    {
        THandle* device;
        THandle* stale = nullptr;
        {
            AutoMutex _(*iLock);
            if (!iActive) {
                return;
            }
            device = new THandle(aDevice);
            // The key views the internal device's UDN, which the map's reference keeps alive.
            Brn udn(device->Device().Udn());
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
        AutoHandleRef callbackRef(*device);
        FunctorHandle added(iAdded);
        added(*device);
        // This list may be gone by now: touch nothing of it.
    }

    void DeviceRemoved(CpiDevice& aDevice)
    {
        THandle* device;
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
        AutoHandleRef listRef(*device);
        FunctorHandle removed(iRemoved);
        removed(*device);
        // This list may be gone by now: touch nothing of it.
    }

private:
    // Drops one handle reference on every way out, exceptions from callbacks included.
    class AutoHandleRef : public INonCopyable
    {
    public:
        explicit AutoHandleRef(THandle& aDevice) : iDevice(aDevice) {}
        ~AutoHandleRef() { iDevice.RemoveRef(); }
    private:
        THandle& iDevice;
    };

    typedef std::map<Brn, THandle*, BrxLess> Map;
    CpiDeviceList* iList;
    Map iMap;             // UDN -> the list's reference; guarded by iLock
    FunctorHandle iAdded;
    FunctorHandle iRemoved;
    Mutex* iLock;         // "DLCM"
    bool iActive;         // guarded by iLock
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPDEVICELISTHANDLES
