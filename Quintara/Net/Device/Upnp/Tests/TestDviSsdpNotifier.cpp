#include <Quintara/Net/Device/Upnp/DviSsdpNotifier.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Quintara/Net/Ssdp/Tests/SsdpTestSupport.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Net/Device/Upnp/Tests/DatagramReceive.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <chrono>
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

const uint32_t kLoopback = Addr(127, 0, 0, 1);
const uint32_t kAbsentAdapter = Addr(192, 0, 2, 1); // on no interface of the namespace
const uint32_t kConfigId = 5;
const std::string kUdnA = "2fac1234-31f8-11b4-a222-08002b34c003";
const std::string kUdnB = "6a1e0c50-9f3b-4d21-8c7e-0b5d2e7f4a19";
const std::string kLocation = "http://127.0.0.1:4000/" + kUdnA + "/Upnp/device.xml";

// A device of type upnp.org MediaRenderer version 2 with two services.
class FakeDevice : public IUpnpAnnouncementData
{
public:
    FakeDevice(DvStack& aStack, const std::string& aUdn, bool aRoot)
        : iUdn(Bn(aUdn))
        , iRoot(aRoot)
    {
        iServices.push_back(new DviService(aStack, "upnp.org", "AVTransport", 1));
        iServices.push_back(new DviService(aStack, "av.kelvo.example", "Product", 3));
    }
    ~FakeDevice() override
    {
        for (DviService* service : iServices) {
            service->RemoveRef();
        }
    }
    const Brx& Udn() const override { return iUdn; }
    bool IsRoot() const override { return iRoot; }
    uint32_t ServiceCount() const override { return (uint32_t)iServices.size(); }
    DviService& Service(uint32_t aIndex) override { return *iServices.at(aIndex); }
    Brn Domain() const override { return Brn("upnp.org"); }
    Brn Type() const override { return Brn("MediaRenderer"); }
    uint32_t Version() const override { return 2; }
private:
    Bwh iUdn;
    bool iRoot;
    std::vector<DviService*> iServices;
};

// Cancelled flags of the completions, in arrival order.
class Completions
{
public:
    FunctorSsdpNotifierComplete Functor()
    {
        return FunctorSsdpNotifierComplete::FromMember(*this, &Completions::Completed);
    }
    void Completed(bool aCancelled)
    {
        std::lock_guard<std::mutex> _(iLock);
        iResults.push_back(aCancelled);
        iChanged.notify_all();
    }
    bool WaitFor(size_t aCount, uint32_t aTimeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                 [&] { return iResults.size() >= aCount; });
    }
    std::vector<bool> Results()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iResults;
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<bool> iResults;
};

// Targets in message order for the device above, as {NT or ST, USN}.
struct Target
{
    std::string iNt;
    std::string iUsn;
};

Target RootTarget(const std::string& aUdn) { return {"upnp:rootdevice", "uuid:" + aUdn + "::upnp:rootdevice"}; }
Target UuidTarget(const std::string& aUdn) { return {"uuid:" + aUdn, "uuid:" + aUdn}; }
Target TypeTarget(const std::string& aUdn, const std::string& aType)
{
    return {aType, "uuid:" + aUdn + "::" + aType};
}
Target DeviceTarget(const std::string& aUdn, uint32_t aVersion)
{
    return TypeTarget(aUdn, "urn:schemas-upnp-org:device:MediaRenderer:" + std::to_string(aVersion));
}
Target AvTransportTarget(const std::string& aUdn, uint32_t aVersion = 1)
{
    return TypeTarget(aUdn, "urn:schemas-upnp-org:service:AVTransport:" + std::to_string(aVersion));
}
Target ProductTarget(const std::string& aUdn, uint32_t aVersion = 3)
{
    return TypeTarget(aUdn, "urn:av-kelvo-example:service:Product:" + std::to_string(aVersion));
}

std::vector<Target> FullSet(const std::string& aUdn, bool aRoot)
{
    std::vector<Target> targets;
    if (aRoot) {
        targets.push_back(RootTarget(aUdn));
    }
    targets.push_back(UuidTarget(aUdn));
    targets.push_back(DeviceTarget(aUdn, 2));
    targets.push_back(AvTransportTarget(aUdn));
    targets.push_back(ProductTarget(aUdn));
    return targets;
}

std::string NotifyHead()
{
    return "NOTIFY * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "BOOTID.UPNP.ORG: 1\r\n"
           "CONFIGID.UPNP.ORG: " + std::to_string(kConfigId) + "\r\n";
}

std::string Alive(const Target& aTarget, const std::string& aLocation = kLocation)
{
    return NotifyHead() + "SERVER: " + ExpectedServer() + "\r\n"
           "CACHE-CONTROL: max-age=1800\r\n"
           "LOCATION: " + aLocation + "\r\n"
           "NTS: ssdp:alive\r\n"
           "NT: " + aTarget.iNt + "\r\n"
           "USN: " + aTarget.iUsn + "\r\n\r\n";
}

std::string ByeBye(const Target& aTarget)
{
    return NotifyHead() + "NTS: ssdp:byebye\r\n"
           "NT: " + aTarget.iNt + "\r\n"
           "USN: " + aTarget.iUsn + "\r\n\r\n";
}

std::string Update(const Target& aTarget)
{
    return NotifyHead() + "NEXTBOOTID.UPNP.ORG: 2\r\n"
           "LOCATION: " + kLocation + "\r\n"
           "NTS: ssdp:update\r\n"
           "NT: " + aTarget.iNt + "\r\n"
           "USN: " + aTarget.iUsn + "\r\n\r\n";
}

std::string Response(const Target& aTarget, const std::string& aLocation = kLocation)
{
    return "HTTP/1.1 200 OK\r\n"
           "SERVER: " + ExpectedServer() + "\r\n"
           "CACHE-CONTROL: max-age=1800\r\n"
           "EXT: \r\n"
           "LOCATION: " + aLocation + "\r\n"
           "BOOTID.UPNP.ORG: 1\r\n"
           "CONFIGID.UPNP.ORG: " + std::to_string(kConfigId) + "\r\n"
           "ST: " + aTarget.iNt + "\r\n"
           "USN: " + aTarget.iUsn + "\r\n\r\n";
}

class DviSsdpNotifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        // Port 1900 is shared by every test that runs beside this one.
        ASSERT_TRUE(IsolateNetwork());
        Debug::SetLevel(Debug::kSsdpNotifier | Debug::kDvDevice);
        Debug::SetSeverity(Debug::kSeverityInfo);
    }
    void TearDown() override
    {
        iManager.reset();
        iDeviceA.reset();
        iDeviceB.reset();
        iEmbedded.reset();
        iReceiver.reset();
        if (iEnv != nullptr) {
            delete iEnv; // and the stack it owns
            gEnv = nullptr;
        }
        Debug::SetLevel(Debug::kLevelInitial);
        Debug::SetSeverity(Debug::kSeverityInitial);
    }
    // Builds the library, the stack, the devices and the manager under test.
    void Start(std::function<void(InitParams&)> aConfigure = nullptr)
    {
        InitParams* params = LoopbackParams(iRecorder);
        if (aConfigure) {
            aConfigure(*params);
        }
        iEnv = Env::Create(params);
        ASSERT_NE(nullptr, iEnv);
        iStack = new DvStack(*iEnv);
        iReceiver.reset(new SocketUdpMulticast(*iEnv, kLoopback, Ssdp::MulticastEndpoint()));
        iDeviceA.reset(new FakeDevice(*iStack, kUdnA, true));
        iDeviceB.reset(new FakeDevice(*iStack, kUdnB, true));
        iEmbedded.reset(new FakeDevice(*iStack, kUdnB, false));
        iManager.reset(new DviSsdpNotifierManager(*iStack));
    }
    std::unique_ptr<SocketUdp> Searcher()
    {
        return std::unique_ptr<SocketUdp>(new SocketUdp(*iEnv, 0, kLoopback));
    }
    static Endpoint EndpointOf(SocketUdp& aSocket) { return Endpoint(aSocket.Port(), kLoopback); }
    static std::vector<std::string> Receive(SocketUdpBase& aSocket, size_t aCount, uint32_t aTimeoutMs = 10000)
    {
        return ReceiveDatagrams(aSocket, aCount, aTimeoutMs);
    }
    // True when nothing arrives for aMs.
    static bool Quiet(SocketUdpBase& aSocket, uint32_t aMs = 400) { return Receive(aSocket, 1, aMs).empty(); }
    static std::vector<std::string> Texts(const std::vector<Target>& aTargets,
                                          std::function<std::string(const Target&)> aForm)
    {
        std::vector<std::string> texts;
        for (const Target& target : aTargets) {
            texts.push_back(aForm(target));
        }
        return texts;
    }
    static uint32_t CountUdn(const std::vector<std::string>& aDatagrams, const std::string& aUdn)
    {
        uint32_t count = 0;
        for (const std::string& datagram : aDatagrams) {
            if (datagram.find("USN: uuid:" + aUdn) != std::string::npos) {
                count++;
            }
        }
        return count;
    }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    DvStack* iStack = nullptr;
    std::unique_ptr<SocketUdpMulticast> iReceiver;
    std::unique_ptr<FakeDevice> iDeviceA;
    std::unique_ptr<FakeDevice> iDeviceB;
    std::unique_ptr<FakeDevice> iEmbedded; // kUdnB, not root
    std::unique_ptr<DviSsdpNotifierManager> iManager;
};

// Announcement sets

enum class Kind
{
    eAlive,
    eByeBye,
    eUpdate
};

struct AnnouncementCase
{
    const char* iLabel;
    Kind iKind;
    bool iRoot;
};

TEST_F(DviSsdpNotifierTest, AnnouncementsSendTheFullSetInOrderAndCompleteOnce)
{
    Start();
    const AnnouncementCase cases[] = {
        {"alive root", Kind::eAlive, true},        {"alive embedded", Kind::eAlive, false},
        {"byebye root", Kind::eByeBye, true},      {"byebye embedded", Kind::eByeBye, false},
        {"update root", Kind::eUpdate, true},      {"update embedded", Kind::eUpdate, false},
    };
    for (const AnnouncementCase& c : cases) {
        FakeDevice& device = (c.iRoot ? *iDeviceA : *iEmbedded);
        const std::string udn = (c.iRoot ? kUdnA : kUdnB);
        Completions completions;
        std::function<std::string(const Target&)> form;
        switch (c.iKind) {
        case Kind::eAlive:
            iManager->AnnouncementAlive(device, kLoopback, Bn(kLocation), kConfigId);
            form = [](const Target& t) { return Alive(t); };
            break;
        case Kind::eByeBye:
            iManager->AnnouncementByeBye(device, kLoopback, Bn(kLocation), kConfigId, completions.Functor());
            form = ByeBye;
            break;
        case Kind::eUpdate:
            iManager->AnnouncementUpdate(device, kLoopback, Bn(kLocation), kConfigId, completions.Functor());
            form = Update;
            break;
        }
        const std::vector<std::string> expected = Texts(FullSet(udn, c.iRoot), form);
        EXPECT_EQ(expected, Receive(*iReceiver, expected.size())) << c.iLabel;
        EXPECT_TRUE(Quiet(*iReceiver)) << c.iLabel;
        if (c.iKind != Kind::eAlive) {
            EXPECT_EQ(std::vector<bool>{false}, completions.Results()) << c.iLabel;
        }
    }
}

// Search responses

struct ResponseCase
{
    const char* iLabel;
    std::function<void(DviSsdpNotifierManager&, IUpnpAnnouncementData&, const Endpoint&)> iSearch;
    bool iRoot;
    std::vector<Target> iTargets;
};

TEST_F(DviSsdpNotifierTest, SearchResponsesAnswerEachTargetKind)
{
    Start();
    const Brn location = Bn(kLocation);
    const ServiceType avTransport("upnp.org", "AVTransport", 1);
    const ServiceType product("av.kelvo.example", "Product", 3);
    const std::vector<ResponseCase> cases = {
        {"all, root device",
         [&](DviSsdpNotifierManager& m, IUpnpAnnouncementData& d, const Endpoint& e) {
             m.MsearchAll(d, e, 1, location, kConfigId, kLoopback);
         },
         true, FullSet(kUdnA, true)},
        {"all, embedded device",
         [&](DviSsdpNotifierManager& m, IUpnpAnnouncementData& d, const Endpoint& e) {
             m.MsearchAll(d, e, 1, location, kConfigId, kLoopback);
         },
         false, FullSet(kUdnB, false)},
        {"root",
         [&](DviSsdpNotifierManager& m, IUpnpAnnouncementData& d, const Endpoint& e) {
             m.MsearchRoot(d, e, 1, location, kConfigId, kLoopback);
         },
         true, {RootTarget(kUdnA)}},
        {"uuid",
         [&](DviSsdpNotifierManager& m, IUpnpAnnouncementData& d, const Endpoint& e) {
             m.MsearchUuid(d, e, 1, location, kConfigId, kLoopback);
         },
         true, {UuidTarget(kUdnA)}},
        {"device type, own version",
         [&](DviSsdpNotifierManager& m, IUpnpAnnouncementData& d, const Endpoint& e) {
             m.MsearchDeviceType(d, e, 1, location, kConfigId, kLoopback, 2);
         },
         true, {DeviceTarget(kUdnA, 2)}},
        {"device type, lower version asked",
         [&](DviSsdpNotifierManager& m, IUpnpAnnouncementData& d, const Endpoint& e) {
             m.MsearchDeviceType(d, e, 1, location, kConfigId, kLoopback, 1);
         },
         true, {DeviceTarget(kUdnA, 1)}},
        {"service type, own version",
         [&](DviSsdpNotifierManager& m, IUpnpAnnouncementData& d, const Endpoint& e) {
             m.MsearchServiceType(d, e, 1, avTransport, location, kConfigId, kLoopback, 1);
         },
         true, {AvTransportTarget(kUdnA)}},
        {"service type, lower version asked",
         [&](DviSsdpNotifierManager& m, IUpnpAnnouncementData& d, const Endpoint& e) {
             m.MsearchServiceType(d, e, 1, product, location, kConfigId, kLoopback, 2);
         },
         true, {ProductTarget(kUdnA, 2)}},
        {"service type, embedded device",
         [&](DviSsdpNotifierManager& m, IUpnpAnnouncementData& d, const Endpoint& e) {
             m.MsearchServiceType(d, e, 1, product, location, kConfigId, kLoopback, 3);
         },
         false, {ProductTarget(kUdnB)}},
    };
    for (const ResponseCase& c : cases) {
        std::unique_ptr<SocketUdp> searcher = Searcher();
        c.iSearch(*iManager, c.iRoot ? *iDeviceA : *iEmbedded, EndpointOf(*searcher));
        const std::vector<std::string> expected = Texts(c.iTargets, [](const Target& t) { return Response(t); });
        EXPECT_EQ(expected, Receive(*searcher, expected.size())) << c.iLabel;
        EXPECT_TRUE(Quiet(*searcher)) << c.iLabel;
    }
    EXPECT_TRUE(Quiet(*iReceiver, 10)); // nothing multicast
}

TEST_F(DviSsdpNotifierTest, ServiceTypeNotOfTheDeviceIsNotAnswered)
{
    Start();
    std::unique_ptr<SocketUdp> searcher = Searcher();
    const ServiceType other("upnp.org", "ContentDirectory", 1);
    iManager->MsearchServiceType(*iDeviceA, EndpointOf(*searcher), 1, other, Bn(kLocation), kConfigId, kLoopback, 1);
    EXPECT_TRUE(Quiet(*searcher, 1500));
}

// Pacing

TEST_F(DviSsdpNotifierTest, RunsSpreadTheirMessagesOverTheirWindow)
{
    Start([](InitParams& aParams) { aParams.SetDvAnnouncementMsgIntervals(10, 100); });
    const uint32_t kSlackMs = 1500;
    {
        // 5 messages at 100 ms each: a window of 500 ms.
        const Clock::time_point start = Clock::now();
        iManager->AnnouncementAlive(*iDeviceA, kLoopback, Bn(kLocation), kConfigId);
        EXPECT_EQ(5u, Receive(*iReceiver, 5).size());
        EXPECT_LE(MsSince(start), 500 + kSlackMs);
    }
    {
        // MX 2: every response within 2 s, not in one burst.
        std::unique_ptr<SocketUdp> searcher = Searcher();
        const Clock::time_point start = Clock::now();
        iManager->MsearchAll(*iDeviceA, EndpointOf(*searcher), 2, Bn(kLocation), kConfigId, kLoopback);
        const std::vector<std::string> first = Receive(*searcher, 1);
        const Clock::time_point firstAt = Clock::now();
        EXPECT_EQ(1u, first.size());
        EXPECT_EQ(4u, Receive(*searcher, 4).size());
        EXPECT_LE(MsSince(start), 2000 + kSlackMs);
        // Each later message waits a random part of a 375 ms or longer step.
        EXPECT_GE(MsSince(firstAt), 5u);
    }
    {
        // An embedded device keeps the root's 500 ms window for its 4 messages.
        Completions completions;
        const Clock::time_point start = Clock::now();
        iManager->AnnouncementUpdate(*iEmbedded, kLoopback, Bn(kLocation), kConfigId, completions.Functor());
        EXPECT_EQ(4u, Receive(*iReceiver, 4).size());
        ASSERT_TRUE(completions.WaitFor(1));
        EXPECT_LE(MsSince(start), 500 + kSlackMs);
    }
}

// Limits on responses

TEST_F(DviSsdpNotifierTest, FourthConcurrentSearchFromOneSearcherIsIgnored)
{
    Start();
    std::unique_ptr<SocketUdp> searcher = Searcher();
    std::unique_ptr<SocketUdp> otherPort = Searcher();
    const Endpoint endpoint = EndpointOf(*searcher);
    for (int i = 0; i < 4; i++) {
        iManager->MsearchAll(*iDeviceA, endpoint, 2, Bn(kLocation), kConfigId, kLoopback);
    }
    // Another port of the same host, and another device for the same searcher.
    iManager->MsearchAll(*iDeviceA, EndpointOf(*otherPort), 2, Bn(kLocation), kConfigId, kLoopback);
    iManager->MsearchAll(*iEmbedded, endpoint, 2, Bn(kLocation), kConfigId, kLoopback);

    const std::vector<std::string> received = Receive(*searcher, 3 * 5 + 4);
    EXPECT_EQ(15u, CountUdn(received, kUdnA));
    EXPECT_EQ(4u, CountUdn(received, kUdnB));
    EXPECT_TRUE(Quiet(*searcher));
    EXPECT_EQ(5u, Receive(*otherPort, 5).size());
    EXPECT_TRUE(Quiet(*otherPort, 10));

    Endpoint::EndpointBuf buf;
    const std::string line =
        std::string("DviSsdpNotifierManager ignoring excess msearch from ") + endpoint.AppendEndpoint(buf) + "\n";
    EXPECT_EQ(1u, iRecorder.CountPrefix(line)) << iRecorder.LogText();
}

TEST_F(DviSsdpNotifierTest, SearchesBeyondTheGlobalLimitAreIgnoredUntilRunsEnd)
{
    Start([](InitParams& aParams) { aParams.SetDvMsearchResponseLimit(2); });
    std::unique_ptr<SocketUdp> first = Searcher();
    std::unique_ptr<SocketUdp> second = Searcher();
    std::unique_ptr<SocketUdp> third = Searcher();
    iManager->MsearchAll(*iDeviceA, EndpointOf(*first), 1, Bn(kLocation), kConfigId, kLoopback);
    iManager->MsearchRoot(*iDeviceB, EndpointOf(*second), 1, Bn(kLocation), kConfigId, kLoopback);
    iManager->MsearchAll(*iDeviceA, EndpointOf(*third), 1, Bn(kLocation), kConfigId, kLoopback);

    EXPECT_EQ(5u, Receive(*first, 5).size());
    EXPECT_EQ(1u, Receive(*second, 1).size());
    EXPECT_TRUE(Quiet(*third, 1500));
    Endpoint::EndpointBuf buf;
    const std::string line = std::string("DviSsdpNotifierManager ignoring msearch from ")
                             + EndpointOf(*third).AppendEndpoint(buf) + ": response limit reached\n";
    EXPECT_EQ(1u, iRecorder.CountPrefix(line)) << iRecorder.LogText();

    // Both runs have ended by now: the pool serves again.
    iManager->MsearchAll(*iDeviceA, EndpointOf(*third), 1, Bn(kLocation), kConfigId, kLoopback);
    EXPECT_EQ(5u, Receive(*third, 5).size());
}

// Stop, completion and destruction

TEST_F(DviSsdpNotifierTest, StopCancelsEveryRunOfTheDeviceOnly)
{
    Start([](InitParams& aParams) { aParams.SetDvAnnouncementMsgIntervals(400, 400); });
    std::unique_ptr<SocketUdp> searcher = Searcher();
    Completions byebyeA;
    Completions updateA;
    Completions byebyeB;
    iManager->AnnouncementByeBye(*iDeviceA, kLoopback, Bn(kLocation), kConfigId, byebyeA.Functor());
    iManager->AnnouncementUpdate(*iDeviceA, kLoopback, Bn(kLocation), kConfigId, updateA.Functor());
    iManager->MsearchAll(*iDeviceA, EndpointOf(*searcher), 5, Bn(kLocation), kConfigId, kLoopback);
    iManager->AnnouncementByeBye(*iDeviceB, kLoopback, Bn(kLocation), kConfigId, byebyeB.Functor());
    iManager->Stop(Bn(kUdnA));

    ASSERT_TRUE(byebyeA.WaitFor(1));
    ASSERT_TRUE(updateA.WaitFor(1));
    ASSERT_TRUE(byebyeB.WaitFor(1));
    const std::vector<std::string> multicast = Receive(*iReceiver, 100, 1500);
    EXPECT_EQ(5u, CountUdn(multicast, kUdnB));
    // A message already due when Stop came may have gone; nothing after it.
    EXPECT_LE(CountUdn(multicast, kUdnA), 2u);
    EXPECT_LE(Receive(*searcher, 5, 1500).size(), 1u);
    EXPECT_EQ(std::vector<bool>{true}, byebyeA.Results());
    EXPECT_EQ(std::vector<bool>{true}, updateA.Results());
    EXPECT_EQ(std::vector<bool>{false}, byebyeB.Results());
    EXPECT_TRUE(iRecorder.Logged("DviSsdpNotifierManager::Stop(" + kUdnA + ")\n"));
}

TEST_F(DviSsdpNotifierTest, CompletionMayStartTheNextRun)
{
    Start();
    Completions byebye;
    struct Chain
    {
        DviSsdpNotifierManager* iManager;
        FakeDevice* iDevice;
        Completions* iCompletions;
        void Completed(bool aCancelled)
        {
            iCompletions->Completed(aCancelled);
            iManager->AnnouncementAlive(*iDevice, kLoopback, Bn(kLocation), kConfigId);
        }
    } chain{iManager.get(), iDeviceA.get(), &byebye};
    iManager->AnnouncementByeBye(*iDeviceA, kLoopback, Bn(kLocation), kConfigId,
                                 FunctorSsdpNotifierComplete::FromMember(chain, &Chain::Completed));
    std::vector<std::string> expected = Texts(FullSet(kUdnA, true), ByeBye);
    for (const std::string& alive : Texts(FullSet(kUdnA, true), [](const Target& t) { return Alive(t); })) {
        expected.push_back(alive);
    }
    EXPECT_EQ(expected, Receive(*iReceiver, expected.size()));
    EXPECT_EQ(std::vector<bool>{false}, byebye.Results());
}

TEST_F(DviSsdpNotifierTest, DestructionWaitsForRunsInProgress)
{
    Start([](InitParams& aParams) { aParams.SetDvAnnouncementMsgIntervals(200, 40); });
    std::unique_ptr<SocketUdp> searcher = Searcher();
    Completions byebye;
    iManager->AnnouncementByeBye(*iDeviceA, kLoopback, Bn(kLocation), kConfigId, byebye.Functor());
    iManager->MsearchAll(*iDeviceA, EndpointOf(*searcher), 1, Bn(kLocation), kConfigId, kLoopback);
    const Clock::time_point start = Clock::now();
    iManager.reset();
    EXPECT_LE(MsSince(start), 1000u + 1500u);
    // Already complete when the destructor returned.
    EXPECT_EQ(std::vector<bool>{false}, byebye.Results());
    EXPECT_EQ(5u, Receive(*iReceiver, 5, 1000).size());
    EXPECT_EQ(5u, Receive(*searcher, 5, 1000).size());
    EXPECT_TRUE(iRecorder.Assertions().empty());
}

// Failures

TEST_F(DviSsdpNotifierTest, NetworkErrorStartingAnAnnouncementReachesTheCaller)
{
    Start();
    Completions completions;
    EXPECT_THROW(iManager->AnnouncementAlive(*iDeviceA, kAbsentAdapter, Bn(kLocation), kConfigId), NetworkError);
    EXPECT_THROW(iManager->AnnouncementByeBye(*iDeviceA, kAbsentAdapter, Bn(kLocation), kConfigId,
                                              completions.Functor()),
                 NetworkError);
    EXPECT_THROW(iManager->AnnouncementUpdate(*iDeviceA, kAbsentAdapter, Bn(kLocation), kConfigId,
                                              completions.Functor()),
                 NetworkError);
    // The failed announcer goes back to the pool and works on a usable adapter.
    iManager->AnnouncementAlive(*iDeviceA, kLoopback, Bn(kLocation), kConfigId);
    EXPECT_EQ(5u, Receive(*iReceiver, 5).size());
    {
        DviSsdpNotifierManager manager(*iStack);
        EXPECT_THROW(manager.AnnouncementByeBye(*iDeviceA, kAbsentAdapter, Bn(kLocation), kConfigId,
                                                completions.Functor()),
                     NetworkError);
        // Its destructor would wait for ever if the failed start still counted as a run.
    }
    EXPECT_TRUE(completions.Results().empty());
}

TEST_F(DviSsdpNotifierTest, LongLocationsAreSentOrFailTheRunWithCompletion)
{
    Start();
    // Longer than the old fixed buffers, still within one datagram.
    const std::string longLocation = "http://127.0.0.1:4000/" + std::string(600, 'x') + "/device.xml";
    iManager->AnnouncementAlive(*iDeviceA, kLoopback, Bn(longLocation), kConfigId);
    EXPECT_EQ(Texts(FullSet(kUdnA, true), [&](const Target& t) { return Alive(t, longLocation); }),
              Receive(*iReceiver, 5));
    std::unique_ptr<SocketUdp> searcher = Searcher();
    iManager->MsearchRoot(*iDeviceA, EndpointOf(*searcher), 1, Bn(longLocation), kConfigId, kLoopback);
    EXPECT_EQ(std::vector<std::string>{Response(RootTarget(kUdnA), longLocation)}, Receive(*searcher, 1));

    // Too long for a datagram: the run ends at its first message, reporting completion.
    const std::string tooLong = "http://127.0.0.1:4000/" + std::string(1100, 'x') + "/device.xml";
    Completions completions;
    iManager->AnnouncementUpdate(*iDeviceA, kLoopback, Bn(tooLong), kConfigId, completions.Functor());
    ASSERT_TRUE(completions.WaitFor(1));
    EXPECT_EQ(std::vector<bool>{false}, completions.Results());
    EXPECT_TRUE(Quiet(*iReceiver));
    EXPECT_EQ(1u, iRecorder.CountPrefix("WriterError from SsdpNotifierScheduler::SendNextMsg() id=DevAnounce\n"));
}

} // namespace
