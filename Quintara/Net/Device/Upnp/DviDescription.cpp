/*
 * Builds the UPnP device and service description documents by streaming XML text to an IWriter as
 * it walks a device's attributes, services, actions and parameters. Text values pass through
 * DviXml, which drops bytes that are not valid XML characters and escapes the rest, while
 * attributes that hold markup are copied as they are once FragmentChecker accepts them. A root
 * device writes the XML declaration and the root element; an embedded one writes just its device
 * element, which the parent collects in a buffer through DviProtocolUpnpDeviceXmlWriter before
 * adding it to its own document. In a service description the argument list and the state table
 * are written in separate passes that must agree on names, so both take them from
 * WriteVariableName.
 */
#include <Quintara/Net/Device/Upnp/DviDescription.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Converter.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/Device/AttributeMap.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Net/Ssdp/Ssdp.h>

#include <stdint.h>
#include <string.h>
#include <limits>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

// Resource name that WriteDeviceList asks each live embedded device for.
const Brn DviDeviceDescription::kEmbeddedTail("Upnp/device.xml");

namespace {

// Length of the XML character that starts at aIndex, or 0 when the bytes there are not one.
uint32_t XmlCharBytes(const uint8_t* aPtr, uint32_t aBytes, uint32_t aIndex)
{
    // The caller must keep aIndex below aBytes, as this first read is not checked.
    const uint8_t c = aPtr[aIndex];
    if (c < 0x80) {
        return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    }
    uint32_t length;
    uint32_t codePoint;
    // Lead bytes 0xc0 and 0xc1 could only start overlong two-byte forms, so they are refused here
    // and the overlong test below needs to cover just lengths 3 and 4.
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
        codePoint = c & 0x1f;
    }
    else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        codePoint = c & 0x0f;
    }
    else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        codePoint = c & 0x07;
    }
    else {
        return 0;
    }
    // Written as a subtraction so it cannot overflow, and placed before the loop so that a
    // sequence cut off by the end of the buffer is never read past it.
    if (aBytes - aIndex < length) {
        return 0;
    }
    for (uint32_t i = 1; i < length; i++) {
        const uint8_t b = aPtr[aIndex + i];
        if ((b & 0xc0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: 0xc3 0xa9 starts as 0x03 and becomes (0x03 << 6) |
        // 0x29 = 0xe9.
        codePoint = (codePoint << 6) | (b & 0x3f);
    }
    if ((length == 3 && codePoint < 0x800) || (length == 4 && (codePoint < 0x10000 || codePoint > 0x10ffff))) {
        return 0; // overlong or beyond Unicode
    }
    // Surrogates and these two noncharacters can be encoded in three bytes but are not XML
    // characters. For example 0xed 0xa0 0x80 decodes to 0xd800 and is refused.
    if ((codePoint >= 0xd800 && codePoint <= 0xdfff) || codePoint == 0xfffe || codePoint == 0xffff) {
        return 0;
    }
    return length;
}

// The same character set that XmlCharBytes accepts, but for a number that is already decoded, as
// in a numeric reference.
bool IsXmlCodePoint(uint32_t aCodePoint)
{
    return aCodePoint == 0x9 || aCodePoint == 0xa || aCodePoint == 0xd || (aCodePoint >= 0x20 && aCodePoint <= 0xd7ff)
           || (aCodePoint >= 0xe000 && aCodePoint <= 0xfffd) || (aCodePoint >= 0x10000 && aCodePoint <= 0x10ffff);
}

bool IsNameStart(uint8_t aChar)
{
    // A byte of 0x80 or more is let through on its own here; Name then has Char validate the whole
    // sequence it starts.
    return Ascii::IsAlphabetic(aChar) || aChar == '_' || aChar >= 0x80;
}

bool IsNameChar(uint8_t aChar)
{
    return IsNameStart(aChar) || Ascii::IsDigit(aChar) || aChar == '-' || aChar == '.';
}

bool IsSpace(uint8_t aChar)
{
    return aChar == ' ' || aChar == '\t' || aChar == '\n' || aChar == '\r';
}

// A strict checker for application-supplied markup. It accepts less than XML allows
// (no DOCTYPE, no processing instructions, no entities beyond the predefined five),
// which is all a description fragment needs.
class FragmentChecker
{
public:
    // Keeps a pointer into aFragment rather than a copy, so the fragment must outlive the checker.
    // The position and both stacks carry state, so one checker serves one call of Check.
    explicit FragmentChecker(const Brx& aFragment)
        : iPtr(aFragment.Ptr())
        , iBytes(aFragment.Bytes())
        , iPos(0)
    {}
    // Walks the fragment once from the start; each helper either moves iPos past what it accepted
    // or fails the whole check. Text and several sibling elements are fine at the top level,
    // because the fragment is placed inside an enclosing element. An empty fragment passes.
    bool Check()
    {
        while (iPos < iBytes) {
            const uint8_t c = iPtr[iPos];
            if (c == '<') {
                if (!Markup()) {
                    return false;
                }
            }
            else if (c == '&') {
                if (!Reference()) {
                    return false;
                }
            }
            else {
                if (c == '>' && iPos >= 2 && iPtr[iPos - 1] == ']' && iPtr[iPos - 2] == ']') {
                    return false; // "]]>" is not allowed in text
                }
                if (!Char()) {
                    return false;
                }
            }
        }
        // An element still open at the end would swallow the closing tags that the description
        // writes after the fragment.
        return iOpen.empty();
    }
private:
    // A namespace prefix and the depth of the element that declared it, counting from 1 for a
    // top-level element.
    struct Declaration
    {
        Brn iPrefix;
        size_t iDepth;
    };
    bool StartsWith(const char* aText) const
    {
        const uint32_t bytes = (uint32_t)strlen(aText);
        // iPos never passes iBytes, so the subtraction cannot wrap, and testing the length first
        // keeps memcmp inside the fragment.
        return iBytes - iPos >= bytes && memcmp(iPtr + iPos, aText, bytes) == 0;
    }
    bool Char()
    {
        // Needs iPos below iBytes. On a bad character the length is 0, so iPos stays where it is
        // and the caller gets false.
        const uint32_t bytes = XmlCharBytes(iPtr, iBytes, iPos);
        iPos += bytes;
        return bytes > 0;
    }
    // Text up to aEnd, which must follow; every character valid.
    bool Section(const char* aEnd, bool aNoDoubleDash)
    {
        const uint32_t endBytes = (uint32_t)strlen(aEnd);
        while (iPos < iBytes) {
            // The terminator is tested before the double dash, otherwise the dashes of a comment's
            // own ending would be refused. A comment ending in three dashes still fails: at the
            // first dash the terminator does not match, but the double dash does.
            if (StartsWith(aEnd)) {
                iPos += endBytes;
                return true;
            }
            if (aNoDoubleDash && StartsWith("--")) {
                return false;
            }
            if (!Char()) {
                return false;
            }
        }
        // Reaching the end of the fragment without the terminator means an unclosed comment or
        // CDATA section.
        return false;
    }
    // Expects iPos on the ampersand and leaves it after the semicolon. Both text and attribute
    // values come through here.
    bool Reference()
    {
        iPos++; // '&'
        if (iPos < iBytes && iPtr[iPos] == '#') {
            iPos++;
            const bool hex = iPos < iBytes && iPtr[iPos] == 'x';
            if (hex) {
                iPos++;
            }
            uint64_t value = 0;
            uint32_t digits = 0;
            while (iPos < iBytes && (hex ? Ascii::IsHex(iPtr[iPos]) : Ascii::IsDigit(iPtr[iPos]))) {
                value = value * (hex ? 16 : 10) + (hex ? Ascii::HexValue(iPtr[iPos]) : Ascii::DecValue(iPtr[iPos]));
                // Checked at each digit, so value stays small however many digits follow and the
                // later cast to 32 bits loses nothing.
                if (value > 0x10ffff) {
                    return false;
                }
                digits++;
                iPos++;
            }
            if (digits == 0 || iPos >= iBytes || iPtr[iPos] != ';') {
                return false;
            }
            iPos++;
            // Correct syntax is not enough, since the number must also name an XML character:
            // "&#x41;" gives 4 * 16 + 1 = 65 and passes, while "&#0;" is refused.
            return IsXmlCodePoint((uint32_t)value);
        }
        // The semicolon is part of each entry, so a name without it does not match.
        static const char* const kNames[] = { "lt;", "gt;", "amp;", "apos;", "quot;" };
        for (const char* name : kNames) {
            if (StartsWith(name)) {
                iPos += (uint32_t)strlen(name);
                return true;
            }
        }
        return false;
    }
    // A QName: NCName, optionally ':' NCName.
    bool Name(Brn& aName)
    {
        // Stops at the first byte that cannot belong to the name and leaves iPos there for the
        // caller to judge. On "a:b" partStart moves to the b after the colon; ":a" fails because
        // the first part is empty, and "a:b:c" fails on the second colon.
        const uint32_t start = iPos;
        uint32_t colons = 0;
        uint32_t partStart = iPos;
        while (iPos < iBytes) {
            const uint8_t c = iPtr[iPos];
            if (c == ':') {
                if (iPos == partStart || ++colons > 1) {
                    return false;
                }
                iPos++;
                partStart = iPos;
                continue;
            }
            // The first character of each part follows the stricter rule, so a digit, dash or dot
            // cannot start a part but may appear later in it.
            if (iPos == partStart ? !IsNameStart(c) : !IsNameChar(c)) {
                break;
            }
            // Consumes the lead byte together with its continuation bytes, so the loop next looks
            // at the start of a character.
            if (c >= 0x80) {
                if (!Char()) {
                    return false;
                }
                continue;
            }
            iPos++;
        }
        if (iPos == partStart) {
            return false; // empty, or ends with ':'
        }
        aName.Set(iPtr + start, iPos - start);
        return true;
    }
    void SkipSpace()
    {
        while (iPos < iBytes && IsSpace(iPtr[iPos])) {
            iPos++;
        }
    }
    // The part before the colon, or empty when there is none: "xlink:href" gives "xlink" and
    // "href" gives an empty prefix.
    static Brn Prefix(const Brx& aName)
    {
        for (uint32_t i = 0; i < aName.Bytes(); i++) {
            if (aName.At(i) == ':') {
                return aName.Split(0, i);
            }
        }
        return Brn(Brx::Empty());
    }
    bool Declared(const Brx& aPrefix) const
    {
        // Names without a prefix need no declaration, and the xml prefix is bound by the
        // namespaces standard itself.
        if (aPrefix.Bytes() == 0 || aPrefix == Brn("xml")) {
            return true;
        }
        for (const Declaration& declaration : iDeclarations) {
            if (declaration.iPrefix == aPrefix) {
                return true;
            }
        }
        return false;
    }
    // Expects iPos on the opening quote and leaves it after the closing one. aEmpty is set only on
    // success; Markup uses it to refuse a prefix bound to an empty value.
    bool AttributeValue(bool& aEmpty)
    {
        if (iPos >= iBytes || (iPtr[iPos] != '"' && iPtr[iPos] != '\'')) {
            return false;
        }
        const uint8_t quote = iPtr[iPos++];
        const uint32_t start = iPos;
        // Only the quote that opened the value ends it, so an apostrophe may stand inside double
        // quotes and the other way round.
        while (iPos < iBytes && iPtr[iPos] != quote) {
            if (iPtr[iPos] == '<') {
                return false;
            }
            if (iPtr[iPos] == '&') {
                if (!Reference()) {
                    return false;
                }
                continue;
            }
            if (!Char()) {
                return false;
            }
        }
        if (iPos >= iBytes) {
            return false;
        }
        aEmpty = (iPos == start);
        iPos++;
        return true;
    }
    bool Markup()
    {
        // The order of these tests matters: comments and CDATA also begin with the two characters
        // refused further down, so they have to be recognised first.
        if (StartsWith("<!--")) {
            iPos += 4;
            return Section("-->", true);
        }
        if (StartsWith("<![CDATA[")) {
            iPos += 9;
            return Section("]]>", false);
        }
        if (StartsWith("<!") || StartsWith("<?")) {
            return false;
        }
        if (StartsWith("</")) {
            iPos += 2;
            Brn name;
            if (!Name(name)) {
                return false;
            }
            SkipSpace();
            // The end tag must repeat the innermost open name exactly, prefix included. The empty
            // test has to come before back(), which is undefined on an empty vector.
            if (iPos >= iBytes || iPtr[iPos] != '>' || iOpen.empty() || iOpen.back() != name) {
                return false;
            }
            iPos++;
            // Popped before PopDeclarations, which works out the closed element's depth as the
            // remaining size plus 1. When the only open element closes, the size becomes 0 and
            // declarations of depth 1 and deeper go. In the other order they would stay in scope
            // for the siblings that follow.
            iOpen.pop_back();
            PopDeclarations();
            return true;
        }
        iPos++; // '<'
        Brn name;
        if (!Name(name)) {
            return false;
        }
        // The element is not on iOpen yet, so its own depth is one more than the number of open
        // elements.
        const size_t depth = iOpen.size() + 1;
        std::vector<Brn> attributes;
        for (;;) {
            const uint32_t beforeSpace = iPos;
            SkipSpace();
            if (iPos >= iBytes) {
                return false;
            }
            // A slash counts as the end of the tag only when the closing bracket follows directly;
            // the loop thus ends with iPos on one of the two forms, which is what the code after
            // it relies on.
            if (iPtr[iPos] == '>' || (iPtr[iPos] == '/' && iBytes - iPos >= 2 && iPtr[iPos + 1] == '>')) {
                break;
            }
            if (iPos == beforeSpace) {
                return false; // attributes are separated by white space
            }
            Brn attribute;
            if (!Name(attribute)) {
                return false;
            }
            SkipSpace();
            if (iPos >= iBytes || iPtr[iPos] != '=') {
                return false;
            }
            iPos++;
            SkipSpace();
            bool empty = false;
            if (!AttributeValue(empty)) {
                return false;
            }
            // XML forbids an attribute name appearing twice on one element.
            for (const Brn& seen : attributes) {
                if (seen == attribute) {
                    return false;
                }
            }
            attributes.push_back(attribute);
            // Matches only prefixed declarations. A plain xmlns attribute has no colon, so its
            // prefix is empty and it adds nothing to iDeclarations.
            if (Prefix(attribute) == Brn("xmlns")) {
                // Skips the six bytes of "xmlns:", so "xmlns:av" declares "av". The rest cannot be
                // empty, because Name refuses a name that ends with a colon.
                const Brn declared = attribute.Split(6);
                if (empty || declared == Brn("xmlns")) {
                    return false;
                }
                iDeclarations.push_back(Declaration{ declared, depth });
            }
        }
        const bool emptyElement = (iPtr[iPos] == '/');
        iPos += emptyElement ? 2 : 1;
        // Prefixes are checked only after the whole tag has been read, since a declaration may
        // stand after the attribute that uses it and also covers the element's own name.
        if (!Declared(Prefix(name)) || Prefix(name) == Brn("xmlns")) {
            return false;
        }
        for (const Brn& attribute : attributes) {
            const Brn prefix = Prefix(attribute);
            if (prefix != Brn("xmlns") && !Declared(prefix)) {
                return false;
            }
        }
        if (emptyElement) {
            // An element closed in its own tag never goes onto iOpen, so its declarations are
            // dropped here by explicit depth.
            PopDeclarations(depth);
        }
        else {
            iOpen.push_back(name);
        }
        return true;
    }
    void PopDeclarations() { PopDeclarations(iOpen.size() + 1); }
    void PopDeclarations(size_t aDepth)
    {
        // Declarations are pushed in order of depth, so those of the closed element are at the
        // back and the loop can stop at the first shallower one.
        while (!iDeclarations.empty() && iDeclarations.back().iDepth >= aDepth) {
            iDeclarations.pop_back();
        }
    }
private:
    const uint8_t* iPtr;
    uint32_t iBytes;
    uint32_t iPos;
    // Names of the elements that are open at iPos, innermost last; its size is the current depth.
    std::vector<Brn> iOpen;
    // The prefixes in scope at iPos, outermost first.
    std::vector<Declaration> iDeclarations;
};

void Write(IWriter& aWriter, const char* aText)
{
    aWriter.Write(Brn(aText));
}

template <typename T>
void WriteDecimal(IWriter& aWriter, T aValue)
{
    Bws<Ascii::kMaxIntStringBytes> text;
    (void)Ascii::AppendDec(text, aValue);
    aWriter.Write(text);
}

// Only a range narrower than the type's own, or with a step other than 1, is written.
template <typename T>
void WriteRange(IWriter& aWriter, T aMinimum, T aMaximum, T aStep)
{
    // T is the type the parameter's getters return, so the limits follow it. For an unsigned
    // 32-bit type, 0 to 4294967295 with step 1 writes nothing, while 0 to 100 with step 1 writes
    // all three elements.
    if (aMinimum == std::numeric_limits<T>::min() && aMaximum == std::numeric_limits<T>::max() && aStep == 1) {
        return;
    }
    Write(aWriter, "<allowedValueRange><minimum>");
    WriteDecimal(aWriter, aMinimum);
    Write(aWriter, "</minimum><maximum>");
    WriteDecimal(aWriter, aMaximum);
    Write(aWriter, "</maximum><step>");
    WriteDecimal(aWriter, aStep);
    Write(aWriter, "</step></allowedValueRange>");
}

// The attribute as unsigned decimal; 0 when unset or not decimal.
uint32_t DecimalAttribute(const AttributeMap& aAttributes, const char* aKey)
{
    const char* value = aAttributes.Get(aKey);
    if (value == nullptr) {
        return 0;
    }
    // Ascii::Uint reports bad text by throwing; catching it here keeps one malformed attribute
    // from abandoning a document that is already partly written.
    try {
        return Ascii::Uint(Brn(value));
    }
    catch (AsciiError&) {
        return 0;
    }
}

} // namespace

// DviXml

void DviXml::WriteEscaped(IWriter& aWriter, const Brx& aValue)
{
    // Valid characters are gathered into runs and each run is escaped in one call. With the bytes
    // 'a', 0xff, 'b' the run "a" is written when 0xff is met, runStart moves to 2, and "b" is
    // written after the loop.
    const uint8_t* p = aValue.Ptr();
    const uint32_t bytes = aValue.Bytes();
    uint32_t runStart = 0;
    uint32_t i = 0;
    while (i < bytes) {
        const uint32_t length = XmlCharBytes(p, bytes, i);
        if (length > 0) {
            i += length;
            continue;
        }
        if (i > runStart) {
            Converter::ToXmlEscaped(aWriter, Brn(p + runStart, i - runStart));
        }
        // Skips a single byte, not the length the lead byte promised, so a good character right
        // after a broken lead survives: 0xe2 followed by 'A' loses only 0xe2.
        i++;
        runStart = i;
    }
    if (bytes > runStart) {
        Converter::ToXmlEscaped(aWriter, Brn(p + runStart, bytes - runStart));
    }
}

void DviXml::WriteEscaped(IWriter& aWriter, const char* aValue)
{
    // Callers hand the result of AttributeMap::Get straight in, so an unset attribute writes
    // nothing here.
    if (aValue != nullptr) {
        WriteEscaped(aWriter, Brn(aValue));
    }
}

void DviXml::WriteUriEscaped(IWriter& aWriter, const Brx& aValue)
{
    // Percent-escaping turns one byte into at most three, as a space becomes "%20". The extra 1
    // keeps the size above zero for an empty value.
    WriterBwh escaped(aValue.Bytes() * 3 + 1);
    Uri::Escape(escaped, aValue);
    // XML escaping comes second, so characters that URI escaping leaves alone but XML reserves are
    // still handled.
    WriteEscaped(aWriter, escaped.Buffer());
}

bool DviXml::IsWellFormedFragment(const Brx& aFragment)
{
    FragmentChecker checker(aFragment);
    return checker.Check();
}

// DviDeviceDescription

void DviDeviceDescription::Write(IWriter& aWriter, DviDevice& aDevice, const AttributeMap& aAttributes,
                                 uint32_t aAdapter, const Brx& aUriBase)
{
    // An embedded device's output is inserted in its parent's document, where a second XML
    // declaration would not be well-formed.
    const bool root = aDevice.IsRoot();
    if (root) {
        ::Write(aWriter, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
        ::Write(aWriter, "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">");
        WriteSpecVersion(aWriter, aAttributes);
    }
    ::Write(aWriter, "<device>");
    WriteDeviceType(aWriter, aAttributes);
    // No element name is given, so the extension's markup lands directly inside the device
    // element. The UDN is passed only to identify the device in the log.
    WriteFragment(aWriter, nullptr, aAttributes, "DeviceXmlExtension", aDevice.Udn());
    // True marks the elements that UPnP requires: they appear even when the attribute is unset, as
    // empty elements, while the optional ones are left out.
    WriteElement(aWriter, "friendlyName", aAttributes, "FriendlyName", true);
    WriteElement(aWriter, "manufacturer", aAttributes, "Manufacturer", true);
    WriteElement(aWriter, "manufacturerURL", aAttributes, "ManufacturerUrl", false);
    WriteElement(aWriter, "modelDescription", aAttributes, "ModelDescription", false);
    WriteElement(aWriter, "modelName", aAttributes, "ModelName", true);
    WriteElement(aWriter, "modelNumber", aAttributes, "ModelNumber", false);
    WriteElement(aWriter, "modelURL", aAttributes, "ModelUrl", false);
    WriteElement(aWriter, "serialNumber", aAttributes, "SerialNumber", false);
    ::Write(aWriter, "<UDN>uuid:");
    DviXml::WriteEscaped(aWriter, aDevice.Udn());
    ::Write(aWriter, "</UDN>");
    WriteElement(aWriter, "UPC", aAttributes, "Upc", false);
    // The attribute holds only the content of the list; WriteFragment adds the iconList element
    // around it.
    WriteFragment(aWriter, "iconList", aAttributes, "IconList", aDevice.Udn());
    WriteServiceList(aWriter, aDevice);
    WriteDeviceList(aWriter, aDevice, aAdapter);
    WritePresentationUrl(aWriter, aDevice, aAttributes, aAdapter, aUriBase);
    ::Write(aWriter, "</device>");
    if (root) {
        ::Write(aWriter, "</root>");
    }
}

// Used for service descriptions too. The elements are written even if a version attribute is
// unset, and are then empty.
void DviDeviceDescription::WriteSpecVersion(IWriter& aWriter, const AttributeMap& aAttributes)
{
    ::Write(aWriter, "<specVersion><major>");
    DviXml::WriteEscaped(aWriter, aAttributes.Get("Version.Major"));
    ::Write(aWriter, "</major><minor>");
    DviXml::WriteEscaped(aWriter, aAttributes.Get("Version.Minor"));
    ::Write(aWriter, "</minor></specVersion>");
}

// Builds the type from three attributes: Domain "upnp.org", Type "Basic" and Version "1" give
// "urn:schemas-upnp-org:device:Basic:1".
void DviDeviceDescription::WriteDeviceType(IWriter& aWriter, const AttributeMap& aAttributes)
{
    ::Write(aWriter, "<deviceType>urn:");
    const char* domain = aAttributes.Get("Domain");
    if (domain != nullptr) {
        const Brn dotted(domain);
        // "upnp.org" grows to "schemas-upnp-org"; every other domain keeps its length.
        Bwh urn(dotted.Bytes() + 16);
        Ssdp::DottedDomainToUrn(dotted, urn);
        DviXml::WriteEscaped(aWriter, urn);
    }
    ::Write(aWriter, ":device:");
    DviXml::WriteEscaped(aWriter, aAttributes.Get("Type"));
    ::Write(aWriter, ":");
    // Goes through a number rather than copying the text, so the last part of the type is decimal
    // whatever the attribute holds; an unset version is written as 0.
    WriteDecimal(aWriter, DecimalAttribute(aAttributes, "Version"));
    ::Write(aWriter, "</deviceType>");
}

void DviDeviceDescription::WriteElement(IWriter& aWriter, const char* aElement, const AttributeMap& aAttributes,
                                        const char* aKey, bool aEmptyWhenUnset)
{
    // Only a null value counts as unset. An attribute set to an empty string still writes an
    // opening and a closing tag. aElement is written without escaping, so it must be a plain
    // element name.
    const char* value = aAttributes.Get(aKey);
    if (value == nullptr) {
        if (aEmptyWhenUnset) {
            ::Write(aWriter, "<");
            ::Write(aWriter, aElement);
            ::Write(aWriter, "/>");
        }
        return;
    }
    ::Write(aWriter, "<");
    ::Write(aWriter, aElement);
    ::Write(aWriter, ">");
    DviXml::WriteEscaped(aWriter, value);
    ::Write(aWriter, "</");
    ::Write(aWriter, aElement);
    ::Write(aWriter, ">");
}

void DviDeviceDescription::WriteFragment(IWriter& aWriter, const char* aElement, const AttributeMap& aAttributes,
                                         const char* aKey, const Brx& aUdn)
{
    const char* value = aAttributes.Get(aKey);
    // Here, unlike in WriteElement, an empty value counts as unset, which avoids an iconList with
    // nothing in it.
    if (value == nullptr || value[0] == '\0') {
        return;
    }
    const Brn fragment(value);
    // Checked before the opening tag is written, because nothing already sent to aWriter can be
    // taken back.
    if (!DviXml::IsWellFormedFragment(fragment)) {
        // Markup by design, so it cannot be escaped; broken markup would break the document.
        Log::Print("DvDevice %.*s: attribute %s is not well-formed XML; left out of the description\n",
                   (int)aUdn.Bytes(), reinterpret_cast<const char*>(aUdn.Ptr()), aKey);
        return;
    }
    if (aElement != nullptr) {
        ::Write(aWriter, "<");
        ::Write(aWriter, aElement);
        ::Write(aWriter, ">");
    }
    aWriter.Write(fragment);
    if (aElement != nullptr) {
        ::Write(aWriter, "</");
        ::Write(aWriter, aElement);
        ::Write(aWriter, ">");
    }
}

void DviDeviceDescription::WriteServiceList(IWriter& aWriter, DviDevice& aDevice)
{
    const uint32_t count = aDevice.ServiceCount();
    if (count == 0) {
        return;
    }
    ::Write(aWriter, "<serviceList>");
    for (uint32_t i = 0; i < count; i++) {
        const DviService& service = aDevice.Service(i);
        const ServiceType& type = service.ServiceType();
        ::Write(aWriter, "<service><serviceType>");
        DviXml::WriteEscaped(aWriter, type.UpnpUrn());
        ::Write(aWriter, "</serviceType><serviceId>");
        DviXml::WriteEscaped(aWriter, type.ServiceId());
        ::Write(aWriter, "</serviceId><SCPDURL>/");
        DviXml::WriteUriEscaped(aWriter, aDevice.Udn());
        ::Write(aWriter, "/Upnp/");
        DviXml::WriteUriEscaped(aWriter, type.PathSegment());
        ::Write(aWriter, "/service.xml</SCPDURL><controlURL>");
        // The controlURL element is written in either case and stays empty for a service without
        // actions; eventSubURL does the same for a service without properties.
        if (service.ActionCount() > 0) {
            ::Write(aWriter, "/");
            DviXml::WriteUriEscaped(aWriter, aDevice.Udn());
            ::Write(aWriter, "/");
            DviXml::WriteUriEscaped(aWriter, type.PathSegment());
            ::Write(aWriter, "/control");
        }
        ::Write(aWriter, "</controlURL><eventSubURL>");
        if (!service.Properties().empty()) {
            ::Write(aWriter, "/");
            DviXml::WriteUriEscaped(aWriter, aDevice.Udn());
            ::Write(aWriter, "/");
            DviXml::WriteUriEscaped(aWriter, type.PathSegment());
            ::Write(aWriter, "/event");
        }
        ::Write(aWriter, "</eventSubURL></service>");
    }
    ::Write(aWriter, "</serviceList>");
}

void DviDeviceDescription::WriteDeviceList(IWriter& aWriter, DviDevice& aDevice, uint32_t aAdapter)
{
    const uint32_t count = aDevice.DeviceCount();
    if (count == 0) {
        return;
    }
    // An embedded device that has nothing for this adapter writes nothing, and an empty
    // deviceList would not be valid.
    WriterBwh devices(kGranularity);
    DviProtocolUpnpDeviceXmlWriter writer(devices);
    const std::vector<char*> noLanguages;
    for (uint32_t i = 0; i < count; i++) {
        DviDevice& device = aDevice.Device(i);
        // A destroyed one stays in its parent's list until the root goes, but is gone.
        if (!device.IsDestroyed()) {
            device.WriteResource(kEmbeddedTail, aAdapter, noLanguages, writer);
        }
    }
    if (devices.Buffer().Bytes() == 0) {
        return;
    }
    ::Write(aWriter, "<deviceList>");
    aWriter.Write(devices.Buffer());
    ::Write(aWriter, "</deviceList>");
}

void DviDeviceDescription::WritePresentationUrl(IWriter& aWriter, DviDevice& aDevice,
                                                const AttributeMap& aAttributes, uint32_t aAdapter,
                                                const Brx& aUriBase)
{
    const char* url = aAttributes.Get("PresentationUrl");
    if (url != nullptr) {
        ::Write(aWriter, "<presentationURL>");
        // A value starting with a colon or slash lacks a host, so the scheme and this adapter's
        // address go in front: ":8080/ui" keeps its own port and "/ui" uses the default one. Other
        // values are written as they are. An empty string is fine, as url[0] is then the
        // terminator.
        if (url[0] == ':' || url[0] == '/') {
            Endpoint::AddressBuf address;
            (void)Endpoint::AppendAddress(address, aAdapter);
            ::Write(aWriter, "http://");
            aWriter.Write(address);
        }
        DviXml::WriteEscaped(aWriter, url);
        ::Write(aWriter, "</presentationURL>");
        return;
    }
    if (aDevice.ResourceManager() == nullptr) {
        return;
    }
    // Only this branch uses aUriBase, so an empty one is acceptable whenever the attribute is set
    // or the device has no resource manager.
    ASSERT(aUriBase.Bytes() > 0);
    ::Write(aWriter, "<presentationURL>");
    // Nothing is inserted between the base and "resource/", so aUriBase must bring its own
    // trailing slash.
    DviXml::WriteEscaped(aWriter, aUriBase);
    ::Write(aWriter, "resource/</presentationURL>");
}

// DviServiceDescription

void DviServiceDescription::Write(IWriter& aWriter, const DviService& aService, const AttributeMap& aAttributes)
{
    ::Write(aWriter, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    ::Write(aWriter, "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">");
    DviDeviceDescription::WriteSpecVersion(aWriter, aAttributes);
    WriteActions(aWriter, aService);
    ::Write(aWriter, "<serviceStateTable>");
    // Properties are the variables that send events. The action arguments after them get entries
    // with events off, because each argument has to refer to a variable in this table.
    for (const Property* property : aService.Properties()) {
        WriteStateVariable(aWriter, property->Parameter(), true, Brx::Empty());
    }
    const uint32_t actions = aService.ActionCount();
    for (uint32_t i = 0; i < actions; i++) {
        const Action& action = aService.GetAction(i);
        for (const Parameter* parameter : action.InputParameters()) {
            // A related argument refers to a property that the first loop has already written, so
            // another entry would be a duplicate.
            if (parameter->Type() != eParameterTypeRelated) {
                WriteStateVariable(aWriter, *parameter, false, action.Name());
            }
        }
        for (const Parameter* parameter : action.OutputParameters()) {
            if (parameter->Type() != eParameterTypeRelated) {
                WriteStateVariable(aWriter, *parameter, false, action.Name());
            }
        }
    }
    ::Write(aWriter, "</serviceStateTable></scpd>");
}

// Counts what Write puts into the state table, by the same rules, so the two must change together.
// Two properties plus an action with one plain input and one related output give 2 + 1 = 3.
uint32_t DviServiceDescription::StateVariableCount(const DviService& aService)
{
    uint32_t count = (uint32_t)aService.Properties().size();
    const uint32_t actions = aService.ActionCount();
    for (uint32_t i = 0; i < actions; i++) {
        const Action& action = aService.GetAction(i);
        for (const Parameter* parameter : action.InputParameters()) {
            count += (parameter->Type() != eParameterTypeRelated) ? 1 : 0;
        }
        for (const Parameter* parameter : action.OutputParameters()) {
            count += (parameter->Type() != eParameterTypeRelated) ? 1 : 0;
        }
    }
    return count;
}

void DviServiceDescription::WriteActions(IWriter& aWriter, const DviService& aService)
{
    const uint32_t actions = aService.ActionCount();
    if (actions == 0) {
        return; // an actionList needs at least one action
    }
    ::Write(aWriter, "<actionList>");
    for (uint32_t i = 0; i < actions; i++) {
        const Action& action = aService.GetAction(i);
        ::Write(aWriter, "<action><name>");
        DviXml::WriteEscaped(aWriter, action.Name());
        ::Write(aWriter, "</name>");
        if (!action.InputParameters().empty() || !action.OutputParameters().empty()) {
            ::Write(aWriter, "<argumentList>");
            // Inputs go first because UPnP requires in arguments to precede out arguments.
            for (uint32_t direction = 0; direction < 2; direction++) {
                const std::vector<Parameter*>& parameters =
                    (direction == 0) ? action.InputParameters() : action.OutputParameters();
                for (const Parameter* parameter : parameters) {
                    ::Write(aWriter, "<argument><name>");
                    DviXml::WriteEscaped(aWriter, parameter->Name());
                    ::Write(aWriter, direction == 0 ? "</name><direction>in</direction><relatedStateVariable>"
                                                    : "</name><direction>out</direction><relatedStateVariable>");
                    WriteVariableName(aWriter, *parameter, action.Name());
                    ::Write(aWriter, "</relatedStateVariable></argument>");
                }
            }
            ::Write(aWriter, "</argumentList>");
        }
        ::Write(aWriter, "</action>");
    }
    ::Write(aWriter, "</actionList>");
}

void DviServiceDescription::WriteVariableName(IWriter& aWriter, const Parameter& aParameter, const Brx& aActionName)
{
    // The type tag is what makes the downcast valid. The name written is that of the related
    // property, exactly as WriteStateVariable writes it for an evented variable.
    if (aParameter.Type() == eParameterTypeRelated) {
        const ParameterRelated& related = static_cast<const ParameterRelated&>(aParameter);
        DviXml::WriteEscaped(aWriter, related.Related().Parameter().Name());
        return;
    }
    ::Write(aWriter, "A_ARG_TYPE_");
    // Including the action name keeps equal parameter names in different actions apart: "Value" of
    // "SetVolume" becomes "A_ARG_TYPE_SetVolume_Value".
    DviXml::WriteEscaped(aWriter, aActionName);
    ::Write(aWriter, "_");
    DviXml::WriteEscaped(aWriter, aParameter.Name());
}

void DviServiceDescription::WriteStateVariable(IWriter& aWriter, const Parameter& aParameter, bool aEvented,
                                               const Brx& aActionName)
{
    // A related parameter has no entry of its own; Write filters such arguments out before
    // calling.
    ASSERT(aParameter.Type() != eParameterTypeRelated);
    ::Write(aWriter, aEvented ? "<stateVariable sendEvents=\"yes\"><name>" : "<stateVariable sendEvents=\"no\"><name>");
    if (aEvented) {
        DviXml::WriteEscaped(aWriter, aParameter.Name());
    }
    else {
        // Must be the same call that WriteActions makes for the argument, or its
        // relatedStateVariable would point at a name missing from the table.
        WriteVariableName(aWriter, aParameter, aActionName);
    }
    ::Write(aWriter, "</name><dataType>");
    // Each case closes the dataType element itself, since ranges and allowed values must come
    // after it. The casts rely on Type() matching the parameter's real class.
    switch (aParameter.Type()) {
    case eParameterTypeBool:
        ::Write(aWriter, "boolean</dataType>");
        break;
    case eParameterTypeInt: {
        ::Write(aWriter, "i4</dataType>");
        const ParameterInt& p = static_cast<const ParameterInt&>(aParameter);
        WriteRange(aWriter, p.MinValue(), p.MaxValue(), p.Step());
        break;
    }
    case eParameterTypeUint: {
        ::Write(aWriter, "ui4</dataType>");
        const ParameterUint& p = static_cast<const ParameterUint&>(aParameter);
        WriteRange(aWriter, p.MinValue(), p.MaxValue(), p.Step());
        break;
    }
    case eParameterTypeString: {
        ::Write(aWriter, "string</dataType>");
        const ParameterString& p = static_cast<const ParameterString&>(aParameter);
        // No allowed values means any string is accepted, so the list is left out rather than
        // written empty.
        if (!p.AllowedValues().empty()) {
            ::Write(aWriter, "<allowedValueList>");
            for (const auto& value : p.AllowedValues()) {
                ::Write(aWriter, "<allowedValue>");
                DviXml::WriteEscaped(aWriter, value.first);
                ::Write(aWriter, "</allowedValue>");
            }
            ::Write(aWriter, "</allowedValueList>");
        }
        break;
    }
    case eParameterTypeBinary:
        ::Write(aWriter, "bin.base64</dataType>");
        break;
    // A new parameter type needs its own case above; reaching this point would leave dataType
    // open.
    default:
        ASSERTS();
    }
    ::Write(aWriter, "</stateVariable>");
}

// DviProtocolUpnpDeviceXmlWriter

void DviProtocolUpnpDeviceXmlWriter::WriteResourceBegin(uint32_t /*aTotalBytes*/, const char* /*aMimeType*/)
{
}

void DviProtocolUpnpDeviceXmlWriter::WriteResource(const uint8_t* aData, uint32_t aBytes)
{
    // Passes the bytes on unchanged, as the child has already escaped its values and a second pass
    // would turn its tags into text. With empty begin and end steps, the output of several devices
    // simply follows on in one buffer.
    iWriter.Write(Brn(aData, aBytes));
}

void DviProtocolUpnpDeviceXmlWriter::WriteResourceEnd()
{
}
