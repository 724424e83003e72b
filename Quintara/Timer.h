#ifndef HEADER_QUINTARA_TIMER
#define HEADER_QUINTARA_TIMER

#include <Quintara/Functor.h>
#include <Quintara/Queue.h>
#include <Quintara/Thread.h>

#include <stdint.h>

namespace Quintara {

class Env;
class TimerManager;

// Milliseconds as a wrapping 32-bit count; every comparison is wrap-safe.
class Time
{
public:
    static uint32_t Now(Env& aEnv);
    static uint32_t Now(OsContext* aOsContext);
    static bool IsBeforeOrAt(uint32_t aA, uint32_t aB) { return static_cast<int32_t>(aB - aA) >= 0; }
    static bool IsAfter(uint32_t aA, uint32_t aB) { return static_cast<int32_t>(aB - aA) < 0; }
    static bool IsInPastOrNow(Env& aEnv, uint32_t aTime);
    static bool IsInFuture(Env& aEnv, uint32_t aTime);
    static uint32_t TimeToWaitFor(Env& aEnv, uint32_t aTime);
};

class ITimer
{
public:
    virtual ~ITimer() {}
    virtual void FireIn(uint32_t aMs) = 0;
    virtual void Cancel() = 0;
};

class ITimerFactory
{
public:
    virtual ~ITimerFactory() {}
    virtual ITimer* CreateTimer(Functor aFunctor, const char* aId) = 0;
};

// One-shot alarm: its functor runs on the "TimerManager" thread once it falls due.
// The id is not copied and must outlive the timer.
class Timer : public ITimer, public QueueSortedEntryTimer
{
    friend class TimerManager;
public:
    static constexpr uint32_t kMaxFireInMs = 0x7FFFFFFF; // later than this would read as already due

    Timer(Env& aEnv, Functor aFunctor, const char* aId);
    Timer(TimerManager& aManager, Functor aFunctor, const char* aId);
    ~Timer() override;
    void FireIn(uint32_t aMs) override;
    void FireAt(uint32_t aTimeMs);
    // From another thread, waits for a running callback; afterwards the cancelled arming never runs.
    void Cancel() override;
    const char* Id() const { return iId; }
    static bool IsInManagerThread(Env& aEnv);
private:
    TimerManager& iManager;
    Functor iFunctor;
    const char* iId;
};

class TimerFactory : public ITimerFactory
{
public:
    explicit TimerFactory(Env& aEnv) : iEnv(aEnv) {}
    ITimer* CreateTimer(Functor aFunctor, const char* aId) override;
private:
    Env& iEnv;
};

class TimerManager : public QueueSorted<Timer>
{
public:
    static const uint32_t kStackBytes = 0x8000;
    static const uint32_t kBusyGapMs = 10;                  // firings closer than this form one busy period
    static const uint32_t kMaxBusyPeriodMs = 30 * 60 * 1000;
    static const uint32_t kMaxCallbacksPerBusyPeriod = 1000;
    static const uint32_t kHistorySize = 100;

    TimerManager(Env& aEnv, uint32_t aPriority);
    ~TimerManager() override;
    void Add(Timer& aTimer, uint32_t aTimeMs);
    void Stop();
    void CallbackLock();
    void CallbackUnlock();
    bool IsInManagerThread() const;
    Env& GetEnv() const { return iEnv; }
private:
    void HeadChanged(QueueSortedEntry& aNewHead) override;
    int32_t Compare(QueueSortedEntry& aA, QueueSortedEntry& aB) override;
    void Run();
    void Fire();
    static void RunCallback(const Functor& aFunctor);
    void GuardBusyPeriod(uint32_t aNow);
    void ReportRunaway(const char* aReason);
    void HistoryAdd(const Timer& aTimer);
    void LogHistory();
private:
    // The id is copied: a report may come long after the timer (and its id) are gone.
    static const uint32_t kHistoryIdBytes = 40;
    struct HistoryEntry
    {
        const void* iTimer;
        char iId[kHistoryIdBytes];
    };
    Env& iEnv;
    QueueSortedEntryTimer iSentinel;
    Mutex iMutexFiring;     // "TIM1"
    bool iFiring;
    Semaphore iSemaphore;   // "TIMM"
    Mutex iMutexNow;        // "TIM2"
    Mutex iMutexAdd;        // "TIM3"
    uint32_t iNextTimer;
    bool iStop;
    Semaphore iThreadExit;  // "MTS2"
    Mutex iCallbackMutex;   // "TMCB"
    ThreadFunctor* iThread;
    uint32_t iBusyStart;
    uint32_t iLastFireTime;
    uint32_t iCallbackCount;
    HistoryEntry iHistory[kHistorySize];
    uint32_t iHistoryOldest;
    uint32_t iHistoryWrite;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_TIMER
