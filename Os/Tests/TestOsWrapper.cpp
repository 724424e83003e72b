#include <Os/OsWrapper.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Network.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/LogCapture.h>
#include <Quintara/Tests/Netns.h>
#include <Os/Os.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Test;
using Quintara::Net::NetworkAdapter;

namespace {

const char* const kCookie = "TestOsWrapper";

const uint32_t kLoopback = Addr(127, 0, 0, 1);

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Test::LogCaptureEnvironment);

// Owns an OS socket handle for one test.
class Handle
{
public:
    explicit Handle(OsNetworkSocketType aType) : iHandle(Os::NetworkCreate(gTestEnv->OsCtx(), aType)) {}
    ~Handle() { (void)OsNetworkClose(iHandle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator THandle() const { return iHandle; }
private:
    THandle iHandle;
};

uint32_t BoundPort(THandle aHandle)
{
    uint32_t port = 0;
    EXPECT_EQ(0, Os::NetworkPort(aHandle, port));
    return port;
}

// A loopback port with nothing listening, kept bound (without address reuse) so that no test
// running beside this one can start listening on it.
class ClosedPort
{
public:
    ClosedPort() : iHolder(eOsNetworkSocketStream) { EXPECT_EQ(0, Os::NetworkBind(iHolder, Endpoint(0, kLoopback))); }
    uint32_t Port() const { return BoundPort(iHolder); }
private:
    Handle iHolder;
};

class AdapterList
{
public:
    explicit AdapterList(uint32_t aPolicy) : iList(Os::NetworkListAdapters(*gTestEnv, aPolicy, kCookie)) {}
    ~AdapterList()
    {
        for (NetworkAdapter* adapter : *iList) {
            adapter->RemoveRef(kCookie);
        }
    }
    std::vector<std::string> Addresses() const
    {
        std::vector<std::string> addresses;
        for (NetworkAdapter* adapter : *iList) {
            Endpoint::AddressBuf text;
            addresses.push_back(Endpoint::AppendAddress(text, adapter->Address()));
        }
        return addresses;
    }
    const std::vector<NetworkAdapter*>& List() const { return *iList; }
private:
    std::unique_ptr<std::vector<NetworkAdapter*>> iList;
};

} // namespace

TEST(OsWrapper, LoopbackOnlyHostListsLoopbackUnderEveryPolicy)
{
    KELVO_REQUIRE_NETNS();
    ASSERT_TRUE(Quintara::Test::IsolateNetwork());
    for (uint32_t policy = 0; policy <= 2; policy++) {
        SCOPED_TRACE(policy);
        AdapterList adapters(policy);
        ASSERT_EQ(1u, adapters.List().size());
        const NetworkAdapter& adapter = *adapters.List()[0];
        EXPECT_EQ(kLoopback, adapter.Address());
        EXPECT_EQ(Addr(255, 0, 0, 0), adapter.Mask());
        EXPECT_STREQ("lo", adapter.Name());
        EXPECT_FALSE(adapter.HasReserved1());
        EXPECT_FALSE(adapter.HasReserved2());
    }
}

TEST(OsWrapper, LoopbackPolicyWithASecondAddress)
{
    KELVO_REQUIRE_NETNS();
    ASSERT_TRUE(Quintara::Test::IsolateNetwork());
    Quintara::Test::VethPair veth("kvtw0", "10.77.9.1/24");
    ASSERT_TRUE(veth.Ok());
    struct Case
    {
        uint32_t policy;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {0, {"10.77.9.1"}},
        {1, {"127.0.0.1"}},
        {2, {"127.0.0.1", "10.77.9.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        AdapterList adapters(c.policy);
        std::vector<std::string> got = adapters.Addresses();
        std::vector<std::string> want = c.addresses;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, got);
    }
    AdapterList adapters(0);
    ASSERT_EQ(1u, adapters.List().size());
    EXPECT_STREQ("kvtw0", adapters.List()[0]->Name());
    EXPECT_EQ(Addr(255, 255, 255, 0), adapters.List()[0]->Mask());
}

TEST(OsWrapper, AdaptersCarryTheCookie)
{
    std::unique_ptr<std::vector<NetworkAdapter*>> list(Os::NetworkListAdapters(*gTestEnv, 2, kCookie));
    ASSERT_FALSE(list->empty());
    for (NetworkAdapter* adapter : *list) {
        EXPECT_THROW(adapter->RemoveRef("someone else"), AssertionFailed);
        adapter->AddRef("second");
        adapter->RemoveRef(kCookie);
        adapter->RemoveRef("second"); // the last reference
    }
}

TEST(OsWrapper, ConnectFailuresRaiseFromTheWrapper)
{
    const ClosedPort closed;
    const uint32_t port = closed.Port();
    {
        Handle socket(eOsNetworkSocketStream);
        Debug::SetLevel(Debug::kNetwork);
        (void)TakeLog();
        try {
            Os::NetworkConnect(socket, Endpoint(port, kLoopback), 5000);
            ADD_FAILURE() << "connected to a closed port";
        }
        catch (NetworkError& e) {
            EXPECT_STREQ("Os/OsWrapper", e.File());
        }
        Debug::SetLevel(Debug::kNone);
        const std::string expected = "Os::NetworkConnect H = " + std::to_string(OsNetworkHandleId(socket)) +
                                     ", RETURN VALUE = -2\n";
        EXPECT_EQ(expected, TakeLog());
    }
    {
        Handle socket(eOsNetworkSocketStream);
        ASSERT_EQ(0, OsNetworkInterrupt(socket, 1));
        try {
            Os::NetworkConnect(socket, Endpoint(port, kLoopback), 5000);
            ADD_FAILURE() << "an interrupted connect went ahead";
        }
        catch (NetworkTimeout& e) {
            EXPECT_STREQ("Os/OsWrapper", e.File());
        }
    }
}

TEST(OsWrapper, HostNameLookUp)
{
    EXPECT_EQ(kLoopback, Os::NetworkGetHostByName(Brn("localhost")));
    // A view without a terminating NUL is resolved by its own bytes only.
    Brn longer("localhost.invalid");
    EXPECT_EQ(kLoopback, Os::NetworkGetHostByName(longer.Split(0, 9)));
    try {
        (void)Os::NetworkGetHostByName(Brn("nothing-here.invalid"));
        ADD_FAILURE() << "resolved a name under .invalid";
    }
    catch (NetworkError& e) {
        EXPECT_STREQ("Os/OsWrapper", e.File());
    }
}

TEST(OsWrapper, ReceiveFromFillsBufferAndSender)
{
    Handle receiver(eOsNetworkSocketDatagram);
    Handle sender(eOsNetworkSocketDatagram);
    ASSERT_EQ(0, Os::NetworkBind(receiver, Endpoint(0, kLoopback)));
    ASSERT_EQ(0, Os::NetworkBind(sender, Endpoint(0, kLoopback)));
    const uint8_t bytes[] = {'d', 'a', 't', 'a'};
    ASSERT_EQ(4, OsNetworkSendTo(sender, bytes, sizeof(bytes), kLoopback, static_cast<uint16_t>(BoundPort(receiver))));
    Bws<16> buffer("old content");
    Endpoint from;
    EXPECT_EQ(4, Os::NetworkReceiveFrom(receiver, buffer, from));
    EXPECT_EQ(Brn("data"), buffer);
    EXPECT_EQ(kLoopback, from.Address());
    EXPECT_EQ(BoundPort(sender), from.Port());
}

TEST(OsWrapper, FailedReceiveFromLeavesBufferAndSender)
{
    Handle receiver(eOsNetworkSocketDatagram);
    ASSERT_EQ(0, Os::NetworkBind(receiver, Endpoint(0, kLoopback)));
    ASSERT_EQ(0, OsNetworkInterrupt(receiver, 1));
    Bws<16> buffer("keep");
    Endpoint from(99, Addr(1, 2, 3, 4));
    EXPECT_EQ(-1, Os::NetworkReceiveFrom(receiver, buffer, from));
    EXPECT_EQ(Brn("keep"), buffer);
    EXPECT_TRUE(from.Equals(Endpoint(99, Addr(1, 2, 3, 4))));
}

TEST(OsWrapper, AcceptFillsClientEndpoint)
{
    Handle listener(eOsNetworkSocketStream);
    ASSERT_EQ(0, Os::NetworkBind(listener, Endpoint(0, kLoopback)));
    ASSERT_EQ(0, OsNetworkListen(listener, 4));
    Handle client(eOsNetworkSocketStream);
    Os::NetworkConnect(client, Endpoint(BoundPort(listener), kLoopback), 5000);
    Endpoint peer;
    THandle accepted = Os::NetworkAccept(listener, peer);
    ASSERT_NE(nullptr, accepted);
    EXPECT_EQ(kLoopback, peer.Address());
    EXPECT_EQ(BoundPort(client), peer.Port());
    (void)OsNetworkClose(accepted);

    ASSERT_EQ(0, OsNetworkInterrupt(listener, 1));
    Endpoint none(7, Addr(1, 2, 3, 4));
    EXPECT_EQ(nullptr, Os::NetworkAccept(listener, none));
    EXPECT_TRUE(none.Equals(Endpoint())); // the layer reports zeros on failure
}

TEST(OsWrapper, BindReportsAddressInUse)
{
    Handle first(eOsNetworkSocketStream);
    ASSERT_EQ(0, Os::NetworkBind(first, Endpoint(0, kLoopback)));
    ASSERT_EQ(0, OsNetworkListen(first, 1));
    Handle second(eOsNetworkSocketStream);
    EXPECT_EQ(-2, Os::NetworkBind(second, Endpoint(BoundPort(first), kLoopback)));
}

TEST(OsWrapper, OptionSettersSucceedOnAnOpenSocket)
{
    Handle tcp(eOsNetworkSocketStream);
    EXPECT_NO_THROW(Os::NetworkSocketSetSendBufBytes(tcp, 32 * 1024));
    EXPECT_NO_THROW(Os::NetworkSocketSetRecvBufBytes(tcp, 32 * 1024));
    EXPECT_NO_THROW(Os::NetworkSocketSetReceiveTimeout(tcp, 1500));
    EXPECT_NO_THROW(Os::NetworkTcpSetNoDelay(tcp));
    EXPECT_NO_THROW(Os::NetworkSocketSetReuseAddress(tcp));

    Handle udp(eOsNetworkSocketDatagram);
    EXPECT_NO_THROW(Os::NetworkSocketSetMulticastTtl(udp, 4));
    EXPECT_NO_THROW(Os::NetworkSocketSetMulticastIf(udp, kLoopback));
    const uint32_t group = Addr(239, 255, 77, 99);
    EXPECT_NO_THROW(Os::NetworkSocketMulticastAddMembership(udp, kLoopback, group));
    EXPECT_NO_THROW(Os::NetworkSocketMulticastDropMembership(udp, kLoopback, group));
}

TEST(OsWrapper, MembershipFailuresRaiseAndLogTheDescriptor)
{
    Handle udp(eOsNetworkSocketDatagram);
    const uint32_t group = Addr(239, 255, 77, 98);
    Debug::SetLevel(Debug::kNetwork);
    (void)TakeLog();
    try {
        Os::NetworkSocketMulticastDropMembership(udp, kLoopback, group); // never joined
        ADD_FAILURE() << "left a group it had not joined";
    }
    catch (NetworkError& e) {
        EXPECT_STREQ("Os/OsWrapper", e.File());
    }
    EXPECT_THROW(Os::NetworkSocketMulticastAddMembership(udp, kLoopback, Addr(10, 0, 0, 1)), NetworkError);
    Debug::SetLevel(Debug::kNone);
    const std::string id = std::to_string(OsNetworkHandleId(udp));
    const std::string log = TakeLog();
    EXPECT_NE(std::string::npos, log.find("Os::OsNetworkSocketMulticastDropMembership H = " + id + ", RETURN VALUE = -1\n"))
        << log;
    EXPECT_NE(std::string::npos, log.find("Os::OsNetworkSocketMulticastAddMembership H = " + id + ", RETURN VALUE = -1\n"))
        << log;
}

TEST(OsWrapper, Forwarders)
{
    uint32_t major = 0;
    uint32_t minor = 0;
    Brn name = Os::GetPlatformNameAndVersion(gTestEnv->OsCtx(), major, minor);
    EXPECT_GT(name.Bytes(), 0u);
    uint32_t low = 99;
    uint32_t high = 0;
    Os::ThreadGetPriorityRange(gTestEnv->OsCtx(), low, high);
    EXPECT_LT(low, high);
    THandle trace = Os::StackTraceInitialise(gTestEnv->OsCtx());
    ASSERT_NE(nullptr, trace);
    THandle copy = Os::StackTraceCopy(trace);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(OsStackTraceNumEntries(trace), OsStackTraceNumEntries(copy));
    OsStackTraceFinalise(copy);
    OsStackTraceFinalise(trace);
    EXPECT_EQ(nullptr, Os::StackTraceCopy(nullptr));
}
