#include <Quintara/Converter.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>

#include <stdint.h>
#include <string.h>

using namespace Quintara;

static const uint32_t kBase64BlockBytes = 256;             // input bytes per block
static const uint32_t kBase64ScratchBytes = 1024;          // output characters per block, ample for 256 bytes
static const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const uint8_t kBase64First = '+';
static const uint8_t kBase64Last = 'z';
static const uint8_t kBase64Skip = 0xff;
static const uint32_t kMaxCodePoint = 0x10ffff;
static const uint32_t kSurrogateFirst = 0xd800;
static const uint32_t kSurrogateLast = 0xdfff;

// '+' .. 'z': the 6-bit value, or kBase64Skip for characters outside the alphabet.
static const uint8_t kBase64Decode[kBase64Last - kBase64First + 1] = {
    62,   0xff, 0xff, 0xff, 63,                                             // + , - . /
    52,   53,   54,   55,   56,   57,   58,   59,   60,   61,               // 0-9
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,                               // : ; < = > ? @
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,
    13,   14,   15,   16,   17,   18,   19,   20,   21,   22,   23,   24,   25, // A-Z
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff,                                     // [ \ ] ^ _ `
    26,   27,   28,   29,   30,   31,   32,   33,   34,   35,   36,   37,   38,
    39,   40,   41,   42,   43,   44,   45,   46,   47,   48,   49,   50,   51, // a-z
};
static_assert(sizeof(kBase64Decode) == 80, "decode table covers '+' to 'z'");

struct XmlEntity
{
    const char* iName; // without the '&'
    uint32_t iBytes;
    uint8_t iValue;
};

static const XmlEntity kXmlEntities[] = {
    { "lt;", 3, '<' },
    { "gt;", 3, '>' },
    { "amp;", 4, '&' },
    { "apos;", 5, '\'' },
    { "quot;", 5, '"' },
};

static const Brn kEscapeQuot("&quot;");
static const Brn kEscapeAmp("&amp;");
static const Brn kEscapeApos("&apos;");
static const Brn kEscapeLt("&lt;");
static const Brn kEscapeGt("&gt;");
static const Brn kLf("\n");

static const Brx* XmlEscapeOf(uint8_t aValue)
{
    switch (aValue) {
    case '"':
        return &kEscapeQuot;
    case '&':
        return &kEscapeAmp;
    case '\'':
        return &kEscapeApos;
    case '<':
        return &kEscapeLt;
    case '>':
        return &kEscapeGt;
    default:
        return nullptr;
    }
}

static bool IsContinuation(uint8_t aValue)
{
    return aValue >= 0x80 && aValue <= 0xbf;
}

static uint32_t EncodeUtf8(uint32_t aCodePoint, uint8_t* aOut)
{
    if (aCodePoint < 0x80) {
        aOut[0] = (uint8_t)aCodePoint;
        return 1;
    }
    uint32_t bytes;
    uint8_t lead;
    if (aCodePoint < 0x800) {
        bytes = 2;
        lead = 0xc0;
    }
    else if (aCodePoint < 0x10000) {
        bytes = 3;
        lead = 0xe0;
    }
    else if (aCodePoint < 0x200000) {
        bytes = 4;
        lead = 0xf0;
    }
    else if (aCodePoint < 0x4000000) {
        bytes = 5;
        lead = 0xf8;
    }
    else {
        bytes = 6;
        lead = 0xfc;
    }
    for (uint32_t i = bytes - 1; i > 0; i--) {
        aOut[i] = (uint8_t)(0x80 | (aCodePoint & 0x3f));
        aCodePoint >>= 6;
    }
    aOut[0] = (uint8_t)(lead | aCodePoint);
    return bytes;
}

void Converter::ToBase64(IWriter& aWriter, const Brx& aValue)
{
    const uint32_t bytes = aValue.Bytes();
    if (bytes == 0) {
        return;
    }
    const uint8_t* in = aValue.Ptr();
    uint8_t out[kBase64ScratchBytes];
    uint32_t group = 0; // bytes of the current 3-byte group already taken
    uint32_t carry = 0; // bits left over from the previous byte, in place for the next character
    for (uint32_t offset = 0; offset < bytes;) {
        const uint32_t block = (bytes - offset < kBase64BlockBytes) ? bytes - offset : kBase64BlockBytes;
        uint32_t j = 0;
        for (uint32_t i = 0; i < block; i++) {
            const uint8_t b = in[offset + i];
            switch (group) {
            case 0:
                out[j++] = (uint8_t)kBase64Alphabet[b >> 2];
                carry = (b & 0x03) << 4;
                group = 1;
                break;
            case 1:
                out[j++] = (uint8_t)kBase64Alphabet[carry | (b >> 4)];
                carry = (b & 0x0f) << 2;
                group = 2;
                break;
            default:
                out[j++] = (uint8_t)kBase64Alphabet[carry | (b >> 6)];
                out[j++] = (uint8_t)kBase64Alphabet[b & 0x3f];
                group = 0;
                break;
            }
        }
        aWriter.Write(Brn(out, j));
        offset += block;
    }
    if (group != 0) {
        out[0] = (uint8_t)kBase64Alphabet[carry];
        out[1] = '=';
        out[2] = '=';
        aWriter.Write(Brn(out, group == 1 ? 3 : 2));
    }
}

void Converter::FromBase64(Bwx& aValue)
{
    const uint32_t bytes = aValue.Bytes();
    if (bytes == 0) {
        return;
    }
    // The output never overtakes the input (4 characters give 3 bytes), so in place is safe.
    uint8_t* p = const_cast<uint8_t*>(aValue.Ptr());
    uint32_t w = 0;
    uint32_t group = 0;
    uint32_t partial = 0;
    for (uint32_t r = 0; r < bytes; r++) {
        const uint8_t c = p[r];
        if (c < kBase64First || c > kBase64Last) {
            continue;
        }
        const uint32_t v = kBase64Decode[c - kBase64First];
        if (v == kBase64Skip) {
            continue;
        }
        switch (group) {
        case 0:
            partial = v << 2;
            group = 1;
            break;
        case 1:
            p[w++] = (uint8_t)(partial | (v >> 4));
            partial = (v & 0x0f) << 4;
            group = 2;
            break;
        case 2:
            p[w++] = (uint8_t)(partial | (v >> 2));
            partial = (v & 0x03) << 6;
            group = 3;
            break;
        default:
            p[w++] = (uint8_t)(partial | v);
            group = 0;
            break;
        }
    }
    aValue.SetBytes(w);
}

void Converter::ToXmlEscaped(IWriter& aWriter, const Brx& aValue)
{
    const uint32_t bytes = aValue.Bytes();
    if (bytes == 0) {
        return;
    }
    const uint8_t* p = aValue.Ptr();
    uint32_t runStart = 0;      // bytes [runStart, i) go out unchanged
    uint32_t continuations = 0; // still expected in the current UTF-8 sequence
    bool afterCr = false;
    for (uint32_t i = 0; i < bytes; i++) {
        const uint8_t c = p[i];
        if (continuations > 0) {
            if (IsContinuation(c)) {
                continuations--;
                continue;
            }
            // A broken sequence ends here; this byte is escaped like any other.
            continuations = 0;
        }
        uint32_t length;
        if (Utf8SequenceLength(c, length)) {
            continuations = length - 1;
            afterCr = false;
            continue;
        }
        const Brx* replacement = nullptr;
        if (c == '\r') {
            replacement = &kLf;
        }
        else if (c == '\n' && afterCr) {
            replacement = &Brx::Empty();
        }
        else {
            replacement = XmlEscapeOf(c);
        }
        afterCr = (c == '\r');
        if (replacement != nullptr) {
            if (i > runStart) {
                aWriter.Write(Brn(p + runStart, i - runStart));
            }
            if (replacement->Bytes() > 0) {
                aWriter.Write(*replacement);
            }
            runStart = i + 1;
        }
    }
    if (bytes > runStart) {
        aWriter.Write(Brn(p + runStart, bytes - runStart));
    }
}

void Converter::ToXmlEscaped(IWriter& aWriter, uint8_t aValue)
{
    const Brx* replacement = XmlEscapeOf(aValue);
    if (replacement != nullptr) {
        aWriter.Write(*replacement);
    }
    else {
        aWriter.Write(aValue);
    }
}

void Converter::FromXmlEscaped(Bwx& aValue)
{
    const uint32_t bytes = aValue.Bytes();
    if (bytes == 0) {
        return;
    }
    // Only '&' starts a reference, and no reference is shorter than what it
    // decodes to, so the write index never passes the read index. UTF-8
    // sequences need no special care: their bytes are copied either way.
    uint8_t* p = const_cast<uint8_t*>(aValue.Ptr());
    uint32_t r = 0;
    uint32_t w = 0;
    while (r < bytes) {
        const uint8_t c = p[r];
        if (c != '&') {
            p[w++] = c;
            r++;
            continue;
        }
        const uint32_t rest = bytes - r;
        if (rest >= 2 && p[r + 1] == '#') {
            const bool hex = rest >= 3 && p[r + 2] == 'x';
            const uint32_t start = r + (hex ? 3 : 2);
            uint32_t end = start;
            while (end < bytes && (hex ? Ascii::IsHex(p[end]) : Ascii::IsDigit(p[end]))) {
                end++;
            }
            if (end == bytes) {
                // Cut off before its ';': nothing is written.
                r = bytes;
                break;
            }
            if (p[end] != ';' || end == start) {
                aValue.SetBytes(w);
                THROW(AsciiError);
            }
            uint32_t value = 0;
            for (uint32_t i = start; i < end && value <= kMaxCodePoint; i++) {
                value = value * (hex ? 16 : 10) + Ascii::HexValue(p[i]);
            }
            if (value == 0 || value > kMaxCodePoint || (value >= kSurrogateFirst && value <= kSurrogateLast)) {
                aValue.SetBytes(w);
                THROW(AsciiError);
            }
            w += EncodeUtf8(value, p + w);
            r = end + 1;
            continue;
        }
        bool decoded = false;
        for (const XmlEntity& entity : kXmlEntities) {
            if (rest - 1 >= entity.iBytes && memcmp(p + r + 1, entity.iName, entity.iBytes) == 0) {
                p[w++] = entity.iValue;
                r += 1 + entity.iBytes;
                decoded = true;
                break;
            }
        }
        if (!decoded) {
            p[w++] = c;
            r++;
        }
    }
    aValue.SetBytes(w);
}

void Converter::ToUtf8(uint32_t aCodePoint, Bwx& aUtf8)
{
    uint8_t bytes[kMaxUtf8Bytes];
    const uint32_t n = EncodeUtf8(aCodePoint, bytes);
    aUtf8.Replace(bytes, n);
}

void Converter::ToUtf8(uint32_t aCodePoint, IWriter& aWriter)
{
    Bws<kMaxUtf8Bytes> utf8;
    ToUtf8(aCodePoint, utf8);
    aWriter.Write(utf8);
}

bool Converter::Utf8SequenceLength(uint8_t aLeadByte, uint32_t& aLength)
{
    if (aLeadByte < 0xc0) {
        return false;
    }
    if (aLeadByte >= 0xf0) {
        aLength = 4;
    }
    else if (aLeadByte >= 0xe0) {
        aLength = 3;
    }
    else {
        aLength = 2;
    }
    return true;
}

// The reads go through Brx::At, which asserts an index past the end; the first
// assertion also keeps aOffset + n from wrapping.
static uint64_t ReadBe(const Brx& aBuffer, uint32_t aOffset, uint32_t aBytes)
{
    ASSERT(aOffset <= UINT32_MAX - (aBytes - 1));
    uint64_t value = 0;
    for (uint32_t i = 0; i < aBytes; i++) {
        value = (value << 8) | aBuffer.At(aOffset + i);
    }
    return value;
}

static uint64_t ReadLe(const Brx& aBuffer, uint32_t aOffset, uint32_t aBytes)
{
    ASSERT(aOffset <= UINT32_MAX - (aBytes - 1));
    uint64_t value = 0;
    for (uint32_t i = aBytes; i > 0; i--) {
        value = (value << 8) | aBuffer.At(aOffset + i - 1);
    }
    return value;
}

uint64_t Converter::BeUint64At(const Brx& aBuffer, uint32_t aOffset)
{
    return ReadBe(aBuffer, aOffset, 8);
}

uint32_t Converter::BeUint32At(const Brx& aBuffer, uint32_t aOffset)
{
    return (uint32_t)ReadBe(aBuffer, aOffset, 4);
}

uint16_t Converter::BeUint16At(const Brx& aBuffer, uint32_t aOffset)
{
    return (uint16_t)ReadBe(aBuffer, aOffset, 2);
}

uint32_t Converter::LeUint32At(const Brx& aBuffer, uint32_t aOffset)
{
    return (uint32_t)ReadLe(aBuffer, aOffset, 4);
}

uint16_t Converter::LeUint16At(const Brx& aBuffer, uint32_t aOffset)
{
    return (uint16_t)ReadLe(aBuffer, aOffset, 2);
}
