/*
 * Declares static helpers that classify, compare, parse and format single-byte text, with no
 * object or shared state behind them. The byte predicates are inline and the buffer functions
 * build on them, so a change to IsDigit or IsWhitespace also changes what the parsers accept.
 * Parsing failures arrive as AsciiError exceptions. Formatting appends to a buffer supplied by the
 * caller or writes to an IWriter.
 */
#ifndef HEADER_QUINTARA_ASCII
#define HEADER_QUINTARA_ASCII

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>

#include <stdint.h>

namespace Quintara {

// A forward declaration is enough, since IWriter is named here only in reference parameters.
class IWriter;

// Single-byte text rules of every protocol: no locale, only the 26 ASCII
// letters have a case, and whitespace is any byte up to 32.
class KELVO_EXPORT Ascii
{
public:
    static constexpr uint8_t kAsciiSp = ' ';
    static constexpr uint8_t kAsciiHt = '\t';
    static constexpr uint8_t kAsciiCr = '\r';
    static constexpr uint8_t kAsciiLf = '\n';
    // Longest decimal texts, without a terminator: "4294967295" has 10 characters, "-2147483648"
    // has 11, and "18446744073709551615" and "-9223372036854775808" have 20 each.
    static constexpr uint32_t kMaxUintStringBytes = 10;
    static constexpr uint32_t kMaxIntStringBytes = 11;
    static constexpr uint32_t kMaxUint64StringBytes = 20;
    static constexpr uint32_t kMaxInt64StringBytes = 20;
    // UintHex rejects trimmed text longer than this, which keeps its result within 32 bits.
    static constexpr uint32_t kMaxUintHexStringBytes = 8;
public:
    static bool IsHex(uint8_t aValue) { return IsDigit(aValue) || (aValue >= 'A' && aValue <= 'F') || (aValue >= 'a' && aValue <= 'f'); }
    static bool IsDigit(uint8_t aValue) { return aValue >= '0' && aValue <= '9'; }
    // A 0 byte and the control characters count too, so Trim also strips a trailing terminator.
    // 127 and the bytes above it do not count.
    static bool IsWhitespace(uint8_t aValue) { return aValue <= ' '; }
    static bool IsLineEnding(uint8_t aValue) { return aValue == kAsciiCr || aValue == kAsciiLf; }
    static bool IsAlphabetic(uint8_t aValue) { return IsUpperCase(aValue) || IsLowerCase(aValue); }
    static bool IsUpperCase(uint8_t aValue) { return aValue >= 'A' && aValue <= 'Z'; }
    static bool IsLowerCase(uint8_t aValue) { return aValue >= 'a' && aValue <= 'z'; }
    static uint8_t ToUpperCase(uint8_t aValue) { return IsLowerCase(aValue) ? (uint8_t)(aValue - 'a' + 'A') : aValue; }
    // Bytes outside 'A' to 'Z' pass unchanged, so '[' and '{' stay different in
    // CaseInsensitiveEquals although they differ by the same 32 as 'A' and 'a'.
    static uint8_t ToLowerCase(uint8_t aValue) { return IsUpperCase(aValue) ? (uint8_t)(aValue - 'A' + 'a') : aValue; }
    static uint8_t HexDigit(uint32_t aValue);
    static uint32_t HexValue(uint8_t aChar);
    static uint8_t DecDigit(uint32_t aValue);
    static uint32_t DecValue(uint8_t aChar);
    static bool CaseInsensitiveEquals(uint8_t aA, uint8_t aB) { return ToLowerCase(aA) == ToLowerCase(aB); }

    static bool CaseInsensitiveEquals(const Brx& aA, const Brx& aB);
    static bool ContainsWhitespace(const Brx& aBuffer);
    static bool Contains(const Brx& aBuffer, uint8_t aValue);
    // An empty needle gives false.
    static bool Contains(const Brx& aText, const Brx& aNeedle);
    // A miss gives the buffer's length, not a negative value.
    static uint32_t IndexOf(const Brx& aBuffer, uint8_t aValue);
    static void Substitute(Bwx& aBuffer, uint8_t aFrom, uint8_t aTo);
    static Brn Trim(const Brx& aBuffer);

    // Each parser trims first. No range check: digits accumulate modulo 2^32
    // (2^64) and a leading '-' negates.
    static int32_t Int(const Brx& aBuffer);
    static uint32_t Uint(const Brx& aBuffer);
    static int64_t Int64(const Brx& aBuffer);
    static uint64_t Uint64(const Brx& aBuffer);
    static uint32_t UintHex(const Brx& aBuffer);

    // Each returns the number of characters appended.
    static uint32_t AppendDec(Bwx& aBuffer, int8_t aValue) { return AppendDec(aBuffer, (int32_t)aValue); }
    static uint32_t AppendDec(Bwx& aBuffer, uint8_t aValue) { return AppendDec(aBuffer, (uint32_t)aValue); }
    static uint32_t AppendDec(Bwx& aBuffer, int16_t aValue) { return AppendDec(aBuffer, (int32_t)aValue); }
    static uint32_t AppendDec(Bwx& aBuffer, uint16_t aValue) { return AppendDec(aBuffer, (uint32_t)aValue); }
    static uint32_t AppendDec(Bwx& aBuffer, int32_t aValue);
    static uint32_t AppendDec(Bwx& aBuffer, uint32_t aValue);
    static uint32_t AppendDec(Bwx& aBuffer, int64_t aValue);
    static uint32_t AppendDec(Bwx& aBuffer, uint64_t aValue);
    static uint32_t AppendDec(Bwx& aBuffer, bool aValue);
    static uint32_t AppendHex(Bwx& aBuffer, uint32_t aValue);
    // The argument's type picks the width: a uint8_t of 5 gives "05", a uint32_t of 5 gives
    // "00000005".
    static uint32_t AppendHex(Bwx& aBuffer, uint8_t aValue);
    static uint32_t AppendHexTrimmed(Bwx& aBuffer, uint32_t aValue);
    static uint32_t AppendHexPrefix(Bwx& aBuffer);
    static uint32_t AppendHexBytes(Bwx& aBuffer, const Brx& aBytes);
    static void WriteDec(IWriter& aWriter, uint32_t aValue);
    static void WriteDec(IWriter& aWriter, int32_t aValue);
};

} // namespace Quintara

#endif // HEADER_QUINTARA_ASCII
