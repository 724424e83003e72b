#ifndef HEADER_QUINTARA_NET_DEVICE_DVDEVICE
#define HEADER_QUINTARA_NET_DEVICE_DVDEVICE

// Devices hosted by the application, on an explicit device stack, with texts as Brx.
// The internal device behind them is reached through Device(); embedding a device in
// another goes through it (DviDevice::AddDevice).

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/Functor.h>
#include <Quintara/Net/Device/DvResourceWriter.h>

namespace Quintara {
namespace Net {

class DviDevice;
class DvStack;
class NetworkAdapter;

// A device without protocols: reachable by in-process control points only.
class KELVO_EXPORT DvDevice : public INonCopyable
{
public:
    DvDevice(DvStack& aDvStack, const Brx& aUdn);
    // Destroys the device: it is disabled first and no resource write runs any more
    // once this returns. Not from an action handler of this device (logged; the
    // device is then left in place). Virtual: a standard device may be deleted through
    // this class.
    virtual ~DvDevice();
    DviDevice& Device() { return *iDevice; }
    const Brx& Udn() const;
    bool Enabled() const;
    void SetEnabled();
    // aCompleted runs once the device is fully disabled, on the thread that completes it.
    void SetDisabled(Functor aCompleted);
    // Keys are "<protocol>.<name>", e.g. "Upnp.FriendlyName"; *aValue null when unset.
    void GetAttribute(const char* aKey, const char** aValue) const;
    void SetAttribute(const char* aKey, const char* aValue);
protected:
    explicit DvDevice(DviDevice* aDevice);
    DviDevice* iDevice;
};

// A device with the network protocols; aResourceManager (which must outlive the
// device) serves the files below the device's resource URI.
class KELVO_EXPORT DvDeviceStandard : public DvDevice
{
public:
    DvDeviceStandard(DvStack& aDvStack, const Brx& aUdn);
    DvDeviceStandard(DvStack& aDvStack, const Brx& aUdn, IResourceManager& aResourceManager);
    // "http://a.b.c.d:port/<udn>/resource/" on that adapter; empty without a resource
    // manager or while the device is not served there.
    void GetResourceManagerUri(const NetworkAdapter& aAdapter, Brh& aUri);
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVDEVICE
