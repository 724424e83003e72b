/*
 * Checks the SSDP readers on datagrams held in strings, then the listeners on real sockets. In the
 * first part, text builders make a message, Edit damages one line of it, and ReadRequest or
 * ReadResponse reduces the outcome to a string. The fixtures build on one another: DiscoveryTest
 * owns the environment and its log, ListenerTest adds an isolated network, and HandlerTest adds a
 * claimed loopback listener with a writer to feed it. Tests that register handlers on a multicast
 * listener wait with a time limit for the expected lines, and remove the handlers before the last
 * release of that listener.
 */
#include <Quintara/Net/Ssdp/Discovery.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Network.h>
#include <Quintara/Thread.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Quintara/Net/Ssdp/Tests/SsdpTestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const std::string kUuid = "abc";
const std::string kLocation = "http://l/d.xml";

// Ends each line with CR LF and adds the empty line that closes the header block. Without that
// last pair a reader reports HttpError, which is what the truncation test relies on.
std::string Message(const std::string& aStart, const std::vector<std::string>& aLines)
{
    std::string text = aStart + "\r\n";
    for (const std::string& line : aLines) {
        text += line + "\r\n";
    }
    return text + "\r\n";
}

// A complete announcement that the reader accepts if aNt and aUsn agree. The other tests start
// from it and break one thing at a time.
std::string Alive(const std::string& aNt, const std::string& aUsn)
{
    return Message("NOTIFY * HTTP/1.1", {"HOST: 239.255.255.250:1900", "CACHE-CONTROL: max-age=1800",
                                         "LOCATION: " + kLocation, "NT: " + aNt, "NTS: ssdp:alive",
                                         "SERVER: Linux/6.1 UPnP/1.1 Other/1.0", "USN: " + aUsn});
}

// A byebye carries no LOCATION, SERVER or CACHE-CONTROL, so the reader must not ask for them here
// as it does for an alive.
std::string ByeBye(const std::string& aNt, const std::string& aUsn)
{
    return Message("NOTIFY * HTTP/1.1",
                   {"HOST: 239.255.255.250:1900", "NT: " + aNt, "NTS: ssdp:byebye", "USN: " + aUsn});
}

// aMx is the whole header line and not just its value, so a test can pass a malformed one; an
// empty string leaves the header out.
std::string Msearch(const std::string& aSt, const std::string& aMx = "MX: 3")
{
    std::vector<std::string> lines = {"HOST: 239.255.255.250:1900", "MAN: \"ssdp:discover\"", "ST: " + aSt};
    if (!aMx.empty()) {
        lines.push_back(aMx);
    }
    return Message("M-SEARCH * HTTP/1.1", lines);
}

// The max-age is 900 where Alive uses 1800, so an expected line also shows that the value came
// from the response. aStatus is the full status line.
std::string SearchResponse(const std::string& aSt, const std::string& aUsn, const std::string& aStatus = "HTTP/1.1 200 OK")
{
    return Message(aStatus, {"CACHE-CONTROL: max-age=900", "EXT:", "LOCATION: " + kLocation,
                             "SERVER: Linux/6.1 UPnP/1.1 Other/1.0", "ST: " + aSt, "USN: " + aUsn});
}

// In the handler calls the domains read differently from here: schemas-upnp-org arrives as
// upnp.org, and av-kelvo-example in the next constant as av.kelvo.example.
const std::string kDevice = "urn:schemas-upnp-org:device:MediaRenderer:1";
const std::string kService = "urn:av-kelvo-example:service:Product:3";

// Replaces the first line that starts with aPrefix; an empty aLine drops it.
std::string Edit(const std::string& aMessage, const std::string& aPrefix, const std::string& aLine)
{
    // The leading CR LF ties the prefix to the start of a header line: ST does not match inside
    // HOST, and the start line cannot be hit. NT and NTS share their first letters, so callers
    // write "NT:" with its colon to reach the former.
    const size_t at = aMessage.find("\r\n" + aPrefix);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << aPrefix;
        return aMessage;
    }
    const size_t end = aMessage.find("\r\n", at + 2);
    // Keeps the line end before the match and skips the one after the old line, so dropping a line
    // leaves no empty line behind. aLine may itself contain CR LF, which is how the tests insert a
    // repeated or an extra header.
    return aMessage.substr(0, at + 2) + (aLine.empty() ? "" : aLine + "\r\n") + aMessage.substr(end + 2);
}

size_t Occurrences(const std::string& aText, const std::string& aPart)
{
    size_t count = 0;
    // Steps on by one character, so overlapping matches count as well: "aa" occurs twice in "aaa".
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1)) {
        count++;
    }
    return count;
}

// Puts " | " between lines, so one comparison covers both their content and their order. No lines
// give an empty string.
std::string Join(const std::vector<std::string>& aLines)
{
    std::string text;
    for (const std::string& line : aLines) {
        text += (text.empty() ? "" : " | ") + line;
    }
    return text;
}

// Gives each test an environment of its own, whose log goes to iLog, with the two SSDP debug
// levels switched on so that dropped messages leave a trace.
class DiscoveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before it is changed, since the level is process-wide and TearDown has to put it
        // back for the tests that follow.
        iLevel = Debug::Level();
        Debug::SetLevel(Debug::kSsdpMulticast | Debug::kSsdpUnicast);
        iEnv = Env::CreateMinimal(MakeFunctorMsg(iLog, &LogRecorder::Write));
    }
    void TearDown() override
    {
        delete iEnv;
        // The environment has just been deleted, so the global pointer would dangle. Clearing it
        // lets the next SetUp begin without one.
        gEnv = nullptr;
        Debug::SetLevel(iLevel);
    }
    // What one request datagram leads to: the handler calls, "dropped" or "HttpError".
    std::string ReadRequest(const std::string& aDatagram, const Endpoint& aSender = Endpoint(5000, Addr(127, 0, 0, 1)))
    {
        // Source, readers and handlers are new for each call, so one case cannot affect the next.
        // Tests about state kept between datagrams build their own reader.
        StringDatagramSource source;
        source.Push(aDatagram);
        SsdpDatagramReader datagrams(source);
        SsdpRequestReader reader(*iEnv, datagrams);
        RecordingNotifyHandler notify;
        RecordingMsearchHandler msearch;
        try {
            // False means the message was well formed but not usable, and a thrown HttpError means
            // it was malformed. The tests keep these two outcomes apart.
            if (!reader.Read()) {
                return "dropped";
            }
            if (reader.IsNotify()) {
                // Inside the try as well, so an HttpError raised while the message is handed on
                // counts the same as one raised while reading.
                reader.Notify(notify);
            }
            else {
                reader.Msearch(msearch, aSender);
            }
        }
        catch (HttpError&) {
            return "HttpError";
        }
        // At most one of the two recorders holds lines, as the branch above used one handler. An
        // accepted message that caused no call gives an empty string, which differs from
        // "dropped".
        std::vector<std::string> calls = notify.iCalls.Lines();
        for (const std::string& line : msearch.iCalls.Lines()) {
            calls.push_back(line);
        }
        return Join(calls);
    }
    // The counterpart for search responses. They have no request method to branch on and go
    // straight to the notify handler, since a response reports a present device much as an alive
    // does.
    std::string ReadResponse(const std::string& aDatagram)
    {
        StringDatagramSource source;
        source.Push(aDatagram);
        SsdpDatagramReader datagrams(source);
        SsdpResponseReader reader(*iEnv, datagrams);
        RecordingNotifyHandler notify;
        try {
            if (!reader.Read()) {
                return "dropped";
            }
            reader.Notify(notify);
        }
        catch (HttpError&) {
            return "HttpError";
        }
        return Join(notify.iCalls.Lines());
    }
protected:
    // Null until SetUp has created it; ListenerTest uses that to tell a skipped test from one that
    // ran.
    Env* iEnv = nullptr;
    LogRecorder iLog;
    uint64_t iLevel = 0;
};

// iExpected is compared with the complete string from ReadRequest or ReadResponse: joined handler
// lines, "dropped" or "HttpError".
struct Case
{
    const char* iLabel;
    std::string iDatagram;
    std::string iExpected;
};

// Covers the eight callbacks, alive and byebye for four kinds of target, and the leniencies a
// reader grants: header names in lower case, bare LF line ends, a HOST without a port and unknown
// headers.
TEST_F(DiscoveryTest, NotifyReachesTheSlotOfItsKind)
{
    const std::string root = "uuid:abc::upnp:rootdevice";
    const std::vector<Case> cases = {
        {"alive root", Alive("upnp:rootdevice", root), "AliveRoot abc http://l/d.xml 1800"},
        {"alive uuid", Alive("uuid:abc", "uuid:abc"), "AliveUuid abc http://l/d.xml 1800"},
        {"alive device", Alive(kDevice, "uuid:abc::" + kDevice),
         "AliveDevice abc upnp.org MediaRenderer 1 http://l/d.xml 1800"},
        {"alive service", Alive(kService, "uuid:abc::" + kService),
         "AliveService abc av.kelvo.example Product 3 http://l/d.xml 1800"},
        {"byebye root", ByeBye("upnp:rootdevice", root), "ByeByeRoot abc"},
        {"byebye uuid", ByeBye("uuid:abc", "uuid:abc"), "ByeByeUuid abc"},
        {"byebye device", ByeBye(kDevice, "uuid:abc::" + kDevice), "ByeByeDevice abc upnp.org MediaRenderer 1"},
        {"byebye service", ByeBye(kService, "uuid:abc::" + kService), "ByeByeService abc av.kelvo.example Product 3"},
        {"names in lower case",
         "NOTIFY * HTTP/1.1\r\nhost: 239.255.255.250:1900\r\nnt: uuid:abc\r\nnts: ssdp:byebye\r\nusn: uuid:abc\r\n\r\n",
         "ByeByeUuid abc"},
        {"bare line ends", "NOTIFY * HTTP/1.1\nHOST: 239.255.255.250\nNT: uuid:abc\nNTS: ssdp:byebye\nUSN: uuid:abc\n\n",
         "ByeByeUuid abc"},
        {"unknown headers ignored", Edit(ByeBye("uuid:abc", "uuid:abc"), "NTS", "NTS: ssdp:byebye\r\nX-Other: 1"),
         "ByeByeUuid abc"},
    };
    for (const Case& c : cases) {
        // EXPECT and not ASSERT, so one wrong case does not hide the others; the label names the
        // case in the output.
        EXPECT_EQ(c.iExpected, ReadRequest(c.iDatagram)) << c.iLabel;
    }
}

// These messages parse, but lack a needed header, carry a value that makes them unusable, or
// contradict themselves. Read must return false without throwing. A matching NT and USN agree in
// kind, uuid, type and version: MediaRenderer:1 against MediaRenderer:2 is already a mismatch.
TEST_F(DiscoveryTest, NotifyWithoutWhatItNeedsReachesNoHandler)
{
    const std::string alive = Alive("uuid:abc", "uuid:abc");
    const std::string byebye = ByeBye("uuid:abc", "uuid:abc");
    const std::vector<Case> cases = {
        {"max-age 0", Edit(alive, "CACHE-CONTROL", "CACHE-CONTROL: max-age=0"), "dropped"},
        {"other cache directive", Edit(alive, "CACHE-CONTROL", "CACHE-CONTROL: no-cache"), "dropped"},
        {"no cache-control", Edit(alive, "CACHE-CONTROL", ""), "dropped"},
        {"no server", Edit(alive, "SERVER", ""), "dropped"},
        {"no location", Edit(alive, "LOCATION", ""), "dropped"},
        {"alive without host", Edit(alive, "HOST", ""), "dropped"},
        {"byebye without host", Edit(byebye, "HOST", ""), "dropped"},
        {"no nt", Edit(alive, "NT:", ""), "dropped"},
        {"no usn", Edit(byebye, "USN", ""), "dropped"},
        {"no nts", Edit(alive, "NTS", ""), "dropped"},
        {"update", Edit(alive, "NTS", "NTS: ssdp:update"), "dropped"},
        {"device nt, service usn", Alive(kDevice, "uuid:abc::" + kService), "dropped"},
        {"uuids differ", Alive("uuid:abc", "uuid:abd"), "dropped"},
        {"root nt, uuid usn", Alive("upnp:rootdevice", "uuid:abc"), "dropped"},
        {"uuid nt, root usn", Alive("uuid:abc", "uuid:abc::upnp:rootdevice"), "dropped"},
        {"versions differ", Alive(kDevice, "uuid:abc::urn:schemas-upnp-org:device:MediaRenderer:2"), "dropped"},
        {"nt all", Alive("ssdp:all", "uuid:abc"), "dropped"},
        {"http 1.0", "NOTIFY * HTTP/1.0" + byebye.substr(byebye.find("\r\n")), "dropped"},
        {"uri not *", "NOTIFY / HTTP/1.1" + byebye.substr(byebye.find("\r\n")), "dropped"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iExpected, ReadRequest(c.iDatagram)) << c.iLabel;
    }
}

// Collects input that must end in HttpError, along with a few accepted neighbours that mark the
// border. A repeated header is refused even if both values are equal, as with the two USN lines,
// so there is no question of which one wins.
TEST_F(DiscoveryTest, MalformedDatagramIsHttpError)
{
    const std::string alive = Alive("uuid:abc", "uuid:abc");
    const std::string server = "Linux/6.1 UPnP/1.1 Other/1.0";
    // The length is given because a string built from the literal alone would stop at the NUL and
    // hold just "uuid:a".
    const std::string nulUuid("uuid:a\0bc", 10);
    const std::string nulDevice = "urn:schemas-upnp-org:device:Media" + std::string(1, '\0') + "Renderer:1";
    // The announcement grown to aBytes through its SERVER value.
    auto padded = [&](size_t aBytes) {
        // The value starts with the same text that Alive wrote, so the message grows by exactly
        // the added letters. Alive is 188 bytes here, so 1024 needs 836 of them. aBytes must not
        // be below the original size, or the unsigned difference wraps round.
        return Edit(alive, "SERVER", "SERVER: " + server + std::string(aBytes - alive.size(), 's'));
    };
    const std::vector<Case> cases = {
        {"method case", "notify" + alive.substr(6), "HttpError"},
        {"unknown method", "GET" + alive.substr(6), "HttpError"},
        {"unknown version", "NOTIFY * HTTP/2.0" + alive.substr(alive.find("\r\n")), "HttpError"},
        {"repeated nt", Edit(alive, "NT:", "NT: uuid:abc\r\nNT: uuid:abd"), "HttpError"},
        {"repeated usn", Edit(alive, "USN", "USN: uuid:abc\r\nUSN: uuid:abc"), "HttpError"},
        {"repeated location", Edit(alive, "LOCATION", "LOCATION: http://a/\r\nLOCATION: http://b/"), "HttpError"},
        {"repeated cache-control", Edit(alive, "CACHE-CONTROL", "CACHE-CONTROL: no-cache\r\nCACHE-CONTROL: max-age=5"),
         "HttpError"},
        {"other nts", Edit(alive, "NTS", "NTS: ssdp:propchange"), "HttpError"},
        {"other host", Edit(alive, "HOST", "HOST: 192.0.2.1:1900"), "HttpError"},
        {"bad max-age", Edit(alive, "CACHE-CONTROL", "CACHE-CONTROL: max-age=x"), "HttpError"},
        {"empty uuid in usn", Alive("uuid:abc", "uuid:"), "HttpError"},
        {"empty domain", Alive("urn::device::1", "uuid:abc::urn::device::1"), "HttpError"},
        {"single colon usn", Alive("uuid:abc", "uuid:abc:x"), "HttpError"},
        {"no empty line", alive.substr(0, alive.size() - 2), "HttpError"},
        {"no line end at all", std::string(Ssdp::kMaxDatagramBytes, 'x'), "HttpError"},
        {"empty datagram", "", "HttpError"},
        {"longer than a datagram buffer", alive + std::string(Ssdp::kMaxDatagramBytes, ' '), "HttpError"},
        {"nul in the server", Edit(alive, "SERVER", std::string("SERVER: a\0b", 11)), "HttpError"},
        {"nul in the uuid", Alive(nulUuid, nulUuid), "HttpError"},
        {"nul in the type", Alive(nulDevice, "uuid:abc::" + nulDevice), "HttpError"},
        {"cr inside the location", Edit(alive, "LOCATION", "LOCATION: http://l/\rd.xml"), "HttpError"},
        {"escape in the usn", Alive("uuid:abc", "uuid:ab\x1b[2Jc"), "HttpError"},
        // Some devices send the C string's terminator too: it lies past the message.
        {"nul after the empty line", alive + std::string(1, '\0'), "AliveUuid abc http://l/d.xml 1800"},
        {"exactly a full datagram", padded(Ssdp::kMaxDatagramBytes), "AliveUuid abc http://l/d.xml 1800"},
        {"one byte over a full datagram", padded(Ssdp::kMaxDatagramBytes + 1), "HttpError"},
    };
    // Checks the padding itself. If it were off by one, the two cases at the size limit would test
    // some other length and could still pass.
    ASSERT_EQ(Ssdp::kMaxDatagramBytes, padded(Ssdp::kMaxDatagramBytes).size());
    for (const Case& c : cases) {
        EXPECT_EQ(c.iExpected, ReadRequest(c.iDatagram)) << c.iLabel;
    }
}

// A search reaches the callback for its ST with the wait time held between 1 and 5: 0 becomes 1,
// 120 becomes 5, and a missing MX counts as 1. A value that is no number is an error and is not
// clamped.
TEST_F(DiscoveryTest, MsearchReachesTheSlotOfItsTarget)
{
    const std::vector<Case> cases = {
        {"all", Msearch("ssdp:all"), "All 3"},
        {"root", Msearch("upnp:rootdevice"), "Root 3"},
        {"uuid", Msearch("uuid:abc"), "Uuid 3 abc"},
        {"device", Msearch(kDevice), "Device 3 upnp.org MediaRenderer 1"},
        {"service", Msearch(kService), "Service 3 av.kelvo.example Product 3"},
        {"mx 0 becomes 1", Msearch("ssdp:all", "MX: 0"), "All 1"},
        {"mx 120 becomes 5", Msearch("ssdp:all", "MX: 120"), "All 5"},
        {"mx 5 stays", Msearch("ssdp:all", "MX: 5"), "All 5"},
        {"no mx becomes 1", Msearch("ssdp:all", ""), "All 1"},
        {"no man", Edit(Msearch("ssdp:all"), "MAN", ""), "dropped"},
        {"no host", Edit(Msearch("ssdp:all"), "HOST", ""), "dropped"},
        {"no st", Edit(Msearch("ssdp:all"), "ST", ""), "dropped"},
        {"man without quotes", Edit(Msearch("ssdp:all"), "MAN", "MAN: ssdp:discover"), "HttpError"},
        {"bad mx", Msearch("ssdp:all", "MX: three"), "HttpError"},
        {"empty uuid", Msearch("uuid:"), "HttpError"},
        {"repeated st", Edit(Msearch("ssdp:all"), "ST", "ST: ssdp:all\r\nST: upnp:rootdevice"), "HttpError"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iExpected, ReadRequest(c.iDatagram)) << c.iLabel;
    }
}

// Cuts the messages at each possible length, from 0 bytes to one short of complete. Even the
// longest prefix, which lacks just the final LF, must fail, so a reader may not treat the end of a
// datagram as the end of the headers.
TEST_F(DiscoveryTest, EveryTruncatedPrefixIsHttpError)
{
    const std::vector<std::string> messages = {
        Alive(kService, "uuid:abc::" + kService), ByeBye("upnp:rootdevice", "uuid:abc::upnp:rootdevice"),
        Msearch(kDevice)};
    for (const std::string& message : messages) {
        for (size_t bytes = 0; bytes < message.size(); bytes++) {
            EXPECT_EQ("HttpError", ReadRequest(message.substr(0, bytes))) << bytes << " bytes of " << message;
        }
    }
    const std::string response = SearchResponse("uuid:abc", "uuid:abc");
    for (size_t bytes = 0; bytes < response.size(); bytes++) {
        EXPECT_EQ("HttpError", ReadResponse(response.substr(0, bytes))) << bytes << " bytes";
    }
}

// The datagram reader used to be re-armed on every refill, so that a datagram cut
// short ran on into the next one, from whatever sender.
TEST_F(DiscoveryTest, DatagramThatEndsEarlyNeverMergesWithTheNext)
{
    // The first two texts are built so that, joined, they form a valid byebye for uuid:evil. The
    // third is a whole message that shows the reader still works afterwards.
    StringDatagramSource source;
    source.Push("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNTS: ssdp:byebye\r\n");
    source.Push("NT: uuid:evil\r\nUSN: uuid:evil\r\n\r\n");
    source.Push(ByeBye("uuid:abc", "uuid:abc"));
    SsdpDatagramReader datagrams(source);
    SsdpRequestReader reader(*iEnv, datagrams);
    RecordingNotifyHandler handler;
    // The first Read must fail at the end of its own datagram. The second must fail on a datagram
    // that starts with a header, which also proves that the first call had not consumed it.
    EXPECT_THROW(reader.Read(), HttpError);
    EXPECT_THROW(reader.Read(), HttpError);
    // Must hold before Notify, which hands on what the last successful Read left in the reader.
    ASSERT_TRUE(reader.Read());
    reader.Notify(handler);
    EXPECT_EQ("ByeByeUuid abc", Join(handler.iCalls.Lines()));
}

// Responses arrive through the alive callbacks, with ST in the part that NT plays in an
// announcement.
TEST_F(DiscoveryTest, ResponsesReachTheAliveSlots)
{
    const std::vector<Case> cases = {
        {"root", SearchResponse("upnp:rootdevice", "uuid:abc::upnp:rootdevice"), "AliveRoot abc http://l/d.xml 900"},
        {"uuid", SearchResponse("uuid:abc", "uuid:abc"), "AliveUuid abc http://l/d.xml 900"},
        {"device", SearchResponse(kDevice, "uuid:abc::" + kDevice),
         "AliveDevice abc upnp.org MediaRenderer 1 http://l/d.xml 900"},
        {"service", SearchResponse(kService, "uuid:abc::" + kService),
         "AliveService abc av.kelvo.example Product 3 http://l/d.xml 900"},
        {"st and usn differ", SearchResponse(kDevice, "uuid:abc::" + kService), "dropped"},
        {"ext with a value", Edit(SearchResponse("uuid:abc", "uuid:abc"), "EXT", "EXT: x"), "HttpError"},
        {"repeated usn", Edit(SearchResponse("uuid:abc", "uuid:abc"), "USN", "USN: uuid:abc\r\nUSN: uuid:abd"), "HttpError"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.iExpected, ReadResponse(c.iDatagram)) << c.iLabel;
    }
    // The log has not been cleared between the cases, so this covers the whole table: neither the
    // mismatch of ST and USN nor the thrown errors write a line at this stage.
    EXPECT_EQ("", iLog.Text());
}

// iLog is the exact text expected in the log, line end included, and not a part to search for.
struct LoggedCase
{
    const char* iLabel;
    std::string iDatagram;
    std::string iLog;
};

TEST_F(DiscoveryTest, DroppedResponsesAreLogged)
{
    const std::string response = SearchResponse("uuid:abc", "uuid:abc");
    const std::vector<LoggedCase> cases = {
        {"version", SearchResponse("uuid:abc", "uuid:abc", "HTTP/1.0 200 OK"), "SSDP Unicast: unexpected http version - 10\n"},
        {"status", SearchResponse("uuid:abc", "uuid:abc", "HTTP/1.1 404 Not Found"), "SSDP Unicast: unexpected status - 404\n"},
        {"no ext", Edit(response, "EXT", ""), "SSDP Unicast: unexpected headers\n"},
        {"no server", Edit(response, "SERVER", ""), "SSDP Unicast: unexpected headers\n"},
        {"max-age 0", Edit(response, "CACHE-CONTROL", "CACHE-CONTROL: max-age=0"), "SSDP Unicast: unexpected headers\n"},
        {"target all", SearchResponse("ssdp:all", "uuid:abc"), "SSDP Unicast: unexpected target - 5\n"},
    };
    for (const LoggedCase& c : cases) {
        // Cleared before each case, so that the comparison sees one message and a second,
        // unexpected line would fail it.
        iLog.Clear();
        EXPECT_EQ("dropped", ReadResponse(c.iDatagram)) << c.iLabel;
        EXPECT_EQ(c.iLog, iLog.Text()) << c.iLabel;
    }
}

// Listeners on real sockets, each test in a network namespace of its own.

class RespondingMsearchHandler : public RecordingMsearchHandler
{
public:
    // The responder gets a reference to iBootId, so that member must stay declared before
    // iResponder: members are built in the order of declaration, not in that of this list.
    RespondingMsearchHandler(Env& aEnv, uint32_t aInterface, const std::string& aUuid)
        : iResponder(aEnv, iBootId), iInterface(aInterface), iUuid(aUuid) {}
protected:
    // Runs on the listener's thread for each search. The search is recorded first, so a failed
    // reply still shows up as a received search.
    void Add(const Endpoint& aSearcher, const std::string& aLine) override
    {
        RecordingMsearchHandler::Add(aSearcher, aLine);
        // A failure escaping a callback would end the listener's thread.
        try {
            // The responder is aimed at the current searcher before each reply. Without this an
            // answer would go to the previous one, or to none at all.
            iResponder.SetRemote(aSearcher, 1, iInterface);
            // Answers any kind of search with the root message and kLocation, so tests expect one
            // AliveRoot line with that location whatever was asked.
            iResponder.NotifyRoot(Bn(iUuid), Bn(kLocation));
        }
        catch (Exception& e) {
            ADD_FAILURE() << e.Message();
        }
    }
private:
    FakeBootId iBootId;
    SsdpMsearchResponder iResponder;
    uint32_t iInterface;
    std::string iUuid;
};

// Base for tests with real sockets. It runs solely in a private network namespace, because these
// tests add and remove addresses and send multicast.
class ListenerTest : public DiscoveryTest
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp here, before the environment exists, and the test
        // framework still calls TearDown afterwards.
        if (!InPrivateNetns()) {
            GTEST_SKIP() << "needs the private network namespace of scripts/netns";
        }
        // Comes before the base SetUp, so the environment is created when the network is already
        // isolated.
        ASSERT_TRUE(IsolateNetwork());
        DiscoveryTest::SetUp();
    }
    void TearDown() override
    {
        // After a skip there is nothing to delete, and iLevel is still 0: the base TearDown would
        // set the debug level to a value that was never saved.
        if (iEnv != nullptr) {
            DiscoveryTest::TearDown();
        }
    }
    void Send(const std::string& aDatagram, uint32_t aFrom, uint32_t aInterface)
    {
        // The source address and the outgoing interface are separate arguments, so a test can send
        // from an address that does not belong to the interface. Port 0 lets the system choose
        // one.
        SocketUdp socket(*iEnv, 0, aFrom);
        socket.SetMulticastIf(aInterface);
        socket.Send(Bn(aDatagram), Ssdp::MulticastEndpoint());
    }
    // Waits a little for anything more than aCount to show up.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
    // What the library logs in the 1.5 s after a resume.
    std::string LogOfResume()
    {
        // Cleared before the resume, so that failures counted in the result all come from the time
        // after it.
        iLog.Clear();
        iEnv->NotifyResumed();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return iLog.Text();
    }
protected:
    const uint32_t kLoopback = Addr(127, 0, 0, 1);
    // Must match the address the tests give to their VethPair, since a listener is claimed by
    // interface address.
    const uint32_t kVeth = Addr(192, 0, 2, 1);
    FakeBootId iBootId;
};

// The lines one handler should record after Announce, in sending order. Announce sends 12
// datagrams, but the 4 updates have no callback, so 8 lines remain.
std::vector<std::string> Expected(const std::string& aUuid, const std::string& aLocation)
{
    return {"AliveRoot " + aUuid + " " + aLocation + " 1800",
            "AliveUuid " + aUuid + " " + aLocation + " 1800",
            "AliveDevice " + aUuid + " upnp.org MediaRenderer 1 " + aLocation + " 1800",
            "AliveService " + aUuid + " av.kelvo.example Product 3 " + aLocation + " 1800",
            "ByeByeRoot " + aUuid,
            "ByeByeUuid " + aUuid,
            "ByeByeDevice " + aUuid + " upnp.org MediaRenderer 1",
            "ByeByeService " + aUuid + " av.kelvo.example Product 3"};
}

void Announce(SsdpMulticastWriter& aWriter, const std::string& aUuid, const std::string& aLocation)
{
    SsdpNotifierAlive alive(aWriter);
    SsdpNotifierByeBye byebye(aWriter);
    SsdpNotifierUpdate update(aWriter);
    // Byebye goes last, so once its lines are there the updates sent before it have gone out too,
    // and an error they caused can be found in the log.
    ISsdpNotify* notifiers[] = {&alive, &update, &byebye};
    for (ISsdpNotify* notifier : notifiers) {
        notifier->NotifyRoot(Bn(aUuid), Bn(aLocation));
        notifier->NotifyUuid(Bn(aUuid), Bn(aLocation));
        notifier->NotifyDeviceType(Brn("upnp.org"), Brn("MediaRenderer"), 1, Bn(aUuid), Bn(aLocation));
        notifier->NotifyServiceType(Brn("av.kelvo.example"), Brn("Product"), 3, Bn(aUuid), Bn(aLocation));
    }
}

// Runs two listeners side by side, each with its own announcer, searcher and responder. Uuid and
// location differ per side, so a message that crosses to the other interface shows up as a wrong
// line and not just as a wrong count.
TEST_F(ListenerTest, LoopbackAndVethDeliverEachMessageOnceToTheRightHandler)
{
    VethPair veth("ssdpv0", "192.0.2.1/24");
    ASSERT_TRUE(veth.Ok());
    struct Side
    {
        uint32_t iInterface;
        std::string iUuid;
        std::string iLocation;
    };
    const Side sides[] = {{kLoopback, "lo-uuid", "http://127.0.0.1/d.xml"},
                          {kVeth, "veth-uuid", "http://192.0.2.1/d.xml"}};
    std::vector<std::unique_ptr<RecordingNotifyHandler>> notify;
    std::vector<std::unique_ptr<RespondingMsearchHandler>> msearch;
    std::vector<std::unique_ptr<RecordingNotifyHandler>> responses;
    std::vector<SsdpListenerMulticast*> listeners;
    std::vector<int32_t> ids;
    for (const Side& side : sides) {
        SsdpListenerMulticast& listener = iEnv->ClaimMulticastListener(side.iInterface);
        listeners.push_back(&listener);
        notify.emplace_back(new RecordingNotifyHandler());
        msearch.emplace_back(new RespondingMsearchHandler(*iEnv, side.iInterface, side.iUuid));
        // The ids go into one list in turn, notify then msearch. For side i they are ids[2 * i]
        // and ids[2 * i + 1], and the cleanup at the end depends on this order.
        ids.push_back(listener.AddNotifyHandler(notify.back().get()));
        ids.push_back(listener.AddMsearchHandler(msearch.back().get()));
        responses.emplace_back(new RecordingNotifyHandler());
    }
    ASSERT_NE(listeners[0], listeners[1]);
    std::vector<std::unique_ptr<SsdpListenerUnicast>> searchers;
    for (size_t i = 0; i < 2; i++) {
        searchers.emplace_back(new SsdpListenerUnicast(*iEnv, *responses[i], sides[i].iInterface));
        // Started before the search goes out, so the searcher is ready to receive when the reply
        // comes.
        searchers.back()->Start();
        SsdpMulticastWriter writer(*iEnv, iBootId);
        writer.Start(sides[i].iInterface, 1);
        Announce(writer, sides[i].iUuid, sides[i].iLocation);
        searchers.back()->MsearchAll();
    }
    for (size_t i = 0; i < 2; i++) {
        const std::vector<std::string> expected = Expected(sides[i].iUuid, sides[i].iLocation);
        // These waits end as soon as enough lines are there. They cannot notice a surplus, which
        // is why the exact comparison follows after Settle.
        EXPECT_TRUE(notify[i]->iCalls.WaitFor(expected.size())) << i;
        EXPECT_TRUE(msearch[i]->iCalls.WaitFor(1)) << i;
        EXPECT_TRUE(responses[i]->iCalls.WaitFor(1)) << i;
    }
    Settle();
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(Join(Expected(sides[i].iUuid, sides[i].iLocation)), Join(notify[i]->iCalls.Lines())) << i;
        EXPECT_EQ("All 3", Join(msearch[i]->iCalls.Lines())) << i;
        // The location is the fixed one from RespondingMsearchHandler and not the side's own,
        // while the uuid does tell the sides apart.
        EXPECT_EQ("AliveRoot " + sides[i].iUuid + " " + kLocation + " 1800", Join(responses[i]->iCalls.Lines())) << i;
        // Held to the end of this pass of the loop, since the listener is still running and could
        // add a searcher.
        std::lock_guard<std::mutex> _(msearch[i]->iLock);
        ASSERT_EQ(1u, msearch[i]->iSearchers.size());
        EXPECT_EQ(sides[i].iInterface, msearch[i]->iSearchers[0].Address());
        // The handler must see the port of the searcher's own socket, because the reply is sent
        // back to exactly that endpoint.
        EXPECT_EQ(searchers[i]->Port(), msearch[i]->iSearchers[0].Port());
    }
    // Our own updates came back through multicast loop and were not taken for errors.
    EXPECT_EQ(std::string::npos, iLog.Text().find("HttpError")) << iLog.Text();
    // The searchers go before the multicast listeners are taken down, so none of them is left
    // sending or receiving during the cleanup.
    searchers.clear();
    for (size_t i = 0; i < 2; i++) {
        // The listener was given raw pointers, so the handlers have to be removed before the
        // vectors that own them go out of scope.
        listeners[i]->RemoveNotifyHandler(ids[2 * i]);
        listeners[i]->RemoveMsearchHandler(ids[2 * i + 1]);
        iEnv->ReleaseMulticastListener(sides[i].iInterface);
    }
}

TEST_F(ListenerTest, SearcherOutsideTheSubnetReachesNoHandler)
{
    VethPair veth("ssdpv1", "192.0.2.1/24");
    ASSERT_TRUE(veth.Ok());
    ASSERT_TRUE(veth.AddAddress("198.51.100.1/24"));
    SsdpListenerMulticast& onVeth = iEnv->ClaimMulticastListener(kVeth);
    SsdpListenerMulticast& onLoopback = iEnv->ClaimMulticastListener(kLoopback);
    // The masks follow from the prefix lengths: /24 on the veth and /8 on loopback. They decide
    // which senders count as local below.
    EXPECT_EQ(Addr(255, 255, 255, 0), onVeth.Mask());
    EXPECT_EQ(Addr(255, 0, 0, 0), onLoopback.Mask());
    RecordingMsearchHandler vethHandler;
    RecordingMsearchHandler loopbackHandler;
    const int32_t vethId = onVeth.AddMsearchHandler(&vethHandler);
    const int32_t loopbackId = onLoopback.AddMsearchHandler(&loopbackHandler);

    // Forged or foreign senders first, then the ones that may be answered.
    Send(Msearch("uuid:spoofed"), Addr(198, 51, 100, 1), kVeth);
    Send(Msearch("uuid:spoofed"), kVeth, kLoopback);
    Send(Msearch("uuid:local"), kVeth, kVeth);
    Send(Msearch("uuid:local"), Addr(127, 0, 0, 2), kLoopback);
    EXPECT_TRUE(vethHandler.iCalls.WaitFor(1));
    EXPECT_TRUE(loopbackHandler.iCalls.WaitFor(1));
    // The refused searches were sent first, and this pause gives a late one time to arrive. The
    // comparisons below would then show "spoofed" next to "local".
    Settle();
    EXPECT_EQ("Uuid 3 local", Join(vethHandler.iCalls.Lines()));
    EXPECT_EQ("Uuid 3 local", Join(loopbackHandler.iCalls.Lines()));

    onVeth.RemoveMsearchHandler(vethId);
    onLoopback.RemoveMsearchHandler(loopbackId);
    iEnv->ReleaseMulticastListener(kVeth);
    iEnv->ReleaseMulticastListener(kLoopback);
}

TEST_F(ListenerTest, MalformedDatagramIsLoggedEscapedAndReachesNoHandler)
{
    SsdpListenerMulticast& listener = iEnv->ClaimMulticastListener(kLoopback);
    RecordingNotifyHandler handler;
    const int32_t id = listener.AddNotifyHandler(&handler);
    SocketUdp sender(*iEnv, 0, kLoopback);
    sender.SetMulticastIf(kLoopback);
    // The NTS value is what makes the reader fail. The X-Evil line behind it has not been read at
    // that point and holds a terminal escape, which must not reach the log in raw form.
    sender.Send(Brn("NOTIFY * HTTP/1.1\r\nNTS: ssdp:bogus\r\nX-Evil: a\x1b[2Jb\r\n\r\n"), Ssdp::MulticastEndpoint());
    SsdpMulticastWriter writer(*iEnv, iBootId);
    writer.Start(kLoopback, 1);
    SsdpNotifierByeBye byebye(writer);
    // A good message sent after the bad one serves as a marker: once the handler has it, the
    // listener has dealt with the bad one and its log line is written. A byebye has no location,
    // so that argument is empty.
    byebye.NotifyUuid(Bn(kUuid), Brx::Empty());
    ASSERT_TRUE(handler.iCalls.WaitFor(1));
    EXPECT_EQ("ByeByeUuid abc", Join(handler.iCalls.Lines()));
    const std::string log = iLog.Text();
    const std::string prefix = "SSDP Multicast      HttpError (sender=127.0.0.1:" + std::to_string(sender.Port())
                             + ") from Quintara/Net/Ssdp/Ssdp:";
    // The sender's real port is part of the expected text, so the log must name the socket that
    // sent the datagram.
    EXPECT_NE(std::string::npos, log.find(prefix)) << log;
    // What follows "Received:" is the unread rest of the datagram, with control bytes written out:
    // ESC as \x1b and CR LF as \x0d\x0a. The closing line breaks belong to the log itself.
    EXPECT_NE(std::string::npos, log.find(".  Received: X-Evil: a\\x1b[2Jb\\x0d\\x0a\\x0d\\x0a\n\n")) << log;
    EXPECT_EQ(std::string::npos, log.find('\x1b'));
    listener.RemoveNotifyHandler(id);
    iEnv->ReleaseMulticastListener(kLoopback);
}

// Linux cuts a datagram longer than the read buffer without an error: the cut one
// must not pass for a whole message.
TEST_F(ListenerTest, DatagramLongerThanTheBufferIsDroppedOnARealSocket)
{
    SsdpListenerMulticast& listener = iEnv->ClaimMulticastListener(kLoopback);
    RecordingNotifyHandler handler;
    const int32_t id = listener.AddNotifyHandler(&handler);
    const std::string byebye = ByeBye("uuid:abc", "uuid:abc");
    // Grown through a header the listener ignores, so that the first 1024 bytes are a
    // whole message.
    auto padded = [&](size_t aBytes) {
        // The 9 bytes taken off are the CR LF and "X-Pad: " that come with the new header. The
        // byebye is 96 bytes, so 1024 needs 919 letters: 96 + 9 + 919.
        return Edit(byebye, "NTS", "NTS: ssdp:byebye\r\nX-Pad: " + std::string(aBytes - byebye.size() - 9, 'p'));
    };
    ASSERT_EQ(Ssdp::kMaxDatagramBytes, padded(Ssdp::kMaxDatagramBytes).size());
    const std::string whole = padded(Ssdp::kMaxDatagramBytes);
    // One byte too long: cut to 1024 bytes it would be a complete and valid byebye, so the content
    // alone cannot reveal the cut.
    Send(whole + "x", kLoopback, kLoopback);
    Send(whole + std::string(1000, 'x'), kLoopback, kLoopback);
    // Exactly the limit must still be accepted. As the last one sent, it also shows that the two
    // before it have been handled.
    Send(whole, kLoopback, kLoopback);
    ASSERT_TRUE(handler.iCalls.WaitFor(1));
    Settle();
    EXPECT_EQ("ByeByeUuid abc", Join(handler.iCalls.Lines()));
    const std::string log = iLog.Text();
    // Two errors for three datagrams, so the two overlong ones were both reported and the
    // full-size one was not.
    EXPECT_EQ(2u, Occurrences(log, "HttpError (sender=")) << log;
    listener.RemoveNotifyHandler(id);
    iEnv->ReleaseMulticastListener(kLoopback);
}

// A search that does not fit its datagram once left the writer below refusing every
// later one.
TEST_F(ListenerTest, OversizeSearchSendsNothingAndTheSearcherStaysUsable)
{
    // A plain member of the multicast group that sees the raw datagrams. It joins before the first
    // search, so anything sent by the failing call would be received first.
    SocketUdpMulticast group(*iEnv, kLoopback, Ssdp::MulticastEndpoint());
    // Limits the wait to 5 seconds, so a search that is not sent fails the test instead of
    // blocking it.
    group.SetRecvTimeout(5000);
    RecordingNotifyHandler handler;
    SsdpListenerUnicast searcher(*iEnv, handler, kLoopback);
    EXPECT_THROW(searcher.MsearchUuid(Bn(std::string(Ssdp::kMaxDatagramBytes, 'u'))), WriterError);
    searcher.MsearchAll();
    Bws<2048> datagram;
    (void)group.Receive(datagram);
    // The first datagram to arrive is the complete second search. This proves both that the failed
    // call sent nothing and that no part of its text was left over in the writer.
    EXPECT_EQ(Message("M-SEARCH * HTTP/1.1",
                      {"HOST: 239.255.255.250:1900", "MAN: \"ssdp:discover\"", "MX: 3", "ST: ssdp:all"}),
              S(datagram));
}

TEST_F(ListenerTest, SearcherWhoseAddressVanishesBacksOffAndKeepsItsPort)
{
    VethPair veth("ssdpv3", "192.0.2.1/24");
    ASSERT_TRUE(veth.Ok());
    SsdpListenerMulticast& listener = iEnv->ClaimMulticastListener(kVeth);
    RespondingMsearchHandler msearch(*iEnv, kVeth, kUuid);
    const int32_t id = listener.AddMsearchHandler(&msearch);
    RecordingNotifyHandler responses;
    SsdpListenerUnicast searcher(*iEnv, responses, kVeth);
    searcher.Start();
    // Read while the address still exists, to be compared with the port after the socket has been
    // made anew.
    const uint32_t port = searcher.Port();
    ASSERT_TRUE(veth.RemoveAddress("192.0.2.1/24"));
    const std::string log = LogOfResume();
    // The prefix matters: the multicast listener on the same address fails as well after the
    // resume, and its lines must not be counted.
    const size_t failures = Occurrences(log, "SSDP Unicast      failed to recreate");
    // Doubling from 50 ms allows some five attempts in this time; a spin would make thousands.
    EXPECT_LE(1u, failures) << log;
    // With waits of 50, 100, 200 and 400 ms, attempts fall at about 0, 50, 150, 350 and 750 ms,
    // and the next at 1550 ms is outside the window. The limit of 12 leaves room for a slow
    // machine.
    EXPECT_GE(12u, failures) << log;
    ASSERT_TRUE(veth.AddAddress("192.0.2.1/24"));
    for (uint32_t i = 0; i < 100 && responses.iCalls.Count() == 0; i++) {
        try {
            // Throws WriterError as long as the socket has not been made again, so the search is
            // repeated, at most 100 times with waits of 200 ms.
            searcher.MsearchRoot();
        }
        catch (WriterError&) {
        }
        (void)responses.iCalls.WaitFor(1, 200);
    }
    // At least one and not exactly one, as several of the repeated searches may have been
    // answered.
    EXPECT_LE(1u, responses.iCalls.Count());
    EXPECT_EQ(port, searcher.Port());
    listener.RemoveMsearchHandler(id);
    iEnv->ReleaseMulticastListener(kVeth);
}

TEST_F(ListenerTest, ClaimsShareOneListenerPerInterface)
{
    Debug::AddLevel(Debug::kSsdpMulticast);
    Debug::SetSeverity(Debug::kSeverityInfo);
    SsdpListenerMulticast& first = iEnv->ClaimMulticastListener(kLoopback);
    SsdpListenerMulticast& second = iEnv->ClaimMulticastListener(kLoopback);
    // Claims for the same interface return the same object and are counted, so each claim needs
    // its own release.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(kLoopback, first.Interface());
    // Gives back one of two claims. The delivery below shows that the listener is still running on
    // the remaining one.
    iEnv->ReleaseMulticastListener(kLoopback);
    RecordingNotifyHandler handler;
    const int32_t id = first.AddNotifyHandler(&handler);
    SsdpMulticastWriter writer(*iEnv, iBootId);
    writer.Start(kLoopback, 1);
    SsdpNotifierByeBye byebye(writer);
    byebye.NotifyRoot(Bn(kUuid), Brx::Empty());
    EXPECT_TRUE(handler.iCalls.WaitFor(1));
    first.RemoveNotifyHandler(id);
    // The destructor writes a line at info severity, which is why the severity was raised above.
    // Its absence here and presence after the second release show which release ended the
    // listener.
    EXPECT_EQ(std::string::npos, iLog.Text().find("SSDP Multicast      Destructor\n"));
    iEnv->ReleaseMulticastListener(kLoopback);
    EXPECT_NE(std::string::npos, iLog.Text().find("SSDP Multicast      Destructor\n"));
    // TearDown restores the debug level but not the severity, so the test has to do this itself.
    Debug::SetSeverity(Debug::kSeverityInitial);
}

TEST_F(ListenerTest, AfterResumeBothListenersKeepReceiving)
{
    SsdpListenerMulticast& listener = iEnv->ClaimMulticastListener(kLoopback);
    RecordingNotifyHandler notify;
    RespondingMsearchHandler msearch(*iEnv, kLoopback, kUuid);
    const int32_t notifyId = listener.AddNotifyHandler(&notify);
    const int32_t msearchId = listener.AddMsearchHandler(&msearch);
    RecordingNotifyHandler responses;
    SsdpListenerUnicast searcher(*iEnv, responses, kLoopback);
    searcher.Start();
    const uint32_t port = searcher.Port();
    SsdpMulticastWriter writer(*iEnv, iBootId);
    writer.Start(kLoopback, 1);
    SsdpNotifierByeBye byebye(writer);
    // Round 1 shows that both paths work before any resume, and round 2 that they still do after
    // one. The call at the end of round 2 also leaves a resume in progress while the test cleans
    // up.
    for (uint32_t round = 1; round <= 2; round++) {
        // Datagrams sent while a listener re-makes its socket are lost, and until it has
        // done so its socket stays interrupted, which fails searches with WriterError:
        // repeat until heard. Counts are taken per round, as a slow delivery may arrive twice.
        const size_t notified = notify.iCalls.Count();
        // Compares with the count at the start of the round, so a delivery from the round before
        // cannot pass for a new one.
        for (uint32_t i = 0; i < 50 && notify.iCalls.Count() == notified; i++) {
            byebye.NotifyRoot(Bn(kUuid), Brx::Empty());
            (void)notify.iCalls.WaitFor(notified + 1, 200);
        }
        EXPECT_LT(notified, notify.iCalls.Count()) << round;
        const size_t responded = responses.iCalls.Count();
        for (uint32_t i = 0; i < 50 && responses.iCalls.Count() == responded; i++) {
            try {
                searcher.MsearchRoot();
            }
            catch (WriterError&) {
            }
            (void)responses.iCalls.WaitFor(responded + 1, 200);
        }
        EXPECT_LT(responded, responses.iCalls.Count()) << round;
        iEnv->NotifyResumed();
    }
    // Both resumes made the searcher's socket again, yet the port must stay the same, since
    // replies on their way are addressed to it.
    EXPECT_EQ(port, searcher.Port());
    listener.RemoveNotifyHandler(notifyId);
    listener.RemoveMsearchHandler(msearchId);
    iEnv->ReleaseMulticastListener(kLoopback);
}

TEST_F(ListenerTest, ListenerWhoseInterfaceVanishesBacksOffAndRecovers)
{
    VethPair veth("ssdpv2", "192.0.2.1/24");
    ASSERT_TRUE(veth.Ok());
    SsdpListenerMulticast& listener = iEnv->ClaimMulticastListener(kVeth);
    RecordingNotifyHandler handler;
    const int32_t id = listener.AddNotifyHandler(&handler);
    {
        // The listener joins the resume observers once its thread runs: a delivery shows it does.
        SsdpMulticastWriter writer(*iEnv, iBootId);
        // This writer lives in a block of its own, so it is gone before the address is removed. A
        // new one is made once the address is back.
        writer.Start(kVeth, 1);
        SsdpNotifierByeBye byebye(writer);
        for (uint32_t i = 0; i < 50 && handler.iCalls.Count() == 0; i++) {
            byebye.NotifyRoot(Bn(kUuid), Brx::Empty());
            (void)handler.iCalls.WaitFor(1, 200);
        }
        ASSERT_LE(1u, handler.iCalls.Count());
        // Several byebyes may have been sent before the first was heard. Late ones are given time
        // to arrive and are then wiped, so they cannot count as a delivery after the recovery.
        Settle();
        handler.iCalls.Clear();
    }
    ASSERT_TRUE(veth.RemoveAddress("192.0.2.1/24"));
    const std::string log = LogOfResume();
    // No prefix is needed here, as this test has no unicast searcher that could write the same
    // words.
    const size_t failures = Occurrences(log, "failed to recreate");
    // Doubling from 50 ms allows some five attempts in this time; a spin would make thousands.
    EXPECT_LE(1u, failures) << log;
    EXPECT_GE(12u, failures) << log;
    ASSERT_TRUE(veth.AddAddress("192.0.2.1/24"));
    SsdpMulticastWriter writer(*iEnv, iBootId);
    writer.Start(kVeth, 1);
    SsdpNotifierByeBye byebye(writer);
    // The listener may still be in one of its waits when the address returns, so the message is
    // repeated until one gets through, for about 20 seconds at most.
    for (uint32_t i = 0; i < 100 && handler.iCalls.Count() == 0; i++) {
        byebye.NotifyRoot(Bn(kUuid), Brx::Empty());
        (void)handler.iCalls.WaitFor(1, 200);
    }
    EXPECT_EQ("ByeByeRoot abc", Join(handler.iCalls.Lines()));
    listener.RemoveNotifyHandler(id);
    iEnv->ReleaseMulticastListener(kVeth);
}

// Handler lists

// Blocks in its callback until released; can run an action from inside it.
class GateHandler : public RecordingNotifyHandler
{
public:
    // Runs on the listener's thread, inside the callback. It has to be set before the handler is
    // registered, as nothing locks it.
    std::function<void()> iInside;
    std::atomic<bool> iEntered{false};
    // Any line in here opens the gate, and it stays open because lines are not taken out. Adding
    // one before the first callback gives a handler that does not block.
    LineRecorder iRelease;
protected:
    // The order is what the tests build on: mark as entered, run the action, wait for the release,
    // and record last. So iEntered tells that a callback has begun and iCalls that it has
    // finished. The wait ends after 20 seconds even without a release.
    void Add(const std::string& aLine) override
    {
        iEntered = true;
        if (iInside) {
            iInside();
        }
        (void)iRelease.WaitFor(1, 20000);
        RecordingNotifyHandler::Add(aLine);
    }
};

// Adds a claimed loopback listener and a byebye notifier, so that one call to Announce makes the
// listener run its handlers.
class HandlerTest : public ListenerTest
{
protected:
    void SetUp() override
    {
        ListenerTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so without
        // this check the code below would go on with a null iEnv.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        iListener = &iEnv->ClaimMulticastListener(kLoopback);
        iWriter.reset(new SsdpMulticastWriter(*iEnv, iBootId));
        iWriter->Start(kLoopback, 1);
        iByeBye.reset(new SsdpNotifierByeBye(*iWriter));
    }
    void TearDown() override
    {
        // Null if SetUp stopped early; then there is no claim to release.
        if (iListener != nullptr) {
            // The notifier was built on the writer and goes first. Both, and the claim, must be
            // given up before the base TearDown deletes the environment.
            iByeBye.reset();
            iWriter.reset();
            iEnv->ReleaseMulticastListener(kLoopback);
        }
        ListenerTest::TearDown();
    }
    void Announce() { iByeBye->NotifyUuid(Bn(kUuid), Brx::Empty()); }
    static bool WaitUntil(const std::function<bool()>& aCondition)
    {
        // Polls 1000 times at 10 ms, so it gives up after about 10 seconds. It serves conditions
        // that no LineRecorder can signal, such as an atomic flag.
        for (uint32_t i = 0; i < 1000; i++) {
            if (aCondition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
protected:
    SsdpListenerMulticast* iListener = nullptr;
    std::unique_ptr<SsdpMulticastWriter> iWriter;
    std::unique_ptr<SsdpNotifierByeBye> iByeBye;
};

// Once Remove has returned, its caller may destroy the handler. That holds if Remove waits for a
// callback in progress and no later one starts.
TEST_F(HandlerTest, RemoveWaitsForTheRunningCallbackThenNeverCallsAgain)
{
    GateHandler handler;
    const int32_t id = iListener->AddNotifyHandler(&handler);
    Announce();
    // Removal must begin while the callback is running, otherwise there would be nothing to wait
    // for and the test would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return handler.iEntered.load(); }));
    std::atomic<bool> removed{false};
    // On a thread of its own because the call is expected to block, while this thread has to open
    // the gate.
    std::thread remover([&] {
        iListener->RemoveNotifyHandler(id);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // After 200 ms the removal must still be waiting, as the callback is held at the gate.
    EXPECT_FALSE(removed.load());
    handler.iRelease.Add("go");
    remover.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(1u, handler.iCalls.Count());
    // Reset so that a further call to the removed handler would show. iCalls alone would not tell
    // of a callback that had begun but not finished.
    handler.iEntered = false;
    // Another handler shows when the next announcement has been processed.
    RecordingNotifyHandler witness;
    const int32_t witnessId = iListener->AddNotifyHandler(&witness);
    Announce();
    EXPECT_TRUE(witness.iCalls.WaitFor(1));
    EXPECT_FALSE(handler.iEntered.load());
    iListener->RemoveNotifyHandler(witnessId);
    // An id that was not handed out must be tolerated: the call returns and does nothing the test
    // could notice.
    iListener->RemoveNotifyHandler(12345);
}

// Remove used to hold the list lock while it waited for the entry lock, and a callback
// holding its entry lock may add a handler, which takes the list lock.
TEST_F(HandlerTest, CallbackAddingAHandlerWhileItsEntryIsRemovedDoesNotDeadlock)
{
    GateHandler handler;
    RecordingNotifyHandler added;
    // Written on the listener's thread and read on this one. The value -1 stands for not yet
    // added.
    std::atomic<int32_t> addedId{-1};
    std::atomic<bool> removing{false};
    // Holds the callback until the test thread is about to remove this handler, then adds another
    // from inside, so that both list operations overlap.
    handler.iInside = [&] {
        (void)WaitUntil([&] { return removing.load(); });
        // Long enough for Remove to reach the entry lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        addedId = iListener->AddNotifyHandler(&added);
    };
    // Opened in advance: the timing comes from iInside here, and the gate must not hold the
    // callback up any longer.
    handler.iRelease.Add("go");
    const int32_t id = iListener->AddNotifyHandler(&handler);
    Announce();
    ASSERT_TRUE(WaitUntil([&] { return handler.iEntered.load(); }));
    removing = true;
    // Blocks until the callback has finished, so addedId is set when it returns. If the two
    // threads waited for each other, the test would hang here.
    iListener->RemoveNotifyHandler(id);
    EXPECT_NE(-1, addedId.load());
    // The handler added in the middle of a callback must be a full member of the list and receive
    // the next announcement.
    Announce();
    EXPECT_TRUE(added.iCalls.WaitFor(1));
    iListener->RemoveNotifyHandler(addedId.load());
}

TEST_F(HandlerTest, CallbackMayRemoveAnotherHandler)
{
    RecordingNotifyHandler other;
    const int32_t otherId = iListener->AddNotifyHandler(&other);
    GateHandler remover;
    // Runs in both announcements. The second time the id is already gone, so this also exercises a
    // repeated removal from inside a callback.
    remover.iInside = [&] { iListener->RemoveNotifyHandler(otherId); };
    remover.iRelease.Add("go");
    // Registered after the other, so runs after it on the first announcement.
    const int32_t removerId = iListener->AddNotifyHandler(&remover);
    Announce();
    ASSERT_TRUE(remover.iCalls.WaitFor(1));
    Announce();
    ASSERT_TRUE(remover.iCalls.WaitFor(2));
    // One call from the first announcement, made before the remover ran, and none from the second.
    // It has already been removed, so just the remover is left to take off.
    EXPECT_EQ(1u, other.iCalls.Count());
    iListener->RemoveNotifyHandler(removerId);
}

} // namespace
