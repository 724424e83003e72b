// Line and token readers over a source that hands out the input in pieces of
// sizes taken from the head of the input. ReaderError is the documented
// failure; anything else (an assertion, a sanitizer report) is a finding.
//
// Head: mode, buffer capacity, reader capacity, delimiter, 8 piece sizes.
// Mode bit 0 clear: tokens only, checked against a plain split of the text.
// Mode bit 0 set: a mix of every read operation, with empty deliveries.
#include <Quintara/Stream.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Tests/Fuzz/FuzzSupport.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

using namespace Quintara;
using namespace Quintara::Fuzz;

static const size_t kHeadBytes = 12;
static const uint32_t kMaxPieces = 8;

namespace {

// Pieces of 1 to 32 bytes, or of 0 to 32 where empty deliveries are wanted.
uint32_t PieceBytes(uint8_t aHeadByte)
{
    const uint32_t piece = aHeadByte % 33;
    return piece == 0 ? 1 : piece;
}

uint32_t PieceBytesOrEmpty(uint8_t aHeadByte)
{
    return aHeadByte % 33;
}

void CheckTokens(const uint8_t* aText, uint32_t aBytes, uint8_t aDelimiter, uint32_t aCapacity,
                 ReaderUntil& aReader)
{
    uint32_t start = 0;
    for (;;) {
        uint32_t end = start;
        while (end < aBytes && aText[end] != aDelimiter) {
            end++;
        }
        const bool complete = (end < aBytes);
        const uint32_t length = end - start;
        try {
            Brn token = aReader.ReadUntil(aDelimiter);
            // Only a complete token that fits with its delimiter may come back, whole.
            if (!complete || length >= aCapacity || token.Bytes() != length ||
                (length > 0 && memcmp(token.Ptr(), aText + start, length) != 0)) {
                abort();
            }
        }
        catch (ReaderError&) {
            // The end of the data, or a token that cannot fit.
            if (complete && length < aCapacity) {
                abort();
            }
            return;
        }
        start = end + 1;
    }
}

void MixedOperations(ReaderText& aReader, uint32_t aCapacity, uint8_t aDelimiter, const uint8_t* aOps,
                     uint32_t aOpBytes, uint32_t aTextBytes)
{
    // Each operation consumes input or raises, so this bound is never the limit
    // for a sound reader; it keeps a faulty one from running for ever.
    const uint32_t maxCalls = 2 * aTextBytes + 64;
    uint32_t errors = 0;
    for (uint32_t call = 0; call < maxCalls; call++) {
        const uint8_t op = aOpBytes == 0 ? 0 : aOps[call % aOpBytes];
        try {
            uint32_t consumed = 0;
            Brn result;
            switch (op % 6) {
            case 0: result = aReader.ReadUntil(aDelimiter); break;
            case 1: result = aReader.ReadLine(); break;
            case 2: result = aReader.ReadLine(consumed); break;
            case 3: result = aReader.Read(1 + (op >> 3)); break;
            case 4: result = aReader.ReadExactly((op >> 3) % (aCapacity + 1)); break;
            default:
                if (op >= 0xf0) {
                    aReader.ReadFlush();
                }
                else {
                    result = aReader.Read(aCapacity);
                }
                break;
            }
            Touch(result);
        }
        catch (ReaderError&) {
            if (++errors > 8) {
                return;
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    if (aBytes < kHeadBytes || aBytes > (1u << 20)) {
        return 0;
    }
    const uint8_t mode = aData[0];
    const uint32_t bufferBytes = 1 + aData[1] % 64;
    const uint32_t readerBytes = 1 + aData[2] % 64;
    const uint8_t delimiter = aData[3] < 0x80 ? (uint8_t)'\n' : aData[3];
    const uint8_t* pieces = aData + 4;
    const InputText text(aData, aBytes, kHeadBytes);
    const uint32_t textBytes = text.Bytes();
    const bool mixed = (mode & 1) != 0;
    PieceSource source(text.Ptr(), textBytes, pieces, kMaxPieces, mixed ? &PieceBytesOrEmpty : &PieceBytes);
    Srd srd(bufferBytes, source);
    HeapReader<ReaderText> reader(readerBytes, srd);
    if (mixed) {
        MixedOperations(reader, readerBytes, delimiter, text.Ptr(), textBytes < 32 ? textBytes : 32, textBytes);
    }
    else {
        CheckTokens(text.Ptr(), textBytes, delimiter, readerBytes, reader);
    }
    return 0;
}
