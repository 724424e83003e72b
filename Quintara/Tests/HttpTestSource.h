#ifndef HEADER_QUINTARA_TESTS_HTTPTESTSOURCE
#define HEADER_QUINTARA_TESTS_HTTPTESTSOURCE

// Test support for the HTTP readers: a byte source that hands its text out in pieces,
// and the session-like chain of buffered reader and line reader over it.

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/Strings.h>

#include <stdint.h>
#include <algorithm>
#include <string>
#include <vector>

namespace Quintara {
namespace Test {

// Piece sizes every parser case runs with: byte by byte up to all at once.
inline const std::vector<uint32_t>& PieceSizes()
{
    static const std::vector<uint32_t> sizes = { 1, 2, 3, 7, 64, 100000 };
    return sizes;
}

// Hands out at most a piece of the text per read. At the end it raises ReaderError, as a
// socket does when the peer has closed; an interrupt makes the next read raise too.
// FailOnceAt makes the read that would deliver that offset raise once, then carry on.
class PieceSource : public IReaderSource
{
public:
    PieceSource(const std::string& aText, uint32_t aPiece) : iText(aText), iPiece(aPiece) {}
    void FailOnceAt(size_t aOffset) { iFailAt = aOffset; }
    void Read(Bwx& aBuffer) override
    {
        iReads++;
        if (iInterrupted || iOffset == iText.size()) {
            THROW(ReaderError);
        }
        size_t n = std::min<size_t>(iPiece, aBuffer.MaxBytes() - aBuffer.Bytes());
        n = std::min(n, iText.size() - iOffset);
        if (iFailAt != kNever && iOffset <= iFailAt && iFailAt < iOffset + n) {
            if (iFailAt == iOffset) {
                iFailAt = kNever;
                THROW(ReaderError);
            }
            n = iFailAt - iOffset;
        }
        aBuffer.Append(reinterpret_cast<const uint8_t*>(iText.data()) + iOffset, (uint32_t)n);
        iOffset += n;
    }
    void ReadFlush() override { iFlushes++; }
    void ReadInterrupt() override { iInterrupted = true; }
    size_t Consumed() const { return iOffset; }
    uint32_t Flushes() const { return iFlushes; }
    uint32_t Reads() const { return iReads; }
private:
    static const size_t kNever = ~(size_t)0;
    std::string iText;
    uint32_t iPiece;
    size_t iOffset = 0;
    size_t iFailAt = kNever;
    uint32_t iFlushes = 0;
    uint32_t iReads = 0;
    bool iInterrupted = false;
};

// The chain a session reads through: source, 1 KiB socket buffer, line reader of N bytes.
template <uint32_t N>
class PieceStream
{
public:
    PieceStream(const std::string& aText, uint32_t aPiece)
        : iSource(aText, aPiece), iSrs(iSource), iReader(iSrs) {}
    PieceSource& Source() { return iSource; }
    ReaderUntil& Reader() { return iReader; }
private:
    PieceSource iSource;
    Srs<1024> iSrs;
    ReaderUntilS<N> iReader;
};

typedef StringWriter RecordingWriter;

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_TESTS_HTTPTESTSOURCE
