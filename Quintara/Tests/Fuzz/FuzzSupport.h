#ifndef HEADER_QUINTARA_TESTS_FUZZ_FUZZSUPPORT
#define HEADER_QUINTARA_TESTS_FUZZ_FUZZSUPPORT

// Pieces shared by the stream and HTTP fuzz targets. Header-only: each target is
// built from its own file alone (and the replay main).

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/Strings.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace Quintara {
namespace Fuzz {

inline void DiscardLog(const char* /*aText*/) {}

// Created once and kept: libFuzzer runs every input in the same process.
inline Env& TheEnv()
{
    static Env* env = Env::CreateMinimal(MakeFunctorMsg(&DiscardLog));
    return *env;
}

// The input after its head, copied to heap storage of exactly its size so that
// the sanitizers catch any read past its end.
class InputText
{
public:
    InputText(const uint8_t* aData, size_t aBytes, size_t aHeadBytes)
        : iBytes((uint32_t)(aBytes - aHeadBytes))
        , iText((uint8_t*)malloc(iBytes == 0 ? 1 : iBytes))
    {
        if (iBytes > 0) {
            memcpy(iText, aData + aHeadBytes, iBytes);
        }
    }
    ~InputText() { free(iText); }
    InputText(const InputText&) = delete;
    InputText& operator=(const InputText&) = delete;
    const uint8_t* Ptr() const { return iText; }
    uint32_t Bytes() const { return iBytes; }
private:
    uint32_t iBytes;
    uint8_t* iText;
};

// Hands the text out in pieces whose sizes aPieceBytes derives from the head bytes
// aPieces (used in turn, aPieceCount of them). At the end it raises ReaderError, as
// a connection the peer closed.
class PieceSource : public IReaderSource
{
public:
    typedef uint32_t (*PieceBytes)(uint8_t aHeadByte);
public:
    PieceSource(const uint8_t* aText, uint32_t aBytes, const uint8_t* aPieces, uint32_t aPieceCount,
                PieceBytes aPieceBytes)
        : iText(aText), iBytes(aBytes), iOffset(0), iPieces(aPieces), iPieceCount(aPieceCount), iNext(0)
        , iPieceBytes(aPieceBytes) {}
    void Read(Bwx& aBuffer) override
    {
        if (iOffset == iBytes) {
            THROW_AT(ReaderError, "Quintara/Tests/Fuzz/FuzzSupport");
        }
        const uint32_t piece = iPieceBytes(iPieces[iNext++ % iPieceCount]);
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
    uint32_t Offset() const { return iOffset; }
private:
    const uint8_t* iText;
    uint32_t iBytes;
    uint32_t iOffset;
    const uint8_t* iPieces;
    uint32_t iPieceCount;
    uint32_t iNext;
    PieceBytes iPieceBytes;
};

// A line reader (ReaderUntil, ReaderText) on heap storage of exactly its capacity,
// so that any overrun is caught.
template <class TReader>
class HeapReader : public TReader
{
public:
    HeapReader(uint32_t aBytes, IReader& aReader)
        : TReader(aBytes, aReader), iBuf((uint8_t*)malloc(aBytes)) {}
    ~HeapReader() { free(iBuf); }
    HeapReader(const HeapReader&) = delete;
    HeapReader& operator=(const HeapReader&) = delete;
private:
    uint8_t* Ptr() override { return iBuf; }
private:
    uint8_t* iBuf;
};

// The input as the connection an HTTP target reads, through a socket-sized buffer
// and a line reader. Head: line reader capacity, 4 piece sizes (1 to 64 bytes).
// Then the bytes of the connection.
class HttpConnection
{
public:
    static constexpr size_t kHeadBytes = 5;
public:
    // aBytes is at least kHeadBytes.
    HttpConnection(const uint8_t* aData, size_t aBytes)
        : iText(aData, aBytes, kHeadBytes)
        , iSource(iText.Ptr(), iText.Bytes(), aData + 1, kPieceCount, &PieceBytes)
        , iSrs(iSource)
        , iLines(16 + (uint32_t)aData[0] * 16, iSrs)
    {
    }
    ReaderUntil& Lines() { return iLines; }
    uint32_t TextBytes() const { return iText.Bytes(); }
private:
    static constexpr uint32_t kPieceCount = 4;
    static uint32_t PieceBytes(uint8_t aHeadByte) { return 1 + aHeadByte % 64; }
private:
    InputText iText;
    PieceSource iSource;
    Srs<256> iSrs;
    HeapReader<ReaderUntil> iLines;
};

using Test::CountingWriter;
using Test::StringWriter;

// Reads every byte of a view, so that the sanitizers check the view is valid.
inline void Touch(const Brx& aBuffer)
{
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < aBuffer.Bytes(); i++) {
        sum = sum + aBuffer.Ptr()[i];
    }
    (void)sum;
}

} // namespace Fuzz
} // namespace Quintara

#endif // HEADER_QUINTARA_TESTS_FUZZ_FUZZSUPPORT
