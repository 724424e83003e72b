// Unescapes the input in place, and escapes it: the escaped text may hold no
// raw markup and must unescape to the input (line ends aside).
#include <Quintara/Converter.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

using namespace Quintara;

// Checks XML unescaping and escaping against each other on the same input. OnlyEscapedMarkup
// accepts a text only if it has no raw angle bracket and each ampersand starts one of the five
// listed escapes. The entry point first unescapes a copy of the raw input, where AsciiError is an
// accepted refusal, then escapes the input, scans the result and unescapes it again.
static bool OnlyEscapedMarkup(const Brx& aText)
{
    static const char* kEscapes[] = { "&lt;", "&gt;", "&amp;", "&apos;", "&quot;" };
    const uint8_t* p = aText.Ptr();
    const uint32_t bytes = aText.Bytes();
    for (uint32_t i = 0; i < bytes; i++) {
        if (p[i] == '<' || p[i] == '>') {
            return false;
        }
        if (p[i] == '&') {
            bool escape = false;
            for (const char* e : kEscapes) {
                const uint32_t n = (uint32_t)strlen(e);
                // The length test comes first so that memcmp stays inside the text: a final "&lt"
                // has 3 bytes left and fails against the 4 of "&lt;".
                if (bytes - i >= n && memcmp(p + i, e, n) == 0) {
                    escape = true;
                }
            }
            if (!escape) {
                return false;
            }
        }
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    if (aBytes > 65536) {
        return 0;
    }
    const Brn input(aData, (uint32_t)aBytes);

    Bwh decoded(input); // exactly the input's size
    try {
        Converter::FromXmlEscaped(decoded);
    }
    catch (AsciiError&) {
    }
    // An escape is longer than the character it stands for, so decoding in place may shorten the
    // text but not lengthen it.
    if (decoded.Bytes() > aBytes) {
        __builtin_trap();
    }

    WriterBwh escaped(1024);
    Converter::ToXmlEscaped(escaped, input);
    if (!OnlyEscapedMarkup(escaped.Buffer())) {
        __builtin_trap();
    }
    if (aBytes > 0 && memchr(aData, '\r', aBytes) == nullptr) {
        Bwh roundTrip(escaped.Buffer());
        // No catch here, unlike the first decode: text that the library escaped itself must
        // decode, so an AsciiError ends the run as a failure.
        Converter::FromXmlEscaped(roundTrip);
        if (!roundTrip.Equals(input)) {
            __builtin_trap();
        }
    }
    return 0;
}
