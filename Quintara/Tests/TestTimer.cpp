/*
 * Arms real timers on a manager thread and checks the order, number and thread of their callbacks.
 * Callbacks run in passes on that thread while it holds the callback lock, so a test that takes
 * the lock can queue several timers before a pass sees them. Results come back through semaphores,
 * with bounded waits in place of fixed sleeps wherever possible. The helper classes each own a
 * timer whose callback points back at the helper, so a helper must outlive the arming of its
 * timer. Most tests share a fixture that builds a fresh environment and manager; the last one uses
 * the manager that an environment creates for itself.
 */
#include <Quintara/Timer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Tests/EnvFixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;

namespace {

const uint32_t kWaitMs = 10000; // generous bound for anything that should happen soon

class TimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iEnv = Quintara::Test::CreateRecordingEnv(iRecorder);
        iManager = new TimerManager(*iEnv, 60);
    }
    void TearDown() override
    {
        // The manager was built on the environment, so it has to go first.
        delete iManager;
        delete iEnv;
        gEnv = nullptr;
    }
    uint32_t Now() { return Time::Now(*iEnv); }
    // Turns a timeout into false, so a callback that never comes fails the test instead of hanging
    // it.
    static bool WaitFor(Semaphore& aSemaphore)
    {
        try {
            aSemaphore.Wait(kWaitMs);
            return true;
        }
        catch (Timeout&) {
            return false;
        }
    }
protected:
    Quintara::Test::Recorder iRecorder;
    Env* iEnv = nullptr;
    TimerManager* iManager = nullptr;
};

// The names of the probes of one test in the order they ran; signalled at each run.
class RunOrder
{
public:
    RunOrder() : iRan("TRAN", 0) {}
    void Add(const char* aName)
    {
        {
            std::lock_guard<std::mutex> lock(iLock);
            iOrder += aName;
        }
        // Signalled after the name is stored and the lock released, so a test woken by it finds
        // that name in Order.
        iRan.Signal();
    }
    std::string Order()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iOrder;
    }
    Semaphore& Ran() { return iRan; }
private:
    std::mutex iLock;
    std::string iOrder;
    Semaphore iRan;
};

class Probe
{
public:
    Probe(TimerManager& aManager, const char* aName, RunOrder& aOrder)
        : iName(aName)
        , iOrder(aOrder)
        , iTimer(aManager, MakeFunctor(*this, &Probe::Run), aName)
    {
    }
    Timer& Get() { return iTimer; }
    std::atomic<uint32_t> iRuns{0};
private:
    void Run()
    {
        iRuns++;
        iOrder.Add(iName);
    }
private:
    const char* iName;
    RunOrder& iOrder;
    // Declared last, so it is destroyed first: the timer is cancelled while the members its
    // callback uses still exist. The RunOrder is only referenced and must be declared before its
    // probes in each test.
    Timer iTimer;
};

struct TimeCase
{
    const char* iLabel;
    uint32_t iA;
    uint32_t iB;
    bool iBeforeOrAt;
};

TEST(Time, ComparisonsAreWrapSafe)
{
    // Times are 32-bit and wrap, so order depends on the distance from A to B modulo 2^32. From
    // 0xFFFFFFF0 to 0x10 the distance is 0x20, so A is earlier; a distance of 0x80000000 or more
    // reads as behind. IsAfter must be the exact opposite in each row.
    const TimeCase cases[] = {
        {"equal", 5, 5, true},
        {"earlier", 5, 6, true},
        {"later", 6, 5, false},
        {"across the wrap", 0xFFFFFFF0, 0x10, true},
        {"back across the wrap", 0x10, 0xFFFFFFF0, false},
        {"half the range ahead", 0, 0x7FFFFFFF, true},
        {"just over half the range reads as behind", 0, 0x80000000, false},
    };
    for (const TimeCase& c : cases) {
        EXPECT_EQ(c.iBeforeOrAt, Time::IsBeforeOrAt(c.iA, c.iB)) << c.iLabel;
        EXPECT_EQ(!c.iBeforeOrAt, Time::IsAfter(c.iA, c.iB)) << c.iLabel;
    }
}

TEST_F(TimerTest, TimersFireInOrderOfDueTime)
{
    RunOrder runs;
    Probe a(*iManager, "a", runs);
    Probe b(*iManager, "b", runs);
    Probe c(*iManager, "c", runs);
    // Under the callback lock no pass runs before all three are queued, however slow this thread is.
    iManager->CallbackLock();
    const uint32_t now = Now();
    // Armed as c, a, b, so the expected "abc" matches the due times and not the order of arming.
    c.Get().FireAt(now + 60);
    a.Get().FireAt(now + 20);
    b.Get().FireAt(now + 40);
    iManager->CallbackUnlock();
    // One wait per run, so the order string is complete before it is compared.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(WaitFor(runs.Ran()));
    }
    EXPECT_EQ("abc", runs.Order());
}

TEST_F(TimerTest, EqualDueTimesRunInReverseOrderOfArming)
{
    RunOrder runs;
    Probe a(*iManager, "a", runs);
    Probe b(*iManager, "b", runs);
    // Holding the callback lock keeps the pass from running until both are queued.
    iManager->CallbackLock();
    // Read once, because two calls to Now could give different due times and hide the rule for
    // equal ones. A newly armed timer goes ahead of those already queued for the same time, hence
    // "ba".
    const uint32_t due = Now();
    a.Get().FireAt(due);
    b.Get().FireAt(due);
    iManager->CallbackUnlock();
    ASSERT_TRUE(WaitFor(runs.Ran()));
    ASSERT_TRUE(WaitFor(runs.Ran()));
    EXPECT_EQ("ba", runs.Order());
}

TEST_F(TimerTest, RearmingMovesAQueuedTimer)
{
    RunOrder runs;
    Probe a(*iManager, "a", runs);
    Probe b(*iManager, "b", runs);
    Probe marker(*iManager, "m", runs);
    iManager->CallbackLock();
    const uint32_t now = Now();
    a.Get().FireAt(now + 100000);
    b.Get().FireAt(now + 60);
    // Must replace the entry 100 seconds out, not add a second one. If the first arming had stuck,
    // only b and the marker would run, and the third wait would time out after 10 seconds.
    a.Get().FireAt(now + 20);
    marker.Get().FireAt(now + 80);
    iManager->CallbackUnlock();
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(WaitFor(runs.Ran()));
    }
    EXPECT_EQ("abm", runs.Order());
}

// A cancel needs the callback lock, so the race with the timer's due time is real: the check
// holds when the cancel (or the destruction) came before that time, which this thread measures.
const uint32_t kCancelLeadMs = 500;

TEST_F(TimerTest, CancelledTimerNeverRuns)
{
    RunOrder runs;
    Probe cancelled(*iManager, "x", runs);
    Probe marker(*iManager, "m", runs);
    const uint32_t armed = Now();
    cancelled.Get().FireAt(armed + kCancelLeadMs);
    cancelled.Get().Cancel();
    // Taken after Cancel has returned, so a result below 500 ms proves that the cancel came before
    // the due time. The unsigned subtraction stays right when the clock wraps.
    const bool inTime = (Now() - armed < kCancelLeadMs);
    // Due 100 ms after the cancelled timer would have been, so a timer that was still queued would
    // have put its "x" in first.
    marker.Get().FireAt(armed + kCancelLeadMs + 100);
    ASSERT_TRUE(WaitFor(runs.Ran()));
    if (inTime) {
        EXPECT_EQ("m", runs.Order());
    }
}

TEST_F(TimerTest, DestroyingAQueuedTimerCancelsIt)
{
    RunOrder runs;
    Probe marker(*iManager, "m", runs);
    const uint32_t armed = Now();
    {
        Probe doomed(*iManager, "x", runs);
        doomed.Get().FireAt(armed + kCancelLeadMs);
    }
    // Measured once the scope has closed, so it covers the destructor, which does the cancelling
    // here.
    const bool inTime = (Now() - armed < kCancelLeadMs);
    marker.Get().FireAt(armed + kCancelLeadMs + 100);
    ASSERT_TRUE(WaitFor(runs.Ran()));
    if (inTime) {
        EXPECT_EQ("m", runs.Order());
    }
}

TEST_F(TimerTest, FireInClampsSoAHugeDelayIsNotAlreadyDue)
{
    RunOrder runs;
    Probe far(*iManager, "f", runs);
    Probe marker(*iManager, "m", runs);
    far.Get().FireIn(0xFFFFFFFF); // Now + ms would wrap to Now - 1
    marker.Get().FireIn(30);
    ASSERT_TRUE(WaitFor(runs.Ran()));
    far.Get().Cancel();
    // A delay that had wrapped would have made far due at once, and the order would start with
    // "f".
    EXPECT_EQ("m", runs.Order());
}

// Re-arms itself a given number of times, always for its first due time. That time is no later
// than the start of the pass, so each re-arming lands ahead of the pass's end marker however long
// the pass has taken (FireIn(0) does the same only while the pass is less than 1 ms old).
class Rearming
{
public:
    Rearming(TimerManager& aManager, uint32_t aRuns, Semaphore& aDone)
        : iManager(aManager)
        , iRunsWanted(aRuns)
        , iDone(aDone)
        , iStarted("TSTA", 0)
        , iTimer(aManager, MakeFunctor(*this, &Rearming::Run), "Rearming")
    {
    }
    void Start(uint32_t aDue)
    {
        // Stored before arming, because the callback reads it on the manager thread as soon as the
        // timer fires.
        iDue = aDue;
        iTimer.FireAt(iDue);
    }
    Timer& Get() { return iTimer; }
    Semaphore& Started() { return iStarted; }
    std::atomic<uint32_t> iRuns{0};
    // Starts true and can only be cleared, so a single run on the wrong thread stays visible. It
    // says nothing until the timer has run, so a test must wait for a run before reading it.
    std::atomic<bool> iInManagerThread{true};
private:
    void Run()
    {
        if (!iManager.IsInManagerThread()) {
            iInManagerThread = false;
        }
        // Signals on the first run only, while the rest of the re-armings are still to come in the
        // same pass.
        if (++iRuns == 1) {
            iStarted.Signal();
        }
        if (iRuns < iRunsWanted) {
            iTimer.FireAt(iDue);
        }
        else {
            iDone.Signal();
        }
    }
private:
    TimerManager& iManager;
    uint32_t iDue = 0;
    uint32_t iRunsWanted;
    Semaphore& iDone;
    Semaphore iStarted;
    Timer iTimer;
};

TEST_F(TimerTest, ArmingFromItsOwnCallbackRunsInTheSamePass)
{
    Semaphore done("TDON", 0);
    Rearming timer(*iManager, 20, done);
    timer.Start(Now());
    ASSERT_TRUE(WaitFor(timer.Started()));
    // A foreign thread gets the callback lock only between passes.
    iManager->CallbackLock();
    // The lock is granted only once the pass that started the timer is over. All 20 runs must
    // therefore be counted by now; a re-arming pushed into a later pass would leave fewer.
    const uint32_t runs = timer.iRuns;
    iManager->CallbackUnlock();
    EXPECT_EQ(20u, runs);
    ASSERT_TRUE(WaitFor(done));
}

// Two timers that arm each other without pause, all in one pass (see Rearming).
class PingPong
{
public:
    PingPong(TimerManager& aManager, uint32_t aRuns)
        : iDone("TDON", 0)
        , iRunsWanted(aRuns)
        , iPing(aManager, MakeFunctor(*this, &PingPong::Ping), "Ping")
        , iPong(aManager, MakeFunctor(*this, &PingPong::Pong), "Pong")
    {
    }
    void Start(uint32_t aDue)
    {
        iDue = aDue;
        iPing.FireAt(iDue);
    }
    Semaphore iDone;
private:
    void Ping() { Next(iPong); }
    void Pong() { Next(iPing); }
public:
    // Called before each re-arming with the number of runs so far.
    std::function<void(uint32_t aRuns, uint32_t aDue)> iHook;
private:
    // Counts the run, calls the hook, then arms the other timer or reports the end. Ping starts,
    // so odd runs are Ping and even runs are Pong. The hook runs inside the callback, on the
    // manager thread, and may arm or delete other timers there.
    void Next(Timer& aTimer)
    {
        ++iRuns;
        if (iHook) {
            iHook(iRuns, iDue);
        }
        if (iRuns < iRunsWanted) {
            aTimer.FireAt(iDue);
        }
        else {
            iDone.Signal();
        }
    }
private:
    uint32_t iRunsWanted;
    // Not atomic, because only the two callbacks touch it and both run on the manager thread.
    uint32_t iRuns = 0;
    uint32_t iDue = 0;
    Timer iPing;
    Timer iPong;
};

TEST_F(TimerTest, RunawayGuardReportsNewestFirstAndCarriesOn)
{
    PingPong timers(*iManager, 1500);
    timers.Start(Now());
    ASSERT_TRUE(WaitFor(timers.iDone));
    // One report for the 1001st callback, then a new busy period that 499 more do not fill.
    EXPECT_EQ(1u, iRecorder.CountPrefix("Suspicious (implausible) activity in TimerManager.  Recent timers are:\n"));
    const std::vector<std::string> log = iRecorder.Log();
    size_t header = 0;
    // Stops at the end of the log if there is no report, and the assertion below then ends the
    // test before any line past the end is read.
    while (header < log.size() && log[header].find("Suspicious") != 0) {
        header++;
    }
    ASSERT_LT(header + 3, log.size());
    // Callback 1001 (odd: Ping) tripped the guard, after Pong's 1000th.
    EXPECT_EQ(0u, log[header + 1].find("Timer: Ping ("));
    EXPECT_EQ(0u, log[header + 2].find("Timer: Pong ("));
    EXPECT_EQ(0u, log[header + 3].find("Timer: Ping ("));
    // The list of recent timers is limited: over a thousand callbacks have run, yet 99 are named.
    EXPECT_EQ(99u, iRecorder.CountPrefix("Timer: "));
    // The guard only logs. Tripping it is not a fatal error and must not stop the pass.
    EXPECT_TRUE(iRecorder.FatalReports().empty());

    // The manager still runs timers.
    RunOrder runs;
    Probe after(*iManager, "a", runs);
    after.Get().FireIn(1);
    EXPECT_TRUE(WaitFor(runs.Ran()));
}

// The report names the recent timers by their ids even when a timer and its id are gone.
TEST_F(TimerTest, RunawayReportNamesTimersDeletedSince)
{
    PingPong timers(*iManager, 1010);
    // The id lives in its own heap string so that it can be destroyed apart from the timer. A
    // report that kept only the pointer would no longer find "Gone" there.
    std::string* goneId = new std::string("Gone");
    struct Guest
    {
        void Run() { iRan = true; }
        bool iRan = false;
    } guest;
    Timer* gone = new Timer(*iManager, MakeFunctor(guest, &Guest::Run), goneId->c_str());
    timers.iHook = [&](uint32_t aRuns, uint32_t aDue) {
        // Gone then runs as callback 991 of the pass and is deleted in the one after it. The guard
        // trips at callback 1001, so Gone is only ten back and still among the timers listed.
        if (aRuns == 990) {
            gone->FireAt(aDue - 1); // ahead of the next ping or pong, in this pass
        }
        else if (gone != nullptr && guest.iRan) {
            delete gone;
            gone = nullptr;
            goneId->assign(goneId->size(), 'X'); // what freed memory might show
            delete goneId;
            goneId = nullptr;
        }
    };
    timers.Start(Now());
    ASSERT_TRUE(WaitFor(timers.iDone));
    EXPECT_TRUE(guest.iRan);
    EXPECT_EQ(nullptr, gone);
    EXPECT_EQ(1u, iRecorder.CountPrefix("Timer: Gone ("));
}

// Blocks in its callback until released.
class Blocking
{
public:
    explicit Blocking(TimerManager& aManager)
        : iEntered("TENT", 0)
        , iRelease("TREL", 0)
        , iTimer(aManager, MakeFunctor(*this, &Blocking::Run), "Blocking")
    {
    }
    Semaphore iEntered;
    Semaphore iRelease;
    std::atomic<bool> iReturned{false};
    Timer iTimer;
private:
    void Run()
    {
        iEntered.Signal();
        try {
            // Bounded, so that a test that fails before releasing it does not block the manager
            // thread, and with it TearDown, for good.
            iRelease.Wait(kWaitMs);
        }
        catch (Timeout&) {
        }
        iReturned = true;
    }
};

TEST_F(TimerTest, CancelFromAnotherThreadWaitsForTheRunningCallback)
{
    Blocking timer(*iManager);
    timer.iTimer.FireIn(0);
    ASSERT_TRUE(WaitFor(timer.iEntered));
    std::atomic<bool> cancelled{false};
    bool returnedBeforeCancel = false;
    std::thread canceller([&] {
        timer.iTimer.Cancel();
        // Read straight after Cancel returns, so it shows whether the callback had finished by
        // then. It is a plain bool, which the test reads only after the join.
        returnedBeforeCancel = timer.iReturned;
        cancelled = true;
    });
    // Gives the canceller time to get into Cancel. While the callback is held, Cancel must not
    // come back.
    Thread::Sleep(50);
    EXPECT_FALSE(cancelled);
    timer.iRelease.Signal();
    canceller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(returnedBeforeCancel);
}

// Throws from its callback, one kind per run.
class Throwing
{
public:
    enum EKind { eLibrary, eStd, eUnknown };
    Throwing(TimerManager& aManager, EKind aKind)
        : iKind(aKind)
        , iTimer(aManager, MakeFunctor(*this, &Throwing::Run), "Throwing")
    {
    }
private:
    EKind iKind;
public:
    Timer iTimer;
private:
    void Run()
    {
        switch (iKind) {
        case eLibrary:
            THROW(NetworkError);
        case eStd:
            throw std::runtime_error("timer failed");
        case eUnknown:
            throw 42;
        }
    }
};

TEST_F(TimerTest, ThrowingCallbackIsReportedAndTheThreadCarriesOn)
{
    struct Case
    {
        // The reports are compared as prefixes, since a line number follows the colon in the
        // library case.
        Throwing::EKind iKind;
        const char* iReport;
    };
    const Case cases[] = {
        {Throwing::eLibrary, "Unhandled exception NetworkError at Quintara/Tests/TestTimer:"},
        {Throwing::eStd, "Unhandled exception timer failed in thread TimerManager"},
        {Throwing::eUnknown, "Unhandled exception Unknown Exception at Unknown File:0 in thread TimerManager"},
    };
    RunOrder runs;
    Probe after(*iManager, "a", runs);
    for (const Case& c : cases) {
        Throwing thrower(*iManager, c.iKind);
        thrower.iTimer.FireIn(0);
        // Due after the thrower, so its run shows that the manager thread got past the exception
        // and that the report has been made.
        after.Get().FireIn(5);
        ASSERT_TRUE(WaitFor(runs.Ran())) << c.iReport;
        // The callback lock was released: a foreign cancel does not hang.
        thrower.iTimer.Cancel();
        const std::vector<std::string> fatal = iRecorder.FatalReports();
        ASSERT_FALSE(fatal.empty()) << c.iReport;
        EXPECT_EQ(0u, fatal.back().find(c.iReport)) << fatal.back();
    }
    // One report per case and none from the probe or the cancels.
    EXPECT_EQ(3u, iRecorder.FatalReports().size());
}

// Even a fatal-error handler that raises leaves the timer thread running.
TEST_F(TimerTest, RaisingFatalErrorHandlerDoesNotEndTheTimerThread)
{
    struct Raising
    {
        // Counts before throwing, so the call is recorded even though it never returns normally.
        void Fatal(const char*) { iCalls++; throw std::runtime_error("handler failed"); }
        std::atomic<uint32_t> iCalls{0};
    } raising;
    iEnv->InitParams()->SetFatalErrorHandler(MakeFunctorMsg(raising, &Raising::Fatal));
    RunOrder runs;
    Probe after(*iManager, "a", runs);
    Throwing thrower(*iManager, Throwing::eLibrary);
    thrower.iTimer.FireIn(0);
    after.Get().FireIn(5);
    ASSERT_TRUE(WaitFor(runs.Ran()));
    thrower.iTimer.Cancel();
    EXPECT_EQ(1u, raising.iCalls.load());
    // The handler points at a local that is gone once this test returns, while the environment
    // lives on until TearDown. The recorder is put back so that no later error calls into a dead
    // object.
    iEnv->InitParams()->SetFatalErrorHandler(MakeFunctorMsg(iRecorder, &Quintara::Test::Recorder::Fatal));
}

// Deletes its own timer from the callback.
class SelfDeleting
{
public:
    // The timer is created before iDone is bound, which is fine because the callback cannot run
    // until the test arms the timer.
    SelfDeleting(TimerManager& aManager, Semaphore& aDone)
        : iTimer(new Timer(aManager, MakeFunctor(*this, &SelfDeleting::Run), "SelfDeleting"))
        , iDone(aDone)
    {
    }
    Timer* iTimer;
private:
    void Run()
    {
        // Runs inside the timer's own callback, so the manager must not touch the timer after the
        // callback returns. The signal comes last, so the test sees the cleared pointer.
        delete iTimer;
        iTimer = nullptr;
        iDone.Signal();
    }
    Semaphore& iDone;
};

TEST_F(TimerTest, CallbackMayDeleteItsOwnTimer)
{
    Semaphore done("TDON", 0);
    SelfDeleting timer(*iManager, done);
    timer.iTimer->FireIn(0);
    ASSERT_TRUE(WaitFor(done));
    EXPECT_EQ(nullptr, timer.iTimer);
}

// Cancels another timer that is due in the same pass.
class Canceller
{
public:
    Canceller(TimerManager& aManager, Timer& aVictim, Semaphore& aRan)
        : iVictim(aVictim)
        , iRan(aRan)
        , iTimer(aManager, MakeFunctor(*this, &Canceller::Run), "Canceller")
    {
    }
private:
    Timer& iVictim;
    Semaphore& iRan;
public:
    Timer iTimer;
private:
    void Run()
    {
        // Called on the manager thread in the middle of a pass. Unlike a cancel from another
        // thread, it cannot wait for the callbacks to finish, since it is part of one.
        iVictim.Cancel();
        iRan.Signal();
    }
};

TEST_F(TimerTest, CallbackMayCancelAnotherDueTimer)
{
    RunOrder runs;
    Probe victim(*iManager, "v", runs);
    Probe marker(*iManager, "m", runs);
    // Shares the probes' semaphore but adds no name. The first wait below therefore answers to the
    // canceller, the second to the marker, and "m" alone means that the victim never ran.
    Canceller canceller(*iManager, victim.Get(), runs.Ran());
    iManager->CallbackLock();
    const uint32_t due = Now();
    victim.Get().FireAt(due);
    canceller.iTimer.FireAt(due); // armed last, so it runs first
    iManager->CallbackUnlock();
    ASSERT_TRUE(WaitFor(runs.Ran()));
    marker.Get().FireIn(20);
    ASSERT_TRUE(WaitFor(runs.Ran()));
    EXPECT_EQ("m", runs.Order());
}

TEST_F(TimerTest, ManagerThreadIsRecognised)
{
    Semaphore done("TDON", 0);
    Rearming timer(*iManager, 1, done);
    EXPECT_FALSE(iManager->IsInManagerThread());
    timer.Start(Now());
    ASSERT_TRUE(WaitFor(done));
    // The flag was checked in the callback before done was signalled, so it is final here.
    EXPECT_TRUE(timer.iInManagerThread);
}

TEST_F(TimerTest, StopTwiceThenDestroy)
{
    iManager->Stop();
    // Stopping again must do no harm, and TearDown then deletes the stopped manager as the final
    // step.
    iManager->Stop();
}

TEST(TimerEnv, TimersOfAnEnvRunOnItsManager)
{
    Env* env = Env::Create(FunctorMsg(), 60, 0, 0);
    ASSERT_NE(nullptr, env->TimerManager());
    {
        Semaphore done("TDON", 0);
        TimerFactory factory(*env);
        struct Callback
        {
            Env& iEnv;
            Semaphore& iDone;
            bool iInManager;
            void Run()
            {
                iInManager = Timer::IsInManagerThread(iEnv);
                iDone.Signal();
            }
        } callback{*env, done, false};
        ITimer* timer = factory.CreateTimer(MakeFunctor(callback, &Callback::Run), "Env timer");
        EXPECT_FALSE(Timer::IsInManagerThread(*env));
        timer->FireIn(1);
        // Called directly and not through WaitFor, so a timeout leaves the test as an exception,
        // which gtest reports as a failure.
        done.Wait(kWaitMs);
        EXPECT_TRUE(callback.iInManager);
        delete timer;
    }
    delete env;
    gEnv = nullptr;
}

} // namespace
