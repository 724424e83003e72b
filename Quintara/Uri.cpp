/*
 * Parses absolute URIs and resolves references against a base, storing the result as one escaped
 * text with views of its parts. Parse cuts the input at its separators, measures the escaped
 * length before writing anything, rebuilds the text in iAbsoluteUri, points the views into it and
 * validates them. Resolve joins base and reference in the iBase and iRelative buffers and hands
 * the outcome to Parse as well. Replace is the way in to both: it copies input that lies in the
 * object's own buffers, and clears the object when parsing fails. The views hold only until the
 * next Replace.
 */
#include <Quintara/Uri.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>

#include <stdint.h>
#include <string.h>

using namespace Quintara;

static const Brn kSchemeSeparator("://");
static const Brn kSchemeFile("file");
static const Brn kEscapedHash("%23");
static const char kHexDigits[] = "0123456789abcdef";
static const uint32_t kEscapeBytes = 3; // '%' and two hex digits
static const uint32_t kMaxPort = 65535;

Uri::Uri()
    : iPort(-1)
{
    ClearViews();
}

Uri::Uri(const Brx& aAbsoluteUri)
    : iPort(-1)
{
    Replace(aAbsoluteUri);
}

Uri::Uri(const Brx& aBaseUri, const Brx& aRelativeUri)
    : iPort(-1)
{
    Replace(aBaseUri, aRelativeUri);
}

// Looks only at where the text starts, which is enough for views of the object's own buffers. An
// empty text has no bytes to lose, so it never counts.
static bool Overlaps(const Brx& aText, const Bwx& aStorage)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(aText.Ptr());
    const uintptr_t start = reinterpret_cast<uintptr_t>(aStorage.Ptr());
    return aText.Bytes() > 0 && p >= start && p < start + aStorage.MaxBytes();
}

void Uri::Replace(const Brx& aAbsoluteUri)
{
    if (Overlaps(aAbsoluteUri, iAbsoluteUri) || Overlaps(aAbsoluteUri, iBase) || Overlaps(aAbsoluteUri, iRelative)) {
        // A view of this object's own text: parse a copy, since parsing rewrites it.
        if (aAbsoluteUri.Bytes() > kMaxUriBytes) {
            THROW(UriError);
        }
        Bws<kMaxUriBytes> copy(aAbsoluteUri);
        // The copy lies outside the object, so this call goes on to parse and does not recurse
        // again.
        Replace(copy);
        return;
    }
    Clear();
    try {
        Parse(aAbsoluteUri);
    }
    catch (UriError&) {
        // Parse can fail in Validate, after the new text and views are already in place, so they
        // are cleared before the error goes on.
        Clear();
        throw;
    }
}

void Uri::Replace(const Brx& aBaseUri, const Brx& aRelativeUri)
{
    if (Overlaps(aBaseUri, iAbsoluteUri) || Overlaps(aBaseUri, iBase) || Overlaps(aBaseUri, iRelative) ||
        Overlaps(aRelativeUri, iAbsoluteUri) || Overlaps(aRelativeUri, iBase) || Overlaps(aRelativeUri, iRelative)) {
        if (aBaseUri.Bytes() > kMaxUriBytes || aRelativeUri.Bytes() > kMaxUriBytes) {
            THROW(UriError);
        }
        Bws<kMaxUriBytes> base(aBaseUri);
        Bws<kMaxUriBytes> relative(aRelativeUri);
        Replace(base, relative);
        return;
    }
    Clear();
    try {
        Resolve(aBaseUri, aRelativeUri);
    }
    catch (UriError&) {
        Clear();
        throw;
    }
}

void Uri::Clear()
{
    iAbsoluteUri.SetBytes(0);
    iBase.SetBytes(0);
    iRelative.SetBytes(0);
    ClearViews();
}

// Existing escapes are kept and a stray '%' is escaped: "a b%20c%" becomes "a%20b%20c%25". Bytes
// above 126 are escaped one by one. The condition must match the one in EscapedBytes, which Parse
// relies on to know that the result fits.
void Uri::Escape(Bwx& aDst, const Brx& aSrc)
{
    const uint32_t bytes = aSrc.Bytes();
    if (bytes == 0) {
        return;
    }
    const uint8_t* p = aSrc.Ptr();
    for (uint32_t i = 0; i < bytes; i++) {
        const uint8_t c = p[i];
        if (IsExcluded(c) && !(c == '%' && IsEscaped(aSrc, i))) {
            aDst.Append((uint8_t)'%');
            aDst.Append((uint8_t)kHexDigits[c >> 4]);
            aDst.Append((uint8_t)kHexDigits[c & 0x0f]);
        }
        else {
            aDst.Append(c);
        }
    }
}

void Uri::Escape(IWriter& aWriter, const Brx& aSrc)
{
    const uint32_t bytes = aSrc.Bytes();
    if (bytes == 0) {
        return;
    }
    const uint8_t* p = aSrc.Ptr();
    uint32_t runStart = 0;
    for (uint32_t i = 0; i < bytes; i++) {
        const uint8_t c = p[i];
        if (IsExcluded(c) && !(c == '%' && IsEscaped(aSrc, i))) {
            if (i > runStart) {
                aWriter.Write(Brn(p + runStart, i - runStart));
            }
            const uint8_t escaped[kEscapeBytes] = { '%', (uint8_t)kHexDigits[c >> 4], (uint8_t)kHexDigits[c & 0x0f] };
            aWriter.Write(Brn(escaped, kEscapeBytes));
            runStart = i + 1;
        }
    }
    if (bytes > runStart) {
        aWriter.Write(Brn(p + runStart, bytes - runStart));
    }
}

// Decodes once, without looking at its own output: "%2541" gives "%41", not "A". An incomplete
// escape such as "%4" is copied as it stands.
void Uri::Unescape(Bwx& aDst, const Brx& aSrc)
{
    const uint32_t bytes = aSrc.Bytes();
    if (bytes == 0) {
        return;
    }
    const uint8_t* p = aSrc.Ptr();
    for (uint32_t i = 0; i < bytes; i++) {
        if (p[i] == '%' && IsEscaped(aSrc, i)) {
            aDst.Append((uint8_t)((Ascii::HexValue(p[i + 1]) << 4) | Ascii::HexValue(p[i + 2])));
            i += 2;
        }
        else {
            aDst.Append(p[i]);
        }
    }
}

bool Uri::IsEscaped(const Brx& aBuffer, uint32_t aIndex)
{
    const uint32_t bytes = aBuffer.Bytes();
    if (aIndex >= bytes || bytes - aIndex < kEscapeBytes) {
        return false;
    }
    const uint8_t* p = aBuffer.Ptr() + aIndex;
    return p[0] == '%' && Ascii::IsHex(p[1]) && Ascii::IsHex(p[2]);
}

bool Uri::IsUnreserved(uint8_t aValue)
{
    if (Ascii::IsAlphabetic(aValue) || Ascii::IsDigit(aValue)) {
        return true;
    }
    return aValue != 0 && strchr("!'()*-._~", aValue) != nullptr;
}

bool Uri::IsExcluded(uint8_t aValue)
{
    if (aValue < 33 || aValue > 126) {
        return true;
    }
    return strchr("\"#%<>[\\]^`{|}", aValue) != nullptr;
}

// Parsing

static uint32_t IndexOf(const uint8_t* aPtr, uint32_t aBytes, uint8_t aValue)
{
    if (aBytes == 0) {
        return 0;
    }
    const void* found = memchr(aPtr, aValue, aBytes);
    // A missing value gives aBytes, so the result also serves as the length of the part before a
    // separator.
    return found == nullptr ? aBytes : (uint32_t)(static_cast<const uint8_t*>(found) - aPtr);
}

static Brn Trim(const uint8_t* aPtr, uint32_t aBytes)
{
    uint32_t start = 0;
    while (start < aBytes && aPtr[start] <= ' ') {
        start++;
    }
    uint32_t end = aBytes;
    while (end > start && aPtr[end - 1] <= ' ') {
        end--;
    }
    return Brn(aPtr + start, end - start);
}

static uint32_t DecimalDigits(uint32_t aValue)
{
    uint32_t digits = 1;
    while (aValue >= 10) {
        aValue /= 10;
        digits++;
    }
    return digits;
}

uint32_t Uri::EscapedBytes(const Brx& aText)
{
    const uint32_t bytes = aText.Bytes();
    uint32_t total = 0;
    for (uint32_t i = 0; i < bytes; i++) {
        const uint8_t c = aText.Ptr()[i];
        total += (IsExcluded(c) && !(c == '%' && IsEscaped(aText, i))) ? kEscapeBytes : 1;
        if (total > kMaxUriBytes) {
            break; // enough to know that it cannot fit
        }
    }
    return total;
}

void Uri::Parse(const Brx& aText)
{
    ClearViews();
    iAbsoluteUri.SetBytes(0);
    const uint32_t textBytes = aText.Bytes();
    if (textBytes == 0) {
        THROW(UriError);
    }
    const uint8_t* p = aText.Ptr();

    // The fragment comes off first, so a ':' or '?' after the '#' belongs to it.
    uint32_t bytes = IndexOf(p, textBytes, '#');
    const bool hasFragment = bytes < textBytes;
    const Brn fragment = hasFragment ? Brn(p + bytes + 1, textBytes - bytes - 1) : Brn(Brx::Empty());

    const uint32_t colon = IndexOf(p, bytes, ':');
    if (colon >= bytes || colon + 1 == bytes) {
        THROW(UriError);
    }
    const Brn scheme = Trim(p, colon);
    const uint8_t* rest = p + colon + 1;
    const uint32_t restBytes = bytes - colon - 1;
    // Cutting at '?' before looking for '/' keeps slashes in the query out of the path.
    const uint32_t question = IndexOf(rest, restBytes, '?');
    const bool hasQuery = question < restBytes;
    const Brn query = hasQuery ? Brn(rest + question + 1, restBytes - question - 1) : Brn(Brx::Empty());
    const uint8_t* hier = rest;
    const uint32_t hierBytes = question;

    if (hierBytes == 0 || hier[0] != '/') {
        THROW(UriError);
    }
    if (hierBytes == 1) {
        THROW(UriError);
    }
    if (hier[1] != '/') {
        THROW(UriError);
    }
    if (hierBytes == 2) {
        THROW(UriError);
    }
    const uint8_t* authStart = hier + 2;
    const uint32_t authAndPathBytes = hierBytes - 2;
    const uint32_t slash = IndexOf(authStart, authAndPathBytes, '/');
    const Brn authority = Trim(authStart, slash);
    const Brn path = slash < authAndPathBytes ? Brn(authStart + slash + 1, authAndPathBytes - slash - 1)
                                              : Brn(Brx::Empty());
    if (IndexOf(authority.Ptr(), authority.Bytes(), '@') < authority.Bytes()) {
        THROW(UriError);
    }

    // For file the whole authority is the host, so a ':' in it is not read as a port and fails
    // later in Validate.
    const bool isFile = Ascii::CaseInsensitiveEquals(scheme, kSchemeFile);
    Brn host(authority);
    int32_t port = -1;
    if (!isFile) {
        const uint32_t portColon = IndexOf(authority.Ptr(), authority.Bytes(), ':');
        if (portColon < authority.Bytes()) {
            host.Set(authority.Ptr(), portColon);
            const Brn portText(authority.Ptr() + portColon + 1, authority.Bytes() - portColon - 1);
            try {
                (void)Ascii::Uint(portText);
            }
            catch (AsciiError&) {
                THROW(UriError);
            }
            // Ascii::Uint wraps; a port beyond 16 bits would alias another port or -1 ("no port").
            const Brn digits = Trim(portText.Ptr(), portText.Bytes());
            uint32_t value = 0;
            // Stopping past 65535 keeps value from overflowing: 4294967376, which would wrap to 80
            // in 32 bits, is refused once value reaches 429496.
            for (uint32_t i = 0; i < digits.Bytes() && value <= kMaxPort; i++) {
                value = value * 10 + (digits.Ptr()[i] - '0');
            }
            if (value > kMaxPort) {
                THROW(UriError);
            }
            port = (int32_t)value;
        }
    }

    uint64_t total = (uint64_t)scheme.Bytes() + kSchemeSeparator.Bytes() + host.Bytes() + 1 + EscapedBytes(path);
    if (port >= 0) {
        total += 1 + DecimalDigits((uint32_t)port);
    }
    if (hasQuery) {
        total += 1 + EscapedBytes(query);
    }
    if (hasFragment) {
        total += kEscapedHash.Bytes() + EscapedBytes(fragment);
    }
    if (total > kMaxUriBytes) {
        THROW(UriError);
    }

    iAbsoluteUri.Append(scheme);
    iAbsoluteUri.Append(kSchemeSeparator);
    const uint32_t hostStart = iAbsoluteUri.Bytes();
    iAbsoluteUri.Append(host);
    if (port >= 0) {
        iAbsoluteUri.Append((uint8_t)':');
        Ascii::AppendDec(iAbsoluteUri, (uint32_t)port);
    }
    const uint32_t pathStart = iAbsoluteUri.Bytes();
    iAbsoluteUri.Append((uint8_t)'/');
    Escape(iAbsoluteUri, path);
    const uint32_t queryStart = iAbsoluteUri.Bytes();
    if (hasQuery) {
        iAbsoluteUri.Append((uint8_t)'?');
        Escape(iAbsoluteUri, query);
    }
    const uint32_t fragmentStart = iAbsoluteUri.Bytes();
    if (hasFragment) {
        iAbsoluteUri.Append(kEscapedHash);
        Escape(iAbsoluteUri, fragment);
    }

    // The views point into iAbsoluteUri and keep their separators: the path its '/', the query its
    // '?', the fragment its "%23". A missing query or fragment is a view of no bytes, while a bare
    // '?' gives a query of one byte.
    const uint8_t* base = iAbsoluteUri.Ptr();
    iScheme.Set(base, scheme.Bytes());
    iHost.Set(base + hostStart, host.Bytes());
    iPort = port;
    iHostAndPort.Set(base + hostStart, pathStart - hostStart);
    iPath.Set(base + pathStart, queryStart - pathStart);
    iQuery.Set(base + queryStart, fragmentStart - queryStart);
    iPathAndQuery.Set(base + pathStart, fragmentStart - pathStart);
    iFragment.Set(base + fragmentStart, iAbsoluteUri.Bytes() - fragmentStart);
    Validate();
}

void Uri::Validate() const
{
    const uint32_t schemeBytes = iScheme.Bytes();
    if (schemeBytes == 0) {
        THROW(UriError);
    }
    const uint8_t* s = iScheme.Ptr();
    if (!Ascii::IsAlphabetic(s[0])) {
        THROW(UriError);
    }
    for (uint32_t i = 1; i < schemeBytes; i++) {
        const uint8_t c = s[i];
        if (!(Ascii::IsAlphabetic(c) || Ascii::IsDigit(c) || c == '+' || c == '-' || c == '.')) {
            THROW(UriError);
        }
    }

    if (iHost.Bytes() == 0 && !Ascii::CaseInsensitiveEquals(iScheme, kSchemeFile)) {
        THROW(UriError);
    }
    for (uint32_t i = 0; i < iHost.Bytes(); i++) {
        const uint8_t c = iHost.Ptr()[i];
        if (!(Ascii::IsAlphabetic(c) || Ascii::IsDigit(c) || c == '-' || c == '.' || c == '_')) {
            THROW(UriError);
        }
    }

    const uint32_t pathBytes = iPath.Bytes();
    const uint8_t* path = iPath.Ptr();
    if (pathBytes == 0 || path[0] != '/') {
        THROW(UriError);
    }
    for (uint32_t i = 0; i < pathBytes; i++) {
        const uint8_t c = path[i];
        if (c == '%') {
            if (!IsEscaped(iPath, i)) {
                THROW(UriError);
            }
            i += 2;
        }
        else if (!(Ascii::IsAlphabetic(c) || Ascii::IsDigit(c) || strchr("!$&'()*+,-./:;=@_~", c) != nullptr)) {
            // strchr finds the terminator for 0, but escaping never leaves a 0 in the path
            THROW(UriError);
        }
    }
}

// Resolving

bool Uri::IsScheme(const Brx& aText)
{
    const uint32_t bytes = aText.Bytes();
    if (bytes == 0 || !Ascii::IsAlphabetic(aText.Ptr()[0])) {
        return false;
    }
    for (uint32_t i = 1; i < bytes; i++) {
        const uint8_t c = aText.Ptr()[i];
        if (!(Ascii::IsAlphabetic(c) || Ascii::IsDigit(c) || c == '+' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

// Turns backslashes into '/' across the whole text, its query included.
void Uri::CopyWithSlashes(Bwx& aDst, const Brx& aSrc)
{
    aDst.SetBytes(0);
    AppendChecked(aDst, aSrc);
    for (uint32_t i = 0; i < aDst.Bytes(); i++) {
        if (aDst.Ptr()[i] == '\\') {
            aDst.At(i) = '/';
        }
    }
}

void Uri::AppendChecked(Bwx& aDst, const Brx& aText)
{
    // Text that does not fit raises UriError, so a cut-off URI is not parsed.
    if (!aDst.TryAppend(aText)) {
        THROW(UriError);
    }
}

// Tries the forms in order: "//host/path", a reference with its own scheme, one from the root,
// then a relative path. The order matters because a leading "//" also starts with '/'.
void Uri::Resolve(const Brx& aBaseUri, const Brx& aRelativeUri)
{
    // Description values are often indented or broken across lines.
    const Brn relative = aRelativeUri.Bytes() == 0 ? Brn(Brx::Empty()) : Trim(aRelativeUri.Ptr(), aRelativeUri.Bytes());
    if (relative.Bytes() == 0) {
        THROW(UriError);
    }
    CopyWithSlashes(iRelative, relative);
    const uint8_t* ref = iRelative.Ptr();
    const uint32_t refBytes = iRelative.Bytes();

    if (refBytes >= 2 && ref[0] == '/' && ref[1] == '/') {
        ParseBase(aBaseUri);
        // iBase can be reused at once, since ParseBase left the views pointing into iAbsoluteUri.
        // The parts wanted must be copied into iBase before Parse, which clears those views.
        iBase.SetBytes(0);
        AppendChecked(iBase, iScheme);
        AppendChecked(iBase, Brn(":"));
        AppendChecked(iBase, iRelative);
        Parse(iBase);
        return;
    }

    const uint32_t colon = IndexOf(ref, refBytes, ':');
    // A ':' alone does not make a scheme: in "a/b:c" the text before it holds a '/', so the
    // reference is relative. With a scheme the base is not even parsed.
    if (colon < refBytes && IsScheme(Brn(ref, colon))) {
        Parse(iRelative);
        return;
    }

    ParseBase(aBaseUri);
    iBase.SetBytes(0);
    AppendChecked(iBase, iScheme);
    AppendChecked(iBase, kSchemeSeparator);
    AppendChecked(iBase, iHostAndPort);
    if (ref[0] == '/') {
        AppendChecked(iBase, iRelative);
        Parse(iBase);
        return;
    }

    // A relative path: the whole base path counts as a directory.
    uint32_t pos = 0;
    uint32_t parents = 0;
    // Consumes leading "." and ".." segments, counting the latter. The first ordinary segment ends
    // the loop, so dots further on, as in "a/../b", stay in the text. Other names that start with
    // a dot are refused.
    while (pos < refBytes) {
        const uint32_t segBytes = IndexOf(ref + pos, refBytes - pos, '/');
        const uint8_t* seg = ref + pos;
        if (segBytes == 0) {
            pos++;
        }
        else if (segBytes == 1 && seg[0] == '.') {
            pos += segBytes + (pos + segBytes < refBytes ? 1 : 0);
        }
        else if (segBytes == 2 && seg[0] == '.' && seg[1] == '.') {
            if (++parents > kMaxParentSegments) {
                THROW(UriError);
            }
            pos += segBytes + (pos + segBytes < refBytes ? 1 : 0);
        }
        else if (seg[0] == '.') {
            THROW(UriError);
        }
        else {
            break;
        }
    }

    const uint32_t pathStart = iBase.Bytes();
    // iPath leaves out the base's query and fragment, and always holds at least '/', so the last
    // byte can be read.
    AppendChecked(iBase, iPath);
    if (iBase.Ptr()[iBase.Bytes() - 1] != '/') {
        AppendChecked(iBase, Brn("/"));
    }
    uint32_t end = iBase.Bytes(); // one past the directory's trailing '/'
    for (uint32_t i = 0; i < parents && end - pathStart > 1; i++) {
        uint32_t slash = end - 2;
        while (slash > pathStart && iBase.Ptr()[slash] != '/') {
            slash--;
        }
        end = slash + 1;
    }
    iBase.SetBytes(end);
    AppendChecked(iBase, Brn(ref + pos, refBytes - pos));
    Parse(iBase);
}

void Uri::ParseBase(const Brx& aBaseUri)
{
    CopyWithSlashes(iBase, aBaseUri);
    Parse(iBase);
}

// Empty views rather than stale ones, so that no part outlasts the text it pointed into; a port of
// -1 means none was given.
void Uri::ClearViews()
{
    iScheme.Set(Brx::Empty());
    iHost.Set(Brx::Empty());
    iHostAndPort.Set(Brx::Empty());
    iPath.Set(Brx::Empty());
    iQuery.Set(Brx::Empty());
    iPathAndQuery.Set(Brx::Empty());
    iFragment.Set(Brx::Empty());
    iPort = -1;
}
