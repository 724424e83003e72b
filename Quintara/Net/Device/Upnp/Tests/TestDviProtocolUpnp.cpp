// The UPnP protocol of one device: attributes, resources, the description cache, the
// adapter entries and how they follow adapters that come and go.

#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Upnp/DviProtocolUpnp.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Device/Upnp/Tests/UpnpDeviceTest.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <atomic>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const uint32_t kLoopback = Addr(127, 0, 0, 1);
// Builds() counts the recorded log lines that start with this text, so it has to match the start
// of what the protocol logs when it builds a description.
const char* const kBuildLine = "> DviProtocolUpnp::GetDeviceXml";

// Tests drive the protocol in process: Get() calls WriteResource on the device with a recording
// writer, so no socket or HTTP request is involved, and Attribute() reads back through the device
// as an application would.
class ProtocolTest : public UpnpDeviceTest
{
protected:
    // The debug level and severity are static settings that outlive a test, so those raised by one
    // test are put back here. The devices go first, while the raised settings still hold.
    void TearDown() override
    {
        UpnpDeviceTest::TearDown();
        Debug::SetLevel(Debug::kLevelInitial);
        Debug::SetSeverity(Debug::kSeverityInitial);
    }
    DviDevice& NewDevice(const char* aUdn, bool aResourceManager = false)
    {
        return NewUpnpDevice(aUdn, aResourceManager, "2");
    }
    // The cast is unchecked and relies on the UPnP protocol being the first one added to the
    // device.
    static DviProtocolUpnp& Upnp(DviDevice& aDevice)
    {
        return static_cast<DviProtocolUpnp&>(aDevice.Protocol(0));
    }
    // The text "(nothing)" stands for a writer that was not called at all, which keeps a refused
    // resource apart from one served with an empty body.
    static std::string Get(DviDevice& aDevice, const std::string& aTail, uint32_t aAdapter = kLoopback)
    {
        RecordingResourceWriter writer;
        const std::vector<char*> languages;
        aDevice.WriteResource(B("Upnp/" + aTail), aAdapter, languages, writer);
        if (writer.Untouched()) {
            return "(nothing)";
        }
        return writer.Body();
    }
    // The value starts as null, so a lookup that leaves it alone reads as an unset attribute.
    static const char* Attribute(DviDevice& aDevice, const char* aKey)
    {
        const char* value = nullptr;
        aDevice.GetAttribute(aKey, &value);
        return value;
    }
    // This is a running total, so a test compares it with the sum so far or with a count taken
    // earlier.
    uint32_t Builds() { return iRecorder.CountPrefix(kBuildLine); }
};

} // namespace

TEST_F(ProtocolTest, RootDescriptionBuiltOnceEmbeddedOnEveryRequest)
{
    // The build line has to be logged to be counted, so level and severity are raised before the
    // first request.
    Debug::SetLevel(Debug::kDvDevice);
    Debug::SetSeverity(Debug::kSeverityInfo);
    DviDevice& root = NewDevice("kelvo-root");
    DviDevice& child = NewDevice("kelvo-child");
    root.AddDevice(&child);
    root.SetAttribute("Upnp.FriendlyName", "First");

    const std::string first = Get(root, "device.xml");
    EXPECT_EQ(Builds(), 2u); // the root's document and the child's part in it
    // The same text with the count still at 2 shows that the root answered from its cache.
    EXPECT_EQ(Get(root, "device.xml"), first);
    EXPECT_EQ(Builds(), 2u);
    // Asked directly, the embedded device builds its document per request: 2 so far plus these two
    // gives 4.
    Get(child, "device.xml");
    Get(child, "device.xml");
    EXPECT_EQ(Builds(), 4u);

    // An attribute change on an enabled device goes through disable and enable, and every
    // enable drops the cache.
    root.SetEnabled();
    root.SetAttribute("Upnp.FriendlyName", "Second");
    const std::string second = Get(root, "device.xml");
    EXPECT_NE(second.find("<friendlyName>Second</friendlyName>"), std::string::npos) << second;
    // So does the enable of an embedded device, whose part the root's document holds.
    const uint32_t builds = Builds();
    child.SetAttribute("Upnp.FriendlyName", "Child");
    child.SetEnabled();
    const std::string third = Get(root, "device.xml");
    // The child's enable must have dropped the root's cached document, since building it again
    // logs two lines, one for the root and one for the child's part.
    EXPECT_EQ(Builds(), builds + 2);
    EXPECT_NE(third.find("<friendlyName>Child</friendlyName>"), std::string::npos) << third;
}

TEST_F(ProtocolTest, Attributes)
{
    DviDevice& device = NewDevice("kelvo-attributes");
    AddService(device, "upnp.org", "ContentDirectory", 1);
    AddService(device, "kelvo-test.org", "My-Service", 3);
    device.SetAttribute("Upnp.Anything", "kept");
    // This key is accepted but not kept: the table below expects it to read back as unset, unlike
    // Upnp.Anything.
    device.SetAttribute("Upnp.TestUpdate", "1");
    const struct
    {
        const char* iKey;
        const char* iValue; // null: unset
    } kCases[] = {
        {"Upnp.Version.Major", "1"},
        {"Upnp.Version.Minor", "0"},
        {"Upnp.Anything", "kept"},
        {"Upnp.TestUpdate", nullptr},
        {"Upnp.Service.upnp-org.ContentDirectory", "1"},
        {"Upnp.Service.kelvo-test-org.My-Service", "3"},
        {"Upnp.Service.kelvo-test.org.My-Service", nullptr}, // the domain's '.' become '-'
        {"Upnp.Service.upnp-org.Missing", nullptr},
        {"Upnp.Service.", nullptr},
        {"Upnp.Service", nullptr},
    };
    for (const auto& c : kCases) {
        const char* value = Attribute(device, c.iKey);
        if (c.iValue == nullptr) {
            EXPECT_EQ(value, nullptr) << c.iKey;
        }
        else {
            ASSERT_NE(value, nullptr) << c.iKey;
            EXPECT_STREQ(value, c.iValue) << c.iKey;
        }
    }
    DviProtocolUpnp& upnp = Upnp(device);
    // These values come from the attributes the fixture helper sets; the "2" given as text in
    // NewDevice() is read back as a number.
    EXPECT_EQ(Str(upnp.Domain()), "kelvo.org");
    EXPECT_EQ(Str(upnp.Type()), "TestDevice");
    EXPECT_EQ(upnp.Version(), 2u);
    EXPECT_EQ(Str(upnp.Udn()), "kelvo-attributes");
    EXPECT_TRUE(upnp.IsRoot());
    EXPECT_EQ(upnp.ServiceCount(), 2u);
    EXPECT_EQ(Str(upnp.Service(1).ServiceType().Name()), "My-Service");
    EXPECT_EQ(Str(upnp.ProtocolName()), "Upnp");
    // There is no mDNS provider to advertise a host name with.
    EXPECT_THROW(upnp.SetAttribute("MdnsHostName", "kelvo"), AssertionFailed);
    // The refused call must not leave a value behind. It went to the protocol itself, hence the
    // key without the "Upnp." prefix that the device lookup needs.
    EXPECT_EQ(Attribute(device, "Upnp.MdnsHostName"), nullptr);
}

// Each row spoils one attribute of an otherwise complete device, so the exception can be put down
// to that attribute. A version of 0 and one that is not a number are refused alike.
TEST_F(ProtocolTest, EnableNeedsTheDeviceType)
{
    const struct
    {
        const char* iKey;
        const char* iValue;
    } kCases[] = {
        {"Domain", ""}, {"Type", ""}, {"Version", "0"}, {"Version", "two"},
    };
    uint32_t index = 0;
    for (const auto& c : kCases) {
        // A new device per row, kelvo-enable-0 to kelvo-enable-3, keeps one row's bad value out of
        // the next.
        const std::string udn = "kelvo-enable-" + std::to_string(index++);
        DviDevice& device = NewDevice(udn.c_str());
        device.SetAttribute((std::string("Upnp.") + c.iKey).c_str(), c.iValue);
        EXPECT_THROW(Upnp(device).Enable(), AssertionFailed) << c.iKey << "=" << c.iValue;
    }
    // This one keeps the helper's attributes untouched and is the counterpart that must enable
    // without an exception.
    DviDevice& unset = NewDevice("kelvo-enable-unset");
    // Built by hand instead of through NewDevice(), this device has none of the type attributes
    // set. It is added to the fixture's device list because the helper has not seen it.
    DviDevice* bare = new DviDevice(Stack(), Brn("kelvo-enable-bare"));
    bare->AddProtocol(new DviProtocolUpnp(*bare));
    iDevices.push_back(bare);
    EXPECT_THROW(Upnp(*bare).Enable(), AssertionFailed);
    EXPECT_NO_THROW(Upnp(unset).Enable());
}

TEST_F(ProtocolTest, DisableCompletesOnce)
{
    DviDevice& device = NewDevice("kelvo-disable");
    // The counter is atomic because the completion can run on another thread. The functors hold a
    // pointer to this local, so the test has to wait for them before it returns.
    std::atomic<uint32_t> completions{0};
    struct Counter
    {
        static void Count(void* aCount) { (*static_cast<std::atomic<uint32_t>*>(aCount))++; }
    };
    // The completion follows the byebye messages on the loopback adapter.
    auto await = [&completions](uint32_t aCount) {
        // The wait is bounded at 400 times 25 ms, or 10 seconds. The final comparison is for
        // equality, so a completion too many fails as well as one too few.
        for (uint32_t i = 0; i < 400 && completions.load() < aCount; i++) {
            Thread::Sleep(25);
        }
        return completions.load() == aCount;
    };
    // The test has not enabled the device at this point; the completion is expected all the same.
    Upnp(device).Disable(MakeFunctorC(&Counter::Count, &completions));
    EXPECT_TRUE(await(1));
    // Through the device: enable, then disable.
    device.SetEnabled();
    device.SetDisabled(MakeFunctorC(&Counter::Count, &completions));
    EXPECT_TRUE(await(2));
    // A surplus completion gets 100 ms to show up before the total is checked.
    Thread::Sleep(100);
    EXPECT_EQ(completions.load(), 2u);
    EXPECT_FALSE(device.Enabled());
}

TEST_F(ProtocolTest, EnableWarnsOfServiceWithoutStateVariables)
{
    DviDevice& device = NewDevice("kelvo-warn");
    DviService& empty = AddService(device, "kelvo.org", "Empty", 1);
    // An action alone does not spare the service the warning; what counts is a property, which
    // Meter has and Empty lacks.
    empty.AddAction(new Action("Ping"), FunctorDviInvocation());
    DviService& meter = AddService(device, "kelvo.org", "Meter", 1);
    PropertyBool* on = new PropertyBool(new ParameterBool("On"));
    on->SetValue(true);
    meter.AddProperty(on);
    device.SetEnabled();
    // The domain kelvo.org appears as kelvo-org in the service's URN.
    EXPECT_EQ(iRecorder.CountPrefix("Warning: service urn:kelvo-org:service:Empty:1 of device kelvo-warn"), 1u);
    EXPECT_EQ(iRecorder.CountPrefix("Warning: service urn:kelvo-org:service:Meter:1"), 0u);
}

TEST_F(ProtocolTest, Resources)
{
    DviDevice& device = NewDevice("kelvo-resources", true);
    AddService(device, "kelvo.org", "Player", 1).AddProperty(new PropertyBool(new ParameterBool("On")));
    const struct
    {
        std::string iTail;
        uint32_t iAdapter;
        bool iWritten;
    } kCases[] = {
        {"device.xml", kLoopback, true},
        {"device.xml", Addr(192, 0, 2, 1), false}, // no entry for that adapter
        {"kelvo.org-Player-1/service.xml", kLoopback, true},
        {"kelvo.org-Player-2/service.xml", kLoopback, false},
        {"kelvo.org-Nope-1/service.xml", kLoopback, false},
        {"kelvo.org-Player-1/control", kLoopback, false},
        {"kelvo.org-Player-1", kLoopback, false},
        {"Device.xml", kLoopback, false},
        {"", kLoopback, false},
    };
    for (const auto& c : kCases) {
        // What is compared is whether something was written, not the content. The service was
        // added as version 1, so Player-2 must not match it.
        EXPECT_EQ(Get(device, c.iTail, c.iAdapter) != "(nothing)", c.iWritten) << c.iTail;
    }
    // None of the requests in the table may reach the resource manager, although the device has
    // one; its tails are those below "resource/".
    EXPECT_TRUE(iResourceManager.iTails.empty());
    EXPECT_EQ(Get(device, "resource/a/b.png"), "(nothing)"); // the stub writes nothing
    ASSERT_EQ(iResourceManager.iTails.size(), 1u);
    // The manager receives the tail with "resource/" taken off.
    EXPECT_EQ(iResourceManager.iTails[0], "a/b.png");
}

TEST_F(ProtocolTest, ResourceManagerUri)
{
    DviDevice& served = NewDevice("kelvo uri&", true);
    DviDevice& plain = NewDevice("kelvo-plain");
    // These adapters are made by hand rather than taken from the system, so the test drops the
    // references itself, under the same "test" name, at the end.
    NetworkAdapter* loopback = new NetworkAdapter(GetEnv(), kLoopback, Addr(255, 0, 0, 0), 0, 0, "lo", "test");
    NetworkAdapter* elsewhere =
        new NetworkAdapter(GetEnv(), Addr(192, 0, 2, 1), Addr(255, 255, 255, 0), 0, 0, "x0", "test");
    const std::string port = std::to_string(Stack().ServerUpnp().Port(kLoopback));
    Brh uri;
    served.GetResourceManagerUri(*loopback, uri);
    // The space in the UDN is escaped as %20 while the '&' stays as it is.
    EXPECT_EQ(Str(uri), "http://127.0.0.1:" + port + "/kelvo%20uri&/Upnp/resource/");
    Brh none;
    served.GetResourceManagerUri(*elsewhere, none);
    // An adapter the protocol has no entry for leaves the buffer empty, as does a device without a
    // resource manager below.
    EXPECT_EQ(none.Bytes(), 0u);
    plain.GetResourceManagerUri(*loopback, none);
    EXPECT_EQ(none.Bytes(), 0u);
    loopback->RemoveRef("test");
    elsewhere->RemoveRef("test");
}

// Adapter following, in a namespace of this test's own with a veth pair.
class ProtocolAdapterTest : public ProtocolTest
{
protected:
    // The network is isolated before the base SetUp, so that the stack starts in the new
    // namespace. A skip or failed assertion returns early, leaving the base not set up.
    void SetUp() override
    {
        if (!InPrivateNetns()) {
            GTEST_SKIP() << "needs the private network namespace of scripts/netns";
        }
        ASSERT_TRUE(IsolateNetwork());
        ProtocolTest::SetUp();
    }
    void ConfigureParams(InitParams& aParams) override { aParams.SetIncludeLoopbackNetworkAdapter(); }
    // Polls (bounded) until device.xml on that adapter is served or not.
    static bool AwaitServed(DviDevice& aDevice, uint32_t aAdapter, bool aServed)
    {
        // At most 200 polls 50 ms apart, about 10 seconds, since adapter changes reach the
        // protocol some time after the system call that caused them.
        for (uint32_t i = 0; i < 200; i++) {
            if ((Get(aDevice, "device.xml", aAdapter) != "(nothing)") == aServed) {
                return true;
            }
            Thread::Sleep(50);
        }
        return false;
    }
};

TEST_F(ProtocolAdapterTest, EntriesFollowAdapters)
{
    DviDevice& device = NewDevice("kelvo-adapters");
    DviProtocolUpnp& upnp = Upnp(device);
    EXPECT_EQ(upnp.AdapterCount(), 1u); // loopback
    const uint32_t first = Addr(192, 0, 2, 1);
    const uint32_t second = Addr(198, 51, 100, 1);
    VethPair veth("kvp0", "192.0.2.1/24");
    ASSERT_TRUE(veth.Ok());
    ASSERT_TRUE(AwaitServed(device, first, true));
    const std::string document = Get(device, "device.xml", first);
    EXPECT_NE(document.find("<UDN>uuid:kelvo-adapters</UDN>"), std::string::npos) << document;

    ASSERT_TRUE(veth.AddAddress("198.51.100.1/24"));
    ASSERT_TRUE(AwaitServed(device, second, true));
    // Loopback plus two addresses on one interface make three: entries go by address, not by
    // interface.
    EXPECT_EQ(upnp.AdapterCount(), 3u);

    ASSERT_TRUE(veth.RemoveAddress("192.0.2.1/24"));
    ASSERT_TRUE(AwaitServed(device, first, false));
    // Losing one address must not take down the entry of the other on the same interface.
    EXPECT_TRUE(AwaitServed(device, second, true));
    ASSERT_TRUE(veth.Remove());
    ASSERT_TRUE(AwaitServed(device, second, false));
    // The count returns to its starting value, so entries of departed adapters are removed and not
    // merely left unserved.
    EXPECT_EQ(upnp.AdapterCount(), 1u);
    EXPECT_NE(Get(device, "device.xml", kLoopback), "(nothing)");
}
