/*
 * Reads UPnP device descriptions by scanning the XML text in place, without building a tree.
 * FindChild is the core: it walks the elements of one level and skips the inside of those that do
 * not match, while Value and Decoded clean up the content it finds. DeviceXml wraps one device
 * element and accepts it only with a usable UDN; DeviceXmlDocument finds the root device and
 * searches from there. Missing or malformed parts are reported as XmlError.
 */
#include <Quintara/Net/ControlPoint/Upnp/DeviceXml.h>

#include <Quintara/Ascii.h>
#include <Quintara/Converter.h>
#include <Quintara/Net/XmlParser.h>
#include <Quintara/Net/Ssdp/Ssdp.h>

#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kCommentStart("<!--");
static const Brn kCommentEnd("-->");
static const Brn kCdataStart("<![CDATA[");
static const Brn kCdataEnd("]]>");
static const Brn kTagRoot("root");
static const Brn kTagDevice("device");
static const Brn kTagService("service");
static const Brn kTagServiceType("serviceType");

// Text helpers

static bool StartsWith(const Brx& aText, const Brx& aPrefix)
{
    return aText.Bytes() >= aPrefix.Bytes() && memcmp(aText.Ptr(), aPrefix.Ptr(), aPrefix.Bytes()) == 0;
}

static bool EndsWith(const Brx& aText, const Brx& aSuffix)
{
    return aText.Bytes() >= aSuffix.Bytes()
        && memcmp(aText.Ptr() + aText.Bytes() - aSuffix.Bytes(), aSuffix.Ptr(), aSuffix.Bytes()) == 0;
}

// Offset of the first aNeedle at or after aFrom, or aText.Bytes().
static uint32_t IndexOf(const Brx& aText, const Brx& aNeedle, uint32_t aFrom)
{
    const uint32_t bytes = aText.Bytes();
    const uint32_t needle = aNeedle.Bytes();
    // Without a match the result is the text length, which no real match can have, since a needle
    // found there would have no bytes left. Callers test for that value.
    for (uint32_t i = aFrom; i + needle <= bytes; i++) {
        if (memcmp(aText.Ptr() + i, aNeedle.Ptr(), needle) == 0) {
            return i;
        }
    }
    return bytes;
}

// Descriptions in the field pad values with any control byte, not just XML whitespace.
static Brn TrimControl(const Brx& aText)
{
    const uint8_t* p = aText.Ptr();
    uint32_t start = 0;
    uint32_t end = aText.Bytes();
    // Bytes are unsigned here, so UTF-8 bytes above 0x7F are kept. Text made of padding alone ends
    // up empty.
    while (start < end && p[start] <= ' ') {
        start++;
    }
    while (end > start && p[end - 1] <= ' ') {
        end--;
    }
    return Brn(p + start, end - start);
}

// Surrounding padding and comments removed.
static Brn StripOuter(const Brx& aText)
{
    Brn text = TrimControl(aText);
    for (;;) {
        if (StartsWith(text, kCommentStart)) {
            // The search starts after the "<!--", so its own dashes cannot serve as the end. In
            // "<!--a-->v" the end is found at 5, after is 8 and "v" remains.
            const uint32_t end = IndexOf(text, kCommentEnd, kCommentStart.Bytes());
            if (end == text.Bytes()) {
                THROW(XmlError);
            }
            const uint32_t after = end + kCommentEnd.Bytes();
            text = TrimControl(Brn(text.Ptr() + after, text.Bytes() - after));
            continue;
        }
        if (EndsWith(text, kCommentEnd) && !EndsWith(text, kCdataEnd)) {
            // The last comment start before the end; a comment cannot hold "--".
            uint32_t start = text.Bytes();
            // The text ends in "-->", so the subtraction cannot wrap, and the limit keeps a start
            // from overlapping that end. For "v<!--a-->" start becomes 1 and "v" is left.
            for (uint32_t i = 0; i + kCommentStart.Bytes() <= text.Bytes() - kCommentEnd.Bytes(); i++) {
                if (memcmp(text.Ptr() + i, kCommentStart.Ptr(), kCommentStart.Bytes()) == 0) {
                    start = i;
                }
            }
            if (start == text.Bytes()) {
                THROW(XmlError);
            }
            text = TrimControl(Brn(text.Ptr(), start));
            continue;
        }
        return text;
    }
}

// Removes one CDATA wrapper if it spans the whole text: in "<![CDATA[x]]>" end is 10, 10 + 3
// equals the length 13, and "x" is returned. With text after the section the content comes back
// unchanged. Entities are not decoded here; Decoded does that.
Brn DeviceXmlText::Value(const Brx& aContent)
{
    const Brn text = StripOuter(aContent);
    if (StartsWith(text, kCdataStart)) {
        const uint32_t end = IndexOf(text, kCdataEnd, kCdataStart.Bytes());
        if (end == text.Bytes()) {
            THROW(XmlError);
        }
        if (end + kCdataEnd.Bytes() == text.Bytes()) {
            return Brn(text.Ptr() + kCdataStart.Bytes(), end - kCdataStart.Bytes());
        }
    }
    return text;
}

void DeviceXmlText::Decoded(const Brx& aContent, Brh& aOut)
{
    XmlParser::DecodeText(StripOuter(aContent), aOut);
}

bool DeviceXmlText::FindChild(const Brx& aName, const Brx& aParent, Brn& aChild)
{
    Brn ignore;
    return FindChild(aName, aParent, aChild, ignore);
}

bool DeviceXmlText::FindChild(const Brx& aName, const Brx& aParent, Brn& aChild, Brn& aRemaining)
{
    // Works on its own copy, so callers can pass one variable as both aParent and aRemaining and
    // loop over all children of a name.
    Brn rest(aParent);
    for (;;) {
        Brn name;
        Brn attributes;
        Brn ns;
        uint32_t index;
        Brn after;
        XmlParser::ETagKind kind;
        try {
            XmlParser::NextTag(rest, name, attributes, ns, index, after, kind);
        }
        catch (XmlError&) {
            // Nothing but text and comments left (or a broken tail): no such child.
            return false;
        }
        // An end tag with no start at this level means the text is malformed. This throws, unlike
        // the plain end of the children, which returns false.
        if (kind == XmlParser::eTagEnd) {
            THROW(XmlError);
        }
        const bool match = Ascii::CaseInsensitiveEquals(name, aName);
        if (kind == XmlParser::eTagEmpty) {
            if (match) {
                // An element such as <a/> counts as found, with empty content.
                aChild.Set(Brx::Empty());
                aRemaining.Set(after);
                return true;
            }
            rest.Set(after);
            continue;
        }
        // The element starting here, skipped whole, so that its descendants stay unseen.
        const Brn element(rest.Ptr() + index, rest.Bytes() - index);
        Brn next;
        // Find returns the content up to the matching end tag and sets next behind it. This call
        // is outside the try, so an element that is never closed throws XmlError even if its name
        // is not the one wanted.
        const Brn content = XmlParser::Find(name, element, next);
        if (match) {
            aChild.Set(content);
            aRemaining.Set(next);
            return true;
        }
        rest.Set(next);
    }
}

Brn DeviceXmlText::Child(const char* aName, const Brx& aParent)
{
    Brn child;
    if (!FindChild(Brn(aName), aParent, child)) {
        THROW(XmlError);
    }
    return child;
}

// DeviceXml

DeviceXml::DeviceXml(const Brx& aXml)
    : iXml(aXml)
{
    // Splits at the first ':': "uuid:abc" has prefix 4 and stores "abc". The scheme matches in any
    // case, but a missing ':' or nothing after it throws, so every constructed object has a
    // non-empty UDN.
    const Brn udn = DeviceXmlText::Value(DeviceXmlText::Child("UDN", iXml));
    const uint8_t* p = udn.Ptr();
    const void* colon = memchr(p, ':', udn.Bytes());
    if (udn.Bytes() == 0 || colon == nullptr) {
        THROW(XmlError);
    }
    const uint32_t prefix = (uint32_t)(static_cast<const uint8_t*>(colon) - p);
    if (!Ascii::CaseInsensitiveEquals(Brn(p, prefix), Ssdp::kUuid) || prefix + 1 == udn.Bytes()) {
        THROW(XmlError);
    }
    iUdn.Set(p + prefix + 1, udn.Bytes() - prefix - 1);
}

Brn DeviceXml::FindDevice(const Brx& aUdn) const
{
    return FindDevice(aUdn, 1);
}

// Depth-first search in document order. The UDN is compared before the depth is tested, so a
// device at kMaxDeviceDepth can still match but its embedded devices are not searched, which
// bounds the recursion.
Brn DeviceXml::FindDevice(const Brx& aUdn, uint32_t aDepth) const
{
    if (iUdn == aUdn) {
        return iXml;
    }
    if (aDepth >= kMaxDeviceDepth) {
        THROW(XmlError);
    }
    const Brn list = DeviceXmlText::Child("deviceList", iXml);
    Brn rest(list);
    Brn device;
    while (DeviceXmlText::FindChild(kTagDevice, rest, device, rest)) {
        try {
            DeviceXml embedded(device);
            // A sibling with a bad UDN, or without the device beneath it, throws; the catch turns
            // that into moving on to the next one.
            return embedded.FindDevice(aUdn, aDepth + 1);
        }
        catch (XmlError&) {
        }
    }
    THROW(XmlError);
}

void DeviceXml::FriendlyName(Brh& aName) const
{
    DeviceXmlText::Decoded(DeviceXmlText::Child("friendlyName", iXml), aName);
}

void DeviceXml::PresentationUrl(Brh& aUrl) const
{
    DeviceXmlText::Decoded(DeviceXmlText::Child("presentationURL", iXml), aUrl);
}

// The first four ':'-separated fields of aText and the rest after the fourth ':';
// false when there are not that many.
static bool SplitColons(const Brx& aText, Brn (&aFields)[4], Brn& aRest)
{
    const uint8_t* p = aText.Ptr();
    uint32_t start = 0;
    for (uint32_t field = 0; field < 4; field++) {
        // "urn:d:service:T:2" yields "urn", "d", "service" and "T", with "2" as the rest. Any
        // further ':' stays in the rest, which may also be empty.
        uint32_t end = start;
        while (end < aText.Bytes() && p[end] != ':') {
            end++;
        }
        if (end == aText.Bytes()) {
            return false;
        }
        aFields[field].Set(p + start, end - start);
        start = end + 1;
    }
    aRest.Set(p + start, aText.Bytes() - start);
    return true;
}

// Splits the key at its last '.', because the domain has dots of its own: "upnp.org.Info" gives
// "upnp.org" and "Info". A key without a dot, or with nothing on one side of the last one, throws.
void DeviceXml::ServiceVersion(Brn& aVersion, const Brx& aKey) const
{
    const uint8_t* key = aKey.Ptr();
    uint32_t lastDot = aKey.Bytes();
    for (uint32_t i = 0; i < aKey.Bytes(); i++) {
        if (key[i] == '.') {
            lastDot = i;
        }
    }
    if (lastDot == aKey.Bytes() || lastDot == 0 || lastDot + 1 == aKey.Bytes()) {
        THROW(XmlError);
    }
    const Brn dotted(key, lastDot);
    const Brn type(key + lastDot + 1, aKey.Bytes() - lastDot - 1);
    // Checked before domain is filled, since that buffer holds just kMaxKeyPartBytes.
    if (dotted.Bytes() > kMaxKeyPartBytes || type.Bytes() > kMaxKeyPartBytes) {
        THROW(XmlError);
    }
    Bws<kMaxKeyPartBytes> domain;
    // The UPnP domain has a URN form of its own, taken from a constant; other domains are
    // converted from the dotted form.
    if (dotted != Ssdp::kUpnpDomainDotted) {
        Ssdp::DottedDomainToUrn(dotted, domain);
    }
    else {
        domain.Replace(Ssdp::kUpnpDomainUrn);
    }

    const Brn list = DeviceXmlText::Child("serviceList", iXml);
    Brn rest(list);
    Brn service;
    while (DeviceXmlText::FindChild(kTagService, rest, service, rest)) {
        Brn serviceType;
        if (!DeviceXmlText::FindChild(kTagServiceType, service, serviceType)) {
            continue;
        }
        const Brn text = DeviceXmlText::Value(serviceType);
        Brn fields[4];
        Brn version;
        if (!SplitColons(text, fields, version)) {
            continue;
        }
        // The fixed words match in any case, domain and type only exactly. The first matching
        // service wins, and its version is returned as text, not checked to be a number.
        if (Ascii::CaseInsensitiveEquals(fields[0], Ssdp::kUrn) && fields[1] == domain
            && Ascii::CaseInsensitiveEquals(fields[2], Ssdp::kService) && fields[3] == type) {
            aVersion.Set(version);
            return;
        }
    }
    THROW(XmlError);
}

// DeviceXmlDocument

DeviceXmlDocument::DeviceXmlDocument(const Brx& aXml)
    : iXml(aXml)
    , iRoot(nullptr)
{
    // Throws XmlError if there is no root element, no device in it or no usable UDN, so a
    // constructed document has a valid iRoot.
    const Brn root = XmlParser::Find(kTagRoot, iXml);
    iRoot = new DeviceXml(DeviceXmlText::Child("device", root));
}

DeviceXmlDocument::~DeviceXmlDocument()
{
    delete iRoot;
}

Brn DeviceXmlDocument::Find(const Brx& aUdn) const
{
    // The search includes the root device itself, and throws XmlError when no device has this UDN.
    return iRoot->FindDevice(aUdn);
}
