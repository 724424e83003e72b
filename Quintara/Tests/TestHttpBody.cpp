#include <Quintara/Http.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/HttpOutcome.h>
#include <Quintara/Tests/HttpTestSource.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Test;

namespace {

// Reads until the reader reports the end with an empty view.
std::string ReadToEmpty(IReader& aReader)
{
    std::string text;
    for (;;) {
        Brn data = aReader.Read(100);
        if (data.Bytes() == 0) {
            return text;
        }
        text += Str(data);
    }
}

// A session's reading side: line reader, head reader and body reader over one stream.
class Session
{
public:
    Session(Env& aEnv, const std::string& aText, uint32_t aPiece)
        : iStream(aText, aPiece), iHead(aEnv, iStream.Reader()), iBody(iStream.Reader())
    {
        iHead.AddMethod(Http::kMethodPost);
        iHead.AddMethod(Http::kMethodGet);
        iHead.AddHeader(iContentLength);
        iHead.AddHeader(iTransferEncoding);
    }
    std::string ReadBody(ReaderHttpEntity::EMode aMode = ReaderHttpEntity::eRequest,
                         uint32_t aMaxBytes = ReaderHttpEntity::kUnlimited)
    {
        RecordingWriter body;
        iBody.ReadAll(body, iContentLength, iTransferEncoding, aMode, aMaxBytes);
        return body.iText;
    }
    PieceStream<4096> iStream;
    ReaderHttpRequest iHead;
    HttpHeaderContentLength iContentLength;
    HttpHeaderTransferEncoding iTransferEncoding;
    ReaderHttpEntity iBody;
};

typedef Test::MinimalEnvTest HttpBodyTest;

struct ChunkedCase
{
    const char* iLabel;
    std::string iInput;
    EOutcome iOutcome;
    const char* iBody;
};

TEST_F(HttpBodyTest, ChunkedBodies)
{
    const ChunkedCase cases[] = {
        { "one chunk", "5\r\nhello\r\n0\r\n\r\n", eOk, "hello" },
        { "several chunks", "3\r\nabc\r\n1\r\nd\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n", eOk, "abcd0123456789abcdef" },
        { "upper case size", "1A\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", eOk, "zzzzzzzzzzzzzzzzzzzzzzzzzz" },
        { "size lines ended by LF alone", "2\nok\n0\n\n", eOk, "ok" },
        { "empty body", "0\r\n\r\n", eOk, "" },
        { "trailer is not read", "0\r\nX-Trailer: 1\r\n\r\n", eOk, "" },
        { "chunk extension", "1a;ext=1\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", eReaderError, nullptr },
        { "size not hex", "zz\r\nhello\r\n0\r\n\r\n", eReaderError, nullptr },
        { "size of nine digits", "100000005\r\nhello\r\n0\r\n\r\n", eReaderError, nullptr },
        { "size line beyond ten bytes", "00000005   \r\nhello\r\n0\r\n\r\n", eReaderError, nullptr },
        { "largest size, cut short", "FFFFFFFF\r\nhello", eReaderError, nullptr },
        { "no last chunk", "5\r\nhello\r\n", eReaderError, nullptr },
        { "data cut short", "5\r\nhel", eReaderError, nullptr },
        { "nothing", "", eReaderError, nullptr },
    };
    for (const ChunkedCase& c : cases) {
        for (uint32_t piece : PieceSizes()) {
            SCOPED_TRACE(std::string(c.iLabel) + ", pieces of " + std::to_string(piece));
            Session s(*iEnv, c.iInput, piece);
            s.iBody.SetChunked();
            RecordingWriter body;
            EXPECT_EQ(OutcomeName(c.iOutcome), OutcomeName(Outcome([&] { s.iBody.ReadAll(body); })));
            if (c.iBody != nullptr) {
                EXPECT_EQ(c.iBody, body.iText);
            }
        }
    }
}

TEST_F(HttpBodyTest, EveryTruncatedChunkedBodyIsAReaderError)
{
    const std::string body = "4\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\n\r\n";
    // The trailer's CR LF is not read, so the body is complete without its last two bytes.
    for (size_t length = 0; length < body.size() - 2; length++) {
        SCOPED_TRACE("prefix of " + std::to_string(length));
        Session s(*iEnv, body.substr(0, length), 3);
        s.iBody.SetChunked();
        RecordingWriter out;
        EXPECT_EQ(OutcomeName(eReaderError), OutcomeName(Outcome([&] { s.iBody.ReadAll(out); })));
    }
    Session s(*iEnv, body, 3);
    s.iBody.SetChunked();
    RecordingWriter out;
    s.iBody.ReadAll(out);
    EXPECT_EQ("Wikipedia in\r\n\r\nchunks.", out.iText);
}

// The size reader used to fill itself with up to ten bytes, swallowing the start of
// whatever followed the last chunk.
TEST_F(HttpBodyTest, NextRequestAfterAChunkedBodyIsKept)
{
    for (uint32_t piece : PieceSizes()) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Session s(*iEnv, "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                         "GET /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy", piece);
        s.iHead.Read(0);
        EXPECT_EQ("abc", s.ReadBody());
        s.iHead.Read(0);
        EXPECT_EQ("/b", Str(s.iHead.Uri()));
        EXPECT_EQ("xy", s.ReadBody());
    }
}

TEST_F(HttpBodyTest, ReadsAfterTheLastChunkStayEmpty)
{
    PieceStream<1024> stream("2\r\nab\r\n0\r\n\r\n3\r\nxyz\r\n0\r\n\r\n", 1);
    ReaderHttpChunked chunked(stream.Reader());
    chunked.SetChunked(true);
    EXPECT_EQ("ab", ReadToEmpty(chunked));
    const size_t consumed = stream.Source().Consumed();
    EXPECT_EQ(0u, chunked.Read(100).Bytes());
    EXPECT_EQ(0u, chunked.Read(100).Bytes());
    EXPECT_EQ(consumed, stream.Source().Consumed());
    // A new body starts only when asked for.
    chunked.SetChunked(true);
    EXPECT_EQ("xyz", ReadToEmpty(chunked));
}

TEST_F(HttpBodyTest, SetChunkedForgetsAPartSizeLine)
{
    // The first body breaks off inside its size line ("1" then a failed read).
    PieceStream<1024> stream("13\r\nabc\r\n0\r\n\r\n", 1);
    stream.Source().FailOnceAt(1);
    ReaderHttpChunked chunked(stream.Reader());
    chunked.SetChunked(true);
    EXPECT_EQ(eReaderError, Outcome([&] { (void)chunked.Read(100); }));
    // Without forgetting the "1", the next size line would read as 0x13.
    chunked.SetChunked(true);
    EXPECT_EQ("abc", ReadToEmpty(chunked));
}

TEST_F(HttpBodyTest, ReadFlushForgetsAPartChunk)
{
    PieceStream<1024> stream("5\r\nhello\r\n0\r\n\r\n", 64);
    ReaderHttpChunked chunked(stream.Reader());
    chunked.SetChunked(true);
    EXPECT_EQ("he", Str(chunked.Read(2)));
    chunked.ReadFlush();
    EXPECT_EQ(1u, stream.Source().Flushes());
    // The rest of the chunk is gone with the flush; the source has nothing more.
    EXPECT_EQ(eReaderError, Outcome([&] { (void)chunked.Read(100); }));
}

TEST_F(HttpBodyTest, UnchunkedReadsPassThrough)
{
    PieceStream<1024> stream("5\r\nhello", 64);
    ReaderHttpChunked chunked(stream.Reader());
    EXPECT_FALSE(chunked.IsChunked());
    EXPECT_EQ("5\r\nhello", Str(chunked.Read(100)));
}

struct EntityCase
{
    const char* iLabel;
    std::string iInput;
    ReaderHttpEntity::EMode iMode;
    EOutcome iOutcome;
    const char* iBody;
};

TEST_F(HttpBodyTest, BodyDelimiting)
{
    const EntityCase cases[] = {
        { "chunked request", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
          ReaderHttpEntity::eRequest, eOk, "hello" },
        { "chunked wins over a length", "POST / HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
          "5\r\nhello\r\n0\r\n\r\n", ReaderHttpEntity::eRequest, eOk, "hello" },
        { "identity coding uses the length", "POST / HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: identity\r\n\r\n"
          "hello", ReaderHttpEntity::eRequest, eOk, "he" },
        { "request of length 0", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ReaderHttpEntity::eRequest, eOk, "" },
        { "response of length 0", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ReaderHttpEntity::eResponse, eOk, "" },
        { "request without either header", "POST / HTTP/1.1\r\n\r\nhello", ReaderHttpEntity::eRequest, eHttpError, nullptr },
        { "response to the end", "GET / HTTP/1.1\r\n\r\nhello world", ReaderHttpEntity::eResponse, eOk, "hello world" },
        { "length cut short", "POST / HTTP/1.1\r\nContent-Length: 20\r\n\r\nhello", ReaderHttpEntity::eRequest,
          eReaderError, nullptr },
    };
    for (const EntityCase& c : cases) {
        for (uint32_t piece : PieceSizes()) {
            SCOPED_TRACE(std::string(c.iLabel) + ", pieces of " + std::to_string(piece));
            Session s(*iEnv, c.iInput, piece);
            s.iHead.Read(0);
            std::string body;
            EXPECT_EQ(OutcomeName(c.iOutcome), OutcomeName(Outcome([&] { body = s.ReadBody(c.iMode); })));
            if (c.iBody != nullptr) {
                EXPECT_EQ(c.iBody, body);
            }
        }
    }
}

TEST_F(HttpBodyTest, EmptyBodyReadsNothingFromTheConnection)
{
    Session s(*iEnv, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 100000);
    s.iHead.Read(0);
    const uint32_t reads = s.iStream.Source().Reads();
    EXPECT_EQ("", s.ReadBody());
    EXPECT_EQ(reads, s.iStream.Source().Reads());
}

TEST_F(HttpBodyTest, LengthLeavesTheRestForTheNextHead)
{
    Session s(*iEnv, "POST /1 HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789POST /2 HTTP/1.1\r\n\r\n", 100000);
    s.iHead.Read(0);
    EXPECT_EQ("0123456789", s.ReadBody());
    s.iHead.Read(0);
    EXPECT_EQ("/2", Str(s.iHead.Uri()));
}

TEST_F(HttpBodyTest, ReadAllStopsAtItsLimit)
{
    const struct { const char* iLabel; std::string iInput; ReaderHttpEntity::EMode iMode; uint32_t iLimit; EOutcome iOutcome; } cases[] = {
        { "length within", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", ReaderHttpEntity::eRequest, 5, eOk },
        { "length beyond, refused before reading", "POST / HTTP/1.1\r\nContent-Length: 4294967295\r\n\r\nhello",
          ReaderHttpEntity::eRequest, 1 << 20, eReaderError },
        { "chunked within", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
          ReaderHttpEntity::eRequest, 5, eOk },
        { "chunked beyond", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n",
          ReaderHttpEntity::eRequest, 5, eReaderError },
        { "to the end beyond", "GET / HTTP/1.1\r\n\r\n" + std::string(100, 'x'), ReaderHttpEntity::eResponse, 99,
          eReaderError },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iLabel);
        Session s(*iEnv, c.iInput, 7);
        s.iHead.Read(0);
        const uint32_t reads = s.iStream.Source().Reads();
        EXPECT_EQ(OutcomeName(c.iOutcome), OutcomeName(Outcome([&] { (void)s.ReadBody(c.iMode, c.iLimit); })));
        if (c.iLimit == (1 << 20)) {
            EXPECT_EQ(reads, s.iStream.Source().Reads());
        }
    }
}

TEST_F(HttpBodyTest, ReadToEndEndsAtCloseButNotAtAnInterrupt)
{
    Session closed(*iEnv, "abc", 1);
    closed.iBody.SetReadToEnd();
    RecordingWriter out;
    closed.iBody.ReadAll(out);
    EXPECT_EQ("abc", out.iText);
    // Once ended, later reads do not touch the connection again.
    const uint32_t reads = closed.iStream.Source().Reads();
    EXPECT_EQ(0u, closed.iBody.Read(10).Bytes());
    EXPECT_EQ(reads, closed.iStream.Source().Reads());

    Session interrupted(*iEnv, "abcdef", 1);
    interrupted.iBody.SetReadToEnd();
    EXPECT_EQ("a", Str(interrupted.iBody.Read(10)));
    interrupted.iBody.ReadInterrupt();
    EXPECT_EQ(eReaderError, Outcome([&] { (void)interrupted.iBody.Read(10); }));
    // A new body forgets the interrupt of the last one.
    interrupted.iBody.SetReadToEnd();
    EXPECT_EQ(0u, interrupted.iBody.Read(10).Bytes());
}

// One response body sent over loopback, with the connection held open so that only an
// interrupt of the socket can end the read.
class HeldOpenSession : public SocketTcpSession
{
public:
    void Run() override
    {
        Write(Brn("partial body"));
        while (!iRelease.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> iRelease { false };
};

TEST_F(HttpBodyTest, ReadToEndOverAnInterruptedSocketIsTruncated)
{
    KELVO_REQUIRE_NETNS();
    const uint32_t loopback = 0x0100007f;
    SocketTcpServer server(*iEnv, "HTTB", 0, loopback, 50, 0x8000);
    HeldOpenSession* session = new HeldOpenSession();
    server.Add("HttpBodySession", session);
    SocketTcpClient client;
    client.Open(*iEnv);
    client.Connect(Endpoint(server.Port(), loopback), 5000);
    Srs<1024> srs(client);
    ReaderUntilS<1024> lines(srs);
    ReaderHttpEntity body(lines, &client);
    body.SetReadToEnd();
    // The interrupt comes only once all that will be sent has arrived, however slow the
    // machine (bounded, so that a lost body cannot hang the test).
    std::atomic<bool> arrived { false };
    std::thread interrupter([&] {
        for (int i = 0; i < 3000 && !arrived.load(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        client.Interrupt(true);
    });
    RecordingWriter out;
    EXPECT_EQ(eReaderError, Outcome([&] {
        while (out.iText.size() < strlen("partial body")) {
            Brn data = body.Read(64);
            if (data.Bytes() == 0) {
                return;
            }
            out.Write(data);
        }
        arrived.store(true);
        body.ReadAll(out);
    }));
    interrupter.join();
    EXPECT_EQ("partial body", out.iText);
    session->iRelease.store(true);
    client.CloseIgnoringErrors();
}

TEST_F(HttpBodyTest, ChunkedWriter)
{
    const struct {
        const char* iLabel;
        bool iChunked;
        std::vector<std::string> iWrites;
        std::string iExpected;
    } cases[] = {
        { "one chunk", true, { "abc" }, "3\r\nabc\r\n0\r\n\r\n" },
        { "off", false, { "abc" }, "abc" },
        { "small writes gathered into one chunk", true, { "ab", "c", "de" }, "5\r\nabcde\r\n0\r\n\r\n" },
        { "empty write does not end the body", true, { "", "abc", "" }, "3\r\nabc\r\n0\r\n\r\n" },
        { "nothing written", true, {}, "0\r\n\r\n" },
        { "a large block is one chunk", true, { std::string(5000, 'x') }, "1388\r\n" + std::string(5000, 'x') +
          "\r\n0\r\n\r\n" },
        { "full buffers pass as chunks", true, { std::string(2000, 'a'), std::string(100, 'b') },
          "7d0\r\n" + std::string(2000, 'a') + "\r\n64\r\n" + std::string(100, 'b') + "\r\n0\r\n\r\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iLabel);
        RecordingWriter target;
        WriterHttpChunked writer(target, 4096);
        writer.SetChunked(c.iChunked);
        for (const std::string& w : c.iWrites) {
            writer.Write(B(w));
        }
        writer.WriteFlush();
        EXPECT_EQ(c.iExpected, target.iText);
        EXPECT_EQ(1u, target.iFlushes);
    }
}

TEST_F(HttpBodyTest, ChunkedWriterByteWrites)
{
    RecordingWriter target;
    WriterHttpChunked writer(target, 4096);
    writer.SetChunked(true);
    writer.Write((uint8_t)'x');
    writer.Write((uint8_t)'y');
    writer.WriteFlush();
    EXPECT_EQ("2\r\nxy\r\n0\r\n\r\n", target.iText);
    // Chunking off: the next response is plain again.
    target.iText.clear();
    writer.SetChunked(false);
    writer.Write((uint8_t)'z');
    writer.WriteFlush();
    EXPECT_EQ("z", target.iText);
}

TEST_F(HttpBodyTest, ChunkedRoundTrip)
{
    srand(7);
    for (uint32_t round = 0; round < 20; round++) {
        std::string data;
        RecordingWriter target;
        {
            WriterHttpChunked writer(target, 512);
            writer.SetChunked(true);
            const uint32_t writes = (uint32_t)(rand() % 40);
            for (uint32_t i = 0; i < writes; i++) {
                std::string piece((size_t)(rand() % 3000), (char)('a' + rand() % 26));
                data += piece;
                writer.Write(B(piece));
            }
            writer.WriteFlush();
        }
        PieceStream<1024> stream(target.iText, 1 + (uint32_t)(rand() % 200));
        ReaderHttpEntity body(stream.Reader());
        body.SetChunked();
        RecordingWriter out;
        body.ReadAll(out);
        ASSERT_EQ(data, out.iText) << "round " << round;
    }
}

} // namespace
