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

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

using namespace Quintara;

static const size_t kHeadBytes = 12;
static const uint32_t kMaxPieces = 8;

namespace {

class PieceSource : public IReaderSource
{
public:
    PieceSource(const uint8_t* aText, uint32_t aBytes, const uint8_t* aPieces, bool aAllowEmpty)
        : iText(aText), iBytes(aBytes), iOffset(0), iPieces(aPieces), iNext(0), iAllowEmpty(aAllowEmpty) {}
    void Read(Bwx& aBuffer) override
    {
        if (iOffset == iBytes) {
            THROW(ReaderError);
        }
        uint32_t piece = iPieces[iNext++ % kMaxPieces] % 33;
        if (piece == 0 && !iAllowEmpty) {
            piece = 1;
        }
        const uint32_t free = aBuffer.MaxBytes() - aBuffer.Bytes();
        const uint32_t left = iBytes - iOffset;
        uint32_t n = piece < free ? piece : free;
        n = n < left ? n : left;
        if (n > 0) {
            aBuffer.Append(iText + iOffset, n);
            iOffset += n;
        }
    }
    void ReadFlush() override {}
    void ReadInterrupt() override {}
private:
    const uint8_t* iText;
    uint32_t iBytes;
    uint32_t iOffset;
    const uint8_t* iPieces;
    uint32_t iNext;
    bool iAllowEmpty;
};

// Heap storage of exactly the capacity, so that any overrun is caught.
class ReaderTextHeap : public ReaderText
{
public:
    ReaderTextHeap(uint32_t aBytes, IReader& aReader)
        : ReaderText(aBytes, aReader), iBuf((uint8_t*)malloc(aBytes)) {}
    ~ReaderTextHeap() { free(iBuf); }
private:
    uint8_t* Ptr() override { return iBuf; }
private:
    uint8_t* iBuf;
};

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

void MixedOperations(ReaderTextHeap& aReader, uint32_t aCapacity, uint8_t aDelimiter, const uint8_t* aOps,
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
            if (result.Bytes() > 0) {
                // Touch every byte of the view.
                volatile uint8_t sum = 0;
                for (uint32_t i = 0; i < result.Bytes(); i++) {
                    sum = sum + result.Ptr()[i];
                }
                (void)sum;
            }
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
    const uint32_t textBytes = (uint32_t)(aBytes - kHeadBytes);
    uint8_t* text = (uint8_t*)malloc(textBytes == 0 ? 1 : textBytes);
    if (textBytes > 0) {
        memcpy(text, aData + kHeadBytes, textBytes);
    }
    const bool mixed = (mode & 1) != 0;
    PieceSource source(text, textBytes, pieces, mixed);
    Srd srd(bufferBytes, source);
    ReaderTextHeap reader(readerBytes, srd);
    if (mixed) {
        MixedOperations(reader, readerBytes, delimiter, text, textBytes < 32 ? textBytes : 32, textBytes);
    }
    else {
        CheckTokens(text, textBytes, delimiter, readerBytes, reader);
    }
    free(text);
    return 0;
}
