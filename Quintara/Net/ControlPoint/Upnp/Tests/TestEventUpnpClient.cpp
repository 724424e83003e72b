// The GENA client on the wire: the exact requests it writes, how it reads the answers
// to them, and an exchange cut short by an unsubscription, against a scripted device.

#include <Quintara/Net/ControlPoint/Upnp/ProtocolUpnp.h>

#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/ControlPoint/Tests/CpTestFakes.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/FakeSoapDevice.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/GenaClientTest.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// The exchanges only write this address into the CALLBACK header; no test here has the device call
// it back.
const char* const kCallback = "http://127.0.0.1:5555/7/";

// aHeaders must end every line with its own CR LF, because Content-Length follows it directly. The
// zero length ends the answer at the blank line.
std::string Ok(const std::string& aHeaders)
{
    return "HTTP/1.1 200 OK\r\n" + aHeaders + "Content-Length: 0\r\n\r\n";
}

// What an exchange ended with: "ok" or the exception's message.
template <class F> std::string Outcome(F aExchange)
{
    // Handlers are tried in order, so HttpError gets its fixed name before the general handler can
    // turn it into a message.
    try {
        aExchange();
        return "ok";
    }
    catch (HttpError&) {
        return "HttpError";
    }
    catch (Exception& e) {
        return e.Message();
    }
}

// Each helper below builds a new EventUpnp, so whatever passes from one exchange to the next is
// held in the subscription, above all its SID.
class EventUpnpClient : public GenaClientTest
{
protected:
    void SetUp() override
    {
        GenaClientTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(iPeer.Ok());
    }
    std::string Url(const std::string& aPath) const
    {
        return "http://127.0.0.1:" + std::to_string(iPeer.Port()) + aPath;
    }
    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(iPeer.Port()) + "\r\n"; }
    // aSeconds goes in as the duration to ask for and comes back as the one granted. The Uri is
    // built outside Outcome, so an exception from parsing it would leave the helper instead of
    // becoming an outcome.
    std::string Subscribe(CpiSubscription& aSubscription, const std::string& aUrl, uint32_t& aSeconds)
    {
        const Uri url(B(aUrl));
        return Outcome([&] {
            EventUpnp exchange(*iCpStack, aSubscription);
            exchange.Subscribe(url, Brn(kCallback), aSeconds);
        });
    }
    // No SID is passed: the exchange takes it from the subscription, so a test must have
    // subscribed or called SetSid first.
    std::string Renew(CpiSubscription& aSubscription, const std::string& aUrl, uint32_t& aSeconds)
    {
        const Uri url(B(aUrl));
        return Outcome([&] {
            EventUpnp exchange(*iCpStack, aSubscription);
            exchange.Renew(url, aSeconds);
        });
    }
    // Unlike a renewal, this exchange is told its SID by the caller.
    std::string Unsubscribe(CpiSubscription& aSubscription, const std::string& aUrl, const std::string& aSid)
    {
        const Uri url(B(aUrl));
        return Outcome([&] {
            EventUpnp exchange(*iCpStack, aSubscription);
            exchange.Unsubscribe(url, B(aSid));
        });
    }
    std::string LastRequest()
    {
        const std::vector<std::string> requests = iPeer.Requests();
        return requests.empty() ? std::string() : requests.back();
    }
protected:
    // Constructed anew with the fixture, so the counts of requests and connections start at zero
    // in each test.
    FakeSoapDevice iPeer;
};

TEST_F(EventUpnpClient, WritesEachRequestExactly)
{
    CpiSubscription& subscription = NewSubscription("schemas-upnp-org", "RenderingControl", 1);
    // One reply serves all three exchanges. The renewal needs it to repeat the SID granted first,
    // since a different one would be refused.
    iPeer.SetReply(Ok("SID: uuid:abc-123\r\nTIMEOUT: Second-300\r\n"));

    uint32_t seconds = 1800;
    ASSERT_EQ("ok", Subscribe(subscription, Url("/evt/sub?x=1"), seconds));
    // The text ends in three CR LF pairs: one closes the TIMEOUT line, one is the blank line after
    // the head and one more follows it.
    EXPECT_EQ("SUBSCRIBE /evt/sub?x=1 HTTP/1.1\r\n" + Host() + "CALLBACK: <" + kCallback +
                  ">\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n\r\n",
              LastRequest());
    EXPECT_EQ("abc-123", SidOf(subscription));
    // The request asked for 1800 and the device granted 300, so the caller's variable must have
    // been overwritten.
    EXPECT_EQ(300u, seconds);

    seconds = 600;
    ASSERT_EQ("ok", Renew(subscription, Url("/evt"), seconds));
    EXPECT_EQ("SUBSCRIBE /evt HTTP/1.1\r\n" + Host() + "SID: uuid:abc-123\r\nTIMEOUT: Second-600\r\n\r\n\r\n",
              LastRequest());

    ASSERT_EQ("ok", Unsubscribe(subscription, Url("/evt"), "abc-123"));
    EXPECT_EQ("UNSUBSCRIBE /evt HTTP/1.1\r\n" + Host() + "SID: uuid:abc-123\r\n\r\n\r\n", LastRequest());
    // Three exchanges make three connections: none is reused.
    EXPECT_EQ(3u, iPeer.Connections());
}

// A description may name an event URL without a port: it is port 80, which the Host
// header leaves out.
TEST_F(EventUpnpClient, UrlWithoutPortUsesPort80)
{
    // Port 80 of an address no other test binds.
    FakeSoapDevice peer80(80, 0x7f000002);
    // Binding a low port may need privileges or find it taken, which says nothing about the
    // client, so the test is skipped rather than failed.
    if (!peer80.Ok()) {
        GTEST_SKIP() << "port 80 cannot be bound here";
    }
    CpiSubscription& subscription = NewSubscription("schemas-upnp-org", "RenderingControl", 1);
    peer80.SetReply(Ok("SID: uuid:p80\r\nTIMEOUT: Second-30\r\n"));
    uint32_t seconds = 1800;
    // The hex constant given to the fake device spells, byte by byte, the same loopback address as
    // this URL.
    ASSERT_EQ("ok", Subscribe(subscription, "http://127.0.0.2/evt", seconds));
    const std::vector<std::string> requests = peer80.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(std::string("SUBSCRIBE /evt HTTP/1.1\r\nHost: 127.0.0.2\r\nCALLBACK: <") + kCallback +
                  ">\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n\r\n",
              requests[0]);
}

// One row of the subscribe and renewal tables; iOutcome holds what Outcome() must return.
struct ResponseCase
{
    const char* iName;
    std::string iReply;
    std::string iOutcome;
    uint32_t iGranted; // when ok
};

TEST_F(EventUpnpClient, SubscribeGrantsOnlyWithStatusSidAndTimeout)
{
    // The 412 row carries a usable SID and TIMEOUT, so only its status can cause the refusal.
    const std::vector<ResponseCase> cases = {
        {"granted as received, unclamped", Ok("SID: uuid:s1\r\nTIMEOUT: Second-100000\r\n"), "ok", 100000},
        {"header names in any case", Ok("sid: uuid:s1\r\ntimeout: Second-7\r\n"), "ok", 7},
        {"no TIMEOUT", Ok("SID: uuid:s1\r\n"), "HttpError", 0},
        {"zero seconds", Ok("SID: uuid:s1\r\nTIMEOUT: Second-0\r\n"), "HttpError", 0},
        {"TIMEOUT not a number", Ok("SID: uuid:s1\r\nTIMEOUT: Second-x\r\n"), "HttpError", 0},
        {"no SID", Ok("TIMEOUT: Second-300\r\n"), "HttpError", 0},
        {"SID with nothing after uuid:", Ok("SID: uuid:\r\nTIMEOUT: Second-300\r\n"), "HttpError", 0},
        {"refused", "HTTP/1.1 412 Precondition Failed\r\nSID: uuid:s1\r\nTIMEOUT: Second-300\r\n\r\n",
         "HttpError", 0},
        {"server error", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", "HttpError", 0},
    };
    for (const ResponseCase& c : cases) {
        // A new subscription for each row keeps a SID stored by an earlier one from hiding a
        // failure.
        CpiSubscription& subscription = NewSubscription("schemas-upnp-org", "RenderingControl", 1);
        iPeer.SetReply(c.iReply);
        uint32_t seconds = 1800;
        EXPECT_EQ(c.iOutcome, Subscribe(subscription, Url("/evt"), seconds)) << c.iName;
        if (c.iOutcome == "ok") {
            EXPECT_EQ(c.iGranted, seconds) << c.iName;
            EXPECT_EQ("s1", SidOf(subscription)) << c.iName;
        }
        else {
            EXPECT_EQ("", SidOf(subscription)) << c.iName << ": nothing granted, nothing stored";
        }
    }
}

TEST_F(EventUpnpClient, RenewalKeepsItsSid)
{
    const std::vector<ResponseCase> cases = {
        {"same SID", Ok("SID: uuid:live\r\nTIMEOUT: Second-120\r\n"), "ok", 120},
        {"another SID", Ok("SID: uuid:other\r\nTIMEOUT: Second-120\r\n"), "HttpError", 0},
        {"no TIMEOUT", Ok("SID: uuid:live\r\n"), "HttpError", 0},
        {"gone", "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n", "HttpError", 0},
    };
    for (const ResponseCase& c : cases) {
        CpiSubscription& subscription = NewSubscription("schemas-upnp-org", "RenderingControl", 1);
        // Puts the subscription in the state that an earlier successful subscribe would have left.
        SetSid(subscription, "live");
        iPeer.SetReply(c.iReply);
        uint32_t seconds = 1800;
        EXPECT_EQ(c.iOutcome, Renew(subscription, Url("/evt"), seconds)) << c.iName;
        if (c.iOutcome == "ok") {
            EXPECT_EQ(c.iGranted, seconds) << c.iName;
        }
        // Checked for refused renewals too: an answer naming "other" must neither replace nor
        // clear the stored SID.
        EXPECT_EQ("live", SidOf(subscription)) << c.iName;
    }
}

// "SID: uuid:" with nothing after it names no subscription: nothing is sent.
TEST_F(EventUpnpClient, NothingIsSentWithoutSid)
{
    CpiSubscription& subscription = NewSubscription("schemas-upnp-org", "RenderingControl", 1);
    // The device would grant the renewal, so the error can only come from the client.
    iPeer.SetReply(Ok("SID: uuid:x\r\nTIMEOUT: Second-120\r\n"));
    uint32_t seconds = 1800;
    EXPECT_EQ("HttpError", Renew(subscription, Url("/evt"), seconds));
    EXPECT_EQ("HttpError", Unsubscribe(subscription, Url("/evt"), ""));
    EXPECT_EQ(0u, iPeer.Connections());
}

TEST_F(EventUpnpClient, UnsubscribeRefusedIsOnlyLogged)
{
    // The text searched for below is written only if errors of the event module are logged while
    // the exchange runs.
    AutoDebugLevel level(Debug::kEvent, Debug::kSeverityError);
    CpiSubscription& subscription = NewSubscription("schemas-upnp-org", "RenderingControl", 1);
    iPeer.SetReply("HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n");
    // The refusal does not reach the caller as an exception; its status and reason show up in the
    // log alone.
    EXPECT_EQ("ok", Unsubscribe(subscription, Url("/evt"), "gone-1"));
    EXPECT_NE(std::string::npos, iRecorder.LogText().find("EventUpnp::Unsubscribe, http error 412 Precondition Failed\n"))
        << iRecorder.LogText();
}

// The subscription's unsubscription interrupts a subscribe that waits for its answer; it
// does not wait out the 60 s response time.
TEST_F(EventUpnpClient, UnsubscriptionInterruptsWaitingSubscribe)
{
    CpiSubscription& subscription = NewSubscription("schemas-upnp-org", "RenderingControl", 1);
    // With no pieces to send and a long hold, the device takes the request and leaves the client
    // waiting on an open connection.
    iPeer.SetReply(std::vector<FakeReplyPiece>{});
    iPeer.SetHoldMs(FakeSoapDevice::kMaxWaitMs);
    std::promise<std::string> outcome;
    std::thread subscriber([&] {
        uint32_t seconds = 1800;
        outcome.set_value(Subscribe(subscription, Url("/evt"), seconds));
    });
    // Polls for at most 200 times 25 ms, 5 s, and stops as soon as the request has arrived.
    for (uint32_t i = 0; i < 200 && iPeer.Requests().empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(1u, iPeer.Requests().size());
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // into the response read
    subscription.Unsubscribe();
    // The promise keeps its value, so taking the future after the thread may have set it loses
    // nothing.
    std::future<std::string> result = outcome.get_future();
    // Ten seconds is far below the response time, so an outcome within it cannot come from waiting
    // that time out.
    const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Joined before the assertion: returning early with a joinable std::thread would terminate the
    // program.
    subscriber.join();
    ASSERT_TRUE(ended);
    EXPECT_NE("ok", result.get());
}

} // namespace
