// Stand-alone UPnP servers through their C API: ports of their own, devices served and
// announced from them, and misuse reported at the C boundary.

#include <Quintara/Net/Bindings/C/Device/DvServerUpnpC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceCPrivate.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DvDevice.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Tests/HttpWire.h>
#include <Quintara/Net/Device/Upnp/DviProtocolUpnp.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Quintara/Net/Ssdp/Tests/SsdpTestSupport.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const uint32_t kLoopback = Addr(127, 0, 0, 1);
const char* const kBindingPath = "Quintara/Net/Bindings/C/Device/DvServerUpnpC";

class ServerUpnpCTest : public DvStackTest
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        // Its own port 1900 for the search below.
        ASSERT_TRUE(IsolateNetwork());
        DvStackTest::SetUp();
        SetUnhandledExceptionHook(&iRecorder);
    }
    void TearDown() override
    {
        for (DvDeviceC device : iDevices) {
            DvDeviceDestroy(device);
        }
        for (DvServerUpnpC server : iServers) {
            DvServerUpnpDestroy(server);
        }
        SetUnhandledExceptionHook(nullptr);
        DvStackTest::TearDown();
    }
    DvServerUpnpC NewServer()
    {
        DvServerUpnpC server = DvServerUpnpCreate();
        EXPECT_NE(server, nullptr);
        iServers.push_back(server);
        return server;
    }
    DvDeviceC NewDevice(const char* aUdn)
    {
        DvDeviceC device = DvDeviceStandardCreateNoResources(aUdn);
        EXPECT_NE(device, nullptr);
        DvDeviceSetAttribute(device, "Upnp.Domain", "kelvo.org");
        DvDeviceSetAttribute(device, "Upnp.Type", "Alone");
        DvDeviceSetAttribute(device, "Upnp.Version", "1");
        iDevices.push_back(device);
        return device;
    }
    void DestroyDevice(DvDeviceC aDevice)
    {
        DvDeviceDestroy(aDevice);
        iDevices.erase(std::find(iDevices.begin(), iDevices.end(), aDevice));
    }
    void DestroyServer(DvServerUpnpC aServer)
    {
        DvServerUpnpDestroy(aServer);
        iServers.erase(std::find(iServers.begin(), iServers.end(), aServer));
    }
    // The port the device's URLs use on loopback.
    static uint32_t PortOf(DvDeviceC aDevice)
    {
        DviDevice& device = DviDeviceC::FromHandle(aDevice).Device().Device();
        return static_cast<DviProtocolUpnp&>(device.Protocol(0)).Server().Port(kLoopback);
    }
    uint32_t BindingReports()
    {
        uint32_t count = 0;
        for (const std::string& report : iRecorder.Reports()) {
            if (report.find(kBindingPath) != std::string::npos) {
                count++;
            }
        }
        return count;
    }
    HttpReply Get(uint32_t aPort, const std::string& aPath)
    {
        const WireResult result = Exchange(GetEnv(), kLoopback, aPort,
                                           "GET " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(aPort)
                                               + "\r\nConnection: close\r\n\r\n");
        return ParseReply(result.iBytes);
    }
    // The LOCATION of the response to a search for the device's UUID.
    std::string SearchLocation(const std::string& aUdn)
    {
        SocketUdp searcher(GetEnv(), 0, kLoopback);
        searcher.SetMulticastIf(kLoopback);
        const std::string request = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                    "MAN: \"ssdp:discover\"\r\nMX: 1\r\nST: uuid:" + aUdn + "\r\n\r\n";
        searcher.Send(Bn(request), Ssdp::MulticastEndpoint());
        searcher.SetRecvTimeout(3000);
        Bws<2048> response;
        try {
            (void)searcher.Receive(response);
        }
        catch (NetworkError&) {
            return "(no response)";
        }
        const std::string text = S(response);
        const size_t at = text.find("LOCATION: ");
        if (at == std::string::npos) {
            return "(no location)";
        }
        return text.substr(at + 10, text.find("\r\n", at) - at - 10);
    }
protected:
    std::vector<DvDeviceC> iDevices;
    std::vector<DvServerUpnpC> iServers;
};

} // namespace

TEST_F(ServerUpnpCTest, EachServerHasAPortOfItsOwnAndServesItsDevices)
{
    DvServerUpnpC first = NewServer();
    DvServerUpnpC second = NewServer();
    DvDeviceC one = NewDevice("kelvo-alone-1");
    DvDeviceC two = NewDevice("kelvo-alone-2");
    DvServerUpnpAddDevice(first, one);
    DvServerUpnpAddDevice(second, two);
    DvDeviceSetEnabled(one);
    DvDeviceSetEnabled(two);

    const uint32_t stackPort = Stack().ServerUpnp().Port(kLoopback);
    const uint32_t portOne = PortOf(one);
    const uint32_t portTwo = PortOf(two);
    EXPECT_NE(portOne, 0u);
    EXPECT_NE(portTwo, 0u);
    EXPECT_NE(portOne, portTwo);
    EXPECT_NE(portOne, stackPort);
    EXPECT_NE(portTwo, stackPort);

    const HttpReply description = Get(portOne, "/kelvo-alone-1/Upnp/device.xml");
    EXPECT_EQ(description.iStatus, 200u);
    EXPECT_NE(description.iBody.find("<UDN>uuid:kelvo-alone-1</UDN>"), std::string::npos) << description.iBody;
    EXPECT_EQ(SearchLocation("kelvo-alone-1"),
              "http://127.0.0.1:" + std::to_string(portOne) + "/kelvo-alone-1/Upnp/device.xml");
    EXPECT_EQ(SearchLocation("kelvo-alone-2"),
              "http://127.0.0.1:" + std::to_string(portTwo) + "/kelvo-alone-2/Upnp/device.xml");
    EXPECT_EQ(BindingReports(), 0u);
}

TEST_F(ServerUpnpCTest, AnEnabledDeviceMovesAtItsNextEnable)
{
    DvServerUpnpC server = NewServer();
    DvDeviceC device = NewDevice("kelvo-alone-moved");
    DvDeviceSetEnabled(device);
    const std::string before = SearchLocation("kelvo-alone-moved");
    DvServerUpnpAddDevice(server, device);
    EXPECT_EQ(SearchLocation("kelvo-alone-moved"), before);
    // An attribute change disables and enables the device again.
    DvDeviceSetAttribute(device, "Upnp.FriendlyName", "Moved");
    EXPECT_EQ(SearchLocation("kelvo-alone-moved"),
              "http://127.0.0.1:" + std::to_string(PortOf(device)) + "/kelvo-alone-moved/Upnp/device.xml");
    EXPECT_NE(SearchLocation("kelvo-alone-moved"), before);
}

TEST_F(ServerUpnpCTest, EmbeddedDevicesAnnounceTheirRootsServer)
{
    DvServerUpnpC server = NewServer();
    DvDeviceC root = NewDevice("kelvo-alone-root");
    DvDeviceC part = NewDevice("kelvo-alone-part");
    DviDeviceC::FromHandle(root).Device().Device().AddDevice(&DviDeviceC::FromHandle(part).Device().Device());
    DvServerUpnpAddDevice(server, root);
    DvDeviceSetEnabled(root);
    DvDeviceSetEnabled(part);

    const uint32_t port = PortOf(root);
    EXPECT_NE(port, Stack().ServerUpnp().Port(kLoopback));
    // The embedded device has no server of its own: it announces its root's description.
    EXPECT_EQ(SearchLocation("kelvo-alone-part"),
              "http://127.0.0.1:" + std::to_string(port) + "/kelvo-alone-root/Upnp/device.xml");
    const HttpReply description = Get(port, "/kelvo-alone-root/Upnp/device.xml");
    EXPECT_EQ(description.iStatus, 200u);
    EXPECT_NE(description.iBody.find("<UDN>uuid:kelvo-alone-part</UDN>"), std::string::npos) << description.iBody;
    EXPECT_EQ(BindingReports(), 0u);
}

TEST_F(ServerUpnpCTest, DestroyingAServerThatDevicesUseIsReported)
{
    DvServerUpnpC first = NewServer();
    DvServerUpnpC second = NewServer();
    DvDeviceC device = NewDevice("kelvo-alone-held");
    DvServerUpnpAddDevice(first, device);
    DvServerUpnpDestroy(first);
    EXPECT_EQ(BindingReports(), 1u);
    // Still there and serving.
    DvDeviceSetEnabled(device);
    EXPECT_EQ(Get(PortOf(device), "/kelvo-alone-held/Upnp/device.xml").iStatus, 200u);

    // Moving the device to another server releases the first; destroying the device
    // releases the second.
    DvServerUpnpAddDevice(second, device);
    DestroyServer(first);
    EXPECT_EQ(BindingReports(), 1u);
    DestroyDevice(device);
    DestroyServer(second);
    EXPECT_EQ(BindingReports(), 1u);

    DvServerUpnpDestroy(nullptr);
    EXPECT_EQ(BindingReports(), 1u);
    DvServerUpnpAddDevice(nullptr, nullptr);
    EXPECT_EQ(BindingReports(), 2u);
}

TEST(ServerUpnpCWithoutStack, CreateBeforeTheDeviceStackStartedGivesNull)
{
    EXPECT_EQ(DvServerUpnpCreate(), nullptr); // no library at all
    Recorder recorder;
    Library::Initialise(LoopbackParams(recorder));
    EXPECT_EQ(DvServerUpnpCreate(), nullptr);
    Library::Close();
    EXPECT_TRUE(recorder.Logged("DvServerUpnpCreate: the device stack has not been started"));
}
