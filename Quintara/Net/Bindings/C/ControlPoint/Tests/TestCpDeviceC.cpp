/*
 * Drives the C functions for devices and device lists with handles that are really fake internal
 * objects, and checks return values, callbacks and releases. The fixture supplies an Env, a stack
 * and a recorder of reports, and iCounts tallies the devices released. A list queues its events to
 * the updater thread, where AddedC and RemovedC note them in a CEvents, so a test drains that
 * thread before it reads them. Tests that provoke misuse set iExpectedReports, which TearDown
 * compares with the reports recorded.
 */
#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceC.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Tests/CpiDeviceFakes.h>
#include <Quintara/Net/ControlPoint/Tests/FakeDeviceList.h>
#include <Quintara/Tests/EnvFixture.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The C face of devices and device lists over fake internal devices and lists; the
// creation of real lists runs in the network test beside this one.

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// The whole text a report must equal. It contains a source path without its extension, so moving
// that source means changing this string.
const std::string kSite = "AssertionFailed Quintara/Net/Bindings/C/ControlPoint/CpDeviceC";

// Misuse is reported to the fatal-error handler; each test says how many reports it makes.
class CpDeviceCTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iEnv = CreateRecordingEnv(iRecorder);
        iStack = new CpStack(*iEnv);
        SetUnhandledExceptionHook(&iRecorder);
    }
    void TearDown() override
    {
        SetUnhandledExceptionHook(nullptr);
        delete iStack;
        delete iEnv;
        // Leaves no global pointer to the deleted Env for the next test.
        gEnv = nullptr;
        EXPECT_EQ(iExpectedReports, iRecorder.FatalReports().size()) << iRecorder.LogText();
    }
    // The device comes with one reference, which the test either drops with RemoveRef or hands to
    // a list with Add.
    CpiDevice& NewDevice(const char* aUdn) { return FakeProtocol::Create(*iStack, aUdn, iCounts); }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    CpStack* iStack = nullptr;
    ProtocolCounts iCounts;
    // Left at 0, a single fatal report fails the test.
    size_t iExpectedReports = 0;
};

// C callbacks of a list, with the test's hook per call.
struct CEvents
{
    std::vector<std::string> iEvents;
    std::function<void(CpDeviceC)> iOnAdded;
    // Callbacks that ran on a thread other than the updater; they are counted here and checked by
    // the test at its end.
    uint32_t iMisplaced = 0;
};

// Notes an event as its sign and UDN, such as "+uuid:a", so that one comparison covers kind,
// device and order.
void RecordC(CEvents& aEvents, const char* aSign, CpDeviceC aDevice)
{
    if (Thread::CurrentThreadName() != Brn("DeviceListUpdater")) {
        aEvents.iMisplaced++;
    }
    aEvents.iEvents.push_back(std::string(aSign) + CpDeviceCUdn(aDevice));
}

// The event is recorded before the hook runs, because the hook may destroy the list that is
// calling.
void AddedC(void* aPtr, CpDeviceC aDevice)
{
    CEvents& events = *static_cast<CEvents*>(aPtr);
    RecordC(events, "+", aDevice);
    if (events.iOnAdded) {
        events.iOnAdded(aDevice);
    }
}

void RemovedC(void* aPtr, CpDeviceC aDevice)
{
    RecordC(*static_cast<CEvents*>(aPtr), "-", aDevice);
}

// A list handle as the creation functions make them: the internal list with the C
// callbacks as its own functors.
FakeDeviceList* NewCList(CpStack& aStack, CEvents& aEvents, FakeListProbe& aProbe)
{
    // aEvents is passed by address as the callbacks' user pointer, so it must outlive the list.
    FakeDeviceList* list = new FakeDeviceList(aStack, FunctorCpiDevice::FromC(&AddedC, &aEvents),
                                              FunctorCpiDevice::FromC(&RemovedC, &aEvents), aProbe);
    list->Start();
    return list;
}

} // namespace

// An empty UDN tells the two functions apart: the text form gives "", the byte form a null pointer
// with length 0.
TEST_F(CpDeviceCTest, UdnAsTextAndAsBytes)
{
    struct Case
    {
        const char* iUdn;
        const char* iText;
        bool iNullBytes;
    };
    const Case kCases[] = {
        {"uuid:a-1", "uuid:a-1", false},
        {"", "", true},
    };
    for (const Case& c : kCases) {
        CpiDevice& device = NewDevice(c.iUdn);
        EXPECT_STREQ(c.iText, CpDeviceCUdn(&device)) << c.iUdn;
        // Both outputs start with values no case expects, so a function that wrote nothing would
        // be noticed.
        const char* udn = "untouched";
        uint32_t len = 99;
        CpDeviceCGetUdn(&device, &udn, &len);
        if (c.iNullBytes) {
            EXPECT_EQ(nullptr, udn);
        }
        else {
            // Compares addresses, not texts: both functions must hand out the same memory.
            EXPECT_EQ(CpDeviceCUdn(&device), udn);
        }
        EXPECT_EQ(strlen(c.iText), len) << c.iUdn;
        device.RemoveRef();
    }
}

TEST_F(CpDeviceCTest, GetAttributeCopiesAKnownValueAndLeavesAnUnknownOneAlone)
{
    CpiDevice& device = NewDevice("uuid:a");
    char* value = nullptr;
    EXPECT_EQ(1u, CpDeviceCGetAttribute(&device, "Known", &value));
    ASSERT_NE(nullptr, value);
    EXPECT_STREQ("value", value);
    // The value is a copy in new memory, which the caller frees.
    KelvoFree(value);
    char sentinel[] = "sentinel";
    // Points at a local array, so the check below can tell that the pointer was not written; it
    // must not be freed.
    value = sentinel;
    EXPECT_EQ(0u, CpDeviceCGetAttribute(&device, "Unknown", &value));
    EXPECT_EQ(sentinel, value);
    device.RemoveRef();
}

// C and internal calls work on one count: creation makes it 1, CpDeviceCAddRef 2, RemoveRef 1 and
// CpDeviceCRemoveRef 0, which releases the device.
TEST_F(CpDeviceCTest, ReferencesAreTheInternalDevicesOwn)
{
    CpiDevice& device = NewDevice("uuid:a");
    CpDeviceCAddRef(&device);
    device.RemoveRef();
    EXPECT_EQ(0u, iCounts.NumReleased());
    CpDeviceCRemoveRef(&device);
    EXPECT_EQ(1u, iCounts.NumReleased());
}

TEST_F(CpDeviceCTest, MisuseIsReportedAndGivesTheFailureValue)
{
    CpiDevice& device = NewDevice("uuid:a");
    char* value = nullptr;
    const char* udn = "untouched";
    uint32_t len = 7;
    // Each entry must cause exactly one report, since the number of reports is compared with the
    // size of this array. The outputs are captured by reference and checked afterwards for being
    // untouched.
    const std::function<void()> kMisuses[] = {
        [&] { EXPECT_EQ(nullptr, CpDeviceCUdn(nullptr)); },
        [&] { CpDeviceCGetUdn(nullptr, &udn, &len); },
        [&] { CpDeviceCAddRef(nullptr); },
        [&] { CpDeviceCRemoveRef(nullptr); },
        [&] { EXPECT_EQ(0u, CpDeviceCGetAttribute(nullptr, "Known", &value)); },
        [&] { EXPECT_EQ(0u, CpDeviceCGetAttribute(&device, nullptr, &value)); },
        [&] { EXPECT_EQ(0u, CpDeviceCGetAttribute(&device, "Known", nullptr)); },
        [&] { CpDeviceListRefresh(nullptr); },
    };
    for (const auto& misuse : kMisuses) {
        misuse();
    }
    CpDeviceListDestroy(nullptr); // ignored, not misuse
    EXPECT_EQ(nullptr, value);
    EXPECT_STREQ("untouched", udn);
    EXPECT_EQ(7u, len);
    const std::vector<std::string> reports = iRecorder.Reports();
    EXPECT_EQ(std::size(kMisuses), reports.size());
    for (const std::string& report : reports) {
        EXPECT_EQ(kSite, report);
    }
    iExpectedReports = std::size(kMisuses);
    device.RemoveRef();
}

// Creating a list needs the library's control point stack.
TEST_F(CpDeviceCTest, CreatingAListBeforeTheControlPointStartsIsReportedAndGivesNull)
{
    // Guards the premise: the fixture's own stack is not the global one, so the creation functions
    // find none.
    ASSERT_EQ(nullptr, gCpStack);
    CEvents events;
    const std::function<HandleCpDeviceList()> kCreates[] = {
        [&] { return CpDeviceListCreateUpnpAll(&AddedC, &events, &RemovedC, &events); },
        [&] { return CpDeviceListCreateUpnpRoot(&AddedC, &events, &RemovedC, &events); },
        [&] { return CpDeviceListCreateUpnpUuid("a", &AddedC, &events, &RemovedC, &events); },
        [&] { return CpDeviceListCreateUpnpDeviceType("upnp.org", "MediaRenderer", 1, &AddedC, &events,
                                                      &RemovedC, &events); },
        [&] { return CpDeviceListCreateUpnpServiceType("upnp.org", "AVTransport", 1, &AddedC, &events,
                                                       &RemovedC, &events); },
    };
    for (const auto& create : kCreates) {
        EXPECT_EQ(nullptr, create());
    }
    const std::vector<std::string> reports = iRecorder.Reports();
    EXPECT_EQ(std::size(kCreates), reports.size());
    for (const std::string& report : reports) {
        EXPECT_EQ(kSite, report);
    }
    iExpectedReports = std::size(kCreates);
}

TEST_F(CpDeviceCTest, ListHandleReportsThroughTheCCallbacksAndRefreshes)
{
    CEvents events;
    FakeListProbe probe;
    FakeDeviceList* list = NewCList(*iStack, events, probe);
    CpDeviceListRefresh(list);
    EXPECT_EQ(1u, probe.iRefreshes.load());
    list->Add(NewDevice("uuid:a"));
    // Waits for "+uuid:a" to be delivered before the device is removed again.
    DrainUpdater(iStack->DeviceListUpdater());
    list->Remove(Brn("uuid:a"));
    list->Add(NewDevice("uuid:b"));
    DrainUpdater(iStack->DeviceListUpdater());
    EXPECT_EQ((std::vector<std::string>{"+uuid:a", "-uuid:a", "+uuid:b"}), events.iEvents);
    // The one release is uuid:a, whose removal was reported; uuid:b stays with the list until the
    // destruction below brings the count to 2.
    EXPECT_EQ(1u, iCounts.NumReleased());
    CpDeviceListDestroy(list);
    EXPECT_TRUE(probe.iDeleted);
    EXPECT_EQ(2u, iCounts.NumReleased());
    EXPECT_EQ(0u, events.iMisplaced);
}

// A handle kept with CpDeviceCAddRef outlives the list; destroying the list from its
// own callback returns at once and no callback follows.
TEST_F(CpDeviceCTest, DestroyFromTheListsOwnCallbackAndKeepTheDevice)
{
    CEvents events;
    FakeListProbe probe;
    FakeDeviceList* list = NewCList(*iStack, events, probe);
    list->Add(NewDevice("uuid:a"));
    DrainUpdater(iStack->DeviceListUpdater());
    CpDeviceC kept = nullptr;
    // Starts as true, so the test also fails if the hook never runs.
    bool deletedInCall = true;
    events.iOnAdded = [&](CpDeviceC aDevice) {
        // The reference is taken before the list is destroyed, so the device does not depend on
        // the one the list holds.
        CpDeviceCAddRef(aDevice);
        kept = aDevice;
        CpDeviceListDestroy(list);
        deletedInCall = probe.iDeleted.load();
    };
    {
        // A list still alive would report the removal queued behind the trigger.
        UpdaterGate gate(iStack->DeviceListUpdater());
        // The gate holds the updater back until the scope ends, so the removal is already queued
        // when the callback for uuid:b destroys the list. Without it the removal might be queued
        // too late to prove anything.
        list->Add(NewDevice("uuid:b"));
        list->Remove(Brn("uuid:a"));
    }
    DrainUpdater(iStack->DeviceListUpdater());
    EXPECT_FALSE(deletedInCall);
    // Destruction was only put off: once the updater has drained its queue, the list is gone.
    EXPECT_TRUE(probe.iDeleted);
    EXPECT_EQ((std::vector<std::string>{"+uuid:a", "+uuid:b"}), events.iEvents);
    // Only uuid:a has gone with the list, as the reference in kept still holds uuid:b.
    EXPECT_EQ(std::vector<std::string>{"uuid:a"}, iCounts.ReleasedUdns());
    ASSERT_NE(nullptr, kept);
    EXPECT_STREQ("uuid:b", CpDeviceCUdn(kept));
    CpDeviceCRemoveRef(kept);
    EXPECT_EQ(2u, iCounts.NumReleased());
}
