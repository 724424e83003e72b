#ifndef HEADER_QUINTARA_NET_XMLPARSER
#define HEADER_QUINTARA_NET_XMLPARSER

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

// Scans XML text for elements by local name, ignoring prefixes and letter case.
// Results are views into the caller's document; nothing is decoded (see
// Converter::FromXmlEscaped). Malformed or missing constructs raise XmlError.
// Comments and CDATA sections are skipped as units and stay, undecoded, in
// the content of the element around them.
//
// Repeated elements are walked by passing the remaining text back in:
//     Brn remaining(list);
//     while (...) { Brn service = XmlParser::Find("service", remaining, remaining); ... }
class KELVO_EXPORT XmlParser
{
public:
    enum ETagKind
    {
        eTagStart = 0,
        eTagEnd = 1,
        eTagEmpty = 2 // <name/>
    };
public:
    // The content of the first element named aTag; empty for <aTag/>.
    static Brn Find(const Brx& aTag, const Brx& aDocument);
    static Brn Find(const char* aTag, const Brx& aDocument);
    // aRemaining receives the text after the element (after its end tag, or
    // after the empty-element tag). aRemaining may be aDocument itself.
    static Brn Find(const Brx& aTag, const Brx& aDocument, Brn& aRemaining);
    static Brn Find(const char* aTag, const Brx& aDocument, Brn& aRemaining);
    // The element with its tags, from the end of the tag before it.
    static Brn FindElement(const Brx& aTag, const Brx& aDocument);
    static Brn FindElement(const char* aTag, const Brx& aDocument);
    static Brn FindElement(const Brx& aTag, const Brx& aDocument, Brn& aRemaining);
    static Brn FindElement(const char* aTag, const Brx& aDocument, Brn& aRemaining);
    // The double-quoted value of aAttribute (matched exactly) in the first
    // start or empty-element tag named aTag that carries it.
    static Brn FindAttribute(const Brx& aTag, const Brx& aAttribute, const Brx& aDocument);
    static Brn FindAttribute(const char* aTag, const char* aAttribute, const Brx& aDocument);
    // The character data of element content: character references decoded, CDATA
    // sections taken as they stand, comments left out. XmlError for any other markup,
    // an unclosed section or comment, or a malformed reference. aOut is replaced.
    static void DecodeText(const Brx& aContent, Brh& aOut);
    static void DecodeText(const Brx& aContent, Brhz& aOut);
    // The next tag, after skipping text, comments, CDATA sections and
    // processing instructions; aIndex is the offset of its '<' in aDocument.
    static void NextTag(const Brx& aDocument, Brn& aName, Brn& aAttributes, Brn& aNamespace,
                        uint32_t& aIndex, Brn& aRemaining, ETagKind& aKind);
private:
    struct Tag;
    static bool TryNextTag(const Brn& aDocument, Tag& aTag);
    static Brn Search(const Brx& aTag, const Brx& aDocument, Brn& aRemaining, bool aElement);
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_XMLPARSER
