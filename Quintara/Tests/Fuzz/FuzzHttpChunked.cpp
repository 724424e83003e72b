// The chunked coding both ways. Mode bit 0 clear: the bytes after the head are decoded
// as a chunked body, whose decoded size can never exceed its coded size, and after whose
// end nothing more is consumed. Mode bit 0 set: the bytes are written through the chunked
// writer in pieces of sizes from the head and must decode to exactly themselves.
// ReaderError is the documented failure of decoding; anything else is a finding.
//
// Head: mode, 4 piece sizes. Then the data.
#include <Quintara/Http.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/Fuzz/FuzzSupport.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

using namespace Quintara;
using namespace Quintara::Fuzz;

static const size_t kHeadBytes = 5;
static const uint32_t kMaxPieces = 4;

namespace {

// Pieces of 1 to 97 bytes.
uint32_t PieceBytes(uint8_t aHeadByte)
{
    return 1 + aHeadByte % 97;
}

void Decode(const uint8_t* aText, uint32_t aBytes, const uint8_t* aPieces)
{
    PieceSource source(aText, aBytes, aPieces, kMaxPieces, &PieceBytes);
    Srs<128> srs(source);
    ReaderUntilS<1024> lines(srs);
    ReaderHttpEntity body(lines);
    body.SetChunked();
    StringWriter out;
    try {
        body.ReadAll(out);
    }
    catch (ReaderError&) {
        return;
    }
    if (out.iText.size() > aBytes) {
        abort();
    }
    // Past the end of the body every read is empty and takes nothing from the connection.
    const uint32_t offset = source.Offset();
    for (int i = 0; i < 3; i++) {
        if (body.Read(64).Bytes() != 0) {
            abort();
        }
    }
    if (source.Offset() != offset) {
        abort();
    }
}

void RoundTrip(const uint8_t* aText, uint32_t aBytes, const uint8_t* aPieces)
{
    StringWriter coded;
    {
        WriterHttpChunked writer(coded, 64 + aPieces[0]);
        writer.SetChunked(true);
        uint32_t offset = 0;
        uint32_t next = 0;
        while (offset < aBytes) {
            const uint8_t piece = aPieces[next++ % kMaxPieces];
            if (piece == 0xff) {
                writer.Write(aText[offset++]);
                continue;
            }
            if (piece == 0) {
                // An empty write must not end the body; the byte after it keeps the loop going.
                writer.Write(Brn());
                writer.Write(aText[offset++]);
                continue;
            }
            uint32_t n = piece * 13u;
            if (n > aBytes - offset) {
                n = aBytes - offset;
            }
            writer.Write(Brn(aText + offset, n));
            offset += n;
        }
        writer.WriteFlush();
    }
    PieceSource source(reinterpret_cast<const uint8_t*>(coded.iText.data()), (uint32_t)coded.iText.size(), aPieces,
                       kMaxPieces, &PieceBytes);
    Srs<128> srs(source);
    ReaderUntilS<1024> lines(srs);
    ReaderHttpEntity body(lines);
    body.SetChunked();
    StringWriter out;
    body.ReadAll(out);
    if (out.iText.size() != aBytes || (aBytes > 0 && memcmp(out.iText.data(), aText, aBytes) != 0)) {
        abort();
    }
    // Everything up to the empty trailer is consumed, and nothing beyond.
    std::string rest;
    try {
        for (;;) {
            Brn data = lines.Read(64);
            if (data.Bytes() == 0) {
                break;
            }
            rest.append(reinterpret_cast<const char*>(data.Ptr()), data.Bytes());
        }
    }
    catch (ReaderError&) {
    }
    if (rest != "\r\n") {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    if (aBytes < kHeadBytes || aBytes > (1u << 20)) {
        return 0;
    }
    const uint8_t mode = aData[0];
    const uint8_t* pieces = aData + 1;
    const InputText text(aData, aBytes, kHeadBytes);
    if ((mode & 1) == 0) {
        Decode(text.Ptr(), text.Bytes(), pieces);
    }
    else {
        RoundTrip(text.Ptr(), text.Bytes(), pieces);
    }
    return 0;
}
