#include <Quintara/Net/XmlParser.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Converter.h>
#include <Quintara/Exception.h>

#include <stdint.h>
#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kCommentStart("<!--");
static const Brn kCommentEnd("-->");
static const Brn kCdataStart("<![CDATA[");
static const Brn kCdataEnd("]]>");

struct XmlParser::Tag
{
    Brn iName;
    Brn iAttributes;
    Brn iNamespace;
    Brn iRemaining;
    uint32_t iIndex;
    ETagKind iKind;
};

// Offset of the first aValue in [aPtr, aPtr + aBytes), or aBytes.
static uint32_t IndexOf(const uint8_t* aPtr, uint32_t aBytes, uint8_t aValue)
{
    if (aBytes == 0) {
        return 0;
    }
    const void* found = memchr(aPtr, aValue, aBytes);
    return found == nullptr ? aBytes : (uint32_t)(static_cast<const uint8_t*>(found) - aPtr);
}

static uint32_t IndexOf(const uint8_t* aPtr, uint32_t aBytes, const Brx& aNeedle)
{
    const uint32_t needle = aNeedle.Bytes();
    uint32_t pos = 0;
    while (aBytes - pos >= needle) {
        const uint32_t first = IndexOf(aPtr + pos, aBytes - pos - needle + 1, aNeedle.Ptr()[0]);
        if (first == aBytes - pos - needle + 1) {
            break;
        }
        pos += first;
        if (memcmp(aPtr + pos, aNeedle.Ptr(), needle) == 0) {
            return pos;
        }
        pos++;
    }
    return aBytes;
}

static bool StartsWith(const uint8_t* aPtr, uint32_t aBytes, const Brx& aPrefix)
{
    return aBytes >= aPrefix.Bytes() && memcmp(aPtr, aPrefix.Ptr(), aPrefix.Bytes()) == 0;
}

static Brn Trim(const uint8_t* aPtr, uint32_t aBytes)
{
    uint32_t start = 0;
    while (start < aBytes && Ascii::IsWhitespace(aPtr[start])) {
        start++;
    }
    uint32_t end = aBytes;
    while (end > start && Ascii::IsWhitespace(aPtr[end - 1])) {
        end--;
    }
    return Brn(aPtr + start, end - start);
}

Brn XmlParser::Find(const Brx& aTag, const Brx& aDocument)
{
    Brn ignore;
    return Find(aTag, aDocument, ignore);
}

Brn XmlParser::Find(const char* aTag, const Brx& aDocument)
{
    Brn ignore;
    return Find(Brn(aTag), aDocument, ignore);
}

Brn XmlParser::Find(const char* aTag, const Brx& aDocument, Brn& aRemaining)
{
    return Find(Brn(aTag), aDocument, aRemaining);
}

Brn XmlParser::Find(const Brx& aTag, const Brx& aDocument, Brn& aRemaining)
{
    return Search(aTag, aDocument, aRemaining, false);
}

Brn XmlParser::FindElement(const Brx& aTag, const Brx& aDocument)
{
    Brn ignore;
    return FindElement(aTag, aDocument, ignore);
}

Brn XmlParser::FindElement(const char* aTag, const Brx& aDocument)
{
    Brn ignore;
    return FindElement(Brn(aTag), aDocument, ignore);
}

Brn XmlParser::FindElement(const char* aTag, const Brx& aDocument, Brn& aRemaining)
{
    return FindElement(Brn(aTag), aDocument, aRemaining);
}

Brn XmlParser::FindElement(const Brx& aTag, const Brx& aDocument, Brn& aRemaining)
{
    return Search(aTag, aDocument, aRemaining, true);
}

Brn XmlParser::FindAttribute(const char* aTag, const char* aAttribute, const Brx& aDocument)
{
    return FindAttribute(Brn(aTag), Brn(aAttribute), aDocument);
}

Brn XmlParser::FindAttribute(const Brx& aTag, const Brx& aAttribute, const Brx& aDocument)
{
    Brn rest(aDocument);
    Tag tag;
    while (rest.Bytes() > 0 && TryNextTag(rest, tag)) {
        rest = tag.iRemaining;
        if (tag.iKind == eTagEnd || !Ascii::CaseInsensitiveEquals(tag.iName, aTag)) {
            continue;
        }
        // name = "value" pairs; anything else ends this tag's attributes.
        const uint8_t* p = tag.iAttributes.Ptr();
        const uint32_t bytes = tag.iAttributes.Bytes();
        uint32_t pos = 0;
        while (pos < bytes) {
            const uint32_t equals = pos + IndexOf(p + pos, bytes - pos, '=');
            if (equals == bytes) {
                break;
            }
            const uint32_t open = equals + 1 + IndexOf(p + equals + 1, bytes - equals - 1, '"');
            if (open >= bytes) {
                break;
            }
            const uint32_t close = open + 1 + IndexOf(p + open + 1, bytes - open - 1, '"');
            if (close >= bytes) {
                break;
            }
            if (Trim(p + pos, equals - pos).Equals(aAttribute)) {
                return Trim(p + open + 1, close - open - 1);
            }
            pos = close + 1;
        }
    }
    THROW(XmlError);
}

void XmlParser::NextTag(const Brx& aDocument, Brn& aName, Brn& aAttributes, Brn& aNamespace,
                        uint32_t& aIndex, Brn& aRemaining, ETagKind& aKind)
{
    const Brn document(aDocument);
    aName.Set(Brx::Empty());
    aAttributes.Set(Brx::Empty());
    aNamespace.Set(Brx::Empty());
    aRemaining.Set(Brx::Empty());
    aIndex = 0;
    aKind = eTagStart;
    Tag tag;
    if (document.Bytes() == 0 || !TryNextTag(document, tag)) {
        THROW(XmlError);
    }
    aName.Set(tag.iName);
    aAttributes.Set(tag.iAttributes);
    aNamespace.Set(tag.iNamespace);
    aIndex = tag.iIndex;
    aRemaining.Set(tag.iRemaining);
    aKind = tag.iKind;
}

// False when no '<' is left; XmlError for a construct that starts but is malformed or cut off.
bool XmlParser::TryNextTag(const Brn& aDocument, Tag& aTag)
{
    const uint8_t* p = aDocument.Ptr();
    const uint32_t bytes = aDocument.Bytes();
    uint32_t pos = 0;
    for (;;) {
        const uint32_t lt = pos + IndexOf(p + pos, bytes - pos, '<');
        if (lt == bytes) {
            return false;
        }
        if (StartsWith(p + lt, bytes - lt, kCommentStart) || StartsWith(p + lt, bytes - lt, kCdataStart)) {
            const bool comment = StartsWith(p + lt, bytes - lt, kCommentStart);
            const Brx& open = comment ? kCommentStart : kCdataStart;
            const Brx& close = comment ? kCommentEnd : kCdataEnd;
            const uint32_t from = lt + open.Bytes();
            const uint32_t end = from + IndexOf(p + from, bytes - from, close);
            if (end == bytes) {
                THROW(XmlError);
            }
            pos = end + close.Bytes();
            continue;
        }
        // Character data may hold a '>', so the tag is only looked for from its '<'.
        const uint32_t gt = lt + IndexOf(p + lt, bytes - lt, '>');
        if (gt == bytes) {
            THROW(XmlError);
        }
        const Brn text = Trim(p + lt, gt - lt);
        if (text.Bytes() < 2) {
            THROW(XmlError);
        }
        const uint8_t* t = text.Ptr();
        const uint32_t textBytes = text.Bytes();
        if (t[1] == '?') {
            if (textBytes < 3) {
                THROW(XmlError);
            }
            if (t[textBytes - 1] != '?') {
                THROW(XmlError);
            }
            pos = gt + 1;
            continue;
        }
        aTag.iIndex = lt;
        aTag.iRemaining.Set(p + gt + 1, bytes - gt - 1);
        Brn inner;
        if (t[1] == '/') {
            aTag.iKind = eTagEnd;
            inner.Set(t + 2, textBytes - 2);
        }
        else if (t[textBytes - 1] == '/') {
            aTag.iKind = eTagEmpty;
            inner.Set(t + 1, textBytes - 2);
        }
        else {
            aTag.iKind = eTagStart;
            inner.Set(t + 1, textBytes - 1);
        }
        uint32_t nameBytes = 0;
        while (nameBytes < inner.Bytes() && !Ascii::IsWhitespace(inner.Ptr()[nameBytes])) {
            nameBytes++;
        }
        const uint32_t attrStart = nameBytes < inner.Bytes() ? nameBytes + 1 : nameBytes;
        uint32_t attrEnd = inner.Bytes();
        while (attrEnd > attrStart && Ascii::IsWhitespace(inner.Ptr()[attrEnd - 1])) {
            attrEnd--;
        }
        aTag.iAttributes.Set(inner.Ptr() + attrStart, attrEnd - attrStart);
        const uint32_t colon = IndexOf(inner.Ptr(), nameBytes, ':');
        if (colon < nameBytes) {
            if (colon == 0) {
                THROW(XmlError);
            }
            aTag.iNamespace.Set(inner.Ptr(), colon);
            aTag.iName.Set(inner.Ptr() + colon + 1, nameBytes - colon - 1);
        }
        else {
            aTag.iNamespace.Set(Brx::Empty());
            aTag.iName.Set(inner.Ptr(), nameBytes);
        }
        if (aTag.iName.Bytes() == 0) {
            THROW(XmlError);
        }
        return true;
    }
}

Brn XmlParser::Search(const Brx& aTag, const Brx& aDocument, Brn& aRemaining, bool aElement)
{
    Brn rest(aDocument); // aRemaining may be aDocument itself
    bool found = false;
    uint32_t depth = 0;
    Brn startNamespace;
    const uint8_t* contentStart = nullptr;
    const uint8_t* elementStart = nullptr;
    Tag tag;
    for (;;) {
        const uint8_t* scanStart = rest.Ptr();
        if (rest.Bytes() == 0 || !TryNextTag(rest, tag)) {
            THROW(XmlError);
        }
        const uint8_t* tagStart = rest.Ptr() + tag.iIndex;
        rest = tag.iRemaining;
        if (!Ascii::CaseInsensitiveEquals(tag.iName, aTag)) {
            continue;
        }
        if (!found) {
            if (tag.iKind == eTagEnd) {
                THROW(XmlError);
            }
            if (tag.iKind == eTagEmpty) {
                // Moving on past the tag lets a caller that walks a list get to the next element.
                aRemaining = tag.iRemaining;
                return Brn(Brx::Empty());
            }
            found = true;
            startNamespace = tag.iNamespace;
            contentStart = tag.iRemaining.Ptr();
            elementStart = scanStart;
            continue;
        }
        if (tag.iKind == eTagStart) {
            depth++;
        }
        else if (tag.iKind == eTagEnd) {
            if (depth > 0) {
                depth--;
                continue;
            }
            if (!startNamespace.Equals(tag.iNamespace)) {
                THROW(XmlError);
            }
            aRemaining = tag.iRemaining;
            if (aElement) {
                return Brn(elementStart, (uint32_t)(tag.iRemaining.Ptr() - elementStart));
            }
            return Brn(contentStart, (uint32_t)(tagStart - contentStart));
        }
    }
}

// Text between markup, references decoded.
static void AppendDecoded(Bwh& aOut, const uint8_t* aPtr, uint32_t aBytes)
{
    if (aBytes == 0) {
        return;
    }
    Bwh text(Brn(aPtr, aBytes));
    try {
        Converter::FromXmlEscaped(text);
    }
    catch (AsciiError&) {
        THROW(XmlError);
    }
    aOut.Append(text);
}

// The offset after the end of the section or comment that starts at aPtr.
static uint32_t SkipSection(const uint8_t* aPtr, uint32_t aBytes, const Brx& aStart, const Brx& aEnd)
{
    const uint32_t from = aStart.Bytes();
    const uint32_t end = IndexOf(aPtr + from, aBytes - from, aEnd);
    if (end == aBytes - from) {
        THROW(XmlError);
    }
    return from + end + aEnd.Bytes();
}

static void Decode(const Brx& aContent, Bwh& aOut)
{
    const uint8_t* p = aContent.Ptr();
    const uint32_t bytes = aContent.Bytes();
    Bwh& out = aOut;
    uint32_t pos = 0;
    while (pos < bytes) {
        const uint32_t lt = pos + IndexOf(p + pos, bytes - pos, (uint8_t)'<');
        AppendDecoded(out, p + pos, lt - pos);
        if (lt == bytes) {
            break;
        }
        const uint8_t* rest = p + lt;
        const uint32_t left = bytes - lt;
        if (StartsWith(rest, left, kCdataStart)) {
            const uint32_t after = SkipSection(rest, left, kCdataStart, kCdataEnd);
            out.Append(Brn(rest + kCdataStart.Bytes(), after - kCdataStart.Bytes() - kCdataEnd.Bytes()));
            pos = lt + after;
        }
        else if (StartsWith(rest, left, kCommentStart)) {
            pos = lt + SkipSection(rest, left, kCommentStart, kCommentEnd);
        }
        else {
            THROW(XmlError);
        }
    }
}

void XmlParser::DecodeText(const Brx& aContent, Brh& aOut)
{
    // Neither a reference nor a section ever decodes to more bytes than it takes.
    Bwh out(aContent.Bytes());
    Decode(aContent, out);
    out.TransferTo(aOut);
}

void XmlParser::DecodeText(const Brx& aContent, Brhz& aOut)
{
    Bwh out(aContent.Bytes());
    Decode(aContent, out);
    out.TransferTo(aOut);
}
