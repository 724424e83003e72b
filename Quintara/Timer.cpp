/*
 * Runs one-shot alarms on a single thread, using a wrapping millisecond clock. Arming a timer puts
 * it in a queue sorted by due time; when the queue's head changes, the new time is stored and a
 * semaphore wakes the thread, which sleeps until then or runs what is due. A sentinel entry queued
 * behind the due timers ends each pass. The callback mutex is held for a whole pass, so a cancel
 * from another thread cannot overlap a callback.
 */
#include <Quintara/Timer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Os/Os.h>

#include <exception>

using namespace Quintara;

// Time

uint32_t Time::Now(OsContext* aOsContext)
{
    // The cast keeps the low 32 bits, so the count returns to 0 after about 49.7 days and times
    // are compared by signed difference.
    return static_cast<uint32_t>(OsTimeInUs(aOsContext) / 1000);
}

uint32_t Time::Now(Env& aEnv)
{
    return Now(aEnv.OsCtx());
}

bool Time::IsInPastOrNow(Env& aEnv, uint32_t aTime)
{
    return static_cast<int32_t>(Now(aEnv) - aTime) >= 0;
}

bool Time::IsInFuture(Env& aEnv, uint32_t aTime)
{
    return !IsInPastOrNow(aEnv, aTime);
}

uint32_t Time::TimeToWaitFor(Env& aEnv, uint32_t aTime)
{
    return aTime - Now(aEnv);
}

// Timer

static TimerManager& ManagerOf(Env& aEnv)
{
    // A minimal Env has no timer manager.
    ASSERT(aEnv.TimerManager() != nullptr);
    return *aEnv.TimerManager();
}

Timer::Timer(Env& aEnv, Functor aFunctor, const char* aId)
    : iManager(ManagerOf(aEnv))
    , iFunctor(aFunctor)
    , iId(aId)
{
}

Timer::Timer(TimerManager& aManager, Functor aFunctor, const char* aId)
    : iManager(aManager)
    , iFunctor(aFunctor)
    , iId(aId)
{
}

Timer::~Timer()
{
    Cancel();
}

void Timer::FireIn(uint32_t aMs)
{
    if (aMs > kMaxFireInMs) {
        aMs = kMaxFireInMs;
    }
    FireAt(Time::Now(iManager.GetEnv()) + aMs);
}

void Timer::FireAt(uint32_t aTimeMs)
{
    iManager.Add(*this, aTimeMs);
}

// Takes the callback lock so that removal waits for the pass in progress to end. A caller on
// another thread must not hold a lock that a callback may need, or the two block each other.
void Timer::Cancel()
{
    if (iManager.IsInManagerThread()) {
        // Inside a callback: the manager thread already holds the callback lock.
        iManager.Remove(*this);
        return;
    }
    iManager.CallbackLock();
    try {
        iManager.Remove(*this);
    }
    catch (...) {
        iManager.CallbackUnlock();
        throw;
    }
    iManager.CallbackUnlock();
}

bool Timer::IsInManagerThread(Env& aEnv)
{
    Quintara::TimerManager* manager = aEnv.TimerManager();
    return manager != nullptr && manager->IsInManagerThread();
}

// TimerFactory

ITimer* TimerFactory::CreateTimer(Functor aFunctor, const char* aId)
{
    return new Timer(iEnv, aFunctor, aId);
}

// TimerManager

TimerManager::TimerManager(Env& aEnv, uint32_t aPriority)
    : iEnv(aEnv)
    , iMutexFiring("TIM1")
    , iFiring(false)
    , iSemaphore("TIMM", 0)
    , iMutexNow("TIM2")
    , iMutexAdd("TIM3")
    , iNextTimer(0)
    , iStop(false)
    , iThreadExit("MTS2", 0)
    , iCallbackMutex("TMCB")
    , iThread(nullptr)
    , iBusyStart(0)
    , iLastFireTime(0)
    , iCallbackCount(0)
    , iHistory()
    , iHistoryOldest(0)
    , iHistoryWrite(0)
{
    iThread = new ThreadFunctor("TimerManager", MakeFunctor(*this, &TimerManager::Run), aPriority, kStackBytes);
    iThread->Start();
}

TimerManager::~TimerManager()
{
    Stop();
    delete iThread;
}

void TimerManager::Add(Timer& aTimer, uint32_t aTimeMs)
{
    AutoMutex _(iMutexAdd);
    // A timer being re-armed must leave the queue before its time changes, since the queue is
    // sorted by that time.
    QueueSortedBase::Remove(aTimer);
    aTimer.SetTime(aTimeMs);
    QueueSortedBase::Add(aTimer);
}

void TimerManager::Stop()
{
    iMutexNow.Wait();
    // iThreadExit is signalled once, so a second call, such as the destructor's after an explicit
    // Stop, must return here instead of waiting.
    if (iStop) {
        iMutexNow.Signal();
        return;
    }
    iStop = true;
    iMutexNow.Signal();
    iSemaphore.Signal();
    iThreadExit.Wait();
}

void TimerManager::CallbackLock()
{
    iCallbackMutex.Wait();
}

void TimerManager::CallbackUnlock()
{
    iCallbackMutex.Signal();
}

bool TimerManager::IsInManagerThread() const
{
    // Compared with the thread object itself, so a foreign thread (Current() null) never matches.
    return iThread != nullptr && Thread::Current() == iThread;
}

void TimerManager::HeadChanged(QueueSortedEntry& aNewHead)
{
    if (IsEnd(aNewHead)) {
        return;
    }
    {
        AutoMutex _(iMutexFiring);
        // During a pass, changes of head are ignored until the sentinel comes to the front,
        // meaning the due timers are gone. Removing the sentinel then brings the next timer here
        // with iFiring false, and its time is stored and signalled.
        if (iFiring) {
            if (&aNewHead == &iSentinel) {
                iFiring = false;
            }
            return;
        }
    }
    {
        AutoMutex _(iMutexNow);
        iNextTimer = static_cast<QueueSortedEntryTimer&>(aNewHead).Time();
    }
    iSemaphore.Signal();
}

int32_t TimerManager::Compare(QueueSortedEntry& aA, QueueSortedEntry& aB)
{
    // The unsigned difference read as signed keeps the order across the wrap: 0xFFFFFFF0 against
    // 0x10 gives -32, so the first is earlier.
    return static_cast<int32_t>(static_cast<QueueSortedEntryTimer&>(aA).Time()
                                - static_cast<QueueSortedEntryTimer&>(aB).Time());
}

void TimerManager::Run()
{
    iSemaphore.Wait();
    iMutexNow.Wait();
    while (!iStop) {
        const uint32_t next = iNextTimer;
        const uint32_t now = Time::Now(iEnv);
        iMutexNow.Signal();
        const int32_t wait = static_cast<int32_t>(next - now);
        // Only a positive wait reaches the timed Wait, where 0 would mean for ever. A timeout just
        // goes round the loop again, and the time is then due.
        if (wait > 0) {
            try {
                iSemaphore.Wait(static_cast<uint32_t>(wait));
            }
            catch (Timeout&) {
            }
        }
        else {
            Fire();
            // Waits for HeadChanged to signal a new time; looping at once on the old one would
            // fire again and again with nothing due.
            iSemaphore.Wait();
        }
        iMutexNow.Wait();
    }
    iMutexNow.Signal();
    iThreadExit.Signal();
}

void TimerManager::Fire()
{
    const uint32_t now = Time::Now(iEnv);
    GuardBusyPeriod(now);
    {
        AutoMutex _(iMutexFiring);
        iFiring = true;
        // With now at 500 the sentinel gets 501, so timers due up to 500 come off first. A
        // callback that re-arms for 510 lands behind it, so the pass can end.
        iSentinel.SetTime(now + 1);
    }
    QueueSortedBase::Add(iSentinel);

    CallbackLock();
    for (;;) {
        QueueSortedEntry& head = RemoveHead();
        if (&head == &iSentinel) {
            break;
        }
        Timer& timer = Entry(head);
        HistoryAdd(timer);
        if (++iCallbackCount > kMaxCallbacksPerBusyPeriod) {
            ReportRunaway("more than 1000 callbacks in one busy period");
        }
        LOG(Debug::kTimer, Debug::kSeverityInfo, "TimerManager::Fire() - running %s\n", timer.iId);
        // The callback may re-arm, cancel or delete its timer: nothing below touches it again.
        const Functor functor = timer.iFunctor;
        if (functor.IsEmpty()) {
            continue;
        }
        RunCallback(functor);
    }
    CallbackUnlock();
}

void TimerManager::RunCallback(const Functor& aFunctor)
{
    // Whatever a callback raises is reported and stays here, so the thread keeps running and
    // leaves the pass with the callback lock released. A report that itself fails is dropped.
    try {
        try {
            aFunctor();
        }
        catch (...) {
            ReportCurrentException();
        }
    }
    catch (...) {
    }
}

void TimerManager::GuardBusyPeriod(uint32_t aNow)
{
    if (Time::IsAfter(iLastFireTime, aNow)) {
        iLastFireTime = 0;
        iCallbackCount = 0;
    }
    else if (aNow - iLastFireTime > kBusyGapMs) {
        // Gaps are measured between the starts of passes: passes at 1000, 1008 and 1018 form one
        // busy period, and one at 1029 begins another.
        iBusyStart = aNow;
        iCallbackCount = 0;
    }
    if (iBusyStart == 0 || Time::IsAfter(iBusyStart, aNow)) {
        iBusyStart = aNow;
    }
    else if (aNow - iBusyStart > kMaxBusyPeriodMs) {
        ReportRunaway("busy for more than 30 minutes without a pause");
    }
    iLastFireTime = aNow;
}

void TimerManager::ReportRunaway(const char* aReason)
{
    LogHistory();
    Log::Print("TimerManager: %s; carrying on with a new busy period\n", aReason);
    iBusyStart = Time::Now(iEnv);
    iCallbackCount = 0;
}

void TimerManager::HistoryAdd(const Timer& aTimer)
{
    HistoryEntry& entry = iHistory[iHistoryWrite];
    entry.iTimer = &aTimer;
    uint32_t i = 0;
    if (aTimer.iId != nullptr) {
        for (; i < kHistoryIdBytes - 1 && aTimer.iId[i] != '\0'; i++) {
            entry.iId[i] = aTimer.iId[i];
        }
    }
    entry.iId[i] = '\0';
    iHistoryWrite = (iHistoryWrite + 1) % kHistorySize;
    // One slot stays unused so that equal indexes mean an empty ring; 99 of the 100 entries can be
    // reported.
    if (iHistoryWrite == iHistoryOldest) {
        iHistoryOldest = (iHistoryOldest + 1) % kHistorySize;
    }
}

void TimerManager::LogHistory()
{
    Log::Print("Suspicious (implausible) activity in TimerManager.  Recent timers are:\n");
    uint32_t i = iHistoryWrite;
    while (i != iHistoryOldest) {
        // Goes from newest to oldest; from slot 0 this steps to 99.
        i = (i + kHistorySize - 1) % kHistorySize;
        Log::Print("Timer: %s (%p)\n", iHistory[i].iId, iHistory[i].iTimer);
    }
}
