#include <Quintara/Http.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/HttpTestSource.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Quintara;
using namespace Quintara::Test;

namespace {

class HttpWriterTest : public Test::MinimalEnvTest
{
protected:
    RecordingWriter iTarget;
};

TEST_F(HttpWriterTest, FirstLines)
{
    WriterHttpResponse response(iTarget);
    response.WriteStatus(HttpStatus::kNotFound, Http::eHttp11);
    EXPECT_EQ("HTTP/1.1 404 Not Found\r\n", iTarget.iText);
    iTarget.iText.clear();
    response.WriteStatus(HttpStatus(207, "Multi-Status"), Http::eRtsp10);
    EXPECT_EQ("RTSP/1.0 207 Multi-Status\r\n", iTarget.iText);
    iTarget.iText.clear();
    WriterHttpRequest request(iTarget);
    request.WriteMethod(Http::kMethodPost, Brn("/ctl?x=1"), Http::eHttp10);
    EXPECT_EQ("POST /ctl?x=1 HTTP/1.0\r\n", iTarget.iText);
    EXPECT_EQ(0u, iTarget.iFlushes);
}

TEST_F(HttpWriterTest, UnknownVersionAssertsBeforeWriting)
{
    WriterHttpRequest request(iTarget);
    WriterHttpResponse response(iTarget);
    EXPECT_THROW(request.WriteMethod(Http::kMethodGet, Brn("/"), 13), AssertionFailed);
    EXPECT_THROW(response.WriteStatus(HttpStatus::kOk, 8), AssertionFailed);
    EXPECT_EQ("", iTarget.iText);
}

TEST_F(HttpWriterTest, HeaderLines)
{
    const struct {
        const char* iLabel;
        std::function<void(WriterHttpHeader&)> iWrite;
        const char* iExpected;
    } cases[] = {
        { "range from", [](WriterHttpHeader& w) { Http::WriteHeaderRange(w, 5); }, "Range: bytes=5-\r\n" },
        { "range", [](WriterHttpHeader& w) { Http::WriteHeaderRange(w, 0, 99); }, "Range: bytes=0-99\r\n" },
        { "range beyond 32 bits", [](WriterHttpHeader& w) { Http::WriteHeaderRange(w, 4294967296ull, 8589934592ull); },
          "Range: bytes=4294967296-8589934592\r\n" },
        { "host on port 80", [](WriterHttpHeader& w) { Http::WriteHeaderHostAndPort(w, Brn("10.0.0.1"), 80); },
          "Host: 10.0.0.1\r\n" },
        { "host on port 8080", [](WriterHttpHeader& w) { Http::WriteHeaderHostAndPort(w, Brn("10.0.0.1"), 8080); },
          "Host: 10.0.0.1:8080\r\n" },
        { "content length", [](WriterHttpHeader& w) { Http::WriteHeaderContentLength(w, 4294967295u); },
          "Content-Length: 4294967295\r\n" },
        { "content type", [](WriterHttpHeader& w) { Http::WriteHeaderContentType(w, Brn("text/xml; charset=\"utf-8\"")); },
          "Content-Type: text/xml; charset=\"utf-8\"\r\n" },
        { "connection close", [](WriterHttpHeader& w) { Http::WriteHeaderConnectionClose(w); }, "Connection: close\r\n" },
        { "plain header", [](WriterHttpHeader& w) { w.WriteHeader(Brn("SOAPACTION"), Brn("\"urn:x#Y\"")); },
          "SOAPACTION: \"urn:x#Y\"\r\n" },
        { "base64 header", [](WriterHttpHeader& w) { w.WriteHeaderBase64(Brn("Sec-Key"), Brn("hello")); },
          "Sec-Key: aGVsbG8=\r\n" },
        { "field ended by newline", [](WriterHttpHeader& w) {
              IWriterAscii& field = w.WriteHeaderField(Brn("TIMEOUT"));
              field.Write(Brn("Second-"));
              field.WriteUint(1800);
              field.WriteNewline();
          }, "TIMEOUT: Second-1800\r\n" },
        { "field ended by flush", [](WriterHttpHeader& w) {
              IWriterAscii& field = w.WriteHeaderField(Brn("SEQ"));
              field.WriteUint(0);
              field.WriteFlush();
          }, "SEQ: 0\r\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iLabel);
        RecordingWriter target;
        WriterHttpHeader writer(target);
        c.iWrite(writer);
        EXPECT_EQ(c.iExpected, target.iText);
        // A header line ends the line only; the target is flushed by the head's end.
        EXPECT_EQ(0u, target.iFlushes);
    }
}

TEST_F(HttpWriterTest, UserAgentOnlyWhenTheLibraryHasOne)
{
    WriterHttpHeader writer(iTarget);
    Http::WriteHeaderUserAgent(writer, *iEnv);
    EXPECT_EQ("", iTarget.iText);
    iEnv->SetHttpUserAgent(Brn("kelvo-test/2.1"));
    Http::WriteHeaderUserAgent(writer, *iEnv);
    EXPECT_EQ("User-Agent: kelvo-test/2.1\r\n", iTarget.iText);
}

TEST_F(HttpWriterTest, HeadEndsWithOneEmptyLineAndFlushesTheTarget)
{
    WriterHttpRequest writer(iTarget);
    writer.WriteMethod(Http::kMethodGet, Brn("/desc.xml"), Http::eHttp11);
    Http::WriteHeaderHostAndPort(writer, Brn("192.168.0.9"), 49152);
    writer.WriteFlush();
    EXPECT_EQ("GET /desc.xml HTTP/1.1\r\nHost: 192.168.0.9:49152\r\n\r\n", iTarget.iText);
    EXPECT_EQ(1u, iTarget.iFlushes);
}

TEST_F(HttpWriterTest, HeaderWritersRefuseBodyBytes)
{
    WriterHttpHeader header(iTarget);
    WriterHttpRequest request(iTarget);
    WriterHttpResponse response(iTarget);
    EXPECT_THROW(header.Write(Brn("x")), AssertionFailed);
    EXPECT_THROW(header.Write((uint8_t)'x'), AssertionFailed);
    EXPECT_THROW(request.Write(Brn("x")), AssertionFailed);
    EXPECT_THROW(response.Write((uint8_t)'x'), AssertionFailed);
    EXPECT_EQ("", iTarget.iText);
    // A response carries its body straight through.
    response.Write(Brn("<body/>"));
    EXPECT_EQ("<body/>", iTarget.iText);
}

// The failure of a target passes through unchanged.
class FailingWriter : public IWriter
{
public:
    void Write(const Brx& /*aBuffer*/) override { THROW(WriterError); }
    void Write(uint8_t /*aValue*/) override { THROW(WriterError); }
    void WriteFlush() override { THROW(WriterError); }
};

TEST_F(HttpWriterTest, TargetFailureIsAWriterError)
{
    FailingWriter failing;
    WriterHttpResponse writer(failing);
    EXPECT_THROW(writer.WriteStatus(HttpStatus::kOk, Http::eHttp11), WriterError);
    EXPECT_THROW(Http::WriteHeaderContentLength(writer, 3), WriterError);
    EXPECT_THROW(writer.WriteFlush(), WriterError);
}

// The device server's response chain: chunker, 4 KiB buffer, response writer.
TEST_F(HttpWriterTest, ChunkingSwitchedOnAfterTheHeadFramesOnlyTheBody)
{
    WriterHttpChunked chunked(iTarget, 4096);
    Sws<4096> buffer(chunked);
    WriterHttpResponse writer(buffer);
    writer.WriteStatus(HttpStatus::kOk, Http::eHttp11);
    writer.WriteHeader(Http::kHeaderTransferEncoding, Http::kTransferEncodingChunked);
    writer.WriteFlush();
    chunked.SetChunked(true);
    writer.Write(Brn("hello"));
    // The body ends with the buffer's own flush, never the head writer's.
    buffer.WriteFlush();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", iTarget.iText);
}

TEST_F(HttpWriterTest, WrittenHeadsReadBack)
{
    std::string wire;
    {
        RecordingWriter target;
        WriterHttpRequest writer(target);
        writer.WriteMethod(Http::kMethodPost, Brn("/a%20b"), Http::eHttp11);
        Http::WriteHeaderHostAndPort(writer, Brn("10.2.3.4"), 5000);
        Http::WriteHeaderContentLength(writer, 321);
        Http::WriteHeaderConnectionClose(writer);
        writer.WriteFlush();
        wire = target.iText;
    }
    PieceStream<1024> stream(wire, 3);
    ReaderHttpRequest reader(*iEnv, stream.Reader());
    reader.AddMethod(Http::kMethodPost);
    HttpHeaderHost host;
    HttpHeaderContentLength length;
    HttpHeaderConnection connection;
    reader.AddHeader(host);
    reader.AddHeader(length);
    reader.AddHeader(connection);
    reader.Read(0);
    EXPECT_EQ("/a b", Str(reader.Uri()));
    EXPECT_EQ(5000u, host.Endpoint().Port());
    EXPECT_EQ(321u, length.ContentLength());
    EXPECT_TRUE(connection.Close());

    RecordingWriter target;
    WriterHttpResponse writer(target);
    writer.WriteStatus(HttpStatus::kPreconditionFailed, Http::eHttp10);
    writer.WriteFlush();
    PieceStream<1024> responseStream(target.iText, 2);
    ReaderHttpResponse response(*iEnv, responseStream.Reader());
    response.Read(0);
    EXPECT_EQ(HttpStatus::kPreconditionFailed, response.Status());
    EXPECT_EQ("Precondition Failed", Str(response.Status().Reason()));
    EXPECT_EQ(Http::eHttp10, response.Version());
}

} // namespace
