// Per-adapter listeners of the device servers following addresses that come and go, each
// test in a network namespace of its own.

#include <Quintara/Net/Device/DviServer.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Tests/HttpWire.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Network.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const char* const kUdn = "kelvo-follow-udn";
const std::string kBody = "<root/>";

class OneResource : public IResourceManager
{
public:
    void WriteResource(const Brx& aUriTail, uint32_t /*aAdapter*/, const std::vector<char*>& /*aLanguageList*/,
                       IResourceWriter& aWriter) override
    {
        Brn tail(aUriTail);
        if (tail.Bytes() > 0 && tail.At(0) == '/') {
            tail.Set(tail.Split(1));
        }
        if (tail == Brn("desc.xml")) {
            aWriter.WriteResourceBegin((uint32_t)kBody.size(), "text/xml");
            aWriter.WriteResource(reinterpret_cast<const uint8_t*>(kBody.data()), (uint32_t)kBody.size());
            aWriter.WriteResourceEnd();
        }
    }
};

void Configure(InitParams& aParams, void* /*aPtr*/)
{
    aParams.SetIncludeLoopbackNetworkAdapter();
}

// A library in a namespace of its own that serves every adapter, loopback included, with
// a server of the test's own (on aPort) beside the stack's.
class DviServerFollow : public ::testing::Test
{
protected:
    void Start(uint32_t aPort)
    {
        iStack = StartLoopbackDvStack(iRecorder, iEnv, &Configure);
        ASSERT_NE(nullptr, iStack);
        iServer = new DviServerUpnp(*iStack, aPort);
        iDevice = new DviDevice(*iStack, Brn(kUdn), iResources);
        iDevice->SetEnabled();
        iStandard = new DviDeviceStandard(*iStack, Brn("kelvo-follow-std"));
        iStandard->SetAttribute("Upnp.Domain", "kelvo.org");
        iStandard->SetAttribute("Upnp.Type", "FollowTest");
        iStandard->SetAttribute("Upnp.Version", "1");
        iStandard->SetEnabled();
    }
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        // Before any thread of the test starts: they all inherit the namespace.
        ASSERT_TRUE(IsolateNetwork());
    }
    void TearDown() override
    {
        if (iDevice != nullptr) {
            iDevice->Destroy();
            iDevice = nullptr;
        }
        if (iStandard != nullptr) {
            iStandard->Destroy();
            iStandard = nullptr;
        }
        delete iServer;
        iServer = nullptr;
        if (iEnv != nullptr) {
            CloseLibrary();
            iEnv = nullptr;
        }
    }
    uint32_t Port(uint32_t aAddress) { return iServer->Port(aAddress); }
    bool WaitForPort(uint32_t aAddress, bool aServed)
    {
        return WaitFor([&] { return (Port(aAddress) != 0) == aServed; }, 20000);
    }
    // What the device's description URL on that adapter would answer.
    WireResult Get(uint32_t aAddress, uint32_t aPort)
    {
        Endpoint::AddressBuf host;
        (void)Endpoint::AppendAddress(host, aAddress);
        const std::string request = std::string("GET /") + kUdn + "/resource/desc.xml HTTP/1.1\r\nHost: " +
                                    host.PtrZ() + ":" + std::to_string(aPort) + "\r\n\r\n";
        return Exchange(*iEnv, aAddress, aPort, request);
    }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    DvStack* iStack = nullptr;
    OneResource iResources;
    DviDevice* iDevice = nullptr;
    DviDeviceStandard* iStandard = nullptr;
    DviServerUpnp* iServer = nullptr;
};

} // namespace

TEST_F(DviServerFollow, ListenerComesAndGoesWithTheAddress)
{
    Start(0);
    const uint32_t loopback = Addr(127, 0, 0, 1);
    const uint32_t address = Addr(10, 77, 41, 1);
    EXPECT_NE(0u, Port(loopback));
    EXPECT_EQ(0u, Port(address));

    VethPair veth("kvf0", "10.77.41.1/24");
    ASSERT_TRUE(veth.Ok());
    ASSERT_TRUE(WaitForPort(address, true));
    const uint32_t port = Port(address);
    WireResult served = Get(address, port);
    ASSERT_TRUE(served.iConnected);
    HttpReply reply = ParseReply(served.iBytes);
    EXPECT_EQ(200u, reply.iStatus);
    EXPECT_EQ(kBody, reply.iBody);
    // The listener is bound to its adapter's address alone: a Host naming another of the
    // host's addresses is not its own.
    Endpoint::AddressBuf other;
    (void)Endpoint::AppendAddress(other, loopback);
    const std::string foreign = std::string("GET /") + kUdn + "/resource/desc.xml HTTP/1.1\r\nHost: " +
                                other.PtrZ() + ":" + std::to_string(port) + "\r\n\r\n";
    EXPECT_EQ(400u, ParseReply(Exchange(*iEnv, address, port, foreign).iBytes).iStatus);

    // The stack's server and a device with the UPnP protocol: its description is served on
    // the new subnet at the path it announces there.
    ASSERT_TRUE(WaitFor([&] { return iStack->ServerUpnp().Port(address) != 0; }, 20000));
    const uint32_t stackPort = iStack->ServerUpnp().Port(address);
    const std::string request = "GET /kelvo-follow-std/Upnp/device.xml HTTP/1.1\r\nHost: 10.77.41.1:" +
                                std::to_string(stackPort) + "\r\n\r\n";
    HttpReply description;
    ASSERT_TRUE(WaitFor([&] {
        description = ParseReply(Exchange(*iEnv, address, stackPort, request).iBytes);
        return description.iStatus == 200;
    }, 20000)) << description.iStatusLine;
    EXPECT_NE(std::string::npos, description.iBody.find("<UDN>uuid:kelvo-follow-std</UDN>"));

    ASSERT_TRUE(veth.RemoveAddress("10.77.41.1/24"));
    ASSERT_TRUE(WaitForPort(address, false));
    EXPECT_FALSE(Get(address, port).iConnected);
    EXPECT_NE(0u, Port(loopback));

    // A new address on the same link gets a listener of its own.
    ASSERT_TRUE(veth.AddAddress("10.77.41.2/24"));
    ASSERT_TRUE(WaitForPort(Addr(10, 77, 41, 2), true));
    EXPECT_EQ(200u, ParseReply(Get(Addr(10, 77, 41, 2), Port(Addr(10, 77, 41, 2))).iBytes).iStatus);
}

TEST_F(DviServerFollow, AddressInUseOnOneAdapterLeavesTheOthersServed)
{
    const uint32_t fixedPort = 49321;
    Start(fixedPort);
    const uint32_t taken = Addr(10, 77, 42, 1);
    const uint32_t free = Addr(10, 77, 43, 1);

    // The address exists but its link is down, so the adapter list does not show it yet,
    // and another socket takes the port there first.
    VethPair blocked("kvb0", "");
    ASSERT_TRUE(blocked.Ok());
    ASSERT_TRUE(blocked.SetUp(false));
    ASSERT_TRUE(blocked.AddAddress("10.77.42.1/24"));
    SocketTcpServer squatter(*iEnv, "Sqat", fixedPort, taken, 50, 65536);

    VethPair open("kvc0", "10.77.43.1/24");
    ASSERT_TRUE(open.Ok());
    ASSERT_TRUE(blocked.SetUp(true));
    ASSERT_TRUE(WaitForPort(free, true));
    EXPECT_EQ(fixedPort, Port(free));
    EXPECT_TRUE(WaitFor([&] { return iRecorder.LogText().find("DviServer: address in use") != std::string::npos; },
                        20000));
    EXPECT_EQ(0u, Port(taken));
    HttpReply reply = ParseReply(Get(free, fixedPort).iBytes);
    EXPECT_EQ(200u, reply.iStatus);
    EXPECT_NE(0u, Port(Addr(127, 0, 0, 1)));
}

TEST_F(DviServerFollow, SingleSubnetModeServesTheCurrentSubnetAndLoopback)
{
    Start(0);
    const uint32_t a = Addr(10, 77, 44, 1);
    const uint32_t b = Addr(10, 77, 45, 1);
    VethPair vethA("kvd0", "10.77.44.1/24");
    VethPair vethB("kve0", "10.77.45.1/24");
    ASSERT_TRUE(vethA.Ok() && vethB.Ok());
    ASSERT_TRUE(WaitForPort(a, true));
    ASSERT_TRUE(WaitForPort(b, true));

    const uint32_t portB = Port(b);
    Library::SetCurrentSubnet(Addr(10, 77, 44, 0));
    ASSERT_TRUE(WaitForPort(b, false));
    // The address is still there, its listener (destroyed just after it left the list) is
    // not: refused.
    EXPECT_TRUE(WaitFor([&] { return !Get(b, portB).iConnected; }, 20000));
    EXPECT_NE(0u, Port(a));
    EXPECT_NE(0u, Port(Addr(127, 0, 0, 1)));

    Library::SetCurrentSubnet(Addr(10, 77, 45, 0));
    ASSERT_TRUE(WaitForPort(b, true));
    ASSERT_TRUE(WaitForPort(a, false));
    EXPECT_NE(0u, Port(Addr(127, 0, 0, 1)));
    EXPECT_EQ(200u, ParseReply(Get(b, Port(b)).iBytes).iStatus);
}

TEST_F(DviServerFollow, TakenPortFailsConstructionAndLeavesNothingRegistered)
{
    Start(0);
    const uint32_t loopback = Addr(127, 0, 0, 1);
    const uint32_t taken = iStack->ServerUpnp().Port(loopback);
    ASSERT_NE(0u, taken);
    DviServerUpnp* second = nullptr;
    EXPECT_THROW(second = new DviServerUpnp(*iStack, taken), NetworkAddressInUse);
    EXPECT_EQ(nullptr, second);
    // An adapter change now reaches the live servers only; a listener left behind by the
    // failed one would run on freed memory.
    VethPair veth("kvh0", "10.77.46.1/24");
    ASSERT_TRUE(veth.Ok());
    ASSERT_TRUE(WaitForPort(Addr(10, 77, 46, 1), true));
    EXPECT_EQ(200u, ParseReply(Get(loopback, taken).iBytes).iStatus);
}

namespace {

// Holds its one write until released, then asks the server for the port of the adapter
// the request came in on, as a handler that enables a device does.
class PortAskingResources : public IResourceManager
{
public:
    explicit PortAskingResources(DviServer& aServer) : iServer(aServer) {}
    void WriteResource(const Brx& /*aUriTail*/, uint32_t aAdapter, const std::vector<char*>& /*aLanguageList*/,
                       IResourceWriter& aWriter) override
    {
        iEntered.set_value();
        iRelease.get_future().wait();
        iPort.store(iServer.Port(aAdapter));
        iAsked.store(true);
        aWriter.WriteResourceBegin((uint32_t)kBody.size(), "text/xml");
        aWriter.WriteResource(reinterpret_cast<const uint8_t*>(kBody.data()), (uint32_t)kBody.size());
        aWriter.WriteResourceEnd();
    }
    std::promise<void> iEntered;
    std::promise<void> iRelease;
    std::atomic<bool> iAsked{false};
    std::atomic<uint32_t> iPort{1};
private:
    DviServer& iServer;
};

} // namespace

TEST_F(DviServerFollow, RequestOnARemovedListenerMayStillAskForPorts)
{
    Start(0);
    PortAskingResources resources(*iServer);
    DviDevice* device = new DviDevice(*iStack, Brn("kelvo-follow-ask"), resources);
    device->SetEnabled();
    VethPair veth("kvi0", "10.77.47.1/24");
    ASSERT_TRUE(veth.Ok());
    const uint32_t address = Addr(10, 77, 47, 1);
    ASSERT_TRUE(WaitForPort(address, true));
    const std::string request = "GET /kelvo-follow-ask/resource/x HTTP/1.1\r\nHost: 10.77.47.1:" +
                                std::to_string(Port(address)) + "\r\n\r\n";
    const uint32_t port = Port(address);
    std::future<void> entered = resources.iEntered.get_future();
    // The answer cannot come back once the address is gone: the client gives up early.
    std::thread client([&] { (void)ExchangeParts(*iEnv, address, port, {request}, 0, nullptr, 2000); });
    const bool held = (entered.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
    EXPECT_TRUE(held);
    if (held) {
        // The listener leaves the list at once; destroying it then waits for the request
        // held above, which must still get through Port.
        EXPECT_TRUE(veth.RemoveAddress("10.77.47.1/24"));
        EXPECT_TRUE(WaitForPort(address, false));
    }
    resources.iRelease.set_value();
    client.join();
    if (held) {
        EXPECT_TRUE(WaitFor([&] { return resources.iAsked.load(); }, 20000));
        EXPECT_EQ(0u, resources.iPort.load());
    }
    device->Destroy();
}
