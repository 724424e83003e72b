// The application's device bindings: the Brx and std flavours over the internal device,
// resources served over HTTP through them, and destruction while a resource is being
// written (also through the C handles, which C programs cannot drive from two threads).

#include <Quintara/Net/Device/DvDevice.h>
#include <Quintara/Net/Device/DvDeviceStd.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceCPrivate.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/Tests/DvTestFakes.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Tests/HttpWire.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const uint32_t kLoopback = 0x0100007f; // 127.0.0.1, network byte order

// A gate a resource write waits at, so a test can hold a write in flight.
class Gate
{
public:
    void Enter()
    {
        std::unique_lock<std::mutex> lock(iLock);
        iEntered = true;
        iChanged.notify_all();
        iChanged.wait_for(lock, std::chrono::seconds(20), [&] { return iOpen; });
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::seconds(20), [&] { return iEntered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> _(iLock);
        iOpen = true;
        iChanged.notify_all();
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    bool iEntered = false;
    bool iOpen = false;
};

// Serves "index.html"; records the tail and languages of each call; "slow" waits at the
// gate between its first and second write; after the last write it sets iFinished.
class StdResources : public IResourceManagerStd
{
public:
    void WriteResource(const std::string& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                       IResourceWriter& aWriter) override
    {
        {
            std::lock_guard<std::mutex> _(iLock);
            iTails.push_back(aUriTail);
            iAdapter = aAdapter;
            iLanguages.clear();
            for (char* language : aLanguageList) {
                iLanguages.emplace_back(language);
            }
        }
        if (aUriTail == "index.html") {
            const std::string body = "<html>kelvo</html>";
            aWriter.WriteResourceBegin((uint32_t)body.size(), "text/html");
            aWriter.WriteResource(reinterpret_cast<const uint8_t*>(body.data()), (uint32_t)body.size());
            aWriter.WriteResourceEnd();
        }
        else if (aUriTail == "slow") {
            aWriter.WriteResourceBegin(4, "text/plain");
            aWriter.WriteResource(reinterpret_cast<const uint8_t*>("ab"), 2);
            iGate.Enter();
            try {
                aWriter.WriteResource(reinterpret_cast<const uint8_t*>("cd"), 2);
                aWriter.WriteResourceEnd();
            }
            catch (WriterError&) {
            }
            iFinished.store(true);
        }
    }
    std::vector<std::string> Tails()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iTails;
    }
    std::vector<std::string> Languages()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iLanguages;
    }
    uint32_t Adapter()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iAdapter;
    }
    Gate iGate;
    std::atomic<bool> iFinished{false};
private:
    std::mutex iLock;
    std::vector<std::string> iTails;
    std::vector<std::string> iLanguages;
    uint32_t iAdapter = 0;
};

// The resource URI's port, or 0 when the URI is not "http://127.0.0.1:<port>/<udn>/Upnp/resource/".
uint32_t PortOf(const std::string& aUri, const std::string& aUdn)
{
    const std::string prefix = "http://127.0.0.1:";
    const std::string suffix = "/" + aUdn + "/Upnp/resource/";
    if (aUri.compare(0, prefix.size(), prefix) != 0 || aUri.size() <= prefix.size() + suffix.size()
        || aUri.compare(aUri.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return 0;
    }
    return (uint32_t)std::stoul(aUri.substr(prefix.size(), aUri.size() - prefix.size() - suffix.size()));
}

std::string Get(Env& aEnv, uint32_t aPort, const std::string& aPath, const std::string& aExtraHeaders = "")
{
    const std::string request = "GET " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(aPort)
                              + "\r\nConnection: close\r\n" + aExtraHeaders + "\r\n";
    return Exchange(aEnv, kLoopback, aPort, request).iBytes;
}

class DvDeviceBindings : public DvStackTest
{
protected:
    void SetUp() override
    {
        DvStackTest::SetUp();
        iSubnets = Library::CreateSubnetList();
        ASSERT_FALSE(iSubnets->empty());
        iAdapter = (*iSubnets)[0];
    }
    void TearDown() override
    {
        if (iSubnets != nullptr) {
            Library::DestroySubnetList(iSubnets);
        }
        DvStackTest::TearDown();
    }
    std::vector<NetworkAdapter*>* iSubnets = nullptr;
    NetworkAdapter* iAdapter = nullptr;
};

// What a standard device needs before it may be enabled.
template <class TDevice>
void Describe(TDevice& aDevice)
{
    aDevice.SetAttribute("Upnp.Domain", "kelvo.example");
    aDevice.SetAttribute("Upnp.Type", "Test");
    aDevice.SetAttribute("Upnp.Version", "1");
}

void Describe(DvDeviceC aDevice)
{
    DvDeviceSetAttribute(aDevice, "Upnp.Domain", "kelvo.example");
    DvDeviceSetAttribute(aDevice, "Upnp.Type", "Test");
    DvDeviceSetAttribute(aDevice, "Upnp.Version", "1");
}

void Count(void* aPtr)
{
    static_cast<std::atomic<uint32_t>*>(aPtr)->fetch_add(1);
}

} // namespace

TEST_F(DvDeviceBindings, BrxFlavourForwardsToTheDevice)
{
    DvDevice plain(Stack(), Brn("kelvo-plain"));
    EXPECT_TRUE(Brn("kelvo-plain") == plain.Udn());
    EXPECT_TRUE(plain.Device().Udn() == plain.Udn());
    EXPECT_EQ(0u, plain.Device().ProtocolCount());

    DvDeviceStandard standard(Stack(), Brn("kelvo-standard"));
    EXPECT_GT(standard.Device().ProtocolCount(), 0u);
    const char* value = "untouched";
    standard.GetAttribute("Upnp.FriendlyName", &value);
    EXPECT_EQ(nullptr, value);
    standard.SetAttribute("Upnp.FriendlyName", "Kitchen & Hall");
    standard.GetAttribute("Upnp.FriendlyName", &value);
    ASSERT_NE(nullptr, value);
    EXPECT_STREQ("Kitchen & Hall", value);

    Describe(standard);
    EXPECT_FALSE(standard.Enabled());
    standard.SetEnabled();
    EXPECT_TRUE(standard.Enabled());
    std::atomic<uint32_t> disabled{0};
    standard.SetDisabled(MakeFunctorC(&Count, &disabled));
    for (int i = 0; i < 200 && disabled.load() == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(1u, disabled.load());
    EXPECT_FALSE(standard.Enabled());
    // Without a resource manager there is no resource URI, enabled or not.
    standard.SetEnabled();
    Brh uri;
    standard.GetResourceManagerUri(*iAdapter, uri);
    EXPECT_EQ(0u, uri.Bytes());
}

TEST_F(DvDeviceBindings, StdFlavourServesResourcesOverHttp)
{
    StdResources resources;
    DvDeviceStdStandard device("kelvo-std", resources);
    EXPECT_EQ("kelvo-std", device.Udn());
    Describe(device);
    device.SetAttribute("Upnp.Domain", std::string("kelvo.example"));
    std::string value = "unset";
    device.GetAttribute("Upnp.Missing", value);
    EXPECT_EQ("unset", value);
    device.GetAttribute("Upnp.Domain", value);
    EXPECT_EQ("kelvo.example", value);
    device.SetEnabled();

    std::string uri;
    device.GetResourceManagerUri(*iAdapter, uri);
    const uint32_t port = PortOf(uri, "kelvo-std");
    ASSERT_NE(0u, port) << uri;

    HttpReply reply = ParseReply(Get(GetEnv(), port, "/kelvo-std/Upnp/resource/index.html",
                                     "Accept-Language: fr;q=0.5, en-GB\r\n"));
    ASSERT_TRUE(reply.iValid);
    EXPECT_EQ(200u, reply.iStatus);
    EXPECT_EQ("text/html", reply.Header("Content-Type").substr(0, 9));
    EXPECT_EQ("<html>kelvo</html>", reply.iBody);
    EXPECT_EQ(std::vector<std::string>{"index.html"}, resources.Tails());
    EXPECT_EQ(kLoopback, resources.Adapter());
    EXPECT_EQ((std::vector<std::string>{"en-GB", "fr"}), resources.Languages());

    // A tail the manager leaves unwritten is not found.
    reply = ParseReply(Get(GetEnv(), port, "/kelvo-std/Upnp/resource/absent"));
    EXPECT_EQ(404u, reply.iStatus);

    // Without a resource manager, and on the plain flavour, there is no resource URI.
    DvDeviceStdStandard bare("kelvo-std-bare");
    Describe(bare);
    bare.SetEnabled();
    bare.GetResourceManagerUri(*iAdapter, uri);
    EXPECT_EQ("", uri);
}

TEST_F(DvDeviceBindings, EmbeddedDevicesSurviveEitherDestructionOrder)
{
    for (bool parentFirst : {true, false}) {
        SCOPED_TRACE(parentFirst ? "parent first" : "child first");
        // Deleted through the base class, with the resource adapter the derived one owns.
        StdResources resources;
        DvDeviceStd* parent = new DvDeviceStdStandard("kelvo-root", resources);
        DvDeviceStd* child = new DvDeviceStdStandard("kelvo-embedded");
        Describe(*parent);
        Describe(*child);
        parent->AddDevice(*child);
        ASSERT_EQ(1u, parent->Device().DeviceCount());
        EXPECT_EQ(&child->Device(), &parent->Device().Device(0));
        parent->SetEnabled();
        child->SetEnabled();
        if (parentFirst) {
            delete parent;
            delete child;
        }
        else {
            delete child;
            delete parent;
        }
    }
}

// Destroying a device while a session writes one of its resources waits for the write
// to finish, so the resource manager may go as soon as the destroy returns.
TEST_F(DvDeviceBindings, StdDestroyWaitsForAWriteInFlight)
{
    auto resources = std::make_unique<StdResources>();
    auto* device = new DvDeviceStdStandard("kelvo-inflight", *resources);
    Describe(*device);
    device->SetEnabled();
    std::string uri;
    device->GetResourceManagerUri(*iAdapter, uri);
    const uint32_t port = PortOf(uri, "kelvo-inflight");
    ASSERT_NE(0u, port) << uri;

    auto get = std::async(std::launch::async, [&] { return Get(GetEnv(), port, "/kelvo-inflight/Upnp/resource/slow"); });
    ASSERT_TRUE(resources->iGate.WaitEntered());
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        delete device;
        destroyed.store(true);
    });
    // The destroy cannot complete while the write is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(destroyed.load());
    resources->iGate.Open();
    destroyer.join();
    EXPECT_TRUE(resources->iFinished.load());
    resources.reset();
    (void)get.get();
}

namespace {

struct CResource
{
    Gate iGate;
    std::atomic<bool> iFinished{false};
    std::atomic<int32_t> iLastWrite{0};
};

int32_t SlowCallback(void* aPtr, const char* aUriTail, uint32_t /*aAdapter*/, DvResourceLanguageListC /*aLanguages*/,
                     void* aWriterData, DvCallbackWriteResourceBegin aBegin, DvCallbackWriteResource aWrite,
                     DvCallbackWriteResourceEnd aEnd)
{
    CResource* resource = static_cast<CResource*>(aPtr);
    if (std::string(aUriTail) != "slow") {
        return 0;
    }
    if (aBegin(aWriterData, 4, "text/plain") != 0 || aWrite(aWriterData, reinterpret_cast<const uint8_t*>("ab"), 2) != 0) {
        return 1;
    }
    resource->iGate.Enter();
    int32_t result = aWrite(aWriterData, reinterpret_cast<const uint8_t*>("cd"), 2);
    if (result == 0) {
        result = aEnd(aWriterData);
    }
    resource->iLastWrite.store(result);
    resource->iFinished.store(true);
    return result == 0 ? 0 : 1;
}

} // namespace

TEST_F(DvDeviceBindings, CDestroyWaitsForAWriteInFlight)
{
    auto resource = std::make_unique<CResource>();
    DvDeviceC device = DvDeviceStandardCreate("kelvo-c-inflight", &SlowCallback, resource.get());
    ASSERT_NE(nullptr, device);
    Describe(device);
    DvDeviceSetEnabled(device);
    char* uri = DvDeviceStandardResourceManagerUri(device, iAdapter);
    ASSERT_NE(nullptr, uri);
    const uint32_t port = PortOf(uri, "kelvo-c-inflight");
    free(uri);
    ASSERT_NE(0u, port);

    auto get = std::async(std::launch::async, [&] { return Get(GetEnv(), port, "/kelvo-c-inflight/Upnp/resource/slow"); });
    ASSERT_TRUE(resource->iGate.WaitEntered());
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        DvDeviceDestroy(device);
        destroyed.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(destroyed.load());
    resource->iGate.Open();
    destroyer.join();
    EXPECT_TRUE(resource->iFinished.load());
    resource.reset();
    const HttpReply reply = ParseReply(get.get());
    // Whatever the session made of the race, it never claimed the whole body.
    if (reply.iValid && reply.iStatus == 200) {
        EXPECT_TRUE(reply.iBody == "abcd" || reply.iBody.size() < 4);
    }
}

namespace {

// Destroys the C device it was given from inside an action of that device.
class SelfDestroyer
{
public:
    explicit SelfDestroyer(DvDeviceC aDevice) : iDevice(aDevice) {}
    void Invoke(IDviInvocation& /*aInvocation*/) { DvDeviceDestroy(iDevice); }
private:
    DvDeviceC iDevice;
};

} // namespace

// It would wait for its own invocation: refused with a log line, the device left intact.
TEST_F(DvDeviceBindings, CDestroyFromOwnActionIsRefused)
{
    DvDeviceC device = DvDeviceCreate("kelvo-c-self");
    ASSERT_NE(nullptr, device);
    DviDevice& inner = DviDeviceC::FromHandle(device).Device().Device();
    DviService* service = new DviService(Stack(), "kelvo.example", "Self", 1);
    SelfDestroyer destroyer(device);
    service->AddAction(new Action("Destroy"), MakeFunctorDviInvocation(destroyer, &SelfDestroyer::Invoke));
    inner.AddService(service);
    DvDeviceSetEnabled(device);
    FakeInvocation invocation;
    std::thread session([&] {
        try {
            service->InvokeDirect(invocation, Brn("Destroy"));
        }
        catch (InvocationError&) {
        }
    });
    session.join();
    EXPECT_NE(std::string::npos, iRecorder.LogText().find("DvDeviceDestroy of device kelvo-c-self"));
    EXPECT_EQ(1u, DvDeviceEnabled(device));
    EXPECT_STREQ("kelvo-c-self", DvDeviceUdn(device));
    service->RemoveRef();
    DvDeviceDestroy(device);
}

// Before the device stack runs, the std flavour raises and the C API reports and
// returns null, rather than dereferencing a missing stack.
TEST(DvDeviceBeforeStart, CreationFailsCleanly)
{
    SetAssertThrows(true);
    ASSERT_EQ(nullptr, gEnv);
    EXPECT_THROW(DvDeviceStd("kelvo-early"), AssertionFailed);
    EXPECT_THROW(DvDeviceStdStandard("kelvo-early"), AssertionFailed);
    StdResources resources;
    EXPECT_THROW(DvDeviceStdStandard("kelvo-early", resources), AssertionFailed);

    Recorder recorder;
    Env* env = &Library::Initialise(LoopbackParams(recorder));
    ASSERT_NE(nullptr, env);
    EXPECT_THROW(DvDeviceStd("kelvo-early"), AssertionFailed);
    EXPECT_EQ(nullptr, DvDeviceCreate("kelvo-early"));
    EXPECT_EQ(nullptr, DvDeviceStandardCreateNoResources("kelvo-early"));
    Library::Close();
}
