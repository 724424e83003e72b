#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_DVIDESCRIPTION
#define HEADER_QUINTARA_NET_DEVICE_UPNP_DVIDESCRIPTION

#include <Quintara/Buffer.h>
#include <Quintara/Stream.h>
#include <Quintara/Net/Device/DviDevice.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

class AttributeMap;
class DviService;
class Parameter;

// Text rules shared by the description writers.
class DviXml
{
public:
    // XML-escaped. Bytes that XML 1.0 cannot carry at all (control bytes other than tab,
    // LF and CR; broken UTF-8; U+FFFE and U+FFFF) are dropped.
    static void WriteEscaped(IWriter& aWriter, const Brx& aValue);
    static void WriteEscaped(IWriter& aWriter, const char* aValue);
    // URI-escaped, then XML-escaped (URI escaping leaves '&' and '\'').
    static void WriteUriEscaped(IWriter& aWriter, const Brx& aValue);
    // True when aFragment is well-formed element content on its own: balanced elements,
    // quoted and unique attributes, only the predefined and character references, every
    // prefix declared inside the fragment, no DOCTYPE or processing instruction.
    static bool IsWellFormedFragment(const Brx& aFragment);
};

// The device description of one device for one adapter: the whole document for a root
// device, the device element alone for an embedded one (its root's document holds it).
class DviDeviceDescription
{
public:
    static const uint32_t kGranularity = 1024;
    static const Brn kEmbeddedTail; // "Upnp/device.xml"
    // aUriBase: "http://address:port/<escaped own UDN>/Upnp/" of this device on that adapter.
    static void Write(IWriter& aWriter, DviDevice& aDevice, const AttributeMap& aAttributes, uint32_t aAdapter,
                      const Brx& aUriBase);
    // Also the SCPD's.
    static void WriteSpecVersion(IWriter& aWriter, const AttributeMap& aAttributes);
private:
    static void WriteDeviceType(IWriter& aWriter, const AttributeMap& aAttributes);
    static void WriteElement(IWriter& aWriter, const char* aElement, const AttributeMap& aAttributes,
                             const char* aKey, bool aEmptyWhenUnset);
    static void WriteFragment(IWriter& aWriter, const char* aElement, const AttributeMap& aAttributes,
                              const char* aKey, const Brx& aUdn);
    static void WriteServiceList(IWriter& aWriter, DviDevice& aDevice);
    static void WriteDeviceList(IWriter& aWriter, DviDevice& aDevice, uint32_t aAdapter);
    static void WritePresentationUrl(IWriter& aWriter, DviDevice& aDevice, const AttributeMap& aAttributes,
                                     uint32_t aAdapter, const Brx& aUriBase);
};

// The service description (SCPD) of one service.
class DviServiceDescription
{
public:
    static const uint32_t kGranularity = 8192;
    // aAttributes: those of the service's device (for specVersion).
    static void Write(IWriter& aWriter, const DviService& aService, const AttributeMap& aAttributes);
    // Properties, then the arguments that are not related to a property.
    static uint32_t StateVariableCount(const DviService& aService);
private:
    static void WriteActions(IWriter& aWriter, const DviService& aService);
    static void WriteStateVariable(IWriter& aWriter, const Parameter& aParameter, bool aEvented,
                                   const Brx& aActionName);
    static void WriteVariableName(IWriter& aWriter, const Parameter& aParameter, const Brx& aActionName);
};

// Collects the embedded devices' parts of a device description.
class DviProtocolUpnpDeviceXmlWriter : public IResourceWriter, public INonCopyable
{
public:
    explicit DviProtocolUpnpDeviceXmlWriter(IWriter& aWriter) : iWriter(aWriter) {}
    void WriteResourceBegin(uint32_t aTotalBytes, const char* aMimeType) override;
    void WriteResource(const uint8_t* aData, uint32_t aBytes) override;
    void WriteResourceEnd() override;
private:
    IWriter& iWriter;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_DVIDESCRIPTION
