/*
 * Runs the library's threads, semaphores, mutexes and priority mapping on real OS threads and
 * checks what they leave behind. Thread bodies record results in flags or locals owned by the
 * test, which reads them after a Join or a semaphore handshake. Log lines, fatal reports and
 * thread exits reach a recorder hooked into the environment that the fixture builds for each test.
 * The gtest thread is not a library thread, so tests also use it as the foreign thread, whose name
 * shows as "____". The priority tests need no running threads, apart from the last one.
 */
#include <Quintara/Thread.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Tests/EnvFixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;

namespace {

// Debug level and severity are set through static calls and outlive a test, so they are put back
// both before and after each one. The recorder is a member, so it is still there while TearDown
// deletes the environment that reports to it.
class ThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Debug::SetLevel(Debug::kNone);
        Debug::SetSeverity(Debug::kSeverityError);
        iEnv = Quintara::Test::CreateRecordingEnv(iRecorder);
    }
    void TearDown() override
    {
        delete iEnv;
        // Clears the global so that nothing after this test can reach the deleted environment
        // through it.
        gEnv = nullptr;
        Debug::SetLevel(Debug::kNone);
        Debug::SetSeverity(Debug::kSeverityError);
    }
protected:
    Quintara::Test::Recorder iRecorder;
    Env* iEnv = nullptr;
};

std::string ToString(const Brx& aBuffer)
{
    // The length is passed explicitly, so the result does not depend on a terminator in the
    // buffer.
    return std::string(reinterpret_cast<const char*>(aBuffer.Ptr()), aBuffer.Bytes());
}

// Run waits on the thread's own semaphore until killed.
class ThreadWaiting : public Thread
{
public:
    explicit ThreadWaiting(const char* aName) : Thread(aName) {}
    // Run uses this class's members, so the thread must have ended before they are destroyed. A
    // kill and join left to the base destructor would come too late for that.
    ~ThreadWaiting() override
    {
        Kill();
        Join();
    }
    std::atomic<bool> iRunBegan{false};
    std::atomic<uint32_t> iWakes{0};
private:
    void Run() override
    {
        iRunBegan = true;
        // The loop has no exit of its own: after a Kill, Wait raises ThreadKill, and that
        // exception is what ends Run.
        for (;;) {
            Wait();
            iWakes++;
        }
    }
};

// Run throws whatever the test asks for.
class ThreadThrowing : public Thread
{
public:
    enum EKind { eReaderError, eAssertion, eStdException, eUnknown };
    ThreadThrowing(const char* aName, EKind aKind) : Thread(aName), iKind(aKind) {}
    // The tests join the thread first, so this is often a second Join, and a Kill of a thread that
    // has already ended. Both calls have to accept that.
    ~ThreadThrowing() override
    {
        Kill();
        Join();
    }
private:
    void Run() override
    {
        // No case has a break because each one leaves by an exception. A new case that returned
        // normally would fall into the one after it.
        switch (iKind) {
        case eReaderError:
            THROW(ReaderError);
        case eAssertion:
            ASSERTS();
        case eStdException:
            throw std::runtime_error("boom");
        case eUnknown:
            throw 42;
        }
    }
private:
    EKind iKind;
};

} // namespace

// Names and identity

TEST_F(ThreadTest, NameOf25CharactersKeepsFirst18)
{
    // 25 letters go in and the first 18, a to r, are kept.
    ThreadWaiting thread("abcdefghijklmnopqrstuvwxy");
    EXPECT_EQ(ToString(thread.Name()), "abcdefghijklmnopqr");
    thread.Start();
}

TEST_F(ThreadTest, CurrentThreadNameOnForeignAndLibraryThreads)
{
    // The gtest thread was not started by the library, so it has no Thread object and gets the
    // placeholder name.
    EXPECT_EQ(Thread::Current(), nullptr);
    EXPECT_EQ(ToString(Thread::CurrentThreadName()), "____");

    std::string seen;
    Thread* current = nullptr;
    // The body writes to the test's locals through plain pointers without a lock. That works
    // because the test reads them only after Join.
    struct Body
    {
        std::string* iSeen;
        Thread** iCurrent;
        void Run()
        {
            *iSeen = ToString(Thread::CurrentThreadName());
            *iCurrent = Thread::Current();
        }
    } body{&seen, &current};
    ThreadFunctor thread("NamedWorker", MakeFunctor(body, &Body::Run));
    thread.Start();
    thread.Join();
    EXPECT_EQ(seen, "NamedWorker");
    EXPECT_EQ(current, &thread);
    EXPECT_TRUE(thread == *current);
}

TEST_F(ThreadTest, NullNameAsserts)
{
    try {
        ThreadWaiting thread(nullptr);
        // FAIL records the failure and returns from the test. It does not throw, so the catch
        // below cannot swallow it.
        FAIL() << "no assertion";
    }
    catch (AssertionFailed& e) {
        // The file name shows which layer raised the assertion, not just that one was raised.
        EXPECT_STREQ(e.File(), "Quintara/Thread");
    }
}

// Start, join, kill

TEST_F(ThreadTest, StartReturnsOnlyOnceThreadIsPastTheGate)
{
    // A kill right after Start can no longer keep Run from running.
    for (int i = 0; i < 20; i++) {
        // The kill races with the new thread, so the round is repeated 20 times. Run sets its flag
        // before its first Wait, the point where the kill is noticed, so the flag must be set in
        // every round.
        ThreadWaiting thread("Starter");
        thread.Start();
        thread.Kill();
        thread.Join();
        EXPECT_TRUE(thread.iRunBegan);
    }
}

TEST_F(ThreadTest, JoinFromTwoThreadsReturnsInBoth)
{
    // An empty functor gives a thread that ends by itself without a Kill. If Join used up the end
    // signal, the second joiner would block forever and the test would not finish.
    ThreadFunctor thread("Quick", Functor());
    thread.Start();
    std::atomic<int> joined{0};
    std::thread a([&] { thread.Join(); joined++; });
    std::thread b([&] { thread.Join(); joined++; });
    a.join();
    b.join();
    EXPECT_EQ(joined, 2);
}

TEST_F(ThreadTest, KillEndsThreadBlockedInWaitWithoutReport)
{
    // The thread messages checked below are informational, so both the level and the severity are
    // opened up for them. TearDown sets them back.
    Debug::SetLevel(Debug::kThread);
    Debug::SetSeverity(Debug::kSeverityInfo);
    ThreadWaiting thread("Waiter");
    thread.Start();
    // The thread may wake once for this signal or meet the kill first. Either way it ends through
    // ThreadKill.
    thread.Signal();
    thread.Kill();
    thread.Join();
    EXPECT_TRUE(iRecorder.Logged("Thread::Entry() caught ThreadKill for Waiter("));
    EXPECT_TRUE(iRecorder.Logged("Thread::Kill() called for thread: "));
    EXPECT_TRUE(iRecorder.Logged("Thread::Join() called for thread: "));
    // ThreadKill is the normal way out, so it is logged but must not count as a fatal error. The
    // exit handler still runs exactly once.
    EXPECT_TRUE(iRecorder.FatalReports().empty());
    EXPECT_EQ(iRecorder.iThreadExits, 1u);
}

TEST_F(ThreadTest, DestroyingUnstartedThreadSkipsRunButRunsExitHandler)
{
    bool ran = false;
    struct Body
    {
        bool* iRan;
        void Run() { *iRan = true; }
    } body{&ran};
    {
        // The inner scope destroys the thread before the checks. It was never let past the gate,
        // so Run is skipped, yet its exit is still counted.
        ThreadFunctor thread("NeverStarted", MakeFunctor(body, &Body::Run));
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(iRecorder.iThreadExits, 1u);
}

TEST_F(ThreadTest, StartOfThreadKilledAtTheGateReturns)
{
    ThreadWaiting thread("KilledEarly");
    // The kill arrives while the thread is still held at the gate, so Run never begins. A Start
    // that waited for Run to begin would hang here.
    thread.Kill();
    thread.Start();
    thread.Join();
    EXPECT_FALSE(thread.iRunBegan);
}

TEST_F(ThreadTest, TryWaitTakesPendingSignalsAndSeesKill)
{
    // Two handshakes fix the order. The first ready signal says the body is running, stage says
    // both signals have been sent, and the second ready signal says both results are stored. Two
    // signals followed by two TryWait calls must give true then false, because the first call
    // takes everything pending.
    std::atomic<int> stage{0};
    bool first = false;
    bool second = false;
    bool killed = false;
    Semaphore ready("RDY", 0);
    struct Body
    {
        std::atomic<int>* iStage;
        Semaphore* iReady;
        bool* iFirst;
        bool* iSecond;
        bool* iKilled;
        void Run()
        {
            Thread* self = Thread::Current();
            iReady->Signal();
            while (*iStage < 1) {
                Thread::Sleep(1);
            }
            *iFirst = self->TryWait();
            *iSecond = self->TryWait();
            // The test kills only after this signal. An earlier kill could make one of the two
            // TryWait calls above throw and leave its result unset.
            iReady->Signal();
            try {
                for (;;) {
                    (void)self->TryWait();
                    Thread::Sleep(1);
                }
            }
            catch (ThreadKill&) {
                *iKilled = true;
                // Rethrown so that the kill still reaches the thread's entry code, which treats it
                // as a normal end.
                throw;
            }
        }
    } body{&stage, &ready, &first, &second, &killed};
    ThreadFunctor thread("TryWaiter", MakeFunctor(body, &Body::Run));
    thread.Start();
    ready.Wait();
    thread.Signal();
    thread.Signal();
    stage = 1;
    ready.Wait();
    thread.Kill();
    thread.Join();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(killed);
}

TEST_F(ThreadTest, CheckCurrentForKillOnForeignThreadDoesNothing)
{
    // There is no Thread object for the calling thread, so there is no kill to look for and
    // nothing may be thrown.
    EXPECT_NO_THROW(Thread::CheckCurrentForKill());
}

// Exceptions escaping Run

TEST_F(ThreadTest, ExceptionEscapingRunGivesReport)
{
    // Library exceptions carry a line number that shifts when this file is edited, so only the
    // text on either side of it is compared. The other two kinds have a fixed first line, held
    // whole in the prefix with an empty suffix.
    struct Case
    {
        const char* iLabel;
        ThreadThrowing::EKind iKind;
        std::string iFirstLinePrefix;
        std::string iFirstLineSuffix;
    };
    const Case cases[] = {
        {"library exception", ThreadThrowing::eReaderError,
         "Unhandled exception ReaderError at Quintara/Tests/TestThread:", " in thread Worker\n"},
        {"assertion", ThreadThrowing::eAssertion,
         "Unhandled exception AssertionFailed at Quintara/Tests/TestThread:", " in thread Worker\n"},
        {"std::exception", ThreadThrowing::eStdException, "Unhandled exception boom in thread Worker\n", ""},
        {"unknown type", ThreadThrowing::eUnknown,
         "Unhandled exception Unknown Exception at Unknown File:0 in thread Worker\n", ""},
    };
    uint32_t exits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iLabel);
        // The recorder keeps reports from all cases, so each case is checked against the count
        // before it.
        const size_t before = iRecorder.FatalReports().size();
        {
            ThreadThrowing thread("Worker", c.iKind);
            thread.Start();
            thread.Join();
        }
        // The exit handler has to run once per thread even when Run ends in an exception.
        exits++;
        const std::vector<std::string> reports = iRecorder.FatalReports();
        // A fatal assertion, because back() below needs at least one report.
        ASSERT_EQ(reports.size(), before + 1);
        const std::string& report = reports.back();
        // The + 1 keeps the newline. With no newline in the report, npos + 1 wraps to 0, the line
        // comes out empty and the prefix check fails.
        const std::string firstLine = report.substr(0, report.find('\n') + 1);
        EXPECT_EQ(firstLine.compare(0, c.iFirstLinePrefix.size(), c.iFirstLinePrefix), 0) << firstLine;
        EXPECT_GE(firstLine.size(), c.iFirstLineSuffix.size());
        EXPECT_EQ(firstLine.compare(firstLine.size() - c.iFirstLineSuffix.size(), std::string::npos,
                                    c.iFirstLineSuffix), 0) << firstLine;
        EXPECT_EQ(iRecorder.iThreadExits, exits);
    }
}

TEST_F(ThreadTest, ReportNamesThreadOf18Characters)
{
    {
        // Eighteen characters is the longest name a thread keeps, so the report must have room for
        // all of it.
        ThreadThrowing thread("EighteenCharsName1", ThreadThrowing::eReaderError);
        thread.Start();
        thread.Join();
    }
    const std::vector<std::string> reports = iRecorder.FatalReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(" in thread EighteenCharsName1\n"), std::string::npos) << reports[0];
}

// Semaphores

TEST_F(ThreadTest, SemaphoreTimedWaitRaisesTimeout)
{
    Semaphore sem("SEMA", 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(sem.Wait(20), Timeout);
    // One millisecond of slack allows for rounding in the wait. The same allowance is made in the
    // Sleep test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
    // A wait that timed out must not take a later signal, so this one is still there for the next
    // wait.
    sem.Signal();
    EXPECT_NO_THROW(sem.Wait(20));
}

TEST_F(ThreadTest, SemaphoreWaitZeroBlocksUntilSignalled)
{
    Semaphore sem("SEMA", 0);
    std::atomic<bool> signalled{false};
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Set before the signal, so it must read true once Wait returns. A zero timeout that
        // merely polled would return about 30 ms too early and find it false.
        signalled = true;
        sem.Signal();
    });
    sem.Wait(0);
    EXPECT_TRUE(signalled);
    signaller.join();
}

TEST_F(ThreadTest, SemaphoreClearTakesAllPendingSignals)
{
    Semaphore sem("SEMA", 0);
    // Clear tells whether anything was pending. Three signals are taken by one call, which returns
    // true, and the next call finds nothing and returns false.
    EXPECT_FALSE(sem.Clear());
    sem.Signal();
    sem.Signal();
    sem.Signal();
    EXPECT_TRUE(sem.Clear());
    EXPECT_FALSE(sem.Clear());
    // An initial count of 2 lets two waits through at once, and the third times out.
    Semaphore counted("SEMA", 2);
    counted.Wait();
    counted.Wait();
    EXPECT_THROW(counted.Wait(1), Timeout);
}

TEST_F(ThreadTest, AutoSemaphoreSignalSignalsOnEveryPath)
{
    Semaphore sem("SEMA", 0);
    {
        AutoSemaphoreSignal s(sem);
    }
    EXPECT_NO_THROW(sem.Wait(1000));
    try {
        AutoSemaphoreSignal s(sem);
        // The throw leaves the scope by unwinding, and the destructor of s must signal on that
        // path too.
        THROW(ReaderError);
    }
    catch (ReaderError&) {
    }
    EXPECT_NO_THROW(sem.Wait(1000));
    // Two scopes gave two signals and two waits took them. A true result here would mean that one
    // scope had signalled twice.
    EXPECT_FALSE(sem.Clear());
}

TEST_F(ThreadTest, AutoSemaphoreWaitsThenSignals)
{
    Semaphore sem("SEMA", 1);
    {
        // Takes the count from 1 to 0, so the inner wait times out. Leaving the scope brings it
        // back to 1 for the last wait.
        AutoSemaphore s(sem);
        EXPECT_THROW(sem.Wait(1), Timeout);
    }
    EXPECT_NO_THROW(sem.Wait(1000));
}

TEST_F(ThreadTest, SleepReturnsNormally)
{
    EXPECT_NO_THROW(Thread::Sleep(0));
    const auto start = std::chrono::steady_clock::now();
    Thread::Sleep(10);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9));
}

// Mutexes

TEST_F(ThreadTest, MutexKeepsFourCharacterName)
{
    // Names are cut to four characters, so ABCDEFG becomes ABCD, while a shorter name is neither
    // padded nor changed.
    Mutex longName("ABCDEFG");
    Mutex shortName("AB");
    EXPECT_STREQ(longName.Name(), "ABCD");
    EXPECT_STREQ(shortName.Name(), "AB");
}

TEST_F(ThreadTest, RelockedMutexIsReportedNotAHang)
{
    Mutex mutex("RLCK");
    mutex.Wait();
    try {
        // The owner's second Wait must raise an assertion instead of blocking on itself.
        mutex.Wait();
        FAIL() << "no assertion";
    }
    catch (AssertionFailed& e) {
        EXPECT_STREQ(e.File(), "Quintara/Thread");
    }
    // The failed relock leaves the first lock in place, so exactly one Signal is due.
    mutex.Signal();
    EXPECT_TRUE(iRecorder.Logged("ERROR: Recursive lock attempted on mutex RLCK from thread ____\n"));
}

TEST_F(ThreadTest, RelockOnLibraryThreadNamesTheThread)
{
    bool asserted = false;
    struct Body
    {
        bool* iAsserted;
        void Run()
        {
            Mutex mutex("THRL");
            // Declared after the mutex, so it unlocks before the mutex is destroyed. The assertion
            // is caught inside Run and therefore never becomes a fatal report.
            AutoMutex a(mutex);
            try {
                mutex.Wait();
            }
            catch (AssertionFailed&) {
                *iAsserted = true;
            }
        }
    } body{&asserted};
    ThreadFunctor thread("Relocker", MakeFunctor(body, &Body::Run));
    thread.Start();
    thread.Join();
    EXPECT_TRUE(asserted);
    EXPECT_TRUE(iRecorder.Logged("ERROR: Recursive lock attempted on mutex THRL from thread Relocker\n"));
}

TEST_F(ThreadTest, RelockOfLogMutexGoesStraightToConsole)
{
    // The name alone makes the difference: the same relock on RLCK above reaches the recorder,
    // while the message for MLG2 must appear on stderr and nowhere in the log.
    Mutex mutex("MLG2");
    mutex.Wait();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(mutex.Wait(), AssertionFailed);
    const std::string console = ::testing::internal::GetCapturedStderr();
    mutex.Signal();
    EXPECT_NE(console.find("ERROR: Recursive lock attempted on mutex MLG2 from thread ____\n"), std::string::npos)
        << console;
    EXPECT_FALSE(iRecorder.Logged("ERROR: Recursive lock"));
}

TEST_F(ThreadTest, UnlockOfUnheldMutexAssertsInWrapper)
{
#ifdef KELVO_TSAN
    // GTEST_SKIP returns from the test, so the unlock below is not reached in this build.
    GTEST_SKIP() << "ThreadSanitizer stops at this deliberate misuse of a mutex";
#endif
    Mutex mutex("UNHL");
    try {
        mutex.Signal();
        FAIL() << "no assertion";
    }
    catch (AssertionFailed& e) {
        // Unlike a relock, which Thread detects itself, this misuse is caught in the OS wrapper,
        // and the file name tells the two apart.
        EXPECT_STREQ(e.File(), "Os/OsWrapper");
    }
}

TEST_F(ThreadTest, AutoMutexExcludesOtherThreads)
{
    Mutex mutex("EXCL");
    // Deliberately a plain integer: two threads add 10000 each, and increments lost through a
    // failing lock would leave the sum below 20000.
    uint32_t counter = 0;
    struct Body
    {
        Mutex* iMutex;
        uint32_t* iCounter;
        void Run()
        {
            for (int i = 0; i < 10000; i++) {
                AutoMutex a(*iMutex);
                (*iCounter)++;
            }
        }
    } body{&mutex, &counter};
    ThreadFunctor a("AddA", MakeFunctor(body, &Body::Run));
    ThreadFunctor b("AddB", MakeFunctor(body, &Body::Run));
    a.Start();
    b.Start();
    a.Join();
    b.Join();
    EXPECT_EQ(counter, 20000u);
}

TEST_F(ThreadTest, InstrumentedMutexReportsWaitAndLastReleaser)
{
    // The second argument selects the instrumented mutex; the next test passes false and gets a
    // plain one.
    IMutex* mutex = MutexFactory::Create("INST", true, 0);
    Semaphore held("HELD", 0);
    struct Body
    {
        IMutex* iMutex;
        Semaphore* iHeld;
        void Run()
        {
            iMutex->Wait();
            iHeld->Signal();
            Thread::Sleep(50);
            iMutex->Signal();
        }
    } body{mutex, &held};
    // Only a wait that blocked is reported. On a loaded machine this thread may not reach
    // the lock before the releaser lets go, so a few rounds are allowed.
    bool found = false;
    for (int round = 0; round < 5 && !found; round++) {
        ThreadFunctor thread("Releaser", MakeFunctor(body, &Body::Run));
        thread.Start();
        // Makes sure the releaser already owns the mutex, so the Wait that follows normally blocks
        // for what is left of its 50 ms sleep.
        held.Wait();
        mutex->Wait();
        mutex->Signal();
        thread.Join();
        for (const std::string& line : iRecorder.Log()) {
            // 26 is the length of the literal, which makes this a prefix test. It must change
            // together with the text.
            if (line.compare(0, 26, "Mutex INST in thread ____ ") == 0) {
                found = true;
                EXPECT_NE(line.find(" waited for "), std::string::npos) << line;
                EXPECT_NE(line.find(". Mutex was released by thread Releaser\n"), std::string::npos) << line;
            }
        }
    }
    delete mutex;
    EXPECT_TRUE(found);
}

TEST_F(ThreadTest, MutexFactoryCreatesPlainMutex)
{
    IMutex* mutex = MutexFactory::Create("PLAN", false, 0);
    EXPECT_NE(dynamic_cast<Mutex*>(mutex), nullptr);
    // Rules out an instrumented mutex that would also pass as a Mutex in the cast above.
    EXPECT_EQ(dynamic_cast<MutexInstrumented*>(mutex), nullptr);
    EXPECT_STREQ(mutex->Name(), "PLAN");
    mutex->Wait();
    mutex->Signal();
    delete mutex;
}

// Priority arbitration

namespace {

// Stands in for a subsystem that owns the library priorities aLow to aHigh and takes aHostRange
// levels off the top of the host range. It remembers the host maximum it was offered, so tests can
// see what the ranges above it used up.
class FixedArbitrator : public IPriorityArbitrator
{
public:
    FixedArbitrator(uint32_t aLow, uint32_t aHigh, uint32_t aHostRange)
        : iLow(aLow), iHigh(aHigh), iHostRange(aHostRange) {}
    uint32_t Priority(const char* aThreadName, uint32_t aPriority, uint32_t aHostMax) override
    {
        iLastHostMax = aHostMax;
        // The top of the range gets aHostMax and each step down gets one less. For the range 91 to
        // 100 with a host maximum of 30, priority 95 gives 30 - (100 - 95) = 25.
        return aHostMax - (iHigh - aPriority);
    }
    uint32_t LowOf() const override { return iLow; }
    uint32_t HighOf() const override { return iHigh; }
    uint32_t HostRange() const override { return iHostRange; }
    uint32_t iLastHostMax = 0;
private:
    uint32_t iLow;
    uint32_t iHigh;
    uint32_t iHostRange;
};

} // namespace

TEST_F(ThreadTest, PriorityLinearMapWithoutSubArbitrators)
{
    const ThreadPriorityArbitrator arbitrator(0, 30);
    const struct
    {
        uint32_t iPriority;
        // Library priorities 1 to 100 are spread evenly over host levels 0 to 30, and fractions
        // are not cut off: priority 50 gives 49 * 30 / 99 = 14.8 and is expected at 15. 0 and 101
        // lie just outside and must assert.
        uint32_t iHost;
    } cases[] = {{1, 0}, {50, 15}, {60, 18}, {99, 30}, {100, 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(arbitrator.CalculatePriority("T", c.iPriority), c.iHost) << c.iPriority;
    }
    EXPECT_THROW(arbitrator.CalculatePriority("T", 0), AssertionFailed);
    EXPECT_THROW(arbitrator.CalculatePriority("T", 101), AssertionFailed);
}

TEST_F(ThreadTest, PrioritySubArbitratorTakesItsRange)
{
    ThreadPriorityArbitrator arbitrator(0, 30);
    FixedArbitrator high(91, 100, 5);
    arbitrator.Add(high);
    arbitrator.Validate();
    EXPECT_EQ(arbitrator.CalculatePriority("T", 95), 25u);
    EXPECT_EQ(high.iLastHostMax, 30u);
    // The rest, [1..90], maps onto [0..25].
    EXPECT_EQ(arbitrator.CalculatePriority("T", 1), 0u);
    EXPECT_EQ(arbitrator.CalculatePriority("T", 90), 25u);
    // 49 * 25 / 89 is 13.8, expected as 14.
    EXPECT_EQ(arbitrator.CalculatePriority("T", 50), 14u);
}

TEST_F(ThreadTest, PrioritySubArbitratorsAreOrderedFromHighRangesDown)
{
    ThreadPriorityArbitrator arbitrator(0, 30);
    FixedArbitrator middle(81, 90, 4);
    FixedArbitrator high(91, 100, 5);
    // Added lowest first on purpose. The higher range must still be served first, so middle is
    // offered 30 - 5 = 25 and maps 85 to 25 - (90 - 85) = 20. The remaining priorities then top
    // out at 25 - 4 = 21.
    arbitrator.Add(middle);
    arbitrator.Add(high);
    arbitrator.Validate();
    EXPECT_EQ(arbitrator.CalculatePriority("T", 85), 20u);
    EXPECT_EQ(middle.iLastHostMax, 25u);
    EXPECT_EQ(arbitrator.CalculatePriority("T", 80), 21u);
}

TEST_F(ThreadTest, PriorityRangesThatOverlapAssert)
{
    Debug::SetLevel(Debug::kThread);
    ThreadPriorityArbitrator arbitrator(0, 30);
    FixedArbitrator first(91, 100, 5);
    // Shares only priority 91 with the first range, which is enough for Add to refuse it. The
    // message lists the range already present first.
    FixedArbitrator second(80, 91, 5);
    arbitrator.Add(first);
    EXPECT_THROW(arbitrator.Add(second), AssertionFailed);
    EXPECT_TRUE(iRecorder.Logged("ERROR: ThreadPriorityArbitrator ranges overlap: [91..100], [80..91]\n"));
}

TEST_F(ThreadTest, PriorityGapFailsValidation)
{
    Debug::SetLevel(Debug::kThread);
    const struct
    {
        const char* iLabel;
        uint32_t iLow;
        uint32_t iHigh;
    } cases[] = {{"below the top", 80, 99}, {"between ranges", 50, 79}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iLabel);
        ThreadPriorityArbitrator arbitrator(0, 30);
        FixedArbitrator top(91, 100, 5);
        FixedArbitrator other(c.iLow, c.iHigh, 5);
        // The 80 to 99 case runs alone, leaving 100 uncovered; adding top to it would overlap and
        // throw in Add, before Validate is reached. The other case needs top, so that 80 to 90
        // form a gap between two ranges.
        if (c.iHigh != 99) {
            arbitrator.Add(top);
        }
        arbitrator.Add(other);
        EXPECT_THROW(arbitrator.Validate(), AssertionFailed);
    }
    EXPECT_TRUE(iRecorder.Logged("ERROR: gaps between thread priority arbitrators are not supported\n"));
}

TEST_F(ThreadTest, PriorityOneRemainingDoesNotDivideByZero)
{
    ThreadPriorityArbitrator arbitrator(3, 30);
    // Leaves only priority 1 for the linear map, a span of zero width. It must land on the host
    // minimum, 3, with no division by that width.
    FixedArbitrator all(2, 100, 10);
    arbitrator.Add(all);
    EXPECT_EQ(arbitrator.CalculatePriority("T", 1), 3u);
    EXPECT_THROW(arbitrator.CalculatePriority("T", 0), AssertionFailed);
}

TEST_F(ThreadTest, LibraryThreadsGetArbitratedPriority)
{
    // The OS layer refuses host priorities above 30; every library priority must map below it.
    for (uint32_t priority : {1u, 50u, 60u, 100u}) {
        // There is no explicit check: the test passes when construction, Start and Join get
        // through for each value, including 1 and 100, the two ends of the accepted range.
        ThreadFunctor thread("Prio", Functor(), priority);
        thread.Start();
        thread.Join();
    }
}
