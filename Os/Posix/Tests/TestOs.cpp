/*
 * Exercises the Os layer from its context and clock through semaphores, mutexes and threads to
 * stack traces. Fixture tests get their own context from OsCreate before the body, and it goes
 * back to OsDestroy afterwards. Thread tests hand a probe struct to a shared entry function that
 * records what it saw; the creator reads the plain fields after OsThreadDestroy has joined the
 * thread. Checks that a call blocks run it on a second thread that sets an atomic flag afterwards:
 * the flag must still be false after a short sleep and true once the call has been let through.
 */
#include <Os/Os.h>
#include <Os/Posix/OsPrivate.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class OsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iCtx = OsCreate(0);
        // A fatal failure here makes gtest skip the test body, but TearDown still runs and then
        // passes null to OsDestroy.
        ASSERT_NE(iCtx, nullptr);
    }
    void TearDown() override { OsDestroy(iCtx); }
    OsContext* iCtx = nullptr;
};

// ---- Context and process ----

TEST_F(OsTest, PlatformIsLinuxWithKernelVersion)
{
    const char* name = nullptr;
    uint32_t major = 0;
    uint32_t minor = 0;
    OsGetPlatformNameAndVersion(iCtx, &name, &major, &minor);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Linux");
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    unsigned expMajor = 0;
    unsigned expMinor = 0;
    // Reads just the first two numbers: a release of "6.8.0-45-generic" gives 6 and 8, and the
    // rest of the text is left unread.
    ASSERT_EQ(sscanf(u.release, "%u.%u", &expMajor, &expMinor), 2);
    EXPECT_EQ(major, expMajor);
    EXPECT_EQ(minor, expMinor);
}

TEST(OsContext, CreateWithNoErrorDialogsSetAndDestroyNull)
{
    // Set before OsCreate, so that the context is created with the variable already in the
    // environment.
    ASSERT_EQ(setenv("KELVO_NO_ERROR_DIALOGS", "1", 1), 0);
    OsContext* ctx = OsCreate(0);
    EXPECT_NE(ctx, nullptr);
    OsDestroy(ctx);
    // The environment belongs to the whole process; left set, the variable would reach the tests
    // that run after this one.
    unsetenv("KELVO_NO_ERROR_DIALOGS");
    OsDestroy(nullptr);
}

TEST(OsContext, HostToNetworkOrder16SwapsBytes)
{
    // Checking the bytes in memory rather than the value makes the test independent of the host.
    // On a little-endian machine v is 0x3412, stored as 12 34; on a big-endian one it stays
    // 0x1234, stored the same way.
    uint16_t v = OsHostToNetworkOrder16(0x1234);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x34);
}

TEST(OsContext, ConsoleWriteGoesToStandardError)
{
    testing::internal::CaptureStderr();
    OsConsoleWrite("hello console\n");
    // Null must print nothing: the comparison below is with the exact text, so any extra output
    // would fail it.
    OsConsoleWrite(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "hello console\n");
}

// The context lock is recursive: an inner release must not end the outer hold.
TEST_F(OsTest, ContextLockInnerReleaseKeepsOuterHold)
{
    OsContextLock(iCtx);
    OsContextLock(iCtx);
    OsContextUnlock(iCtx);
    std::atomic<bool> done{false};
    std::thread other([&] {
        (void)OsTimeInUs(iCtx); // takes the context lock
        done = true;
    });
    // Gives the other thread time to reach the lock. If it starts late, done is false as well, so
    // a slow machine cannot make the next check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // The second release ends the outer hold. It has to come before the join, because the other
    // thread cannot finish while the lock is held.
    OsContextUnlock(iCtx);
    other.join();
    EXPECT_TRUE(done.load());
}

// ---- Time ----

TEST_F(OsTest, TimeNeverDecreasesAndAdvances)
{
    uint64_t prev = OsTimeInUs(iCtx);
    for (int i = 0; i < 100000; i++) {
        uint64_t now = OsTimeInUs(iCtx);
        // Equal readings are allowed: many calls can fall within one microsecond.
        ASSERT_GE(now, prev);
        prev = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // prev was read before the sleep and sleep_for does not return early, so at least 20 ms, which
    // is 20000 us, must have been added.
    EXPECT_GE(OsTimeInUs(iCtx), prev + 20000);
}

struct FakeClock
{
    uint64_t iNs;
};

// Matches the reader signature that OsTimeSetClock takes: arg is the pointer registered with it,
// and the result is in nanoseconds.
uint64_t ReadFakeClock(void* arg)
{
    return static_cast<FakeClock*>(arg)->iNs;
}

TEST_F(OsTest, TimeAbsorbsBackwardClockJumpWithWarning)
{
    FakeClock clock{10000000000ull}; // 10 s
    OsTimeSetClock(iCtx, ReadFakeClock, &clock);
    uint64_t t1 = OsTimeInUs(iCtx);
    clock.iNs += 500000000ull; // +0.5 s
    uint64_t t2 = OsTimeInUs(iCtx);
    // 500000000 ns divided by 1000 is 500000 us. Only the difference is checked, so the test does
    // not depend on where the context's time starts.
    EXPECT_EQ(t2 - t1, 500000u);

    // The fake clock goes from 10.5 s to 8.5 s. The reading must stay at t2 instead of following
    // it, and the 2000 ms step is reported on standard error.
    clock.iNs -= 2000000000ull; // back 2 s
    testing::internal::CaptureStderr();
    uint64_t t3 = OsTimeInUs(iCtx);
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning, "WARNING: clock moved backwards by 2000ms\n");
    EXPECT_EQ(t3, t2);

    clock.iNs += 1000000ull; // +1 ms continues from the earlier reading
    EXPECT_EQ(OsTimeInUs(iCtx), t2 + 1000);
    // The context was given the address of a local variable, so the fake is taken out before clock
    // goes out of scope.
    OsTimeSetClock(iCtx, nullptr, nullptr);
}

// ---- Semaphores ----

TEST_F(OsTest, SemaphoreTimedWaitTimesOutThenTakesSignal)
{
    THandle sem = OsSemaphoreCreate(iCtx, "SEMT", 0);
    ASSERT_NE(sem, nullptr);
    auto start = Clock::now();
    // 0 means that the time ran out and 1 that a signal was taken; a timeout of 0 polls without
    // waiting.
    EXPECT_EQ(OsSemaphoreTimedWait(sem, 10), 0);
    EXPECT_GE(MsSince(start), 10);
    EXPECT_EQ(OsSemaphoreSignal(sem), 0);
    // The signal is already pending, so this returns at once. The ten seconds only bound a failing
    // run.
    EXPECT_EQ(OsSemaphoreTimedWait(sem, 10000), 1);
    EXPECT_EQ(OsSemaphoreTimedWait(sem, 0), 0);
    OsSemaphoreDestroy(sem);
}

TEST_F(OsTest, SemaphoreClearTakesAllPending)
{
    THandle sem = OsSemaphoreCreate(iCtx, "SEMC", 0);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(OsSemaphoreClear(sem), 0u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(OsSemaphoreSignal(sem), 0);
    }
    // Three signals were pending, yet the result is 1: it tells that something was cleared, not
    // how much. The poll after it shows that none of the three is left.
    EXPECT_EQ(OsSemaphoreClear(sem), 1u);
    EXPECT_EQ(OsSemaphoreTimedWait(sem, 0), 0);
    EXPECT_EQ(OsSemaphoreClear(sem), 0u);
    OsSemaphoreDestroy(sem);
}

TEST_F(OsTest, SemaphoreInitialCountAndWaitWokenByOtherThread)
{
    THandle sem = OsSemaphoreCreate(iCtx, "SEMI", 2);
    ASSERT_NE(sem, nullptr);
    // The initial count of 2 lets two waits through without a signal; the third wait below has to
    // block until the other thread signals.
    EXPECT_EQ(OsSemaphoreWait(sem), 0);
    EXPECT_EQ(OsSemaphoreWait(sem), 0);
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        OsSemaphoreSignal(sem);
    });
    EXPECT_EQ(OsSemaphoreWait(sem), 0);
    signaller.join();
    OsSemaphoreDestroy(sem);
    // 0x80000000 is one more than 2147483647, the highest count a Linux POSIX semaphore can hold,
    // so creation has to fail.
    EXPECT_EQ(OsSemaphoreCreate(iCtx, "SEMX", 0x80000000u), nullptr);
}

// A timed wait that takes the count orders what the signaller wrote before signalling;
// under ThreadSanitizer this holds only while the tool can see that synchronisation.
TEST_F(OsTest, SemaphoreTimedWaitOrdersTheSignallersWrites)
{
    THandle sem = OsSemaphoreCreate(iCtx, "SEMO", 0);
    ASSERT_NE(sem, nullptr);
    int written = 0; // plain, not atomic: the semaphore is the only synchronisation
    std::thread signaller([&] {
        written = 42;
        OsSemaphoreSignal(sem);
    });
    EXPECT_EQ(OsSemaphoreTimedWait(sem, 10000), 1);
    // Read before the join on purpose: the join would order the write by itself and hide a wait
    // that does not.
    EXPECT_EQ(written, 42);
    signaller.join();
    OsSemaphoreDestroy(sem);
}

// An empty handler is needed to interrupt the wait. With SIG_IGN the signal would be dropped
// without waking it, and the default action of SIGUSR1 would end the process.
void IgnoreSignal(int)
{
}

// Signals interrupt sem_clockwait; a retry must keep the first deadline, not start a new wait.
TEST_F(OsTest, SemaphoreTimedWaitKeepsDeadlineAcrossSignals)
{
    struct sigaction sa;
    struct sigaction old;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = IgnoreSignal; // no SA_RESTART: the wait sees EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    THandle sem = OsSemaphoreCreate(iCtx, "SEMS", 0);
    ASSERT_NE(sem, nullptr);
    std::atomic<bool> done{false};
    // Neither of the results a timed wait gives here, 0 or 1, so a value that was never written
    // shows up in the check.
    int32_t result = -5;
    int64_t elapsed = 0;
    pthread_t waiterId;
    std::atomic<bool> started{false};
    std::thread waiter([&] {
        waiterId = pthread_self();
        // Publishes waiterId, a plain variable: the main thread reads it only after it has seen
        // started become true.
        started = true;
        auto start = Clock::now();
        result = OsSemaphoreTimedWait(sem, 300);
        elapsed = MsSince(start);
        done = true;
    });
    while (!started) {
        std::this_thread::yield();
    }
    auto start = Clock::now();
    // Sends a signal about every 5 ms, some 60 during a correct 300 ms wait. The 3000 ms limit
    // stops the signals even if each one restarts the wait, so the join can still finish. The
    // thread id remains valid until that join.
    while (!done && MsSince(start) < 3000) {
        pthread_kill(waiterId, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 2500); // a wait restarted at every signal would last until they stop
    OsSemaphoreDestroy(sem);
    // Signal actions are shared by the process, so the earlier one is put back for later tests.
    ASSERT_EQ(sigaction(SIGUSR1, &old, nullptr), 0);
}

// ---- Mutexes ----

TEST_F(OsTest, MutexRelockByHolderReturnsMinusOneAndStaysHeldOnce)
{
#ifdef KELVO_TSAN
    GTEST_SKIP() << "ThreadSanitizer stops at this deliberate misuse of a mutex";
#endif
    THandle m = OsMutexCreate(iCtx, "MUTX");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(OsMutexLock(m), 0);
    // Locking again from the holding thread reports -1 instead of blocking forever.
    EXPECT_EQ(OsMutexLock(m), -1);

    std::atomic<bool> locked{false};
    std::thread other([&] {
        EXPECT_EQ(OsMutexLock(m), 0);
        locked = true;
        EXPECT_EQ(OsMutexUnlock(m), 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(locked.load());
    // One unlock releases it: the failed relock took no second hold.
    EXPECT_EQ(OsMutexUnlock(m), 0);
    other.join();
    EXPECT_TRUE(locked.load());
    // Nobody holds the mutex any more, and unlocking it in that state is an error too.
    EXPECT_EQ(OsMutexUnlock(m), -1);
    OsMutexDestroy(m);
}

TEST_F(OsTest, MutexUnlockByNonHolderFails)
{
#ifdef KELVO_TSAN
    GTEST_SKIP() << "ThreadSanitizer stops at this deliberate misuse of a mutex";
#endif
    THandle m = OsMutexCreate(iCtx, "MUTY");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(OsMutexLock(m), 0);
    // Starts at the success value, so the -1 checked below can only come from the unlock on the
    // other thread.
    int32_t result = 0;
    std::thread other([&] { result = OsMutexUnlock(m); });
    other.join();
    EXPECT_EQ(result, -1);
    // The holder can still unlock: the refused attempt did not take the mutex away from it.
    EXPECT_EQ(OsMutexUnlock(m), 0);
    OsMutexDestroy(m);
}

// ---- Threads ----

struct ThreadProbe
{
    // Has to stay the first member: the tests write ThreadProbe probe{iCtx}, which fills members
    // in order and leaves the others at their defaults.
    OsContext* iCtx;
    // Set by the creator once OsThreadCreate has returned; the waits start only then.
    std::atomic<THandle> iHandle{nullptr};
    // Cleared by a creator that queues signals before the first wait.
    std::atomic<bool> iGo{true};
    std::atomic<bool> iRan{false};
    void* iCurrent = nullptr;
    char iOsName[32] = {};
    size_t iStackBytes = 0;
    // Atomic because a creator polls it while the thread is still running.
    std::atomic<int> iWaits{0};
    uint32_t iWaitClear = 0;
    int iWaitCount = 0;
    int iSleepMs = 0;
};

// Runs on the new thread and fills in the probe: identity, name and stack size first, then the
// requested waits, then the sleep. iRan is set last, so true means that the whole function has
// run.
void ProbeEntry(void* arg)
{
    ThreadProbe* p = static_cast<ThreadProbe*>(arg);
    p->iCurrent = OsThreadGetCurrent(p->iCtx);
    (void)pthread_getname_np(pthread_self(), p->iOsName, sizeof(p->iOsName));
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        (void)pthread_attr_getstacksize(&attr, &p->iStackBytes);
        // pthread_getattr_np initialises attr, which may hold allocated memory, so it is
        // destroyed, but only when that call succeeded.
        pthread_attr_destroy(&attr);
    }
    // Only tests with waits store iHandle. A probe without waits must not stop here, since its
    // handle would stay null and the loop would never end.
    if (p->iWaitCount > 0) {
        while (p->iHandle.load() == nullptr || !p->iGo.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (int i = 0; i < p->iWaitCount; i++) {
        OsThreadWait(p->iHandle.load(), p->iWaitClear);
        // Counted after the wait returns, so iWaits is the number of waits that have ended, not
        // those begun.
        p->iWaits++;
    }
    if (p->iSleepMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(p->iSleepMs));
    }
    p->iRan = true;
}

TEST_F(OsTest, ThreadPriorityRangeAndAboveMaxFails)
{
    // 99 is outside the expected range, so both values must really have been written by the call.
    uint32_t lo = 99;
    uint32_t hi = 99;
    OsThreadGetPriorityRange(iCtx, &lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 30u);
    ThreadProbe probe{iCtx};
    // 31 is one above the reported maximum and must be refused, not lowered to 30; 30 itself has
    // to work.
    EXPECT_EQ(OsThreadCreate(iCtx, "TooHigh", 31, 0, ProbeEntry, &probe), nullptr);
    THandle t = OsThreadCreate(iCtx, "Highest", 30, 0, ProbeEntry, &probe);
    ASSERT_NE(t, nullptr);
    OsThreadDestroy(t);
    EXPECT_TRUE(probe.iRan.load());
}

TEST_F(OsTest, ThreadCurrentIsArgOnLibraryThreadAndNullElsewhere)
{
    EXPECT_EQ(OsThreadGetCurrent(iCtx), nullptr);
    // A non-null start value, so the null found afterwards must have been stored by the thread.
    void* onStdThread = reinterpret_cast<void*>(1);
    std::thread([&] { onStdThread = OsThreadGetCurrent(iCtx); }).join();
    EXPECT_EQ(onStdThread, nullptr);

    ThreadProbe probe{iCtx};
    THandle t = OsThreadCreate(iCtx, "Current", 15, 0, ProbeEntry, &probe);
    ASSERT_NE(t, nullptr);
    OsThreadDestroy(t);
    // The current thread is identified by the argument given to its entry function, not by the
    // handle that OsThreadCreate returned.
    EXPECT_EQ(probe.iCurrent, &probe);
}

TEST_F(OsTest, ThreadOsNameIsCutTo15Characters)
{
    struct Case
    {
        const char* iName;
        const char* iOsName;
    };
    // Linux keeps 16 bytes for a thread name, one of them the NUL. The 15-character name survives
    // whole, while the 17 characters of "DeviceListUpdater" lose their last two. An empty name is
    // accepted.
    const Case cases[] = {
        {"Short", "Short"},
        {"Exactly15Chars_", "Exactly15Chars_"},
        {"DeviceListUpdater", "DeviceListUpdat"},
        {"", ""},
    };
    for (const Case& c : cases) {
        ThreadProbe probe{iCtx};
        THandle t = OsThreadCreate(iCtx, c.iName, 10, 0, ProbeEntry, &probe);
        ASSERT_NE(t, nullptr) << c.iName;
        OsThreadDestroy(t);
        EXPECT_STREQ(probe.iOsName, c.iOsName) << c.iName;
    }
}

TEST_F(OsTest, ThreadStackIsAtLeastOneMebibyte)
{
    struct Case
    {
        uint32_t iRequested;
        size_t iMinimum;
    };
    // Requests of 0 and 64 KiB are both raised to 1 MiB. A request of 4 MiB must gain at least
    // 0x4000 bytes: 4194304 + 16384 = 4210688.
    const Case cases[] = {
        {0, 1024 * 1024},
        {0x10000, 1024 * 1024},
        {4 * 1024 * 1024, 4 * 1024 * 1024 + 0x4000},
    };
    for (const Case& c : cases) {
        ThreadProbe probe{iCtx};
        THandle t = OsThreadCreate(iCtx, "Stack", 10, c.iRequested, ProbeEntry, &probe);
        ASSERT_NE(t, nullptr);
        OsThreadDestroy(t);
        EXPECT_GE(probe.iStackBytes, c.iMinimum) << c.iRequested;
    }
}

TEST_F(OsTest, ThreadDestroyJoins)
{
    ThreadProbe probe{iCtx};
    // Holds the thread back for 50 ms, so a destroy that did not join would return while iRan is
    // still false.
    probe.iSleepMs = 50;
    THandle t = OsThreadCreate(iCtx, "Joined", 10, 0, ProbeEntry, &probe);
    ASSERT_NE(t, nullptr);
    OsThreadDestroy(t);
    EXPECT_TRUE(probe.iRan.load());
    OsThreadDestroy(nullptr);
}

TEST_F(OsTest, ThreadWaitTakesOneSignalOrAllWithClear)
{
    // Without clear each wait takes one signal.
    {
        ThreadProbe probe{iCtx};
        probe.iWaitCount = 2;
        THandle t = OsThreadCreate(iCtx, "WaitOne", 10, 0, ProbeEntry, &probe);
        ASSERT_NE(t, nullptr);
        // The thread spins until it sees the handle; storing it starts the waits. A signal sent
        // before its wait stays pending, so either order gives two completed waits.
        probe.iHandle = t;
        OsThreadSignal(t);
        OsThreadSignal(t);
        OsThreadDestroy(t);
        EXPECT_EQ(probe.iWaits.load(), 2);
    }
    // With clear, three pending signals satisfy one wait; the next wait blocks until signalled.
    {
        ThreadProbe probe{iCtx};
        probe.iWaitCount = 2;
        probe.iWaitClear = 1;
        // Holds the thread until all three signals are queued. Otherwise it might take the first
        // alone, and the later ones would satisfy the second wait.
        probe.iGo = false;
        THandle t = OsThreadCreate(iCtx, "WaitClear", 10, 0, ProbeEntry, &probe);
        ASSERT_NE(t, nullptr);
        probe.iHandle = t;
        OsThreadSignal(t);
        OsThreadSignal(t);
        OsThreadSignal(t);
        probe.iGo = true;
        auto start = Clock::now();
        while (probe.iWaits.load() < 1 && MsSince(start) < 10000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(probe.iWaits.load(), 1);
        // Time for a second wait to return wrongly on a left-over signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(probe.iWaits.load(), 1);
        // Releases the second wait; without this signal the thread would stay blocked while
        // OsThreadDestroy joins it.
        OsThreadSignal(t);
        OsThreadDestroy(t);
        EXPECT_EQ(probe.iWaits.load(), 2);
    }
}

// ---- Stack traces ----

// The capture helpers are noipa: at -O2 identical functions are folded into one, and a trace
// taken in one would then name the other.

namespace FramePaddingNamespaceThatMakesTheSymbolVeryLongIndeedAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa {
namespace FramePaddingNamespaceThatMakesTheSymbolVeryLongIndeedBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb {
namespace FramePaddingNamespaceThatMakesTheSymbolVeryLongIndeedCccccccccccccccccccccccccccccccccc {
// The nested namespaces make the demangled name longer than the 255 characters that a trace entry
// can hold.
__attribute__((noipa)) THandle CaptureInLongNamedFunction(OsContext* aCtx)
{
    THandle t = OsStackTraceInitialise(aCtx);
    asm volatile("" ::: "memory"); // keeps the call from becoming a tail call
    return t;
}
}
}
}

// The frame that the trace tests look for. OsStackTraceInitialise searches the captured frames for
// its own return address, which lies in this function, so entry 0 has to carry this name.
__attribute__((noipa)) THandle CaptureInStackTraceProbe(OsContext* aCtx)
{
    THandle t = OsStackTraceInitialise(aCtx);
    asm volatile("" ::: "memory");
    return t;
}

TEST_F(OsTest, StackTraceNamesTheCallerFirst)
{
    THandle trace = CaptureInStackTraceProbe(iCtx);
    ASSERT_NE(trace, nullptr);
    uint32_t n = OsStackTraceNumEntries(trace);
    ASSERT_GT(n, 1u);
    // 32 is kMaxFrames, the most that a trace stores however deep the stack is.
    EXPECT_LE(n, 32u);
    const char* first = OsStackTraceEntry(trace, 0);
    ASSERT_NE(first, nullptr);
    // Only the capture's own frame is skipped, so the caller comes first.
    EXPECT_NE(strstr(first, "CaptureInStackTraceProbe"), nullptr) << first;
    bool sawTestBody = false;
    for (uint32_t i = 0; i < n; i++) {
        // The text lives in the trace's single name buffer and is overwritten by the next look-up
        // on the same handle, so each name is checked within its own pass.
        const char* name = OsStackTraceEntry(trace, i);
        ASSERT_NE(name, nullptr);
        EXPECT_LE(strlen(name), 255u);
        EXPECT_EQ(strstr(name, "OsStackTraceInitialise"), nullptr) << name;
        if (strstr(name, "StackTraceNamesTheCallerFirst") != nullptr) {
            sawTestBody = true;
        }
    }
    // The test body lies further out than the helper, so finding it shows that the trace goes on
    // past the immediate caller.
    EXPECT_TRUE(sawTestBody);
    // n is one past the last valid index.
    EXPECT_EQ(OsStackTraceEntry(trace, n), nullptr);
    OsStackTraceFinalise(trace);
}

TEST_F(OsTest, StackTraceCopyHasSameFrames)
{
    THandle trace = CaptureInStackTraceProbe(iCtx);
    ASSERT_NE(trace, nullptr);
    // The copy takes the frame addresses but not the name buffer; it allocates its own on its
    // first look-up.
    THandle copy = OsStackTraceCopy(trace);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(OsStackTraceNumEntries(copy), OsStackTraceNumEntries(trace));
    for (uint32_t i = 0; i < OsStackTraceNumEntries(trace); i++) {
        std::string a = OsStackTraceEntry(trace, i);
        std::string b = OsStackTraceEntry(copy, i);
        EXPECT_EQ(a, b);
    }
    // Each handle has its own name buffer.
    std::string first = OsStackTraceEntry(trace, 0);
    (void)OsStackTraceEntry(copy, 1);
    EXPECT_EQ(first, OsStackTraceEntry(trace, 0));
    // Both are finalised, which also checks that the two handles share no memory that would be
    // freed twice.
    OsStackTraceFinalise(trace);
    OsStackTraceFinalise(copy);
}

TEST_F(OsTest, StackTraceNullHandles)
{
    EXPECT_EQ(OsStackTraceNumEntries(nullptr), 0u);
    EXPECT_EQ(OsStackTraceCopy(nullptr), nullptr);
    EXPECT_EQ(OsStackTraceEntry(nullptr, 0), nullptr);
    // Finalising null does nothing, like free.
    OsStackTraceFinalise(nullptr);
}

TEST_F(OsTest, StackTraceNamesAreCutTo255Characters)
{
    using namespace FramePaddingNamespaceThatMakesTheSymbolVeryLongIndeedAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa::
        FramePaddingNamespaceThatMakesTheSymbolVeryLongIndeedBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb::
            FramePaddingNamespaceThatMakesTheSymbolVeryLongIndeedCccccccccccccccccccccccccccccccccc;
    THandle trace = CaptureInLongNamedFunction(iCtx);
    ASSERT_NE(trace, nullptr);
    const char* first = OsStackTraceEntry(trace, 0);
    ASSERT_NE(first, nullptr);
    // The 256-byte buffer holds 255 characters and the NUL. Exactly 255 shows that the name was
    // cut by the buffer and not by an earlier, shorter limit.
    EXPECT_EQ(strlen(first), 255u) << first;
    EXPECT_NE(strstr(first, "FramePaddingNamespace"), nullptr) << first;
    OsStackTraceFinalise(trace);
}

TEST_F(OsTest, StackTraceOutlivesItsContext)
{
    OsContext* ctx = OsCreate(0);
    ASSERT_NE(ctx, nullptr);
    THandle trace = CaptureInStackTraceProbe(ctx);
    // Destroyed before the first look-up, so the name is worked out when the context no longer
    // exists. The trace keeps the context pointer, but OsStackTraceEntry does not follow it.
    OsDestroy(ctx);
    ASSERT_NE(trace, nullptr);
    const char* first = OsStackTraceEntry(trace, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(strstr(first, "CaptureInStackTraceProbe"), nullptr) << first;
    OsStackTraceFinalise(trace);
}

} // namespace
