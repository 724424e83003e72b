#ifndef HEADER_QUINTARA_THREAD
#define HEADER_QUINTARA_THREAD

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Os/Os.h>

#include <stdint.h>
#include <vector>

namespace Quintara {

// Counting semaphore. Exported with the scope guards that take one.
class KELVO_EXPORT Semaphore : public INonCopyable
{
public:
    Semaphore(const char* aName, uint32_t aCount);
    virtual ~Semaphore();
    void Wait();
    // 0 waits for ever; otherwise raises Timeout when aTimeoutMs pass unsignalled.
    void Wait(uint32_t aTimeoutMs);
    // Takes every pending signal without blocking; true when at least one was pending.
    bool Clear();
    void Signal();
private:
    THandle iHandle;
};

class KELVO_EXPORT IMutex
{
public:
    virtual ~IMutex() {}
    virtual void Wait() = 0;
    virtual void Signal() = 0;
    virtual const char* Name() const = 0;
};

// Named, not recursive: a relock by the holder is reported and asserted, never a deadlock.
class KELVO_EXPORT Mutex : public IMutex, public INonCopyable
{
public:
    static constexpr uint32_t kNameBytes = 4;
    explicit Mutex(const char* aName);
    ~Mutex() override;
    void Wait() override;
    void Signal() override;
    const char* Name() const override;
private:
    THandle iHandle;
    char iName[kNameBytes + 1];
};

// Reports waits longer than a trigger, with the thread that last released it.
class KELVO_EXPORT MutexInstrumented : public Mutex
{
public:
    MutexInstrumented(const char* aName, uint64_t aWaitTriggerUs);
    void Wait() override;
    void Signal() override;
private:
    uint64_t iWaitTriggerUs;
    Bws<19> iLastUser;
};

class KELVO_EXPORT MutexFactory
{
public:
    static IMutex* Create(const char* aName, bool aInstrumented, uint64_t aWaitTriggerUs);
};

class KELVO_EXPORT AutoMutex : public INonCopyable
{
public:
    explicit AutoMutex(IMutex& aMutex);
    ~AutoMutex();
private:
    IMutex& iMutex;
};

class KELVO_EXPORT AutoSemaphore : public INonCopyable
{
public:
    explicit AutoSemaphore(Semaphore& aSemaphore);
    ~AutoSemaphore();
private:
    Semaphore& iSemaphore;
};

// Signals on every way out of its scope; does nothing on entry.
class KELVO_EXPORT AutoSemaphoreSignal : public INonCopyable
{
public:
    explicit AutoSemaphoreSignal(Semaphore& aSemaphore);
    ~AutoSemaphoreSignal();
private:
    Semaphore& iSemaphore;
};

// Every library thread. The OS thread starts at construction but waits at a gate
// until Start. Threads end cooperatively: Kill wakes Wait and the gate, where
// ThreadKill unwinds Run; a thread blocked elsewhere is woken by its owner.
// A derived class whose Run uses its own members calls Kill and Join in its own
// destructor, before those members go.
class KELVO_EXPORT Thread : public INonCopyable
{
public:
    static constexpr uint32_t kMaxNameBytes = 18;
    static constexpr uint32_t kDefaultStackBytes = 0x8000;
    static constexpr uint32_t kPriorityLowest = 1;
    static constexpr uint32_t kPriorityNormal = 50;
    static constexpr uint32_t kPriorityHighest = 100;

    Thread(const char* aName, uint32_t aPriority = kPriorityNormal, uint32_t aStackBytes = kDefaultStackBytes);
    virtual ~Thread();
    // Returns once Run has begun (or the thread ended, if it was killed first). Call once.
    void Start();
    void Wait();
    void Signal();
    bool TryWait();
    void Kill();
    void Join();
    const Brx& Name() const { return iName; }
    bool operator==(const Thread& aOther) const { return this == &aOther; }
    bool operator!=(const Thread& aOther) const { return this != &aOther; }

    static void Sleep(uint32_t aMs);
    static Thread* Current();
    // "____" for threads the library did not create.
    static const Brx& CurrentThreadName();
    static void CheckCurrentForKill();
protected:
    virtual void Run();
    void CheckForKill() const;
private:
    static void Entry(void* aArg);
    void DoEntry();
private:
    THandle iHandle;
    Bws<kMaxNameBytes + 1> iName;
    Semaphore iSema;
    Semaphore iProceed;
    Semaphore iRunning;
    Semaphore iTerminated;
    bool iKill;
    mutable Mutex iKillMutex;
};

// A thread whose body is a functor.
class KELVO_EXPORT ThreadFunctor : public Thread
{
public:
    ThreadFunctor(const char* aName, Functor aFunctor, uint32_t aPriority = kPriorityNormal,
                  uint32_t aStackBytes = kDefaultStackBytes);
    ~ThreadFunctor() override;
private:
    void Run() override;
private:
    Functor iFunctor;
};

// A sub-range of library priorities that maps onto host priorities its own way.
class KELVO_EXPORT IPriorityArbitrator
{
public:
    virtual ~IPriorityArbitrator() {}
    virtual uint32_t Priority(const char* aThreadName, uint32_t aPriority, uint32_t aHostMax) = 0;
    virtual uint32_t LowOf() const = 0;
    virtual uint32_t HighOf() const = 0;
    virtual uint32_t HostRange() const = 0;
};

// Maps library priorities (1 lowest .. 100 highest) onto the host's range.
class KELVO_EXPORT ThreadPriorityArbitrator
{
public:
    static constexpr uint32_t kPriorityMin = 1;
    static constexpr uint32_t kPriorityMax = 100;
    ThreadPriorityArbitrator(uint32_t aHostMin, uint32_t aHostMax);
    // Sub-arbitrators are kept ordered from the highest range down; ranges must not overlap.
    void Add(IPriorityArbitrator& aArbitrator);
    // The sub-ranges must run contiguously down from kPriorityMax.
    void Validate();
    uint32_t CalculatePriority(const char* aThreadName, uint32_t aPriority) const;
    uint32_t HostMin() const { return iHostMin; }
    uint32_t HostMax() const { return iHostMax; }
private:
    uint32_t iHostMin;
    uint32_t iHostMax;
    std::vector<IPriorityArbitrator*> iArbitrators;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_THREAD
