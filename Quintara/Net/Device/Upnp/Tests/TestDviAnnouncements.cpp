// Announcements and search responses of hosted devices on the wire, in a network
// namespace of each test's own: a multicast receiver on lo hears every NOTIFY, and
// searchers on sockets of their own multicast M-SEARCH requests and read the unicast
// responses.

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Network.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Upnp/DviProtocolUpnp.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Quintara/Net/Ssdp/Tests/SsdpTestSupport.h>
#include <Quintara/Net/Device/Upnp/Tests/DatagramReceive.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Starts real device stacks and checks the SSDP datagrams they put on the wire. Raw text goes
// through Parse into a Message, and Summary reduces it to one line that is compared with the lists
// from RootSet and ChildSet. AnnouncementTest holds the receiver and the devices; most tests build
// a tree, enable devices and take the NOTIFYs from iReceiver. That socket queues what it hears, so
// the messages of one step have to be taken before the next step can be judged. Searcher has a
// socket of its own, which keeps answers apart from announcements.
const uint32_t kLoopback = Addr(127, 0, 0, 1);
const char* const kGssdpDiscover = "/usr/bin/gssdp-discover";
const std::string kRoot = "kelvo-ann-root";
const std::string kChild = "kelvo-ann-child";

// One SSDP datagram: its first line and its headers, names upper-cased.
struct Message
{
    std::string iStart;
    std::map<std::string, std::string> iHeaders;

    // The name has to be given in upper case, as Parse stores it. The "(none)" for a missing
    // header keeps it apart from a header that is there with an empty value, which the EXT check
    // relies on.
    std::string Header(const std::string& aName) const
    {
        const auto it = iHeaders.find(aName);
        return it == iHeaders.end() ? "(none)" : it->second;
    }
    // Compares the whole line, so an M-SEARCH heard on the same multicast group does not count.
    bool IsNotify() const { return iStart == "NOTIFY * HTTP/1.1"; }
    // "alive NT USN", "byebye ...", "update ..." or "response ST USN".
    std::string Summary() const
    {
        // A NOTIFY with NTS "ssdp:byebye" and NT "upnp:rootdevice" becomes "byebye upnp:rootdevice
        // uuid:kelvo-ann-root::upnp:rootdevice". Whatever is not a NOTIFY is summed up as a
        // response, so callers have to know which socket it came from.
        if (IsNotify()) {
            std::string kind = Header("NTS");
            if (kind.compare(0, 5, "ssdp:") == 0) {
                kind = kind.substr(5);
            }
            return kind + " " + Header("NT") + " " + Header("USN");
        }
        return "response " + Header("ST") + " " + Header("USN");
    }
};

// Has no way to fail: the first line is taken as it is, lines without a colon are dropped, and of
// a header that comes twice the last value stays.
Message Parse(const std::string& aDatagram)
{
    Message message;
    size_t at = 0;
    bool first = true;
    while (at < aDatagram.size()) {
        size_t end = aDatagram.find("\r\n", at);
        if (end == std::string::npos) {
            end = aDatagram.size();
        }
        const std::string line = aDatagram.substr(at, end - at);
        // Steps over the CR LF. After a last line without one, this lands beyond the end of the
        // text, which ends the loop.
        at = end + 2;
        if (first) {
            message.iStart = line;
            first = false;
            continue;
        }
        const size_t colon = line.find(':');
        // The blank line after the headers is skipped like any other line without a colon; the
        // loop ends only with the text.
        if (line.empty() || colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        // The lambda takes unsigned char because toupper is undefined for negative values other
        // than EOF, which a plain char may hold.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return (char)toupper(c); });
        size_t value = colon + 1;
        // Skips leading spaces only. For "EXT:" the index ends up equal to the line's length,
        // where substr is still valid and gives an empty value.
        while (value < line.size() && line[value] == ' ') {
            value++;
        }
        message.iHeaders[name] = line.substr(value);
    }
    return message;
}

std::vector<std::string> Summaries(const std::vector<Message>& aMessages, size_t aFrom = 0,
                                   size_t aCount = std::string::npos)
{
    std::vector<std::string> summaries;
    // Subtracting aFrom rather than adding it to aCount keeps the default npos from wrapping
    // round. A list that is too short gives fewer summaries, so a comparison fails instead of
    // reading past the end.
    for (size_t i = aFrom; i < aMessages.size() && i - aFrom < aCount; i++) {
        summaries.push_back(aMessages[i].Summary());
    }
    return summaries;
}

// Sorts a copy, for comparisons where the order of arrival is not part of the expectation.
std::vector<std::string> Sorted(std::vector<std::string> aTexts)
{
    std::sort(aTexts.begin(), aTexts.end());
    return aTexts;
}

// NT (or ST) and USN of one target of a device.
std::string Target(const std::string& aKind, const std::string& aUdn, const std::string& aNt)
{
    // A target that is itself a uuid is its own USN; others are appended to the device's uuid, as
    // in "uuid:kelvo-ann-root::upnp:rootdevice".
    const std::string usn = (aNt.compare(0, 5, "uuid:") == 0 ? aNt : "uuid:" + aUdn + "::" + aNt);
    return aKind + " " + aNt + " " + usn;
}

// The root device: kelvo.org Box 2 with two services; its embedded device: kelvo.org
// Module 1 with one service.
std::vector<std::string> RootSet(const std::string& aKind)
{
    // The order matters, since announcement rounds are compared unsorted. In the URNs the domain
    // "kelvo.org" reads "kelvo-org" and "upnp.org" reads "schemas-upnp-org".
    return {Target(aKind, kRoot, "upnp:rootdevice"), Target(aKind, kRoot, "uuid:" + kRoot),
            Target(aKind, kRoot, "urn:kelvo-org:device:Box:2"), Target(aKind, kRoot, "urn:kelvo-org:service:Player:1"),
            Target(aKind, kRoot, "urn:schemas-upnp-org:service:RenderingControl:2")};
}

std::vector<std::string> ChildSet(const std::string& aKind)
{
    // An embedded device has no upnp:rootdevice target, so one round has three messages against
    // the root's five. Byebye and alive together make the 6 and 10 that the tests wait for.
    return {Target(aKind, kChild, "uuid:" + kChild), Target(aKind, kChild, "urn:kelvo-org:device:Module:1"),
            Target(aKind, kChild, "urn:schemas-upnp-org:service:ConnectionManager:3")};
}

// Up to aCount datagrams (NOTIFYs only, with aNotifyOnly), waiting at most aTimeoutMs in all.
std::vector<Message> Receive(SocketUdpBase& aSocket, size_t aCount, uint32_t aTimeoutMs, bool aNotifyOnly)
{
    std::vector<Message> messages;
    // Stays empty when every datagram is wanted. The filter goes into the receive itself, because
    // dropping M-SEARCHes afterwards would leave fewer than aCount NOTIFYs.
    std::function<bool(const std::string&)> keep;
    if (aNotifyOnly) {
        keep = [](const std::string& aDatagram) { return Parse(aDatagram).IsNotify(); };
    }
    for (const std::string& datagram : ReceiveDatagrams(aSocket, aCount, aTimeoutMs, keep)) {
        messages.push_back(Parse(datagram));
    }
    return messages;
}

// Multicasts M-SEARCH requests and hears the unicast responses.
class Searcher
{
public:
    // The requests say MX: 1, which lets a device delay its answer by up to a second; 1600 ms
    // leaves 600 ms on top of that.
    static constexpr uint32_t kWindowMs = 1600;
    static constexpr uint32_t kDrainMs = 200;
    // aAddress is where the socket is bound and so the source of the request, aVia the interface
    // the multicast leaves by. Port 0 lets the system pick a free port, so each searcher gets only
    // its own answers.
    Searcher(Env& aEnv, uint32_t aAddress = kLoopback, uint32_t aVia = kLoopback)
        : iSocket(aEnv, 0, aAddress)
    {
        iSocket.SetMulticastIf(aVia);
    }
    void Search(const std::string& aTarget)
    {
        const std::string request = "M-SEARCH * HTTP/1.1\r\n"
                                    "HOST: 239.255.255.250:1900\r\n"
                                    "MAN: \"ssdp:discover\"\r\n"
                                    "MX: 1\r\n"
                                    "ST: " + aTarget + "\r\n\r\n";
        iSocket.Send(Bn(request), Ssdp::MulticastEndpoint());
    }
    // Everything that arrives within the MX window of a search sent at aSent, and a
    // margin after it.
    std::vector<Message> Responses(Clock::time_point aSent = Clock::now())
    {
        // What came already waits in the socket: a short time drains it.
        const uint32_t elapsed = MsSince(aSent);
        // With 400 ms gone it waits 1200 ms more; from 1400 ms on it waits just the 200 ms drain.
        // The subtraction is reached only below 1400 ms and cannot wrap. The limit of 32 lies well
        // above the eight answers the whole tree gives, so surplus ones show up.
        return Receive(iSocket, 32, elapsed + kDrainMs >= kWindowMs ? kDrainMs : kWindowMs - elapsed, false);
    }
private:
    SocketUdp iSocket;
};

// Counts calls that may come from another thread while the test waits, hence the atomic counter.
class Completions
{
public:
    // The functor is bound to this object, which therefore has to outlive the last call.
    Functor Make() { return MakeFunctor(*this, &Completions::Completed); }
    void Completed() { iCount++; }
    // True once at least one completion came; gives up after 10 s.
    bool Await()
    {
        // 400 rounds of 25 ms make up the limit; the loop ends early at the first completion.
        for (uint32_t i = 0; i < 400 && iCount.load() == 0; i++) {
            Thread::Sleep(25);
        }
        // Reads the counter again, so a completion during the last sleep still counts.
        return iCount.load() > 0;
    }
    std::atomic<uint32_t> iCount{0};
};

class AnnouncementTest : public DvStackTest
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        // Port 1900 is shared by every test running beside this one.
        ASSERT_TRUE(IsolateNetwork());
        // Comes after the isolation, so links land in the test's own namespace, and before the
        // base SetUp, so they are there when the stack starts.
        AddLinks();
        DvStackTest::SetUp();
        // A failed ASSERT returns only from the function it stands in, so one in AddLinks or in
        // the base SetUp has to be noticed here, before GetEnv is used.
        if (HasFatalFailure()) {
            return;
        }
        // Joins the group before a test makes its first device, so the first byebye cannot be
        // missed.
        iReceiver.reset(new SocketUdpMulticast(GetEnv(), kLoopback, Ssdp::MulticastEndpoint()));
    }
    void TearDown() override
    {
        // Goes from the newest device to the oldest, which takes the embedded device before its
        // root. Testing i before decrementing it lets the unsigned index stop at zero. The devices
        // go before the base TearDown ends the stack.
        for (size_t i = iDevices.size(); i-- > 0;) {
            iDevices[i]->Destroy();
        }
        iDevices.clear();
        iReceiver.reset();
        DvStackTest::TearDown();
    }
    virtual void AddLinks() {}
    void ConfigureParams(InitParams& aParams) override { aParams.SetDvMaxUpdateTime(iMaxUpdateSecs); }

    DviDevice& NewDevice(const std::string& aUdn, const char* aType, const char* aVersion)
    {
        DviDevice* device = new DviDevice(Stack(), Bn(aUdn));
        device->AddProtocol(new DviProtocolUpnp(*device));
        // TearDown destroys what is listed here, so a test that destroys a device itself has to
        // take it off the list.
        iDevices.push_back(device);
        device->SetAttribute("Upnp.Domain", "kelvo.org");
        device->SetAttribute("Upnp.Type", aType);
        device->SetAttribute("Upnp.Version", aVersion);
        return *device;
    }
    void AddService(DviDevice& aDevice, const char* aDomain, const char* aName, uint32_t aVersion)
    {
        DviService* service = new DviService(Stack(), aDomain, aName, aVersion);
        PropertyBool* on = new PropertyBool(new ParameterBool("On"));
        on->SetValue(true);
        service->AddProperty(on);
        aDevice.AddService(service);
        // Gives up the reference held since construction; from here on the device's own hold keeps
        // the service alive.
        service->RemoveRef();
    }
    // The root device with its embedded device, neither enabled.
    void BuildTree()
    {
        // The root is made first, so the child is the last entry of iDevices; the test that
        // destroys the child relies on this.
        iRoot = &NewDevice(kRoot, "Box", "2");
        AddService(*iRoot, "kelvo.org", "Player", 1);
        AddService(*iRoot, "upnp.org", "RenderingControl", 2);
        iChild = &NewDevice(kChild, "Module", "1");
        AddService(*iChild, "upnp.org", "ConnectionManager", 3);
        iRoot->AddDevice(iChild);
    }
    // Builds and enables the tree, takes the root's description into aCached; the CONFIGID
    // of the first announcements.
    std::string EnableTree(RecordingResourceWriter& aCached)
    {
        BuildTree();
        iRoot->SetEnabled();
        iChild->SetEnabled();
        // Ten messages of the root and six of the child. Taking them all leaves the receiver empty
        // for the caller's next step.
        const std::vector<Message> first = Notifies(16);
        // ASSERT macros need a function returning void, so this only records the failure; callers
        // check the returned string for being empty.
        EXPECT_EQ(first.size(), 16u);
        // Entries 0 to 4 are the root's byebyes, so 5 is its first alive.
        const std::string configId = first.size() > 5 ? first[5].Header("CONFIGID.UPNP.ORG") : "";
        iRoot->WriteResource(Bn("Upnp/device.xml"), kLoopback, {}, aCached);
        return configId;
    }
    // The CONFIGID of the one answer to a search for root devices.
    std::string RootSearchConfigId()
    {
        Searcher searcher(GetEnv());
        searcher.Search("upnp:rootdevice");
        const std::vector<Message> responses = searcher.Responses();
        // Only the root has this target, so a second answer would be an error even with the
        // embedded device enabled.
        EXPECT_EQ(responses.size(), 1u);
        return responses.empty() ? "" : responses[0].Header("CONFIGID.UPNP.ORG");
    }
    std::string Location(uint32_t aAdapter = kLoopback, const std::string& aHost = "127.0.0.1")
    {
        // The path names the root whichever device announces it. The port is asked for by adapter
        // and known only once the stack runs.
        return "http://" + aHost + ":" + std::to_string(Stack().ServerUpnp().Port(aAdapter)) + "/" + kRoot
               + "/Upnp/device.xml";
    }
    std::vector<Message> Notifies(size_t aCount, uint32_t aTimeoutMs = 10000)
    {
        return Receive(*iReceiver, aCount, aTimeoutMs, true);
    }
    // True when no NOTIFY arrives for aMs.
    bool Quiet(uint32_t aMs) { return Notifies(1, aMs).empty(); }
    static void ExpectHeaders(const std::vector<Message>& aMessages, const std::string& aName,
                              const std::string& aValue, const char* aLabel)
    {
        // Passes on an empty list, so a caller that needs messages has to check their number
        // itself.
        for (const Message& message : aMessages) {
            EXPECT_EQ(message.Header(aName), aValue) << aLabel << ": " << message.Summary();
        }
    }
protected:
    // Read by ConfigureParams during SetUp, so a later change has no effect. The value shows up on
    // the wire as max-age=1800.
    uint32_t iMaxUpdateSecs = 1800;
    std::unique_ptr<SocketUdpMulticast> iReceiver;
    std::vector<DviDevice*> iDevices;
    DviDevice* iRoot = nullptr;
    DviDevice* iChild = nullptr;
};

// Re-announcement every 0.5 to 1 s.
class ReannouncementTest : public AnnouncementTest
{
protected:
    // Set in the constructor because SetUp, which hands the value to the stack, runs before the
    // test body.
    ReannouncementTest() { iMaxUpdateSecs = 2; }
};

} // namespace

// The two rounds are read one after the other, ten messages and then six, so that each can be
// compared in its exact order.
TEST_F(AnnouncementTest, EnableSendsByeByeThenAliveForRootAndEmbeddedDevice)
{
    BuildTree();
    iRoot->SetEnabled();
    const std::vector<Message> root = Notifies(10);
    ASSERT_EQ(root.size(), 10u);
    EXPECT_EQ(Summaries(root, 0, 5), RootSet("byebye"));
    EXPECT_EQ(Summaries(root, 5, 5), RootSet("alive"));
    ExpectHeaders(root, "BOOTID.UPNP.ORG", "1", "root");
    // Taken from the first alive and then compared with all ten messages, byebyes included.
    const std::string configId = root[5].Header("CONFIGID.UPNP.ORG");
    ExpectHeaders(root, "CONFIGID.UPNP.ORG", configId, "root");
    // LOCATION and CACHE-CONTROL are checked for the alives only, so the byebyes are cut off
    // first.
    const std::vector<Message> rootAlive(root.begin() + 5, root.end());
    ExpectHeaders(rootAlive, "LOCATION", Location(), "root alive");
    ExpectHeaders(rootAlive, "CACHE-CONTROL", "max-age=1800", "root alive");

    // The embedded device announces the root's description, with the root's CONFIGID.
    iChild->SetEnabled();
    const std::vector<Message> child = Notifies(6);
    ASSERT_EQ(child.size(), 6u);
    EXPECT_EQ(Summaries(child, 0, 3), ChildSet("byebye"));
    EXPECT_EQ(Summaries(child, 3, 3), ChildSet("alive"));
    ExpectHeaders(child, "CONFIGID.UPNP.ORG", configId, "child");
    ExpectHeaders(std::vector<Message>(child.begin() + 3, child.end()), "LOCATION", Location(), "child alive");
    EXPECT_TRUE(Quiet(500));
}

TEST_F(AnnouncementTest, DisableSendsByeByeCompletesOnceAndAnswersNoSearch)
{
    BuildTree();
    iRoot->SetEnabled();
    // Takes the enabling round off the socket, so that the next five NOTIFYs are those of
    // disabling.
    ASSERT_EQ(Notifies(10).size(), 10u);
    Completions completions;
    iRoot->SetDisabled(completions.Make());
    const std::vector<Message> byebye = Notifies(5);
    EXPECT_EQ(Summaries(byebye), RootSet("byebye"));
    ASSERT_TRUE(completions.Await());
    EXPECT_FALSE(iRoot->Enabled());

    Searcher searcher(GetEnv());
    searcher.Search("ssdp:all");
    searcher.Search("upnp:rootdevice");
    EXPECT_TRUE(searcher.Responses().empty());
    EXPECT_TRUE(Quiet(300));
    // Checked last, after the search window and the quiet time, so that a late second call would
    // be counted too.
    EXPECT_EQ(completions.iCount.load(), 1u);
}

TEST_F(ReannouncementTest, AliveRepeatsOnTheTimerAndAfterATestUpdate)
{
    BuildTree();
    iRoot->SetEnabled();
    // The 5 skips the byebyes that open the enabling round.
    ASSERT_EQ(Summaries(Notifies(10), 5), RootSet("alive"));
    // The timer fires 0.5 to 1 s after each round.
    EXPECT_EQ(Summaries(Notifies(5, 2000)), RootSet("alive"));
    EXPECT_EQ(Summaries(Notifies(5, 2000)), RootSet("alive"));

    // Updates carry the boot ids of before; the alive round after them the next one,
    // and the timer goes on from there.
    iRoot->SetAttribute("Upnp.TestUpdate", "1");
    // One write of the attribute gives one update for each of the root's five targets.
    const std::vector<Message> update = Notifies(5, 2000);
    EXPECT_EQ(Summaries(update), RootSet("update"));
    ExpectHeaders(update, "BOOTID.UPNP.ORG", "1", "update");
    ExpectHeaders(update, "NEXTBOOTID.UPNP.ORG", "2", "update");
    ExpectHeaders(update, "LOCATION", Location(), "update");
    const std::vector<Message> after = Notifies(5, 2000);
    EXPECT_EQ(Summaries(after), RootSet("alive"));
    ExpectHeaders(after, "BOOTID.UPNP.ORG", "2", "alive after update");
    const std::vector<Message> timer = Notifies(5, 2000);
    EXPECT_EQ(Summaries(timer), RootSet("alive"));
    ExpectHeaders(timer, "BOOTID.UPNP.ORG", "2", "alive on the timer");
    EXPECT_EQ(Stack().BootId(), 2u);
}

TEST_F(ReannouncementTest, DisabledDeviceIsNeverAnnounced)
{
    BuildTree();
    iRoot->SetEnabled();
    // The enabling round has to be out of the way, or its alives would be taken for announcements
    // of a disabled device.
    ASSERT_EQ(Notifies(10).size(), 10u);
    Completions completions;
    iRoot->SetDisabled(completions.Make());
    ASSERT_EQ(Summaries(Notifies(5)), RootSet("byebye"));
    ASSERT_TRUE(completions.Await());
    // Longer than the timer's longest delay; a test update sends nothing either.
    EXPECT_TRUE(Quiet(1200));
    iRoot->SetAttribute("Upnp.TestUpdate", "1");
    EXPECT_TRUE(Quiet(1200));
    iRoot->SetEnabled();
    EXPECT_EQ(Summaries(Notifies(10), 5), RootSet("alive"));
}

TEST_F(AnnouncementTest, SearchesAreAnsweredForEveryTargetKind)
{
    BuildTree();
    iRoot->SetEnabled();
    iChild->SetEnabled();
    ASSERT_EQ(Notifies(16).size(), 16u);
    // The eight targets of both devices, which is the full answer to ssdp:all.
    std::vector<std::string> all = RootSet("response");
    for (const std::string& target : ChildSet("response")) {
        all.push_back(target);
    }
    const struct
    {
        std::string iTarget;
        std::vector<std::string> iResponses;
    } kCases[] = {
        {"ssdp:all", all},
        {"upnp:rootdevice", {Target("response", kRoot, "upnp:rootdevice")}},
        {"uuid:" + kChild, {Target("response", kChild, "uuid:" + kChild)}},
        {"uuid:kelvo-nobody", {}},
        {"urn:kelvo-org:device:Box:2", {Target("response", kRoot, "urn:kelvo-org:device:Box:2")}},
        // A lower version is answered with the version asked for; a higher one not at all.
        {"urn:kelvo-org:device:Box:1", {Target("response", kRoot, "urn:kelvo-org:device:Box:1")}},
        {"urn:kelvo-org:device:Box:3", {}},
        {"urn:kelvo-org:device:Module:1", {Target("response", kChild, "urn:kelvo-org:device:Module:1")}},
        {"urn:kelvo-org:service:Player:1", {Target("response", kRoot, "urn:kelvo-org:service:Player:1")}},
        {"urn:schemas-upnp-org:service:RenderingControl:1",
         {Target("response", kRoot, "urn:schemas-upnp-org:service:RenderingControl:1")}},
        {"urn:schemas-upnp-org:service:RenderingControl:3", {}},
        {"urn:schemas-upnp-org:service:ConnectionManager:2",
         {Target("response", kChild, "urn:schemas-upnp-org:service:ConnectionManager:2")}},
    };
    // All at once, each from a searcher of its own.
    std::vector<std::unique_ptr<Searcher>> searchers;
    // One start time serves all twelve searches. The first call of Responses waits out most of the
    // window and the others mostly just drain, about 3.8 s in all instead of 19 s.
    const Clock::time_point sent = Clock::now();
    for (const auto& c : kCases) {
        searchers.emplace_back(new Searcher(GetEnv()));
        searchers.back()->Search(c.iTarget);
    }
    for (size_t i = 0; i < searchers.size(); i++) {
        const std::vector<Message> responses = searchers[i]->Responses(sent);
        // Sorted on both sides, because devices may spread their answers over the MX time in any
        // order.
        EXPECT_EQ(Sorted(Summaries(responses)), Sorted(kCases[i].iResponses)) << kCases[i].iTarget;
        ExpectHeaders(responses, "LOCATION", Location(), kCases[i].iTarget.c_str());
        ExpectHeaders(responses, "BOOTID.UPNP.ORG", "1", kCases[i].iTarget.c_str());
        // The header has to be there and be empty; a missing one would read "(none)" and fail.
        ExpectHeaders(responses, "EXT", "", kCases[i].iTarget.c_str());
    }
}

TEST_F(AnnouncementTest, ChangedEmbeddedDeviceMovesTheRootsConfigIdAndDescription)
{
    RecordingResourceWriter cached;
    const std::string before = EnableTree(cached);
    ASSERT_FALSE(before.empty());

    iChild->SetAttribute("Upnp.FriendlyName", "Renamed part");
    const std::vector<Message> child = Notifies(9);
    ASSERT_EQ(child.size(), 9u);
    // The last message is the latest announcement, so it carries the CONFIGID after the change.
    const std::string after = child.back().Header("CONFIGID.UPNP.ORG");
    EXPECT_NE(after, before);
    EXPECT_EQ(RootSearchConfigId(), after);

    RecordingResourceWriter refreshed;
    iRoot->WriteResource(Bn("Upnp/device.xml"), kLoopback, {}, refreshed);
    // The copy from before the change must lack the new name, otherwise finding it in the fresh
    // one would prove nothing.
    EXPECT_EQ(cached.Body().find("Renamed part"), std::string::npos);
    EXPECT_NE(refreshed.Body().find("<friendlyName>Renamed part</friendlyName>"), std::string::npos)
        << refreshed.Body();
}

TEST_F(AnnouncementTest, DestroyedEmbeddedDeviceMovesTheRootsConfigIdAndDescription)
{
    RecordingResourceWriter cached;
    const std::string before = EnableTree(cached);
    ASSERT_FALSE(before.empty());
    ASSERT_NE(cached.Body().find("<UDN>uuid:" + kChild + "</UDN>"), std::string::npos) << cached.Body();

    // The child was made last, so this removes it; left in the list, it would be destroyed again
    // in TearDown.
    iDevices.pop_back();
    iChild->Destroy();
    iChild = nullptr;
    EXPECT_EQ(Summaries(Notifies(3)), ChildSet("byebye"));
    const std::string after = RootSearchConfigId();
    // RootSearchConfigId returns an empty string when no answer comes, and that would differ from
    // the old value as well.
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);
    RecordingResourceWriter refreshed;
    iRoot->WriteResource(Bn("Upnp/device.xml"), kLoopback, {}, refreshed);
    EXPECT_EQ(refreshed.Body().find(kChild), std::string::npos) << refreshed.Body();
}

// A second address, on a link of its own, that the device does not serve.
class OutsideSearcherTest : public AnnouncementTest
{
protected:
    void AddLinks() override
    {
        // The address has to exist in the namespace before a searcher can bind to it.
        iVeth.reset(new VethPair("kvann0", "192.0.2.1/24"));
        ASSERT_TRUE(iVeth->Ok());
    }
    std::unique_ptr<VethPair> iVeth;
};

TEST_F(OutsideSearcherTest, SearcherOutsideTheSubnetGetsNoResponse)
{
    BuildTree();
    iRoot->SetEnabled();
    ASSERT_EQ(Notifies(10).size(), 10u);
    // Both reach the loopback adapter's listener; only one comes from its subnet.
    Searcher outside(GetEnv(), Addr(192, 0, 2, 1), kLoopback);
    outside.Search("upnp:rootdevice");
    // Shows that the request did reach the group on loopback; without this, the missing answer
    // could just mean a lost request. The filter is off because an M-SEARCH is expected.
    const std::vector<Message> heard = Receive(*iReceiver, 1, 2000, false);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].iStart, "M-SEARCH * HTTP/1.1");
    EXPECT_TRUE(outside.Responses().empty());
    // The same search from a loopback address is answered, so the silence before was due to the
    // sender's address.
    Searcher inside(GetEnv());
    inside.Search("upnp:rootdevice");
    EXPECT_EQ(inside.Responses().size(), 1u);
}

// gssdp-discover on a link of the test's own namespace.
class GssdpDiscoverTest : public AnnouncementTest
{
protected:
    void AddLinks() override
    {
        // scripts/setup installs it; a skip here would let CI pass without the check.
        ASSERT_EQ(0, access(kGssdpDiscover, X_OK)) << "gssdp-discover (gupnp-tools) is missing: run scripts/setup";
        iVeth.reset(new VethPair("kvgs0", "192.0.2.1/24"));
        ASSERT_TRUE(iVeth->Ok());
    }
    void ConfigureParams(InitParams& aParams) override
    {
        AnnouncementTest::ConfigureParams(aParams);
        aParams.SetIncludeLoopbackNetworkAdapter();
    }
    // Returns what the command prints, or nothing when it cannot be started. The exit status is
    // dropped, so the verdict rests on the text alone.
    static std::string Run(const std::string& aCommand)
    {
        std::string output;
        FILE* tool = popen(aCommand.c_str(), "r");
        if (tool == nullptr) {
            return output;
        }
        char line[512];
        // A line longer than 511 characters arrives in pieces, which appending joins again.
        while (fgets(line, sizeof(line), tool) != nullptr) {
            output += line;
        }
        (void)pclose(tool);
        return output;
    }
    std::unique_ptr<VethPair> iVeth;
};

TEST_F(GssdpDiscoverTest, ListsTheDevicesUsnsAndLocation)
{
    BuildTree();
    iRoot->SetEnabled();
    // The tool stops by itself after three seconds, which ends the read in Run. Its error messages
    // are merged in so that a failed check can show them.
    const std::string output = Run(std::string(kGssdpDiscover) + " -i kvgs0 -n 3 -t ssdp:all 2>&1");
    const std::string location = Location(Addr(192, 0, 2, 1), "192.0.2.1");
    EXPECT_NE(output.find("Location: " + location), std::string::npos) << output;
    const std::string usns[] = {"uuid:" + kRoot + "::upnp:rootdevice", "uuid:" + kRoot,
                                "uuid:" + kRoot + "::urn:kelvo-org:device:Box:2",
                                "uuid:" + kRoot + "::urn:kelvo-org:service:Player:1",
                                "uuid:" + kRoot + "::urn:schemas-upnp-org:service:RenderingControl:2"};
    for (const std::string& usn : usns) {
        // The newline is needed: without it, "uuid:kelvo-ann-root" would also be found at the
        // start of the longer USNs.
        EXPECT_NE(output.find("USN:      " + usn + "\n"), std::string::npos) << usn << "\n" << output;
    }
}
