/*
 * Exercises a single CpiDevice with no list involved: its reference count, the calls it passes to
 * its protocol, its state flags and its entry in the live object dump. Each test gets its device
 * from NewDevice, owns the first reference and gives it back with RemoveRef; iCounts tells what
 * reached the fake protocol.
 */
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/Tests/CpiDeviceFakes.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

class CpiDeviceTest : public CpStackTest
{
};

TEST_F(CpiDeviceTest, LastRemoveRefReleasesTheProtocolThenDeletesTheDevice)
{
    CpiDevice& device = NewDevice("uuid:one");
    EXPECT_EQ(Brn("uuid:one"), device.Udn());
    EXPECT_EQ(iStack, &device.GetCpStack());
    EXPECT_NE(nullptr, device.OwnerData());
    // The count goes 1, 2, 3 and back to 2 and 1, so nothing may be released yet.
    device.AddRef();
    device.AddRef();
    device.RemoveRef();
    device.RemoveRef();
    EXPECT_EQ(0u, iCounts.NumReleased());
    // FakeProtocol::Release reads the device's UDN: ASan reports it if the device went first.
    device.RemoveRef();
    EXPECT_EQ(std::vector<std::string>{"uuid:one"}, iCounts.ReleasedUdns());
}

TEST_F(CpiDeviceTest, ConcurrentReferencesReleaseExactlyOnce)
{
    CpiDevice& device = NewDevice("uuid:shared");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // Taken on the thread's behalf and given back by its last line. Four threads raise the
        // count to 5, and after the joins just the test's own reference is left.
        device.AddRef();
        threads.emplace_back([&device] {
            for (int i = 0; i < 1000; i++) {
                device.AddRef();
                device.RemoveRef();
            }
            device.RemoveRef();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0u, iCounts.NumReleased());
    device.RemoveRef();
    EXPECT_EQ(1u, iCounts.NumReleased());
}

TEST_F(CpiDeviceTest, ForwardsEveryOperationToItsProtocol)
{
    CpiDevice& device = NewDevice("uuid:fwd");
    Brh value;
    EXPECT_TRUE(device.GetAttribute("Known", value));
    EXPECT_EQ(Brn("value"), Brn(value));
    EXPECT_FALSE(device.GetAttribute("Unknown", value));
    EXPECT_TRUE(device.DropsSubscriptionsOnSubnetChange());
    // The answer, 4, differs from the 3 passed in, so a device that merely returned its argument
    // would fail here.
    EXPECT_EQ(4u, device.ServiceVersion("upnp.org", "RenderingControl", 3));
    device.HandleRemovedBeforeReady();
    EXPECT_EQ(1u, iCounts.iRemovedBeforeReady.load());
    device.RemoveRef();
}

TEST_F(CpiDeviceTest, ReadyAndExpiredStartClear)
{
    CpiDevice& device = NewDevice("uuid:flags");
    EXPECT_FALSE(device.IsReady());
    EXPECT_FALSE(device.HasExpired());
    EXPECT_FALSE(device.AddedReported());
    device.MarkReady();
    device.SetExpired(true);
    EXPECT_TRUE(device.IsReady());
    EXPECT_TRUE(device.HasExpired());
    device.SetExpired(false);
    EXPECT_FALSE(device.HasExpired());
    device.RemoveRef();
}

TEST_F(CpiDeviceTest, IsListedAsLiveObjectWithItsUdnAndCount)
{
    CpiDevice& device = NewDevice("uuid:live");
    iEnv->PrintLiveObjects();
    const std::string log = iRecorder.LogText();
    EXPECT_NE(std::string::npos, log.find("  CpiDevice: addr=")) << log;
    // The count of 1 is the reference from NewDevice, so the dump must not show one taken for its
    // own use.
    EXPECT_NE(std::string::npos, log.find(", udn=uuid:live, refCount=1\n")) << log;
    device.RemoveRef();
}

} // namespace
