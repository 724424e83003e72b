#include <Quintara/Net/ControlPoint/Upnp/EventUpnp.h>
#include <Quintara/Net/ControlPoint/Tests/SubscriptionTestSupport.h>
#include <Quintara/Net/Device/Tests/HttpWire.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const char kPrefix[] = "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
const char kSuffix[] = "</e:propertyset>";

std::string PropertySet(const std::string& aProperties)
{
    return std::string(kPrefix) + aProperties + kSuffix;
}

std::string Property(const std::string& aContent)
{
    return "<e:property>" + aContent + "</e:property>";
}

std::string Processed(const std::string& aBody)
{
    EventRecorder events;
    EventSessionUpnp::ProcessPropertySet(Brn(reinterpret_cast<const uint8_t*>(aBody.data()), (uint32_t)aBody.size()),
                                         events);
    return events.Text();
}

TEST(EventPropertySet, EachPropertyReachesTheProcessorOrTheUpdateFails)
{
    struct Case
    {
        const char* iLabel;
        std::string iBody;
        const char* iExpected;
    };
    const Case cases[] = {
        {"one value", PropertySet(Property("<Volume>20</Volume>")), "start;Volume=20;end"},
        {"two values in order", PropertySet(Property("<B>2</B>") + Property("<A>1</A>")), "start;B=2;A=1;end"},
        {"value and tags trimmed", PropertySet(Property("\r\n  <A> 5 </A >\n")), "start;A=5;end"},
        {"attributes after the name", PropertySet(Property("<Volume channel=\"Master\">20</Volume>")),
         "start;Volume=20;end"},
        {"escaped text passed as received", PropertySet(Property("<T>a&amp;b</T>")), "start;T=a&amp;b;end"},
        {"empty value", PropertySet(Property("<Name></Name>")), "start;Name=;end"},
        // Seven bytes: a legal empty element, not a malformed one.
        {"self-closing", PropertySet(Property("<Mute/>")), "start;Mute=;end"},
        {"self-closing with a space", PropertySet(Property("<Mute />")), "start;Mute=;end"},
        {"shortest self-closing", PropertySet(Property("<x/>")), "start;x=;end"},
        {"no properties", PropertySet(""), "start;end"},
        {"no propertyset", "<other/>", "start;error"},
        {"empty body", "", "start;error"},
        {"closing tag differs", PropertySet(Property("<Volume>20</Volumes>")), "start;error"},
        {"closing tag missing", PropertySet(Property("<Volume>20")), "start;error"},
        {"content not an element", PropertySet(Property("just text")), "start;error"},
        {"content starts with an end tag", PropertySet(Property("</Volume>")), "start;error"},
        {"too short", PropertySet(Property("<x>")), "start;error"},
        {"empty name", PropertySet(Property("< />")), "start;error"},
        {"second property bad after a good one", PropertySet(Property("<A>1</A>") + Property("<B>2</C>")),
         "start;A=1;error"},
        {"unclosed property", PropertySet(Property("<A>1</A>") + "<e:property><B>2</B>"), "start;A=1;error"},
        {"value the processor cannot decode", PropertySet(Property("<Bad>x</Bad>")), "start;error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iExpected, Processed(c.iBody)) << c.iLabel;
    }
}

TEST(EventPropertySet, EveryTruncationEndsInOneEndOrOneError)
{
    const std::string body = PropertySet(Property("<Volume>20</Volume>") + Property("<Mute/>"));
    for (size_t bytes = 0; bytes <= body.size(); bytes++) {
        const std::string text = Processed(body.substr(0, bytes));
        const bool ended = text.size() >= 4 && text.compare(text.size() - 4, 4, ";end") == 0;
        const bool failed = text.size() >= 6 && text.compare(text.size() - 6, 6, ";error") == 0;
        EXPECT_TRUE(ended != failed) << bytes << ": " << text;
        EXPECT_EQ(0u, text.find("start")) << bytes;
    }
}

// The event server on loopback, one scripted device and subscription per case.
class EventServerTest : public SubscriptionTest
{
protected:
    static constexpr uint32_t kMaxBody = 16384;
    void ConfigureParams(InitParams& aParams) override
    {
        aParams.SetCpMaxBodyBytes(kMaxBody);
        aParams.SetNumEventSessionThreads(Sessions());
    }
    virtual uint32_t Sessions() const { return 4; }
    struct Target
    {
        GenaScript* iDevice = nullptr;
        EventRecorder* iEvents = nullptr;
        CpiSubscription* iSubscription = nullptr;
        uint32_t iPort = 0;
        std::string iPath;
    };
    // A subscription; with aGranted, once its subscribe has returned "sid-1".
    Target NewTarget(const char* aUdn, bool aGranted = true)
    {
        Target target;
        target.iDevice = &NewDevice(aUdn);
        if (!aGranted) {
            target.iDevice->ScriptSubscribe({Outcome::Throw(Outcome::eHoldThenGrant)});
        }
        target.iEvents = &NewRecorder();
        target.iSubscription = &Subscribe(*target.iDevice, *target.iEvents);
        EXPECT_TRUE(target.iDevice->WaitCalls(1));
        if (aGranted) {
            EXPECT_TRUE(target.iDevice->WaitGranted(1));
        }
        // "http://127.0.0.1:<port>/<id>/"
        const std::string callback = target.iDevice->Calls()[0].iCallback;
        const size_t colon = callback.rfind(':');
        const size_t slash = callback.find('/', colon);
        target.iPort = (uint32_t)std::stoul(callback.substr(colon + 1, slash - colon - 1));
        target.iPath = callback.substr(slash);
        return target;
    }
    static std::string Notify(const std::string& aPath, const std::string& aHeaders, const std::string& aBody,
                              bool aLength = true)
    {
        std::string request = "NOTIFY " + aPath + " HTTP/1.1\r\nHOST: 127.0.0.1\r\n" + aHeaders;
        if (aLength) {
            request += "CONTENT-LENGTH: " + std::to_string(aBody.size()) + "\r\n";
        }
        return request + "\r\n" + aBody;
    }
    static std::string Gena(const std::string& aSid, const std::string& aSeq)
    {
        return "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:" +
               aSid + "\r\nSEQ: " + aSeq + "\r\n";
    }
    uint32_t Status(const Target& aTarget, const std::string& aRequest)
    {
        WireResult result = Exchange(*iEnv, kLoopbackAddress, aTarget.iPort, aRequest);
        EXPECT_TRUE(result.iConnected);
        HttpReply reply = ParseReply(result.iBytes);
        EXPECT_EQ("", reply.iBody);
        return reply.iValid ? reply.iStatus : 0;
    }
    // True once the subscription unsubscribed its first SID and subscribed again.
    static bool Resubscribed(const Target& aTarget) { return aTarget.iDevice->WaitGranted(2); }
};

const std::string kVolume = PropertySet(Property("<Volume>20</Volume>"));

TEST_F(EventServerTest, EachNotifyIsAnsweredAndDeliveredOrRefusedAsItsHeadAllows)
{
    enum EEffect
    {
        eDelivered, // events recorded, no resubscription
        eUntouched, // nothing recorded, no resubscription
        eResubscribed
    };
    struct Case
    {
        const char* iLabel;
        std::function<std::string(const Target&)> iRequest;
        uint32_t iStatus;
        EEffect iEffect;
        const char* iEvents;
    };
    const std::vector<Case> cases = {
        {"initial event", [](const Target& t) { return Notify(t.iPath, Gena("sid-1", "0"), kVolume); }, 200,
         eDelivered, "start;Volume=20;end"},
        {"empty element", [](const Target& t) {
             return Notify(t.iPath, Gena("sid-1", "0"), PropertySet(Property("<Mute/>")));
         }, 200, eDelivered, "start;Mute=;end"},
        {"chunked body", [](const Target& t) {
             std::string chunked = "10\r\n" + kVolume.substr(0, 16) + "\r\n" +
                                   [](size_t n) { char b[16]; snprintf(b, sizeof b, "%zx", n); return std::string(b); }(
                                       kVolume.size() - 16) +
                                   "\r\n" + kVolume.substr(16) + "\r\n0\r\n\r\n";
             return Notify(t.iPath, Gena("sid-1", "0") + "TRANSFER-ENCODING: chunked\r\n", chunked, false);
         }, 200, eDelivered, "start;Volume=20;end"},
        {"unknown id", [](const Target&) { return Notify("/999/", Gena("sid-1", "0"), kVolume); }, 412, eUntouched,
         ""},
        {"no id in the path", [](const Target&) { return Notify("/x/", Gena("sid-1", "0"), kVolume); }, 412,
         eUntouched, ""},
        {"wrong SID", [](const Target& t) { return Notify(t.iPath, Gena("sid-7", "0"), kVolume); }, 412, eUntouched,
         ""},
        {"NTS of an announcement", [](const Target& t) {
             return Notify(t.iPath,
                           "NT: upnp:event\r\nNTS: ssdp:alive\r\nSID: uuid:sid-1\r\nSEQ: 0\r\n", kVolume);
         }, 412, eUntouched, ""},
        {"no NT", [](const Target& t) {
             return Notify(t.iPath, "NTS: upnp:propchange\r\nSID: uuid:sid-1\r\nSEQ: 0\r\n", kVolume);
         }, 400, eUntouched, ""},
        {"no SEQ", [](const Target& t) {
             return Notify(t.iPath, "NT: upnp:event\r\nNTS: upnp:propchange\r\nSID: uuid:sid-1\r\n", kVolume);
         }, 412, eUntouched, ""},
        {"GET", [](const Target& t) { return "GET " + t.iPath + " HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n"; }, 400,
         eUntouched, ""},
        {"event lost before it", [](const Target& t) { return Notify(t.iPath, Gena("sid-1", "1"), kVolume); }, 200,
         eResubscribed, ""},
        {"malformed property", [](const Target& t) {
             return Notify(t.iPath, Gena("sid-1", "0"), PropertySet(Property("<Volume>20</Mute>")));
         }, 200, eResubscribed, "start;error"},
        // Refused from its Content-Length alone: the body is never sent.
        {"body over the limit", [](const Target& t) {
             return "NOTIFY " + t.iPath + " HTTP/1.1\r\n" + Gena("sid-1", "0") + "CONTENT-LENGTH: " +
                    std::to_string(kMaxBody + 1) + "\r\n\r\n";
         }, 200, eResubscribed, ""},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        const std::string udn = "device-" + std::to_string(i);
        Target target = NewTarget(udn.c_str());
        EXPECT_EQ(c.iStatus, Status(target, c.iRequest(target))) << c.iLabel;
        EXPECT_EQ(c.iEvents, target.iEvents->Text()) << c.iLabel;
        if (c.iEffect == eResubscribed) {
            ASSERT_TRUE(Resubscribed(target)) << c.iLabel;
            EXPECT_EQ((std::vector<std::string>{"subscribe", "unsubscribe", "subscribe"}), target.iDevice->Kinds())
                << c.iLabel;
        }
        else {
            Thread::Sleep(100);
            EXPECT_EQ((std::vector<std::string>{"subscribe"}), target.iDevice->Kinds()) << c.iLabel;
        }
    }
}

TEST_F(EventServerTest, TheSameSequenceNumberTwiceLeadsToAFreshSubscription)
{
    Target target = NewTarget("repeated");
    const std::string request = Notify(target.iPath, Gena("sid-1", "0"), kVolume);
    EXPECT_EQ(200u, Status(target, request));
    EXPECT_EQ(200u, Status(target, Notify(target.iPath, Gena("sid-1", "1"), kVolume)));
    EXPECT_EQ(200u, Status(target, request));
    ASSERT_TRUE(Resubscribed(target));
    EXPECT_EQ("start;Volume=20;end;start;Volume=20;end", target.iEvents->Text());
    // The new subscription starts again at 0, under its new SID.
    EXPECT_EQ(200u, Status(target, Notify(target.iPath, Gena("sid-2", "0"), kVolume)));
    EXPECT_EQ("start;Volume=20;end;start;Volume=20;end;start;Volume=20;end", target.iEvents->Text());
}

TEST_F(EventServerTest, ANotifyThatOvertakesItsSubscribeResponseIsHeldUntilTheSidArrives)
{
    Target target = NewTarget("overtaken", false);
    uint32_t status = 0;
    std::thread sender([&] { status = Status(target, Notify(target.iPath, Gena("sid-1", "0"), kVolume)); });
    Thread::Sleep(300);
    EXPECT_EQ("", target.iEvents->Text());
    target.iDevice->ReleaseHeld();
    sender.join();
    EXPECT_EQ(200u, status);
    EXPECT_EQ("start;Volume=20;end", target.iEvents->Text());
}

TEST_F(EventServerTest, ABodyReadUntilTheSenderClosesIsProcessed)
{
    Target target = NewTarget("to-close");
    SocketTcpClient socket;
    socket.Open(*iEnv);
    socket.Connect(Endpoint(target.iPort, kLoopbackAddress), 2000);
    socket.SetRecvTimeout(5000);
    const std::string request = Notify(target.iPath, Gena("sid-1", "0"), kVolume, false);
    socket.Write(Brn(reinterpret_cast<const uint8_t*>(request.data()), (uint32_t)request.size()));
    // The answer comes before the body is read; the close then ends the body.
    std::string answer;
    for (int i = 0; i < 100 && answer.find("\r\n\r\n") == std::string::npos; i++) {
        Bws<256> buf;
        socket.Receive(buf);
        if (buf.Bytes() == 0) {
            break;
        }
        answer.append(reinterpret_cast<const char*>(buf.Ptr()), buf.Bytes());
    }
    socket.Close();
    EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", answer);
    EXPECT_TRUE(target.iEvents->Wait("end"));
    EXPECT_EQ("start;Volume=20;end", target.iEvents->Text());
}

class EventServerTwoSessionsTest : public EventServerTest
{
protected:
    uint32_t Sessions() const override { return 2; }
};

TEST_F(EventServerTwoSessionsTest, SendersThatStallInTheBodyDoNotStopDelivery)
{
    Target stalledTarget = NewTarget("stalled");
    Target target = NewTarget("delivered");
    // Every session waits in a body that never comes; each read gives up in time.
    std::vector<std::unique_ptr<SocketTcpClient>> stalled;
    for (uint32_t i = 0; i < Sessions(); i++) {
        stalled.emplace_back(new SocketTcpClient());
        stalled.back()->Open(*iEnv);
        stalled.back()->Connect(Endpoint(stalledTarget.iPort, kLoopbackAddress), 2000);
        const std::string head = "NOTIFY " + stalledTarget.iPath + " HTTP/1.1\r\n" + Gena("sid-1", "0") +
                                 "CONTENT-LENGTH: 1000\r\n\r\n<e:propertyset";
        stalled.back()->Write(Brn(reinterpret_cast<const uint8_t*>(head.data()), (uint32_t)head.size()));
    }
    Thread::Sleep(200);
    EXPECT_EQ(200u, Status(target, Notify(target.iPath, Gena("sid-1", "0"), kVolume)));
    EXPECT_EQ("start;Volume=20;end", target.iEvents->Text());
    // The truncated bodies count as unreadable.
    EXPECT_TRUE(Resubscribed(stalledTarget));
    EXPECT_EQ("", stalledTarget.iEvents->Text());
    for (auto& socket : stalled) {
        socket->Close();
    }
}

// On a veth of its own network namespace, whose address the test changes.
class EventServerAddressChangeTest : public EventServerTest
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        ASSERT_TRUE(IsolateNetwork());
        iVeth.reset(new VethPair("kvse0", ""));
        ASSERT_TRUE(iVeth->Ok());
        // The second address of the subnet takes over when the first goes.
        ASSERT_TRUE(iVeth->PromoteSecondaries());
        ASSERT_TRUE(iVeth->AddAddress("10.77.1.1/24"));
        EventServerTest::SetUp();
    }
    void TearDown() override
    {
        EventServerTest::TearDown();
        iVeth.reset();
    }
    void ConfigureParams(InitParams& aParams) override
    {
        EventServerTest::ConfigureParams(aParams);
        aParams.SetIncludeLoopbackNetworkAdapter();
    }
    void SelectAdapter() override { SelectAddress(kFirst); }
    static constexpr uint32_t kFirst = 0x01014d0a;  // 10.77.1.1
    static constexpr uint32_t kSecond = 0x07014d0a; // 10.77.1.7
    std::unique_ptr<VethPair> iVeth;
};

TEST_F(EventServerAddressChangeTest, AnAddressChangeMovesTheSubscriptionToTheNewServer)
{
    Target target = NewTarget("moving");
    ASSERT_EQ(0u, target.iDevice->Calls()[0].iCallback.find("http://10.77.1.1:"));
    ASSERT_TRUE(iVeth->AddAddress("10.77.1.7/24"));
    ASSERT_TRUE(iVeth->RemoveAddress("10.77.1.1/24"));
    ASSERT_TRUE(target.iDevice->WaitGranted(2));
    // The address change may reach the manager as a subnet-list change and a current-adapter
    // change, each subscribing afresh: the first NOTIFY that matches the SID of the moment wins.
    uint32_t status = 0;
    for (int attempt = 0; attempt < 50 && status != 200; attempt++) {
        const std::vector<Call> calls = target.iDevice->Calls();
        const std::string callback = calls.back().iCallback;
        const std::string sid = SidOf(*target.iSubscription);
        if (calls.back().iKind != "subscribe" || sid.empty()) {
            Thread::Sleep(100);
            continue;
        }
        EXPECT_EQ(0u, callback.find("http://10.77.1.7:")) << callback;
        // Still known by its id.
        EXPECT_EQ(target.iPath, callback.substr(callback.rfind('/', callback.size() - 2)));
        const size_t colon = callback.rfind(':');
        const uint32_t port = (uint32_t)std::stoul(callback.substr(colon + 1));
        WireResult result = Exchange(*iEnv, kSecond, port, Notify(target.iPath, Gena(sid, "0"), kVolume));
        status = ParseReply(result.iBytes).iStatus;
        if (status != 200) {
            Thread::Sleep(100);
        }
    }
    EXPECT_EQ(200u, status);
    EXPECT_EQ("start;Volume=20;end", target.iEvents->Text());
}

} // namespace
