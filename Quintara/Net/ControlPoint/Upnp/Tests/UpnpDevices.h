#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_UPNPDEVICES
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_UPNPDEVICES

// Test support: devices published over UPnP by the in-process device stack, for the
// control point's lists to find.

#include <Quintara/Buffer.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Upnp/DviProtocolUpnp.h>

#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Test {

// A kelvo.org device with one kelvo.org service, not yet enabled, added to aDevices.
inline Net::DviDevice& NewUpnpDevice(std::vector<Net::DviDevice*>& aDevices, Net::DvStack& aStack,
                                     const char* aUdn, const char* aType, const char* aVersion,
                                     const char* aFriendlyName, const char* aService,
                                     uint32_t aServiceVersion)
{
    Net::DviDevice* device = new Net::DviDevice(aStack, Brn(aUdn));
    device->AddProtocol(new Net::DviProtocolUpnp(*device));
    aDevices.push_back(device);
    device->SetAttribute("Upnp.Domain", "kelvo.org");
    device->SetAttribute("Upnp.Type", aType);
    device->SetAttribute("Upnp.Version", aVersion);
    device->SetAttribute("Upnp.FriendlyName", aFriendlyName);
    Net::DviService* service = new Net::DviService(aStack, "kelvo.org", aService, aServiceVersion);
    device->AddService(service);
    service->RemoveRef();
    return *device;
}

// Destroys the devices newest first and empties aDevices.
inline void DestroyDevices(std::vector<Net::DviDevice*>& aDevices)
{
    for (size_t i = aDevices.size(); i-- > 0;) {
        aDevices[i]->Destroy();
    }
    aDevices.clear();
}

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_UPNPDEVICES
