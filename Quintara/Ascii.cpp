/*
 * Converts between numbers and single-byte text, and searches, trims and compares buffers byte by
 * byte. The integer decimal writers reduce their value to an unsigned magnitude and a sign flag
 * for AppendUnsigned, while the hex writers cut the value into nibbles for HexDigit. The parsers
 * run Trim first, then a digit loop that throws AsciiError on empty text or a foreign character.
 * No state is kept between calls. The Append functions need a Bwx that already has room, because
 * Bwx::Append asserts and does not grow the buffer.
 */
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>

#include <stdint.h>

using namespace Quintara;

// Scratch sizes of the decimal forms (the int32 form includes its '-').
static const uint32_t kUint32Digits = 10;
static const uint32_t kUint64Digits = 20;

// Digits of aValue, least significant first, into aDigits; returns their count.
static uint32_t ReverseDigits(uint64_t aValue, uint8_t* aDigits)
{
    uint32_t n = 0;
    // The test comes after the first digit, so 0 still yields one '0'. For 305 the loop stores
    // '5', '0', '3' and returns 3.
    do {
        aDigits[n++] = (uint8_t)('0' + aValue % 10);
        aValue /= 10;
    } while (aValue != 0);
    return n;
}

// Magnitude and sign arrive separately, so one routine serves both integer widths: 305 with
// aNegative set appends "-305" and returns 4.
static uint32_t AppendUnsigned(Bwx& aBuffer, uint64_t aValue, bool aNegative)
{
    uint8_t digits[kUint64Digits];
    // One byte more than the longest digit run, for the sign.
    uint8_t text[kUint64Digits + 1];
    const uint32_t count = ReverseDigits(aValue, digits);
    uint32_t n = 0;
    if (aNegative) {
        text[n++] = '-';
    }
    for (uint32_t i = count; i > 0; i--) {
        text[n++] = digits[i - 1];
    }
    // The number goes in with a single Append, whose room check comes before its copy, so a number
    // is not left half written.
    aBuffer.Append(text, n);
    return n;
}

// At least one digit and nothing else. Counted unsigned, so that the wrap of an
// overlong number is defined.
template <class TUnsigned>
static TUnsigned ParseDigits(const uint8_t* aPtr, uint32_t aBytes)
{
    // Reached for blank input and also for a lone "-", whose sign ParseSigned has already skipped.
    if (aBytes == 0) {
        THROW(AsciiError);
    }
    TUnsigned value = 0;
    for (uint32_t i = 0; i < aBytes; i++) {
        if (!Ascii::IsDigit(aPtr[i])) {
            THROW(AsciiError);
        }
        // With uint32_t, "4294967297" wraps to 1 and raises no error.
        value = value * 10 + (TUnsigned)(aPtr[i] - '0');
    }
    return value;
}

// Digits after an optional '-', in text already trimmed.
template <class TSigned, class TUnsigned>
static TSigned ParseSigned(const Brn& aText)
{
    // A '+' is not taken as a sign; it reaches ParseDigits, which throws on it.
    const bool negative = (aText.Bytes() > 0 && aText.Ptr()[0] == '-');
    const uint32_t sign = negative ? 1 : 0;
    const TUnsigned value = ParseDigits<TUnsigned>(aText.Ptr() + sign, aText.Bytes() - sign);
    // The negation is done in the unsigned type, where wrapping is defined: "-5" gives 4294967291,
    // which is -5 as int32_t. "-2147483648" works the same way although its magnitude does not fit
    // int32_t.
    return (TSigned)(negative ? (TUnsigned)0 - value : value);
}

uint8_t Ascii::HexDigit(uint32_t aValue)
{
    if (aValue > 15) {
        THROW(AsciiError);
    }
    // Letters come out in lower case, so 11 gives 'b'. HexValue reads both cases.
    return (uint8_t)(aValue < 10 ? '0' + aValue : 'a' + aValue - 10);
}

uint32_t Ascii::HexValue(uint8_t aChar)
{
    if (IsDigit(aChar)) {
        return aChar - '0';
    }
    if (aChar >= 'a' && aChar <= 'f') {
        return aChar - 'a' + 10;
    }
    if (aChar >= 'A' && aChar <= 'F') {
        return aChar - 'A' + 10;
    }
    THROW(AsciiError);
}

uint8_t Ascii::DecDigit(uint32_t aValue)
{
    if (aValue > 9) {
        THROW(AsciiError);
    }
    return (uint8_t)('0' + aValue);
}

uint32_t Ascii::DecValue(uint8_t aChar)
{
    if (!IsDigit(aChar)) {
        THROW(AsciiError);
    }
    return aChar - '0';
}

bool Ascii::CaseInsensitiveEquals(const Brx& aA, const Brx& aB)
{
    const uint32_t bytes = aA.Bytes();
    if (bytes != aB.Bytes()) {
        return false;
    }
    // Two empty buffers match before either pointer is fetched.
    if (bytes == 0) {
        return true;
    }
    const uint8_t* a = aA.Ptr();
    const uint8_t* b = aB.Ptr();
    for (uint32_t i = 0; i < bytes; i++) {
        if (!CaseInsensitiveEquals(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

bool Ascii::ContainsWhitespace(const Brx& aBuffer)
{
    const uint32_t bytes = aBuffer.Bytes();
    const uint8_t* p = aBuffer.Ptr();
    for (uint32_t i = 0; i < bytes; i++) {
        if (IsWhitespace(p[i])) {
            return true;
        }
    }
    return false;
}

bool Ascii::Contains(const Brx& aBuffer, uint8_t aValue)
{
    // IndexOf reports a miss as the length, which no valid index can equal. For an empty buffer
    // both sides are 0, so the result is false.
    return IndexOf(aBuffer, aValue) != aBuffer.Bytes();
}

bool Ascii::Contains(const Brx& aText, const Brx& aNeedle)
{
    const uint32_t needle = aNeedle.Bytes();
    const uint32_t text = aText.Bytes();
    // The length test also guards the unsigned subtraction in the loop bound: a 5-byte needle in a
    // 3-byte text would wrap it to a huge count.
    if (needle == 0 || needle > text) {
        return false;
    }
    const uint8_t* t = aText.Ptr();
    const uint8_t* n = aNeedle.Ptr();
    // The bound is inclusive so that a needle at the very end is found: 5 bytes of text and a
    // needle of 2 give positions 0 to 3.
    for (uint32_t pos = 0; pos <= text - needle; pos++) {
        // C text comparison: a 0 byte in both at the same place ends it as equal.
        bool equal = true;
        for (uint32_t j = 0; j < needle; j++) {
            const uint8_t a = t[pos + j];
            if (a != n[j]) {
                equal = false;
                break;
            }
            if (a == 0) {
                break;
            }
        }
        if (equal) {
            return true;
        }
    }
    return false;
}

// Returns the first match, or the buffer's length when there is none, so callers must compare with
// Bytes() before using the result as an index.
uint32_t Ascii::IndexOf(const Brx& aBuffer, uint8_t aValue)
{
    const uint32_t bytes = aBuffer.Bytes();
    const uint8_t* p = aBuffer.Ptr();
    for (uint32_t i = 0; i < bytes; i++) {
        if (p[i] == aValue) {
            return i;
        }
    }
    return bytes;
}

void Ascii::Substitute(Bwx& aBuffer, uint8_t aFrom, uint8_t aTo)
{
    const uint32_t bytes = aBuffer.Bytes();
    for (uint32_t i = 0; i < bytes; i++) {
        uint8_t& b = aBuffer.At(i);
        if (b == aFrom) {
            b = aTo;
        }
    }
}

Brn Ascii::Trim(const Brx& aBuffer)
{
    const uint32_t bytes = aBuffer.Bytes();
    if (bytes == 0) {
        return Brn(Brx::Empty());
    }
    const uint8_t* p = aBuffer.Ptr();
    uint32_t start = 0;
    while (start < bytes && IsWhitespace(p[start])) {
        start++;
    }
    // Blank text has to leave here, because the backward loop below has no lower bound and relies
    // on a non-blank byte to stop it.
    if (start == bytes) {
        return Brn(Brx::Empty());
    }
    uint32_t end = bytes;
    while (IsWhitespace(p[end - 1])) {
        end--;
    }
    return Brn(p + start, end - start);
}

int32_t Ascii::Int(const Brx& aBuffer)
{
    return ParseSigned<int32_t, uint32_t>(Trim(aBuffer));
}

uint32_t Ascii::Uint(const Brx& aBuffer)
{
    const Brn text = Trim(aBuffer);
    return ParseDigits<uint32_t>(text.Ptr(), text.Bytes());
}

int64_t Ascii::Int64(const Brx& aBuffer)
{
    return ParseSigned<int64_t, uint64_t>(Trim(aBuffer));
}

uint64_t Ascii::Uint64(const Brx& aBuffer)
{
    const Brn text = Trim(aBuffer);
    return ParseDigits<uint64_t>(text.Ptr(), text.Bytes());
}

uint32_t Ascii::UintHex(const Brx& aBuffer)
{
    Brn text = Trim(aBuffer);
    const uint32_t bytes = text.Bytes();
    if (bytes == 0) {
        THROW(AsciiError);
    }
    // Eight digits fill 32 bits, so the shift below loses nothing. Leading zeros count towards the
    // limit: "000000001" throws.
    if (bytes > kMaxUintHexStringBytes) {
        THROW(AsciiError);
    }
    const uint8_t* p = text.Ptr();
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; i++) {
        // A "0x" prefix fails here on its 'x', so text written with AppendHexPrefix must lose the
        // prefix before it is parsed.
        if (!IsHex(p[i])) {
            THROW(AsciiError);
        }
        // "1f" goes from 1 to 0x10 | 0xf, which is 31.
        value = (value << 4) | HexValue(p[i]);
    }
    return value;
}

uint32_t Ascii::AppendDec(Bwx& aBuffer, int32_t aValue)
{
    const bool negative = aValue < 0;
    // Subtracting in unsigned arithmetic covers -2147483648, whose positive counterpart does not
    // exist in int32_t: the result is 2147483648.
    const uint32_t magnitude = negative ? 0u - (uint32_t)aValue : (uint32_t)aValue;
    return AppendUnsigned(aBuffer, magnitude, negative);
}

uint32_t Ascii::AppendDec(Bwx& aBuffer, uint32_t aValue)
{
    return AppendUnsigned(aBuffer, aValue, false);
}

uint32_t Ascii::AppendDec(Bwx& aBuffer, int64_t aValue)
{
    const bool negative = aValue < 0;
    const uint64_t magnitude = negative ? 0ull - (uint64_t)aValue : (uint64_t)aValue;
    return AppendUnsigned(aBuffer, magnitude, negative);
}

uint32_t Ascii::AppendDec(Bwx& aBuffer, uint64_t aValue)
{
    return AppendUnsigned(aBuffer, aValue, false);
}

uint32_t Ascii::AppendDec(Bwx& aBuffer, bool aValue)
{
    aBuffer.Append((uint8_t)(aValue ? '1' : '0'));
    return 1;
}

uint32_t Ascii::AppendHex(Bwx& aBuffer, uint32_t aValue)
{
    uint8_t text[8];
    for (uint32_t i = 0; i < 8; i++) {
        // The highest nibble comes first, with shifts running from 28 down to 0, so 0x1f gives
        // "0000001f".
        text[i] = HexDigit((aValue >> (28 - 4 * i)) & 0xf);
    }
    aBuffer.Append(text, 8);
    return 8;
}

uint32_t Ascii::AppendHex(Bwx& aBuffer, uint8_t aValue)
{
    uint8_t text[2] = { HexDigit(aValue >> 4), HexDigit(aValue & 0xf) };
    aBuffer.Append(text, 2);
    return 2;
}

uint32_t Ascii::AppendHexTrimmed(Bwx& aBuffer, uint32_t aValue)
{
    uint32_t digits = 8;
    // The lower limit of one digit makes 0 come out as "0". For 0x1f the loop stops at 2, since
    // shifting by 4 leaves 1, and the text is "1f".
    while (digits > 1 && (aValue >> (4 * (digits - 1))) == 0) {
        digits--;
    }
    uint8_t text[8];
    for (uint32_t i = 0; i < digits; i++) {
        text[i] = HexDigit((aValue >> (4 * (digits - 1 - i))) & 0xf);
    }
    aBuffer.Append(text, digits);
    return digits;
}

uint32_t Ascii::AppendHexPrefix(Bwx& aBuffer)
{
    aBuffer.Append("0x");
    return 2;
}

uint32_t Ascii::AppendHexBytes(Bwx& aBuffer, const Brx& aBytes)
{
    const uint32_t bytes = aBytes.Bytes();
    uint32_t n = 0;
    // The bytes 0x01 and 0xab become "0x01 0xab" and the result is 9. The pieces are appended one
    // by one, so running out of room asserts after earlier pieces are already in the buffer.
    for (uint32_t i = 0; i < bytes; i++) {
        if (i > 0) {
            aBuffer.Append((uint8_t)' ');
            n++;
        }
        n += AppendHexPrefix(aBuffer);
        n += AppendHex(aBuffer, aBytes.At(i));
    }
    return n;
}

void Ascii::WriteDec(IWriter& aWriter, uint32_t aValue)
{
    Bws<kUint32Digits> text;
    (void)AppendDec(text, aValue);
    aWriter.Write(text);
}

void Ascii::WriteDec(IWriter& aWriter, int32_t aValue)
{
    // The extra byte is for the sign: "-2147483648" has 11 characters.
    Bws<kUint32Digits + 1> text;
    (void)AppendDec(text, aValue);
    aWriter.Write(text);
}
