/*
 * Holds a URI given either whole or as a base plus a relative one, and offers its parts for
 * reading. The text sits in fixed-size buffers, and the part views share it instead of owning
 * copies. Reading a part just returns a member, so no parsing happens then.
 */
#ifndef HEADER_QUINTARA_URI
#define HEADER_QUINTARA_URI

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>

#include <stdint.h>

namespace Quintara {

class IWriter;

// One absolute URI, normalised and percent-escaped, with views of its parts.
// The views point into the normalised text and stay valid until the next
// Replace or Clear.
class KELVO_EXPORT Uri
{
public:
    // Sizes three buffers per object, 3 x 1024 = 3072 bytes. Escaping turns one byte into three,
    // so 341 escaped bytes (1023) already nearly fill one.
    static constexpr uint32_t kMaxUriBytes = 1024;
    static constexpr uint32_t kMaxParentSegments = 50;
public:
    Uri();
    explicit Uri(const Brx& aAbsoluteUri);
    Uri(const Brx& aBaseUri, const Brx& aRelativeUri);
    void Replace(const Brx& aAbsoluteUri);
    void Replace(const Brx& aBaseUri, const Brx& aRelativeUri);
    void Clear();

    // A reference to the member, so a later Replace shows through it; copy the bytes to keep them.
    const Brx& AbsoluteUri() const { return iAbsoluteUri; }
    const Brx& Scheme() const { return iScheme; }
    const Brx& Host() const { return iHost; }
    int32_t Port() const { return iPort; }
    const Brx& HostAndPort() const { return iHostAndPort; }
    const Brx& Path() const { return iPath; }
    const Brx& Query() const { return iQuery; }
    const Brx& PathAndQuery() const { return iPathAndQuery; }
    const Brx& Fragment() const { return iFragment; }

    static void Escape(Bwx& aDst, const Brx& aSrc);
    static void Escape(IWriter& aWriter, const Brx& aSrc);
    static void Unescape(Bwx& aDst, const Brx& aSrc);
    // Needs the buffer and an index because an escape such as %2F spans three bytes.
    static bool IsEscaped(const Brx& aBuffer, uint32_t aIndex);
    static bool IsUnreserved(uint8_t aValue);
    static bool IsExcluded(uint8_t aValue);
private:
    void Parse(const Brx& aText);
    void ParseBase(const Brx& aBaseUri);
    void Resolve(const Brx& aBaseUri, const Brx& aRelativeUri);
    void Validate() const;
    void ClearViews();
    static uint32_t EscapedBytes(const Brx& aText);
    static void CopyWithSlashes(Bwx& aDst, const Brx& aSrc);
    static bool IsScheme(const Brx& aText);
    static void AppendChecked(Bwx& aDst, const Brx& aText);
private:
    Bws<kMaxUriBytes> iAbsoluteUri;
    Bws<kMaxUriBytes> iBase;
    Bws<kMaxUriBytes> iRelative;
    Brn iScheme;
    Brn iHost;
    Brn iHostAndPort;
    Brn iPath;
    Brn iQuery;
    Brn iPathAndQuery;
    Brn iFragment;
    // Signed 32 bits hold 65535, which int16_t could not.
    int32_t iPort;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_URI
