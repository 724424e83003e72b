/*
 * Runs a Parser over short texts and checks the tokens, the index and the Finished state it leaves
 * behind. In the table test RunStep turns each step into one call on the row's single parser, so
 * every expected token depends on where the earlier steps stopped. ExpectInside compares
 * addresses, which ties tokens to the caller's bytes: that storage has to outlive both parser and
 * tokens. Other tests move the index by hand, provoke assertions and feed in messages cut off at
 * every length.
 */
#include <Quintara/Parser.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Test;

namespace {

enum class Op { Next, NextDefault, NoTrim, WhiteSpace, Line, ToEnd, Remaining, Nth2 };

struct Step
{
    Op iOp;
    // Read only by Next, NoTrim and Nth2; the table passes 0 for the other operations.
    uint8_t iDelimiter;
    const char* iExpected;
};

struct Case
{
    const char* iLabel;
    // Keeps an explicit length, so the row that builds its string with length 3 can hold NUL bytes
    // at both ends.
    std::string iInput;
    std::vector<Step> iSteps;
    bool iFinished; // after the last step
};

Brn RunStep(Parser& aParser, const Step& aStep)
{
    switch (aStep.iOp) {
    case Op::Next:        return aParser.Next(aStep.iDelimiter);
    case Op::NextDefault: return aParser.Next();
    case Op::NoTrim:      return aParser.NextNoTrim(aStep.iDelimiter);
    case Op::WhiteSpace:  return aParser.NextWhiteSpace();
    case Op::Line:        return aParser.NextLine();
    case Op::ToEnd:       return aParser.NextToEnd();
    case Op::Remaining:   return aParser.Remaining();
    // The count is fixed at 2: with ':' on "uuid:x::urn:y" it passes over "uuid", returns "x" and
    // leaves ":urn:y".
    case Op::Nth2:        return aParser.NextNth(2, aStep.iDelimiter);
    }
    return Brn();
}

// Every token must lie inside the parsed bytes.
void ExpectInside(const Brx& aToken, const Brx& aBuffer)
{
    // An empty token covers no bytes, so its pointer is not held to the buffer's range.
    if (aToken.Bytes() == 0) {
        return;
    }
    const uint8_t* start = aBuffer.Ptr();
    EXPECT_GE(aToken.Ptr(), start);
    EXPECT_LE(aToken.Ptr() + aToken.Bytes(), start + aBuffer.Bytes());
}

} // namespace

TEST(Parser, Tokenizing)
{
    // Next skips leading whitespace before it looks for the delimiter and trims the end of the
    // token. In "Host : x " it returns "Host" and stops behind the colon at index 6; Remaining
    // then gives " x " untrimmed and consumes nothing, hence the false. A delimiter that is itself
    // whitespace disappears in that skip: "\ta\tb" starts with "a", while "a::b" yields an empty
    // middle field.
    const Case cases[] = {
        { "request line", "  GET  /x HTTP/1.1",
          { { Op::NextDefault, 0, "GET" }, { Op::NextDefault, 0, "/x" }, { Op::NextDefault, 0, "HTTP/1.1" },
            { Op::NextDefault, 0, "" } }, true },
        { "empty field between delimiters", "a::b",
          { { Op::Next, ':', "a" }, { Op::Next, ':', "" }, { Op::Next, ':', "b" } }, true },
        { "header then untrimmed rest", "Host : x ",
          { { Op::Next, ':', "Host" }, { Op::Remaining, 0, " x " } }, false },
        { "no trim keeps spaces", " a#b",
          { { Op::NoTrim, '#', " a" }, { Op::Remaining, 0, "b" } }, false },
        { "no trim without delimiter", "ab ",
          { { Op::NoTrim, '#', "ab " }, { Op::NoTrim, '#', "" } }, true },
        { "lines skip blank lines and indentation", "one \r\n\r\n  two",
          { { Op::Line, 0, "one" }, { Op::Line, 0, "two" }, { Op::Line, 0, "" } }, true },
        { "line with LF only", "a\nb\n",
          { { Op::Line, 0, "a" }, { Op::Line, 0, "b" } }, true },
        { "whitespace token", " ab\tcd  ",
          { { Op::WhiteSpace, 0, "ab" }, { Op::WhiteSpace, 0, "cd" }, { Op::WhiteSpace, 0, "" } }, true },
        { "to end trims both ends", "  a b  ",
          { { Op::ToEnd, 0, "a b" }, { Op::Remaining, 0, "" } }, true },
        { "nth skips tokens", "uuid:x::urn:y",
          { { Op::Nth2, ':', "x" }, { Op::ToEnd, 0, ":urn:y" } }, true },
        { "trailing whitespace of token", "a  \t,b",
          { { Op::Next, ',', "a" }, { Op::Next, ',', "b" } }, true },
        { "token of whitespace only", "  ,x",
          { { Op::Next, ',', "" }, { Op::Next, ',', "x" } }, true },
        { "delimiter last byte", "a,",
          { { Op::Next, ',', "a" }, { Op::Next, ',', "" } }, true },
        { "tab delimiter is skipped as leading whitespace", "\ta\tb",
          { { Op::Next, '\t', "a" }, { Op::Next, '\t', "b" } }, true },
        { "empty input", "",
          { { Op::Next, ',', "" }, { Op::NoTrim, ',', "" }, { Op::Line, 0, "" }, { Op::WhiteSpace, 0, "" },
            { Op::ToEnd, 0, "" }, { Op::Remaining, 0, "" } }, true },
        { "only whitespace", " \r\n\t ",
          { { Op::NextDefault, 0, "" } }, true },
        { "high bytes are not whitespace", "\xff \x80",
          { { Op::NextDefault, 0, "\xff" }, { Op::NextDefault, 0, "\x80" } }, true },
        { "nul is whitespace", std::string("\0a\0", 3),
          { { Op::WhiteSpace, 0, "a" } }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iLabel);
        Parser parser(B(c.iInput));
        for (size_t i = 0; i < c.iSteps.size(); i++) {
            Brn token = RunStep(parser, c.iSteps[i]);
            EXPECT_EQ(c.iSteps[i].iExpected, Str(token)) << "step " << i;
            ExpectInside(token, B(c.iInput));
        }
        EXPECT_EQ(c.iFinished, parser.Finished());
    }
}

TEST(Parser, SetRestartAndMoves)
{
    Parser parser(Brn("abc def"));
    EXPECT_EQ("abc", Str(parser.Next()));
    // "abc" fills 0 to 2 and the space at 3 is consumed with it, so the index is 4.
    EXPECT_EQ(4u, parser.Index());
    EXPECT_EQ('d', parser.At(0));
    // At counts from the index and takes negative offsets: -1 is byte 3, the consumed space.
    EXPECT_EQ(' ', parser.At(-1));
    parser.Back(2);
    EXPECT_EQ("c def", Str(parser.Remaining()));
    parser.Forward(2);
    EXPECT_EQ("def", Str(parser.Remaining()));
    // Moving exactly to the end, 4 + 3 = 7, is legal.
    parser.Forward(3);
    EXPECT_TRUE(parser.Finished());
    parser.Restart();
    EXPECT_EQ("abc", Str(parser.Next()));
    // Set also puts the index back to 0; the 4 reached in the old buffer would lie beyond this one
    // byte.
    parser.Set(Brn("x"));
    EXPECT_FALSE(parser.Finished());
    EXPECT_EQ("x", Str(parser.Next()));
    EXPECT_TRUE(parser.Finished());

    Parser empty;
    EXPECT_TRUE(empty.Finished());
    EXPECT_EQ("", Str(empty.Next()));
}

TEST(Parser, BufferWithoutStorage)
{
    // A default Brh has no bytes, so each operation below has to answer with an empty token.
    Brh none;
    Parser parser(none);
    EXPECT_TRUE(parser.Finished());
    EXPECT_EQ(0u, parser.Next().Bytes());
    EXPECT_EQ(0u, parser.NextNoTrim(',').Bytes());
    EXPECT_EQ(0u, parser.NextLine().Bytes());
    EXPECT_EQ(0u, parser.NextToEnd().Bytes());
    EXPECT_EQ(0u, parser.Remaining().Bytes());
}

TEST(Parser, MisuseAsserts)
{
    // Lambdas without captures convert to this plain function pointer. iFile names the source
    // whose assertion must fire: the parser checks moves and the token count, the buffer checks
    // reads through At.
    struct Case { const char* iLabel; const char* iFile; void (*iRun)(Parser&); };
    // With five bytes, Forward(6) goes one too far, whereas Forward(5) is accepted and only the
    // read of byte 5 asserts.
    const Case cases[] = {
        { "back past start",   "Quintara/Parser", [](Parser& p) { p.Forward(2); p.Back(3); } },
        { "forward past end",  "Quintara/Parser", [](Parser& p) { p.Forward(6); } },
        { "nth of zero",       "Quintara/Parser", [](Parser& p) { (void)p.NextNth(0, ' '); } },
        { "at past end",       "Quintara/Buffer", [](Parser& p) { p.Forward(5); (void)p.At(0); } },
        { "at before start",   "Quintara/Buffer", [](Parser& p) { (void)p.At(-1); } },
    };
    for (const Case& c : cases) {
        Parser parser(Brn("abcde"));
        try {
            c.iRun(parser);
            ADD_FAILURE() << c.iLabel << ": no assertion";
        }
        catch (AssertionFailed& e) {
            EXPECT_STREQ(c.iFile, e.File()) << c.iLabel;
        }
    }
}

// Every operation on every prefix ends, stays inside the bytes and moves forward.
TEST(Parser, TruncatedPrefixesTerminate)
{
    const std::string inputs[] = {
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\n\r\n",
        "uuid:4d696e69-444c-164e-9d41-b827eb54e3a2::urn:schemas-upnp-org:device:MediaServer:1",
        "  a, b ,, c;d=e?f#g  ",
    };
    // Space and '\r' are whitespace as well as delimiters; the others are not, so both kinds of
    // search are covered.
    const uint8_t delimiters[] = { ' ', ':', ',', ';', '=', '?', '#', '/', '\r' };
    for (const std::string& input : inputs) {
        for (size_t len = 0; len <= input.size(); len++) {
            const std::string prefix = input.substr(0, len);
            Brn buf = B(prefix);
            for (int op = 0; op < 5; op++) {
                for (uint8_t delimiter : delimiters) {
                    Parser parser(buf);
                    uint32_t calls = 0;
                    while (!parser.Finished()) {
                        const uint32_t before = parser.Index();
                        Brn token;
                        switch (op) {
                        case 0: token = parser.Next(delimiter); break;
                        case 1: token = parser.NextNoTrim(delimiter); break;
                        case 2: token = parser.NextWhiteSpace(); break;
                        case 3: token = parser.NextLine(); break;
                        default: token = parser.NextToEnd(); break;
                        }
                        ExpectInside(token, buf);
                        // A call that consumed nothing would repeat forever; the fatal assertion
                        // leaves the test instead.
                        ASSERT_GT(parser.Index(), before);
                        // Each call takes at least one byte, so a prefix of 3 bytes allows 3 calls
                        // at most.
                        ASSERT_LE(++calls, len);
                    }
                }
            }
        }
    }
}
