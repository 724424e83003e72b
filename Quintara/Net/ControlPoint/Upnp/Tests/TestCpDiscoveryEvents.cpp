// kelvo's control point against kelvo devices, both in this process on loopback: device
// lists of every kind find the right devices through searches and announcements, lose
// them once on byebye and on max-age expiry, Refresh drops the silent ones; a proxy over
// a found device subscribes, sees the initial event and each change, renews within a short
// granted duration and subscribes afresh once the device has restarted.

#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceUpnp.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/FakeSoapDevice.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/ListRecorder.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/UpnpDevices.h>

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/Device/DvProvider.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const uint32_t kLoopbackSubnet = 0x0000007f; // 127.0.0.0/8, network byte order
const uint32_t kFindMs = 15000;
const uint32_t kEventMs = 10000;
// Long enough for a stray second report to show.
const uint32_t kSettleMs = 1500;
// An enabled device first sends byebye messages, then its alives: a list that hears them
// reports the device gone and found again, rightly.
const uint32_t kAnnouncementsMs = 2500;

const char* const kUdnLamp = "kelvo-cp-lamp";
const char* const kUdnSpeaker = "kelvo-cp-speaker";
const char* const kUdnTuner = "kelvo-cp-tuner"; // embedded in the speaker
const char* const kUdnFake = "kelvo-cp-silent";

// The evented service of the test devices: Value (uint) and Name (string).
class CounterProvider : public DvProvider
{
public:
    CounterProvider(DviDevice& aDevice, uint32_t aValue)
        : DvProvider(aDevice, "kelvo.org", "Counter", 1)
    {
        iValue = new PropertyUint(new ParameterUint("Value", 0, UINT32_MAX, 1));
        iService->AddProperty(iValue);
        iName = new PropertyString(new ParameterString("Name"));
        iService->AddProperty(iName);
        SetPropertyUint(*iValue, aValue);
        SetPropertyString(*iName, Brn("counter"));
    }
    void SetValue(uint32_t aValue) { (void)SetPropertyUint(*iValue, aValue); }
    void SetName(const std::string& aName) { (void)SetPropertyString(*iName, B(aName)); }
private:
    PropertyUint* iValue;
    PropertyString* iName;
};

// The application's proxy for the Counter service.
class CounterProxy : public CpProxy
{
public:
    explicit CounterProxy(CpiDevice& aDevice)
        : CpProxy("kelvo-org", "Counter", 1, aDevice)
    {
        iValue = new PropertyUint("Value", MakeFunctor(*this, &CounterProxy::ValueChanged));
        AddProperty(iValue);
        iName = new PropertyString("Name", MakeFunctor(*this, &CounterProxy::NameChanged));
        AddProperty(iName);
        iInitial = MakeFunctor(*this, &CounterProxy::InitialEvent);
        SetPropertyInitialEvent(iInitial);
    }
    ~CounterProxy() override { DestroyService(); }
    bool WaitForValue(uint32_t aValue, uint32_t aTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] {
            for (uint32_t value : iValues) {
                if (value == aValue) {
                    return true;
                }
            }
            return false;
        });
    }
    bool WaitForName(const std::string& aName, uint32_t aTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return iLastName == aName; });
    }
    bool WaitForInitialEvents(uint32_t aCount, uint32_t aTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                 [&] { return iInitialEvents >= aCount; });
    }
    std::vector<uint32_t> Values()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iValues;
    }
    uint32_t InitialEvents()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iInitialEvents;
    }
private:
    void ValueChanged()
    {
        uint32_t value;
        {
            AutoMutex _(PropertyReadLock());
            value = iValue->Value();
        }
        std::lock_guard<std::mutex> _(iLock);
        iValues.push_back(value);
        iChanged.notify_all();
    }
    void NameChanged()
    {
        std::string name;
        {
            AutoMutex _(PropertyReadLock());
            name = Str(iName->Value());
        }
        std::lock_guard<std::mutex> _(iLock);
        iLastName = name;
        iChanged.notify_all();
    }
    void InitialEvent()
    {
        std::lock_guard<std::mutex> _(iLock);
        iInitialEvents++;
        iChanged.notify_all();
    }
private:
    PropertyUint* iValue;
    PropertyString* iName;
    Functor iInitial;
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<uint32_t> iValues;
    std::string iLastName;
    uint32_t iInitialEvents = 0;
};

// A combined stack on loopback; devices hosted by it, lists and proxies of its control point.
class CpDiscoveryEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        // No other test's announcements reach this one.
        ASSERT_TRUE(IsolateNetwork());
        SetAssertThrows(true);
        Prepare();
        if (HasFatalFailure()) {
            return;
        }
        InitParams* params = InitParams::Create();
        params->SetLogOutput(MakeFunctorMsg(iRecorder, &Recorder::LogOutput));
        params->SetFatalErrorHandler(MakeFunctorMsg(iRecorder, &Recorder::Fatal));
        params->SetDnsProbeHost("localhost");
        // A refresh takes four periods of 1.5 s.
        params->SetMsearchTime(1);
        params->SetTcpConnectTimeout(3000);
        params->SetInvocationTimeout(10000);
        ConfigureParams(*params);
        iEnv = &Library::Initialise(params);
        Library::StartCombined(Subnet());
        iStack = iEnv->CpStack();
        iDvStack = iEnv->DvStack();
        ASSERT_NE(nullptr, iStack);
        ASSERT_NE(nullptr, iDvStack);
    }
    void TearDown() override
    {
        iProxies.clear();
        for (CpiDeviceList* list : iLists) {
            list->Destroy();
        }
        iLists.clear();
        for (auto& recorder : iRecorders) {
            recorder->ReleaseAll();
        }
        iProviders.clear();
        DestroyDevices(iDevices);
        if (iEnv != nullptr) {
            Library::Close();
            iEnv = nullptr;
        }
        EXPECT_TRUE(iRecorder.FatalReports().empty()) << iRecorder.LogText();
        Finish();
    }
    // Before the library starts, and after it closed.
    virtual void Prepare() {}
    virtual void Finish() {}
    virtual void ConfigureParams(InitParams& aParams) { aParams.SetUseLoopbackNetworkAdapter(); }
    virtual uint32_t Subnet() const { return kLoopbackSubnet; }

    // Disabled, of type kelvo.org:aType:aVersion; enable it once its services are added.
    DviDevice& NewDevice(const char* aUdn, const char* aType, const char* aVersion)
    {
        DviDeviceStandard* device = new DviDeviceStandard(*iDvStack, Brn(aUdn));
        device->SetAttribute("Upnp.Domain", "kelvo.org");
        device->SetAttribute("Upnp.Type", aType);
        device->SetAttribute("Upnp.Version", aVersion);
        device->SetAttribute("Upnp.FriendlyName", aUdn);
        device->SetAttribute("Upnp.Manufacturer", "kelvo");
        device->SetAttribute("Upnp.ModelName", "test");
        iDevices.push_back(device);
        return *device;
    }
    CounterProvider& AddCounter(DviDevice& aDevice, uint32_t aValue)
    {
        iProviders.emplace_back(new CounterProvider(aDevice, aValue));
        return *iProviders.back();
    }
    // Destroys the provider first, as an application does.
    void DestroyDevice(DviDevice& aDevice, CounterProvider* aProvider)
    {
        for (auto it = iProviders.begin(); it != iProviders.end(); ++it) {
            if (it->get() == aProvider) {
                iProviders.erase(it);
                break;
            }
        }
        for (auto it = iDevices.begin(); it != iDevices.end(); ++it) {
            if (*it == &aDevice) {
                iDevices.erase(it);
                break;
            }
        }
        aDevice.Destroy();
    }
    // Started; destroyed at tear-down.
    template <typename List, typename... Args>
    ListRecorder& StartList(Args&&... aArgs)
    {
        iRecorders.emplace_back(new ListRecorder());
        ListRecorder& recorder = *iRecorders.back();
        List* list = new List(*iStack, std::forward<Args>(aArgs)..., recorder.Added(), recorder.Removed());
        iLists.push_back(list);
        list->Start();
        return recorder;
    }
    CpiDeviceList& LastList() { return *iLists.back(); }
    CounterProxy& NewProxy(CpiDevice& aDevice)
    {
        iProxies.emplace_back(new CounterProxy(aDevice));
        return *iProxies.back();
    }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    CpStack* iStack = nullptr;
    DvStack* iDvStack = nullptr;
    std::vector<DviDevice*> iDevices;
    std::vector<std::unique_ptr<CounterProvider>> iProviders;
    std::vector<std::unique_ptr<ListRecorder>> iRecorders;
    std::vector<CpiDeviceList*> iLists;
    std::vector<std::unique_ptr<CounterProxy>> iProxies;
};

// Lists

// A lamp (a root with the Counter service) and a speaker of version 2 with a tuner
// embedded in it (a Tuning service of its own).
class CpListKindsTest : public CpDiscoveryEventsTest
{
protected:
    void SetUp() override
    {
        CpDiscoveryEventsTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        DviDevice& lamp = NewDevice(kUdnLamp, "Lamp", "1");
        AddCounter(lamp, 0);
        DviDevice& speaker = NewDevice(kUdnSpeaker, "Speaker", "2");
        DviService* volume = new DviService(*iDvStack, "kelvo.org", "Volume", 1);
        speaker.AddService(volume);
        volume->RemoveRef();
        DviDevice& tuner = NewDevice(kUdnTuner, "Tuner", "1");
        DviService* tuning = new DviService(*iDvStack, "kelvo.org", "Tuning", 1);
        tuner.AddService(tuning);
        tuning->RemoveRef();
        speaker.AddDevice(&tuner);
        lamp.SetEnabled();
        speaker.SetEnabled();
        tuner.SetEnabled();
        Thread::Sleep(kAnnouncementsMs);
    }
};

TEST_F(CpListKindsTest, EachKindListsExactlyItsDevicesOnce)
{
    struct Case
    {
        const char* iLabel;
        ListRecorder* iRecorder;
        std::set<std::string> iExpected;
    };
    std::vector<Case> cases;
    cases.push_back({"all", &StartList<CpiDeviceListUpnpAll>(), {kUdnLamp, kUdnSpeaker, kUdnTuner}});
    cases.push_back({"root", &StartList<CpiDeviceListUpnpRoot>(), {kUdnLamp, kUdnSpeaker}});
    cases.push_back({"uuid of the speaker", &StartList<CpiDeviceListUpnpUuid>(Brn(kUdnSpeaker)), {kUdnSpeaker}});
    cases.push_back({"uuid of the embedded tuner", &StartList<CpiDeviceListUpnpUuid>(Brn(kUdnTuner)), {kUdnTuner}});
    cases.push_back({"device type Lamp:1", &StartList<CpiDeviceListUpnpDeviceType>(Brn("kelvo.org"), Brn("Lamp"), 1u),
                     {kUdnLamp}});
    // Version 2 answers a search for version 1.
    cases.push_back({"device type Speaker:1",
                     &StartList<CpiDeviceListUpnpDeviceType>(Brn("kelvo.org"), Brn("Speaker"), 1u), {kUdnSpeaker}});
    cases.push_back({"device type Speaker:3",
                     &StartList<CpiDeviceListUpnpDeviceType>(Brn("kelvo.org"), Brn("Speaker"), 3u), {}});
    cases.push_back({"service type Counter:1",
                     &StartList<CpiDeviceListUpnpServiceType>(Brn("kelvo.org"), Brn("Counter"), 1u), {kUdnLamp}});
    cases.push_back({"service type Tuning:1",
                     &StartList<CpiDeviceListUpnpServiceType>(Brn("kelvo.org"), Brn("Tuning"), 1u), {kUdnTuner}});
    cases.push_back({"service type of another domain",
                     &StartList<CpiDeviceListUpnpServiceType>(Brn("other.org"), Brn("Counter"), 1u), {}});
    for (const Case& c : cases) {
        EXPECT_TRUE(c.iRecorder->WaitForAdded(c.iExpected, kFindMs))
            << c.iLabel << ": found " << Join(c.iRecorder->AddedUdns()) << "\n" << iRecorder.LogText();
    }
    // The devices keep announcing meanwhile; none is reported twice, none by a list it
    // does not belong to.
    Thread::Sleep(kSettleMs);
    for (const Case& c : cases) {
        const std::multiset<std::string> expected(c.iExpected.begin(), c.iExpected.end());
        EXPECT_EQ(Join(expected), Join(c.iRecorder->AddedUdns()))
            << c.iLabel << "; removed meanwhile: " << Join(c.iRecorder->RemovedUdns()) << "\n" << iRecorder.LogText();
    }
}

class CpListLifeTest : public CpDiscoveryEventsTest
{
protected:
    void SetUp() override
    {
        CpDiscoveryEventsTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        iLamp = &NewDevice(kUdnLamp, "Lamp", "1");
        AddCounter(*iLamp, 0);
        iLamp->SetEnabled();
        Thread::Sleep(kAnnouncementsMs);
    }
    DviDevice* iLamp = nullptr;
};

TEST_F(CpListLifeTest, ByeByeRemovesOnceAndTheNextAliveAddsAgain)
{
    ListRecorder& root = StartList<CpiDeviceListUpnpRoot>();
    ListRecorder& type = StartList<CpiDeviceListUpnpDeviceType>(Brn("kelvo.org"), Brn("Lamp"), 1u);
    ASSERT_TRUE(root.WaitForAdded({kUdnLamp}, kFindMs)) << iRecorder.LogText();
    ASSERT_TRUE(type.WaitForAdded({kUdnLamp}, kFindMs)) << iRecorder.LogText();

    // Disabling sends the byebye messages: each list removes the lamp, once.
    std::mutex lock;
    std::condition_variable changed;
    bool disabled = false;
    std::function<void()> done = [&] {
        std::lock_guard<std::mutex> _(lock);
        disabled = true;
        changed.notify_all();
    };
    struct Done
    {
        std::function<void()>& iDone;
        void Run() { iDone(); }
    } completion{done};
    iLamp->SetDisabled(MakeFunctor(completion, &Done::Run));
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(changed.wait_for(l, std::chrono::milliseconds(kEventMs), [&] { return disabled; }));
    }
    EXPECT_TRUE(root.WaitForRemoved(kUdnLamp, 1, kEventMs)) << iRecorder.LogText();
    EXPECT_TRUE(type.WaitForRemoved(kUdnLamp, 1, kEventMs)) << iRecorder.LogText();
    Thread::Sleep(kSettleMs);
    EXPECT_EQ(1u, root.RemovedCount(kUdnLamp));
    EXPECT_EQ(1u, type.RemovedCount(kUdnLamp));
    EXPECT_EQ(1u, root.AddedCount(kUdnLamp));

    // Enabled again: found again (its start-up byebye may remove it once more meanwhile).
    iLamp->SetEnabled();
    EXPECT_TRUE(root.WaitForAddedCount(kUdnLamp, 2, kFindMs)) << iRecorder.LogText();
    EXPECT_TRUE(type.WaitForAddedCount(kUdnLamp, 2, kFindMs)) << iRecorder.LogText();
}

// A device written by hand: its description served by a scripted HTTP server, its alive
// sent once as a multicast NOTIFY; it never answers a search and never says byebye.
class SilentDevice
{
public:
    explicit SilentDevice(const std::string& aUdn = kUdnFake)
        : iUdn(aUdn)
    {
        const std::string xml =
            "<?xml version=\"1.0\"?>"
            "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
            "<specVersion><major>1</major><minor>0</minor></specVersion>"
            "<device><deviceType>urn:kelvo-org:device:Silent:1</deviceType>"
            "<friendlyName>silent</friendlyName><manufacturer>kelvo</manufacturer><modelName>test</modelName>"
            "<UDN>uuid:" + iUdn + "</UDN></device></root>";
        iServer.SetReply("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(xml.size())
                         + "\r\nConnection: close\r\n\r\n" + xml);
    }
    bool Ok() const { return iServer.Ok(); }
    std::string Location() const { return "http://127.0.0.1:" + std::to_string(iServer.Port()) + "/silent/desc.xml"; }
    // The root and the uuid alive, max-age sent as given so that hostile values can be
    // tried too.
    bool Announce(const std::string& aMaxAge)
    {
        return Send(aMaxAge, "upnp:rootdevice", "uuid:" + iUdn + "::upnp:rootdevice")
            && Send(aMaxAge, "uuid:" + iUdn, "uuid:" + iUdn);
    }
private:
    bool Send(const std::string& aMaxAge, const std::string& aNt, const std::string& aUsn)
    {
        const std::string message = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age="
                                  + aMaxAge + "\r\nLOCATION: " + Location() + "\r\nNT: " + aNt + "\r\n"
                                  + "NTS: ssdp:alive\r\nSERVER: Linux/1 UPnP/1.1 test/1\r\nUSN: " + aUsn
                                  + "\r\n\r\n";
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            return false;
        }
        in_addr interface;
        interface.s_addr = htonl(INADDR_LOOPBACK);
        (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof(interface));
        sockaddr_in group = {};
        group.sin_family = AF_INET;
        group.sin_port = htons(1900);
        group.sin_addr.s_addr = inet_addr("239.255.255.250");
        const ssize_t sent =
            sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof(group));
        close(fd);
        return sent == (ssize_t)message.size();
    }
private:
    std::string iUdn;
    FakeSoapDevice iServer;
};

TEST_F(CpListLifeTest, MaxAgeExpiryRemovesASilentDeviceOnce)
{
    SilentDevice silent;
    ASSERT_TRUE(silent.Ok());
    ListRecorder& list = StartList<CpiDeviceListUpnpRoot>();
    ASSERT_TRUE(list.WaitForAdded({kUdnLamp}, kFindMs)) << iRecorder.LogText();
    ASSERT_TRUE(silent.Announce("2"));
    ASSERT_TRUE(list.WaitForAdded({kUdnFake}, kFindMs)) << iRecorder.LogText();
    const auto added = std::chrono::steady_clock::now();
    ASSERT_TRUE(list.WaitForRemoved(kUdnFake, 1, kEventMs)) << iRecorder.LogText();
    const auto lifeMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - added).count();
    // Well short of two seconds would be a device dropped at once, not expired.
    EXPECT_GE(lifeMs, 1000) << "expired after " << lifeMs << " ms";
    Thread::Sleep(kSettleMs);
    EXPECT_EQ(1u, list.RemovedCount(kUdnFake));
    EXPECT_EQ(1u, list.AddedCount(kUdnFake));
    // The lamp keeps announcing and stays.
    EXPECT_EQ(0u, list.RemovedCount(kUdnLamp));
}

// A max-age whose milliseconds overflow 32 bits, or come to 2^31 ms or more, would
// look due at once: clamped, it keeps the device listed.
TEST_F(CpListLifeTest, HugeMaxAgeDoesNotExpireAtOnce)
{
    const char* const maxAges[] = {"4294967295", "2147484"};
    for (const char* maxAge : maxAges) {
        const std::string udn = std::string("kelvo-cp-long-") + maxAge;
        SilentDevice silent(udn);
        ASSERT_TRUE(silent.Ok());
        ListRecorder& list = StartList<CpiDeviceListUpnpUuid>(B(udn));
        ASSERT_TRUE(silent.Announce(maxAge));
        ASSERT_TRUE(list.WaitForAdded({udn}, kFindMs)) << maxAge << "\n" << iRecorder.LogText();
        EXPECT_FALSE(list.WaitForRemoved(udn, 1, 3000)) << "max-age " << maxAge << " expired at once";
    }
}

TEST_F(CpListLifeTest, RefreshDropsWhatNoLongerAnswersAndKeepsTheRest)
{
    SilentDevice silent;
    ASSERT_TRUE(silent.Ok());
    ListRecorder& list = StartList<CpiDeviceListUpnpAll>();
    ASSERT_TRUE(list.WaitForAdded({kUdnLamp}, kFindMs)) << iRecorder.LogText();
    // A long max-age: only the refresh can tell that it is gone.
    ASSERT_TRUE(silent.Announce("1800"));
    ASSERT_TRUE(list.WaitForAdded({kUdnFake}, kFindMs)) << iRecorder.LogText();
    LastList().Refresh();
    // Four search periods of 1.5 s, then the removal.
    EXPECT_TRUE(list.WaitForRemoved(kUdnFake, 1, kFindMs)) << iRecorder.LogText();
    Thread::Sleep(kSettleMs);
    EXPECT_EQ(1u, list.RemovedCount(kUdnFake));
    EXPECT_EQ(0u, list.RemovedCount(kUdnLamp)) << "a device that answers survives the refresh";
    EXPECT_EQ(1u, list.AddedCount(kUdnLamp)) << "seen during the refresh, not added again";
}

// Subscriptions

// Devices grant subscriptions of at most 3 s (and announce with that max-age), so that
// renewals come every 1.5 to 2.25 s.
class CpSubscriptionTest : public CpDiscoveryEventsTest
{
protected:
    static constexpr uint32_t kGrantedSecs = 3;
    void ConfigureParams(InitParams& aParams) override
    {
        CpDiscoveryEventsTest::ConfigureParams(aParams);
        aParams.SetDvMaxUpdateTime(kGrantedSecs);
        aParams.SetPendingSubscriptionTimeout(2000);
    }
    void SetUp() override
    {
        CpDiscoveryEventsTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        StartLamp(5);
        ListRecorder& list = StartList<CpiDeviceListUpnpUuid>(Brn(kUdnLamp));
        ASSERT_TRUE(list.WaitForAdded({kUdnLamp}, kFindMs)) << iRecorder.LogText();
        CpiDevice* device = list.Take(kUdnLamp);
        ASSERT_NE(nullptr, device);
        iProxy = &NewProxy(*device);
        // The proxy holds its own reference through its service.
        device->RemoveRef();
    }
    void StartLamp(uint32_t aValue)
    {
        iLamp = &NewDevice(kUdnLamp, "Lamp", "1");
        iCounter = &AddCounter(*iLamp, aValue);
        iLamp->SetEnabled();
    }
    DviDevice* iLamp = nullptr;
    CounterProvider* iCounter = nullptr;
    CounterProxy* iProxy = nullptr;
};

TEST_F(CpSubscriptionTest, InitialEventThenEveryChange)
{
    iProxy->Subscribe();
    ASSERT_TRUE(iProxy->WaitForInitialEvents(1, kEventMs)) << iRecorder.LogText();
    EXPECT_TRUE(iProxy->WaitForValue(5, kEventMs));
    EXPECT_TRUE(iProxy->WaitForName("counter", kEventMs));
    for (uint32_t value : {6u, 0u, 4294967295u, 7u}) {
        iCounter->SetValue(value);
        EXPECT_TRUE(iProxy->WaitForValue(value, kEventMs)) << value << "\n" << iRecorder.LogText();
    }
    // Markup in a value arrives as the text it was.
    iCounter->SetName("a <b> & \"c\"");
    EXPECT_TRUE(iProxy->WaitForName("a <b> & \"c\"", kEventMs));
    // Every change once, in order, after the initial value.
    const std::vector<uint32_t> expected = {5, 6, 0, 4294967295u, 7};
    EXPECT_EQ(expected, iProxy->Values());
    EXPECT_EQ(1u, iProxy->InitialEvents()) << iRecorder.LogText();
}

TEST_F(CpSubscriptionTest, EventsStillArriveAfterSeveralGrantedDurations)
{
    iProxy->Subscribe();
    ASSERT_TRUE(iProxy->WaitForInitialEvents(1, kEventMs)) << iRecorder.LogText();
    // Without renewals the device drops the subscription after 3 s and sends nothing more.
    for (uint32_t round = 1; round <= 3; round++) {
        Thread::Sleep(kGrantedSecs * 1000);
        iCounter->SetValue(100 + round);
        EXPECT_TRUE(iProxy->WaitForValue(100 + round, kEventMs)) << "round " << round << "\n" << iRecorder.LogText();
    }
    // Renewed, not subscribed afresh: the initial event came once.
    EXPECT_EQ(1u, iProxy->InitialEvents());
}

TEST_F(CpSubscriptionTest, SubscribesAfreshOnceTheDeviceRestarted)
{
    iProxy->Subscribe();
    ASSERT_TRUE(iProxy->WaitForInitialEvents(1, kEventMs)) << iRecorder.LogText();
    ASSERT_TRUE(iProxy->WaitForValue(5, kEventMs));
    // Same UDN, same server: the device knows nothing of the old subscription, so the
    // next renewal fails and the control point subscribes again.
    DestroyDevice(*iLamp, iCounter);
    StartLamp(50);
    EXPECT_TRUE(iProxy->WaitForValue(50, kEventMs + kGrantedSecs * 1000)) << iRecorder.LogText();
    iCounter->SetValue(51);
    EXPECT_TRUE(iProxy->WaitForValue(51, kEventMs)) << iRecorder.LogText();
}

TEST_F(CpSubscriptionTest, UnsubscribeEndsTheEvents)
{
    iProxy->Subscribe();
    ASSERT_TRUE(iProxy->WaitForInitialEvents(1, kEventMs)) << iRecorder.LogText();
    iCounter->SetValue(9);
    ASSERT_TRUE(iProxy->WaitForValue(9, kEventMs));
    iProxy->Unsubscribe();
    iCounter->SetValue(10);
    EXPECT_FALSE(iProxy->WaitForValue(10, kSettleMs));
    // And a new subscription starts with a fresh initial event.
    iProxy->Subscribe();
    EXPECT_TRUE(iProxy->WaitForInitialEvents(2, kEventMs)) << iRecorder.LogText();
    EXPECT_TRUE(iProxy->WaitForValue(10, kEventMs));
}

// Adapter changes

const char* const kVeth = "kcde";
const uint32_t kVethSubnet = Addr(10, 77, 1, 0);

// The stack on one end of a veth pair (no loopback); the adapter's address then changes
// within its subnet, as a new lease does.
class CpAdapterChangeTest : public CpDiscoveryEventsTest
{
protected:
    void Prepare() override
    {
        iLink.reset(new VethPair(kVeth, "10.77.1.1/24"));
        ASSERT_TRUE(iLink->Ok());
        ASSERT_TRUE(iLink->PromoteSecondaries());
    }
    void Finish() override { iLink.reset(); }
    void ConfigureParams(InitParams& /*aParams*/) override {}
    uint32_t Subnet() const override { return kVethSubnet; }
    static std::string Location(CpiDevice& aDevice)
    {
        Brh location;
        return aDevice.GetAttribute("Upnp.Location", location) ? Str(location) : std::string("(none)");
    }
    std::unique_ptr<VethPair> iLink;
};

TEST_F(CpAdapterChangeTest, ListsAndTheEventServerMoveToTheNewAddress)
{
    DviDevice& lamp = NewDevice(kUdnLamp, "Lamp", "1");
    CounterProvider& counter = AddCounter(lamp, 1);
    lamp.SetEnabled();
    Thread::Sleep(kAnnouncementsMs);
    ListRecorder& list = StartList<CpiDeviceListUpnpRoot>();
    ASSERT_TRUE(list.WaitForAdded({kUdnLamp}, kFindMs)) << iRecorder.LogText();
    CpiDevice* device = list.Take(kUdnLamp);
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(0u, Location(*device).find("http://10.77.1.1:")) << Location(*device);
    CounterProxy& proxy = NewProxy(*device);
    device->RemoveRef();
    proxy.Subscribe();
    ASSERT_TRUE(proxy.WaitForValue(1, kEventMs)) << iRecorder.LogText();

    // The new address first, so that the subnet never goes away.
    ASSERT_TRUE(iLink->AddAddress("10.77.1.5/24"));
    ASSERT_TRUE(iLink->RemoveAddress("10.77.1.1/24"));
    // Not left to the interface watcher's timing: the adapters are read again now.
    Library::RefreshNetworkAdapterList();
    // The device at the old address is gone; found again at the new one.
    EXPECT_TRUE(list.WaitForRemoved(kUdnLamp, 1, kFindMs)) << iRecorder.LogText();
    // A list started now must find it as well.
    ListRecorder& fresh = StartList<CpiDeviceListUpnpUuid>(Brn(kUdnLamp));
    EXPECT_TRUE(fresh.WaitForAdded({kUdnLamp}, kFindMs)) << iRecorder.LogText();
    ASSERT_TRUE(list.WaitForAddedCount(kUdnLamp, 2, kFindMs)) << iRecorder.LogText();
    CpiDevice* moved = list.Take(kUdnLamp);
    ASSERT_NE(nullptr, moved);
    EXPECT_EQ(0u, Location(*moved).find("http://10.77.1.5:")) << Location(*moved);
    // The old device object named the old address, so its proxy has nowhere to go; a
    // proxy on the device found again subscribes through the event server on the new
    // address.
    CounterProxy& movedProxy = NewProxy(*moved);
    moved->RemoveRef();
    movedProxy.Subscribe();
    counter.SetValue(2);
    EXPECT_TRUE(movedProxy.WaitForValue(2, kEventMs)) << iRecorder.LogText();
    EXPECT_FALSE(proxy.WaitForValue(2, 0));
}

} // namespace
