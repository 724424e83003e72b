// Response heads and bodies as any device or server may send them, fed through a source
// in pieces whose sizes come from the head of the input. HttpError and ReaderError are
// the documented failures; anything else (an assertion, a sanitizer report) is a finding.
//
// Head: line reader capacity, 4 piece sizes. Then the bytes of the connection.
#include <Quintara/Http.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Stream.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

using namespace Quintara;

static const size_t kHeadBytes = 5;
static const uint32_t kMaxPieces = 4;
static const uint32_t kMaxBodyBytes = 1 << 16;

namespace {

void DiscardLog(const char* /*aText*/) {}

Env& TheEnv()
{
    static Env* env = Env::CreateMinimal(MakeFunctorMsg(&DiscardLog));
    return *env;
}

class PieceSource : public IReaderSource
{
public:
    PieceSource(const uint8_t* aText, uint32_t aBytes, const uint8_t* aPieces)
        : iText(aText), iBytes(aBytes), iOffset(0), iPieces(aPieces), iNext(0) {}
    void Read(Bwx& aBuffer) override
    {
        if (iOffset == iBytes) {
            THROW(ReaderError);
        }
        const uint32_t piece = 1 + iPieces[iNext++ % kMaxPieces] % 64;
        const uint32_t free = aBuffer.MaxBytes() - aBuffer.Bytes();
        const uint32_t left = iBytes - iOffset;
        uint32_t n = piece < free ? piece : free;
        n = n < left ? n : left;
        aBuffer.Append(iText + iOffset, n);
        iOffset += n;
    }
    void ReadFlush() override {}
    void ReadInterrupt() override {}
private:
    const uint8_t* iText;
    uint32_t iBytes;
    uint32_t iOffset;
    const uint8_t* iPieces;
    uint32_t iNext;
};

// Heap storage of exactly the capacity, so that any overrun is caught.
class ReaderUntilHeap : public ReaderUntil
{
public:
    ReaderUntilHeap(uint32_t aBytes, IReader& aReader)
        : ReaderUntil(aBytes, aReader), iBuf((uint8_t*)malloc(aBytes)) {}
    ~ReaderUntilHeap() { free(iBuf); }
private:
    uint8_t* Ptr() override { return iBuf; }
private:
    uint8_t* iBuf;
};

class CountingWriter : public IWriter
{
public:
    void Write(const Brx& aBuffer) override { iBytes += aBuffer.Bytes(); }
    void Write(uint8_t /*aValue*/) override { iBytes++; }
    void WriteFlush() override {}
    uint64_t iBytes = 0;
};

void Touch(const Brx& aBuffer)
{
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < aBuffer.Bytes(); i++) {
        sum = sum + aBuffer.Ptr()[i];
    }
    (void)sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    if (aBytes < kHeadBytes || aBytes > (1u << 20)) {
        return 0;
    }
    const uint32_t lineBytes = 16 + (uint32_t)aData[0] * 16;
    const uint32_t textBytes = (uint32_t)(aBytes - kHeadBytes);
    uint8_t* text = (uint8_t*)malloc(textBytes == 0 ? 1 : textBytes);
    if (textBytes > 0) {
        memcpy(text, aData + kHeadBytes, textBytes);
    }
    PieceSource source(text, textBytes, aData + 1);
    Srs<256> srs(source);
    ReaderUntilHeap lines(lineBytes, srs);
    ReaderHttpResponse reader(TheEnv(), lines);
    HttpHeaderContentLength length;
    HttpHeaderTransferEncoding encoding;
    HttpHeaderLocation location;
    HttpHeaderConnection connection;
    HttpHeaderContentType type;
    reader.AddHeader(length);
    reader.AddHeader(encoding);
    reader.AddHeader(location);
    reader.AddHeader(connection);
    reader.AddHeader(type);
    ReaderHttpEntity body(lines);
    try {
        reader.Read(0);
        if (reader.Status().Reason().Bytes() > ReaderHttpResponse::kMaxReasonBytes) {
            abort();
        }
        Touch(reader.Status().Reason());
        (void)Http::VersionText(reader.Version());
        Touch(location.Location());
        Touch(type.Type());
        CountingWriter sink;
        body.ReadAll(sink, length, encoding, ReaderHttpEntity::eResponse, kMaxBodyBytes);
        if (sink.iBytes > kMaxBodyBytes || sink.iBytes > textBytes) {
            abort();
        }
    }
    catch (HttpError&) {
    }
    catch (ReaderError&) {
    }
    free(text);
    return 0;
}
