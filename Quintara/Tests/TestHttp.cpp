/*
 * Checks the HTTP parser: versions, statuses, request and response heads, URI unescaping and
 * time-outs. Input text passes through a stream in pieces of a chosen size to a request or
 * response reader, which offers each header line to the registered header objects. Methods and
 * headers must be registered before Read, and the tests look at them once it has ended. Tables
 * pair an input with its expected outcome and are run at several piece sizes. The timer tests
 * replace the stream with a source that trickles bytes and can be interrupted.
 */
#include <Quintara/Http.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/HttpOutcome.h>
#include <Quintara/Tests/HttpTestSource.h>
#include <Quintara/Tests/Ipv4.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Test;

namespace {

// Every header class of the toolkit, registered in this order.
struct Headers
{
    // The reader refers to these members after the constructor ends, so a Headers object has to
    // stay in place for as long as its reader is used. The members are built before this body
    // runs, so their addresses are already valid.
    explicit Headers(ReaderHttpHeader& aReader)
    {
        IHttpHeader* all[] = { &iHost, &iContentLength, &iTransferEncoding, &iConnection, &iExpect,
                               &iLocation, &iUserAgent, &iContentType, &iAccessControl };
        for (IHttpHeader* header : all) {
            aReader.AddHeader(*header);
        }
    }
    HttpHeaderHost iHost;
    HttpHeaderContentLength iContentLength;
    HttpHeaderTransferEncoding iTransferEncoding;
    HttpHeaderConnection iConnection;
    HttpHeaderExpect iExpect;
    HttpHeaderLocation iLocation;
    HttpHeaderUserAgent iUserAgent;
    HttpHeaderContentType iContentType;
    HttpHeaderAccessControlRequestMethod iAccessControl;
};

typedef MinimalEnvTest HttpTest;

// Request reader with the device server's methods.
class Request
{
public:
    Request(Env& aEnv, const std::string& aText, uint32_t aPiece)
        : iStream(aText, aPiece), iReader(aEnv, iStream.Reader()), iHeaders(iReader)
    {
        for (const Brx* method : { &Http::kMethodGet, &Http::kMethodPost, &Http::kMethodHead }) {
            iReader.AddMethod(*method);
        }
        iReader.AddMethod(iSubscribe);
    }
    // Declaration order matters, as it is the order of construction: iReader is built on iStream,
    // and iHeaders registers itself with iReader. iSubscribe may come last because the constructor
    // body, which registers it, runs after all members exist. The oversize cases rely on the 4096
    // here.
    PieceStream<4096> iStream;
    ReaderHttpRequest iReader;
    Headers iHeaders;
    Brn iSubscribe { "SUBSCRIBE" };
};

TEST_F(HttpTest, VersionsConvertBothWaysExactly)
{
    const struct { const char* iText; uint32_t iValue; } known[] = {
        { "HTTP/0.9", 9 }, { "HTTP/1.0", 10 }, { "HTTP/1.1", 11 }, { "RTSP/1.0", 12 },
    };
    for (const auto& c : known) {
        EXPECT_EQ(c.iValue, (uint32_t)Http::Version(Brn(c.iText))) << c.iText;
        EXPECT_EQ(c.iText, Str(Http::VersionText(c.iValue)));
    }
    // Near misses: a wrong case, one trailing space and an empty text are all refused, so the
    // match is exact and not by prefix.
    for (const char* text : { "http/1.1", "HTTP/1.2", "HTTP/2", "", "HTTP/1.1 ", "ICY" }) {
        EXPECT_EQ(eHttpError, Outcome([&] { (void)Http::Version(Brn(text)); })) << "'" << text << "'";
    }
    // 8 and 13 lie just outside the known range of 9 to 12; 0 and the largest 32-bit value cover
    // the far ends.
    for (uint32_t value : { 0u, 8u, 13u, 0xFFFFFFFFu }) {
        try {
            (void)Http::VersionText(value);
            // Reached if VersionText returned instead of throwing, which would otherwise go
            // unnoticed.
            ADD_FAILURE() << value;
        }
        catch (AssertionFailed& e) {
            // Ties the assertion to the HTTP module, so one raised elsewhere does not count.
            EXPECT_STREQ("Quintara/Http", e.File());
        }
    }
}

TEST_F(HttpTest, StatusesCompareByCodeOnly)
{
    // Same code with another reason is equal; the next check turns it round, with the same reason
    // and another code.
    EXPECT_EQ(HttpStatus(200, "OK"), HttpStatus(200, "Fine"));
    EXPECT_NE(HttpStatus(200, "OK"), HttpStatus(201, "OK"));
    EXPECT_EQ(0u, HttpStatus().Code());
    EXPECT_EQ(0u, HttpStatus().Reason().Bytes());
    EXPECT_EQ(405u, HttpStatus::kMethodNotAllowed.Code());
    EXPECT_EQ("Method Not Allowed", Str(HttpStatus::kMethodNotAllowed.Reason()));
    EXPECT_EQ("HTTP Version Not Supported", Str(HttpStatus::kHttpVersionNotSupported.Reason()));
    EXPECT_EQ("Request URI Too Large", Str(HttpStatus::kRequestUriTooLarge.Reason()));
}

// One request head and what reading it must give. iMethodNotAllowed is compared for good and bad
// heads alike, while iCheck runs after a successful read and may be null.
struct RequestCase
{
    const char* iLabel;
    std::string iInput;
    EOutcome iOutcome;
    bool iMethodNotAllowed;
    std::function<void(Request&)> iCheck;
};

const std::string kEnd = "\r\n";

// Each header line passed in must bring its own line end; the last "\r\n" added here is the empty
// line that closes the head. An empty argument gives a request without headers.
std::string Get(const std::string& aHeaders)
{
    return "GET /index.html HTTP/1.1\r\n" + aHeaders + "\r\n";
}

// Some numbers are picked to catch 32-bit wrapping. Port 4294967376 is 2^32 + 80 and would pass as
// 80 if the upper bits were dropped; length 4294967296 is 2^32 and would become 0. Port 65536 is
// one above the largest port. Lambdas followed by "()" run at once and just build a long input.
std::vector<RequestCase> RequestCases()
{
    // The slash and 199 letters make 200 bytes, the longest URI accepted here; the case that
    // appends one more "a" has 201 and is refused.
    const std::string uri200 = "/" + std::string(199, 'a');
    return {
        { "decoded uri and version", "GET /a%20b HTTP/1.1\r\n\r\n", eOk, false, [](Request& r) {
              EXPECT_EQ("GET", Str(r.iReader.Method()));
              // Read itself decodes the URI once, so %20 is already a space.
              EXPECT_EQ("/a b", Str(r.iReader.Uri()));
              EXPECT_EQ(Http::eHttp11, r.iReader.Version());
          } },
        { "blank lines before the request line", "\r\n\r\n\nPOST /x HTTP/1.0\r\n\r\n", eOk, false, [](Request& r) {
              // Two CRLF pairs and a lone LF come before the request line, and all three are
              // skipped.
              EXPECT_EQ("POST", Str(r.iReader.Method()));
              EXPECT_EQ(Http::eHttp10, r.iReader.Version());
          } },
        { "lines ended by LF alone", "GET / HTTP/1.1\nHost: 1.2.3.4\n\n", eOk, false, [](Request& r) {
              EXPECT_TRUE(r.iHeaders.iHost.Received());
          } },
        { "registered method other than the first", "SUBSCRIBE /evt HTTP/1.1\r\n\r\n", eOk, false, [](Request& r) {
              EXPECT_EQ("SUBSCRIBE", Str(r.iReader.Method()));
          } },
        { "method in lower case", "get / HTTP/1.1\r\n\r\n", eHttpError, true, nullptr },
        { "method not registered", "DELETE / HTTP/1.1\r\n\r\n", eHttpError, true, nullptr },
        { "uri of 200 bytes", "GET " + uri200 + " HTTP/1.1\r\n\r\n", eOk, false, [uri200](Request& r) {
              // uri200 is captured by copy, because this lambda runs after RequestCases() has
              // returned and the local string is gone.
              EXPECT_EQ(uri200, Str(r.iReader.Uri()));
          } },
        { "uri of 201 bytes", "GET " + uri200 + "a HTTP/1.1\r\n\r\n", eHttpError, false, nullptr },
        { "unknown version", "GET / HTTP/2.0\r\n\r\n", eHttpError, false, nullptr },
        { "no version", "GET /\r\n\r\n", eHttpError, false, nullptr },
        { "host with port", Get("host: 192.168.1.2:8080\r\n"), eOk, false, [](Request& r) {
              const HttpHeaderHost& host = r.iHeaders.iHost;
              ASSERT_TRUE(host.Received());
              EXPECT_EQ("192.168.1.2:8080", Str(host.Host()));
              EXPECT_EQ(8080u, host.Endpoint().Port());
              EXPECT_EQ(Addr(192, 168, 1, 2), host.Endpoint().Address());
          } },
        { "host without port", Get("Host: 192.168.1.2\r\n"), eOk, false, [](Request& r) {
              // A missing port is reported as 0, not as a default such as 80, so the caller can
              // tell the difference.
              EXPECT_EQ(0u, r.iHeaders.iHost.Endpoint().Port());
              EXPECT_EQ(Addr(192, 168, 1, 2), r.iHeaders.iHost.Endpoint().Address());
          } },
        { "host name kept raw, never looked up", Get("Host: kelvo-device.local:49152\r\n"), eOk, false, [](Request& r) {
              const HttpHeaderHost& host = r.iHeaders.iHost;
              ASSERT_TRUE(host.Received());
              EXPECT_EQ("kelvo-device.local:49152", Str(host.Host()));
              // A name is not an error: the header counts as received and keeps its text, while
              // the endpoint stays equal to a default one. Even the port 49152 is then found just
              // in the raw text.
              EXPECT_EQ(Endpoint(), host.Endpoint());
          } },
        { "host octet above 255 kept raw", Get("Host: 1.2.3.256\r\n"), eOk, false, [](Request& r) {
              // 256 does not fit in an octet, so the text is treated like a name instead of
              // failing the request. A bad port, in contrast, is an error.
              EXPECT_EQ(Endpoint(), r.iHeaders.iHost.Endpoint());
          } },
        { "host of three octets kept raw", Get("Host: 1.2.3\r\n"), eOk, false, [](Request& r) {
              EXPECT_EQ(Endpoint(), r.iHeaders.iHost.Endpoint());
          } },
        { "host IPv6 literal kept raw", Get("Host: [::1]:8080\r\n"), eOk, false, [](Request& r) {
              EXPECT_EQ("[::1]:8080", Str(r.iHeaders.iHost.Host()));
              // The colons inside the brackets must not be taken for the start of a port. An
              // unclosed bracket is refused.
              EXPECT_EQ(Endpoint(), r.iHeaders.iHost.Endpoint());
          } },
        { "host port not a number", Get("Host: 1.2.3.4:http\r\n"), eHttpError, false, nullptr },
        { "host port empty", Get("Host: 1.2.3.4:\r\n"), eHttpError, false, nullptr },
        { "host port above 65535", Get("Host: 1.2.3.4:65536\r\n"), eHttpError, false, nullptr },
        { "host port wrapping to 80", Get("Host: 1.2.3.4:4294967376\r\n"), eHttpError, false, nullptr },
        { "host IPv6 literal unclosed", Get("Host: [::1\r\n"), eHttpError, false, nullptr },
        { "content length", Get("Content-Length: 42\r\n"), eOk, false, [](Request& r) {
              EXPECT_EQ(42u, r.iHeaders.iContentLength.ContentLength());
          } },
        { "content length largest", Get("Content-Length: 4294967295\r\n"), eOk, false, [](Request& r) {
              // This is 2^32 - 1, the largest value that fits; one more is refused.
              EXPECT_EQ(4294967295u, r.iHeaders.iContentLength.ContentLength());
          } },
        { "content length leading zeros", Get("Content-Length: 000000000007\r\n"), eOk, false, [](Request& r) {
              // Twelve digits, more than the ten of the largest 32-bit value, so the limit is on
              // the value and not on the number of digits.
              EXPECT_EQ(7u, r.iHeaders.iContentLength.ContentLength());
          } },
        { "content length beyond 32 bits", Get("Content-Length: 4294967296\r\n"), eHttpError, false, nullptr },
        { "content length not decimal", Get("Content-Length: 0x10\r\n"), eHttpError, false, nullptr },
        { "content length negative", Get("Content-Length: -1\r\n"), eHttpError, false, nullptr },
        { "content length empty", Get("Content-Length:\r\n"), eHttpError, false, nullptr },
        { "content length repeated alike", Get("Content-Length: 5\r\ncontent-length: 5\r\n"), eOk, false, [](Request& r) {
              // A repeated length is accepted when both lines agree, whatever the case of the
              // name. With 5 and then 6 the end of the body would be ambiguous, so that is an
              // error.
              EXPECT_EQ(5u, r.iHeaders.iContentLength.ContentLength());
          } },
        { "content length two values", Get("Content-Length: 5\r\nContent-Length: 6\r\n"), eHttpError, false, nullptr },
        { "unknown header ignored", Get("X-Unknown: 1\r\n"), eOk, false, [](Request& r) {
              EXPECT_FALSE(r.iHeaders.iHost.Received());
              EXPECT_FALSE(r.iHeaders.iContentLength.Received());
          } },
        { "line without colon", Get("Host\r\n"), eOk, false, [](Request& r) {
              // Without a colon the whole line is taken as the name, and the value is empty.
              EXPECT_TRUE(r.iHeaders.iHost.Received());
              EXPECT_EQ(0u, r.iHeaders.iHost.Host().Bytes());
          } },
        { "connection keep-alive alone", Get("Connection: keep-alive\r\n"), eOk, false, [](Request& r) {
              // A keep-alive on its own leaves the header as if absent; in the token list below it
              // is Upgrade that makes it received.
              EXPECT_FALSE(r.iHeaders.iConnection.Received());
          } },
        { "connection close in any case", Get("Connection: Close\r\n"), eOk, false, [](Request& r) {
              EXPECT_TRUE(r.iHeaders.iConnection.Close());
              EXPECT_FALSE(r.iHeaders.iConnection.Upgrade());
          } },
        { "connection token list", Get("Connection: keep-alive, Upgrade\r\n"), eOk, false, [](Request& r) {
              EXPECT_TRUE(r.iHeaders.iConnection.Received());
              EXPECT_TRUE(r.iHeaders.iConnection.Upgrade());
              EXPECT_FALSE(r.iHeaders.iConnection.Close());
          } },
        { "connection over two lines", Get("Connection: close\r\nConnection: keep-alive\r\n"), eOk, false, [](Request& r) {
              // The later keep-alive does not undo the close, so the lines add up instead of the
              // last one winning.
              EXPECT_TRUE(r.iHeaders.iConnection.Close());
          } },
        { "transfer encoding gzip", Get("Transfer-Encoding: gzip\r\n"), eOk, false, [](Request& r) {
              // A coding that is not identity is reported as chunked, even gzip. The next case
              // shows that identity is matched in any case and still counts as received.
              EXPECT_TRUE(r.iHeaders.iTransferEncoding.IsChunked());
          } },
        { "transfer encoding identity", Get("Transfer-Encoding: IDENTITY\r\n"), eOk, false, [](Request& r) {
              EXPECT_TRUE(r.iHeaders.iTransferEncoding.Received());
              EXPECT_FALSE(r.iHeaders.iTransferEncoding.IsChunked());
          } },
        { "expect continue", Get("Expect: 100-continue\r\n"), eOk, false, [](Request& r) {
              EXPECT_TRUE(r.iHeaders.iExpect.Continue());
          } },
        { "expect other case", Get("Expect: 100-Continue\r\n"), eOk, false, [](Request& r) {
              EXPECT_TRUE(r.iHeaders.iExpect.Received());
              // This value is compared with its case, unlike the Connection tokens, so
              // "100-Continue" is received but asks for nothing.
              EXPECT_FALSE(r.iHeaders.iExpect.Continue());
          } },
        { "location of 1000 bytes", Get("Location: " + std::string(1000, 'l') + "\r\n"), eOk, false, [](Request& r) {
              EXPECT_EQ(1000u, r.iHeaders.iLocation.Location().Bytes());
          } },
        { "location of 1001 bytes", Get("Location: " + std::string(1001, 'l') + "\r\n"), eOk, false, [](Request& r) {
              // One byte over the limit drops the header but not the request: Read still succeeds,
              // and the header looks as if it had not been sent.
              EXPECT_FALSE(r.iHeaders.iLocation.Received());
          } },
        { "user agent of 1025 bytes", Get("User-Agent: " + std::string(1025, 'u') + "\r\n"), eOk, false, [](Request& r) {
              EXPECT_FALSE(r.iHeaders.iUserAgent.Received());
          } },
        { "content type", Get("Content-Type: text/xml; charset=\"utf-8\"\r\n"), eOk, false, [](Request& r) {
              // The parameters after the semicolon are not part of Type().
              EXPECT_EQ("text/xml", Str(r.iHeaders.iContentType.Type()));
          } },
        { "content type that does not fit", Get("Content-Type: " + std::string(300, 't') + "\r\n"), eOk, false, [](Request& r) {
              EXPECT_FALSE(r.iHeaders.iContentType.Received());
          } },
        { "cors method that does not fit", Get("Access-Control-Request-Method: " + std::string(300, 'M') + "\r\n"), eOk, false,
          [](Request& r) { EXPECT_FALSE(r.iHeaders.iAccessControl.Received()); } },
        { "cors method", Get("Access-Control-Request-Method: POST\r\n"), eOk, false, [](Request& r) {
              EXPECT_EQ("POST", Str(r.iHeaders.iAccessControl.Method()));
          } },
        { "line longer than the line reader", Get("X-Long: " + std::string(5000, 'x') + "\r\n"), eReaderError, false, nullptr },
        { "head larger than the line reader", Get(std::string() + [] {
              // 300 lines of 22 bytes give 6600, more than 4096, although each line is short. It
              // is the total that is refused, and with an HTTP error, whereas a single line of
              // more than 5000 bytes is a reader error.
              std::string many;
              for (int i = 0; i < 300; i++) {
                  many += "X-Filler: 0123456789\r\n";
              }
              return many;
          }()), eHttpError, false, nullptr },
        // Blank lines count towards the head too, so a flood of them cannot hold the reader.
        { "endless blank lines before the request line", [] {
              // 3000 line ends of two bytes give 6000, again above 4096.
              std::string blank;
              for (int i = 0; i < 3000; i++) {
                  blank += "\r\n";
              }
              // The request at the end is a good one, so the failure can come from the blank lines
              // alone.
              return blank + "GET / HTTP/1.1\r\n\r\n";
          }(), eHttpError, false, nullptr },
        { "no empty line after the head", "GET / HTTP/1.1\r\nHost: 1.2.3.4\r\n", eReaderError, false, nullptr },
        { "last line without its line end", "GET / HTTP/1.1\r\n\r", eReaderError, false, nullptr },
        { "nothing at all", "", eReaderError, false, nullptr },
    };
}

TEST_F(HttpTest, RequestHeads)
{
    for (const RequestCase& c : RequestCases()) {
        // The piece size moves the places where one read stops and the next begins, for example
        // between CR and LF. The result must be the same for all sizes.
        for (uint32_t piece : PieceSizes()) {
            SCOPED_TRACE(std::string(c.iLabel) + ", pieces of " + std::to_string(piece));
            Request r(*iEnv, c.iInput, piece);
            // A time-out of 0 means no deadline. Names are compared instead of enum values so that
            // a failure prints readable text.
            EXPECT_EQ(OutcomeName(c.iOutcome), OutcomeName(Outcome([&] { r.iReader.Read(0); })));
            EXPECT_EQ(c.iMethodNotAllowed, r.iReader.MethodNotAllowed());
            // The parsed values are looked at after success alone, as a failed head may leave them
            // incomplete.
            if (c.iOutcome == eOk && c.iCheck) {
                c.iCheck(r);
            }
        }
    }
}

TEST_F(HttpTest, EveryTruncatedRequestIsAReaderError)
{
    const std::string request = "POST /ctl/Svc HTTP/1.1\r\nHOST: 10.0.0.1:5000\r\nContent-Length: 3\r\n"
                                "CONNECTION: close\r\n\r\n";
    // Stops one byte short of the full request, which would succeed. Length 0 stands for a
    // connection closed before anything was sent.
    for (size_t length = 0; length < request.size(); length++) {
        SCOPED_TRACE("prefix of " + std::to_string(length));
        Request r(*iEnv, request.substr(0, length), 5);
        EXPECT_EQ(OutcomeName(eReaderError), OutcomeName(Outcome([&] { r.iReader.Read(0); })));
        // A prefix such as "PO" matches no method, but it is a cut line and must not be reported
        // as a refused method.
        EXPECT_FALSE(r.iReader.MethodNotAllowed());
    }
}

TEST_F(HttpTest, MethodNotAllowedOnlyAfterAMismatchedRequestLine)
{
    // Two requests on one stream. The PUT has no headers, so at most its empty line is left before
    // the GET, and blank lines there are allowed.
    Request r(*iEnv, "PUT / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", 3);
    EXPECT_EQ(eHttpError, Outcome([&] { r.iReader.Read(0); }));
    EXPECT_TRUE(r.iReader.MethodNotAllowed());
    EXPECT_EQ(eOk, Outcome([&] { r.iReader.Read(0); }));
    // The flag from the PUT must be cleared by the next Read, or a good request would be answered
    // as a refused one.
    EXPECT_FALSE(r.iReader.MethodNotAllowed());
    // The connection then closes: no method matched, but none was refused either.
    EXPECT_EQ(eReaderError, Outcome([&] { r.iReader.Read(0); }));
    EXPECT_FALSE(r.iReader.MethodNotAllowed());
    // Asking for the method when none has matched is a caller's mistake and asserts; the GET of
    // the read before must not be returned.
    EXPECT_THROW((void)r.iReader.Method(), AssertionFailed);
}

TEST_F(HttpTest, HeadersAreResetBetweenRequests)
{
    // The second request carries no headers, so whatever is still set after it was left over from
    // the first.
    Request r(*iEnv, Get("Content-Length: 9\r\nConnection: close\r\n") + Get(""), 64);
    r.iReader.Read(0);
    EXPECT_EQ(9u, r.iHeaders.iContentLength.ContentLength());
    EXPECT_TRUE(r.iHeaders.iConnection.Close());
    r.iReader.Read(0);
    EXPECT_FALSE(r.iHeaders.iContentLength.Received());
    EXPECT_EQ(0u, r.iHeaders.iContentLength.ContentLength());
    EXPECT_FALSE(r.iHeaders.iConnection.Close());
}

TEST_F(HttpTest, FirstRecognisingHeaderTakesTheLine)
{
    PieceStream<1024> stream(Get("Host: 1.2.3.4\r\nX-Other: 1\r\n"), 64);
    ReaderHttpRequest reader(*iEnv, stream.Reader());
    reader.AddMethod(Http::kMethodGet);
    HttpHeaderHost first;
    HttpHeaderHost second;
    // No header line has been recognised yet, so there is no current header to return.
    EXPECT_THROW((void)reader.CurrentHeader(), AssertionFailed);
    reader.AddHeader(first);
    reader.AddHeader(second);
    reader.Read(0);
    EXPECT_TRUE(first.Received());
    // Both objects accept Host; the one added first takes the line and the other is not told of
    // it, so the order of registration decides.
    EXPECT_FALSE(second.Received());
    // X-Other follows Host but nobody recognises it, and an ignored line does not change the
    // current header.
    EXPECT_EQ(&first, &reader.CurrentHeader());
}

TEST_F(HttpTest, HeaderErrorKeepsTheHeadersBeforeIt)
{
    Request r(*iEnv, Get("Host: 1.2.3.4:80\r\nContent-Length: x\r\nConnection: close\r\n"), 64);
    EXPECT_EQ(eHttpError, Outcome([&] { r.iReader.Read(0); }));
    // Lines are handled as they come: Host was stored before the bad length was met, and
    // Connection after it is not reached.
    EXPECT_EQ(80u, r.iHeaders.iHost.Endpoint().Port());
    // Received with length 0, so that nobody reads a stale length.
    EXPECT_TRUE(r.iHeaders.iContentLength.Received());
    EXPECT_EQ(0u, r.iHeaders.iContentLength.ContentLength());
    EXPECT_FALSE(r.iHeaders.iConnection.Received());
}

TEST_F(HttpTest, UnescapeUriRefusesNulAndParentSegments)
{
    // Decoding happens twice, once in Read and once in UnescapeUri. "/a%2520b" becomes "/a%20b"
    // and then "/a b", while "%252e%252e%252f" ends as "../". The segment check has to follow the
    // second pass to see that. "%255c" ends as a backslash, which counts as a separator too. Names
    // such as "..b" or "c.." merely contain dots and are allowed.
    const struct { const char* iUri; EOutcome iOutcome; const char* iResult; } cases[] = {
        { "/a%2520b", eOk, "/a b" },
        { "/dev/desc.xml", eOk, "/dev/desc.xml" },
        { "/a/..b/c..", eOk, "/a/..b/c.." },
        { "/a/%252e%252e%252fetc", eHttpError, nullptr },
        { "/a/%2e%2e/etc", eHttpError, nullptr },
        { "/..", eHttpError, nullptr },
        { "..", eHttpError, nullptr },
        { "/a/..%255cb", eHttpError, nullptr },
        { "/a%2500b", eHttpError, nullptr },
        { "/a%00b", eHttpError, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iUri);
        Request r(*iEnv, std::string("GET ") + c.iUri + " HTTP/1.1\r\n\r\n", 64);
        // Not wrapped in Outcome, because Read accepts all of these URIs, even "%00"; refusing
        // them is left to UnescapeUri.
        r.iReader.Read(0);
        EXPECT_EQ(OutcomeName(c.iOutcome), OutcomeName(Outcome([&] { r.iReader.UnescapeUri(); })));
        if (c.iResult != nullptr) {
            EXPECT_EQ(c.iResult, Str(r.iReader.Uri()));
        }
    }
}

TEST_F(HttpTest, ReadWithoutTimerManagerTakesNoTimeout)
{
    Request r(*iEnv, Get(""), 64);
    // A deadline needs the timer manager, which this fixture's environment does not have; the
    // other reads here pass 0.
    EXPECT_THROW(r.iReader.Read(1000), AssertionFailed);
}

// Response reader with the headers a control point registers.
class Response
{
public:
    Response(Env& aEnv, const std::string& aText, uint32_t aPiece)
        : iStream(aText, aPiece), iReader(aEnv, iStream.Reader()), iHeaders(iReader) {}
    // Smaller than the 4096 used for requests, so 100 filler lines of 22 bytes, 2200 in all, are
    // enough to exceed it. The members must stay in this order, as each is built from the one
    // before.
    PieceStream<1024> iStream;
    ReaderHttpResponse iReader;
    Headers iHeaders;
};

// One response head and its expected result. Version, code and reason are compared for successful
// rows, so the zeros in failing rows are fillers. A null iReason leaves the reason unchecked.
struct ResponseCase
{
    const char* iLabel;
    std::string iInput;
    EOutcome iOutcome;
    uint32_t iVersion;
    uint32_t iCode;
    const char* iReason;
};

TEST_F(HttpTest, ResponseHeads)
{
    // Code 4294967496 is 2^32 + 200 and would pass as 200 if it wrapped. A reason of 101 bytes
    // fails the whole head, unlike an overlong Location header, which is just dropped.
    const ResponseCase cases[] = {
        { "ok", "HTTP/1.1 200 OK\r\n\r\n", eOk, 11, 200, "OK" },
        { "reason of several words", "HTTP/1.0 404 Not Found\r\n\r\n", eOk, 10, 404, "Not Found" },
        { "no reason", "HTTP/1.1 204\r\n\r\n", eOk, 11, 204, "" },
        { "ICY counts as HTTP/1.1", "ICY 200 OK\r\n\r\n", eOk, 11, 200, "OK" },
        { "blank lines before the status line", "\r\n\r\nHTTP/1.1 500 Internal Server Error\r\n\r\n", eOk, 11, 500,
          "Internal Server Error" },
        { "reason of 100 bytes", "HTTP/1.1 200 " + std::string(100, 'r') + "\r\n\r\n", eOk, 11, 200, nullptr },
        { "reason of 101 bytes", "HTTP/1.1 200 " + std::string(101, 'r') + "\r\n\r\n", eHttpError, 0, 0, nullptr },
        { "code not a number", "HTTP/1.1 abc OK\r\n\r\n", eHttpError, 0, 0, nullptr },
        { "code wrapping to 200", "HTTP/1.1 4294967496 OK\r\n\r\n", eHttpError, 0, 0, nullptr },
        { "code missing", "HTTP/1.1\r\n\r\n", eHttpError, 0, 0, nullptr },
        { "unknown version", "HTTP/3 200 OK\r\n\r\n", eHttpError, 0, 0, nullptr },
        { "no empty line after the head", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", eReaderError, 0, 0, nullptr },
        { "content length beyond 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", eHttpError, 0, 0,
          nullptr },
        { "content length two values", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 40\r\n\r\n",
          eHttpError, 0, 0, nullptr },
        { "head larger than the line reader", "HTTP/1.1 200 OK\r\n" + [] {
              std::string many;
              for (int i = 0; i < 100; i++) {
                  many += "X-Filler: 0123456789\r\n";
              }
              return many;
          }() + "\r\n", eHttpError, 0, 0, nullptr },
    };
    for (const ResponseCase& c : cases) {
        for (uint32_t piece : PieceSizes()) {
            SCOPED_TRACE(std::string(c.iLabel) + ", pieces of " + std::to_string(piece));
            Response r(*iEnv, c.iInput, piece);
            EXPECT_EQ(OutcomeName(c.iOutcome), OutcomeName(Outcome([&] { r.iReader.Read(0); })));
            if (c.iOutcome == eOk) {
                EXPECT_EQ(c.iVersion, (uint32_t)r.iReader.Version());
                EXPECT_EQ(c.iCode, r.iReader.Status().Code());
                if (c.iReason != nullptr) {
                    EXPECT_EQ(c.iReason, Str(r.iReader.Status().Reason()));
                }
            }
        }
    }
}

TEST_F(HttpTest, ResponseHeadersAndTruncatedPrefixes)
{
    // Header names in capitals must still be recognised, and EXT, which has an empty value and no
    // registered header, must be ignored.
    const std::string response = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 12\r\nTransfer-Encoding: chunked\r\n"
                                 "Location: http://10.1.2.3:80/desc.xml\r\nEXT:\r\n\r\n";
    Response r(*iEnv, response, 4);
    r.iReader.Read(0);
    EXPECT_EQ(12u, r.iHeaders.iContentLength.ContentLength());
    EXPECT_TRUE(r.iHeaders.iTransferEncoding.IsChunked());
    EXPECT_EQ("http://10.1.2.3:80/desc.xml", Str(r.iHeaders.iLocation.Location()));
    // The full length is left out, since it parses; each shorter prefix must fail, even one that
    // lacks just the last LF.
    for (size_t length = 0; length < response.size(); length++) {
        SCOPED_TRACE("prefix of " + std::to_string(length));
        Response p(*iEnv, response.substr(0, length), 3);
        EXPECT_EQ(OutcomeName(eReaderError), OutcomeName(Outcome([&] { p.iReader.Read(0); })));
    }
}

// Hands out one byte per read with a pause between, for ever, until interrupted;
// optionally holds the last byte of a complete text back until an interrupt has come.
class TricklingSource : public IReaderSource
{
public:
    TricklingSource(const std::string& aText, bool aRepeatTail, bool aHoldLastByte)
        : iText(aText), iRepeatTail(aRepeatTail), iHoldLastByte(aHoldLastByte) {}
    // Gives one byte per call and throws ReaderError when interrupted or at the end of its text.
    // The waits release iLock, so ReadInterrupt can get in from another thread and wake them at
    // once.
    void Read(Bwx& aBuffer) override
    {
        std::unique_lock<std::mutex> lock(iLock);
        if (iHoldLastByte && iOffset + 1 == iText.size()) {
            // Waits for the interrupt, then goes on to deliver the byte instead of throwing, so
            // the reader above gets a complete head after its deadline. The 20 seconds keep a test
            // from hanging if no interrupt comes.
            iChanged.wait_for(lock, std::chrono::seconds(20), [this] { return iInterrupted; });
        }
        else {
            iChanged.wait_for(lock, std::chrono::milliseconds(2), [this] { return iInterrupted; });
            if (iInterrupted) {
                THROW(ReaderError);
            }
        }
        if (iOffset == iText.size()) {
            if (!iRepeatTail) {
                THROW(ReaderError);
            }
            // Goes back to the last header line, so the text must contain "X-". In "GET /
            // HTTP/1.1\r\nX-Slow: 1\r\n" that is offset 16, and the 11 bytes from there are sent
            // again and again, without the empty line that would end the head.
            iOffset = iText.rfind("X-");
            // An upper bound, so that a reader that does not stop ends in a failed test and not in
            // an endless one.
            if (++iRounds > 20000) {
                iExhausted = true;
                THROW(ReaderError);
            }
        }
        aBuffer.Append((uint8_t)iText[iOffset++]);
    }
    void ReadFlush() override {}
    // The flag is set under the lock and before the notify, so a waiting Read cannot miss it. It
    // is not cleared again: later trickling reads fail as well.
    void ReadInterrupt() override
    {
        std::lock_guard<std::mutex> lock(iLock);
        iInterrupted = true;
        iChanged.notify_all();
    }
    // Takes no lock, so ask once reading has ended.
    bool Exhausted() const { return iExhausted; }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::string iText;
    size_t iOffset = 0;
    uint32_t iRounds = 0;
    bool iRepeatTail;
    bool iHoldLastByte;
    bool iInterrupted = false;
    bool iExhausted = false;
};

class HttpTimerTest : public HttpTest
{
protected:
    void SetUp() override
    {
        // The base fixture's SetUp is not called; this environment takes the place of the one it
        // would make, and here Read accepts a time-out.
        iEnv = Env::Create(MakeFunctorMsg(&DiscardLog), 50, 0, Net::InitParams::kLoopbackUse);
    }
};

TEST_F(HttpTimerTest, RequestHeadTricklingInIsCutOffAsAWhole)
{
    // Every line arrives well within the time-out, but the head never ends.
    TricklingSource source("GET / HTTP/1.1\r\nX-Slow: 1\r\n", true, false);
    Srs<64> srs(source);
    // At 2 ms or more per byte, about 75 bytes at most arrive in 150 ms, far below 4096. So the
    // deadline ends the read and not the size limit.
    ReaderUntilS<4096> lines(srs);
    ReaderHttpRequest reader(*iEnv, lines);
    reader.AddMethod(Http::kMethodGet);
    EXPECT_EQ(eReaderError, Outcome([&] { reader.Read(150); }));
    // Shows that the interrupt ended the read and not the source giving up by itself.
    EXPECT_FALSE(source.Exhausted());
    EXPECT_TRUE(reader.TimedOut());
    // A time-out must not look like a refused method, or the caller would send the wrong answer.
    EXPECT_FALSE(reader.MethodNotAllowed());
}

TEST_F(HttpTimerTest, ResponseHeadTricklingInIsCutOffAsAWhole)
{
    TricklingSource source("HTTP/1.1 200 OK\r\nX-Slow: 1\r\n", true, false);
    Srs<64> srs(source);
    ReaderUntilS<4096> lines(srs);
    ReaderHttpResponse reader(*iEnv, lines);
    EXPECT_EQ(eReaderError, Outcome([&] { reader.Read(150); }));
    EXPECT_FALSE(source.Exhausted());
    // The response reader must apply one deadline to the whole head too; a limit that started anew
    // with each line would not be reached here.
    EXPECT_TRUE(reader.TimedOut());
}

TEST_F(HttpTimerTest, FiredTimerFailsEvenACompleteHead)
{
    // The last byte arrives only after the deadline interrupted the read: the socket
    // below is now interrupted, so the head must not pass as a good one.
    TricklingSource source("GET / HTTP/1.1\r\n\r\n", false, true);
    Srs<64> srs(source);
    ReaderUntilS<1024> lines(srs);
    ReaderHttpRequest reader(*iEnv, lines);
    reader.AddMethod(Http::kMethodGet);
    // 17 of the 18 bytes trickle in, which takes at least 34 ms, and the last is held until the
    // deadline at 50. On a slow machine the deadline may come while bytes still trickle; the
    // outcome is the same.
    EXPECT_EQ(eReaderError, Outcome([&] { reader.Read(50); }));
    EXPECT_TRUE(reader.TimedOut());
}

TEST_F(HttpTimerTest, HeadWithinTheDeadline)
{
    Request r(*iEnv, Get("Host: 1.2.3.4\r\n") + Get(""), 1);
    // One byte per piece, but with a deadline far away, so a slow yet complete head passes and
    // TimedOut() stays false.
    EXPECT_EQ(eOk, Outcome([&] { r.iReader.Read(60000); }));
    EXPECT_FALSE(r.iReader.TimedOut());
    // A failing head cancels its deadline too: nothing fires into the next read.
    Request bad(*iEnv, "PUT / HTTP/1.1\r\n\r\n" + Get(""), 1);
    EXPECT_EQ(eHttpError, Outcome([&] { bad.iReader.Read(100); }));
    // Sleeps past the 100 ms given to the failed read. A deadline still pending would fire now and
    // spoil the next read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(eOk, Outcome([&] { bad.iReader.Read(0); }));
    EXPECT_FALSE(bad.iReader.TimedOut());
}

TEST_F(HttpTimerTest, InterruptFromAnotherThreadEndsTheRead)
{
    TricklingSource source("GET / HTTP/1.1\r\nX-Slow: 1\r\n", true, false);
    Srs<64> srs(source);
    ReaderUntilS<4096> lines(srs);
    ReaderHttpRequest reader(*iEnv, lines);
    reader.AddMethod(Http::kMethodGet);
    // The thread uses reader by reference, so it has to be joined before reader leaves scope. The
    // sleep gives Read time to get under way.
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reader.Interrupt();
    });
    // With 0 there is no deadline, so the call from the other thread is what ends the read.
    EXPECT_EQ(eReaderError, Outcome([&] { reader.Read(0); }));
    interrupter.join();
    EXPECT_FALSE(source.Exhausted());
    // An interrupt from outside gives the same reader error as a deadline; TimedOut() is how a
    // caller tells the two apart.
    EXPECT_FALSE(reader.TimedOut());
    EXPECT_FALSE(reader.MethodNotAllowed());
}

} // namespace
