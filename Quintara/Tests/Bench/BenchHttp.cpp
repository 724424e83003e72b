/*
 * Measures parsing of an HTTP request head and chunked coding of a 1 MiB body in both directions,
 * all in memory. The two reading benchmarks stack a line reader on a ReaderBuffer and build that
 * chain once; each iteration only gives the source its bytes again. The decoder's input is encoded
 * before its timed loop starts.
 */
#include <Quintara/Http.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/Fuzz/FuzzSupport.h>

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string>

using namespace Quintara;

static const uint32_t kBodyBytes = 1024 * 1024; // 1 MiB
static const uint32_t kWriteBytes = 4096;       // a device server's resource writes

namespace {

using Fuzz::CountingWriter;
using Fuzz::StringWriter;

// A control point's action request as the device server reads it: about 400 bytes.
std::string SoapPostHead()
{
    // The announced 356 body bytes do not follow, because only the head is parsed; the blank line
    // ends it.
    return "POST /MediaRenderer/AVTransport/Control HTTP/1.1\r\n"
           "HOST: 192.168.1.20:49152\r\n"
           "CONTENT-LENGTH: 356\r\n"
           "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
           "SOAPACTION: \"urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI\"\r\n"
           "USER-AGENT: Linux/6.1.0 UPnP/1.1 kelvo/1.0\r\n"
           "CONNECTION: close\r\n"
           "PRAGMA: no-cache\r\n"
           "EXPECT: \r\n"
           "ACCEPT-LANGUAGE: en-GB, en;q=0.8\r\n"
           "X-AV-CLIENT-INFO: av=5.0; cn=\"Example\"; mn=\"Player\"; mv=\"1.0\"\r\n"
           "\r\n";
}

} // namespace

static void BM_HttpRequestHead(benchmark::State& aState)
{
    const std::string head = SoapPostHead();
    const Brn headBuf(head.c_str());
    ReaderBuffer source(headBuf);
    // The capacity bounds a single line, not the whole head; a longer line would raise
    // ReaderError.
    ReaderUntilS<4096> lines(source);
    ReaderHttpRequest reader(Fuzz::TheEnv(), lines);
    const Brn subscribe("SUBSCRIBE");
    const Brn unsubscribe("UNSUBSCRIBE");
    for (const Brx* method : { &Http::kMethodGet, &Http::kMethodPost, &Http::kMethodHead, &subscribe, &unsubscribe }) {
        reader.AddMethod(*method);
    }
    HttpHeaderHost host;
    HttpHeaderContentLength length;
    HttpHeaderTransferEncoding encoding;
    HttpHeaderConnection connection;
    HttpHeaderExpect expect;
    HttpHeaderUserAgent agent;
    IHttpHeader* headers[] = { &host, &length, &encoding, &connection, &expect, &agent };
    for (IHttpHeader* header : headers) {
        reader.AddHeader(*header);
    }
    for (auto _ : aState) {
        // The previous pass used up the source, so it must be set again before each parse.
        source.Set(headBuf);
        reader.Read(0);
        benchmark::DoNotOptimize(length.ContentLength());
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.SetBytesProcessed(aState.iterations() * (int64_t)head.size());
    aState.counters["head_bytes"] = (double)head.size();
}
BENCHMARK(BM_HttpRequestHead);

static void BM_HttpChunkedEncode(benchmark::State& aState)
{
    const std::string data(kBodyBytes, 'x');
    CountingWriter sink;
    WriterHttpChunked writer(sink, 4096);
    for (auto _ : aState) {
        writer.SetChunked(true);
        // 4096 divides the body evenly: 256 full writes and no shorter last one.
        for (uint32_t offset = 0; offset < kBodyBytes; offset += kWriteBytes) {
            writer.Write(Brn(reinterpret_cast<const uint8_t*>(data.data()) + offset, kWriteBytes));
        }
        writer.WriteFlush();
    }
    benchmark::DoNotOptimize(sink.iBytes);
    aState.SetBytesProcessed(aState.iterations() * (int64_t)kBodyBytes);
}
BENCHMARK(BM_HttpChunkedEncode);

static void BM_HttpChunkedDecode(benchmark::State& aState)
{
    // Coded as the device server codes it: chunks of its 2048-byte buffer.
    StringWriter coded;
    {
        const std::string data(kBodyBytes, 'x');
        WriterHttpChunked writer(coded, 4096);
        writer.SetChunked(true);
        for (uint32_t offset = 0; offset < kBodyBytes; offset += 1000) {
            // 1048 writes of 1000 bytes leave 576 for the last one.
            const uint32_t bytes = kBodyBytes - offset < 1000 ? kBodyBytes - offset : 1000;
            writer.Write(Brn(reinterpret_cast<const uint8_t*>(data.data()) + offset, bytes));
        }
        writer.WriteFlush();
    }
    // Taken only after the flush, since appending to the string could move its storage and leave
    // this pointer dangling.
    const Brn codedBuf(reinterpret_cast<const uint8_t*>(coded.iText.data()), (uint32_t)coded.iText.size());
    ReaderBuffer source(codedBuf);
    ReaderUntilS<4096> lines(source);
    ReaderHttpEntity body(lines);
    for (auto _ : aState) {
        source.Set(codedBuf);
        body.SetChunked();
        // A new sink per iteration makes the count below cover one body only.
        CountingWriter sink;
        body.ReadAll(sink);
        if (sink.iBytes != kBodyBytes) {
            // SkipWithError does not leave the loop by itself, hence the break.
            aState.SkipWithError("decoded size differs");
            break;
        }
    }
    aState.SetBytesProcessed(aState.iterations() * (int64_t)kBodyBytes);
}
BENCHMARK(BM_HttpChunkedDecode);
