// The application's device lists (C, C++ and std::string faces) over real UPnP lists,
// finding devices of the library's own device stack on loopback, inside the private
// network namespace.

#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceC.h>
#include <Quintara/Net/ControlPoint/CpDeviceCore.h>
#include <Quintara/Net/Bindings/Cpp/ControlPoint/CpDeviceStd.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/UpnpDevices.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Upper bound in milliseconds for one wait. A wait returns as soon as its condition holds, so the
// ten seconds are spent by a failing wait alone.
const uint32_t kWaitMs = 10000;
// Text the recorder holds for an assertion raised in the C binding itself, as opposed to one
// raised in the list class beneath it.
const std::string kSite = "AssertionFailed Quintara/Net/Bindings/C/ControlPoint/CpDeviceC";

// What one list reported, "+udn name" and "-udn" in order, and the devices listed now
// ("udn name"), with bounded waits. A device that announces itself leaving while a list
// reads its first search answers may come, go and come back: tests wait for what is
// listed.
class Reports
{
public:
    // Device kelvo-a is recorded as the event "+kelvo-a name of kelvo-a" and listed under the key
    // "kelvo-a" with the value "name of kelvo-a".
    void Added(const std::string& aUdn, const std::string& aName) { Record("+" + aUdn + " " + aName, aUdn, aName); }
    void Removed(const std::string& aUdn) { Record("-" + aUdn, aUdn, ""); }
    // Compares the whole set, so a surplus device fails the wait just as a missing one does. An
    // empty set matches at once if nothing has been reported yet, so waiting for {} doesn't prove
    // that nothing will come.
    bool WaitForListed(const std::set<std::string>& aListed, uint32_t aTimeoutMs = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return ListedLocked() == aListed; });
    }
    // Satisfied by aCount events or more. A test that needs an exact number must check Events()
    // afterwards.
    bool WaitForCount(size_t aCount, uint32_t aTimeoutMs = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                 [&] { return iEvents.size() >= aCount; });
    }
    // Returns a copy taken under the lock, which a test can keep as a snapshot and compare with a
    // later one while callbacks still arrive.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iEvents;
    }
    // Read without the lock, so it must be set before the list that reports here is created.
    std::function<void()> iOnAdded; // runs after the record
private:
    // The first character of aEvent decides what happens to iListed. The lock covers the two
    // containers and is released before waiters are woken and iOnAdded runs, so the hook may block
    // or destroy a list without holding up a test that is waiting or reading events.
    void Record(const std::string& aEvent, const std::string& aUdn, const std::string& aName)
    {
        {
            std::lock_guard<std::mutex> lock(iLock);
            iEvents.push_back(aEvent);
            if (aEvent[0] == '+') {
                // A second add of the same udn replaces the name, so a device that is announced
                // twice is listed once but leaves two events.
                iListed[aUdn] = aName;
            }
            else {
                // Removing a udn that isn't listed changes nothing here, though the event is still
                // kept.
                iListed.erase(aUdn);
            }
        }
        iChanged.notify_all();
        if (aEvent[0] == '+' && iOnAdded) {
            iOnAdded();
        }
    }
    // The caller must hold iLock. Entries are joined as udn, space, name, the same form as kA and
    // kB.
    std::set<std::string> ListedLocked() const
    {
        std::set<std::string> listed;
        for (const auto& entry : iListed) {
            listed.insert(entry.first + " " + entry.second);
        }
        return listed;
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<std::string> iEvents;
    std::map<std::string, std::string> iListed;
};

// C callback; aPtr is the Reports given when the list was created. If the friendly name can't be
// read, the device is listed as "kelvo-a ?", which doesn't match kA, so the waiting test fails and
// shows why in its events.
void AddedC(void* aPtr, CpDeviceC aDevice)
{
    char* name = nullptr;
    std::string text = "?";
    if (CpDeviceCGetAttribute(aDevice, "Upnp.FriendlyName", &name) == 1) {
        text = name;
        // The attribute text is handed to the caller, who has to free it with the library's own
        // function once it is copied.
        KelvoFree(name);
    }
    // Added may destroy the list through iOnAdded. The udn is therefore turned into a string
    // argument before the call, and aDevice isn't touched after it.
    static_cast<Reports*>(aPtr)->Added(CpDeviceCUdn(aDevice), text);
}

void RemovedC(void* aPtr, CpDeviceC aDevice)
{
    static_cast<Reports*>(aPtr)->Removed(CpDeviceCUdn(aDevice));
}

// Gives the core lists member functions to bind to and turns buffers into strings. It keeps a
// reference, so the Reports must outlive the watcher, and the watcher must outlive the callbacks
// of its list.
class CoreWatcher
{
public:
    explicit CoreWatcher(Reports& aReports) : iReports(aReports) {}
    void Added(CpDevice& aDevice)
    {
        Brh name;
        std::string text = aDevice.GetAttribute("Upnp.FriendlyName", name) ? Text(name) : "?";
        iReports.Added(Text(aDevice.Udn()), text);
    }
    void Removed(CpDevice& aDevice) { iReports.Removed(Text(aDevice.Udn())); }
private:
    // Copies by the buffer's byte count and doesn't rely on a terminating zero.
    static std::string Text(const Brx& aBuf) { return std::string((const char*)aBuf.Ptr(), aBuf.Bytes()); }
private:
    Reports& iReports;
};

// The same adapter for the std::string face, with the same lifetime rule: Reports outlives
// watcher, watcher outlives the callbacks.
class StdWatcher
{
public:
    explicit StdWatcher(Reports& aReports) : iReports(aReports) {}
    void Added(CpDeviceCpp& aDevice)
    {
        std::string name;
        iReports.Added(aDevice.Udn(), aDevice.GetAttribute("Upnp.FriendlyName", name) ? name : "?");
    }
    void Removed(CpDeviceCpp& aDevice) { iReports.Removed(aDevice.Udn()); }
private:
    Reports& iReports;
};

// A library on loopback with both stacks, in a network namespace of the test's own,
// and two enabled kelvo devices:
//   "kelvo-a": kelvo.org Player 1 with service Alpha 1
//   "kelvo-b": kelvo.org Screen 2 with service Beta 2
class CpDeviceListsLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        // Port 1900 is shared by every test running beside this one.
        ASSERT_TRUE(IsolateNetwork());
        InitParams* params = LoopbackParams(iRecorder);
        params->SetMsearchTime(1);
        iEnv = &Library::Initialise(params);
        Library::StartCombined(Addr(127, 0, 0, 0));
        // Both stacks are checked here because NewDevice dereferences the device stack straight
        // afterwards.
        ASSERT_NE(nullptr, gCpStack);
        ASSERT_NE(nullptr, iEnv->DvStack());
        NewDevice("kelvo-a", "Player", "1", "Alpha", 1);
        NewDevice("kelvo-b", "Screen", "2", "Beta", 2);
        SetUnhandledExceptionHook(&iRecorder);
    }
    void TearDown() override
    {
        // The library is closed before the reports are counted, so its threads can no longer add
        // one during the comparison.
        CloseLibrary();
        EXPECT_EQ(iExpectedReports, iRecorder.FatalReports().size()) << iRecorder.LogText();
    }
    // Ends the stacks and their threads; a test whose callbacks use its own objects
    // calls it before they go.
    void CloseLibrary()
    {
        // Works when called twice: a test may close the library itself, and TearDown then finds
        // iEnv null and doesn't close it again. The hook is cleared first because it points at a
        // member of this fixture. The devices go before the library because they belong to its
        // device stack.
        SetUnhandledExceptionHook(nullptr);
        DestroyDevices(iDevices);
        if (iEnv != nullptr) {
            Library::Close();
            iEnv = nullptr;
        }
    }
    void NewDevice(const char* aUdn, const char* aType, const char* aVersion, const char* aService,
                   uint32_t aServiceVersion)
    {
        // The friendly name is built from the udn, "name of kelvo-a" for "kelvo-a", and kA and kB
        // rely on that form. The temporary string lives until the end of the whole statement,
        // SetEnabled included.
        NewUpnpDevice(iDevices, *iEnv->DvStack(), aUdn, aType, aVersion, (std::string("name of ") + aUdn).c_str(),
                      aService, aServiceVersion)
            .SetEnabled();
    }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    std::vector<DviDevice*> iDevices;
    // Fatal reports TearDown accepts. A test that provokes assertions on purpose sets this to
    // their number.
    size_t iExpectedReports = 0;
};

// Entries as ListedLocked builds them. They must change together with the name given in NewDevice.
const std::string kA = "kelvo-a name of kelvo-a";
const std::string kB = "kelvo-b name of kelvo-b";

} // namespace

// Six lists run side by side over the same two devices. The version asked for is a minimum: Screen
// 1 finds kelvo-b, which is a Screen 2, while Screen 3 finds nothing.
TEST_F(CpDeviceListsLoopback, EachCKindFindsItsDevicesWithTheirAttributes)
{
    // The lists hold the addresses of these objects as callback arguments, so they are declared
    // before the lists and outlive them.
    Reports all, root, uuid, deviceType, serviceType, noneOfThisVersion;
    struct Case
    {
        const char* iLabel;
        Reports& iReports;
        HandleCpDeviceList iList;
        std::set<std::string> iExpected;
    } const cases[] = {
        {"all", all, CpDeviceListCreateUpnpAll(&AddedC, &all, &RemovedC, &all), {kA, kB}},
        {"root", root, CpDeviceListCreateUpnpRoot(&AddedC, &root, &RemovedC, &root), {kA, kB}},
        {"uuid", uuid, CpDeviceListCreateUpnpUuid("kelvo-b", &AddedC, &uuid, &RemovedC, &uuid), {kB}},
        {"device type Screen 1",
         deviceType,
         CpDeviceListCreateUpnpDeviceType("kelvo.org", "Screen", 1, &AddedC, &deviceType, &RemovedC, &deviceType),
         {kB}},
        {"service type Alpha 1",
         serviceType,
         CpDeviceListCreateUpnpServiceType("kelvo.org", "Alpha", 1, &AddedC, &serviceType, &RemovedC,
                                           &serviceType),
         {kA}},
        {"device type Screen 3",
         noneOfThisVersion,
         CpDeviceListCreateUpnpDeviceType("kelvo.org", "Screen", 3, &AddedC, &noneOfThisVersion, &RemovedC,
                                          &noneOfThisVersion),
         {}},
    };
    for (const Case& c : cases) {
        ASSERT_NE(nullptr, c.iList) << c.iLabel;
    }
    // For Screen 3 the expected set is empty and this wait succeeds at once. What proves that case
    // is the check at the end that its list never reported an event.
    for (const Case& c : cases) {
        EXPECT_TRUE(c.iReports.WaitForListed(c.iExpected))
            << c.iLabel << ::testing::PrintToString(c.iReports.Events());
    }
    // Searches again while the devices are already listed; the list must still settle on the right
    // set once kelvo-b leaves.
    CpDeviceListRefresh(cases[0].iList);
    // The device leaving is reported by every list that held it.
    iDevices.back()->SetDisabled(Functor());
    // The last device created is kelvo-b, so "all" keeps kelvo-a.
    EXPECT_TRUE(all.WaitForListed({kA})) << ::testing::PrintToString(all.Events());
    // This list held kelvo-b alone and ends empty.
    EXPECT_TRUE(uuid.WaitForListed({})) << ::testing::PrintToString(uuid.Events());
    // The service type list is used for the snapshot because it still holds kelvo-a. A removal
    // reported on destruction would therefore show up as an extra event.
    const std::vector<std::string> before = serviceType.Events();
    for (const Case& c : cases) {
        CpDeviceListDestroy(c.iList);
    }
    // Destroying reports no removal.
    EXPECT_EQ(before, serviceType.Events());
    EXPECT_TRUE(noneOfThisVersion.Events().empty());
}

TEST_F(CpDeviceListsLoopback, CreatingACListWithoutACallbackOrTextIsReportedAndGivesNull)
{
    Reports reports;
    // Wrapped in lambdas so that the creates run one at a time in the loop below, and report i
    // belongs to create i.
    const std::function<HandleCpDeviceList()> kCreates[] = {
        [&] { return CpDeviceListCreateUpnpAll(nullptr, &reports, &RemovedC, &reports); },
        [&] { return CpDeviceListCreateUpnpRoot(&AddedC, &reports, nullptr, &reports); },
        [&] { return CpDeviceListCreateUpnpUuid(nullptr, &AddedC, &reports, &RemovedC, &reports); },
        [&] { return CpDeviceListCreateUpnpDeviceType(nullptr, "Screen", 1, &AddedC, &reports, &RemovedC, &reports); },
        [&] { return CpDeviceListCreateUpnpServiceType("kelvo.org", nullptr, 1, &AddedC, &reports, &RemovedC,
                                                       &reports); },
    };
    for (const auto& create : kCreates) {
        EXPECT_EQ(nullptr, create());
    }
    const std::vector<std::string> reported = iRecorder.Reports();
    // Stops the test on a mismatch, since the next lines index into the reports.
    ASSERT_EQ(std::size(kCreates), reported.size());
    // The empty functors are refused by the internal list.
    EXPECT_EQ("AssertionFailed Quintara/Net/ControlPoint/CpiDeviceList", reported[0]);
    // The first two cases lack a callback and are reported by the list class; the remaining three
    // lack a text and are reported by the C binding.
    EXPECT_EQ("AssertionFailed Quintara/Net/ControlPoint/CpiDeviceList", reported[1]);
    for (size_t i = 2; i < reported.size(); i++) {
        EXPECT_EQ(kSite, reported[i]);
    }
    // Tells TearDown that these five reports were provoked.
    iExpectedReports = std::size(kCreates);
}

TEST_F(CpDeviceListsLoopback, ClassListsFindTheirDevices)
{
    Reports coreAll, coreType, stdAll, stdService;
    // Bound by reference into the functors below, so the watchers have to exist until the lists
    // are deleted.
    CoreWatcher coreAllWatcher(coreAll), coreTypeWatcher(coreType);
    StdWatcher stdAllWatcher(stdAll), stdServiceWatcher(stdService);
    CpStack& stack = *iEnv->CpStack();
    CpDeviceList* lists[] = {
        new CpDeviceListUpnpAll(stack, MakeFunctorCpDevice(coreAllWatcher, &CoreWatcher::Added),
                                MakeFunctorCpDevice(coreAllWatcher, &CoreWatcher::Removed)),
        new CpDeviceListUpnpDeviceType(stack, Brn("kelvo.org"), Brn("Player"), 1,
                                       MakeFunctorCpDevice(coreTypeWatcher, &CoreWatcher::Added),
                                       MakeFunctorCpDevice(coreTypeWatcher, &CoreWatcher::Removed)),
    };
    // These constructors take no stack, unlike the core lists above.
    CpDeviceListCpp* stdLists[] = {
        new CpDeviceListCppUpnpAll(MakeFunctorCpDeviceCpp(stdAllWatcher, &StdWatcher::Added),
                                   MakeFunctorCpDeviceCpp(stdAllWatcher, &StdWatcher::Removed)),
        new CpDeviceListCppUpnpServiceType("kelvo.org", "Beta", 2,
                                           MakeFunctorCpDeviceCpp(stdServiceWatcher, &StdWatcher::Added),
                                           MakeFunctorCpDeviceCpp(stdServiceWatcher, &StdWatcher::Removed)),
    };
    EXPECT_TRUE(coreAll.WaitForListed({kA, kB})) << ::testing::PrintToString(coreAll.Events());
    EXPECT_TRUE(coreType.WaitForListed({kA})) << ::testing::PrintToString(coreType.Events());
    EXPECT_TRUE(stdAll.WaitForListed({kA, kB})) << ::testing::PrintToString(stdAll.Events());
    EXPECT_TRUE(stdService.WaitForListed({kB})) << ::testing::PrintToString(stdService.Events());
    // Taken while the lists still hold devices, so a removal reported on deletion would make the
    // comparison fail.
    const std::vector<std::string> coreBefore = coreAll.Events();
    const std::vector<std::string> stdBefore = stdAll.Events();
    for (CpDeviceList* list : lists) {
        delete list;
    }
    for (CpDeviceListCpp* list : stdLists) {
        delete list;
    }
    // Deleting reports no removal.
    EXPECT_EQ(coreBefore, coreAll.Events());
    EXPECT_EQ(stdBefore, stdAll.Events());
}

// A real list stops its discovery on the updater thread and is deleted after its last
// job; nothing of it is reported afterwards.
TEST_F(CpDeviceListsLoopback, EachFaceDestroysItsListFromItsOwnAddedCall)
{
    Reports cReports, coreReports, stdReports;
    HandleCpDeviceList cList = nullptr;
    CpDeviceList* coreList = nullptr;
    CpDeviceListCpp* stdList = nullptr;
    // The added calls wait until every list is stored.
    std::mutex hold;
    // Set before the list exists, because its first added call may come on another thread before
    // the create function has returned. Without the mutex the hook could then destroy a handle
    // that is still null.
    cReports.iOnAdded = [&] {
        std::lock_guard<std::mutex> _(hold);
        CpDeviceListDestroy(cList);
    };
    coreReports.iOnAdded = [&] {
        std::lock_guard<std::mutex> _(hold);
        delete coreList;
    };
    stdReports.iOnAdded = [&] {
        std::lock_guard<std::mutex> _(hold);
        delete stdList;
    };
    CoreWatcher coreWatcher(coreReports);
    StdWatcher stdWatcher(stdReports);
    {
        // Held until all three pointers are stored; a callback that arrives earlier waits in its
        // hook.
        std::lock_guard<std::mutex> _(hold);
        cList = CpDeviceListCreateUpnpRoot(&AddedC, &cReports, &RemovedC, &cReports);
        coreList = new CpDeviceListUpnpRoot(*iEnv->CpStack(), MakeFunctorCpDevice(coreWatcher, &CoreWatcher::Added),
                                            MakeFunctorCpDevice(coreWatcher, &CoreWatcher::Removed));
        stdList = new CpDeviceListCppUpnpRoot(MakeFunctorCpDeviceCpp(stdWatcher, &StdWatcher::Added),
                                              MakeFunctorCpDeviceCpp(stdWatcher, &StdWatcher::Removed));
    }
    ASSERT_NE(nullptr, cList);
    Reports* const all[] = {&cReports, &coreReports, &stdReports};
    for (Reports* reports : all) {
        // One added call shows that the hook was reached. It doesn't show that no second one
        // follows, which is what the pause and the exact count below are for.
        EXPECT_TRUE(reports->WaitForCount(1));
    }
    // Both devices answer each search: only the first is reported, the list being gone
    // with its first added call.
    Thread::Sleep(1500);
    for (Reports* reports : all) {
        // Either device may answer first, so the number of events is checked and not which device
        // it was.
        EXPECT_EQ(1u, reports->Events().size()) << ::testing::PrintToString(reports->Events());
    }
    // The lists deleted themselves: nothing else waits for a callback still returning.
    CloseLibrary();
}
