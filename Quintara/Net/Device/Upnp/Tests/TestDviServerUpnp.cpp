// The device HTTP server on the wire: raw request bytes in, status, headers and body out.

#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Device/Upnp/HeaderAcceptLanguage.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Tests/HttpWire.h>
#include <Quintara/Exception.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const char* const kUdn = "kelvo-test-udn-1";
const std::string kDescription =
    "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device/></root>\n";

// The application's resources, with a few that misbehave on purpose.
class FakeResources : public IResourceManager
{
public:
    // The tail picks the behaviour, and the calls come from the server's threads. A tail that
    // matches no branch writes nothing, which the server turns into a 404.
    void WriteResource(const Brx& aUriTail, uint32_t /*aAdapter*/, const std::vector<char*>& aLanguageList,
                       IResourceWriter& aWriter) override
    {
        std::string tail(reinterpret_cast<const char*>(aUriTail.Ptr()), aUriTail.Bytes());
        // A leading slash is dropped so that the branches and the recorded tails see one form.
        if (!tail.empty() && tail[0] == '/') {
            tail.erase(0, 1);
        }
        {
            // The tail is recorded before a byte of the response is written, so a test that has
            // its reply finds the tail in the list. The lock covers the list and is released
            // before the writing starts.
            std::lock_guard<std::mutex> _(iLock);
            iTails.push_back(tail);
        }
        if (tail == "desc.xml") {
            aWriter.WriteResourceBegin((uint32_t)kDescription.size(), "text/xml");
            // Two writes that add up to the announced length check that the server joins the
            // pieces of a body.
            const size_t half = kDescription.size() / 2;
            Write(aWriter, kDescription.substr(0, half));
            Write(aWriter, kDescription.substr(half));
            aWriter.WriteResourceEnd();
        }
        else if (tail == "stream") {
            // A length of 0 means that the size is not known beforehand, not that the body is
            // empty.
            aWriter.WriteResourceBegin(0, "application/octet-stream");
            Write(aWriter, "hello ");
            Write(aWriter, "world");
            aWriter.WriteResourceEnd();
        }
        else if (tail == "big") {
            // The null MIME type makes the server leave out the Content-Type header.
            aWriter.WriteResourceBegin(kBigBytes, nullptr);
            // Twenty blocks of 1000 bytes, 'a' to 't', so that a lost or swapped block shows in
            // the comparison.
            for (uint32_t i = 0; i < kBigBytes / 1000; i++) {
                Write(aWriter, std::string(1000, (char)('a' + i % 26)));
            }
            aWriter.WriteResourceEnd();
        }
        else if (tail == "fail-midway") {
            // 20000 bytes are announced and 10000 written before the exception, by which time the
            // status line can no longer be changed.
            aWriter.WriteResourceBegin(kCutBytes, "text/plain");
            Write(aWriter, std::string(kCutBytes / 2, 'c'));
            THROW(FileReadError);
        }
        else if (tail == "fail-early") {
            // Nothing has been begun yet, so the server is still free to answer 500.
            THROW(FileReadError);
        }
        else if (tail == "short") {
            // The same shortfall as "fail-midway", but ended in the regular way: the server has to
            // notice the missing 10000 bytes by itself.
            aWriter.WriteResourceBegin(kCutBytes, "text/plain");
            Write(aWriter, std::string(kCutBytes / 2, 'c'));
            aWriter.WriteResourceEnd();
        }
        else if (tail == "langs") {
            std::string text;
            for (const char* language : aLanguageList) {
                text += std::string(language) + ";";
            }
            // An empty text would announce a length of 0, which means an unknown length here, so a
            // "-" stands for an empty list.
            if (text.empty()) {
                text = "-";
            }
            aWriter.WriteResourceBegin((uint32_t)text.size(), "text/plain");
            Write(aWriter, text);
            aWriter.WriteResourceEnd();
        }
    }
    // The swap empties the list, so a call returns the tails since the previous call and one
    // request's tails do not show up in the next check.
    std::vector<std::string> TakeTails()
    {
        std::lock_guard<std::mutex> _(iLock);
        std::vector<std::string> tails;
        tails.swap(iTails);
        return tails;
    }
    // Kept a multiple of 1000, because the "big" resource is written in blocks of that size and
    // must add up to the announced length.
    static constexpr uint32_t kBigBytes = 20000;
    // More than the session buffers, so that part of a cut response has left already.
    static constexpr uint32_t kCutBytes = 20000;
private:
    static void Write(IResourceWriter& aWriter, const std::string& aText)
    {
        aWriter.WriteResource(reinterpret_cast<const uint8_t*>(aText.data()), (uint32_t)aText.size());
    }
private:
    std::mutex iLock;
    std::vector<std::string> iTails;
};

// Two servers are in play: the stack's own and iServer, which this fixture creates on the same
// stack with a short deadline. Send() talks to iServer, which finds iDevice through the shared
// stack, while a test that wants the stack's server has to ask for its port itself.
class DviServerUpnpWire : public DvStackTest
{
protected:
    // Short enough for the tests with slow and silent peers to end in about a second per
    // connection.
    static constexpr uint32_t kRequestDeadlineMs = 1000;

    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        DvStackTest::SetUp();
        // A failed assertion in the base SetUp returns from that function alone, so it has to be
        // checked here before the stack is used.
        if (HasFatalFailure()) {
            return;
        }
        iLoopback = Addr(127, 0, 0, 1);
        // A server of the test's own, as the stand-alone servers are: port 0, deadlines short.
        iServer = new DviServerUpnp(Stack(), 0);
        iServer->SetDeadlines(kRequestDeadlineMs, 10000);
        // The server was asked for port 0, so the real port is known only now. Requests and Host
        // headers are built from it.
        iPort = iServer->Port(iLoopback);
        ASSERT_NE(0u, iPort);
        // The device holds on to iResources, a member of the fixture, and is destroyed in TearDown
        // while that member still exists.
        iDevice = new DviDevice(Stack(), Brn(kUdn), iResources);
        iDevice->SetEnabled();
    }
    void TearDown() override
    {
        // SetUp can stop before the device exists, hence the check. The device and the server are
        // built on the stack, so both go before the base takes it down.
        if (iDevice != nullptr) {
            iDevice->Destroy();
            iDevice = nullptr;
        }
        delete iServer;
        iServer = nullptr;
        DvStackTest::TearDown();
    }
    // "{HOST}" becomes 127.0.0.1:port, "{PORT}" the port.
    std::string Fill(std::string aText) const
    {
        const std::string host = "127.0.0.1:" + std::to_string(iPort);
        // The replacement text holds no placeholder, so the search comes to an end. The 6 is the
        // length of "{HOST}", and of "{PORT}" below.
        for (size_t pos; (pos = aText.find("{HOST}")) != std::string::npos;) {
            aText.replace(pos, 6, host);
        }
        for (size_t pos; (pos = aText.find("{PORT}")) != std::string::npos;) {
            aText.replace(pos, 6, std::to_string(iPort));
        }
        return aText;
    }
    // Placeholders are filled in at the last moment, so request texts can be written without
    // knowing the port.
    WireResult Send(const std::string& aRequest) { return Exchange(GetEnv(), iLoopback, iPort, Fill(aRequest)); }
    // The device has no protocol in its path here: desc.xml becomes
    // /kelvo-test-udn-1/resource/desc.xml.
    std::string Path(const std::string& aTail) const { return std::string("/") + kUdn + "/resource/" + aTail; }
protected:
    uint32_t iLoopback = 0;
    uint32_t iPort = 0;
    FakeResources iResources;
    DviDevice* iDevice = nullptr;
    DviServerUpnp* iServer = nullptr;
};

// One request and what must come of it. An empty list of tails is a check too: the request has to
// be turned away before the application's resource manager hears of it.
struct WireCase
{
    const char* iName;
    std::string iRequest;
    uint32_t iStatus;
    const char* iBody;          // nullptr: not checked; "" none at all
    std::vector<std::string> iResourceTails; // what the resource manager must have been asked for
};

} // namespace

TEST_F(DviServerUpnpWire, RequestTable)
{
    // Left without version and headers, which the rows add to make their variants.
    const std::string get = "GET " + Path("desc.xml");
    const std::vector<WireCase> cases = {
        {"description GET", get + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 200, kDescription.c_str(), {"desc.xml"}},
        {"host without port", get + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, kDescription.c_str(), {"desc.xml"}},
        {"localhost on loopback", get + " HTTP/1.1\r\nHost: localhost:{PORT}\r\n\r\n", 200, kDescription.c_str(),
         {"desc.xml"}},
        {"HTTP/1.0 without Host", get + " HTTP/1.0\r\n\r\n", 200, kDescription.c_str(), {"desc.xml"}},
        {"HEAD", "HEAD " + Path("desc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 200, "", {"desc.xml"}},
        {"unknown device", "GET /no-such-udn/resource/desc.xml HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 404, "", {}},
        {"unknown resource", "GET " + Path("missing") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 404, "", {"missing"}},
        {"root", "GET / HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 404, "", {}},
        {"dot-dot", "GET " + Path("../desc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 404, "", {}},
        {"escaped dot-dot", "GET " + Path("%2e%2e/desc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 404, "", {}},
        {"escaped dot-dot in the UDN", "GET /%2E%2E/resource/desc.xml HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 404, "",
         {}},
        {"escaped backslash dot-dot", "GET " + Path("..%5cdesc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 404, "",
         {}},
        {"escaped NUL", "GET " + Path("desc.xml%00.png") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 404, "", {}},
        // Decoded once only: the resource manager sees the once-decoded text and knows no such name.
        {"double-escaped dot-dot", "GET " + Path("%252e%252e/desc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 404,
         "", {"%2e%2e/desc.xml"}},
        {"PUT", "PUT " + Path("desc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: 0\r\n\r\n", 405, "", {}},
        {"foreign Host", get + " HTTP/1.1\r\nHost: attacker.example:{PORT}\r\n\r\n", 400, "", {}},
        {"rebinding Host", get + " HTTP/1.1\r\nHost: 127.0.0.1.nip.io:{PORT}\r\n\r\n", 400, "", {}},
        {"wrong port in Host", get + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 400, "", {}},
        {"foreign Host on HTTP/1.0", get + " HTTP/1.0\r\nHost: attacker.example\r\n\r\n", 400, "", {}},
        {"foreign Host on POST", "POST /x/y/control HTTP/1.1\r\nHost: attacker.example\r\nContent-Length: 0\r\n\r\n",
         400, "", {}},
        {"foreign Host on SUBSCRIBE", "SUBSCRIBE /x/y/event HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 400, "", {}},
        {"two Hosts", get + " HTTP/1.1\r\nHost: {HOST}\r\nHost: attacker.example\r\n\r\n", 400, "", {}},
        {"HTTP/1.1 without Host", get + " HTTP/1.1\r\n\r\n", 400, "", {}},
        {"malformed request line", "GET\r\n\r\n", 400, "", {}},
        {"head over the size cap",
         get + " HTTP/1.1\r\nHost: {HOST}\r\nX-Pad: " + std::string(5000, 'x') + "\r\n\r\n", 400, "", {}},
        {"too many headers", [&] {
             // The 80 extra lines come to 710 bytes, far less than the 5000 bytes of padding in
             // the row before, so this row aims at the number of headers and not at their size.
             std::string request = get + " HTTP/1.1\r\nHost: {HOST}\r\n";
             for (int i = 0; i < 80; i++) {
                 request += "X-" + std::to_string(i) + ": 1\r\n";
             }
             return request + "\r\n";
         }(), 400, "", {}},
        {"POST without length", "POST /x/y/control HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 411, "", {}},
        {"POST over the body cap", "POST /x/y/control HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: 65537\r\n\r\n",
         413, "", {}},
        // Read whole, then refused: no such device for control or events.
        {"POST with a body", "POST /x/y/control HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: 5\r\n\r\nhello", 412,
         "", {}},
        {"POST chunked", "POST /x/y/control HTTP/1.1\r\nHost: {HOST}\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "5\r\nhello\r\n0\r\n\r\n", 412, "", {}},
        {"UNSUBSCRIBE", "UNSUBSCRIBE /x/y/event HTTP/1.1\r\nHost: {HOST}\r\nSID: uuid:1\r\n\r\n", 412, "", {}},
        {"resource failing before it starts", "GET " + Path("fail-early") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 500,
         "", {"fail-early"}},
        {"Accept-Language order",
         "GET " + Path("langs") + " HTTP/1.1\r\nHost: {HOST}\r\nAccept-Language: en;q=0.7, da, en-gb;q=0.8\r\n\r\n",
         200, "da;en-gb;en;", {"langs"}},
        {"no Accept-Language", "GET " + Path("langs") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n", 200, "-", {"langs"}},
    };
    // The rows run in turn against one server, so a row also shows that the server still answers
    // after the refusals before it.
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.iName);
        WireResult result = Send(c.iRequest);
        ASSERT_TRUE(result.iConnected);
        HttpReply reply = ParseReply(result.iBytes);
        // A reply that cannot be parsed ends the whole table, while a wrong status or header lets
        // the later rows run.
        ASSERT_TRUE(reply.iValid) << result.iBytes;
        EXPECT_EQ(c.iStatus, reply.iStatus) << reply.iStatusLine;
        EXPECT_EQ("close", reply.Header("Connection"));
        EXPECT_FALSE(reply.Has("Server"));
        if (c.iBody != nullptr) {
            EXPECT_EQ(std::string(c.iBody), reply.iBody);
        }
        // A refused method must be answered with the list of those the server takes.
        if (c.iStatus == 405) {
            EXPECT_EQ("GET, HEAD, POST, SUBSCRIBE, UNSUBSCRIBE", reply.Header("Allow"));
        }
        if (c.iStatus == 200) {
            // The charset is added by the server; the fake resources give the bare type.
            EXPECT_NE(std::string::npos, reply.Header("Content-Type").find("; charset=\"utf-8\""));
        }
        // Taking the tails in each row also clears them for the next. The HEAD row expects its
        // tail as well: the resource is asked for and just its body held back.
        EXPECT_EQ(c.iResourceTails, iResources.TakeTails());
    }
}

TEST_F(DviServerUpnpWire, GetAndHeadCarryTheSameHead)
{
    HttpReply get = ParseReply(Send("GET " + Path("desc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n").iBytes);
    HttpReply head = ParseReply(Send("HEAD " + Path("desc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n").iBytes);
    EXPECT_EQ("HTTP/1.1 200 OK", get.iStatusLine);
    EXPECT_EQ(get.iStatusLine, head.iStatusLine);
    // Equal headers mean that HEAD also announces the Content-Length of the body it leaves out.
    EXPECT_EQ(get.iHeaders, head.iHeaders);
    EXPECT_EQ(std::to_string(kDescription.size()), get.Header("Content-Length"));
    EXPECT_EQ("text/xml; charset=\"utf-8\"", get.Header("Content-Type"));
    EXPECT_EQ(kDescription, get.iBody);
    EXPECT_EQ("", head.iBody);
}

TEST_F(DviServerUpnpWire, UnknownLengthIsChunkedForHttp11AndUnframedForHttp10)
{
    HttpReply reply11 = ParseReply(Send("GET " + Path("stream") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n").iBytes);
    EXPECT_EQ(200u, reply11.iStatus);
    EXPECT_EQ("chunked", reply11.Header("Transfer-Encoding"));
    EXPECT_FALSE(reply11.Has("Content-Length"));
    std::string body;
    // The chunk framing has to be complete for the body to count as whole, as no Content-Length
    // tells its size.
    EXPECT_TRUE(Dechunk(reply11.iBody, body)) << reply11.iBody;
    EXPECT_EQ("hello world", body);

    // An HTTP/1.0 client cannot be expected to know chunks, so neither framing header is sent and
    // the end of the connection marks the end of the body. The status line says HTTP/1.1 even so.
    HttpReply reply10 = ParseReply(Send("GET " + Path("stream") + " HTTP/1.0\r\n\r\n").iBytes);
    EXPECT_EQ("HTTP/1.1 200 OK", reply10.iStatusLine);
    EXPECT_FALSE(reply10.Has("Transfer-Encoding"));
    EXPECT_FALSE(reply10.Has("Content-Length"));
    EXPECT_EQ("hello world", reply10.iBody);

    // HEAD announces the coding but sends not even the last chunk.
    HttpReply head = ParseReply(Send("HEAD " + Path("stream") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n").iBytes);
    EXPECT_EQ("chunked", head.Header("Transfer-Encoding"));
    // A HEAD reply has no body, and a last chunk would count as one.
    EXPECT_EQ("", head.iBody);
}

TEST_F(DviServerUpnpWire, LargeResourceArrivesWhole)
{
    HttpReply reply = ParseReply(Send("GET " + Path("big") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n").iBytes);
    EXPECT_EQ(200u, reply.iStatus);
    EXPECT_FALSE(reply.Has("Content-Type"));
    // The size is asserted first because substr below throws when its start lies beyond the end of
    // a shorter body.
    ASSERT_EQ(FakeResources::kBigBytes, reply.iBody.size());
    for (uint32_t i = 0; i < FakeResources::kBigBytes / 1000; i++) {
        EXPECT_EQ(std::string(1000, (char)('a' + i % 26)), reply.iBody.substr(i * 1000, 1000));
    }
}

TEST_F(DviServerUpnpWire, ExpectContinueGetsAnInterimResponse)
{
    const std::string bytes =
        Send("GET " + Path("desc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\nExpect: 100-continue\r\n\r\n").iBytes;
    std::vector<HttpReply> replies = ParseReplies(bytes);
    ASSERT_EQ(2u, replies.size()) << bytes;
    EXPECT_EQ("HTTP/1.1 100 Continue", replies[0].iStatusLine);
    // The interim response is a bare status line; the headers belong to the final response that
    // follows on the same connection.
    EXPECT_TRUE(replies[0].iHeaders.empty());
    EXPECT_EQ(200u, replies[1].iStatus);
    EXPECT_EQ(kDescription, replies[1].iBody);

    // A body over the cap is refused without inviting it.
    const std::string refused =
        Send("POST /x/y/control HTTP/1.1\r\nHost: {HOST}\r\nExpect: 100-continue\r\nContent-Length: 70000\r\n\r\n")
            .iBytes;
    replies = ParseReplies(refused);
    // A single reply means that no 100 came before the refusal. The length of 70000 is enough to
    // decide, and the request carries no body.
    ASSERT_EQ(1u, replies.size()) << refused;
    EXPECT_EQ(413u, replies[0].iStatus);
}

TEST_F(DviServerUpnpWire, FailedResponseIsCutOffNotCompleted)
{
    // Half the announced body sent, then a failure: the peer sees the connection end short,
    // never the end of a body that could pass for complete.
    for (const char* tail : {"fail-midway", "short"}) {
        SCOPED_TRACE(tail);
        WireResult result = Send("GET " + Path(tail) + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n");
        HttpReply reply = ParseReply(result.iBytes);
        ASSERT_TRUE(reply.iValid) << result.iBytes.size();
        // The head had left before the failure, so the status stays 200 and the missing bytes are
        // the peer's sign that something went wrong.
        EXPECT_EQ(200u, reply.iStatus);
        EXPECT_EQ(std::to_string(FakeResources::kCutBytes), reply.Header("Content-Length"));
        // Less than the announced length is as much as can be asked, since how much of the written
        // half gets out depends on the buffering.
        EXPECT_LT(reply.iBody.size(), (size_t)FakeResources::kCutBytes);
        // What did arrive must be resource bytes alone, with no error text mixed into the body.
        EXPECT_EQ(std::string(reply.iBody.size(), 'c'), reply.iBody);
    }
    // The session is fine for the next connection: nothing left over from the cut one.
    for (int i = 0; i < 6; i++) {
        HttpReply reply = ParseReply(Send("GET " + Path("desc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n").iBytes);
        EXPECT_EQ("HTTP/1.1 200 OK", reply.iStatusLine);
        EXPECT_EQ(kDescription, reply.iBody);
    }
}

TEST_F(DviServerUpnpWire, RedirectGoesToOwnAddress)
{
    iServer->SetRedirect(Brn("/old"), Brn(Path("desc.xml").c_str()));
    HttpReply reply = ParseReply(Send("GET /old HTTP/1.1\r\nHost: {HOST}\r\n\r\n").iBytes);
    EXPECT_EQ("HTTP/1.1 301 Moved Permanently", reply.iStatusLine);
    // The Location is an absolute URL built from the server's own address and port, although the
    // target was set as a path.
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(iPort) + Path("desc.xml"), reply.Header("Location"));
    // Unlike the replies in the request table, the redirect carries no Connection header.
    EXPECT_FALSE(reply.Has("Connection"));
    EXPECT_EQ("", reply.iBody);
    // Any other URI is served as before.
    reply = ParseReply(Send("GET " + Path("desc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n").iBytes);
    EXPECT_EQ(200u, reply.iStatus);
}

TEST_F(DviServerUpnpWire, AdvertisedHostNameIsAccepted)
{
    const std::string request = "GET " + Path("desc.xml") + " HTTP/1.1\r\nHost: kelvo-box.local:{PORT}\r\n\r\n";
    // The same request is sent before and after the name is set, so the advertised name is what
    // turns the 400 into a 200.
    EXPECT_EQ(400u, ParseReply(Send(request).iBytes).iStatus);
    iServer->SetAdvertisedHostName(Brn("kelvo-box.local"));
    EXPECT_EQ(200u, ParseReply(Send(request).iBytes).iStatus);
}

TEST_F(DviServerUpnpWire, SlowPeersAreCutByTheRequestDeadline)
{
    // A head and a body that dribble in, a byte every 100 ms: each byte would satisfy a
    // per-read time-out, only a deadline for the whole request ends them.
    std::vector<std::string> head;
    // The X-Slow line is left open, so the bytes that follow extend its value and do not complete
    // the head. The host is filled in here because ExchangeParts does not do it.
    const std::string headText = "GET " + Path("desc.xml") + " HTTP/1.1\r\nHost: " + Fill("{HOST}") + "\r\nX-Slow: ";
    head.push_back(headText);
    std::vector<std::string> body;
    // The body announces 100 bytes and 80 are on offer, so this request cannot complete either.
    body.push_back(Fill("POST /x/y/control HTTP/1.1\r\nHost: {HOST}\r\nContent-Length: 100\r\n\r\n"));
    for (int i = 0; i < 80; i++) {
        head.push_back("x");
        body.push_back("y");
    }
    for (const auto& parts : {head, body}) {
        uint32_t sent = 0;
        WireResult result = ExchangeParts(GetEnv(), iLoopback, iPort, parts, 100, &sent);
        ASSERT_TRUE(result.iConnected);
        // 8 s of dribbling on offer; the deadline ends it after about one second.
        EXPECT_LT(sent, 50u);
        // A peer that is still sending when the server closes can lose the reply to a connection
        // reset, so no bytes at all is accepted here.
        if (!result.iBytes.empty()) {
            EXPECT_EQ(400u, ParseReply(result.iBytes).iStatus) << result.iBytes;
        }
    }
    // A silent peer that sends nothing at all gets the same.
    WireResult silent = ExchangeParts(GetEnv(), iLoopback, iPort, {}, 0, nullptr);
    ASSERT_TRUE(silent.iConnected);
    EXPECT_EQ(400u, ParseReply(silent.iBytes).iStatus) << silent.iBytes;
}

TEST_F(DviServerUpnpWire, ConnectionsBeyondTheSessionsWaitTheirTurn)
{
    // More silent connections than there are sessions: the extra ones queue in the
    // backlog, the sessions free themselves at the deadline, and a real request behind
    // them is still served.
    const uint32_t sessions = GetEnv().InitParams()->DvNumServerThreads();
    std::vector<SocketTcpClient*> idle;
    // With 4 sessions there are 6 idle connections: four hold the sessions until the deadline, the
    // other two take freed ones, and the request below gets its turn after them.
    for (uint32_t i = 0; i < sessions + 2; i++) {
        SocketTcpClient* socket = new SocketTcpClient();
        socket->Open(GetEnv());
        socket->Connect(Endpoint(iPort, iLoopback), 2000);
        idle.push_back(socket);
    }
    HttpReply reply = ParseReply(Send("GET " + Path("desc.xml") + " HTTP/1.1\r\nHost: {HOST}\r\n\r\n").iBytes);
    EXPECT_EQ(200u, reply.iStatus);
    EXPECT_EQ(kDescription, reply.iBody);
    // The idle connections stay open until the reply is in. Closing them sooner would free the
    // sessions without the deadline.
    for (SocketTcpClient* socket : idle) {
        socket->Close();
        delete socket;
    }
}

TEST(HeaderAcceptLanguage, OrdersByQuality)
{
    struct Case
    {
        const char* iValue;
        std::vector<std::string> iList;
    };
    // Languages without a quality count as 1, equal qualities keep their order, and entries
    // without a name are dropped. A quality above 1 does not lose to a plain entry, while one with
    // too many digits or a stray letter ranks below even 0.001 or 0.1.
    const std::vector<Case> cases = {
        {"da, en-gb;q=0.8, en;q=0.7", {"da", "en-gb", "en"}},
        {"en-gb;q=0.5, fr, de;q=0.9", {"fr", "de", "en-gb"}},
        {"a;q=0.5, b;q=0.5, c", {"c", "a", "b"}},
        {"x;q=1.5, y", {"x", "y"}},
        {"x;q=0.12345, y;q=0.001", {"y", "x"}},
        {"x;q=0.8x, y;q=0.1", {"y", "x"}},
        {" , ;q=1, z", {"z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iValue);
        HeaderAcceptLanguage header;
        header.Process(Brn(c.iValue));
        std::vector<std::string> list;
        for (const char* language : header.LanguageList()) {
            list.push_back(language);
        }
        EXPECT_EQ(c.iList, list);
    }
    // Qualities are whole thousandths, with missing digits taken as zeros: "0.8" gives 800 and
    // "0.85" gives 850. An empty text gives the full 1000.
    EXPECT_EQ(800u, HeaderAcceptLanguage::Quality(Brn("0.8")));
    EXPECT_EQ(850u, HeaderAcceptLanguage::Quality(Brn("0.85")));
    EXPECT_EQ(853u, HeaderAcceptLanguage::Quality(Brn("0.853")));
    EXPECT_EQ(1000u, HeaderAcceptLanguage::Quality(Brn("")));
    HeaderAcceptLanguage header;
    header.Process(Brn("da"));
    // The list was filled just before, so an empty one afterwards is the work of Reset and one
    // request's languages do not pass to the next.
    header.Reset();
    EXPECT_TRUE(header.LanguageList().empty());
}

TEST_F(DviServerUpnpWire, StandardDeviceDescriptionThroughTheStackServer)
{
    // The stack's own server and a device with the UPnP protocol: the description at the
    // path the device announces; gone again once the device is disabled.
    DviDeviceStandard* device = new DviDeviceStandard(Stack(), Brn("kelvo-wire-std"));
    // Domain, type and version have to be in place before SetEnabled, as the protocol refuses to
    // be enabled without them.
    device->SetAttribute("Upnp.Domain", "kelvo.org");
    device->SetAttribute("Upnp.Type", "WireTest");
    device->SetAttribute("Upnp.Version", "1");
    device->SetAttribute("Upnp.FriendlyName", "Wire & <Test>");
    device->SetEnabled();
    // This is the port of the stack's server. Send() and the "{HOST}" placeholder belong to
    // iServer, so the requests below are put together by hand.
    const uint32_t port = Stack().ServerUpnp().Port(iLoopback);
    ASSERT_NE(0u, port);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string path = "/kelvo-wire-std/Upnp/device.xml";
    HttpReply get =
        ParseReply(Exchange(GetEnv(), iLoopback, port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n").iBytes);
    EXPECT_EQ(200u, get.iStatus);
    EXPECT_EQ("text/xml; charset=\"utf-8\"", get.Header("Content-Type"));
    EXPECT_EQ(std::to_string(get.iBody.size()), get.Header("Content-Length"));
    EXPECT_NE(std::string::npos, get.iBody.find("<UDN>uuid:kelvo-wire-std</UDN>")) << get.iBody;
    // The friendly name is set as plain text and must be escaped in the XML, or its '<' and '&'
    // would break the document.
    EXPECT_NE(std::string::npos, get.iBody.find("Wire &amp; &lt;Test&gt;")) << get.iBody;
    HttpReply head =
        ParseReply(Exchange(GetEnv(), iLoopback, port, "HEAD " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n").iBytes);
    EXPECT_EQ(get.iHeaders, head.iHeaders);
    EXPECT_EQ("", head.iBody);

    Semaphore disabled("WTDS", 0);
    device->SetDisabled(MakeFunctor(disabled, &Semaphore::Signal));
    // Disabling completes asynchronously. Asking before the signal could still find the device
    // served, and the semaphore is a local that the callback refers to.
    disabled.Wait(10000);
    HttpReply gone =
        ParseReply(Exchange(GetEnv(), iLoopback, port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n").iBytes);
    EXPECT_EQ(404u, gone.iStatus);
    EXPECT_EQ("", gone.iBody);
    // The fixture tears down iDevice and does not know of this one, so the test destroys it
    // itself.
    device->Destroy();
}
