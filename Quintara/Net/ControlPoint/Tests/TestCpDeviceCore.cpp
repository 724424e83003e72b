/*
 * Runs each case twice, once per flavour, through templates that hide how the two public lists
 * differ. A test adds or removes a device on the fake internal list, the updater thread turns that
 * into a call of the application's functor, and the recorder notes the call and runs the test's
 * hook. Because reports arrive on that other thread, a test drains the updater before it looks at
 * events or release counts. The recorder and the probe are held by reference and must outlive the
 * list.
 */
#include <Quintara/Net/ControlPoint/CpDeviceCore.h>
#include <Quintara/Net/Bindings/Cpp/ControlPoint/CpDeviceStd.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Net/ControlPoint/Tests/CpiDeviceFakes.h>
#include <Quintara/Net/ControlPoint/Tests/FakeDeviceList.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Both flavours of the application's device lists (Brx and std::string) run the same
// cases over an internal list that the test feeds by hand.

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Gives the tests one set of names and std::string results for the Brx flavour; StdFlavour offers
// the same members, so a test body needs no branches for the types.
struct CoreFlavour
{
    typedef CpDevice Device;
    typedef CpDeviceList List;
    typedef FunctorCpDevice Functor;
    static std::string Udn(Device& aDevice) { return Str(aDevice.Udn()); }
    static bool Attribute(Device& aDevice, const char* aKey, std::string& aValue)
    {
        // The buffer starts with the caller's text and is copied back even when the key is
        // unknown. That lets a test see whether the lookup left the old content alone.
        Brh value(aValue.c_str());
        const bool known = aDevice.GetAttribute(aKey, value);
        aValue = Str(value);
        return known;
    }
};

struct StdFlavour
{
    typedef CpDeviceCpp Device;
    typedef CpDeviceListCpp List;
    typedef FunctorCpDeviceCpp Functor;
    static std::string Udn(Device& aDevice) { return aDevice.Udn(); }
    static bool Attribute(Device& aDevice, const char* aKey, std::string& aValue)
    {
        return aDevice.GetAttribute(aKey, aValue);
    }
};

// A public list over a FakeDeviceList, built as the UPnP list classes build theirs.
template <class F>
class ListUnderTest : public F::List
{
public:
    ListUnderTest(CpStack& aStack, typename F::Functor aAdded, typename F::Functor aRemoved, FakeListProbe& aProbe)
        : F::List(aAdded, aRemoved)
    {
        // The internal list reports to the DeviceAdded and DeviceRemoved members that come from
        // the public list. The pointer is stored before Start so that Internal works as soon as
        // the constructor is done.
        iInternal = new FakeDeviceList(aStack, FunctorCpiDevice::FromMember(*this, &ListUnderTest::DeviceAdded),
                                       FunctorCpiDevice::FromMember(*this, &ListUnderTest::DeviceRemoved), aProbe);
        // The base class depends on the template parameter, so its Start is found only through
        // this.
        this->Start(iInternal);
    }
    // Valid until the public list is deleted, which takes the internal list with it; nothing here
    // deletes it separately.
    FakeDeviceList& Internal() { return *iInternal; }
private:
    FakeDeviceList* iInternal;
};

// What the application's functors saw, and whether each call came on the updater thread.
template <class F>
class AppEvents
{
public:
    typedef typename F::Device Device;
    void Added(Device& aDevice) { Record("+", aDevice, iOnAdded); }
    void Removed(Device& aDevice) { Record("-", aDevice, iOnRemoved); }
    typename F::Functor AddedFunctor() { return F::Functor::FromMember(*this, &AppEvents::Added); }
    typename F::Functor RemovedFunctor() { return F::Functor::FromMember(*this, &AppEvents::Removed); }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iEvents;
    }
    // Counts calls that came on a thread other than the updater; the tests expect zero.
    std::atomic<uint32_t> iMisplaced{0};
    // The hooks are read on the updater thread without a lock, so set them while no report for
    // this recorder can be running.
    std::function<void(Device&)> iOnAdded;
    std::function<void(Device&)> iOnRemoved;
private:
    void Record(const char* aSign, Device& aDevice, const std::function<void(Device&)>& aHook)
    {
        // Threads are told apart by name, so renaming the updater thread would make each call
        // count as misplaced.
        if (Thread::CurrentThreadName() != Brn("DeviceListUpdater")) {
            iMisplaced++;
        }
        {
            std::lock_guard<std::mutex> lock(iLock);
            // Recorded before the hook runs, so the event is there even if the hook throws or
            // deletes the list. The lock is released by then, and a hook may call Events.
            iEvents.push_back(aSign + F::Udn(aDevice));
        }
        if (aHook) {
            aHook(aDevice);
        }
    }
private:
    std::mutex iLock;
    std::vector<std::string> iEvents;
};

template <class F>
class CpDeviceListTest : public CpStackTest
{
protected:
    typedef ListUnderTest<F> List;
    typedef typename F::Device Device;
    typedef std::vector<std::string> Strings;
    // The caller deletes the list, as several tests need to choose when that happens.
    List* NewList(AppEvents<F>& aEvents, FakeListProbe& aProbe)
    {
        return new List(*iStack, aEvents.AddedFunctor(), aEvents.RemovedFunctor(), aProbe);
    }
    // After this the jobs queued so far have run, so what they recorded can be compared.
    void Drain() { DrainUpdater(Updater()); }
};

typedef ::testing::Types<CoreFlavour, StdFlavour> Flavours;
class FlavourNames
{
public:
    template <typename T>
    static std::string GetName(int)
    {
        // The index is ignored; the names make the suites show up as CpDeviceListTest/Core and
        // CpDeviceListTest/Std instead of by number.
        return std::is_same<T, CoreFlavour>::value ? "Core" : "Std";
    }
};
TYPED_TEST_SUITE(CpDeviceListTest, Flavours, FlavourNames);

} // namespace

TYPED_TEST(CpDeviceListTest, ReportsOnTheUpdaterThreadAndReleasesAfterTheRemovedCall)
{
    AppEvents<TypeParam> events;
    FakeListProbe probe;
    auto* list = this->NewList(events, probe);
    EXPECT_EQ(1u, probe.iStarts.load());
    std::atomic<bool> heldDuringRemoved{false};
    // Evaluated inside the removed call, since after the drain the device is already released and
    // the moment in between could not be seen.
    events.iOnRemoved = [&](typename TypeParam::Device& aDevice) {
        // Still whole in the removed call although the application never added a reference.
        heldDuringRemoved = (TypeParam::Udn(aDevice) == "uuid:a" && this->iCounts.NumReleased() == 0);
    };
    list->Internal().Add(this->NewDevice("uuid:a"));
    list->Internal().Add(this->NewDevice("uuid:b"));
    this->Drain();
    list->Internal().Remove(Brn("uuid:a"));
    this->Drain();
    EXPECT_EQ((typename TestFixture::Strings{"+uuid:a", "+uuid:b", "-uuid:a"}), events.Events());
    EXPECT_TRUE(heldDuringRemoved);
    // Only "uuid:a" is released here; "uuid:b" is still held by the list and goes with it at the
    // end.
    EXPECT_EQ(typename TestFixture::Strings{"uuid:a"}, this->iCounts.ReleasedUdns());
    EXPECT_EQ(0u, events.iMisplaced.load());
    delete list;
}

TYPED_TEST(CpDeviceListTest, DeletingTheListReportsNoRemovalAndReleasesItsDevices)
{
    AppEvents<TypeParam> events;
    FakeListProbe probe;
    auto* list = this->NewList(events, probe);
    list->Internal().Add(this->NewDevice("uuid:a"));
    list->Internal().Add(this->NewDevice("uuid:b"));
    this->Drain();
    // There is no drain after this: deleted from the test's thread, the list must have let go of
    // both devices by the time delete returns.
    delete list;
    EXPECT_TRUE(probe.iDeleted);
    EXPECT_EQ(1u, probe.iStops.load());
    EXPECT_EQ((typename TestFixture::Strings{"+uuid:a", "+uuid:b"}), events.Events());
    EXPECT_EQ(2u, this->iCounts.NumReleased());
}

TYPED_TEST(CpDeviceListTest, ReferenceTakenInTheAddedCallKeepsTheDeviceAfterRemoval)
{
    AppEvents<TypeParam> events;
    FakeListProbe probe;
    auto* list = this->NewList(events, probe);
    typename TypeParam::Device* kept = nullptr;
    events.iOnAdded = [&](typename TypeParam::Device& aDevice) {
        // The list holds its own reference during the call, so adding one here is in time. It has
        // to be paired with the RemoveRef at the end of the test.
        aDevice.AddRef();
        kept = &aDevice;
    };
    list->Internal().Add(this->NewDevice("uuid:a"));
    this->Drain();
    list->Internal().Remove(Brn("uuid:a"));
    this->Drain();
    delete list;
    ASSERT_NE(nullptr, kept);
    // Removal and deletion of the list have dropped the list's references, yet the count is still
    // 0: the kept handle alone holds the device. The last RemoveRef takes the count to 1.
    EXPECT_EQ(0u, this->iCounts.NumReleased());
    EXPECT_EQ("uuid:a", TypeParam::Udn(*kept));
    std::string value;
    EXPECT_TRUE(TypeParam::Attribute(*kept, "Known", value));
    kept->RemoveRef();
    EXPECT_EQ(1u, this->iCounts.NumReleased());
}

// The application drops its references on its own threads while the list drops its own
// on the updater thread.
TYPED_TEST(CpDeviceListTest, ConcurrentReferenceCountingBalances)
{
    const uint32_t kThreads = 4;
    const uint32_t kRounds = 2000;
    AppEvents<TypeParam> events;
    FakeListProbe probe;
    auto* list = this->NewList(events, probe);
    std::vector<std::thread> threads;
    events.iOnAdded = [&](typename TypeParam::Device& aDevice) {
        for (uint32_t i = 0; i < kThreads; i++) {
            // Each thread's reference is taken here, before the thread starts. Taken inside the
            // thread it could come after the list has dropped the last one.
            aDevice.AddRef();
            typename TypeParam::Device* device = &aDevice;
            threads.emplace_back([device] {
                // With 4 threads and 2000 rounds, 8000 pairs of calls compete with the list's own
                // release. A lost update would release the device early, twice or not at all.
                for (uint32_t r = 0; r < kRounds; r++) {
                    device->AddRef();
                    device->RemoveRef();
                }
                device->RemoveRef();
            });
        }
    };
    list->Internal().Add(this->NewDevice("uuid:a"));
    this->Drain();
    list->Internal().Remove(Brn("uuid:a"));
    this->Drain();
    // The hook filled the vector on the updater thread, and the drain above makes it complete
    // before it is walked here. Only after the joins are the threads' references gone.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(1u, this->iCounts.NumReleased());
    delete list;
}

TYPED_TEST(CpDeviceListTest, HandlesCompareByTheirInternalDevice)
{
    AppEvents<TypeParam> eventsA;
    AppEvents<TypeParam> eventsB;
    FakeListProbe probeA;
    FakeListProbe probeB;
    auto* listA = this->NewList(eventsA, probeA);
    auto* listB = this->NewList(eventsB, probeB);
    std::vector<typename TypeParam::Device*> seen;
    auto keep = [&](typename TypeParam::Device& aDevice) {
        aDevice.AddRef();
        seen.push_back(&aDevice);
    };
    eventsA.iOnAdded = keep;
    eventsB.iOnAdded = keep;
    CpiDevice& shared = this->NewDevice("uuid:shared");
    // Each Add takes over one reference, so the device that goes into two lists needs a second
    // one.
    shared.AddRef();
    listA->Internal().Add(shared);
    // Draining between the lists fixes the order of the handles: index 0 is the shared device from
    // the first list, 1 the same device from the second, 2 the other device.
    this->Drain();
    listB->Internal().Add(shared);
    listB->Internal().Add(this->NewDevice("uuid:other"));
    this->Drain();
    // An assertion that ends the test, because the lines below index up to 2.
    ASSERT_EQ(3u, seen.size());
    EXPECT_NE(seen[0], seen[1]); // one handle per list
    EXPECT_TRUE(*seen[0] == *seen[1]);
    EXPECT_FALSE(*seen[0] != *seen[1]);
    EXPECT_FALSE(*seen[0] == *seen[2]);
    EXPECT_TRUE(*seen[0] != *seen[2]);
    for (auto* device : seen) {
        device->RemoveRef();
    }
    delete listA;
    delete listB;
    // Three handles stood for two internal devices, hence two releases.
    EXPECT_EQ(2u, this->iCounts.NumReleased());
}

TYPED_TEST(CpDeviceListTest, GetAttributeAnswersWhatTheProtocolKnows)
{
    struct Case
    {
        const char* iKey;
        bool iKnown;
        const char* iCoreValue; // a Brh the protocol leaves alone keeps its content
        const char* iStdValue;  // the string is emptied first
    };
    const Case kCases[] = {
        {"Known", true, "value", "value"},
        {"Unknown", false, "stale", ""},
    };
    AppEvents<TypeParam> events;
    FakeListProbe probe;
    auto* list = this->NewList(events, probe);
    std::vector<std::string> results;
    events.iOnAdded = [&](typename TypeParam::Device& aDevice) {
        for (const Case& c : kCases) {
            // Starting from "stale" shows what a failed lookup does to the output: the Brx flavour
            // keeps the text, the string flavour returns it empty.
            std::string value("stale");
            const bool known = TypeParam::Attribute(aDevice, c.iKey, value);
            const char* expected = std::is_same<TypeParam, CoreFlavour>::value ? c.iCoreValue : c.iStdValue;
            EXPECT_EQ(c.iKnown, known) << c.iKey;
            EXPECT_EQ(expected, value) << c.iKey;
        }
        // Proves that the hook ran; without it the expectations inside would pass unnoticed if no
        // added call came.
        results.push_back("checked");
    };
    list->Internal().Add(this->NewDevice("uuid:a"));
    this->Drain();
    EXPECT_EQ(1u, results.size());
    delete list;
}

TYPED_TEST(CpDeviceListTest, RefreshReachesTheInternalList)
{
    AppEvents<TypeParam> events;
    FakeListProbe probe;
    auto* list = this->NewList(events, probe);
    list->Refresh();
    // Checked without a drain, since Refresh goes straight through to the internal list on the
    // calling thread.
    EXPECT_EQ(1u, probe.iRefreshes.load());
    delete list;
}

TYPED_TEST(CpDeviceListTest, EmptyFunctorIsRefused)
{
    AppEvents<TypeParam> events;
    FakeListProbe probe;
    const typename TypeParam::Functor empty;
    // Built directly rather than through NewList, which passes two valid functors. Each position
    // is tried empty in turn.
    EXPECT_THROW(new typename TestFixture::List(*this->iStack, empty, events.RemovedFunctor(), probe),
                 AssertionFailed);
    EXPECT_THROW(new typename TestFixture::List(*this->iStack, events.AddedFunctor(), empty, probe),
                 AssertionFailed);
    // The refusal comes before the internal list is started, so neither attempt leaves discovery
    // running.
    EXPECT_EQ(0u, probe.iStarts.load());
}

// An exception from the application's removed call is logged by the updater; the list's
// reference still goes and later reports still come.
TYPED_TEST(CpDeviceListTest, ThrowingRemovedCallStillReleasesAndLaterReportsCome)
{
    // One exception of the library's own kind and one from the standard library, as the updater
    // has to survive both.
    const std::function<void()> kThrows[] = {
        [] { throw ReaderError("ReaderError", "Test", 1); },
        [] { throw std::runtime_error("boom"); },
    };
    for (const auto& doThrow : kThrows) {
        AppEvents<TypeParam> events;
        FakeListProbe probe;
        auto* list = this->NewList(events, probe);
        events.iOnRemoved = [&](typename TypeParam::Device&) { doThrow(); };
        // The counts run on through both rounds, so each round compares with its own start: 0
        // leads to 1 and 2, then 2 leads to 3 and 4.
        const uint32_t releasedBefore = this->iCounts.NumReleased();
        list->Internal().Add(this->NewDevice("uuid:a"));
        this->Drain();
        list->Internal().Remove(Brn("uuid:a"));
        // Queued right behind the removal, so that its report depends on the updater having
        // survived the throwing call.
        list->Internal().Add(this->NewDevice("uuid:b"));
        this->Drain();
        EXPECT_EQ((typename TestFixture::Strings{"+uuid:a", "-uuid:a", "+uuid:b"}), events.Events());
        EXPECT_EQ(releasedBefore + 1, this->iCounts.NumReleased());
        delete list;
        EXPECT_EQ(releasedBefore + 2, this->iCounts.NumReleased());
    }
}

// Waiting there for the jobs that only the updater runs would hang it: the deletion
// returns at once, no call of the deleted list follows, and nothing leaks.
TYPED_TEST(CpDeviceListTest, DeletingAListFromACallbackReturnsAndStopsItsReports)
{
    struct Case
    {
        const char* iLabel;
        bool iFromRemoved; // else from an added call
        bool iOwnList;     // else from another list's call
    };
    const Case kCases[] = {
        {"OwnAdded", false, true},
        {"OwnRemoved", true, true},
        {"OtherListsAdded", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.iLabel);
        AppEvents<TypeParam> doomedEvents;
        AppEvents<TypeParam> otherEvents;
        FakeListProbe doomedProbe;
        FakeListProbe otherProbe;
        auto* doomed = this->NewList(doomedEvents, doomedProbe);
        auto* other = this->NewList(otherEvents, otherProbe);
        const uint32_t releasedBefore = this->iCounts.NumReleased();
        std::atomic<bool> stoppedInCall{false};
        std::atomic<bool> deviceWholeAfterDelete{false};
        // Runs on the updater thread within a report. The hook belongs to the recorder, not to the
        // list, so it outlives the list it deletes.
        auto destroy = [&](typename TypeParam::Device& aDevice) {
            delete doomed;
            // Discovery must already be stopped when delete returns, while the end of the internal
            // list is checked only after the drain.
            stoppedInCall = (doomedProbe.iStops.load() == 1);
            // Reads the device after its list is gone, which works only if the running report
            // holds a reference of its own.
            deviceWholeAfterDelete = (TypeParam::Udn(aDevice).compare(0, 5, "uuid:") == 0);
        };
        AppEvents<TypeParam>& trigger = c.iOwnList ? doomedEvents : otherEvents;
        auto& triggerList = c.iOwnList ? doomed->Internal() : other->Internal();
        // A device already reported before the deletion, whose later removal must stay silent.
        doomed->Internal().Add(this->NewDevice("uuid:kept"));
        if (c.iFromRemoved) {
            triggerList.Add(this->NewDevice("uuid:t"));
        }
        // Everything added so far is reported before the hook is armed. Otherwise "uuid:kept"
        // would set off the deletion in the OwnAdded case.
        this->Drain();
        (c.iFromRemoved ? trigger.iOnRemoved : trigger.iOnAdded) = destroy;
        {
            // Each job queued behind the trigger would be reported by a list still alive.
            UpdaterGate gate(this->Updater());
            // While the gate is closed the updater cannot run the trigger, so the doomed list
            // still exists for the two calls that follow. Leaving the scope opens the gate and
            // lets the jobs run in order.
            if (c.iFromRemoved) {
                triggerList.Remove(Brn("uuid:t"));
            }
            else {
                triggerList.Add(this->NewDevice("uuid:t"));
            }
            doomed->Internal().Add(this->NewDevice("uuid:later"));
            doomed->Internal().Remove(Brn("uuid:kept"));
        }
        this->Drain();
        EXPECT_TRUE(stoppedInCall);
        EXPECT_TRUE(deviceWholeAfterDelete);
        EXPECT_TRUE(doomedProbe.iDeleted);
        const typename TestFixture::Strings triggered =
            c.iFromRemoved ? typename TestFixture::Strings{"+uuid:t", "-uuid:t"}
                           : typename TestFixture::Strings{"+uuid:t"};
        if (c.iOwnList) {
            // For OwnRemoved this gives "+uuid:kept", "+uuid:t", "-uuid:t"; neither "+uuid:later"
            // nor "-uuid:kept" may follow.
            typename TestFixture::Strings expected{"+uuid:kept"};
            expected.insert(expected.end(), triggered.begin(), triggered.end());
            EXPECT_EQ(expected, doomedEvents.Events());
        }
        else {
            EXPECT_EQ(triggered, otherEvents.Events());
            EXPECT_EQ(typename TestFixture::Strings{"+uuid:kept"}, doomedEvents.Events());
        }
        delete other;
        // The three devices of each case are "uuid:kept", "uuid:t" and "uuid:later". In the
        // OtherListsAdded case "uuid:t" belongs to the surviving list, so the count is right only
        // once that is deleted too.
        EXPECT_EQ(releasedBefore + 3u, this->iCounts.NumReleased());
        EXPECT_EQ(0u, doomedEvents.iMisplaced.load() + otherEvents.iMisplaced.load());
    }
}
