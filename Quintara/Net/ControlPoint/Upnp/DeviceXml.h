#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_DEVICEXML
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_DEVICEXML

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

// One device element of a description document. Its fields are read from its own child
// elements only, never from those of the devices in its deviceList. All views point into
// the document, which must outlive this object. Missing or malformed elements raise
// XmlError.
class DeviceXml : public INonCopyable
{
public:
    // Nesting of device elements, the root device counting as the first level.
    static const uint32_t kMaxDeviceDepth = 16;
    // Bounds of each part of a ServiceVersion key.
    static const uint32_t kMaxKeyPartBytes = 64;

    // aXml is the content of the device element; its UDN must read "uuid:" and more.
    explicit DeviceXml(const Brx& aXml);
    const Brx& Xml() const { return iXml; }
    // The UDN without its "uuid:" prefix.
    const Brx& Udn() const { return iUdn; }
    // The content of this device element or of one nested in its deviceList.
    Brn FindDevice(const Brx& aUdn) const;
    // Character references decoded, CDATA taken as it stands.
    void FriendlyName(Brh& aName) const;
    void PresentationUrl(Brh& aUrl) const;
    // aKey is the dotted domain, '.', the type name; aVersion receives the version text
    // of the first of this device's services of that type.
    void ServiceVersion(Brn& aVersion, const Brx& aKey) const;
private:
    Brn FindDevice(const Brx& aUdn, uint32_t aDepth) const;
private:
    Brn iXml;
    Brn iUdn;
};

// A whole description document: "root" and its first "device" element.
class DeviceXmlDocument : public INonCopyable
{
public:
    explicit DeviceXmlDocument(const Brx& aXml);
    ~DeviceXmlDocument();
    // The content of the device element with that UDN (without "uuid:"), searched from
    // the root device down.
    Brn Find(const Brx& aUdn) const;
    DeviceXml* Root() const { return iRoot; }
private:
    Brn iXml;
    DeviceXml* iRoot;
};

// Reading of single-value element texts, shared with the other description readers.
class DeviceXmlText
{
public:
    // The text with surrounding bytes <= 32 and comments removed; the content of a
    // CDATA section that makes up the whole text, as it stands.
    static Brn Value(const Brx& aContent);
    // The same text with character references decoded and every CDATA section kept as
    // it stands; AsciiError from a malformed reference becomes XmlError.
    static void Decoded(const Brx& aContent, Brh& aOut);
    // The content of the first child element of aParent (not of a grandchild) named
    // aName, by local name and any letter case; false when there is none.
    static bool FindChild(const Brx& aName, const Brx& aParent, Brn& aChild);
    // As above; aRemaining receives the text after the child found, to walk a list.
    static bool FindChild(const Brx& aName, const Brx& aParent, Brn& aChild, Brn& aRemaining);
    // XmlError when there is no such child.
    static Brn Child(const char* aName, const Brx& aParent);
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_DEVICEXML
