// Parses the input as an absolute URI and, split at its first newline, as a
// base and a reference to resolve; also escapes and unescapes it.
#include <Quintara/Uri.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

using namespace Quintara;

// Checks that the URI parser either refuses an input with UriError or yields a consistent result,
// and traps on any other answer. The entry point takes the same bytes through three stages: parse
// and parse again, resolve against a base, then escape and unescape. The first two stages pass
// their result to CheckViews, which needs the parts to be views into the one absolute text rather
// than copies.
static void CheckViews(const Uri& aUri)
{
    const Brx& text = aUri.AbsoluteUri();
    if (text.Bytes() > Uri::kMaxUriBytes) {
        __builtin_trap();
    }
    const Brx* views[] = { &aUri.Scheme(), &aUri.Host(), &aUri.HostAndPort(), &aUri.Path(),
                           &aUri.Query(), &aUri.PathAndQuery(), &aUri.Fragment() };
    for (const Brx* view : views) {
        // An empty view may point anywhere, so only views with bytes are held to the bounds of the
        // text.
        if (view->Bytes() > 0 &&
            (view->Ptr() < text.Ptr() || view->Ptr() + view->Bytes() > text.Ptr() + text.Bytes())) {
            __builtin_trap();
        }
    }
    if (text.Bytes() > 0 && (aUri.Path().Bytes() == 0 || aUri.Path().Ptr()[0] != '/')) {
        __builtin_trap();
    }
    if (aUri.Port() < -1 || aUri.Port() > 65535) {
        __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    if (aBytes > 4096) {
        return 0;
    }
    const Brn input(aData, (uint32_t)aBytes);
    try {
        Uri uri(input);
        CheckViews(uri);
        // The normalised text parses to itself.
        Uri again(uri.AbsoluteUri());
        if (!again.AbsoluteUri().Equals(uri.AbsoluteUri())) {
            __builtin_trap();
        }
    }
    catch (UriError&) {
    }

    const void* newline = aBytes > 0 ? memchr(aData, '\n', aBytes) : nullptr;
    const uint32_t split = newline == nullptr ? 0 : (uint32_t)(static_cast<const uint8_t*>(newline) - aData);
    const Brn base(aData, split);
    // The newline belongs to neither side: "a\nbc" has split 1, so the base is "a" and the
    // reference has 4 - 1 - 1 = 2 bytes.
    const Brn reference = newline == nullptr ? input : Brn(aData + split + 1, (uint32_t)aBytes - split - 1);
    try {
        Uri uri(newline == nullptr ? Brn("http://host:80/dir/desc.xml") : base, reference);
        CheckViews(uri);
    }
    catch (UriError&) {
    }

    // A percent escape turns one byte into three, so three times the input is the worst case; the
    // extra byte keeps the capacity above zero for empty input.
    Bwh escaped((uint32_t)aBytes * 3 + 1);
    Uri::Escape(escaped, input);
    Bwh unescaped((uint32_t)escaped.Bytes() + 1);
    Uri::Unescape(unescaped, escaped);
    if (!unescaped.Equals(input)) {
        // Escaping keeps existing escapes, so only inputs without them come back unchanged.
        for (uint32_t i = 0; i < aBytes; i++) {
            if (Uri::IsEscaped(input, i)) {
                return 0;
            }
        }
        __builtin_trap();
    }
    return 0;
}
