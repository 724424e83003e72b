/*
 * Takes Env through creation, use and deletion and checks what each stage leaves behind: gEnv,
 * running threads, reports, observer calls and ownership of the params. The params pass to the Env
 * when Env::Create() returns and stay with the caller when it throws. Threads are judged by
 * comparing listings from /proc taken before and after a step. Fakes for the adapter source and
 * the multicast listener factory let a test change the network or follow creations and
 * destructions. Callbacks that may come from library threads are collected under a mutex and
 * awaited with a time limit.
 */
#include <Quintara/Env.h>
#include <Quintara/Debug.h>
#include <Quintara/DnsChangeNotifier.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/FunctorNetworkAdapter.h>
#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Ssdp/Discovery.h>
#include <Quintara/Tests/Netns.h>
#include <Os/Os.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/Ipv4.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using Quintara::Test::Addr;

namespace {

const auto kWait = std::chrono::seconds(15); // generous bound for what should happen soon

const uint32_t kMask24 = Addr(255, 255, 255, 0);

// The threads of this process, by kernel thread id (which grows with creation
// order), with the names the OS sees.
std::map<long, std::string> ProcessThreads()
{
    std::map<long, std::string> threads;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return threads;
    }
    while (struct dirent* entry = readdir(dir)) {
        // Skips the "." and ".." entries; the other names are thread ids.
        if (entry->d_name[0] == '.') {
            continue;
        }
        // A thread can exit between the directory read and this open. The read then fails and the
        // thread is entered with an empty name.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        // The map sorts by id, and NewThreads() relies on that to return names in creation order.
        threads[strtol(entry->d_name, nullptr, 10)] = name;
    }
    closedir(dir);
    return threads;
}

// The baseline for the checks below. A sanitizer may start a thread of its own along with the
// process's first new thread (ThreadSanitizer does): one is started and joined first, so that
// such a thread is already in the baseline.
std::map<long, std::string> ThreadsBefore()
{
    std::thread([] {}).join();
    return ProcessThreads();
}

// Names of the threads started since aBefore, in creation order.
std::vector<std::string> NewThreads(const std::map<long, std::string>& aBefore)
{
    std::vector<std::string> names;
    for (const auto& thread : ProcessThreads()) {
        if (aBefore.count(thread.first) == 0) {
            names.push_back(thread.second);
        }
    }
    return names;
}

// Those started since aBefore, once all of them have gone or the wait is over. A joined
// thread can stay listed for a moment: the kernel wakes the joiner before it unlists the thread.
std::vector<std::string> NewThreadsSettled(const std::map<long, std::string>& aBefore)
{
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::vector<std::string> names = NewThreads(aBefore);
    // Ends at once when nothing is left. At the deadline the remaining names are returned, so a
    // failed comparison prints which threads stayed.
    while (!names.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        names = NewThreads(aBefore);
    }
    return names;
}

// Adapters from a list the test controls; optionally fails to list them.
class FakeAdapterSource : public INetworkAdapterSource
{
public:
    struct Row
    {
        uint32_t iAddress;
        const char* iName;
    };
    // Builds new adapters in a new vector on each call and keeps no pointer to them, so releasing
    // them is up to the caller.
    std::vector<NetworkAdapter*>* ListAdapters(Env& aEnv, uint32_t, const char* aCookie) override
    {
        // Lets a test swap the rows with Set() while another thread asks for a listing.
        std::lock_guard<std::mutex> lock(iLock);
        // Thrown before the vector is allocated, so a failed listing leaves nothing to free.
        if (iFail) {
            THROW(NetworkError);
        }
        auto* list = new std::vector<NetworkAdapter*>();
        for (const Row& row : iRows) {
            list->push_back(new NetworkAdapter(aEnv, row.iAddress, kMask24, 0, 0, row.iName, aCookie));
        }
        return list;
    }
    // Changes only what the next ListAdapters() returns; the tests call Refresh() to make an
    // existing adapter list look again. Leaving out aFail also ends an earlier failure.
    void Set(std::vector<Row> aRows, bool aFail = false)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iRows = std::move(aRows);
        iFail = aFail;
    }
private:
    std::mutex iLock;
    std::vector<Row> iRows;
    bool iFail = false;
};

// What the adapter listeners of one params record heard, as "tag:event".
class Heard
{
public:
    void Add(const std::string& aEvent)
    {
        {
            std::lock_guard<std::mutex> lock(iLock);
            iEvents.push_back(aEvent);
        }
        // The event is already stored and the lock released, so a woken waiter can take the mutex
        // and see it.
        iChanged.notify_all();
    }
    // Searches everything heard so far, so an event that came before the call counts too. The
    // strings carry a tag and an adapter name to keep an older event from matching by accident.
    bool WaitFor(const std::string& aEvent)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, kWait, [&] {
            return std::find(iEvents.begin(), iEvents.end(), aEvent) != iEvents.end();
        });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iEvents;
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<std::string> iEvents;
};

// Marks events with the tag of the listener set that heard them, which lets a test tell old
// listeners from new ones after the params are replaced. The functors refer to this object and it
// refers to Heard, so both must outlive the Env that calls them.
class Listeners
{
public:
    Listeners(Heard& aHeard, const char* aTag) : iHeard(aHeard), iTag(aTag) {}
    // Only fills in the record. Events arrive once an Env has been given it through Env::Create()
    // or SetInitParams().
    void Install(InitParams& aParams)
    {
        aParams.SetSubnetListChangedListener(MakeFunctor(*this, &Listeners::SubnetListChanged));
        aParams.SetSubnetAddedListener(MakeFunctorNetworkAdapter(*this, &Listeners::SubnetAdded));
        aParams.SetSubnetRemovedListener(MakeFunctorNetworkAdapter(*this, &Listeners::SubnetRemoved));
        aParams.SetNetworkAdapterChangedListener(MakeFunctorNetworkAdapter(*this, &Listeners::AdapterChanged));
    }
private:
    void SubnetListChanged() { iHeard.Add(iTag + ":list"); }
    void SubnetAdded(NetworkAdapter& aAdapter) { iHeard.Add(iTag + ":added " + aAdapter.Name()); }
    void SubnetRemoved(NetworkAdapter& aAdapter) { iHeard.Add(iTag + ":removed " + aAdapter.Name()); }
    void AdapterChanged(NetworkAdapter& aAdapter) { iHeard.Add(iTag + ":changed " + aAdapter.Name()); }
private:
    Heard& iHeard;
    std::string iTag;
};

// A leaked object that also notes how far the teardown had gone when it was listed.
class LeakedObject : public IStackObject
{
public:
    explicit LeakedObject(const char* aName) : iName(aName) {}
    void PrintDetails() override
    {
        Log::Print("  LeakedObject %s\n", iName);
        // Called from within the teardown of the Env, so gEnv and each of its parts may be gone by
        // now. A missing Env makes all four flags false.
        Env* env = gEnv;
        iSeenAdapterList = (env != nullptr && env->NetworkAdapterList() != nullptr);
        iSeenDnsNotifier = (env != nullptr && env->DnsChangeNotifier() != nullptr);
        iSeenTimerManager = (env != nullptr && env->TimerManager() != nullptr);
        iSeenParams = (env != nullptr && env->InitParams() != nullptr);
    }
    const char* iName;
    // Each flag starts as the opposite of what the leak test expects, so an object that was never
    // listed fails all four checks.
    bool iSeenAdapterList = true;
    bool iSeenDnsNotifier = true;
    bool iSeenTimerManager = false;
    bool iSeenParams = false;
};

// Observers in a test share one vector, so it shows the order of calls across them. The vector is
// held by reference and must outlive the observer's registrations.
class Observer : public ISuspendObserver, public IResumeObserver
{
public:
    Observer(std::vector<std::string>& aCalls, const char* aName) : iCalls(aCalls), iName(aName) {}
    void NotifySuspended() override { iCalls.push_back(std::string("suspend ") + iName); }
    void NotifyResumed() override { iCalls.push_back(std::string("resume ") + iName); }
private:
    std::vector<std::string>& iCalls;
    const char* iName;
};

class EnvTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hook is process-wide and points into this fixture, so TearDown() has to take it out
        // again.
        SetUnhandledExceptionHook(&iRecorder);
        iParams = NewParams();
    }
    void TearDown() override
    {
        // Deleted while the hook is still set, so that reports raised by the teardown reach
        // iRecorder.
        delete iEnv;
        delete iParams; // only when a test left it with the caller
        EXPECT_EQ(nullptr, gEnv);
        // Keeps an Env that failed to clear the pointer from affecting the next test as well.
        gEnv = nullptr;
        SetUnhandledExceptionHook(nullptr);
        // Level and severity are global, and a test that raised them would otherwise change the
        // logging of later tests.
        Debug::SetLevel(Debug::kLevelInitial);
        Debug::SetSeverity(Debug::kSeverityInitial);
    }
    InitParams* NewParams() { return Quintara::Test::LoopbackParams(iRecorder); }
    // The Env takes the params.
    Env& CreateEnv(INetworkAdapterSource* aSource = nullptr)
    {
        iEnv = Env::Create(iParams, aSource);
        // Reached only if Create() returned. When it throws, iParams still points to the record
        // and TearDown() deletes it.
        iParams = nullptr;
        return *iEnv;
    }
    void DestroyEnv()
    {
        delete iEnv;
        // Keeps TearDown() from deleting the Env a second time.
        iEnv = nullptr;
    }
    Quintara::Test::Recorder iRecorder;
    InitParams* iParams = nullptr;
    Env* iEnv = nullptr;
};

} // namespace

TEST_F(EnvTest, CreateBuildsThePartsInOrderAndCloseStopsEveryThread)
{
    // CreateEnv() clears iParams, so the address is saved for the comparison below.
    InitParams* params = iParams;
    const auto before = ThreadsBefore();
    Env& env = CreateEnv();
    EXPECT_EQ(&env, gEnv);
    EXPECT_EQ(params, env.InitParams());
    EXPECT_NE(nullptr, env.OsCtx());
    EXPECT_NE(nullptr, env.Logger());
    EXPECT_NE(nullptr, env.TimerManager());
    EXPECT_NE(nullptr, env.NetworkAdapterList());
    EXPECT_NE(nullptr, env.DnsChangeNotifier());
    EXPECT_EQ(nullptr, env.CpStack());
    EXPECT_EQ(nullptr, env.DvStack());

    // Library threads in the order they were built (the OS sees 15 characters of a name).
    std::vector<std::string> library;
    // Threads with other names are passed over: this checks only the order of these three among
    // themselves.
    for (const std::string& name : NewThreads(before)) {
        if (name == "TimerManager" || name == "AdapterChange" || name == "DnsChangeNotifi") {
            library.push_back(name);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"TimerManager", "AdapterChange", "DnsChangeNotifi"}), library);

    DestroyEnv();
    EXPECT_EQ(nullptr, gEnv);
    // Takes in every thread started since the baseline, whatever its name, unlike the filtered
    // list above.
    EXPECT_EQ(std::vector<std::string>(), NewThreadsSettled(before));
    EXPECT_TRUE(iRecorder.FatalReports().empty());
    EXPECT_TRUE(iRecorder.Assertions().empty());
}

TEST_F(EnvTest, MinimalEnvHasNoNetworkParts)
{
    // CreateMinimal() takes no params, so the fixture's record is not needed. The pointer is
    // cleared because TearDown() deletes it too.
    delete iParams;
    iParams = nullptr;
    iEnv = Env::CreateMinimal(MakeFunctorMsg(iRecorder, &Quintara::Test::Recorder::LogOutput));
    EXPECT_EQ(iEnv, gEnv);
    EXPECT_EQ(nullptr, iEnv->InitParams());
    EXPECT_EQ(nullptr, iEnv->TimerManager());
    EXPECT_EQ(nullptr, iEnv->NetworkAdapterList());
    EXPECT_EQ(nullptr, iEnv->DnsChangeNotifier());
    // Both start at values other than the expected ones, so a GetVersion() that wrote nothing
    // would fail the checks.
    uint32_t major = 0;
    uint32_t minor = 9;
    Env::GetVersion(major, minor);
    EXPECT_EQ(1u, major);
    EXPECT_EQ(0u, minor);
    DestroyEnv();
    EXPECT_EQ(nullptr, gEnv);
}

TEST_F(EnvTest, FailedCreationStopsItsThreadsClearsGEnvAndLeavesTheParams)
{
    struct Case
    {
        const char* iLabel;
        uint32_t iTimerManagerPriority;
        bool iAdaptersFail;
        const char* iException;
    };
    // The cases stop creation at different depths. With priority 101 the timer manager is refused;
    // with 60 it is accepted, and the adapter listing then throws while there is already a timer
    // thread to stop.
    const Case cases[] = {
        {"timer manager priority out of range", 101, false, "AssertionFailed"},
        {"adapters cannot be read, after the timer thread started", 60, true, "NetworkError"},
    };
    for (const Case& c : cases) {
        FakeAdapterSource source;
        source.Set({{Addr(10, 0, 0, 1), "eth0"}}, c.iAdaptersFail);
        // Both passes use the same record, which works only because a throwing Create() leaves it
        // undeleted.
        iParams->SetTimerManagerPriority(c.iTimerManagerPriority);
        const auto before = ThreadsBefore();
        std::string caught;
        try {
            iEnv = Env::Create(iParams, &source);
        }
        catch (Exception& e) {
            caught = e.Message();
        }
        EXPECT_EQ(c.iException, caught) << c.iLabel;
        // The assignment is skipped when Create() throws, so a null pointer here confirms that no
        // Env was returned.
        EXPECT_EQ(nullptr, iEnv) << c.iLabel;
        EXPECT_EQ(nullptr, gEnv) << c.iLabel;
        EXPECT_EQ(std::vector<std::string>(), NewThreadsSettled(before)) << c.iLabel;
        // Still the caller's: readable, and deleted once by the fixture.
        EXPECT_EQ(c.iTimerManagerPriority, iParams->TimerManagerPriority()) << c.iLabel;
    }
    // A later attempt can succeed.
    iParams->SetTimerManagerPriority(60);
    FakeAdapterSource source;
    source.Set({{Addr(10, 0, 0, 1), "eth0"}});
    CreateEnv(&source);
    EXPECT_EQ(iEnv, gEnv);
}

TEST_F(EnvTest, NullParamsAssertAndLeaveNoContext)
{
    // The fixture's own params are not passed in and remain for TearDown() to delete.
    EXPECT_THROW(Env::Create(nullptr), AssertionFailed);
    EXPECT_EQ(nullptr, gEnv);
}

TEST_F(EnvTest, LeakReportListsLiveObjectsThenReportsWithoutThrowing)
{
    // Declared before the Env is made and alive until after DestroyEnv(), because the report calls
    // PrintDetails() on both.
    LeakedObject first("first");
    LeakedObject second("second");
    Env& env = CreateEnv();
    env.AddLiveObject(first);
    env.AddLiveObject(second);
    EXPECT_NO_THROW(DestroyEnv());
    EXPECT_EQ(nullptr, gEnv);

    const std::string log = iRecorder.LogText();
    // Both lines are searched for as one string, so nothing may be logged between them. The
    // position found is where the searches for the object lines start.
    const size_t header = log.find("ERROR: destroying stack before some owned objects\n...leaked objects are\n");
    ASSERT_NE(std::string::npos, header) << log;
    // Set order is by address; both are listed after the two lines.
    EXPECT_NE(std::string::npos, log.find("  LeakedObject first\n", header));
    EXPECT_NE(std::string::npos, log.find("  LeakedObject second\n", header));

    // Listed after the adapter list and DNS notifier went, while timers and params remain.
    for (const LeakedObject* object : {&first, &second}) {
        EXPECT_FALSE(object->iSeenAdapterList) << object->iName;
        EXPECT_FALSE(object->iSeenDnsNotifier) << object->iName;
        EXPECT_TRUE(object->iSeenTimerManager) << object->iName;
        EXPECT_TRUE(object->iSeenParams) << object->iName;
    }
    // Two leaked objects give one report, not two. It shows up once as an assertion, once at the
    // exception hook and once at the fatal error handler of the params.
    EXPECT_EQ(std::vector<std::string>{"Quintara/Env"}, iRecorder.Assertions());
    EXPECT_EQ(std::vector<std::string>{"AssertionFailed Quintara/Env"}, iRecorder.Reports());
    const std::vector<std::string> fatal = iRecorder.FatalReports();
    ASSERT_EQ(1u, fatal.size());
    // Position 0 makes this a prefix check; the text after the last colon is left open.
    EXPECT_EQ(0u, fatal[0].find("Unhandled exception AssertionFailed at Quintara/Env:")) << fatal[0];
}

TEST_F(EnvTest, ObserversLeftAtCloseAreReportedAndTeardownCompletes)
{
    std::vector<std::string> calls;
    Observer observer(calls, "a");
    const auto before = ThreadsBefore();
    Env& env = CreateEnv();
    // The same observer is left in both the suspend and the resume list, which accounts for the
    // two assertions expected below.
    env.AddSuspendObserver(observer);
    env.AddResumeObserver(observer);
    EXPECT_NO_THROW(DestroyEnv());
    EXPECT_EQ(nullptr, gEnv);
    EXPECT_EQ((std::vector<std::string>{"Quintara/Env", "Quintara/Env"}), iRecorder.Assertions());
    // Reported after the params went: the report cannot reach their handler.
    EXPECT_TRUE(iRecorder.FatalReports().empty());
    EXPECT_EQ(std::vector<std::string>(), NewThreadsSettled(before));
}

TEST_F(EnvTest, LiveObjectsRegisterOnce)
{
    Env& env = CreateEnv();
    LeakedObject object("object");
    env.AddLiveObject(object);
    // The refused second add must not leave a second entry behind, or the object would need two
    // removals.
    EXPECT_THROW(env.AddLiveObject(object), AssertionFailed);
    env.RemoveLiveObject(object);
    // Removing an object that is no longer registered does nothing. Had it still been registered,
    // DestroyEnv() would report a leak and the last check would fail.
    env.RemoveLiveObject(object);
    DestroyEnv();
    EXPECT_TRUE(iRecorder.FatalReports().empty());
}

TEST_F(EnvTest, ObserversRunInRegistrationOrderAndRemoveTheFirstEqualEntry)
{
    Env& env = CreateEnv();
    std::vector<std::string> calls;
    Observer a(calls, "a");
    Observer b(calls, "b");
    env.AddSuspendObserver(a);
    env.AddSuspendObserver(b);
    // An observer may be added more than once and is then called once per entry, in its place in
    // the order.
    env.AddSuspendObserver(a);
    // Registered the other way round from the suspend list, which shows that each list keeps its
    // own order.
    env.AddResumeObserver(b);
    env.AddResumeObserver(a);
    // Raised so that the trace lines searched for below reach the log; TearDown() restores the
    // initial settings.
    Debug::SetLevel(Debug::kNetwork);
    Debug::SetSeverity(Debug::kSeverityTrace);
    env.NotifySuspended();
    env.NotifyResumed();
    EXPECT_EQ((std::vector<std::string>{"suspend a", "suspend b", "suspend a", "resume b", "resume a"}), calls);
    const std::string log = iRecorder.LogText();
    EXPECT_NE(std::string::npos, log.find("NotifySuspended\n"));
    EXPECT_NE(std::string::npos, log.find("NotifyResumed\n"));

    calls.clear();
    // Two removals match the two times a was added, and b must survive them.
    env.RemoveSuspendObserver(a);
    env.RemoveSuspendObserver(a);
    env.RemoveSuspendObserver(a); // absent now: ignored
    env.RemoveResumeObserver(a);
    env.NotifySuspended();
    env.NotifyResumed();
    EXPECT_EQ((std::vector<std::string>{"suspend b", "resume b"}), calls);
    // Observers still registered at close raise assertions, and the last check expects none.
    env.RemoveSuspendObserver(b);
    env.RemoveResumeObserver(b);
    DestroyEnv();
    EXPECT_TRUE(iRecorder.Assertions().empty());
}

TEST_F(EnvTest, Numbers)
{
    Env& env = CreateEnv();
    // The numbers of a new Env start at 0 and go up by one per call.
    EXPECT_EQ(0u, env.NextSequenceNumber());
    EXPECT_EQ(1u, env.NextSequenceNumber());
    EXPECT_EQ(2u, env.NextSequenceNumber());

    bool wide = false;
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; i++) {
        // The upper bound comes first and is excluded, the lower one is included: (10, 5) gives 5,
        // 6, 7, 8 or 9.
        const uint32_t value = env.RandomInRange(10, 5);
        ASSERT_GE(value, 5u);
        ASSERT_LT(value, 10u);
        seen.insert(value);
        // glibc's rand() reaches 2^31-1, not 15 bits.
        wide = wide || env.Random() > 32767;
    }
    // All five values of the range must turn up; with 2000 draws, missing one is practically
    // impossible.
    EXPECT_EQ(5u, seen.size());
    EXPECT_TRUE(wide);

    // Empty ranges: no division by zero.
    EXPECT_EQ(5u, env.RandomInRange(5, 5));
    // When the upper bound is not above the lower one, the lower one comes back: (3, 7) gives 7.
    EXPECT_EQ(7u, env.RandomInRange(3, 7));
    EXPECT_EQ(0u, env.RandomInRange(0, 0));

    env.SetRandomSeed(42);
    const uint32_t first = env.Random();
    // Setting the same seed again restarts the sequence, so the next number repeats.
    env.SetRandomSeed(42);
    EXPECT_EQ(first, env.Random());
}

TEST_F(EnvTest, UserAgentKeepsOnlyValuesShorterThan128Bytes)
{
    struct Case
    {
        const char* iLabel;
        uint32_t iParamsBytes;
        bool iStored;
    };
    const Case cases[] = {
        {"empty", 0, false},
        {"127 bytes", 127, true},
        {"128 bytes: ignored, initialisation still succeeds", 128, false},
        {"300 bytes: ignored, initialisation still succeeds", 300, false},
    };
    for (const Case& c : cases) {
        // CreateEnv() gave the previous record away, so each pass after the first needs a new one.
        if (iParams == nullptr) {
            iParams = NewParams();
        }
        const std::string agent(c.iParamsBytes, 'u');
        iParams->SetHttpUserAgent(Brn(agent.c_str()));
        Env& env = CreateEnv();
        EXPECT_EQ(c.iStored, env.HasHttpUserAgent()) << c.iLabel;
        DestroyEnv();
    }

    iParams = NewParams();
    iParams->SetHttpUserAgent(Brn("kelvo/1.0"));
    Env& env = CreateEnv();
    WriterBwh written(64);
    env.WriteHttpUserAgent(written);
    EXPECT_EQ(std::string("kelvo/1.0"), std::string(reinterpret_cast<const char*>(written.Buffer().Ptr()),
                                                     written.Buffer().Bytes()));
    const std::string agent127(127, 'a');
    const std::string agent128(128, 'b');
    // A value that is too long leaves the stored one alone: the 9 bytes of "kelvo/1.0" are still
    // written afterwards.
    env.SetHttpUserAgent(Brn(agent128.c_str()));
    WriterBwh kept(256);
    env.WriteHttpUserAgent(kept);
    EXPECT_EQ(9u, kept.Buffer().Bytes());
    // 127 bytes is the longest accepted value and replaces the shorter one in full.
    env.SetHttpUserAgent(Brn(agent127.c_str()));
    WriterBwh replaced(256);
    env.WriteHttpUserAgent(replaced);
    EXPECT_EQ(127u, replaced.Buffer().Bytes());
}

TEST_F(EnvTest, AdapterListenersOfTheParamsAreRegisteredAndReplacedBySetInitParams)
{
    Heard heard;
    Listeners first(heard, "first");
    Listeners second(heard, "second");
    first.Install(*iParams);
    FakeAdapterSource source;
    source.Set({{Addr(10, 0, 0, 1), "eth0"}});
    Env& env = CreateEnv(&source);
    // Saved to show below that SetInitParams() keeps the notifier object and does not build
    // another.
    Quintara::DnsChangeNotifier* notifier = env.DnsChangeNotifier();

    source.Set({{Addr(10, 0, 0, 1), "eth0"}, {Addr(10, 0, 1, 1), "eth1"}});
    env.NetworkAdapterList()->Refresh();
    // Waits instead of reading at once, since the listeners may be called on another thread after
    // Refresh() has returned.
    EXPECT_TRUE(heard.WaitFor("first:added eth1"));
    EXPECT_TRUE(heard.WaitFor("first:list"));

    InitParams* replacement = NewParams();
    second.Install(*replacement);
    replacement->SetHttpUserAgent(Brn("second/2"));
    // The Env takes the replacement. It is not stored in iParams, so the fixture does not delete
    // it.
    env.SetInitParams(replacement);
    EXPECT_EQ(replacement, env.InitParams());
    EXPECT_EQ(notifier, env.DnsChangeNotifier()); // kept, with the new probe host
    EXPECT_TRUE(env.HasHttpUserAgent());

    // Taking eth1 away again gives an event that only the second set of listeners may hear.
    source.Set({{Addr(10, 0, 0, 1), "eth0"}});
    env.NetworkAdapterList()->Refresh();
    EXPECT_TRUE(heard.WaitFor("second:removed eth1"));
    EXPECT_TRUE(heard.WaitFor("second:list"));
    // Destroyed before the events are read, so that no callback can add to them during the final
    // checks.
    DestroyEnv();

    // The first listeners heard nothing after the replacement, and nothing twice.
    std::vector<std::string> firstEvents;
    for (const std::string& event : heard.Events()) {
        // A match at position 0 means that the event starts with the tag.
        if (event.rfind("first:", 0) == 0) {
            firstEvents.push_back(event);
        }
    }
    // Sorted because the test does not fix the order of the added and list events.
    std::sort(firstEvents.begin(), firstEvents.end());
    EXPECT_EQ((std::vector<std::string>{"first:added eth1", "first:list"}), firstEvents);
    const std::vector<std::string> events = heard.Events();
    EXPECT_EQ(1, std::count(events.begin(), events.end(), std::string("second:list")));
    EXPECT_TRUE(iRecorder.FatalReports().empty());
}

TEST_F(EnvTest, DnsChangeReachesTheNotifiersObservers)
{
    Env& env = CreateEnv();
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    // A local struct cannot use the variables of the enclosing function, so it holds references to
    // them.
    struct Counter
    {
        std::mutex& iLock;
        std::condition_variable& iChanged;
        int& iCalls;
        void Changed()
        {
            {
                std::lock_guard<std::mutex> guard(iLock);
                iCalls++;
            }
            iChanged.notify_all();
        }
    } counter{lock, changed, calls};
    const uint32_t id = env.DnsChangeNotifier()->Register(MakeFunctor(counter, &Counter::Changed));
    env.NotifyDnsChanged();
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate also covers a call made before the wait begins. EXPECT lets a timeout go
        // on to the unregistering below, while an ASSERT would leave the function with the
        // observer still registered and its locals gone.
        EXPECT_TRUE(changed.wait_for(guard, kWait, [&] { return calls > 0; }));
    }
    env.DnsChangeNotifier()->Unregister(id);
    DestroyEnv();
}

namespace {

// Listeners are opaque to Env: the fake hands out distinct addresses and records what happens.
class FakeListenerFactory : public IMulticastListenerFactory
{
public:
    // The returned pointer is really the address of a uint32_t holding the interface number. It
    // serves as an identity only and must not be used as a listener; DestroyMulticastListener()
    // casts it back to read the number.
    SsdpListenerMulticast* CreateMulticastListener(Env& aEnv, uint32_t aInterface) override
    {
        EXPECT_EQ(gEnv, &aEnv);
        // Allocated one by one, so an address already handed out stays valid when the vector
        // grows.
        iSlots.emplace_back(new uint32_t(aInterface));
        iEvents.push_back("create " + std::to_string(aInterface));
        return reinterpret_cast<SsdpListenerMulticast*>(iSlots.back().get());
    }
    void DestroyMulticastListener(SsdpListenerMulticast* aListener) override
    {
        // "ENVP" is not held here: taking it again must not assert.
        (void)gEnv->NextSequenceNumber();
        iEvents.push_back("destroy " + std::to_string(*reinterpret_cast<uint32_t*>(aListener)));
    }
    // Slots are kept after a destroy, so a listener created later cannot get the address of an
    // earlier one.
    std::vector<std::unique_ptr<uint32_t>> iSlots;
    std::vector<std::string> iEvents;
};

} // namespace

TEST_F(EnvTest, MulticastListenersAreSharedPerInterfaceWithAReferenceCount)
{
    Env& env = CreateEnv();
    // Has to live until DestroyEnv() below, which calls it for the listeners still claimed.
    FakeListenerFactory factory;
    env.SetMulticastListenerFactory(factory);
    SsdpListenerMulticast& a1 = env.ClaimMulticastListener(1);
    SsdpListenerMulticast& a2 = env.ClaimMulticastListener(1);
    SsdpListenerMulticast& b = env.ClaimMulticastListener(2);
    EXPECT_EQ(&a1, &a2);
    EXPECT_NE(&a1, &b);
    // Three claims on two interfaces build two listeners, one per interface.
    EXPECT_EQ((std::vector<std::string>{"create 1", "create 2"}), factory.iEvents);

    // Two claims need two releases: the count for interface 1 goes from 2 to 1 to 0, and the
    // listener is destroyed at 0.
    env.ReleaseMulticastListener(1);
    EXPECT_EQ(2u, factory.iEvents.size()); // still claimed once
    env.ReleaseMulticastListener(1);
    EXPECT_EQ("destroy 1", factory.iEvents.back());
    env.ReleaseMulticastListener(1); // no listener any more: ignored
    env.ReleaseMulticastListener(7);
    EXPECT_EQ(3u, factory.iEvents.size());

    // A new claim after the last release builds a new listener.
    (void)env.ClaimMulticastListener(1);
    EXPECT_EQ("create 1", factory.iEvents.back());
    // Those left behind are destroyed with the Env, so no thread outlives it.
    DestroyEnv();
    // The two left at close go in the order they were created: the one for interface 2 is older
    // than the second one for interface 1.
    EXPECT_EQ((std::vector<std::string>{"create 1", "create 2", "destroy 1", "create 1", "destroy 2", "destroy 1"}),
              factory.iEvents);
}

TEST_F(EnvTest, TheDefaultFactoryBuildsRealListenersOnLoopback)
{
    KELVO_REQUIRE_NETNS();
    Env& env = CreateEnv();
    const uint32_t loopback = Addr(127, 0, 0, 1);
    // Taken after the Env is up, so that only the listener's thread counts as new.
    const auto before = ThreadsBefore();
    SsdpListenerMulticast& first = env.ClaimMulticastListener(loopback);
    SsdpListenerMulticast& second = env.ClaimMulticastListener(loopback);
    EXPECT_EQ(&first, &second);
    // This listener is a real object, so unlike the fake's pointers it can be asked for its
    // interface.
    EXPECT_EQ(loopback, first.Interface());
    EXPECT_EQ(std::vector<std::string>{"SsdpListenerM"}, NewThreads(before));
    env.ReleaseMulticastListener(loopback);
    // One claim is left, so the thread must still run. NewThreadsSettled() would not do here: it
    // waits for an empty list and would use up the full 15 seconds.
    EXPECT_EQ(std::vector<std::string>{"SsdpListenerM"}, NewThreads(before));
    env.ReleaseMulticastListener(loopback);
    EXPECT_EQ(std::vector<std::string>(), NewThreadsSettled(before));
}
