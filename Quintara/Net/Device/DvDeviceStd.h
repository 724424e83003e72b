#ifndef HEADER_QUINTARA_NET_DEVICE_DVDEVICESTD
#define HEADER_QUINTARA_NET_DEVICE_DVDEVICESTD

// Devices hosted by the application on the library's device stack (started by
// Library::StartDv or StartCombined), with texts as std::string.

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/Functor.h>
#include <Quintara/Net/Device/DvResourceWriter.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace Quintara {
namespace Net {

class DviDevice;
class NetworkAdapter;
class DvResourceManagerStd;

// Serves the application's files below a device's resource URI. Called on HTTP
// session threads, possibly several at once. aUriTail is the path below
// "<udn>/resource/"; aAdapter the interface address (network byte order) the request
// came in on; aLanguageList the Accept-Language tags in preference order. A tail it
// has no resource for is left unwritten (the client gets 404).
class KELVO_EXPORT IResourceManagerStd
{
public:
    virtual void WriteResource(const std::string& aUriTail, uint32_t aAdapter,
                               const std::vector<char*>& aLanguageList, IResourceWriter& aResourceWriter) = 0;
    virtual ~IResourceManagerStd() {}
};

// A device without protocols: reachable by in-process control points only. Creating
// one before the device stack runs raises AssertionFailed.
class KELVO_EXPORT DvDeviceStd : public INonCopyable
{
public:
    explicit DvDeviceStd(const std::string& aUdn);
    // Destroys the device (and those embedded in it): it is disabled first, and no
    // resource write runs once this returns. Not from an action handler of this device
    // (logged; the device is then left in place). Virtual: a standard device may be
    // deleted through this class.
    virtual ~DvDeviceStd();
    DviDevice& Device() { return *iDevice; }
    const std::string& Udn() const { return iUdn; }
    bool Enabled() const;
    void SetEnabled();
    // aCompleted runs once the device is fully disabled, on the thread that completes it.
    void SetDisabled(Functor aCompleted);
    // Keys are "<protocol>.<name>", e.g. "Upnp.FriendlyName"; aValue unchanged when unset.
    void GetAttribute(const char* aKey, std::string& aValue) const;
    void SetAttribute(const char* aKey, const std::string& aValue);
    // Embeds aDevice, which keeps its own life: destroying either is safe. Both must be
    // disabled; enable the embedded one as well as this one.
    void AddDevice(DvDeviceStd& aDevice);
protected:
    // aDevice may be null until the derived constructor sets it.
    DvDeviceStd(DviDevice* aDevice, const std::string& aUdn);
    // False when the device refused (self-invocation) and stays in place.
    bool DestroyDevice();
    DviDevice* iDevice;
private:
    std::string iUdn;
};

// A device with the network protocols; a resource manager given here must outlive it.
class KELVO_EXPORT DvDeviceStdStandard : public DvDeviceStd
{
public:
    explicit DvDeviceStdStandard(const std::string& aUdn);
    DvDeviceStdStandard(const std::string& aUdn, IResourceManagerStd& aResourceManager);
    // The device goes first, so no request can reach a deleted resource adapter.
    ~DvDeviceStdStandard() override;
    // "http://a.b.c.d:port/<udn>/resource/" on that adapter; empty without a resource
    // manager or while the device is not served there.
    void GetResourceManagerUri(const NetworkAdapter& aAdapter, std::string& aUri);
private:
    DvResourceManagerStd* iResourceManager;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVDEVICESTD
