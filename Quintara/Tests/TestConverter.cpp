#include <Quintara/Converter.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <random>
#include <stdint.h>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Test;

namespace {

std::string ToBase64(const std::string& aInput)
{
    StringWriter writer;
    Converter::ToBase64(writer, B(aInput));
    return writer.iText;
}

// Decodes in a heap buffer of exactly the input's size, so that the sanitizers see any overrun.
std::string FromBase64(const std::string& aInput)
{
    Bwh buf(B(aInput));
    Converter::FromBase64(buf);
    return Str(buf);
}

std::string ToXml(const std::string& aInput)
{
    StringWriter writer;
    Converter::ToXmlEscaped(writer, B(aInput));
    return writer.iText;
}

std::string FromXml(const std::string& aInput)
{
    Bwh buf(B(aInput));
    Converter::FromXmlEscaped(buf);
    return Str(buf);
}

// One pass over the whole input, for comparison with the block-wise encoder.
std::string ReferenceBase64(const std::string& aInput)
{
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= aInput.size(); i += 3) {
        const uint32_t v = ((uint8_t)aInput[i] << 16) | ((uint8_t)aInput[i + 1] << 8) | (uint8_t)aInput[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (aInput.size() - i == 1) {
        const uint32_t v = (uint8_t)aInput[i] << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    }
    else if (aInput.size() - i == 2) {
        const uint32_t v = ((uint8_t)aInput[i] << 16) | ((uint8_t)aInput[i + 1] << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += "=";
    }
    return out;
}

std::string RandomBytes(std::mt19937& aRng, size_t aBytes)
{
    std::string s(aBytes, '\0');
    for (char& c : s) {
        c = (char)(aRng() & 0xff);
    }
    return s;
}

struct Case
{
    const char* iLabel;
    std::string iInput;
    std::string iExpected;
};

class ConverterAssert : public ::testing::Test
{
protected:
    void SetUp() override { SetAssertThrows(true); }
    void TearDown() override { SetAssertThrows(false); }
};

} // namespace

// Base64

TEST(Converter, Base64Encodes)
{
    const std::vector<Case> cases = {
        { "empty", "", "" },
        { "one byte", "M", "TQ==" },
        { "two bytes", "Ma", "TWE=" },
        { "three bytes", "Man", "TWFu" },
        { "f", "f", "Zg==" },
        { "fo", "fo", "Zm8=" },
        { "foo", "foo", "Zm9v" },
        { "foob", "foob", "Zm9vYg==" },
        { "fooba", "fooba", "Zm9vYmE=" },
        { "foobar", "foobar", "Zm9vYmFy" },
        { "high bits", std::string("\x00\xff\xfe", 3), "AP/+" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iExpected, ToBase64(c.iInput)) << c.iLabel;
    }
}

TEST(Converter, Base64BlocksGiveOnePassResult)
{
    std::mt19937 rng(1);
    for (size_t bytes : { 255, 256, 257, 511, 512, 513, 600, 767, 768, 769, 4096 }) {
        const std::string input = RandomBytes(rng, bytes);
        StringWriter writer;
        Converter::ToBase64(writer, B(input));
        EXPECT_EQ(ReferenceBase64(input), writer.iText) << bytes;
        // Streams block by block rather than a byte at a time.
        EXPECT_LE(writer.iWrites, (uint32_t)(bytes / 256 + 2)) << bytes;
    }
}

TEST(Converter, Base64Decodes)
{
    const std::vector<Case> cases = {
        { "empty", "", "" },
        { "padded", "TWFu", "Man" },
        { "space and line end skipped", "TW Fu\r\n", "Man" },
        { "no padding", "TQ", "M" },
        { "one pad", "TWE=", "Ma" },
        { "two pads", "TQ==", "M" },
        { "only padding", "====", "" },
        { "single character dropped", "T", "" },
        { "line break inside", "Zm9v\nYmFy", "foobar" },
        { "junk between characters", "Z!m@9#v", "foo" },
        { "bytes above z skipped", "Zm9v{|}~\x80\xff", "foo" },
        { "URL-safe characters are not the alphabet", "-_Zm9v", "foo" },
        { "padding is skipped, not an end", "Zg==Zg==", "f\x06\x60" },
        { "high bits", "AP/+", std::string("\x00\xff\xfe", 3) },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iExpected, FromBase64(c.iInput)) << c.iLabel;
    }
}

TEST(Converter, Base64TruncatedPrefixes)
{
    const std::string text = "Zm9vYmFy";
    const std::string decoded = "foobar";
    for (size_t n = 0; n <= text.size(); n++) {
        EXPECT_EQ(decoded.substr(0, n * 6 / 8), FromBase64(text.substr(0, n))) << n;
    }
}

TEST(Converter, Base64RoundTrip)
{
    std::mt19937 rng(2);
    for (size_t bytes = 0; bytes < 1100; bytes += 7) {
        const std::string input = RandomBytes(rng, bytes);
        EXPECT_EQ(input, FromBase64(ToBase64(input))) << bytes;
    }
}

// XML escaping

TEST(Converter, XmlEscapes)
{
    const std::vector<Case> cases = {
        { "empty", "", "" },
        { "five characters", "a<b & 'c'", "a&lt;b &amp; &apos;c&apos;" },
        { "quotes and greater-than", "\"x\">", "&quot;x&quot;&gt;" },
        { "CR LF", "\r\n", "\n" },
        { "lone CR", "\r", "\n" },
        { "lone LF", "\n", "\n" },
        { "CR CR LF", "\r\r\n", "\n\n" },
        { "LF LF", "\n\n", "\n\n" },
        { "CR inside text", "a\rb", "a\nb" },
        { "valid UTF-8 unchanged", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" },
        { "regression: less-than after a lead byte", "\xc3<", "\xc3&lt;" },
        { "regression: ampersand after a 4-byte lead", "\xf0&xy", "\xf0&amp;xy" },
        { "regression: markup after a short 3-byte sequence", "\xe2\x82<a>", "\xe2\x82&lt;a&gt;" },
        { "complete sequence then markup", "\xe2\x82\xac<", "\xe2\x82\xac&lt;" },
        { "lead byte at the end", "ab\xf0", "ab\xf0" },
        { "cut 4-byte sequence at the end", "\xf0\x9f", "\xf0\x9f" },
        { "lone continuation byte", "\x80<", "\x80&lt;" },
        { "CR after a lead byte", "\xc3\r\n", "\xc3\n" },
        { "lead after lead", "\xc3\xc3\xa9", "\xc3\xc3\xa9" },
        { "lead 0xff", "\xff\x80\x80\x80<", "\xff\x80\x80\x80&lt;" },
        { "NUL kept", std::string("a\0b", 3), std::string("a\0b", 3) },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iExpected, ToXml(c.iInput)) << c.iLabel;
    }
}

TEST(Converter, XmlEscapeOneByte)
{
    const std::vector<std::pair<uint8_t, std::string>> cases = {
        { '<', "&lt;" }, { '>', "&gt;" }, { '&', "&amp;" }, { '\'', "&apos;" }, { '"', "&quot;" },
        { 'a', "a" }, { '\r', "\r" }, { 0xc3, "\xc3" },
    };
    for (const auto& c : cases) {
        StringWriter writer;
        Converter::ToXmlEscaped(writer, c.first);
        EXPECT_EQ(c.second, writer.iText) << (int)c.first;
    }
}

namespace {

// True when every '<', '>' and '&' of the text is part of one of the five escapes.
bool OnlyEscapedMarkup(const std::string& aText)
{
    static const char* kEscapes[] = { "&lt;", "&gt;", "&amp;", "&apos;", "&quot;" };
    for (size_t i = 0; i < aText.size(); i++) {
        if (aText[i] == '<' || aText[i] == '>') {
            return false;
        }
        if (aText[i] == '&') {
            bool escape = false;
            for (const char* e : kEscapes) {
                if (aText.compare(i, strlen(e), e) == 0) {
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

} // namespace

TEST(Converter, XmlEscapeNeverLetsMarkupThrough)
{
    for (uint32_t a = 0; a < 256; a++) {
        for (uint32_t b = 0; b < 256; b++) {
            const std::string input = { (char)a, (char)b };
            ASSERT_TRUE(OnlyEscapedMarkup(ToXml(input))) << a << " " << b;
        }
    }
    const uint8_t interesting[] = { 0x00, '<', '>', '&', '"', '\'', '\r', '\n', 'a', 0x7f, 0x80,
                                    0xbf, 0xc0, 0xc3, 0xdf, 0xe0, 0xef, 0xf0, 0xf7, 0xf8, 0xff };
    for (uint8_t a : interesting) {
        for (uint8_t b : interesting) {
            for (uint8_t c : interesting) {
                for (uint8_t d : interesting) {
                    const std::string input = { (char)a, (char)b, (char)c, (char)d };
                    ASSERT_TRUE(OnlyEscapedMarkup(ToXml(input))) << (int)a << " " << (int)b << " " << (int)c << " " << (int)d;
                }
            }
        }
    }
}

TEST(Converter, XmlEscapeRoundTrip)
{
    std::mt19937 rng(3);
    for (size_t bytes = 0; bytes < 600; bytes += 3) {
        std::string input = RandomBytes(rng, bytes);
        for (char& c : input) {
            if (c == '\r') {
                c = 'r'; // line ends are normalised, so CR does not come back
            }
        }
        EXPECT_EQ(input, FromXml(ToXml(input))) << bytes;
    }
}

TEST(Converter, XmlUnescapes)
{
    const std::vector<Case> cases = {
        { "named and numeric", "&lt;tag&gt; &#65;&#x42;", "<tag> AB" },
        { "other named", "&amp;&apos;&quot;", "&'\"" },
        { "regression: 321 is L with stroke, in UTF-8", "&#321;", "\xc5\x81" },
        { "regression: 233 is e acute, in UTF-8", "&#233;", "\xc3\xa9" },
        { "three-byte form", "&#x20AC;", "\xe2\x82\xac" },
        { "four-byte form", "&#x1F600;", "\xf0\x9f\x98\x80" },
        { "lower-case hex digits", "&#x1f600;", "\xf0\x9f\x98\x80" },
        { "highest code point", "&#x10FFFF;", "\xf4\x8f\xbf\xbf" },
        { "last one-byte value", "&#127;", "\x7f" },
        { "first two-byte value", "&#128;", "\xc2\x80" },
        { "leading zeros", "&#0065;&#x0000041;", "AA" },
        { "unknown entity copied", "&foo;", "&foo;" },
        { "bare ampersand", "a & b", "a & b" },
        { "ampersand at the end", "a&", "a&" },
        { "incomplete named reference copied", "&lt", "&lt" },
        { "named reference without semicolon", "&ltx", "&ltx" },
        { "partial name", "&am;", "&am;" },
        { "ampersand before a reference", "&&lt;", "&<" },
        { "named references are case-sensitive", "&LT;", "&LT;" },
        { "numeric reference cut off writes nothing", "x&#65", "x" },
        { "hash at the end", "x&#", "x" },
        { "hex marker at the end", "x&#x", "x" },
        { "hex digits cut off", "x&#x4", "x" },
        { "regression: reference after a lead byte", "\xc3&lt;", "\xc3<" },
        { "UTF-8 copied", "\xc3\xa9&amp;\xe2\x82\xac", "\xc3\xa9&\xe2\x82\xac" },
        { "lead byte at the end", "a\xf0", "a\xf0" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iExpected, FromXml(c.iInput)) << c.iLabel;
    }
}

TEST(Converter, XmlUnescapeRejectsBadNumericReferences)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "no decimal digits", "&#;" },
        { "no hex digits", "&#x;" },
        { "letter in decimal", "&#a;" },
        { "bad hex digit", "&#x4g;" },
        { "upper-case X", "&#X41;" },
        { "space inside", "&#6 5;" },
        { "zero", "&#0;" },
        { "zero hex", "&#x0;" },
        { "above the last code point", "&#x110000;" },
        { "above the last code point, decimal", "&#1114112;" },
        { "would wrap 32 bits to 'A'", "&#4294967361;" },
        { "very long number", "&#99999999999999999999999999;" },
        { "surrogate", "&#xD800;" },
        { "after good text", "ok &lt; &#x;" },
    };
    for (const auto& c : cases) {
        try {
            FromXml(c.second);
            ADD_FAILURE() << c.first;
        }
        catch (AsciiError& e) {
            EXPECT_STREQ("Quintara/Converter", e.File()) << c.first;
        }
    }
}

TEST(Converter, XmlUnescapeHostileInput)
{
    const std::vector<Case> cases = {
        { "ampersand before a numeric reference", "&&#65;", "&A" },
        { "numeric reference then a bare ampersand", "&#65;&", "A&" },
        { "NUL before a reference", std::string("a\0&lt;", 6), std::string("a\0<", 3) },
        { "many leading zeros", "&#000000000000000000000000065;&#x00000000000041;", "AA" },
        { "highest code point, decimal", "&#1114111;", "\xf4\x8f\xbf\xbf" },
        { "first value after the surrogates", "&#xE000;", "\xee\x80\x80" },
        { "lead byte then a reference", "\xf0&#65;", "\xf0" "A" },
        { "references back to back", "&lt;&lt;&#x3c;&#60;", "<<<<" },
        { "named reference cut off at the end", "a&quo", "a&quo" },
    };
    for (const Case& c : cases) {
        try {
            EXPECT_EQ(c.iExpected, FromXml(c.iInput)) << c.iLabel;
        }
        catch (AsciiError&) {
            ADD_FAILURE() << c.iLabel << ": AsciiError";
        }
    }
    const std::vector<std::pair<const char*, std::string>> errors = {
        { "NUL in a numeric reference", std::string("&#\0;", 4) },
        { "minus sign", "&#-1;" },
        { "plus sign", "&#+65;" },
        { "last surrogate", "&#xDFFF;" },
        { "surrogate, decimal", "&#55296;" },
        { "zeros before a value beyond the last code point", "&#x0000110000;" },
        { "other text where the semicolon belongs", "&#65 x" },
        { "second hex marker", "&#xx41;" },
    };
    for (const auto& c : errors) {
        EXPECT_THROW(FromXml(c.second), AsciiError) << c.first;
    }
}

TEST(Converter, XmlUnescapeTruncatedPrefixes)
{
    const std::string text = "a&lt;b&#x20AC;c&#233;&amp;\xe2\x82\xac";
    for (size_t n = 0; n <= text.size(); n++) {
        const std::string out = FromXml(text.substr(0, n));
        EXPECT_LE(out.size(), n);
    }
    EXPECT_EQ("a<b\xe2\x82\xac" "c\xc3\xa9&\xe2\x82\xac", FromXml(text));
}

// UTF-8

TEST(Converter, ToUtf8)
{
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        { 0x41, "A" },
        { 0x7f, "\x7f" },
        { 0x80, "\xc2\x80" },
        { 0xe9, "\xc3\xa9" },
        { 0x7ff, "\xdf\xbf" },
        { 0x800, "\xe0\xa0\x80" },
        { 0x20ac, "\xe2\x82\xac" },
        { 0xffff, "\xef\xbf\xbf" },
        { 0x10000, "\xf0\x90\x80\x80" },
        { 0x1f600, "\xf0\x9f\x98\x80" },
        { 0x1fffff, "\xf7\xbf\xbf\xbf" },
        { 0x200000, "\xf8\x88\x80\x80\x80" },
        { 0x3ffffff, "\xfb\xbf\xbf\xbf\xbf" },
        { 0x4000000, "\xfc\x84\x80\x80\x80\x80" },
        { 0xffffffff, "\xff\xbf\xbf\xbf\xbf\xbf" },
    };
    for (const auto& c : cases) {
        Bws<Converter::kMaxUtf8Bytes> buf("xyz");
        Converter::ToUtf8(c.first, buf);
        EXPECT_EQ(c.second, Str(buf)) << c.first;
        StringWriter writer;
        Converter::ToUtf8(c.first, writer);
        EXPECT_EQ(c.second, writer.iText) << c.first;
    }
    EXPECT_EQ(std::string(1, '\0'), [] {
        Bws<1> buf;
        Converter::ToUtf8(0, buf);
        return Str(buf);
    }());
}

TEST_F(ConverterAssert, ToUtf8WithoutRoomAsserts)
{
    Bws<2> buf;
    EXPECT_THROW(Converter::ToUtf8(0x20ac, buf), AssertionFailed);
}

TEST(Converter, Utf8SequenceLength)
{
    for (uint32_t b = 0; b < 256; b++) {
        uint32_t length = 99;
        const bool lead = Converter::Utf8SequenceLength((uint8_t)b, length);
        if (b < 0xc0) {
            EXPECT_FALSE(lead) << b;
            EXPECT_EQ(99u, length) << b;
        }
        else {
            EXPECT_TRUE(lead) << b;
            EXPECT_EQ(b >= 0xf0 ? 4u : b >= 0xe0 ? 3u : 2u, length) << b;
        }
    }
}

// Byte order

TEST(Converter, ByteOrderReads)
{
    const uint8_t bytes[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    const Brn buf(bytes, sizeof(bytes));
    EXPECT_EQ(0x0102030405060708ull, Converter::BeUint64At(buf, 0));
    EXPECT_EQ(0x0203040506070809ull, Converter::BeUint64At(buf, 1));
    EXPECT_EQ(0x06070809u, Converter::BeUint32At(buf, 5));
    EXPECT_EQ(0x0809u, Converter::BeUint16At(buf, 7));
    EXPECT_EQ(0x04030201u, Converter::LeUint32At(buf, 0));
    EXPECT_EQ(0x0908u, Converter::LeUint16At(buf, 7));
    EXPECT_EQ(0x3412u, Converter::Swap16(0x1234));
}

TEST_F(ConverterAssert, ByteOrderReadsPastTheEndAssert)
{
    const uint8_t bytes[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    const Brn buf(bytes, sizeof(bytes));
    EXPECT_THROW(Converter::BeUint16At(buf, 8), AssertionFailed);
    EXPECT_THROW(Converter::BeUint64At(buf, 2), AssertionFailed);
    EXPECT_THROW(Converter::LeUint32At(buf, 6), AssertionFailed);
    EXPECT_THROW(Converter::LeUint16At(buf, 9), AssertionFailed);
    EXPECT_THROW(Converter::BeUint32At(buf, 0xffffffffu), AssertionFailed);
    EXPECT_THROW(Converter::BeUint64At(buf, 0xfffffffeu), AssertionFailed);
}
