// GENA on the device side, on the wire: SUBSCRIBE, renewal and UNSUBSCRIBE over raw sockets,
// and the NOTIFY requests that reach subscribers listening on loopback.

#include <Quintara/Net/Device/Upnp/DviPropertyWriterUpnp.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Device/Upnp/HeaderCallback.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/DviSubscription.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Tests/HttpWire.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Exception.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Drives a UPnP event server over real sockets and checks both its replies and the NOTIFY requests
// it sends. GenaTest hosts a device and sends SUBSCRIBE, renewal and UNSUBSCRIBE requests, while
// NotifySink plays the subscriber, recording on its session threads what a test then collects with
// Wait. Ahead of those come table tests of the CALLBACK parser and the event path, which need no
// device. Tests that count events first wait for the initial one, since delivery runs on other
// threads. The server has to go before the sinks it delivers to.
const char* const kUdn = "kelvo-gena-udn";
// Event bodies are compared as whole strings, so this prologue must match what the device writes
// byte for byte.
const std::string kPropertySetStart =
    "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
const std::string kPropertySetEnd = "</e:propertyset>";

// The value goes in as given, so callers pass it already escaped: x<y is written here as x&lt;y.
std::string Prop(const std::string& aName, const std::string& aValue)
{
    return "<e:property><" + aName + ">" + aValue + "</" + aName + "></e:property>";
}

std::string PropertySet(const std::string& aProperties)
{
    return kPropertySetStart + aProperties + kPropertySetEnd;
}

// HTTP header names ignore case, so they are lower-cased on receipt and compared in that form. The
// cast to unsigned char keeps tolower defined for bytes of 0x80 and above.
std::string Lower(std::string aText)
{
    for (char& c : aText) {
        c = (char)tolower((unsigned char)c);
    }
    return aText;
}

// One NOTIFY as a subscriber received it.
struct Notify
{
    std::string iRequestLine;
    std::vector<std::pair<std::string, std::string>> iHeaders; // names lower-cased, in order
    std::string iBody;

    // The name must be given in lower case, as stored. The first match wins, and an absent header
    // gives an empty string, just as an empty one does.
    std::string Header(const std::string& aName) const
    {
        for (const auto& header : iHeaders) {
            if (header.first == aName) {
                return header.second;
            }
        }
        return std::string();
    }
    // Keeps the order of arrival, so a test can check the sequence of the headers as well as their
    // presence.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& header : iHeaders) {
            names.push_back(header.first);
        }
        return names;
    }
};

// A subscriber's event server: records each NOTIFY and answers with a status, or never
// answers at all (a peer that hangs).
class NotifySink
{
public:
    // How many connections the sink can serve at a time. A hanging sink keeps one session busy for
    // each NOTIFY it holds.
    static constexpr uint32_t kSessions = 4;

    // aPort 0 picks a free port; a port that cannot be bound raises NetworkError.
    NotifySink(Env& aEnv, uint32_t aStatus, bool aHang = false, uint32_t aPort = 0)
        : iStatus(aStatus)
        , iHang(aHang)
    {
        iServer.reset(new SocketTcpServer(aEnv, "NotifySink", aPort, Addr(127, 0, 0, 1), 50, 64 * 1024));
        for (uint32_t i = 0; i < kSessions; i++) {
            // The session is handed to the server; the sink keeps no pointer to it.
            iServer->Add("NotifySink", new Session(*this));
        }
    }
    // Takes down the server and its sessions while the lock, the condition and the list that they
    // use still exist.
    ~NotifySink() { iServer.reset(); }
    // Asks the server, so it gives the port really bound even when the sink was created with port
    // 0.
    uint32_t Port() const { return iServer->Port(); }
    std::string CallbackUrl(const std::string& aPath = "/cb") const
    {
        return "http://127.0.0.1:" + std::to_string(Port()) + aPath;
    }
    // Waits until aCount NOTIFYs arrived (or aTimeoutMs passed); returns all so far.
    std::vector<Notify> Wait(size_t aCount, uint32_t aTimeoutMs = 10000)
    {
        // The condition is tested under the lock before waiting, so events that came earlier are
        // not missed and a satisfied call returns at once. On a timeout the list is shorter than
        // asked for, which is why callers check its size.
        std::unique_lock<std::mutex> lock(iLock);
        (void)iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                [&] { return iNotifies.size() >= aCount; });
        // Copied under the lock, so the caller can walk the list while sessions add to the
        // original.
        return iNotifies;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iNotifies.size();
    }
    // Requests read but not answered (hanging sinks only), and connections the device
    // has given up on.
    uint32_t Hanging() const { return iHanging.load(); }
    uint32_t Abandoned() const { return iAbandoned.load(); }
private:
    // Handles one connection from the device: one request is read and recorded, then answered or
    // left hanging. A second request on the same connection is not read.
    class Session : public SocketTcpSession
    {
    public:
        explicit Session(NotifySink& aSink) : iSink(aSink) {}
    private:
        void Run() override
        {
            // Limits how long a read waits on a silent peer. In a hanging sink it has to stay
            // longer than the device's own response timeout, or the sink would stop waiting first.
            SetRecvTimeout(15000);
            std::string data;
            Notify notify;
            // A request that is cut short or never completes is not recorded, so it does not count
            // in Wait.
            if (!ReadRequest(data, notify)) {
                return;
            }
            // Recorded before the answer is written: when Wait returns, the device may not have
            // had its response yet.
            iSink.Record(notify);
            if (iSink.iHang) {
                // Raised after the record, so a test that needs the hang to be in progress waits
                // on Hanging and not on Wait.
                iSink.iHanging++;
                // Until the device gives up and closes (or the sink goes away).
                try {
                    for (int i = 0; i < 100; i++) {
                        Bws<256> buf;
                        Receive(buf);
                        // An empty read means that the other side has closed the connection.
                        if (buf.Bytes() == 0) {
                            break;
                        }
                    }
                }
                catch (Exception&) {
                }
                iSink.iHanging--;
                // Counted however the loop ended, by a close, by an exception from Receive or by
                // the read limit.
                iSink.iAbandoned++;
                return;
            }
            // The status code carries the answer; the reason phrase is arbitrary. Content-Length 0
            // tells the device where the response ends.
            const std::string response =
                "HTTP/1.1 " + std::to_string(iSink.iStatus) + " Whatever\r\nContent-Length: 0\r\n\r\n";
            try {
                Write(Brn(reinterpret_cast<const uint8_t*>(response.data()), (uint32_t)response.size()));
            }
            catch (Exception&) {
            }
        }
        // Collects data until the head is complete, then until the body has the declared length.
        // False means a read failure, an early close or no complete request after 1000 reads.
        bool ReadRequest(std::string& aData, Notify& aNotify)
        {
            size_t headEnd = std::string::npos;
            size_t length = 0;
            for (int i = 0; i < 1000; i++) {
                Bws<4096> buf;
                try {
                    Receive(buf);
                }
                catch (Exception&) {
                    return false;
                }
                if (buf.Bytes() == 0) {
                    return false;
                }
                aData.append(reinterpret_cast<const char*>(buf.Ptr()), buf.Bytes());
                if (headEnd == std::string::npos) {
                    // Searches the whole of the data so far, so an end of head that is split
                    // between two reads is still found.
                    headEnd = aData.find("\r\n\r\n");
                    if (headEnd == std::string::npos) {
                        continue;
                    }
                    Parse(aData.substr(0, headEnd), aNotify);
                    // The leading zero lets an absent header count as no body: "0" gives 0, and
                    // "0123" gives 123.
                    length = (size_t)std::stoul("0" + aNotify.Header("content-length"));
                }
                // The 4 is the blank line's CRLF CRLF. A head that ends at 100 with a body of 20
                // is complete at 124 bytes; anything beyond that is dropped.
                if (aData.size() >= headEnd + 4 + length) {
                    aNotify.iBody = aData.substr(headEnd + 4, length);
                    return true;
                }
            }
            return false;
        }
        // Splits the head into the request line and the headers. The head comes without its
        // closing CRLFs, so the last line has no line end; finding none is what stops the loop.
        static void Parse(const std::string& aHead, Notify& aNotify)
        {
            size_t lineEnd = aHead.find("\r\n");
            aNotify.iRequestLine = aHead.substr(0, lineEnd);
            while (lineEnd != std::string::npos) {
                const size_t start = lineEnd + 2;
                lineEnd = aHead.find("\r\n", start);
                const std::string line =
                    aHead.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
                const size_t colon = line.find(':');
                if (colon == std::string::npos) {
                    // The position has already moved to the next line end, so skipping a line
                    // without a colon still makes progress.
                    continue;
                }
                size_t value = colon + 1;
                while (value < line.size() && line[value] == ' ') {
                    value++;
                }
                aNotify.iHeaders.emplace_back(Lower(line.substr(0, colon)), line.substr(value));
            }
        }
    private:
        // The sink must outlive its sessions; its destructor sees to that by resetting the server
        // first.
        NotifySink& iSink;
    };
    // Called on session threads. The list changes and the waiters are woken under the same lock
    // that Wait holds while it tests the count.
    void Record(const Notify& aNotify)
    {
        std::lock_guard<std::mutex> _(iLock);
        iNotifies.push_back(aNotify);
        iChanged.notify_all();
    }
private:
    // This and the next member are fixed at construction, so the sessions read them without the
    // lock.
    const uint32_t iStatus;
    const bool iHang;
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<Notify> iNotifies;
    // Atomic, because tests poll both counters without taking iLock.
    std::atomic<uint32_t> iHanging{0};
    std::atomic<uint32_t> iAbandoned{0};
    // Declared last and so destroyed first, after the members its sessions use were constructed
    // before it.
    std::unique_ptr<SocketTcpServer> iServer;
};

// A device with evented services on a UPnP server of the test's own: Test (A uint,
// B string, C bool) and Other (X uint), and Quiet with no evented state.
class GenaTest : public DvStackTest
{
protected:
    void ConfigureParams(InitParams& aParams) override
    {
        // Zero means that the test sets no cap and the library's default stays. The values must be
        // in place before the base fixture applies the parameters.
        if (iPerService != 0) {
            aParams.SetDvMaxSubscriptionsPerService(iPerService);
        }
        if (iPerSubscriber != 0) {
            aParams.SetDvMaxSubscriptionsPerSubscriber(iPerSubscriber);
        }
    }
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        DvStackTest::SetUp();
        // A fatal assertion returns just from the function it is in, so a failure inside the base
        // SetUp has to be looked for here before the stack is used.
        if (HasFatalFailure()) {
            return;
        }
        iLoopback = Addr(127, 0, 0, 1);
        // Port 0 leaves the choice of port to the system; the one chosen is read back for the
        // loopback adapter and used in the requests.
        iServer = new DviServerUpnp(Stack(), 0);
        iPort = iServer->Port(iLoopback);
        ASSERT_NE(0u, iPort);
        iDevice = new DviDevice(Stack(), Brn(kUdn));
        iService = new DviService(Stack(), "kelvo.org", "Test", 1);
        iA = new PropertyUint(new ParameterUint("A", 0, 0xFFFFFFFF, 1));
        iB = new PropertyString(new ParameterString("B"));
        iC = new PropertyBool(new ParameterBool("C"));
        iService->AddProperty(iA);
        iService->AddProperty(iB);
        iService->AddProperty(iC);
        // These values reappear in the initial event as 7, x&lt;y and 0. The less-than sign is
        // there to make the device escape it.
        iA->SetValue(7u);
        iB->SetValue(Brn("x<y"));
        iC->SetValue(false);
        iOther = new DviService(Stack(), "kelvo.org", "Other", 1);
        iX = new PropertyUint(new ParameterUint("X", 0, 0xFFFFFFFF, 1));
        iOther->AddProperty(iX);
        iX->SetValue(1u);
        // Has no properties, so a subscription to it must be refused.
        iQuiet = new DviService(Stack(), "kelvo.org", "Quiet", 1);
        iDevice->AddService(iService);
        iDevice->AddService(iOther);
        iDevice->AddService(iQuiet);
        // Enabled last, once the services and their first values are complete.
        iDevice->SetEnabled();
    }
    void TearDown() override
    {
        // The server first: its listeners' subscriptions go with it.
        delete iServer;
        iServer = nullptr;
        // Null when SetUp stopped early. Otherwise the three services exist too, and the test's
        // own references to them are released after the device is destroyed.
        if (iDevice != nullptr) {
            iDevice->Destroy();
            iService->RemoveRef();
            iOther->RemoveRef();
            iQuiet->RemoveRef();
            iDevice = nullptr;
        }
        // The sinks go after the server, so that it has no deliveries under way to a sink that is
        // disappearing.
        iSinks.clear();
        // DeadPort opens this socket; in a test that did not call it, closing may fail and that
        // does not matter.
        iDead.CloseIgnoringErrors();
        DvStackTest::TearDown();
    }
    // The sink is held by pointer, so a reference returned earlier stays valid when the vector
    // grows. It lives until TearDown.
    NotifySink& Sink(uint32_t aStatus = 200, bool aHang = false)
    {
        iSinks.emplace_back(new NotifySink(GetEnv(), aStatus, aHang));
        return *iSinks.back();
    }
    // Gives /kelvo-gena-udn/kelvo.org-Test-1/event by default. It is static so that it can serve
    // as a default argument in the methods below.
    static std::string EventPath(const std::string& aService = "kelvo.org-Test-1")
    {
        return std::string("/") + kUdn + "/" + aService + "/event";
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(iPort); }
    HttpReply Send(const std::string& aRequest)
    {
        WireResult result = Exchange(GetEnv(), iLoopback, iPort, aRequest);
        // Not fatal: after a failed connection the parsing still runs on what was received, and
        // the caller's status check fails as well.
        EXPECT_TRUE(result.iConnected);
        return ParseReply(result.iBytes);
    }
    // aExtra: further header lines, each ending in CRLF.
    HttpReply Subscribe(const std::string& aCallback, const std::string& aExtra = "",
                        const std::string& aPath = EventPath(), const std::string& aVersion = "HTTP/1.1")
    {
        // aCallback is the entire header value, brackets included, so a test can pass several URLs
        // or a malformed one. The final CRLF closes the head.
        return Send("SUBSCRIBE " + aPath + " " + aVersion + "\r\nHost: " + Host() + "\r\nCALLBACK: " + aCallback
                    + "\r\nNT: upnp:event\r\n" + aExtra + "\r\n");
    }
    // A renewal names the SID and carries neither CALLBACK nor NT; the server tells it from a new
    // subscription by that.
    HttpReply Renew(const std::string& aSid, const std::string& aExtra = "", const std::string& aPath = EventPath())
    {
        return Send("SUBSCRIBE " + aPath + " HTTP/1.1\r\nHost: " + Host() + "\r\nSID: " + aSid + "\r\n" + aExtra
                    + "\r\n");
    }
    HttpReply Unsubscribe(const std::string& aSid, const std::string& aPath = EventPath())
    {
        return Send("UNSUBSCRIBE " + aPath + " HTTP/1.1\r\nHost: " + Host() + "\r\nSID: " + aSid + "\r\n\r\n");
    }
    // A subscription that the test expects to be granted; its "uuid:..." SID.
    std::string Subscribed(NotifySink& aSink, const std::string& aPath = EventPath())
    {
        // A failed check does not end the test. The SID comes back empty then, and later
        // comparisons with it fail too.
        HttpReply reply = Subscribe("<" + aSink.CallbackUrl() + ">", "", aPath);
        EXPECT_EQ(200u, reply.iStatus) << reply.iStatusLine;
        return reply.Header("SID");
    }
    // The value changes under the properties lock, and publication is requested after it is
    // released. ChangeB and ChangeC do the same for the other types.
    void ChangeA(uint32_t aValue)
    {
        iService->PropertiesLock();
        iA->SetValue(aValue);
        iService->PropertiesUnlock();
        iService->PublishPropertyUpdates();
    }
    void ChangeB(const char* aValue)
    {
        iService->PropertiesLock();
        iB->SetValue(Brn(aValue));
        iService->PropertiesUnlock();
        iService->PublishPropertyUpdates();
    }
    void ChangeC(bool aValue)
    {
        iService->PropertiesLock();
        iC->SetValue(aValue);
        iService->PropertiesUnlock();
        iService->PublishPropertyUpdates();
    }
    // Polls for up to 10 seconds, because subscriptions that expire or fail are removed on the
    // device's own threads.
    bool WaitForCount(DviService& aService, uint32_t aCount)
    {
        return WaitFor([&] { return aService.SubscriptionCount() == aCount; }, 10000);
    }
    // A port that refuses connections: bound (so that no other test can take it) but
    // never listening.
    uint32_t DeadPort()
    {
        iDead.Open(GetEnv());
        // Port 0 lets the system choose; the number is then read back. The socket stays open until
        // TearDown, which keeps the port reserved for the length of the test.
        iDead.Bind(Endpoint(0, iLoopback));
        uint32_t port = 0;
        iDead.GetPort(port);
        return port;
    }
protected:
    // Zero in this and the next field leaves the default cap in force.
    uint32_t iPerService = 0;
    uint32_t iPerSubscriber = 0;
    uint32_t iLoopback = 0;
    uint32_t iPort = 0;
    DviServerUpnp* iServer = nullptr;
    DviDevice* iDevice = nullptr;
    DviService* iService = nullptr;
    DviService* iOther = nullptr;
    DviService* iQuiet = nullptr;
    PropertyUint* iA = nullptr;
    PropertyString* iB = nullptr;
    PropertyBool* iC = nullptr;
    PropertyUint* iX = nullptr;
    std::vector<std::unique_ptr<NotifySink>> iSinks;
    SocketTcpClient iDead;
};

bool IsSid(const std::string& aValue)
{
    // "uuid:" and a random version-4 UUID.
    if (aValue.size() != 5 + 36 || aValue.compare(0, 5, "uuid:") != 0) {
        return false;
    }
    const std::string uuid = aValue.substr(5);
    for (size_t i = 0; i < uuid.size(); i++) {
        // The dashes of the 8-4-4-4-12 form stand at 8, 13, 18 and 23; the other places must hold
        // hex digits.
        const bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash ? uuid[i] != '-' : !isxdigit((unsigned char)uuid[i])) {
            return false;
        }
    }
    // Character 14 is the version and character 19 holds the variant bits, which leave 8, 9, a or
    // b. In 00000000-0000-4000-8000-000000000000 they are 4 and 8.
    return uuid[14] == '4' && std::string("89abAB").find(uuid[19]) != std::string::npos;
}

} // namespace

// The CALLBACK parser: never raises, keeps up to six URLs, accepts only IPv4 literals.

struct CallbackCase
{
    std::string iValue;
    bool iValid;
    // This count and the two fields after it are compared for valid rows alone; refused rows leave
    // them at zero and empty.
    uint32_t iUrls;
    std::string iEndpoint; // of the first URL, when valid
    std::string iPath;
};

TEST(HeaderCallback, ParserTable)
{
    // A URL of exactly the longest length accepted.
    const std::string long500(HeaderCallback::kMaxUrlBytes - std::string("http://1.2.3.4/").size(), 'p');
    const std::vector<CallbackCase> cases = {
        {"<http://192.168.1.5:49152/upnp/event>", true, 1, "192.168.1.5:49152", "/upnp/event"},
        {"<http://10.0.0.1:80>", true, 1, "10.0.0.1:80", "/"},
        {"<http://10.0.0.1:80/>", true, 1, "10.0.0.1:80", "/"},
        {"<http://10.0.0.1/cb>", true, 1, "10.0.0.1:80", "/cb"},
        {"<HTTP://10.0.0.1:8/a?b=c>", true, 1, "10.0.0.1:8", "/a?b=c"},
        {"  <http://1.2.3.4:1/a>  <http://1.2.3.5:2/b>", true, 2, "1.2.3.4:1", "/a"},
        {"<http://1.2.3.4/a><http://1.2.3.4/b><http://1.2.3.4/c><http://1.2.3.4/d><http://1.2.3.4/e>"
         "<http://1.2.3.4/f>",
         true, 6, "1.2.3.4:80", "/a"},
        {"<http://1.2.3.4/" + long500 + ">", true, 1, "1.2.3.4:80", "/" + long500},
        // Refused
        {"<http://1.2.3.4/a><http://1.2.3.4/b><http://1.2.3.4/c><http://1.2.3.4/d><http://1.2.3.4/e>"
         "<http://1.2.3.4/f><http://1.2.3.4/g>",
         false, 0, "", ""},
        {"<http://1.2.3.4/" + long500 + "x>", false, 0, "", ""},
        {"", false, 0, "", ""},
        {"   ", false, 0, "", ""},
        {"http://1.2.3.4/cb", false, 0, "", ""},
        {"<http://1.2.3.4/cb", false, 0, "", ""},
        {"<>", false, 0, "", ""},
        {"<http://>", false, 0, "", ""},
        {"<http://localhost:8080/cb>", false, 0, "", ""},
        {"<http://attacker.example/cb>", false, 0, "", ""},
        {"<http://1.2.3.4.nip.io/cb>", false, 0, "", ""},
        {"<http://[::1]:80/cb>", false, 0, "", ""},
        {"<https://1.2.3.4/cb>", false, 0, "", ""},
        {"<ftp://1.2.3.4/cb>", false, 0, "", ""},
        {"<http://1.2.3/cb>", false, 0, "", ""},
        {"<http://1.2.3.4.5/cb>", false, 0, "", ""},
        {"<http://1.2.3.256/cb>", false, 0, "", ""},
        {"<http://01.2.3.4/cb>", false, 0, "", ""},
        {"<http://1.2.3.4:/cb>", false, 0, "", ""},
        {"<http://1.2.3.4:0/cb>", false, 0, "", ""},
        {"<http://1.2.3.4:65536/cb>", false, 0, "", ""},
        {"<http://1.2.3.4:8x/cb>", false, 0, "", ""},
        {"<http://user@1.2.3.4/cb>", false, 0, "", ""},
        {"<http://1.2.3.4/a b>", false, 0, "", ""},
        {"<http://1.2.3.4/a\tb>", false, 0, "", ""},
        {"<http://1.2.3.4/a>junk", false, 0, "", ""},
        {"<http://1.2.3.4/a> , <http://1.2.3.4/b>", false, 0, "", ""},
        {"<http://1.2.3.4/a<b>", false, 0, "", ""},
        {"<http://1.2.3.4/\x80>", false, 0, "", ""},
        {"<http://1.2.3.4/a><http://name/b>", false, 0, "", ""},
    };
    for (const CallbackCase& c : cases) {
        SCOPED_TRACE(c.iValue);
        HeaderCallback header;
        header.Reset();
        ASSERT_NO_THROW(header.Process(Brn(c.iValue.c_str())));
        // Holds for refused values as well: a header that was present but bad is told apart from
        // one that never came.
        EXPECT_TRUE(header.Received());
        EXPECT_EQ(c.iValid, header.Valid());
        if (c.iValid) {
            EXPECT_EQ(c.iUrls, header.UrlCount());
            Endpoint::EndpointBuf endpoint;
            EXPECT_EQ(c.iEndpoint, std::string(header.Endpoint().AppendEndpoint(endpoint)));
            EXPECT_EQ(c.iPath, std::string((const char*)header.Path().Ptr(), header.Path().Bytes()));
        }
    }
}

// Feeds the parser each prefix of a value with two URLs, from the empty one to the full text. The
// first URL ends after 38 bytes and the full value after 62, so of the 63 prefixes these two are
// valid. A prefix that stops inside the second URL is refused as a whole.
TEST(HeaderCallback, TruncatedValuesNeverRaise)
{
    const std::string value = "<http://192.168.10.20:49152/some/path><http://192.168.10.21/x>";
    for (size_t bytes = 0; bytes <= value.size(); bytes++) {
        SCOPED_TRACE(bytes);
        HeaderCallback header;
        header.Reset();
        const std::string prefix = value.substr(0, bytes);
        ASSERT_NO_THROW(header.Process(Brn(prefix.c_str())));
        // Only the whole first URL, or the whole value, is a callback.
        const bool whole = (bytes == value.size() || bytes == value.find('>') + 1);
        EXPECT_EQ(whole, header.Valid());
    }
}

TEST(HeaderCallback, MutatedValuesNeverRaiseAndStayWithinBounds)
{
    // Deterministic mutations of a good value: whatever is accepted is safe to put on a
    // request line and to connect to without a look-up.
    const std::string seed = "<http://192.168.10.20:49152/some/path><http://10.0.0.1/x>";
    // Characters that matter to the syntax, with whitespace and control characters, so that many
    // edits land near the limits of what is accepted.
    const std::string alphabet = "<>:/. \t0123456789ahtp@[]%\x7f\x01";
    // A fixed start gives the same 5000 values on each run, so a failure can be reproduced.
    uint32_t state = 12345;
    for (int round = 0; round < 5000; round++) {
        std::string value = seed;
        // One to four edits, going round with the round number.
        const int edits = 1 + round % 4;
        for (int e = 0; e < edits; e++) {
            // A linear congruential step whose unsigned overflow wraps by definition. Position,
            // character and kind of edit are taken from different bits of the state, so they do
            // not simply follow one another.
            state = state * 1103515245u + 12345u;
            // One past the end is a possible position, so an insertion can append. Erasing and
            // replacing do nothing there, hence their range checks.
            const size_t pos = (state >> 8) % (value.size() + 1);
            const char c = alphabet[(state >> 20) % alphabet.size()];
            switch ((state >> 4) % 3) {
            case 0: value.insert(pos, 1, c); break;
            case 1: if (pos < value.size()) value.erase(pos, 1); break;
            default: if (pos < value.size()) value[pos] = c; break;
            }
        }
        HeaderCallback header;
        header.Reset();
        ASSERT_NO_THROW(header.Process(Brn(reinterpret_cast<const uint8_t*>(value.data()), (uint32_t)value.size())));
        // Refusing a mutated value is a correct outcome; the checks below apply to those that were
        // accepted.
        if (!header.Valid()) {
            continue;
        }
        SCOPED_TRACE(value);
        EXPECT_GE(header.UrlCount(), 1u);
        EXPECT_LE(header.UrlCount(), HeaderCallback::kMaxUrls);
        const Brx& path = header.Path();
        // Fatal, as the next line reads the first byte.
        ASSERT_GE(path.Bytes(), 1u);
        EXPECT_EQ('/', path.At(0));
        for (uint32_t i = 0; i < path.Bytes(); i++) {
            // With the next check this limits the path to visible ASCII: a space or a line break
            // in it would change the request line it is put on.
            EXPECT_GT(path.At(i), ' ');
            EXPECT_LT(path.At(i), 127);
        }
        for (uint32_t i = 0; i < header.UrlCount(); i++) {
            // Port 0 cannot be connected to, so no accepted URL may carry it, whatever its place
            // in the list.
            EXPECT_NE(0u, header.UrlEndpoint(i).Port());
        }
    }
}

TEST(HeaderCallback, SecondLineAndReset)
{
    HeaderCallback header;
    header.Reset();
    header.Process(Brn("<http://1.2.3.4/a>"));
    EXPECT_TRUE(header.Valid());
    // Processed without a Reset in between, as when one request has two CALLBACK lines. The value
    // is good in itself; being second is what makes it invalid.
    header.Process(Brn("<http://1.2.3.4/b>"));
    EXPECT_FALSE(header.Valid()); // two lines: refused, whatever they say
    header.Reset();
    EXPECT_FALSE(header.Received());
    EXPECT_FALSE(header.Valid());
    EXPECT_EQ(0u, header.UrlCount());
    // After a Reset the path is a slash and not the one of the previous request.
    EXPECT_EQ(std::string("/"), std::string((const char*)header.Path().Ptr(), header.Path().Bytes()));
    header.Process(Brn("<http://1.2.3.4/c>"));
    EXPECT_TRUE(header.Valid());
}

// A CALLBACK value with the address and mask of the adapter that received it, and whether the
// subscription may use it.
struct SubnetCase
{
    const char* iValue;
    uint32_t iInterface;
    uint32_t iMask;
    bool iAcceptable;
};

TEST(HeaderCallback, SubnetOfTheReceivingAdapter)
{
    const uint32_t lan = Addr(192, 168, 1, 10);
    const uint32_t mask24 = Addr(255, 255, 255, 0);
    const uint32_t loopback = Addr(127, 0, 0, 1);
    const uint32_t mask8 = Addr(255, 0, 0, 0);
    const std::vector<SubnetCase> cases = {
        {"<http://192.168.1.77:5000/cb>", lan, mask24, true},
        {"<http://192.168.1.77/a><http://192.168.1.78/b>", lan, mask24, true},
        {"<http://192.168.2.77:5000/cb>", lan, mask24, false},
        {"<http://192.168.1.77/a><http://10.0.0.1/b>", lan, mask24, false},
        {"<http://127.0.0.1:5000/cb>", lan, mask24, false},
        {"<http://0.0.0.0:5000/cb>", lan, Addr(0, 0, 0, 0), false},
        {"<http://127.0.0.1:5000/cb>", loopback, mask8, true},
        {"<http://127.9.9.9:5000/cb>", loopback, Addr(255, 255, 255, 255), true},
        {"<http://192.168.1.77:5000/cb>", loopback, mask8, false},
        {"<http://localhost:5000/cb>", loopback, mask8, false},
    };
    for (const SubnetCase& c : cases) {
        SCOPED_TRACE(c.iValue);
        HeaderCallback header;
        header.Reset();
        header.Process(Brn(c.iValue));
        // False too for a value that did not parse, as the localhost row shows, so a caller need
        // not test Valid first.
        EXPECT_EQ(c.iAcceptable, header.Acceptable(c.iInterface, c.iMask));
    }
}

// A path is split only in the exact form of slash, UDN, service and event. An empty part, an extra
// part, a trailing slash or another last word is refused.
TEST(Gena, EventPathTable)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/udn/kelvo.org-Test-1/event", true}, {"/udn/kelvo.org-Test-1/control", false},
        {"udn/kelvo.org-Test-1/event", false}, {"//kelvo.org-Test-1/event", false},
        {"/udn//event", false},                {"/udn/kelvo.org-Test-1/event/", false},
        {"/udn/x/y/event", false},             {"/udn/kelvo.org-Test-1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Brn udn;
        Brn id;
        EXPECT_EQ(c.second, Gena::SplitEventPath(Brn(c.first.c_str()), udn, id));
        // The two outputs are checked on success alone; nothing here promises what they hold after
        // a refusal.
        if (c.second) {
            EXPECT_TRUE(udn == Brn("udn"));
            EXPECT_TRUE(id == Brn("kelvo.org-Test-1"));
        }
    }
}

// Subscription, the initial event and later changes.

TEST_F(GenaTest, SubscribeThenEvents)
{
    NotifySink& sink = Sink();
    HttpReply reply = Subscribe("<" + sink.CallbackUrl("/events/1") + ">", "TIMEOUT: Second-300\r\n");
    ASSERT_EQ(200u, reply.iStatus) << reply.iStatusLine;
    const std::string sid = reply.Header("SID");
    // Shown on failure, since the SID is random and differs on each run.
    EXPECT_TRUE(IsSid(sid)) << sid;
    // 300 is below the device's maximum, so it is granted as requested.
    EXPECT_EQ("Second-300", reply.Header("TIMEOUT"));
    EXPECT_NE(std::string::npos, reply.Header("SERVER").find(" UPnP/1.1 kelvo/")) << reply.Header("SERVER");
    EXPECT_EQ("close", reply.Header("Connection"));
    EXPECT_EQ("", reply.iBody);
    // Read without waiting: the subscription is already attached to its service when the response
    // arrives.
    EXPECT_EQ(1u, iService->SubscriptionCount());

    // The initial event: SEQ 0, every property.
    std::vector<Notify> notifies = sink.Wait(1);
    ASSERT_EQ(1u, notifies.size());
    const Notify& first = notifies[0];
    EXPECT_EQ("NOTIFY /events/1 HTTP/1.1", first.iRequestLine);
    // Compared as a list, so an added, missing or reordered header fails the test.
    const std::vector<std::string> names = {"host", "content-type", "content-length", "nt", "nts", "sid", "seq",
                                            "connection"};
    EXPECT_EQ(names, first.Names());
    EXPECT_EQ("127.0.0.1:" + std::to_string(sink.Port()), first.Header("host"));
    EXPECT_EQ("text/xml; charset=\"utf-8\"", first.Header("content-type"));
    // The sink cuts the body to the declared length, so it is the comparison of the full body
    // below that shows up a length that is too small.
    EXPECT_EQ(std::to_string(first.iBody.size()), first.Header("content-length"));
    EXPECT_EQ("upnp:event", first.Header("nt"));
    EXPECT_EQ("upnp:propchange", first.Header("nts"));
    EXPECT_EQ(sid, first.Header("sid"));
    EXPECT_EQ("0", first.Header("seq"));
    EXPECT_EQ("close", first.Header("connection"));
    // Properties appear in the order they were added, with the boolean false written as 0.
    EXPECT_EQ(PropertySet(Prop("A", "7") + Prop("B", "x&lt;y") + Prop("C", "0")), first.iBody);

    // Later events: only what changed, SEQ one more each time.
    struct Step
    {
        // Run inside the loop below, not when the table is built, so each change happens after the
        // event before it has arrived.
        std::function<void()> iChange;
        std::string iBody;
    };
    const std::vector<Step> steps = {
        {[&] { ChangeA(8); }, PropertySet(Prop("A", "8"))},
        {[&] { ChangeB("a&b"); }, PropertySet(Prop("B", "a&amp;b"))},
        {[&] { ChangeC(true); }, PropertySet(Prop("C", "1"))},
        {[&] { ChangeA(9); }, PropertySet(Prop("A", "9"))},
    };
    for (size_t i = 0; i < steps.size(); i++) {
        SCOPED_TRACE(i);
        steps[i].iChange();
        // The initial event plus i + 1 changes: step 0 waits for two NOTIFYs and expects SEQ 1.
        // Waiting here before the next change keeps each change in an event of its own.
        notifies = sink.Wait(i + 2);
        ASSERT_EQ(i + 2, notifies.size());
        EXPECT_EQ(std::to_string(i + 1), notifies.back().Header("seq"));
        EXPECT_EQ(sid, notifies.back().Header("sid"));
        EXPECT_EQ(steps[i].iBody, notifies.back().iBody);
    }
}

TEST_F(GenaTest, NotifyVersionFollowsTheSubscribe)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTP/1.1", "HTTP/1.1"},
        {"HTTP/1.0", "HTTP/1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // A new sink for each case, so that the first NOTIFY it sees belongs to this subscription
        // and not to the previous one.
        NotifySink& sink = Sink();
        HttpReply reply = Subscribe("<" + sink.CallbackUrl() + ">", "", EventPath(), c.first);
        ASSERT_EQ(200u, reply.iStatus);
        std::vector<Notify> notifies = sink.Wait(1);
        ASSERT_EQ(1u, notifies.size());
        // The event goes out with the HTTP version of the SUBSCRIBE that asked for it.
        EXPECT_EQ("NOTIFY /cb " + c.second, notifies[0].iRequestLine);
    }
}

TEST_F(GenaTest, GrantedTimeout)
{
    // The device's maximum is the default, 1800 seconds.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Second-1800"},
        {"TIMEOUT: Second-0\r\n", "Second-1800"},
        {"TIMEOUT: Second-100\r\n", "Second-100"},
        {"TIMEOUT: Second-1801\r\n", "Second-1800"},
        {"TIMEOUT: Second-4294967295\r\n", "Second-1800"},
    };
    NotifySink& sink = Sink();
    // An absent timeout and Second-0 both give the maximum, 100 is kept, and 1801 is cut to 1800.
    // The largest 32-bit number is also cut and must not wrap to something small.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        HttpReply reply = Subscribe("<" + sink.CallbackUrl() + ">", c.first);
        ASSERT_EQ(200u, reply.iStatus);
        EXPECT_EQ(c.second, reply.Header("TIMEOUT"));
        // Renewal follows the same rule, judged by its own TIMEOUT line.
        HttpReply renewed = Renew(reply.Header("SID"), c.first);
        ASSERT_EQ(200u, renewed.iStatus);
        EXPECT_EQ(c.second, renewed.Header("TIMEOUT"));
    }
}

// Refused subscriptions: nothing is created and nothing is sent.

struct RefusedCase
{
    // Shown by SCOPED_TRACE, so a failure names its row.
    const char* iName;
    std::string iRequest; // "{CB}": a good callback URL of the sink, "{HOST}" the server
    uint32_t iStatus;
};

// Each row breaks one condition of a SUBSCRIBE. Unmet preconditions give 412, while a renewal
// mixed with the headers of a new subscription, or a malformed SID or TIMEOUT, gives 400.
TEST_F(GenaTest, RefusedSubscriptions)
{
    NotifySink& sink = Sink();
    const std::string path = EventPath();
    // Ends after the Host line without the blank line, so that rows can add headers; they close
    // the head themselves.
    const std::string head = "SUBSCRIBE " + path + " HTTP/1.1\r\nHost: {HOST}\r\n";
    const std::string nt = "NT: upnp:event\r\n";
    // One more than the six URLs a CALLBACK may hold, though each is good in itself.
    const std::string seven = "<{CB}><{CB}><{CB}><{CB}><{CB}><{CB}><{CB}>";
    const std::vector<RefusedCase> cases = {
        {"no CALLBACK", head + nt + "\r\n", 412},
        {"no NT", head + "CALLBACK: <{CB}>\r\n\r\n", 412},
        {"name host", head + "CALLBACK: <http://localhost:" + std::to_string(sink.Port()) + "/cb>\r\n" + nt + "\r\n",
         412},
        {"outside the subnet", head + "CALLBACK: <http://10.1.2.3:" + std::to_string(sink.Port()) + "/cb>\r\n" + nt
                                   + "\r\n",
         412},
        {"a second URL outside the subnet",
         head + "CALLBACK: <{CB}><http://192.168.7.7:" + std::to_string(sink.Port()) + "/cb>\r\n" + nt + "\r\n", 412},
        {"seven URLs", head + "CALLBACK: " + seven + "\r\n" + nt + "\r\n", 412},
        {"overlong URL", head + "CALLBACK: <{CB}/" + std::string(HeaderCallback::kMaxUrlBytes, 'x') + ">\r\n" + nt
                             + "\r\n",
         412},
        {"no brackets", head + "CALLBACK: {CB}\r\n" + nt + "\r\n", 412},
        {"empty port", head + "CALLBACK: <http://127.0.0.1:/cb>\r\n" + nt + "\r\n", 412},
        {"two CALLBACK lines", head + "CALLBACK: <{CB}>\r\nCALLBACK: <{CB}>\r\n" + nt + "\r\n", 412},
        {"unknown device", "SUBSCRIBE /no-such-udn/kelvo.org-Test-1/event HTTP/1.1\r\nHost: {HOST}\r\nCALLBACK: <{CB}>\r\n"
                               + nt + "\r\n",
         412},
        {"unknown service", "SUBSCRIBE " + EventPath("kelvo.org-Nothing-1")
                                + " HTTP/1.1\r\nHost: {HOST}\r\nCALLBACK: <{CB}>\r\n" + nt + "\r\n",
         412},
        {"service without evented state", "SUBSCRIBE " + EventPath("kelvo.org-Quiet-1")
                                              + " HTTP/1.1\r\nHost: {HOST}\r\nCALLBACK: <{CB}>\r\n" + nt + "\r\n",
         412},
        {"control URL", "SUBSCRIBE /" + std::string(kUdn) + "/kelvo.org-Test-1/control HTTP/1.1\r\nHost: {HOST}\r\n"
                            + "CALLBACK: <{CB}>\r\n" + nt + "\r\n",
         412},
        {"renewal with CALLBACK", head + "SID: uuid:1234\r\nCALLBACK: <{CB}>\r\n\r\n", 400},
        {"renewal with NT", head + "SID: uuid:1234\r\n" + nt + "\r\n", 400},
        {"malformed SID", head + "SID: 1234\r\n\r\n", 400},
        {"malformed TIMEOUT", head + "CALLBACK: <{CB}>\r\n" + nt + "TIMEOUT: 300\r\n\r\n", 400},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.iName);
        std::string request = c.iRequest;
        // Replaces one mark at a time and searches again from the start. It ends because the URL
        // put in does not contain the mark.
        for (size_t pos; (pos = request.find("{CB}")) != std::string::npos;) {
            request.replace(pos, 4, sink.CallbackUrl());
        }
        for (size_t pos; (pos = request.find("{HOST}")) != std::string::npos;) {
            request.replace(pos, 6, Host());
        }
        HttpReply reply = Send(request);
        EXPECT_EQ(c.iStatus, reply.iStatus) << reply.iStatusLine;
        EXPECT_FALSE(reply.Has("SID"));
        EXPECT_EQ("", reply.iBody);
        // Checked after each row, so a subscription left behind is blamed on the request that
        // created it.
        EXPECT_EQ(0u, iService->SubscriptionCount());
    }
    // A good subscription afterwards is the barrier: it is the first thing the sink sees.
    const std::string sid = Subscribed(sink);
    std::vector<Notify> notifies = sink.Wait(1);
    // Exactly one event, with the SID of the good subscription: a NOTIFY sent for a refused
    // request would have arrived as an extra one or in its place.
    ASSERT_EQ(1u, notifies.size());
    EXPECT_EQ(sid, notifies[0].Header("sid"));
}

TEST_F(GenaTest, DisabledDeviceHasNoEvents)
{
    NotifySink& sink = Sink();
    const std::string sid = Subscribed(sink);
    // Disabling completes in the background. The functor is empty, so the test polls the state and
    // does not wait for a callback.
    iDevice->SetDisabled(Functor());
    ASSERT_TRUE(WaitFor([&] { return !iDevice->Enabled() && iDevice->State() == DviDevice::kStateDisabled; }, 5000));
    EXPECT_EQ(412u, Subscribe("<" + sink.CallbackUrl() + ">").iStatus);
    // This SID was good until the device was disabled; its renewal and its cancellation are now
    // refused like a new subscription.
    EXPECT_EQ(412u, Renew(sid).iStatus);
    EXPECT_EQ(412u, Unsubscribe(sid).iStatus);
}

TEST_F(GenaTest, CallbackWithoutPortMeansPort80)
{
    // A local and not one of iSinks, because it needs a fixed port and may fail to bind. It is
    // destroyed before TearDown runs, so the server has to be deleted in the test.
    std::unique_ptr<NotifySink> sink80;
    try {
        sink80.reset(new NotifySink(GetEnv(), 200, false, 80));
    }
    catch (NetworkError&) {
    }
    // Acceptance does not depend on a listener at port 80, so this much is checked even when the
    // bind failed.
    HttpReply reply = Subscribe("<http://127.0.0.1/no-port>");
    ASSERT_EQ(200u, reply.iStatus);
    if (sink80 == nullptr) {
        GTEST_LOG_(INFO) << "port 80 cannot be bound here; only the acceptance was checked";
        return;
    }
    std::vector<Notify> notifies = sink80->Wait(1);
    ASSERT_EQ(1u, notifies.size());
    EXPECT_EQ("NOTIFY /no-port HTTP/1.1", notifies[0].iRequestLine);
    EXPECT_EQ("127.0.0.1:80", notifies[0].Header("host"));
    EXPECT_EQ(reply.Header("SID"), notifies[0].Header("sid"));
    // Port 80 is the only fixed port here, bound by this test alone.
    delete iServer; // before the sink goes
    // Makes the delete in TearDown a no-op.
    iServer = nullptr;
}

TEST_F(GenaTest, SixUrlsEventsGoToTheFirst)
{
    NotifySink& first = Sink();
    NotifySink& second = Sink();
    std::string value = "<" + first.CallbackUrl("/one") + ">";
    // Five more after the first make six, the most a CALLBACK may hold.
    for (int i = 0; i < 5; i++) {
        value += "<" + second.CallbackUrl("/other") + ">";
    }
    HttpReply reply = Subscribe(value);
    ASSERT_EQ(200u, reply.iStatus);
    std::vector<Notify> notifies = first.Wait(1);
    ASSERT_EQ(1u, notifies.size());
    EXPECT_EQ("NOTIFY /one HTTP/1.1", notifies[0].iRequestLine);
    // Looked at once the first sink has its event, when the delivery has already been made.
    EXPECT_EQ(0u, second.Count());
}

// Renewal and UNSUBSCRIBE name a SID of the service at that URL.

TEST_F(GenaTest, RenewalTable)
{
    NotifySink& sink = Sink();
    const std::string sid = Subscribed(sink);
    // A second subscription by the same sink on another service, to show that a SID counts only at
    // the URL of its own service.
    const std::string otherSid = Subscribed(sink, EventPath("kelvo.org-Other-1"));
    struct Case
    {
        const char* iName;
        std::string iSid;
        std::string iPath;
        uint32_t iStatus;
    };
    // The same otherSid is refused at the path of Test and accepted at that of Other. The unknown
    // SID is well formed, so it gives 412 and not the 400 of a malformed one.
    const std::vector<Case> cases = {
        {"good", sid, EventPath(), 200},
        {"unknown", "uuid:00000000-0000-4000-8000-000000000000", EventPath(), 412},
        {"of another service", otherSid, EventPath(), 412},
        {"other service's own", otherSid, EventPath("kelvo.org-Other-1"), 200},
        {"unknown device", sid, "/no-such-udn/kelvo.org-Test-1/event", 412},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iName);
        HttpReply reply = Renew(c.iSid, "TIMEOUT: Second-600\r\n", c.iPath);
        EXPECT_EQ(c.iStatus, reply.iStatus) << reply.iStatusLine;
        if (c.iStatus == 200) {
            EXPECT_EQ(c.iSid, reply.Header("SID"));
            EXPECT_EQ("Second-600", reply.Header("TIMEOUT"));
            EXPECT_NE(std::string::npos, reply.Header("SERVER").find(" UPnP/1.1 kelvo/"));
            EXPECT_EQ("close", reply.Header("Connection"));
        }
        else {
            EXPECT_FALSE(reply.Has("SID"));
        }
    }
    // The renewals added nothing, and the refused ones removed nothing.
    EXPECT_EQ(1u, iService->SubscriptionCount());
    EXPECT_EQ(1u, iOther->SubscriptionCount());
}

TEST_F(GenaTest, ExpiredSubscriptionIsNotRenewed)
{
    NotifySink& sink = Sink();
    // The shortest whole timeout, granted as it stands, so that the test need not wait long for
    // the expiry.
    HttpReply reply = Subscribe("<" + sink.CallbackUrl() + ">", "TIMEOUT: Second-1\r\n");
    ASSERT_EQ(200u, reply.iStatus);
    EXPECT_EQ("Second-1", reply.Header("TIMEOUT"));
    // Its expiry removes it from the service.
    ASSERT_TRUE(WaitForCount(*iService, 0));
    // An expired SID is treated as an unknown one, for renewal and for cancellation alike.
    EXPECT_EQ(412u, Renew(reply.Header("SID")).iStatus);
    EXPECT_EQ(412u, Unsubscribe(reply.Header("SID")).iStatus);
}

TEST_F(GenaTest, UnsubscribeTable)
{
    NotifySink& gone = Sink();
    NotifySink& staying = Sink();
    const std::string sid = Subscribed(gone);
    const std::string stayingSid = Subscribed(staying);
    const std::string otherSid = Subscribed(gone, EventPath("kelvo.org-Other-1"));
    // The initial events are taken in first, two for the sink that subscribed twice and one for
    // the other, so that the counts at the end show later events alone.
    ASSERT_EQ(2u, gone.Wait(2).size());
    ASSERT_EQ(1u, staying.Wait(1).size());
    struct Case
    {
        const char* iName;
        std::string iRequest;
        uint32_t iStatus;
    };
    const std::string head = "UNSUBSCRIBE " + EventPath() + " HTTP/1.1\r\nHost: " + Host() + "\r\n";
    // The order matters: the refused rows must leave the subscription in place for the good one,
    // and the last row repeats a request that has just succeeded.
    const std::vector<Case> cases = {
        {"no SID", head + "\r\n", 412},
        {"unknown SID", head + "SID: uuid:00000000-0000-4000-8000-000000000000\r\n\r\n", 412},
        {"SID of another service", head + "SID: " + otherSid + "\r\n\r\n", 412},
        {"with NT", head + "SID: " + sid + "\r\nNT: upnp:event\r\n\r\n", 400},
        {"good", head + "SID: " + sid + "\r\n\r\n", 200},
        {"again", head + "SID: " + sid + "\r\n\r\n", 412},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iName);
        HttpReply reply = Send(c.iRequest);
        EXPECT_EQ(c.iStatus, reply.iStatus) << reply.iStatusLine;
        if (c.iStatus == 200) {
            EXPECT_NE(std::string::npos, reply.Header("SERVER").find(" UPnP/1.1 kelvo/"));
            EXPECT_EQ("close", reply.Header("Connection"));
            EXPECT_FALSE(reply.Has("SID"));
        }
    }
    // What remains on this service is the staying subscriber; the foreign SID sent to this URL did
    // not touch the other service.
    EXPECT_EQ(1u, iService->SubscriptionCount());
    EXPECT_EQ(1u, iOther->SubscriptionCount());
    // A change reaches the staying subscriber, not the one that left.
    ChangeA(100);
    ASSERT_EQ(2u, staying.Wait(2).size());
    EXPECT_EQ(stayingSid, staying.Wait(2).back().Header("sid"));
    // Still just the two initial events, read after the staying sink has received the change.
    EXPECT_EQ(2u, gone.Count());
}

// Caps.

class GenaCapTest : public GenaTest
{
protected:
    // Set in the constructor, since ConfigureParams reads them while the stack is being set up,
    // before the test body could.
    GenaCapTest()
    {
        iPerService = 2;
        iPerSubscriber = 3;
    }
};

// Tells the two caps apart. With two subscriptions on Test the third is over the service's cap of
// 2, though the peer holds 2 of 3. One on Other brings the peer to 3, so the next is over its cap
// while Other holds 1 of 2.
TEST_F(GenaCapTest, OverACapIsABare500)
{
    NotifySink& sink = Sink();
    const std::string first = Subscribed(sink);
    (void)Subscribed(sink);
    HttpReply reply = Subscribe("<" + sink.CallbackUrl() + ">");
    EXPECT_EQ(500u, reply.iStatus) << "per service";
    EXPECT_FALSE(reply.Has("SID"));
    // The refused request left no subscription on the service.
    EXPECT_EQ(2u, iService->SubscriptionCount());
    // The third from this peer is allowed, the fourth is not.
    (void)Subscribed(sink, EventPath("kelvo.org-Other-1"));
    reply = Subscribe("<" + sink.CallbackUrl() + ">", "", EventPath("kelvo.org-Other-1"));
    EXPECT_EQ(500u, reply.iStatus) << "per subscriber";
    EXPECT_EQ(1u, iOther->SubscriptionCount());
    // Room again once one has gone.
    EXPECT_EQ(200u, Unsubscribe(first).iStatus);
    (void)Subscribed(sink);
    // After the cancellation the peer held 2 and the service 1, so one more fits under both caps.
    EXPECT_EQ(2u, iService->SubscriptionCount());
}

TEST_F(GenaTest, CapSettingsDefaultsAndCApi)
{
    // Parameters of the test's own, apart from those the stack runs with, so changing them affects
    // nothing else.
    InitParams* params = InitParams::Create();
    EXPECT_EQ(1024u, params->DvMaxSubscriptionsPerService());
    EXPECT_EQ(256u, params->DvMaxSubscriptionsPerSubscriber());
    // The C handle is the object's pointer under another type, so the C functions act on this same
    // object.
    KelvoHandleInitParams handle = (KelvoHandleInitParams)params;
    KelvoInitParamsSetDvMaxSubscriptionsPerService(handle, 7);
    KelvoInitParamsSetDvMaxSubscriptionsPerSubscriber(handle, 9);
    EXPECT_EQ(7u, KelvoInitParamsDvMaxSubscriptionsPerService(handle));
    EXPECT_EQ(9u, KelvoInitParamsDvMaxSubscriptionsPerSubscriber(handle));
    delete params;
}

// Subscribers that fail.

TEST_F(GenaTest, DeadSubscriberIsDroppedWithoutDelayingAnother)
{
    NotifySink& good = Sink();
    // The device grants this without trying the callback; the refusal to connect shows up when it
    // sends the first event.
    HttpReply reply = Subscribe("<http://127.0.0.1:" + std::to_string(DeadPort()) + "/cb>");
    ASSERT_EQ(200u, reply.iStatus);
    const std::string goodSid = Subscribed(good);
    ASSERT_EQ(1u, good.Wait(1).size());
    // Every publication fails to connect; the third in a row drops it (the initial event
    // may take one or two of them). The good one hears of every change meanwhile.
    uint32_t value = 10;
    // Ends as soon as the dead subscriber is gone; ten changes are the upper limit if it is not.
    for (int i = 0; i < 10 && iService->SubscriptionCount() > 1; i++) {
        ChangeA(++value);
        // The initial event and one for each change so far: after the first change value is 11,
        // which gives 2.
        const size_t expected = (size_t)(value - 10 + 1);
        ASSERT_EQ(expected, good.Wait(expected).size());
        (void)WaitFor([&] { return iService->SubscriptionCount() == 1; }, 200);
    }
    EXPECT_EQ(1u, iService->SubscriptionCount());
    std::vector<Notify> notifies = good.Wait(1);
    for (size_t i = 0; i < notifies.size(); i++) {
        // No gap or repeat in the good subscriber's numbering, so the failures of the other one
        // did not disturb it.
        EXPECT_EQ(std::to_string(i), notifies[i].Header("seq"));
        EXPECT_EQ(goodSid, notifies[i].Header("sid"));
    }
}

TEST_F(GenaTest, HangingSubscriberDoesNotDelayAnother)
{
    // Reads the NOTIFY but does not answer it, so the device's sender is left waiting for the
    // response.
    NotifySink& hanging = Sink(200, true);
    NotifySink& good = Sink();
    const std::string hangingSid = Subscribed(hanging);
    // The hang must be in progress before the good subscriber arrives; otherwise the test could
    // pass without the two ever overlapping.
    ASSERT_TRUE(WaitFor([&] { return hanging.Hanging() == 1; }, 10000));
    (void)Subscribed(good);
    ASSERT_EQ(1u, good.Wait(1).size());
    ChangeA(50);
    std::vector<Notify> notifies = good.Wait(2);
    ASSERT_EQ(2u, notifies.size());
    EXPECT_EQ(PropertySet(Prop("A", "50")), notifies.back().iBody);
    // Delivered while the hanging subscriber still holds its first NOTIFY.
    EXPECT_EQ(1u, hanging.Hanging());
    EXPECT_EQ(0u, hanging.Abandoned());
    // The device gives up on the response in time: a failed delivery, so the slow pool,
    // but not yet a reason to drop it.
    ASSERT_TRUE(WaitFor([&] { return hanging.Abandoned() >= 1; }, 3 * Gena::kNotifyResponseTimeoutMs));
    // The manager knows the subscription by its bare UUID, so the 5 characters of "uuid:" are cut
    // off.
    DviSubscription* subscription = Stack().SubscriptionManager().Find(Brn(hangingSid.substr(5).c_str()));
    ASSERT_NE(nullptr, subscription);
    EXPECT_TRUE(WaitFor([&] {
        return Stack().SubscriptionManager().AssignedPoolId(*subscription) == DviSubscriptionManager::kSlowPoolId;
    }, 5000));
    EXPECT_FALSE(subscription->Expired());
    // Gives back the reference obtained from Find.
    subscription->RemoveRef();
}

// Creates the subscription through the factory, with no HTTP request, so it stays in the held
// state that normally lasts until the response with the SID is written.
TEST_F(GenaTest, NothingIsSentUntilTheSubscriberHasTheSid)
{
    NotifySink& sink = Sink();
    PropertyWriterFactory* factory = iServer->WriterFactory(iLoopback);
    ASSERT_NE(nullptr, factory);
    // Both publisher pools may be sending at once.
    EXPECT_EQ(2 * GetEnv().InitParams()->DvNumPublisherThreads(), factory->WriterCount());
    uint32_t duration = 300;
    DviSubscription* subscription = factory->CreateSubscription(
        *iDevice, *iService, Endpoint(sink.Port(), iLoopback), Brn("/held"), Http::eHttp11, iLoopback, duration);
    ASSERT_NE(nullptr, subscription);
    EXPECT_EQ(1u, iService->SubscriptionCount());
    EXPECT_EQ(1u, factory->PeerSubscriptionCount(iLoopback));
    ChangeA(40);
    // Gives a NOTIFY sent too early the time to arrive; without the pause the count would be zero
    // either way.
    Thread::Sleep(200);
    EXPECT_EQ(0u, sink.Count());
    // Still 0, so the change made while held has not used up a sequence number.
    EXPECT_EQ(0u, subscription->SequenceNumber());
    // Released: the initial event carries the values as they are by then.
    subscription->Resume();
    std::vector<Notify> notifies = sink.Wait(1);
    ASSERT_EQ(1u, notifies.size());
    EXPECT_EQ("0", notifies[0].Header("seq"));
    // A is 40 and not 7: the change made while held is part of the initial event and does not
    // follow as a second one.
    EXPECT_EQ(PropertySet(Prop("A", "40") + Prop("B", "x&lt;y") + Prop("C", "0")), notifies[0].iBody);
    // Withdrawn, as when its response cannot be written: off the service and the caps.
    subscription->Remove();
    EXPECT_EQ(0u, iService->SubscriptionCount());
    EXPECT_EQ(0u, factory->PeerSubscriptionCount(iLoopback));
    // Remove takes the subscription out of service; the test's own reference is separate and is
    // given back here, as is the factory's on the next line.
    subscription->RemoveRef();
    factory->RemoveRef();
}

TEST_F(GenaTest, SubscriberAnswering412IsDropped)
{
    // One sink answers 412, which tells the device that the subscription is unknown there; the
    // other answers 500, an error that says nothing about it.
    NotifySink& refusing = Sink(412);
    NotifySink& erring = Sink(500);
    (void)Subscribed(refusing);
    const std::string erringSid = Subscribed(erring);
    ASSERT_EQ(1u, refusing.Wait(1).size());
    ASSERT_EQ(1u, erring.Wait(1).size());
    // One of the two goes after the initial event. The checks that follow show it to be the one
    // that answered 412.
    ASSERT_TRUE(WaitForCount(*iService, 1));
    // Another error status is only logged: that subscriber keeps its events.
    ChangeA(60);
    std::vector<Notify> notifies = erring.Wait(2);
    ASSERT_EQ(2u, notifies.size());
    EXPECT_EQ("1", notifies[1].Header("seq"));
    EXPECT_EQ(erringSid, notifies[1].Header("sid"));
    // Still its initial event alone, although a change has been published since.
    EXPECT_EQ(1u, refusing.Count());
}

TEST_F(GenaTest, ListenerGoingAwayDetachesItsSubscriptions)
{
    NotifySink& sink = Sink();
    (void)Subscribed(sink);
    (void)Subscribed(sink, EventPath("kelvo.org-Other-1"));
    // Both initial events are in before the server goes, so no delivery is pending when it is
    // deleted.
    ASSERT_EQ(2u, sink.Wait(2).size());
    delete iServer;
    iServer = nullptr;
    // Read at once, without polling: deleting the server has detached its subscriptions by the
    // time it returns.
    EXPECT_EQ(0u, iService->SubscriptionCount());
    EXPECT_EQ(0u, iOther->SubscriptionCount());
    // Publishing with no subscriber left must still work, and it must not bring a subscription
    // back.
    ChangeA(70);
    EXPECT_EQ(0u, Stack().SubscriptionManager().SubscriptionCount());
}

TEST_F(GenaTest, InfoReportNamesTheSubscriber)
{
    NotifySink& sink = Sink();
    const std::string sid = Subscribed(sink);
    ASSERT_EQ(1u, sink.Wait(1).size());
    // A writer that grows as needed; 256 is a step in size and not a limit on the report.
    WriterBwh writer(256);
    Stack().SubscriptionManager().QueryInfo(Brn("subscriptions"), writer);
    // Built from pointer and length, as the buffer need not end in a zero byte.
    const std::string info((const char*)writer.Buffer().Ptr(), writer.Buffer().Bytes());
    EXPECT_NE(std::string::npos,
              info.find(", subscriber: 127.0.0.1:" + std::to_string(sink.Port()) + "/cb (HTTP/1.1)"))
        << info;
}

// One session thread, so that consecutive requests meet the same header objects.
class GenaOneSession : public GenaTest
{
protected:
    void ConfigureParams(InitParams& aParams) override
    {
        // The base runs first so that the caps still apply, and the thread count is then added to
        // them.
        GenaTest::ConfigureParams(aParams);
        aParams.SetDvNumServerThreads(1);
    }
};

TEST_F(GenaOneSession, HeadersOfThePreviousRequestAreNotReused)
{
    // With more than one thread a later request might meet fresh headers, and the test would pass
    // without showing anything.
    ASSERT_EQ(1u, GetEnv().InitParams()->DvNumServerThreads());
    NotifySink& sink = Sink();
    const std::string callback = "<" + sink.CallbackUrl() + ">";
    HttpReply first = Subscribe(callback, "TIMEOUT: Second-300\r\n");
    ASSERT_EQ(200u, first.iStatus) << first.iStatusLine;
    const std::string sid = first.Header("SID");
    // No TIMEOUT: the maximum, not the previous request's 300.
    HttpReply renewal = Renew(sid);
    EXPECT_EQ(200u, renewal.iStatus) << renewal.iStatusLine;
    EXPECT_EQ("Second-1800", renewal.Header("TIMEOUT"));
    // Neither CALLBACK nor NT carries over, nor the SID: these are new subscriptions.
    const std::string head = "SUBSCRIBE " + EventPath() + " HTTP/1.1\r\nHost: " + Host() + "\r\n";
    // Has no SID, CALLBACK or NT. Had the SID carried over, this would count as a renewal and give
    // 200.
    EXPECT_EQ(412u, Send(head + "\r\n").iStatus);
    // CALLBACK alone is not enough; an NT kept from the first request would have let this one
    // through.
    EXPECT_EQ(412u, Send(head + "CALLBACK: " + callback + "\r\n\r\n").iStatus);
    HttpReply second = Subscribe(callback);
    EXPECT_EQ(200u, second.iStatus) << second.iStatusLine;
    // A new SID shows that this request created a subscription and did not renew the first.
    EXPECT_NE(sid, second.Header("SID"));
    EXPECT_EQ(2u, iService->SubscriptionCount());
    EXPECT_EQ(200u, Unsubscribe(sid).iStatus);
    // The previous request named a SID; this one names none and is refused, which leaves the
    // second subscription in place.
    EXPECT_EQ(412u, Send("UNSUBSCRIBE " + EventPath() + " HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n").iStatus);
    EXPECT_EQ(1u, iService->SubscriptionCount());
}
