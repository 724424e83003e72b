// Scans the input as XML the way the stacks do: lists walked with the
// remaining text, elements, attributes and tag by tag. Every walk must end,
// and every result must lie inside the document.
#include <Quintara/Net/XmlParser.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>

#include <stddef.h>
#include <stdint.h>

using namespace Quintara;
using namespace Quintara::Net;

static const char* kTags[] = { "a", "b", "device", "service", "root", "s", "Envelope", "x" };
static const uint32_t kTagCount = sizeof(kTags) / sizeof(kTags[0]);

static void CheckInside(const Brx& aView, const Brx& aDocument)
{
    if (aView.Bytes() > 0 && (aView.Ptr() < aDocument.Ptr() ||
                              aView.Ptr() + aView.Bytes() > aDocument.Ptr() + aDocument.Bytes())) {
        __builtin_trap();
    }
}

static void Walk(const Brx& aTag, const Brx& aDocument, bool aElement)
{
    Brn remaining(aDocument);
    // Each step must consume text, so a walk has at most one step per byte.
    for (uint32_t steps = 0; steps <= aDocument.Bytes(); steps++) {
        const uint32_t before = remaining.Bytes();
        Brn found;
        try {
            found = aElement ? XmlParser::FindElement(aTag, remaining, remaining)
                             : XmlParser::Find(aTag, remaining, remaining);
        }
        catch (XmlError&) {
            return;
        }
        CheckInside(found, aDocument);
        CheckInside(remaining, aDocument);
        if (remaining.Bytes() >= before) {
            __builtin_trap();
        }
    }
    __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    if (aBytes < 1 || aBytes > 65536) {
        return 0;
    }
    const Brn tag(kTags[aData[0] % kTagCount]);
    const Brn document(aData + 1, (uint32_t)aBytes - 1);

    Walk(tag, document, false);
    Walk(tag, document, true);
    try {
        CheckInside(XmlParser::FindAttribute(tag, Brn("id"), document), document);
    }
    catch (XmlError&) {
    }

    Brn remaining(document);
    for (uint32_t steps = 0; steps <= document.Bytes(); steps++) {
        Brn name, attributes, ns, rest;
        uint32_t index;
        XmlParser::ETagKind kind;
        try {
            XmlParser::NextTag(remaining, name, attributes, ns, index, rest, kind);
        }
        catch (XmlError&) {
            return 0;
        }
        CheckInside(name, document);
        CheckInside(attributes, document);
        CheckInside(ns, document);
        if (name.Bytes() == 0 || index >= remaining.Bytes() || rest.Bytes() >= remaining.Bytes()) {
            __builtin_trap();
        }
        remaining = rest;
    }
    __builtin_trap();
}
