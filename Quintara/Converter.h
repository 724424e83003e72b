#ifndef HEADER_QUINTARA_CONVERTER
#define HEADER_QUINTARA_CONVERTER

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>

#include <stdint.h>

namespace Quintara {

class IWriter;

// Wire encodings of argument and evented values: Base64, XML escaping, UTF-8
// and fixed-width integer reads. Encoders stream to a writer; decoders work
// in place.
class KELVO_EXPORT Converter
{
public:
    static constexpr uint32_t kMaxUtf8Bytes = 6;
public:
    static void ToBase64(IWriter& aWriter, const Brx& aValue);
    // Characters outside the alphabet are skipped; the bits of an incomplete
    // final group are dropped.
    static void FromBase64(Bwx& aValue);
    // Escapes the five XML characters and turns CR LF and lone CR into LF.
    static void ToXmlEscaped(IWriter& aWriter, const Brx& aValue);
    static void ToXmlEscaped(IWriter& aWriter, uint8_t aValue);
    // Raises AsciiError for a malformed numeric reference.
    static void FromXmlEscaped(Bwx& aValue);
    static void ToUtf8(uint32_t aCodePoint, Bwx& aUtf8);
    static void ToUtf8(uint32_t aCodePoint, IWriter& aWriter);
    static bool Utf8SequenceLength(uint8_t aLeadByte, uint32_t& aLength);
    static uint64_t BeUint64At(const Brx& aBuffer, uint32_t aOffset);
    static uint32_t BeUint32At(const Brx& aBuffer, uint32_t aOffset);
    static uint16_t BeUint16At(const Brx& aBuffer, uint32_t aOffset);
    static uint32_t LeUint32At(const Brx& aBuffer, uint32_t aOffset);
    static uint16_t LeUint16At(const Brx& aBuffer, uint32_t aOffset);
    static uint16_t Swap16(uint16_t aValue) { return (uint16_t)((aValue << 8) | (aValue >> 8)); }
};

} // namespace Quintara

#endif // HEADER_QUINTARA_CONVERTER
