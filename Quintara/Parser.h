#ifndef HEADER_QUINTARA_PARSER
#define HEADER_QUINTARA_PARSER

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>

#include <stdint.h>

namespace Quintara {

// Tokenizer of the text protocols. Tokens are views into the parsed buffer,
// which must outlive them; whitespace is any byte up to 32.
class KELVO_EXPORT Parser
{
public:
    Parser();
    explicit Parser(const Brx& aBuffer);
    void Set(const Brx& aBuffer);
    void Restart() { iPos = 0; }
    bool Finished() const { return iPos == iBuffer.Bytes(); }
    // Skips leading whitespace, then the bytes up to the delimiter (consumed)
    // or the end, without trailing whitespace.
    Brn Next(uint8_t aDelimiter);
    Brn Next() { return Next(' '); }
    // The n-th token; n >= 1.
    Brn NextNth(uint32_t aN, uint8_t aDelimiter);
    Brn NextNoTrim(uint8_t aDelimiter);
    Brn NextWhiteSpace();
    // Also skips the line end, blank lines and the next line's indentation.
    Brn NextLine();
    Brn NextToEnd();
    Brn Remaining() const;
    uint8_t At(int32_t aOffset) const;
    void Back(uint32_t aBytes);
    void Forward(uint32_t aBytes);
    uint32_t Index() const { return iPos; }
private:
    void SkipWhitespace();
    Brn TrimmedToken(uint32_t aStart, uint32_t aEnd) const;
private:
    Brn iBuffer;
    uint32_t iPos;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_PARSER
