/*
 * Measures how fast lines can be split out of a large in-memory text through the library's chained
 * readers. A text of repeated HTTP-like heads is built once, and a rewindable source feeds it into
 * a source buffer, from which a line reader takes one line at a time. The source signals the end
 * of the text with ReaderError, and that exception ends each pass.
 */
#include <Quintara/Stream.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>
#include <string>

using namespace Quintara;

static const size_t kStreamBytes = 10 * 1024 * 1024; // 10 MiB

namespace {

// A memory source handing out as much as fits, as a socket with data waiting does.
class MemorySource : public IReaderSource
{
public:
    // Only a reference to the text is kept, so the string must outlive the source.
    explicit MemorySource(const std::string& aText) : iText(aText), iOffset(0) {}
    void Rewind() { iOffset = 0; }
    void Read(Bwx& aBuffer) override
    {
        if (iOffset == iText.size()) {
            THROW(ReaderError);
        }
        // Hands out the smaller of the free space in aBuffer and the text left. With 1024 bytes
        // free and 300 left, n is 300, and the next call throws.
        size_t n = aBuffer.MaxBytes() - aBuffer.Bytes();
        if (n > iText.size() - iOffset) {
            n = iText.size() - iOffset;
        }
        aBuffer.Append(reinterpret_cast<const uint8_t*>(iText.data()) + iOffset, (uint32_t)n);
        iOffset += n;
    }
    void ReadFlush() override {}
    void ReadInterrupt() override {}
private:
    const std::string& iText;
    size_t iOffset;
};

std::string HttpLikeText()
{
    const std::string message =
        "NOTIFY /evt/sub HTTP/1.1\r\n"
        "HOST: 192.168.1.20:49152\r\n"
        "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
        "NT: upnp:event\r\n"
        "NTS: upnp:propchange\r\n"
        "SID: uuid:9d6c7a2e-1b44-4f0e-a0a6-5f1c3c3b6a11\r\n"
        "SEQ: 12\r\n"
        "CONTENT-LENGTH: 0\r\n"
        "\r\n";
    std::string text;
    // The loop stops less than one message past kStreamBytes, so this reservation is enough and
    // the text never reallocates. It always ends with a whole message, so its last line has its
    // newline.
    text.reserve(kStreamBytes + message.size());
    while (text.size() < kStreamBytes) {
        text += message;
    }
    return text;
}

} // namespace

// Lines read through a 1024-byte source buffer and a 4096-byte line reader,
// the read chain of a device server session.
static void BM_ReaderUntilLines(benchmark::State& aState)
{
    static const std::string text = HttpLikeText();
    MemorySource source(text);
    int64_t lines = 0;
    for (auto _ : aState) {
        // Rewinding and building new readers makes each pass start at the first byte with nothing
        // left over from the pass before.
        source.Rewind();
        Srs<1024> srs(source);
        ReaderUntilS<4096> reader(srs);
        try {
            for (;;) {
                Brn line = reader.ReadUntil('\n');
                benchmark::DoNotOptimize(line.Ptr());
                lines++;
            }
        }
        catch (ReaderError&) {
        }
    }
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * (int64_t)text.size());
    aState.counters["lines"] = benchmark::Counter((double)lines, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReaderUntilLines)->Unit(benchmark::kMillisecond);
