#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/FunctorNetworkAdapter.h>
#include <Quintara/Network.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>
#include <Os/Os.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using Quintara::Test::Addr;

namespace {

namespace Netns = Quintara::Test;

const uint32_t kWaitMs = 15000; // generous bound for anything that should happen soon

const uint32_t kMask24 = Addr(255, 255, 255, 0);
const uint32_t kMask16 = Addr(255, 255, 0, 0);

std::string Dotted(uint32_t aAddress)
{
    Endpoint::AddressBuf buf;
    return Endpoint::AppendAddress(buf, aAddress);
}

// Every listener call, as text, in the order heard.
class Events
{
public:
    Events() : iSignal("TEVS", 0) {}
    void Add(const std::string& aEvent)
    {
        {
            std::lock_guard<std::mutex> lock(iLock);
            iEvents.push_back(aEvent);
            if (Brn("AdapterChange") != Thread::CurrentThreadName()) {
                iWrongThread++;
            }
        }
        iSignal.Signal();
    }
    // Waits until aEvent has been heard aCount times in all.
    bool WaitFor(const std::string& aEvent, uint32_t aCount = 1)
    {
        const uint64_t deadline = OsTimeInUs(gEnv->OsCtx()) + kWaitMs * 1000ULL;
        for (;;) {
            if (Count(aEvent) >= aCount) {
                return true;
            }
            const uint64_t now = OsTimeInUs(gEnv->OsCtx());
            if (now >= deadline) {
                return false;
            }
            try {
                iSignal.Wait(static_cast<uint32_t>((deadline - now) / 1000) + 1);
            }
            catch (Timeout&) {
            }
        }
    }
    uint32_t Count(const std::string& aEvent)
    {
        std::lock_guard<std::mutex> lock(iLock);
        return static_cast<uint32_t>(std::count(iEvents.begin(), iEvents.end(), aEvent));
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(iLock);
        std::vector<std::string> events;
        events.swap(iEvents);
        return events;
    }
    uint32_t WrongThread()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iWrongThread;
    }
private:
    std::mutex iLock;
    std::vector<std::string> iEvents;
    uint32_t iWrongThread = 0;
    Semaphore iSignal;
};

// Listener of every kind; each call becomes one event.
class Listener
{
public:
    explicit Listener(Events& aEvents, const char* aTag = "") : iEvents(aEvents), iTag(aTag) {}
    void Current() { iEvents.Add(iTag + "current"); }
    void Subnet() { iEvents.Add(iTag + "subnet"); }
    void Added(NetworkAdapter& aAdapter) { iEvents.Add(iTag + "added " + Dotted(aAdapter.Address())); }
    void Removed(NetworkAdapter& aAdapter) { iEvents.Add(iTag + "removed " + Dotted(aAdapter.Address())); }
    void Changed(NetworkAdapter& aAdapter) { iEvents.Add(iTag + "changed " + Dotted(aAdapter.Address())); }
    void RegisterAll(NetworkAdapterList& aList)
    {
        aList.AddCurrentChangeListener(MakeFunctor(*this, &Listener::Current), "Test-current");
        aList.AddSubnetListChangeListener(MakeFunctor(*this, &Listener::Subnet), "Test-subnet");
        aList.AddSubnetAddedListener(MakeFunctorNetworkAdapter(*this, &Listener::Added), "Test");
        aList.AddSubnetRemovedListener(MakeFunctorNetworkAdapter(*this, &Listener::Removed), "Test");
        aList.AddNetworkAdapterChangeListener(MakeFunctorNetworkAdapter(*this, &Listener::Changed), "Test");
    }
private:
    Events& iEvents;
    std::string iTag;
};

// Adapters as a test scripts them; each listing makes new objects, as the OS layer does.
class FakeSource : public INetworkAdapterSource
{
public:
    struct Row
    {
        uint32_t iAddress;
        uint32_t iMask;
        std::string iName;
    };
    void Set(const std::vector<Row>& aRows)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iRows = aRows;
    }
    // Rows listed after the scripted ones, whatever Set does later.
    void AppendLasting(const Row& aRow)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iLastingRows.push_back(aRow);
    }
    void FailNext(uint32_t aCount)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iFailures = aCount;
    }
    // Every read from now on flips whether aRow is listed (first read: listed).
    void Toggle(const Row& aRow)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iToggle = aRow;
        iToggling = true;
        iToggleListed = false;
    }
    // Keeps the toggled row as the last read left it.
    void StopToggle()
    {
        std::lock_guard<std::mutex> lock(iLock);
        iToggling = false;
    }
    uint32_t Reads()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iReads;
    }
    // Runs inside the next read, once it has listed its rows: a change just after the snapshot.
    void DuringNextRead(std::function<void()> aAction)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iDuringRead = aAction;
    }
    std::vector<NetworkAdapter*>* ListAdapters(Env& aEnv, uint32_t /*aLoopbackPolicy*/, const char* aCookie) override
    {
        std::function<void()> action;
        std::vector<NetworkAdapter*>* list = List(aEnv, aCookie, action);
        if (action) {
            action();
        }
        return list;
    }
private:
    std::vector<NetworkAdapter*>* List(Env& aEnv, const char* aCookie, std::function<void()>& aAction)
    {
        std::lock_guard<std::mutex> lock(iLock);
        aAction.swap(iDuringRead);
        iReads++;
        if (iFailures > 0) {
            iFailures--;
            THROW(NetworkError);
        }
        std::vector<NetworkAdapter*>* list = new std::vector<NetworkAdapter*>();
        if (iToggling) {
            iToggleListed = !iToggleListed;
        }
        if (iToggleListed) {
            {
                list->push_back(new NetworkAdapter(aEnv, iToggle.iAddress, iToggle.iMask, 0, 0,
                                                   iToggle.iName.c_str(), aCookie));
            }
        }
        for (const std::vector<Row>* rows : {&iRows, &iLastingRows}) {
            for (const Row& row : *rows) {
                list->push_back(new NetworkAdapter(aEnv, row.iAddress, row.iMask, 0, 0, row.iName.c_str(), aCookie));
            }
        }
        return list;
    }
private:
    std::mutex iLock;
    std::vector<Row> iRows;
    std::vector<Row> iLastingRows;
    Row iToggle;
    bool iToggling = false;
    bool iToggleListed = false;
    uint32_t iFailures = 0;
    uint32_t iReads = 0;
    std::function<void()> iDuringRead;
};

class AdapterListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The OS watcher runs even with a scripted source: in a namespace of the test's own it
        // hears no changes that other tests make. Done before any thread starts, so all inherit it.
        if (Netns::InPrivateNetns()) {
            ASSERT_TRUE(Netns::IsolateNetwork());
        }
        iEnv = Quintara::Test::CreateRecordingEnv(iRecorder);
    }
    void TearDown() override
    {
        delete iList;
        iList = nullptr;
        // Asserts (and so fails the test) if any adapter reference leaked.
        delete iEnv;
        gEnv = nullptr;
        const std::vector<std::string> reports = iRecorder.FatalReports();
        EXPECT_TRUE(reports.empty()) << reports.front();
    }
    // For tests whose listeners live on their own stack: no update may reach them later.
    void CloseList()
    {
        delete iList;
        iList = nullptr;
    }
    void MakeList(const std::vector<FakeSource::Row>& aRows)
    {
        iSource.Set(aRows);
        iList = new NetworkAdapterList(*iEnv, 0, 0, &iSource);
        iListener.RegisterAll(*iList);
    }
    void Reread(const std::vector<FakeSource::Row>& aRows)
    {
        iSource.Set(aRows);
        iList->Refresh();
    }
    // The events queued so far: a further subnet, added last, flushes them through. Its own
    // events (its subnet-list update and every call naming a 10.250.x.1 adapter) are dropped.
    std::vector<std::string> Settle()
    {
        const uint32_t sync = Addr(10, 250, static_cast<uint8_t>(++iSyncs), 1);
        iSource.AppendLasting({sync, kMask24, "sync"});
        iList->Refresh();
        const std::string added = "added " + Dotted(sync);
        EXPECT_TRUE(iEvents.WaitFor(added));
        std::vector<std::string> events = iEvents.Take();
        const auto at = std::find(events.begin(), events.end(), added);
        const auto subnet = std::find(std::make_reverse_iterator(at), events.rend(), "subnet");
        EXPECT_NE(events.rend(), subnet);
        if (subnet != events.rend()) {
            events.erase(std::next(subnet).base());
        }
        events.erase(std::remove_if(events.begin(), events.end(),
                                    [](const std::string& aEvent) { return aEvent.find(" 10.250.") != std::string::npos; }),
                     events.end());
        return events;
    }
    std::vector<std::string> Names(std::vector<NetworkAdapter*>* aList)
    {
        std::vector<std::string> names;
        for (NetworkAdapter* adapter : *aList) {
            names.push_back(adapter->Name());
        }
        NetworkAdapterList::DestroyNetworkAdapterList(aList);
        return names;
    }
protected:
    Quintara::Test::Recorder iRecorder;
    Env* iEnv = nullptr;
    FakeSource iSource;
    NetworkAdapterList* iList = nullptr;
    Events iEvents;
    Listener iListener{iEvents};
    uint32_t iSyncs = 0;
};

typedef std::vector<std::string> Strings;

const FakeSource::Row kEth0{Addr(192, 168, 1, 2), kMask24, "eth0"};
const FakeSource::Row kEth1{Addr(10, 0, 0, 5), kMask16, "eth1"};
const FakeSource::Row kEth0Alias{Addr(192, 168, 1, 9), kMask24, "eth0:1"};

TEST_F(AdapterListTest, SubnetListKeepsTheFirstAdapterOfEachSubnet)
{
    MakeList({kEth0, kEth1, kEth0Alias});
    EXPECT_EQ((Strings{"eth0", "eth1", "eth0:1"}), Names(iList->CreateNetworkAdapterList()));
    EXPECT_EQ((Strings{"eth0", "eth1"}), Names(iList->CreateSubnetList()));
    EXPECT_EQ(nullptr, iList->CurrentAdapter("test"));
    EXPECT_FALSE(iList->SingleSubnetModeEnabled());
    NetworkAdapterList::DestroySubnetList(nullptr);
    NetworkAdapterList::DestroyNetworkAdapterList(nullptr);
    EXPECT_EQ(Strings{}, Settle());
}

struct ChangeCase
{
    const char* iLabel;
    std::vector<FakeSource::Row> iBefore;
    std::vector<FakeSource::Row> iAfter;
    Strings iEvents;
};

TEST_F(AdapterListTest, RereadQueuesWhatChanged)
{
    const FakeSource::Row eth0Moved{Addr(192, 168, 1, 77), kMask24, "eth0"};
    const FakeSource::Row wlan{Addr(172, 16, 0, 1), kMask24, "wlan0"};
    const ChangeCase cases[] = {
        {"nothing changed", {kEth0, kEth1}, {kEth0, kEth1}, {}},
        {"order swapped", {kEth0, kEth1}, {kEth1, kEth0}, {"subnet"}},
        {"address moved inside its subnet", {kEth0, kEth1}, {eth0Moved, kEth1}, {"subnet", "changed 192.168.1.77"}},
        {"second adapter of a subnet listed after", {kEth0}, {kEth0, kEth0Alias}, {}},
        {"second adapter of a subnet listed before", {kEth0}, {kEth0Alias, kEth0}, {"subnet", "changed 192.168.1.9"}},
        // 10.0.0.0 < 172.16.0.0 < 192.168.1.0 as stored words on a little-endian host
        {"removed and added in subnet order", {kEth0, kEth1}, {wlan}, {"subnet", "removed 10.0.0.5", "removed 192.168.1.2", "added 172.16.0.1"}},
        {"added in subnet order", {}, {kEth0, wlan, kEth1}, {"subnet", "added 10.0.0.5", "added 172.16.0.1", "added 192.168.1.2"}},
    };
    for (const ChangeCase& c : cases) {
        MakeList(c.iBefore);
        Reread(c.iAfter);
        EXPECT_EQ(c.iEvents, Settle()) << c.iLabel;
        delete iList;
        iList = nullptr;
        iEvents.Take();
    }
    EXPECT_EQ(0u, iEvents.WrongThread());
}

TEST_F(AdapterListTest, CurrentAdapterFollowsTheChosenSubnet)
{
    MakeList({kEth1, kEth0, kEth0Alias});
    iList->SetCurrentSubnet(Addr(192, 168, 1, 0));
    EXPECT_TRUE(iList->SingleSubnetModeEnabled());
    NetworkAdapter* current = iList->CurrentAdapter("test");
    ASSERT_NE(nullptr, current);
    EXPECT_STREQ("eth0", current->Name());
    // No stack is running, so choosing a subnet queues nothing.
    EXPECT_EQ(Strings{}, Settle());

    // The reference taken above keeps the adapter alive across a re-read.
    const FakeSource::Row eth0Moved{Addr(192, 168, 1, 77), kMask24, "eth0"};
    Reread({kEth1, eth0Moved});
    EXPECT_EQ((Strings{"subnet", "current", "changed 192.168.1.77"}), Settle());
    EXPECT_STREQ("eth0", current->Name());
    EXPECT_EQ(Addr(192, 168, 1, 2), current->Address());
    current->RemoveRef("test");

    current = iList->CurrentAdapter("test");
    ASSERT_NE(nullptr, current);
    EXPECT_EQ(Addr(192, 168, 1, 77), current->Address());
    current->RemoveRef("test");

    iList->SetCurrentSubnet(Addr(10, 9, 0, 0));
    EXPECT_EQ(nullptr, iList->CurrentAdapter("test"));
    EXPECT_TRUE(iList->SingleSubnetModeEnabled());
}

TEST_F(AdapterListTest, FailedRereadKeepsTheOldListsAndQueuesNothing)
{
    MakeList({kEth0});
    // Every read fails for now, also one the OS watcher might make meanwhile.
    iSource.FailNext(1000);
    iSource.Set({kEth1});
    EXPECT_THROW(iList->Refresh(), NetworkError);
    EXPECT_EQ(Strings{"eth0"}, Names(iList->CreateNetworkAdapterList()));
    iSource.Set({kEth0});
    iSource.FailNext(0);
    EXPECT_EQ(Strings{}, Settle());
}

TEST_F(AdapterListTest, WatcherRetriesAFailedReread)
{
    MakeList({kEth0});
    iSource.Set({kEth0, kEth1});
    iSource.FailNext(2);
    // Makes the OS layer's watcher run the list's callback once.
    OsNetworkSetAdapterIndexFilter(iEnv->OsCtx(), -1);
    EXPECT_TRUE(iEvents.WaitFor("added 10.0.0.5"));
    EXPECT_LE(3u, iSource.Reads() - 1);
    EXPECT_EQ(1u, iEvents.Count("added 10.0.0.5"));
}

// The OS layer may report a change while the constructor reads the adapters for the first
// time; the list watches from before that read, so the change leads to a second read.
TEST_F(AdapterListTest, ChangeDuringTheFirstReadIsNotLost)
{
    iSource.Set({kEth0});
    OsContext* os = iEnv->OsCtx();
    iSource.DuringNextRead([this, os] {
        iSource.AppendLasting(kEth1);
        OsNetworkSetAdapterIndexFilter(os, -1); // the OS layer's way of making its watcher call back
    });
    iList = new NetworkAdapterList(*iEnv, 0, 0, &iSource);
    // No listener can be registered before the second read's update goes out, so the
    // lists show that read.
    const Strings both{"eth0", "eth1"};
    const uint64_t deadline = OsTimeInUs(os) + kWaitMs * 1000ULL;
    while (Names(iList->CreateSubnetList()) != both && OsTimeInUs(os) < deadline) {
        Thread::Sleep(1);
    }
    EXPECT_EQ(both, Names(iList->CreateSubnetList()));
    EXPECT_LE(2u, iSource.Reads());
}

TEST_F(AdapterListTest, ConcurrentRereadsQueueTheirUpdatesInTheOrderTheyApplied)
{
    MakeList({kEth0});
    iSource.Toggle(kEth1);
    const uint32_t kRefreshes = 200;
    auto refresh = [this] {
        for (uint32_t i = 0; i < kRefreshes; i++) {
            iList->Refresh();
        }
    };
    std::thread other(refresh);
    refresh();
    other.join();
    iSource.StopToggle();
    // 400 reads flipped the adapter in and out 200 times each, so the events must alternate.
    const Strings events = Settle();
    std::string expected = "added 10.0.0.5";
    uint32_t seen = 0;
    for (const std::string& event : events) {
        if (event == "subnet") {
            continue;
        }
        ASSERT_EQ(expected, event) << "event " << seen;
        expected = (expected == "added 10.0.0.5" ? "removed 10.0.0.5" : "added 10.0.0.5");
        seen++;
    }
    EXPECT_LE(2 * kRefreshes, seen);
}

// Subnet-list listener that fails with NetworkError a given number of times.
class Failing
{
public:
    Failing(Events& aEvents, const char* aName, uint32_t aFailures)
        : iEvents(aEvents), iName(aName), iFailures(aFailures) {}
    void Run()
    {
        iEvents.Add(iName);
        if (iFailures == ~0u || iFailures-- > 0) {
            THROW(NetworkError);
        }
    }
private:
    Events& iEvents;
    std::string iName;
    uint32_t iFailures;
};

TEST_F(AdapterListTest, NetworkErrorRetriesTheWholeInternalVectorFirst)
{
    MakeList({kEth0});
    Listener before(iEvents, "before ");
    Failing failing(iEvents, "failing", 2);
    Listener external(iEvents, "external ");
    iList->AddSubnetListChangeListener(MakeFunctor(before, &Listener::Subnet), "before", true);
    iList->AddSubnetListChangeListener(MakeFunctor(failing, &Failing::Run), "failing", true);
    iList->AddSubnetListChangeListener(MakeFunctor(external, &Listener::Subnet), "external", false);
    Reread({kEth0, kEth1});
    ASSERT_TRUE(iEvents.WaitFor("external subnet"));
    EXPECT_EQ(3u, iEvents.Count("before subnet"));
    EXPECT_EQ(3u, iEvents.Count("failing"));
    EXPECT_EQ(3u, iEvents.Count("subnet")); // the fixture's own listener runs first, each time
    EXPECT_EQ(1u, iEvents.Count("external subnet"));
    CloseList();
}

TEST_F(AdapterListTest, CloseCutsARetryPauseAndDropsTheUpdate)
{
    MakeList({kEth0});
    Failing failing(iEvents, "failing", ~0u);
    Listener external(iEvents, "external ");
    iList->AddSubnetListChangeListener(MakeFunctor(failing, &Failing::Run), "failing", true);
    iList->AddSubnetListChangeListener(MakeFunctor(external, &Listener::Subnet), "external", false);
    Reread({kEth0, kEth1});
    ASSERT_TRUE(iEvents.WaitFor("failing", 4)); // now in the 800 ms pause or later; ~90 s remain
    const uint32_t start = Time::Now(*iEnv);
    delete iList;
    iList = nullptr;
    EXPECT_GT(20000u, Time::Now(*iEnv) - start);
    EXPECT_EQ(0u, iEvents.Count("external subnet"));
}

// Adapter listener that records its order and can raise once.
class Ordered
{
public:
    Ordered(Events& aEvents, const char* aName, bool aRaiseOnce)
        : iEvents(aEvents), iName(aName), iRaise(aRaiseOnce) {}
    void Run(NetworkAdapter& aAdapter)
    {
        iEvents.Add(iName + " " + Dotted(aAdapter.Address()));
        if (iRaise) {
            iRaise = false;
            THROW(ReaderError);
        }
    }
private:
    Events& iEvents;
    std::string iName;
    bool iRaise;
};

TEST_F(AdapterListTest, AdapterListenersRunInIdOrderAndARaiseEndsTheUpdate)
{
    MakeList({});
    Ordered first(iEvents, "first", false);
    Ordered second(iEvents, "second", true);
    Ordered third(iEvents, "third", false);
    const uint32_t id1 = iList->AddSubnetAddedListener(MakeFunctorNetworkAdapter(first, &Ordered::Run), "first");
    const uint32_t id2 = iList->AddSubnetAddedListener(MakeFunctorNetworkAdapter(second, &Ordered::Run), "second");
    const uint32_t id3 = iList->AddSubnetAddedListener(MakeFunctorNetworkAdapter(third, &Ordered::Run), "third");
    EXPECT_LT(id1, id2);
    EXPECT_LT(id2, id3);
    Reread({kEth1, kEth0});
    EXPECT_EQ((Strings{"subnet", "added 10.0.0.5", "first 10.0.0.5", "second 10.0.0.5",
                       "added 192.168.1.2", "first 192.168.1.2", "second 192.168.1.2", "third 192.168.1.2"}),
              Settle());
    CloseList();
}

TEST_F(AdapterListTest, RemovingUnknownOrForeignIdsDoesNothing)
{
    MakeList({kEth0});
    Listener other(iEvents, "other ");
    const uint32_t id = iList->AddSubnetAddedListener(MakeFunctorNetworkAdapter(other, &Listener::Added), "other");
    iList->RemoveSubnetRemovedListener(id);
    iList->RemoveNetworkAdapterChangeListener(id);
    iList->RemoveCurrentChangeListener(id);
    iList->RemoveSubnetListChangeListener(id);
    iList->RemoveSubnetAddedListener(9999);
    Reread({kEth0, kEth1});
    EXPECT_EQ((Strings{"subnet", "added 10.0.0.5", "other added 10.0.0.5"}), Settle());
    iList->RemoveSubnetAddedListener(id);
    iList->RemoveSubnetAddedListener(id);
    Reread({kEth0});
    EXPECT_EQ((Strings{"subnet", "removed 10.0.0.5"}), Settle());
    CloseList();
}

// An added-listener that blocks until released.
class Blocking
{
public:
    Blocking() : iEntered("TENT", 0), iRelease("TREL", 0) {}
    void Run(NetworkAdapter&)
    {
        iCalls++;
        iEntered.Signal();
        try {
            iRelease.Wait(kWaitMs);
        }
        catch (Timeout&) {
        }
        iReturned = true;
    }
    Semaphore iEntered;
    Semaphore iRelease;
    std::atomic<uint32_t> iCalls{0};
    std::atomic<bool> iReturned{false};
};

TEST_F(AdapterListTest, RemoveListenerWaitsForARunningCallback)
{
    MakeList({kEth0});
    Blocking blocking;
    const uint32_t id = iList->AddSubnetAddedListener(MakeFunctorNetworkAdapter(blocking, &Blocking::Run), "blocking");
    Reread({kEth0, kEth1});
    blocking.iEntered.Wait(kWaitMs);
    std::atomic<bool> removed{false};
    bool returnedBeforeRemove = false;
    std::thread remover([&] {
        iList->RemoveSubnetAddedListener(id);
        returnedBeforeRemove = blocking.iReturned;
        removed = true;
    });
    Thread::Sleep(50);
    EXPECT_FALSE(removed);
    blocking.iRelease.Signal();
    remover.join();
    EXPECT_TRUE(returnedBeforeRemove);
    Settle();
    Reread({kEth1});
    Settle();
    EXPECT_EQ(1u, blocking.iCalls);
    CloseList();
}

// With the OS layer: veth pairs in a network namespace of the test's own, so that the
// listeners hear exactly the changes the test makes.
class AdapterListNetnsTest : public AdapterListTest
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        AdapterListTest::SetUp();
    }
    void TearDown() override
    {
        if (iEnv != nullptr) {
            AdapterListTest::TearDown();
        }
    }
    // Waits for every event, then a moment more, and checks each was heard exactly once.
    void ExpectOnce(const Strings& aEvents)
    {
        for (const std::string& event : aEvents) {
            EXPECT_TRUE(iEvents.WaitFor(event)) << event;
        }
        Thread::Sleep(300);
        for (const std::string& event : aEvents) {
            EXPECT_EQ(1u, iEvents.Count(event)) << event;
        }
        iEvents.Take();
    }
};

TEST_F(AdapterListNetnsTest, ListenersHearEachVethChangeOnce)
{
    iList = new NetworkAdapterList(*iEnv, 0);
    iListener.RegisterAll(*iList);

    Netns::VethPair a("kvla0", "");
    ASSERT_TRUE(a.Ok());
    ASSERT_TRUE(a.PromoteSecondaries());
    ASSERT_TRUE(a.AddAddress("10.231.1.1/24"));
    ExpectOnce({"added 10.231.1.1"});

    ASSERT_TRUE(Netns::Ip("addr add 10.231.2.1/24 dev " + a.PeerName()));
    ExpectOnce({"added 10.231.2.1"});

    Netns::VethPair b("kvlb0", "10.232.0.1/16");
    ASSERT_TRUE(b.Ok());
    ExpectOnce({"added 10.232.0.1"});

    // A secondary address of the same subnet takes over when the primary goes.
    ASSERT_TRUE(a.AddAddress("10.231.1.7/24"));
    ASSERT_TRUE(a.RemoveAddress("10.231.1.1/24"));
    ExpectOnce({"changed 10.231.1.7"});

    iList->SetCurrentSubnet(Addr(10, 232, 0, 0));
    NetworkAdapter* current = iList->CurrentAdapter("test");
    ASSERT_NE(nullptr, current);
    EXPECT_STREQ("kvlb0", current->Name());
    current->RemoveRef("test");

    ASSERT_TRUE(b.Remove());
    ExpectOnce({"removed 10.232.0.1", "current"});
    EXPECT_EQ(nullptr, iList->CurrentAdapter("test"));

    // A link going down takes its addresses out of the listing, and back when it comes up.
    ASSERT_TRUE(a.SetUp(false));
    ExpectOnce({"removed 10.231.1.7"});
    ASSERT_TRUE(a.SetUp(true));
    ExpectOnce({"added 10.231.1.7"});

    ASSERT_TRUE(a.Remove());
    ExpectOnce({"removed 10.231.1.7", "removed 10.231.2.1"});
    EXPECT_EQ(0u, iEvents.WrongThread());
}

TEST_F(AdapterListNetnsTest, NoCallbackReachesADestroyedList)
{
    // Changes while lists come and go: each destructor detaches from the watcher first.
    Netns::VethPair c("kvlc0", "");
    ASSERT_TRUE(c.Ok());
    for (int i = 0; i < 5; i++) {
        iList = new NetworkAdapterList(*iEnv, 0);
        if (i % 2 == 0) {
            (void)c.AddAddress("10.233.0.1/24");
            (void)c.SetUp(true);
        }
        else {
            (void)c.SetUp(false);
            (void)Netns::Ip("addr flush dev kvlc0");
        }
        delete iList;
        iList = nullptr;
    }
}

} // namespace
