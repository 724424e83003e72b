#include <Quintara/Parser.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>

#include <stdint.h>

using namespace Quintara;

// A buffer without storage may be parsed (it has no bytes), so views are never
// formed by offsetting its null pointer.
static Brn View(const Brn& aBuffer, uint32_t aStart, uint32_t aEnd)
{
    if (aEnd == aStart) {
        return Brn();
    }
    return Brn(aBuffer.Ptr() + aStart, aEnd - aStart);
}

// Index of the first byte from aStart at which aEnds holds, or the end of the buffer.
template <class Ends>
static uint32_t TokenEnd(const Brn& aBuffer, uint32_t aStart, Ends aEnds)
{
    const uint8_t* p = aBuffer.Ptr();
    uint32_t i = aStart;
    while (i < aBuffer.Bytes() && !aEnds(p[i])) {
        i++;
    }
    return i;
}

// Where parsing goes on after a token ending at aEnd: past its delimiter, when it has one.
static uint32_t PastDelimiter(const Brn& aBuffer, uint32_t aEnd)
{
    return aEnd < aBuffer.Bytes() ? aEnd + 1 : aEnd;
}

Parser::Parser()
    : iPos(0)
{
}

Parser::Parser(const Brx& aBuffer)
    : iBuffer(aBuffer)
    , iPos(0)
{
}

void Parser::Set(const Brx& aBuffer)
{
    iBuffer.Set(aBuffer);
    iPos = 0;
}

Brn Parser::Next(uint8_t aDelimiter)
{
    SkipWhitespace();
    const uint32_t start = iPos;
    const uint32_t end = TokenEnd(iBuffer, start, [aDelimiter](uint8_t aByte) { return aByte == aDelimiter; });
    iPos = PastDelimiter(iBuffer, end);
    return TrimmedToken(start, end);
}

Brn Parser::NextNth(uint32_t aN, uint8_t aDelimiter)
{
    ASSERT(aN >= 1);
    for (uint32_t i = 1; i < aN; i++) {
        (void)Next(aDelimiter);
    }
    return Next(aDelimiter);
}

Brn Parser::NextNoTrim(uint8_t aDelimiter)
{
    const uint32_t start = iPos;
    const uint32_t end = TokenEnd(iBuffer, start, [aDelimiter](uint8_t aByte) { return aByte == aDelimiter; });
    iPos = PastDelimiter(iBuffer, end);
    return View(iBuffer, start, end);
}

Brn Parser::NextWhiteSpace()
{
    SkipWhitespace();
    const uint32_t start = iPos;
    const uint32_t end = TokenEnd(iBuffer, start, &Ascii::IsWhitespace);
    iPos = PastDelimiter(iBuffer, end);
    return View(iBuffer, start, end);
}

Brn Parser::NextLine()
{
    SkipWhitespace();
    const uint32_t start = iPos;
    const uint32_t end = TokenEnd(iBuffer, start, &Ascii::IsLineEnding);
    iPos = end;
    Brn line = TrimmedToken(start, end);
    SkipWhitespace();
    return line;
}

Brn Parser::NextToEnd()
{
    SkipWhitespace();
    const uint32_t bytes = iBuffer.Bytes();
    const uint32_t start = iPos;
    iPos = bytes;
    return TrimmedToken(start, bytes);
}

Brn Parser::Remaining() const
{
    return View(iBuffer, iPos, iBuffer.Bytes());
}

uint8_t Parser::At(int32_t aOffset) const
{
    // A negative sum wraps to a huge index, which Brx::At rejects.
    return iBuffer.At(iPos + (uint32_t)aOffset);
}

void Parser::Back(uint32_t aBytes)
{
    ASSERT(aBytes <= iPos);
    iPos -= aBytes;
}

void Parser::Forward(uint32_t aBytes)
{
    ASSERT(aBytes <= iBuffer.Bytes() - iPos);
    iPos += aBytes;
}

void Parser::SkipWhitespace()
{
    const uint32_t bytes = iBuffer.Bytes();
    if (iPos == bytes) {
        return;
    }
    const uint8_t* p = iBuffer.Ptr();
    while (iPos < bytes && Ascii::IsWhitespace(p[iPos])) {
        iPos++;
    }
}

Brn Parser::TrimmedToken(uint32_t aStart, uint32_t aEnd) const
{
    if (aEnd > aStart) {
        const uint8_t* p = iBuffer.Ptr();
        while (aEnd > aStart && Ascii::IsWhitespace(p[aEnd - 1])) {
            aEnd--;
        }
    }
    return View(iBuffer, aStart, aEnd);
}
