#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_TESTS_UPNPDEVICETEST
#define HEADER_QUINTARA_NET_DEVICE_UPNP_TESTS_UPNPDEVICETEST

// Devices that carry the UPnP protocol, on the loopback device stack: made by the
// fixture, destroyed at tear-down (the last made first).

#include <Quintara/Buffer.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Upnp/DviProtocolUpnp.h>
#include <Quintara/Tests/Strings.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace Quintara {
namespace Test {

// Records the tails it is asked for and writes nothing.
class ResourceTailRecorder : public Net::IResourceManager
{
public:
    void WriteResource(const Brx& aUriTail, uint32_t /*aAdapter*/, const std::vector<char*>& /*aLanguageList*/,
                       Net::IResourceWriter& /*aResourceWriter*/) override
    {
        iTails.push_back(Str(aUriTail));
    }
    std::vector<std::string> iTails;
};

class UpnpDeviceTest : public DvStackTest
{
protected:
    void TearDown() override
    {
        for (size_t i = iDevices.size(); i-- > 0;) {
            iDevices[i]->Destroy();
        }
        iDevices.clear();
        DvStackTest::TearDown();
    }
    // Of type "urn:kelvo-org:device:TestDevice:<aVersion>".
    Net::DviDevice& NewUpnpDevice(const char* aUdn, bool aResourceManager, const char* aVersion)
    {
        Net::DviDevice* device = aResourceManager ? new Net::DviDevice(Stack(), Brn(aUdn), iResourceManager)
                                                  : new Net::DviDevice(Stack(), Brn(aUdn));
        device->AddProtocol(new Net::DviProtocolUpnp(*device));
        iDevices.push_back(device);
        device->SetAttribute("Upnp.Domain", "kelvo.org");
        device->SetAttribute("Upnp.Type", "TestDevice");
        device->SetAttribute("Upnp.Version", aVersion);
        return *device;
    }
    // The device holds the only reference.
    Net::DviService& AddService(Net::DviDevice& aDevice, const char* aDomain, const char* aName, uint32_t aVersion)
    {
        Net::DviService* service = new Net::DviService(Stack(), aDomain, aName, aVersion);
        aDevice.AddService(service);
        service->RemoveRef();
        return *service;
    }
protected:
    ResourceTailRecorder iResourceManager;
    std::vector<Net::DviDevice*> iDevices;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_TESTS_UPNPDEVICETEST
