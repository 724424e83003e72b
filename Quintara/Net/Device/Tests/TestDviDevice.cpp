#include <Quintara/Net/Device/AttributeMap.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviDeviceMap.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestFakes.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Tests/HttpWire.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const char* const kDomain = "av.kelvo.example";

// A resource manager that records the tail and may hold the write until released.
class HoldingResourceManager : public IResourceManager
{
public:
    void WriteResource(const Brx& aUriTail, uint32_t /*aAdapter*/, const std::vector<char*>& /*aLanguageList*/,
                       IResourceWriter& aResourceWriter) override
    {
        {
            std::lock_guard<std::mutex> _(iLock);
            iTails.emplace_back(reinterpret_cast<const char*>(aUriTail.Ptr()), aUriTail.Bytes());
        }
        if (!iEnteredOnce.exchange(true)) {
            iEntered.set_value();
        }
        if (iHold) {
            iRelease.get_future().wait();
        }
        aResourceWriter.WriteResourceBegin(aUriTail.Bytes(), nullptr);
        aResourceWriter.WriteResource(aUriTail.Ptr(), aUriTail.Bytes());
        aResourceWriter.WriteResourceEnd();
    }
    std::vector<std::string> Tails()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iTails;
    }
    bool iHold = false;
    std::atomic<bool> iEnteredOnce{false};
    std::promise<void> iEntered;
    std::promise<void> iRelease;
private:
    std::mutex iLock;
    std::vector<std::string> iTails;
};

class DviDeviceTest : public DvStackTest
{
protected:
    // A device with one fake protocol "Fake", owned by the fixture until destroyed.
    DviDevice* NewDevice(const char* aUdn, bool aCompleteAtOnce = true, IResourceManager* aManager = nullptr)
    {
        DviDevice* device = (aManager == nullptr ? new DviDevice(Stack(), Brn(aUdn))
                                                 : new DviDevice(Stack(), Brn(aUdn), *aManager));
        iProtocol = new FakeProtocol("Fake", aCompleteAtOnce);
        device->AddProtocol(iProtocol);
        return device;
    }
    DviService* NewService(const char* aDomain, const char* aName, uint32_t aVersion)
    {
        return new DviService(Stack(), aDomain, aName, aVersion);
    }
    // What a session does for a request of aTail, on a thread of its own.
    std::thread WriteOnSession(const char* aTail, RecordingResourceWriter& aWriter)
    {
        return std::thread([this, aTail, &aWriter] {
            std::vector<char*> languages;
            Stack().DeviceMap().WriteResource(Brn(aTail), 0, languages, aWriter);
        });
    }
    static void Count(void* aCounter)
    {
        (*static_cast<std::atomic<uint32_t>*>(aCounter))++;
    }
protected:
    FakeProtocol* iProtocol = nullptr;
};

} // namespace

TEST_F(DviDeviceTest, ConfigIdGrowsOncePerEnableCycle)
{
    DviDevice* device = NewDevice("cfg");
    EXPECT_EQ(device->ConfigId(), 0u);
    device->SetAttribute("Fake.FriendlyName", "a");
    device->SetAttribute("Fake.FriendlyName", "b");
    device->SetAttribute("Fake.ModelName", "c");
    EXPECT_EQ(device->ConfigId(), 1u);
    device->SetEnabled();
    // Changed while enabled: the device goes through a disable and comes back.
    device->SetAttribute("Fake.FriendlyName", "d");
    EXPECT_EQ(device->ConfigId(), 2u);
    EXPECT_TRUE(device->Enabled());
    EXPECT_EQ(iProtocol->Disables(), 1u);
    EXPECT_EQ(iProtocol->Enables(), 2u);
    // A Test attribute reaches the protocol without a disable.
    device->SetAttribute("Fake.TestUpdate", "1");
    EXPECT_EQ(iProtocol->Disables(), 1u);
    const char* value = nullptr;
    device->GetAttribute("Fake.FriendlyName", &value);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "d");
    device->GetAttribute("NoDot", &value);
    EXPECT_EQ(value, nullptr);
    device->GetAttribute("Other.FriendlyName", &value);
    EXPECT_EQ(value, nullptr);
    device->Destroy();
}

TEST_F(DviDeviceTest, DeviceWithoutProtocolsDisablesAtOnce)
{
    DviDevice* device = new DviDevice(Stack(), Brn("bare"));
    device->SetEnabled();
    EXPECT_TRUE(device->Enabled());
    std::atomic<uint32_t> called{0};
    device->SetDisabled(MakeFunctorC(&DviDeviceTest::Count, &called));
    EXPECT_EQ(called.load(), 1u);
    EXPECT_EQ(device->State(), DviDevice::kStateDisabled);
    // Disabling a disabled device tells the caller at once as well.
    device->SetDisabled(MakeFunctorC(&DviDeviceTest::Count, &called));
    EXPECT_EQ(called.load(), 2u);
    device->Destroy();
}

namespace {

struct DisableOrder
{
    std::mutex iLock;
    std::vector<int> iOrder;
    DviDevice* iDevice = nullptr;
    bool iReenable = false;
};

void First(void* aPtr)
{
    DisableOrder* order = static_cast<DisableOrder*>(aPtr);
    std::lock_guard<std::mutex> _(order->iLock);
    order->iOrder.push_back(1);
}

void Second(void* aPtr)
{
    DisableOrder* order = static_cast<DisableOrder*>(aPtr);
    {
        std::lock_guard<std::mutex> _(order->iLock);
        order->iOrder.push_back(2);
    }
    // A completion may use the device again: no device lock is held here.
    if (order->iReenable) {
        order->iDevice->SetEnabled();
    }
}

} // namespace

TEST_F(DviDeviceTest, EveryCallerOfOnePendingDisableIsToldInOrder)
{
    DviDevice* device = NewDevice("pending", false);
    device->SetEnabled();
    DisableOrder order;
    order.iDevice = device;
    order.iReenable = true;
    device->SetDisabled(MakeFunctorC(&First, &order));
    EXPECT_EQ(device->State(), DviDevice::kStateDisablePending);
    device->SetDisabled(MakeFunctorC(&Second, &order));
    EXPECT_TRUE(order.iOrder.empty());
    EXPECT_EQ(iProtocol->Disables(), 1u);
    ASSERT_TRUE(iProtocol->CompleteDisable());
    EXPECT_EQ(order.iOrder, (std::vector<int>{1, 2}));
    EXPECT_TRUE(device->Enabled());
    EXPECT_FALSE(iProtocol->CompleteDisable());
    // Destroy disables once more and waits for the completion from another thread.
    std::thread completer([this] {
        while (!iProtocol->CompleteDisable()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    device->Destroy();
    completer.join();
}

TEST_F(DviDeviceTest, EnableDuringPendingDisableWaitsForIt)
{
    DviDevice* device = NewDevice("reenable", false);
    device->SetEnabled();
    device->SetDisabled(Functor());
    auto enabled = std::async(std::launch::async, [device] { device->SetEnabled(); });
    EXPECT_EQ(enabled.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_TRUE(iProtocol->CompleteDisable());
    enabled.get();
    EXPECT_TRUE(device->Enabled());
    EXPECT_EQ(iProtocol->Enables(), 2u);
    std::thread completer([this] {
        while (!iProtocol->CompleteDisable()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    device->Destroy();
    completer.join();
}

TEST_F(DviDeviceTest, EnablingAnEnabledDeviceAsserts)
{
    DviDevice* device = NewDevice("twice");
    device->SetEnabled();
    EXPECT_THROW(device->SetEnabled(), AssertionFailed);
    device->Destroy();
}

TEST_F(DviDeviceTest, ServiceReferenceMatchesTypeAndIdFromTheRight)
{
    DviDevice* device = NewDevice("services");
    DviService* plain = NewService("upnp.org", "ContentDirectory", 2);
    DviService* dashed = NewService("my-av.kelvo.example", "Render-Control", 3);
    device->AddService(plain);
    device->AddService(dashed);
    plain->RemoveRef();
    dashed->RemoveRef();

    struct Case
    {
        const char* iDomain;
        const char* iName;
        uint32_t iVersion;
        DviService* iExpected;
    };
    const Case types[] = {
        {"upnp.org", "ContentDirectory", 1, plain},
        {"upnp.org", "ContentDirectory", 2, plain},
        {"upnp.org", "ContentDirectory", 3, nullptr},
        {"schemas-upnp-org", "ContentDirectory", 1, plain}, // the domain compares in URN form
        {"upnp.org", "ContentDirector", 1, nullptr},
        {"my-av.kelvo.example", "Render-Control", 3, dashed},
    };
    for (const Case& c : types) {
        ServiceType type(c.iDomain, c.iName, c.iVersion);
        DviService* found = device->ServiceReference(type);
        EXPECT_EQ(found, c.iExpected) << c.iDomain << " " << c.iName << " " << c.iVersion;
        AutoServiceRef _(found);
    }

    struct IdCase
    {
        const char* iId;
        DviService* iExpected;
    };
    const IdCase ids[] = {
        {"upnp.org-ContentDirectory-1", plain},
        {"upnp.org-ContentDirectory-2", plain},
        {"upnp.org-ContentDirectory-3", nullptr},
        {"my-av.kelvo.example-Render-Control-3", dashed},
        {"my-av.kelvo.example-Render-Control-1", dashed},
        {"my-av.kelvo.example-Render-Control-4", nullptr},
        {"my-av.kelvo.example-Render-Control-x", nullptr},
        {"my-av.kelvo.example-Render-Control-", nullptr},
        {"my-av.kelvo.example-Render-Control-99999999999", nullptr},
        {"my-av.kelvo.example-Render-3", nullptr},
        {"ContentDirectory", nullptr},
        {"", nullptr},
    };
    for (const IdCase& c : ids) {
        DviService* found = device->ServiceReference(Brn(c.iId));
        EXPECT_EQ(found, c.iExpected) << c.iId;
        AutoServiceRef _(found);
    }
    device->Destroy();
}

TEST_F(DviDeviceTest, DuplicateServiceTypeInOneTreeAsserts)
{
    DviDevice* root = NewDevice("root-dup");
    DviDevice* child = new DviDevice(Stack(), Brn("child-dup"));
    root->AddDevice(child);
    DviService* first = NewService(kDomain, "Volume", 1);
    DviService* second = NewService(kDomain, "Volume", 1);
    root->AddService(first);
    EXPECT_THROW(child->AddService(second), AssertionFailed);
    first->RemoveRef();
    second->RemoveRef();
    child->Destroy();
    root->Destroy();
}

TEST_F(DviDeviceTest, ResourceTailsRouteOnlyWhenSafe)
{
    HoldingResourceManager manager;
    DviDevice* device = NewDevice("res", true, &manager);
    DviDevice* bare = new DviDevice(Stack(), Brn("res-bare"));
    DviDevice* off = NewDevice("res-off");
    device->SetEnabled();
    bare->SetEnabled();
    DviDeviceMap& map = Stack().DeviceMap();
    std::vector<char*> languages;

    struct Case
    {
        std::string iTail;
        bool iWritten;
        const char* iBody;
    };
    const Case cases[] = {
        {"/res/resource/a/b.png", true, "a/b.png"},
        {"/res/Fake/device.xml", true, "device.xml"},
        {"res/resource/x", true, "x"},
        {"/res/Other/device.xml", false, ""},
        {"/res-bare/resource/a/b.png", false, ""}, // no resource manager
        {"/res-off/Fake/device.xml", false, ""},   // not enabled
        {"/nobody/resource/a", false, ""},
        {"//resource/a", false, ""},
        {"", false, ""},
        {"/res/resource/../secret", false, ""},
        {"/res/resource/a/..", false, ""},
        {"/res/../res/resource/a", false, ""},
        {std::string("/res/resource/a\0b", 17), false, ""},
        {"/res/resource/a..b", true, "a..b"},
    };
    for (const Case& c : cases) {
        RecordingResourceWriter writer;
        map.WriteResource(Brn(reinterpret_cast<const uint8_t*>(c.iTail.data()), (uint32_t)c.iTail.size()), 0,
                          languages, writer);
        if (c.iWritten) {
            EXPECT_EQ(writer.Body(), c.iBody) << c.iTail;
            EXPECT_EQ(writer.EndCount(), 1u) << c.iTail;
        }
        else {
            EXPECT_TRUE(writer.Untouched()) << c.iTail;
        }
    }
    off->Destroy();
    bare->Destroy();
    device->Destroy();
}

TEST_F(DviDeviceTest, FindGivesOnlyEnabledDevicesAndCopyMapGivesAll)
{
    DviDevice* device = NewDevice("find");
    DviDeviceMap& map = Stack().DeviceMap();
    EXPECT_EQ(map.Find(Brn("find")), nullptr);
    device->SetEnabled();
    DviDevice* found = map.Find(Brn("find"));
    EXPECT_EQ(found, device);
    AutoDeviceRef ref(found);
    EXPECT_EQ(map.Find(Brn("other")), nullptr);
    DviDeviceMap::Map copy;
    map.CopyMap(copy);
    EXPECT_EQ(copy.size(), 1u);
    DviDeviceMap::ClearMap(copy);
    EXPECT_TRUE(copy.empty());
    device->SetDisabled(Functor());
    EXPECT_EQ(map.Find(Brn("find")), nullptr);
    device->Destroy();
}

TEST_F(DviDeviceTest, DuplicateUdnKeepsTheFirstDevice)
{
    DviDevice* first = NewDevice("same");
    DviDevice* second = new DviDevice(Stack(), Brn("same"));
    first->SetEnabled();
    second->SetEnabled();
    DviDevice* found = Stack().DeviceMap().Find(Brn("same"));
    EXPECT_EQ(found, first);
    {
        AutoDeviceRef _(found);
    }
    // Destroying the second must not take the first's entry with it.
    second->Destroy();
    found = Stack().DeviceMap().Find(Brn("same"));
    EXPECT_EQ(found, first);
    {
        AutoDeviceRef _(found);
    }
    first->Destroy();
    EXPECT_EQ(Stack().DeviceMap().Find(Brn("same")), nullptr);
}

TEST_F(DviDeviceTest, DestroyWaitsForAWriteInFlight)
{
    HoldingResourceManager manager;
    manager.iHold = true;
    DviDevice* device = NewDevice("slow", true, &manager);
    std::atomic<bool> protocolDeleted{false};
    iProtocol->iDeleted = &protocolDeleted;
    device->SetEnabled();
    RecordingResourceWriter writer;
    std::thread session = WriteOnSession("/slow/resource/big.bin", writer);
    manager.iEntered.get_future().wait();
    auto destroyed = std::async(std::launch::async, [device] { device->Destroy(); });
    // Disabled, but the write still runs: neither the protocols nor the device may go.
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_FALSE(protocolDeleted.load());
    manager.iRelease.set_value();
    destroyed.get();
    session.join();
    EXPECT_TRUE(protocolDeleted.load());
    EXPECT_EQ(writer.Body(), "big.bin");
}

TEST_F(DviDeviceTest, EmbeddedDevicesAreHeldAndEnabledOnTheirOwn)
{
    DviDevice* root = NewDevice("root");
    FakeProtocol* rootProtocol = iProtocol;
    DviDevice* child = NewDevice("child");
    FakeProtocol* childProtocol = iProtocol;
    root->AddDevice(child);
    EXPECT_EQ(root->DeviceCount(), 1u);
    EXPECT_EQ(&root->Device(0), child);
    EXPECT_EQ(&child->Root(), root);
    EXPECT_FALSE(child->IsRoot());
    EXPECT_THROW(child->AddDevice(root), AssertionFailed); // a cycle
    EXPECT_THROW(root->AddDevice(root), AssertionFailed);
    root->SetEnabled();
    EXPECT_FALSE(child->Enabled());
    EXPECT_EQ(childProtocol->Enables(), 0u);
    child->SetEnabled();
    root->SetDisabled(Functor());
    EXPECT_TRUE(child->Enabled());
    EXPECT_EQ(rootProtocol->Disables(), 1u);
    EXPECT_EQ(childProtocol->Disables(), 0u);
    root->SetEnabled();
    DviDevice* late = new DviDevice(Stack(), Brn("late"));
    EXPECT_THROW(root->AddDevice(late), AssertionFailed);
    late->Destroy();
    // The parent's cascade runs the child's steps; the binding's Destroy then only
    // drops the creator's reference.
    root->Destroy();
    EXPECT_TRUE(child->IsDestroyed());
    child->Destroy();
}

TEST_F(DviDeviceTest, SidsAreRandomVersion4Uuids)
{
    DviDevice* device = NewDevice("sid");
    std::set<std::string> seen;
    for (int i = 0; i < 50; i++) {
        Brh sid;
        device->CreateSid(sid);
        std::string text(reinterpret_cast<const char*>(sid.Ptr()), sid.Bytes());
        ASSERT_EQ(text.size(), 36u) << text;
        for (size_t j = 0; j < text.size(); j++) {
            if (j == 8 || j == 13 || j == 18 || j == 23) {
                EXPECT_EQ(text[j], '-') << text;
            }
            else {
                EXPECT_NE(std::string("0123456789abcdef").find(text[j]), std::string::npos) << text;
            }
        }
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    device->Destroy();
}

TEST_F(DviDeviceTest, UriBaseEscapesTheUdn)
{
    DviDevice* device = NewDevice("a b");
    Bwh uri;
    device->GetUriBase(uri, 0x0100007f, 55178, *iProtocol);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(uri.Ptr()), uri.Bytes()),
              "http://127.0.0.1:55178/a%20b/Fake/");
    device->Destroy();
}

TEST(AttributeMapTest, ReplacedValuesStayReadable)
{
    AttributeMap map;
    EXPECT_EQ(map.Get("Upnp.FriendlyName"), nullptr);
    map.Set("Upnp.FriendlyName", "first");
    const char* old = map.Get("Upnp.FriendlyName");
    map.Set("Upnp.FriendlyName", "second");
    EXPECT_STREQ(old, "first"); // still valid storage
    EXPECT_STREQ(map.Get("Upnp.FriendlyName"), "second");
    map.Set("Upnp.Manufacturer", "m");
    EXPECT_STREQ(map.Get("Upnp.Manufacturer"), "m");
    EXPECT_STREQ(map.Get("Upnp.FriendlyName"), "second");
}

TEST_F(DviDeviceTest, StandardDeviceServesItsDescriptionThroughTheMap)
{
    DviDevice* device = new DviDeviceStandard(Stack(), Brn("std-device"));
    ASSERT_EQ(device->ProtocolCount(), 1u);
    EXPECT_EQ(device->Protocol(0).ProtocolName(), Brn("Upnp"));
    device->SetAttribute("Upnp.Domain", kDomain);
    device->SetAttribute("Upnp.Type", "Renderer");
    device->SetAttribute("Upnp.Version", "1");
    device->SetAttribute("Upnp.FriendlyName", "Kitchen & Hall");
    device->SetEnabled();
    RecordingResourceWriter writer;
    std::vector<char*> languages;
    Stack().DeviceMap().WriteResource(Brn("/std-device/Upnp/device.xml"), 0x0100007f, languages, writer);
    EXPECT_EQ(writer.EndCount(), 1u);
    EXPECT_EQ(writer.MimeType(), "text/xml");
    EXPECT_NE(writer.Body().find("std-device"), std::string::npos);
    // Reconfigured while enabled: disabled (byebye) and enabled again.
    device->SetAttribute("Upnp.FriendlyName", "Study");
    EXPECT_TRUE(device->Enabled());
    device->Destroy();
}

namespace {

// Passes each write to the "Fake" protocol of every embedded device, as a root's
// description takes in the parts of its embedded devices.
class RelayProtocol : public FakeProtocol
{
public:
    explicit RelayProtocol(DviDevice& aDevice) : FakeProtocol("Fake", true), iDevice(aDevice) {}
    void WriteResource(const Brx& /*aUriTail*/, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                       IResourceWriter& aResourceWriter) override
    {
        const uint32_t count = iDevice.DeviceCount();
        for (uint32_t i = 0; i < count; i++) {
            iDevice.Device(i).WriteResource(Brn("Fake/part"), aAdapter, aLanguageList, aResourceWriter);
        }
    }
private:
    DviDevice& iDevice;
};

// Holds each write until released.
class HoldingProtocol : public FakeProtocol
{
public:
    HoldingProtocol() : FakeProtocol("Fake", true) {}
    void WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                       IResourceWriter& aResourceWriter) override
    {
        iEntered.set_value();
        iRelease.get_future().wait();
        FakeProtocol::WriteResource(aUriTail, aAdapter, aLanguageList, aResourceWriter);
    }
    std::promise<void> iEntered;
    std::promise<void> iRelease;
};

} // namespace

TEST_F(DviDeviceTest, EmbeddedDeviceStaysWholeWhileItsParentWrites)
{
    DviDevice* root = new DviDevice(Stack(), Brn("relay-root"));
    root->AddProtocol(new RelayProtocol(*root));
    DviDevice* child = new DviDevice(Stack(), Brn("relay-child"));
    HoldingProtocol* held = new HoldingProtocol();
    std::atomic<bool> deleted{false};
    held->iDeleted = &deleted;
    child->AddProtocol(held);
    DviService* service = NewService(kDomain, "Part", 1);
    child->AddService(service);
    root->AddDevice(child);
    root->SetEnabled();
    child->SetEnabled();
    RecordingResourceWriter writer;
    std::thread session = WriteOnSession("/relay-root/Fake/device.xml", writer);
    held->iEntered.get_future().wait();
    // The write is counted on the root alone, yet it reads the child's protocol and
    // services: destroying the child must leave them in place.
    child->Destroy();
    EXPECT_TRUE(child->IsDestroyed());
    EXPECT_FALSE(deleted.load());
    ASSERT_EQ(root->DeviceCount(), 1u);
    EXPECT_EQ(root->Device(0).ServiceCount(), 1u);
    EXPECT_EQ(Stack().DeviceMap().Find(Brn("relay-child")), nullptr);
    held->iRelease.set_value();
    session.join();
    EXPECT_EQ(writer.Body(), "part");
    // The root tears the whole tree down.
    root->Destroy();
    EXPECT_TRUE(deleted.load());
    service->RemoveRef();
}

TEST_F(DviDeviceTest, ParentDestroyWaitsForTheChildsOwnDestroy)
{
    DviDevice* root = NewDevice("pair-root");
    HoldingResourceManager manager;
    manager.iHold = true;
    DviDevice* child = NewDevice("pair-child", true, &manager);
    std::atomic<bool> deleted{false};
    iProtocol->iDeleted = &deleted;
    root->AddDevice(child);
    root->SetEnabled();
    child->SetEnabled();
    RecordingResourceWriter writer;
    std::thread session = WriteOnSession("/pair-child/resource/slow", writer);
    manager.iEntered.get_future().wait();
    // The child's own Destroy starts first and waits for its write; the parent's cascade
    // then meets a destroy in progress and must not tear the child down under it.
    auto childDestroyed = std::async(std::launch::async, [child] { child->Destroy(); });
    EXPECT_TRUE(WaitFor([child] { return child->IsDestroyed(); }, 20000));
    auto rootDestroyed = std::async(std::launch::async, [root] { root->Destroy(); });
    EXPECT_EQ(rootDestroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_FALSE(deleted.load());
    manager.iRelease.set_value();
    childDestroyed.get();
    rootDestroyed.get();
    session.join();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(writer.Body(), "slow");
}
