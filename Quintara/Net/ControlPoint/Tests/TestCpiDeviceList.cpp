/*
 * Drives a CpiDeviceList through adding, removing, refreshing and destroying devices, and checks
 * what it reports, on which thread, and how often devices are released. Reports reach ListEvents
 * from jobs on the updater thread, so tests call Drain before reading events, or hold an
 * UpdaterGate to queue several jobs before the first one runs. The list takes over the reference
 * of a device passed to Add, and iCounts shows when it is given back. A list is ended with
 * Destroy, which waits for its queued jobs unless it is called on the updater thread.
 */
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceListUpdater.h>
#include <Quintara/Net/ControlPoint/Tests/CpiDeviceFakes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

std::string Str(const Brx& aBuf)
{
    // Built from pointer and length, so the buffer needs no terminating zero.
    return std::string(reinterpret_cast<const char*>(aBuf.Ptr()), aBuf.Bytes());
}

class TestList;

// What a list reported, and whether each report came on the updater thread with no
// lock of that list held.
class ListEvents
{
public:
    void Added(CpiDevice& aDevice) { Record("+", aDevice, iOnAdded); }
    void Removed(CpiDevice& aDevice) { Record("-", aDevice, iOnRemoved); }
    // Returns a copy made under iLock, so the test thread can compare it while the updater thread
    // appends.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iEvents;
    }
    std::vector<CpiDevice*> Devices()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iDevices;
    }
    uint32_t Misplaced() const { return iMisplaced.load(); }
    // Set by the TestList constructor; a report that comes while it is null counts as misplaced.
    TestList* iList = nullptr;
    // Both hooks run on the reporting thread, after the event is stored and with iLock free, so a
    // hook may throw or destroy the list. They are read without a lock: set them before adding a
    // device.
    std::function<void(CpiDevice&)> iOnAdded;
    std::function<void(CpiDevice&)> iOnRemoved;
private:
    void Record(const char* aSign, CpiDevice& aDevice, const std::function<void(CpiDevice&)>& aHook);
private:
    std::mutex iLock;
    std::vector<std::string> iEvents;
    // Addresses for identity checks, with no reference held: a device may be gone by the time its
    // pointer is compared.
    std::vector<CpiDevice*> iDevices;
    std::atomic<uint32_t> iMisplaced{0};
};

class TestList : public CpiDeviceList
{
public:
    // The functors are bound to aEvents and the destructor writes to aDeleted, so both must
    // outlive the list. An aEvents object serves one list, as it has a single iList.
    TestList(CpStack& aStack, ListEvents& aEvents, std::atomic<bool>* aDeleted = nullptr)
        : CpiDeviceList(aStack, FunctorCpiDevice::FromMember(aEvents, &ListEvents::Added),
                        FunctorCpiDevice::FromMember(aEvents, &ListEvents::Removed))
        , iDeleted(aDeleted)
    {
        aEvents.iList = this;
    }
    void Start() override { SetActive(true); }
    // A UDN outside the set is ready at once. Tests fill the set before Add and leave the entry in
    // place even when they call MarkDeviceReady later.
    bool IsDeviceReady(CpiDevice& aDevice) override { return iAwaitingDescription.count(Str(aDevice.Udn())) == 0; }
    // UDNs that are not ready when added (a derived list fetching their description).
    std::set<std::string> iAwaitingDescription;
    // Counts StopDiscovery calls. Read inside a callback, it shows that Destroy stops the list at
    // once even when the deletion has to wait.
    std::atomic<uint32_t> iStops{0};

    // True if the UDN is listed and, when aDevice is given, if it is that very object and not
    // another with the same UDN.
    bool Lists(const char* aUdn, CpiDevice* aDevice = nullptr)
    {
        CpiDevice* found;
        {
            // The lock covers the lookup only, so a release set off by RemoveRef below does not
            // run under it.
            AutoMutex _(iLock);
            found = FindDevice(Brn(aUdn));
        }
        if (found == nullptr) {
            return false;
        }
        // Gives back the reference that came with the lookup. From here on found is just an
        // address to compare, not a device to use.
        found->RemoveRef();
        return aDevice == nullptr || found == aDevice;
    }
    // Fails on a relock if the caller holds the list lock.
    void ProbeLock() { Remove(Brn("uuid:absent")); }
protected:
    // Protected, so a test can't delete the list itself and has to go through Destroy. The flag
    // tells it when the deletion really happened.
    ~TestList() override
    {
        if (iDeleted != nullptr) {
            *iDeleted = true;
        }
    }
    void StopDiscovery() override { iStops++; }
private:
    std::atomic<bool>* iDeleted;
};

void ListEvents::Record(const char* aSign, CpiDevice& aDevice, const std::function<void(CpiDevice&)>& aHook)
{
    if (Thread::CurrentThreadName() != Brn("DeviceListUpdater") || iList == nullptr) {
        iMisplaced++;
    }
    else {
        // Made from within the report, so it tries the list lock at the moment the list calls out.
        // It comes before iLock is taken, so the two locks are never nested here.
        iList->ProbeLock();
    }
    {
        // Stored before the hook runs, so a report whose hook throws is still recorded. The block
        // ends first because iLock must not be held while foreign code runs.
        std::lock_guard<std::mutex> lock(iLock);
        iEvents.push_back(aSign + Str(aDevice.Udn()));
        iDevices.push_back(&aDevice);
    }
    if (aHook) {
        aHook(aDevice);
    }
}

class CpiDeviceListTest : public CpStackTest
{
protected:
    void SetUp() override
    {
        CpStackTest::SetUp();
        iList = new TestList(*iStack, iEvents, &iDeleted);
        iList->Start();
    }
    void TearDown() override
    {
        // Null when the test destroyed the list itself, which keeps it from being destroyed twice.
        if (iList != nullptr) {
            iList->Destroy();
        }
        // Read after Destroy has waited for the list's jobs, so no later report can change the
        // count.
        EXPECT_EQ(0u, iEvents.Misplaced());
        CpStackTest::TearDown();
    }
    void Drain() { DrainUpdater(Updater()); }
    typedef std::vector<std::string> Strings;
protected:
    ListEvents iEvents;
    TestList* iList = nullptr;
    std::atomic<bool> iDeleted{false};
};

TEST_F(CpiDeviceListTest, AddedDeviceIsReportedAndItsRemovalToo)
{
    CpiDevice& device = NewDevice("uuid:a");
    iList->Add(device);
    Drain();
    EXPECT_EQ(Strings{"+uuid:a"}, iEvents.Events());
    EXPECT_TRUE(device.AddedReported());
    iList->Remove(Brn("uuid:a"));
    Drain();
    EXPECT_EQ((Strings{"+uuid:a", "-uuid:a"}), iEvents.Events());
    EXPECT_FALSE(iList->Lists("uuid:a"));
    // The list's reference went right after the removed callback.
    EXPECT_EQ(Strings{"uuid:a"}, iCounts.ReleasedUdns());
}

TEST_F(CpiDeviceListTest, DuplicateUdnKeepsTheFirstDevice)
{
    CpiDevice& first = NewDevice("uuid:a");
    iList->Add(first);
    iList->Add(NewDevice("uuid:a"));
    EXPECT_EQ(1u, iCounts.NumReleased()); // the newcomer, at once
    Drain();
    EXPECT_EQ(Strings{"+uuid:a"}, iEvents.Events());
    // Both devices have the same UDN, so only the pointer tells which one was reported.
    EXPECT_EQ(std::vector<CpiDevice*>{&first}, iEvents.Devices());
    EXPECT_TRUE(iList->Lists("uuid:a", &first));
}

struct RejectCase
{
    const char* iLabel;
    bool iStarted;
    bool iExpired;
};

// Built on CpStackTest because CpiDeviceListTest starts its list in SetUp, and one case needs a
// list that was not started.
class CpiDeviceListRejectTest : public CpStackTest, public ::testing::WithParamInterface<RejectCase>
{
};

TEST_P(CpiDeviceListRejectTest, AddReleasesTheDeviceAndReportsNothing)
{
    ListEvents events;
    TestList* list = new TestList(*iStack, events);
    if (GetParam().iStarted) {
        list->Start();
    }
    CpiDevice& device = NewDevice("uuid:a");
    device.SetExpired(GetParam().iExpired);
    list->Add(device);
    // Checked ahead of the drain: the reference must be gone when Add returns, without waiting for
    // the updater.
    EXPECT_EQ(1u, iCounts.NumReleased());
    DrainUpdater(Updater());
    EXPECT_TRUE(events.Events().empty());
    EXPECT_FALSE(list->Lists("uuid:a"));
    list->Destroy();
}

// Each case has a single reason for refusal: the expired device goes to a started list, and the
// list that was not started gets a device that has not expired.
const RejectCase kRejectCases[] = {
    {"ListNotStarted", false, false},
    {"DeviceExpired", true, true},
};

// The label becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CpiDeviceListRejectTest, ::testing::ValuesIn(kRejectCases),
                         [](const ::testing::TestParamInfo<RejectCase>& aInfo) { return aInfo.param.iLabel; });

TEST_F(CpiDeviceListTest, RemovingAnAbsentUdnDoesNothing)
{
    iList->Add(NewDevice("uuid:a"));
    iList->Remove(Brn("uuid:b"));
    Drain();
    EXPECT_EQ(Strings{"+uuid:a"}, iEvents.Events());
    EXPECT_TRUE(iList->Lists("uuid:a"));
}

TEST_F(CpiDeviceListTest, RemovedBeforeReadyIsNotReportedButTellsTheProtocol)
{
    iList->iAwaitingDescription.insert("uuid:a");
    iList->Add(NewDevice("uuid:a"));
    iList->Remove(Brn("uuid:a"));
    Drain();
    EXPECT_TRUE(iEvents.Events().empty());
    EXPECT_EQ(1u, iCounts.iRemovedBeforeReady.load());
    EXPECT_EQ(1u, iCounts.NumReleased());
}

TEST_F(CpiDeviceListTest, MarkedReadyLaterIsReportedOnce)
{
    iList->iAwaitingDescription.insert("uuid:a");
    CpiDevice& device = NewDevice("uuid:a");
    iList->Add(device);
    Drain();
    EXPECT_TRUE(iEvents.Events().empty());
    // The UDN is still in iAwaitingDescription, so the report has to come from this call and not
    // from asking IsDeviceReady again.
    iList->MarkDeviceReady(device);
    Drain();
    EXPECT_EQ(Strings{"+uuid:a"}, iEvents.Events());
}

// The description arrived after the removal was queued: the device is ready when the
// removal is processed, but it was never reported, so its removal must not be either.
TEST_F(CpiDeviceListTest, RegressionRemovalNotReportedForDeviceNeverReportedAsAdded)
{
    iList->iAwaitingDescription.insert("uuid:a");
    CpiDevice& device = NewDevice("uuid:a");
    iList->Add(device);
    {
        // Holds the updater until the closing brace, so the device turns ready while its removal
        // job is still waiting. That waiting job also keeps device valid for the second call.
        UpdaterGate gate(Updater());
        iList->Remove(Brn("uuid:a"));
        iList->MarkDeviceReady(device); // a fetch completing just after the byebye
    }
    Drain();
    EXPECT_TRUE(iEvents.Events().empty());
    EXPECT_EQ(0u, iCounts.iRemovedBeforeReady.load()); // it was ready by then
    EXPECT_EQ(1u, iCounts.NumReleased());
}

TEST_F(CpiDeviceListTest, RemovedAndReAddedBeforeTheAddedJobRanReportsOnlyTheNewObject)
{
    CpiDevice& newer = NewDevice("uuid:a");
    {
        UpdaterGate gate(Updater());
        // When the added job for this object runs, the UDN already stands for newer, so finding
        // the UDN listed is not enough to report it. Its removal stays silent too, as it was never
        // reported as added.
        iList->Add(NewDevice("uuid:a"));
        iList->Remove(Brn("uuid:a"));
        iList->Add(newer);
    }
    Drain();
    EXPECT_EQ(Strings{"+uuid:a"}, iEvents.Events());
    EXPECT_EQ(std::vector<CpiDevice*>{&newer}, iEvents.Devices());
    EXPECT_TRUE(iList->Lists("uuid:a", &newer));
    EXPECT_EQ(1u, iCounts.NumReleased()); // the stale object
}

class CpiDeviceListRefreshTest : public CpiDeviceListTest, public ::testing::WithParamInterface<bool>
{
};

// The refresh sees a and e, which leaves b, c and d unseen; d is not ready, so just b and c may
// go. With reportRemoved false the refresh ends and the unseen devices stay listed as well as
// unreported.
TEST_P(CpiDeviceListRefreshTest, EndRefreshRemovesExactlyTheReadyUnseenDevicesWhenAsked)
{
    const bool reportRemoved = GetParam();
    iList->iAwaitingDescription.insert("uuid:d");
    for (const char* udn : {"uuid:a", "uuid:b", "uuid:c", "uuid:d"}) {
        iList->Add(NewDevice(udn));
    }
    Drain();
    EXPECT_FALSE(iList->BeginRefresh());
    iList->Add(NewDevice("uuid:a")); // seen again: recorded, the duplicate dropped
    iList->Add(NewDevice("uuid:e")); // new during the refresh
    iList->EndRefresh(reportRemoved);
    Drain();
    if (reportRemoved) {
        // The order counts: e was added before EndRefresh, so its report precedes the removals,
        // and b goes before c as they were added.
        EXPECT_EQ((Strings{"+uuid:a", "+uuid:b", "+uuid:c", "+uuid:e", "-uuid:b", "-uuid:c"}), iEvents.Events());
    }
    else {
        EXPECT_EQ((Strings{"+uuid:a", "+uuid:b", "+uuid:c", "+uuid:e"}), iEvents.Events());
    }
    EXPECT_TRUE(iList->Lists("uuid:a"));
    EXPECT_EQ(!reportRemoved, iList->Lists("uuid:b"));
    EXPECT_EQ(!reportRemoved, iList->Lists("uuid:c"));
    EXPECT_TRUE(iList->Lists("uuid:d")); // still waiting for its description
    EXPECT_TRUE(iList->Lists("uuid:e"));
    EXPECT_EQ(0u, iCounts.iRemovedBeforeReady.load());
    // The duplicate of a, and b and c when removed; the refresh's own references are gone.
    EXPECT_EQ(reportRemoved ? 3u : 1u, iCounts.NumReleased());
}

INSTANTIATE_TEST_SUITE_P(ReportRemoved, CpiDeviceListRefreshTest, ::testing::Bool());

TEST_F(CpiDeviceListTest, SecondBeginRefreshReturnsTrueAndChangesNothing)
{
    iList->Add(NewDevice("uuid:a"));
    iList->Add(NewDevice("uuid:b"));
    EXPECT_FALSE(iList->BeginRefresh());
    iList->Add(NewDevice("uuid:a"));
    EXPECT_TRUE(iList->BeginRefresh()); // keeps what the running refresh has seen
    iList->EndRefresh(true);
    Drain();
    // Had the second BeginRefresh started over, a would count as unseen and "-uuid:a" would show
    // up here.
    EXPECT_EQ((Strings{"+uuid:a", "+uuid:b", "-uuid:b"}), iEvents.Events());
    // Abandoned: nothing removed, and the next refresh starts afresh.
    EXPECT_FALSE(iList->BeginRefresh());
    iList->AbandonRefresh();
    // False again, which proves that AbandonRefresh ended the previous refresh. Nothing is added
    // during this one, so a, the last device listed, is unseen and goes.
    EXPECT_FALSE(iList->BeginRefresh());
    iList->EndRefresh(true);
    Drain();
    EXPECT_EQ((Strings{"+uuid:a", "+uuid:b", "-uuid:b", "-uuid:a"}), iEvents.Events());
}

TEST_F(CpiDeviceListTest, DestroyWithListedDevicesReportsNothingAndReleasesThem)
{
    iList->Add(NewDevice("uuid:a"));
    iList->Add(NewDevice("uuid:b"));
    Drain();
    iList->Destroy();
    // Called from the test thread, Destroy has deleted the list by now, and TearDown must not
    // touch it.
    iList = nullptr;
    EXPECT_TRUE(iDeleted);
    EXPECT_EQ((Strings{"+uuid:a", "+uuid:b"}), iEvents.Events());
    EXPECT_EQ(2u, iCounts.NumReleased());
}

TEST_F(CpiDeviceListTest, DestroyBlocksUntilTheListsQueuedJobsRan)
{
    std::atomic<bool> destroyReturned{false};
    // Declared outside the gated block so that it can be joined after the gate opens. A join
    // inside would hang: Destroy waits for jobs that the gate holds back.
    std::thread destroyer;
    {
        UpdaterGate gate(Updater());
        iList->Add(NewDevice("uuid:a"));
        iList->Add(NewDevice("uuid:b"));
        TestList* list = iList;
        iList = nullptr;
        destroyer = std::thread([list, &destroyReturned] {
            list->Destroy();
            destroyReturned = true;
        });
        // Gives a Destroy that does not wait up to 100 short sleeps to show itself, and stops
        // early if it returns.
        for (uint32_t i = 0; i < 100 && !destroyReturned; i++) {
            Thread::Sleep(1);
        }
        EXPECT_FALSE(destroyReturned);
        EXPECT_FALSE(iDeleted);
    }
    destroyer.join();
    EXPECT_TRUE(iDeleted);
    EXPECT_TRUE(iEvents.Events().empty()); // the jobs ran against a stopped list
    EXPECT_EQ(2u, iCounts.NumReleased());
}

struct DestroyFromCallbackCase
{
    const char* iLabel;
    bool iOwnCallback; // otherwise from another list's callback
};

class CpiDeviceListDestroyFromCallbackTest : public CpiDeviceListTest,
                                             public ::testing::WithParamInterface<DestroyFromCallbackCase>
{
};

// Waiting there for the jobs that only the updater thread runs would hang it.
TEST_P(CpiDeviceListDestroyFromCallbackTest, DefersDeletionUntilTheLastJobWent)
{
    ListEvents otherEvents;
    TestList* other = new TestList(*iStack, otherEvents);
    other->Start();
    TestList* doomed = iList;
    iList = nullptr;
    // Starts as true, so the test also fails if the callback never runs.
    std::atomic<bool> deletedDuringCallback{true};
    std::atomic<uint32_t> stopsDuringCallback{0};
    auto destroy = [&](CpiDevice&) {
        doomed->Destroy();
        deletedDuringCallback = iDeleted.load();
        // Reading doomed after Destroy is valid here: its deletion waits for its jobs, and the
        // updater can't run those while it is inside this callback.
        stopsDuringCallback = doomed->iStops.load();
    };
    if (GetParam().iOwnCallback) {
        iEvents.iOnAdded = destroy;
    }
    else {
        otherEvents.iOnAdded = destroy;
    }
    {
        // Queues every job before the first callback, so that Destroy meets jobs of the doomed
        // list still waiting behind it.
        UpdaterGate gate(Updater());
        if (GetParam().iOwnCallback) {
            doomed->Add(NewDevice("uuid:a"));
        }
        else {
            // Goes first, so the doomed list is destroyed before any of its own jobs has run.
            other->Add(NewDevice("uuid:x"));
            doomed->Add(NewDevice("uuid:a"));
        }
        doomed->Add(NewDevice("uuid:b"));
        doomed->Remove(Brn("uuid:b"));
    }
    Drain();
    EXPECT_FALSE(deletedDuringCallback);
    EXPECT_EQ(1u, stopsDuringCallback.load()); // stopped at once
    EXPECT_TRUE(iDeleted);
    // Nothing reported by the doomed list after the callback that destroyed it.
    if (GetParam().iOwnCallback) {
        EXPECT_EQ(Strings{"+uuid:a"}, iEvents.Events());
    }
    else {
        EXPECT_TRUE(iEvents.Events().empty());
        EXPECT_EQ(Strings{"+uuid:x"}, otherEvents.Events());
    }
    // The waiting removal of b is dropped without a word to the protocol, since the list was
    // stopped by then.
    EXPECT_EQ(0u, iCounts.iRemovedBeforeReady.load());
    // These are a and b. In the other case x is still listed by other, whose Destroy comes after
    // this check for that reason.
    EXPECT_EQ(2u, iCounts.NumReleased());
    EXPECT_EQ(0u, otherEvents.Misplaced());
    other->Destroy();
}

const DestroyFromCallbackCase kDestroyFromCallbackCases[] = {
    {"OwnCallback", true},
    {"OtherListsCallback", false},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, CpiDeviceListDestroyFromCallbackTest, ::testing::ValuesIn(kDestroyFromCallbackCases),
    [](const ::testing::TestParamInfo<DestroyFromCallbackCase>& aInfo) { return aInfo.param.iLabel; });

TEST_F(CpiDeviceListTest, DestroyFromOwnCallbackWithNoOtherJobDeletesAfterThatJob)
{
    TestList* doomed = iList;
    iList = nullptr;
    std::atomic<bool> deletedDuringCallback{true};
    iEvents.iOnAdded = [&](CpiDevice&) {
        doomed->Destroy();
        deletedDuringCallback = iDeleted.load();
    };
    // The job that runs the callback is the only one, so no later job can finish the deletion; it
    // has to follow this one directly.
    doomed->Add(NewDevice("uuid:a"));
    Drain();
    EXPECT_FALSE(deletedDuringCallback);
    EXPECT_TRUE(iDeleted);
    EXPECT_EQ(1u, iCounts.NumReleased());
}

struct ThrowCase
{
    const char* iLabel;
    std::function<void()> iThrow;
};

class CpiDeviceListThrowTest : public CpiDeviceListTest, public ::testing::WithParamInterface<ThrowCase>
{
};

TEST_P(CpiDeviceListThrowTest, ThrowingCallbackDoesNotStopLaterOnes)
{
    const std::function<void()> doThrow = GetParam().iThrow;
    // The add of a throws and, below, the removal of b, so both kinds of report are tried with
    // other devices still to come.
    iEvents.iOnAdded = [doThrow](CpiDevice& aDevice) {
        if (aDevice.Udn() == Brn("uuid:a")) {
            doThrow();
        }
    };
    iEvents.iOnRemoved = [doThrow](CpiDevice& aDevice) {
        if (aDevice.Udn() == Brn("uuid:b")) {
            doThrow();
        }
    };
    for (const char* udn : {"uuid:a", "uuid:b", "uuid:c"}) {
        iList->Add(NewDevice(udn));
    }
    Drain();
    // A refresh that sees nothing removes all three, past the throw for b.
    EXPECT_FALSE(iList->BeginRefresh());
    iList->EndRefresh(true);
    Drain();
    EXPECT_EQ((Strings{"+uuid:a", "+uuid:b", "+uuid:c", "-uuid:a", "-uuid:b", "-uuid:c"}), iEvents.Events());
    // The reference to b is given back although its removed callback threw.
    EXPECT_EQ(3u, iCounts.NumReleased());
    // And the updater still serves plain removals.
    iList->Add(NewDevice("uuid:b"));
    // Without this drain the removal could overtake the added report; b would then go unreported
    // and its throwing hook would not run.
    Drain();
    iList->Remove(Brn("uuid:b"));
    iList->Add(NewDevice("uuid:d"));
    Drain();
    EXPECT_EQ((Strings{"+uuid:a", "+uuid:b", "+uuid:c", "-uuid:a", "-uuid:b", "-uuid:c", "+uuid:b", "-uuid:b",
                       "+uuid:d"}),
              iEvents.Events());
    // The three from the refresh and the second b; d is still listed.
    EXPECT_EQ(4u, iCounts.NumReleased());
}

const ThrowCase kThrowCases[] = {
    {"Exception", [] { THROW(NetworkError); }},
    {"StdException", [] { throw std::runtime_error("callback failed"); }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, CpiDeviceListThrowTest, ::testing::ValuesIn(kThrowCases),
                         [](const ::testing::TestParamInfo<ThrowCase>& aInfo) { return aInfo.param.iLabel; });

// Discovery threads add and remove while the updater reports; every device ends up
// released exactly once and nothing is reported twice.
TEST_F(CpiDeviceListTest, ConcurrentAddsAndRemovesBalance)
{
    const int kThreads = 4;
    const int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([this, t] {
            // Each thread has its own UDN, so its Add never meets a device of another thread as a
            // duplicate.
            const std::string udn = "uuid:t" + std::to_string(t);
            for (int i = 0; i < kRounds; i++) {
                iList->Add(NewDevice(udn.c_str()));
                // Rounds 0, 6 and 12 end the refresh with removal, rounds 3, 9 and 15 without. The
                // threads share the list's one refresh, so EndRefresh may find it already ended,
                // or take out another thread's device, whose Remove then finds nothing.
                if (i % 3 == 0) {
                    (void)iList->BeginRefresh();
                    iList->EndRefresh(i % 2 == 0);
                }
                iList->Remove(Brn(udn.c_str()));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Drain();
    // 4 * 200 = 800 devices. Each round ends with its UDN off the list, so none is left for
    // Destroy to release.
    EXPECT_EQ((uint32_t)(kThreads * kRounds), iCounts.NumReleased());
    // Each reported removal follows its own reported addition.
    std::map<std::string, int> balance;
    for (const std::string& event : iEvents.Events()) {
        // Keyed by the UDN without its sign. Two additions in a row would give 2 and a removal
        // with no addition -1, and both fail the check below.
        int& count = balance[event.substr(1)];
        count += (event[0] == '+') ? 1 : -1;
        EXPECT_TRUE(count == 0 || count == 1) << event;
    }
}

} // namespace
