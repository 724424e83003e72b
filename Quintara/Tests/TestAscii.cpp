/*
 * Pins down the exact results of the Ascii functions: character classes, digit conversion,
 * comparison, search, trimming, and number parsing and printing. Table-driven tests give their
 * rows a label or a trace, so that a failing row can be named. Table text is held in std::string,
 * which can contain NUL bytes, and reaches the functions as a view made by B; Str turns results
 * back into strings. Parsing goes through RunParse, which brings five result types to one 64-bit
 * form, so that a single table can serve them.
 */
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Test;

// Character classes

struct CharCase
{
    uint8_t iChar;
    bool iHex, iDigit, iWhitespace, iLineEnding, iAlpha, iUpper, iLower;
    // The bytes expected from ToUpperCase and ToLowerCase, whereas iUpper and iLower above are the
    // expected answers of the class tests.
    uint8_t iUpperCase, iLowerCase;
};

// The rows sit on both sides of each range's edge, where an off-by-one comparison shows: '/' and
// ':' enclose the digits, '@' and '[' the capitals, '`' and '{' the small letters. NUL counts as
// whitespace. The bytes 0xc9 and 0xe9 are 0x20 apart, as 'A' and 'a' are, yet must come back
// unchanged because case conversion covers ASCII letters alone.
TEST(Ascii, CharacterClassesAtTheirBoundaries)
{
    const CharCase cases[] = {
        //  ch    hex    digit  ws     eol    alpha  upper  lower  toUp  toLow
        { 0,     false, false, true,  false, false, false, false, 0,    0 },
        { '\t',  false, false, true,  false, false, false, false, '\t', '\t' },
        { '\n',  false, false, true,  true,  false, false, false, '\n', '\n' },
        { '\r',  false, false, true,  true,  false, false, false, '\r', '\r' },
        { ' ',   false, false, true,  false, false, false, false, ' ',  ' ' },
        { '!',   false, false, false, false, false, false, false, '!',  '!' },
        { '/',   false, false, false, false, false, false, false, '/',  '/' },
        { '0',   true,  true,  false, false, false, false, false, '0',  '0' },
        { '9',   true,  true,  false, false, false, false, false, '9',  '9' },
        { ':',   false, false, false, false, false, false, false, ':',  ':' },
        { '@',   false, false, false, false, false, false, false, '@',  '@' },
        { 'A',   true,  false, false, false, true,  true,  false, 'A',  'a' },
        { 'F',   true,  false, false, false, true,  true,  false, 'F',  'f' },
        { 'G',   false, false, false, false, true,  true,  false, 'G',  'g' },
        { 'Z',   false, false, false, false, true,  true,  false, 'Z',  'z' },
        { '[',   false, false, false, false, false, false, false, '[',  '[' },
        { '`',   false, false, false, false, false, false, false, '`',  '`' },
        { 'a',   true,  false, false, false, true,  false, true,  'A',  'a' },
        { 'f',   true,  false, false, false, true,  false, true,  'F',  'f' },
        { 'g',   false, false, false, false, true,  false, true,  'G',  'g' },
        { 'z',   false, false, false, false, true,  false, true,  'Z',  'z' },
        { '{',   false, false, false, false, false, false, false, '{',  '{' },
        { 0x7f,  false, false, false, false, false, false, false, 0x7f, 0x7f },
        { 0xc9,  false, false, false, false, false, false, false, 0xc9, 0xc9 },
        { 0xe9,  false, false, false, false, false, false, false, 0xe9, 0xe9 },
        { 0xff,  false, false, false, false, false, false, false, 0xff, 0xff },
    };
    for (const CharCase& c : cases) {
        // The cast makes the trace print the byte as a number; a uint8_t would be streamed as a
        // character, unreadable for the control bytes.
        SCOPED_TRACE(testing::Message() << "byte " << (unsigned)c.iChar);
        EXPECT_EQ(c.iHex, Ascii::IsHex(c.iChar));
        EXPECT_EQ(c.iDigit, Ascii::IsDigit(c.iChar));
        EXPECT_EQ(c.iWhitespace, Ascii::IsWhitespace(c.iChar));
        EXPECT_EQ(c.iLineEnding, Ascii::IsLineEnding(c.iChar));
        EXPECT_EQ(c.iAlpha, Ascii::IsAlphabetic(c.iChar));
        EXPECT_EQ(c.iUpper, Ascii::IsUpperCase(c.iChar));
        EXPECT_EQ(c.iLower, Ascii::IsLowerCase(c.iChar));
        EXPECT_EQ(c.iUpperCase, Ascii::ToUpperCase(c.iChar));
        EXPECT_EQ(c.iLowerCase, Ascii::ToLowerCase(c.iChar));
    }
}

TEST(Ascii, DigitConversions)
{
    EXPECT_EQ('0', Ascii::HexDigit(0));
    EXPECT_EQ('9', Ascii::HexDigit(9));
    // HexDigit produces small letters, while HexValue below takes both cases.
    EXPECT_EQ('a', Ascii::HexDigit(10));
    EXPECT_EQ('f', Ascii::HexDigit(15));
    EXPECT_EQ(0u, Ascii::HexValue('0'));
    EXPECT_EQ(10u, Ascii::HexValue('a'));
    EXPECT_EQ(10u, Ascii::HexValue('A'));
    EXPECT_EQ(15u, Ascii::HexValue('F'));
    EXPECT_EQ('0', Ascii::DecDigit(0));
    EXPECT_EQ('9', Ascii::DecDigit(9));
    EXPECT_EQ(7u, Ascii::DecValue('7'));

    EXPECT_THROW(Ascii::HexDigit(16), AsciiError);
    EXPECT_THROW(Ascii::DecDigit(10), AsciiError);
    // Neighbours of the accepted ranges, plus space and NUL: the single-character conversion does
    // not skip whitespace as the number parsers do.
    for (uint8_t bad : { (uint8_t)'g', (uint8_t)'G', (uint8_t)'/', (uint8_t)':', (uint8_t)'@', (uint8_t)' ', (uint8_t)0 }) {
        EXPECT_THROW(Ascii::HexValue(bad), AsciiError) << (unsigned)bad;
    }
    for (uint8_t bad : { (uint8_t)'a', (uint8_t)'/', (uint8_t)':', (uint8_t)'-' }) {
        EXPECT_THROW(Ascii::DecValue(bad), AsciiError) << (unsigned)bad;
    }
    // EXPECT_THROW checks the type alone, so the exception is caught by hand to compare the file
    // and message it carries.
    try {
        Ascii::HexValue('x');
        FAIL();
    }
    catch (AsciiError& e) {
        EXPECT_STREQ("Quintara/Ascii", e.File());
        EXPECT_STREQ("AsciiError", e.Message());
    }
}

// Buffer tests

TEST(Ascii, CaseInsensitiveEquals)
{
    struct Case { const char* iLabel; std::string iA; std::string iB; bool iEqual; };
    // The pairs '[' and '{' (0x5b, 0x7b), '@' and '`' (0x40, 0x60), and 0xc9 and 0xe9 each differ
    // just in bit 0x20. A comparison that masked that bit without first checking for a letter
    // would wrongly call them equal.
    const Case cases[] = {
        { "header name",        "Content-Length", "content-length", true },
        { "trailing space",     "A", "a ", false },
        { "both empty",         "", "", true },
        { "one empty",          "", "a", false },
        { "non-letters exact",  "[", "{", false },
        { "at and backtick",    "@", "`", false },
        { "high bytes exact",   "\xc9", "\xe9", false },
        { "mixed",              "NT", "nT", true },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iEqual, Ascii::CaseInsensitiveEquals(B(c.iA), B(c.iB))) << c.iLabel;
        // Run with the operands swapped as well, since the answer must not depend on their order.
        EXPECT_EQ(c.iEqual, Ascii::CaseInsensitiveEquals(B(c.iB), B(c.iA))) << c.iLabel;
    }
    // A default Brh has a null pointer and zero bytes; it must still compare equal to Empty, whose
    // pointer is not null.
    Brh noStorage;
    EXPECT_TRUE(Ascii::CaseInsensitiveEquals(noStorage, Brx::Empty()));
    EXPECT_TRUE(Ascii::CaseInsensitiveEquals((uint8_t)'q', (uint8_t)'Q'));
    EXPECT_FALSE(Ascii::CaseInsensitiveEquals((uint8_t)'[', (uint8_t)'{'));
}

TEST(Ascii, ContainsAndIndexOf)
{
    struct Case { const char* iLabel; std::string iText; std::string iNeedle; bool iContains; };
    // A NUL found at the same place in text and needle ends the comparison as a match, as in
    // strncmp: "a\0b" contains "a\0c" because the bytes after the NUL are not compared. A NUL in
    // the text alone is an ordinary mismatch. An empty needle is reported as absent, even from an
    // empty text.
    const Case cases[] = {
        { "at start",             "abcdef", "abc", true },
        { "at end",               "abcdef", "def", true },
        { "whole",                "abc", "abc", true },
        { "absent",               "abcdef", "xyz", false },
        { "longer than text",     "ab", "abc", false },
        { "empty needle",         "abc", "", false },
        { "empty both",           "", "", false },
        { "nul in both ends cmp", std::string("a\0b", 3), std::string("a\0c", 3), true },
        { "nul in text only",     std::string("a\0", 2), "ab", false },
        { "case matters",         "ABC", "abc", false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iContains, Ascii::Contains(B(c.iText), B(c.iNeedle))) << c.iLabel;
    }
    EXPECT_TRUE(Ascii::Contains(Brn("a:b"), (uint8_t)':'));
    EXPECT_FALSE(Ascii::Contains(Brn("ab"), (uint8_t)':'));
    // An empty buffer holds no NUL either: a search must not look at a byte beyond the length.
    EXPECT_FALSE(Ascii::Contains(Brx::Empty(), (uint8_t)0));
    EXPECT_EQ(1u, Ascii::IndexOf(Brn("a:b:"), (uint8_t)':'));
    // A missing character gives the buffer's length, here 2 and for Empty 0, so a caller has to
    // compare the result with Bytes() before using it as an index.
    EXPECT_EQ(2u, Ascii::IndexOf(Brn("ab"), (uint8_t)':'));
    EXPECT_EQ(0u, Ascii::IndexOf(Brx::Empty(), (uint8_t)':'));
    // Control bytes such as 0x01 count as whitespace, 0x7f does not. The literal is split because
    // 'b' would otherwise be read as another digit of the hex escape.
    EXPECT_TRUE(Ascii::ContainsWhitespace(Brn("a\x01" "b")));
    EXPECT_TRUE(Ascii::ContainsWhitespace(Brn("a b")));
    EXPECT_FALSE(Ascii::ContainsWhitespace(Brn("a!b\x7f")));
    EXPECT_FALSE(Ascii::ContainsWhitespace(Brx::Empty()));
}

TEST(Ascii, Substitute)
{
    Bws<16> buf("a/b/c");
    Ascii::Substitute(buf, '/', '.');
    EXPECT_EQ("a.b.c", Str(buf));
    // A character that does not occur leaves the buffer as it was.
    Ascii::Substitute(buf, 'x', 'y');
    EXPECT_EQ("a.b.c", Str(buf));
}

TEST(Ascii, Trim)
{
    struct Case { const char* iLabel; std::string iIn; std::string iOut; };
    // Trimming stops at the first byte from either end that is not whitespace. In the row with
    // controls at both ends the five bytes are 00 1f 'x' 7f 01: the first two and the last go, and
    // 7f stays because it is not in the class. 0xff stays too, so bytes must be compared as
    // unsigned.
    const Case cases[] = {
        { "spaces then CR LF",  "  \r\n", "" },
        { "inner space kept",   " a b\t", "a b" },
        { "empty",              "", "" },
        { "nothing to trim",    "abc", "abc" },
        { "controls both ends", std::string("\0\x1f" "x\x7f\x01", 5), "x\x7f" },
        { "one byte",           "x", "x" },
        { "high bytes kept",    " \xff ", "\xff" },
    };
    for (const Case& c : cases) {
        // The view from B is a temporary, but the bytes belong to the table row, so the result can
        // still be read after this statement.
        Brn t = Ascii::Trim(B(c.iIn));
        EXPECT_EQ(c.iOut, Str(t)) << c.iLabel;
        // An empty result must keep a non-null pointer, because operations such as Split assert on
        // a buffer without storage.
        if (c.iOut.empty()) {
            EXPECT_NE(nullptr, t.Ptr()) << c.iLabel;
        }
    }
}

// Number parsing

enum class Parse { Int, Uint, Int64, Uint64, UintHex };

// One row for RunParse. When iOk is false the text must raise AsciiError and iValue is not looked
// at.
struct ParseCase
{
    const char* iLabel;
    Parse iParse;
    std::string iText;
    bool iOk;
    uint64_t iValue; // the result's bits, widened
};

// Runs the chosen parser and widens its result to 64 bits; AsciiError passes through to the
// caller. A new enumerator needs a case here, or its rows would all be compared with 0.
static uint64_t RunParse(Parse aParse, const Brx& aText)
{
    switch (aParse) {
    // Signed results are sign-extended, so -1 becomes UINT64_MAX while the Uint result 4294967295
    // keeps a zero upper half. A table row can therefore tell the two apart.
    case Parse::Int:     return (uint64_t)(int64_t)Ascii::Int(aText);
    case Parse::Uint:    return Ascii::Uint(aText);
    case Parse::Int64:   return (uint64_t)Ascii::Int64(aText);
    case Parse::Uint64:  return Ascii::Uint64(aText);
    case Parse::UintHex: return Ascii::UintHex(aText);
    }
    return 0;
}

// Puts a signed expectation into the form RunParse returns: S(-12) is 2^64 - 12.
static uint64_t S(int64_t aValue) { return (uint64_t)aValue; }

TEST(Ascii, NumberParsing)
{
    // Decimal overflow is not an error: the value wraps modulo the width of the result. The 23
    // nines are 10^23 - 1, which leaves 4135583743 modulo 2^32 and reads as -159383553 in an
    // int32_t. Hex differs, as a ninth digit raises AsciiError. A minus is accepted by the signed
    // parsers, directly before the digits. Literals such as "\0" "12\0" are split because "\012"
    // would be one octal escape, and they carry an explicit length so that the NUL bytes stay in.
    const ParseCase cases[] = {
        { "int padded negative",       Parse::Int, " -12 ", true, S(-12) },
        { "int zero",                  Parse::Int, "0", true, 0 },
        { "int leading zeros",         Parse::Int, "007", true, 7 },
        { "int max",                   Parse::Int, "2147483647", true, 2147483647 },
        { "int min",                   Parse::Int, "-2147483648", true, S(INT32_MIN) },
        { "int wraps past max",        Parse::Int, "2147483648", true, S(INT32_MIN) },
        { "int all ones",              Parse::Int, "4294967295", true, S(-1) },
        { "int 2^32 wraps to 0",       Parse::Int, "4294967296", true, 0 },
        { "int long digits wrap",     Parse::Int, "99999999999999999999999", true, S(-159383553) },
        { "int negative zero",         Parse::Int, "-0", true, 0 },
        { "int lone minus",            Parse::Int, "-", false, 0 },
        { "int padded lone minus",     Parse::Int, "  - ", false, 0 },
        { "int inner minus",           Parse::Int, "1-2", false, 0 },
        { "int double minus",          Parse::Int, "--1", false, 0 },
        { "int plus",                  Parse::Int, "+1", false, 0 },
        { "int empty",                 Parse::Int, "", false, 0 },
        { "int blank",                 Parse::Int, " \t\r\n", false, 0 },
        { "int inner space",           Parse::Int, "1 2", false, 0 },
        { "int hex prefix",            Parse::Int, "0x10", false, 0 },
        { "int fraction",              Parse::Int, "1.5", false, 0 },
        { "int minus space digit",     Parse::Int, "- 1", false, 0 },
        { "uint",                      Parse::Uint, "\t42\r\n", true, 42 },
        { "uint max",                  Parse::Uint, "4294967295", true, 4294967295u },
        { "uint 2^32 is 0",            Parse::Uint, "4294967296", true, 0 },
        { "uint minus",                Parse::Uint, "-1", false, 0 },
        { "uint plus",                 Parse::Uint, "+1", false, 0 },
        { "uint empty",                Parse::Uint, "", false, 0 },
        { "uint letter",               Parse::Uint, "12a", false, 0 },
        { "uint slash and colon",      Parse::Uint, "/:", false, 0 },
        { "int64 max",                 Parse::Int64, "9223372036854775807", true, (uint64_t)INT64_MAX },
        { "int64 min",                 Parse::Int64, "-9223372036854775808", true, (uint64_t)INT64_MIN },
        { "int64 wraps past max",      Parse::Int64, "9223372036854775808", true, (uint64_t)INT64_MIN },
        { "int64 lone minus",          Parse::Int64, "-", false, 0 },
        { "int64 inner minus",         Parse::Int64, "5-", false, 0 },
        { "int64 non-digit",           Parse::Int64, "5e3", false, 0 },
        { "int64 empty",               Parse::Int64, " ", false, 0 },
        { "uint64 max",                Parse::Uint64, "18446744073709551615", true, UINT64_MAX },
        { "uint64 2^64 is 0",          Parse::Uint64, "18446744073709551616", true, 0 },
        { "uint64 minus",              Parse::Uint64, "-5", false, 0 },
        { "uint64 empty",              Parse::Uint64, "", false, 0 },
        { "hex all f",                 Parse::UintHex, "ffffffff", true, 0xffffffffu },
        { "hex padded mixed case",     Parse::UintHex, " 0000ABCD ", true, 0xabcd },
        { "hex mixed case",            Parse::UintHex, "aBcD", true, 0xabcd },
        { "hex nine digits",           Parse::UintHex, "100000000", false, 0 },
        { "hex prefix",                Parse::UintHex, "0x1", false, 0 },
        { "hex g",                     Parse::UintHex, "1g", false, 0 },
        { "hex empty",                 Parse::UintHex, "", false, 0 },
        { "hex minus",                 Parse::UintHex, "-1", false, 0 },
        { "NUL padding is whitespace", Parse::Int, std::string("\0" "12\0", 4), true, 12 },
        { "inner NUL",                 Parse::Int, std::string("1\0" "2", 3), false, 0 },
        { "high byte after digits",    Parse::Uint, "1\xff", false, 0 },
        { "lead byte before digits",   Parse::Uint64, "\xc3" "1", false, 0 },
        { "hundred leading zeros",     Parse::Uint64, std::string(100, '0') + "7", true, 7 },
        { "int64 2^64 + 1 wraps to 1", Parse::Int64, "18446744073709551617", true, 1 },
        { "int64 minus 2^64 is 0",     Parse::Int64, "-18446744073709551616", true, 0 },
        { "hex NUL padded",            Parse::UintHex, std::string("\0" "ff", 3), true, 0xff },
        { "hex inner NUL",             Parse::UintHex, std::string("f\0" "f", 3), false, 0 },
    };
    for (const ParseCase& c : cases) {
        if (c.iOk) {
            // Caught per row, so an unexpected error is reported with its label and the remaining
            // rows still run.
            try {
                EXPECT_EQ(c.iValue, RunParse(c.iParse, B(c.iText))) << c.iLabel;
            }
            catch (AsciiError&) {
                ADD_FAILURE() << c.iLabel << ": unexpected AsciiError";
            }
        }
        else {
            try {
                (void)RunParse(c.iParse, B(c.iText));
                // Reached when the parser returned normally. ADD_FAILURE records the failure
                // without leaving the loop.
                ADD_FAILURE() << c.iLabel << ": no AsciiError";
            }
            catch (AsciiError& e) {
                EXPECT_STREQ("Quintara/Ascii", e.File()) << c.iLabel;
            }
        }
    }
}

TEST(Ascii, NumberParsingOfTruncatedPrefixes)
{
    // Each prefix either parses to the value of its digits or raises AsciiError.
    struct Case { Parse iParse; std::string iText; std::vector<int64_t> iValues; };
    // Marks a prefix that must raise AsciiError. INT64_MIN can serve as the marker because none of
    // the rows expects it as a parsed value.
    const int64_t kErr = INT64_MIN;
    // iValues is indexed by prefix length, beginning with the empty prefix. For " -123 " the
    // lengths 0 to 2 give "", " " and " -", which have no digit and fail; length 3 gives -1,
    // length 4 gives -12, and lengths 5 and 6 both give -123, as the trailing space is trimmed.
    const Case cases[] = {
        { Parse::Int,     " -123 ", { kErr, kErr, kErr, -1, -12, -123, -123 } },
        { Parse::Uint,    "4096\r\n", { kErr, 4, 40, 409, 4096, 4096, 4096 } },
        { Parse::UintHex, "a0f", { kErr, 0xa, 0xa0, 0xa0f } },
        { Parse::Int64,   "-90", { kErr, kErr, -9, -90 } },
    };
    for (const Case& c : cases) {
        // A text of n bytes has n + 1 prefixes. A row with too few values must stop here, before
        // the loop reads past the end of iValues.
        ASSERT_EQ(c.iText.size() + 1, c.iValues.size());
        for (size_t len = 0; len <= c.iText.size(); len++) {
            const std::string prefix = c.iText.substr(0, len);
            SCOPED_TRACE(prefix);
            if (c.iValues[len] == kErr) {
                EXPECT_THROW(RunParse(c.iParse, B(prefix)), AsciiError);
            }
            else {
                EXPECT_EQ((uint64_t)c.iValues[len], RunParse(c.iParse, B(prefix)));
            }
        }
    }
}

// Number printing

TEST(Ascii, AppendDec)
{
    struct Case { const char* iLabel; std::string iOut; uint32_t iReturned; std::string iActual; };
    std::vector<Case> cases;
    // The generic parameter keeps the type of the argument, and that type selects the AppendDec
    // overload; this is why the calls below cast their constants. The buffer starts with "x" to
    // show that the digits are appended after existing content.
    auto add = [&cases](const char* aLabel, const char* aExpected, auto aValue) {
        Bws<32> buf("x");
        const uint32_t n = Ascii::AppendDec(buf, aValue);
        cases.push_back({ aLabel, std::string("x") + aExpected, n, Str(buf) });
    };
    add("int32 min", "-2147483648", (int32_t)INT32_MIN);
    add("int32 max", "2147483647", (int32_t)INT32_MAX);
    add("int32 zero", "0", (int32_t)0);
    add("int32 minus one", "-1", (int32_t)-1);
    add("uint32 max", "4294967295", (uint32_t)UINT32_MAX);
    add("uint32 ten", "10", (uint32_t)10);
    add("int64 min", "-9223372036854775808", (int64_t)INT64_MIN);
    add("int64 max", "9223372036854775807", (int64_t)INT64_MAX);
    add("uint64 max", "18446744073709551615", (uint64_t)UINT64_MAX);
    add("uint64 zero", "0", (uint64_t)0);
    // The narrow types must print as numbers: an int8_t or uint8_t treated as a character would
    // give one byte instead of "-128" or "255".
    add("int8 min", "-128", (int8_t)INT8_MIN);
    add("uint8 max", "255", (uint8_t)UINT8_MAX);
    add("int16 min", "-32768", (int16_t)INT16_MIN);
    add("uint16 max", "65535", (uint16_t)UINT16_MAX);
    add("bool true", "1", true);
    add("bool false", "0", false);
    for (const Case& c : cases) {
        EXPECT_EQ(c.iOut, c.iActual) << c.iLabel;
        // The return value counts the appended bytes, not the buffer's total: "x-128" holds 5 and
        // 4 is returned.
        EXPECT_EQ(c.iOut.size() - 1, c.iReturned) << c.iLabel;
    }
}

TEST(Ascii, AppendDecOfMostNegativeInt32FillsExactly11Bytes)
{
    // Ten digits and the sign take all 11 bytes, so the call succeeds only if it needs no room for
    // a terminator.
    Bws<11> buf;
    EXPECT_EQ(11u, Ascii::AppendDec(buf, (int32_t)INT32_MIN));
    EXPECT_EQ("-2147483648", Str(buf));
}

TEST(Ascii, AppendWithoutRoomAsserts)
{
    // Three digits do not fit in two bytes. The hex call fails even for the value 1, because a
    // uint32_t is printed with its leading zeros as eight digits.
    Bws<2> buf;
    EXPECT_THROW(Ascii::AppendDec(buf, (uint32_t)123), AssertionFailed);
    EXPECT_THROW(Ascii::AppendHex(buf, (uint32_t)1), AssertionFailed);
}

TEST(Ascii, AppendHex)
{
    struct Case { const char* iLabel; std::string iOut; uint32_t iReturned; std::string iActual; };
    std::vector<Case> cases;
    // Takes a callable because the append functions differ in name and parameters. The buffer
    // starts empty here, so the returned count must equal the whole length.
    auto run = [&cases](const char* aLabel, const char* aExpected, auto aAppend) {
        Bws<64> buf;
        const uint32_t n = aAppend(buf);
        cases.push_back({ aLabel, aExpected, n, Str(buf) });
    };
    // The argument's type sets the width: eight digits for uint32_t, two for uint8_t.
    run("hex32 zero", "00000000", [](Bwx& b) { return Ascii::AppendHex(b, (uint32_t)0); });
    run("hex32 mixed", "00abcdef", [](Bwx& b) { return Ascii::AppendHex(b, (uint32_t)0xabcdef); });
    run("hex32 max", "ffffffff", [](Bwx& b) { return Ascii::AppendHex(b, (uint32_t)0xffffffff); });
    run("hex8", "0a", [](Bwx& b) { return Ascii::AppendHex(b, (uint8_t)10); });
    run("hex8 max", "ff", [](Bwx& b) { return Ascii::AppendHex(b, (uint8_t)255); });
    // Trimming drops leading zeros but has to leave one digit for the value 0.
    run("trimmed zero", "0", [](Bwx& b) { return Ascii::AppendHexTrimmed(b, 0); });
    run("trimmed 4096", "1000", [](Bwx& b) { return Ascii::AppendHexTrimmed(b, 4096); });
    run("trimmed 15", "f", [](Bwx& b) { return Ascii::AppendHexTrimmed(b, 15); });
    run("trimmed max", "ffffffff", [](Bwx& b) { return Ascii::AppendHexTrimmed(b, 0xffffffff); });
    // The only set bit lies in the top nibble, so the seven zeros after it are not leading ones
    // and must be printed.
    run("trimmed top nibble", "10000000", [](Bwx& b) { return Ascii::AppendHexTrimmed(b, 0x10000000); });
    run("prefix", "0x", [](Bwx& b) { return Ascii::AppendHexPrefix(b); });
    // The space goes between bytes and not after the last: 4 + 1 + 4 gives 9 bytes returned.
    run("bytes two", "0x01 0xab", [](Bwx& b) { return Ascii::AppendHexBytes(b, Brn("\x01\xab")); });
    // The one zero byte is the terminator of the empty literal. It needs the pointer and length
    // form, since as C text the literal would have length 0.
    run("bytes one", "0x00", [](Bwx& b) { return Ascii::AppendHexBytes(b, Brn((const uint8_t*)"", 1)); });
    run("bytes none", "", [](Bwx& b) { return Ascii::AppendHexBytes(b, Brx::Empty()); });
    for (const Case& c : cases) {
        EXPECT_EQ(c.iOut, c.iActual) << c.iLabel;
        EXPECT_EQ(c.iOut.size(), c.iReturned) << c.iLabel;
    }
}

TEST(Ascii, WriteDec)
{
    StringWriter w;
    Ascii::WriteDec(w, (uint32_t)UINT32_MAX);
    // The cast selects the single-byte Write.
    w.Write((uint8_t)',');
    Ascii::WriteDec(w, (int32_t)INT32_MIN);
    EXPECT_EQ("4294967295,-2147483648", w.iText);
}

TEST(Ascii, ParsePrintRoundTrip)
{
    const int32_t ints[] = { INT32_MIN, -1000000, -1, 0, 1, 99, INT32_MAX };
    for (int32_t v : ints) {
        // The constant must allow for the 11 bytes of INT32_MIN, the longest text in this list.
        Bws<Ascii::kMaxIntStringBytes> buf;
        Ascii::AppendDec(buf, v);
        EXPECT_EQ(v, Ascii::Int(buf));
    }
    const uint32_t hexes[] = { 0, 1, 0xf, 0x10, 0xdeadbeef, UINT32_MAX };
    for (uint32_t v : hexes) {
        // Eight bytes are exactly enough for UINT32_MAX in hex, which is also the largest digit
        // count the hex parser is shown to accept.
        Bws<8> buf;
        Ascii::AppendHexTrimmed(buf, v);
        EXPECT_EQ(v, Ascii::UintHex(buf));
    }
}
