/*
 * Wraps OS semaphores, mutexes and threads in classes that turn failed OS calls into exceptions or
 * assertions, and maps program priorities onto the host's range. A Thread creates its OS thread in
 * the constructor, but that thread waits at a gate until Start or Kill opens it. Stopping is
 * cooperative: Kill sets a flag and wakes the thread, which throws ThreadKill at its next check.
 * When the thread ends it signals iTerminated, which Join and the destructor wait for. gEnv must
 * exist before a Thread is constructed, whereas the locks and the current-thread lookups also
 * handle a null gEnv.
 */
#include <Quintara/Thread.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/Kelvo.h>
#include <Os/Os.h>

#include <exception>
#include <new>
#include <stdio.h>
#include <string.h>

namespace Quintara {

// Assertions of the thin OS wrappers carry the wrapper's path.
static const char kOsWrapper[] = "Os/OsWrapper";
// Static because CurrentThreadName returns a reference, which must stay valid when there is no
// Thread object.
static const Brn kUnknownThreadName("____");

// Null while there is no environment. Callers that need the clock or the current thread test for
// this first.
static OsContext* OsCtx()
{
    return gEnv == nullptr ? nullptr : gEnv->OsCtx();
}

// Semaphore

Semaphore::Semaphore(const char* aName, uint32_t aCount)
{
    iHandle = OsSemaphoreCreate(OsCtx(), aName, aCount);
    // Throwing from the constructor means the destructor does not run, so it is not handed a null
    // handle.
    if (iHandle == nullptr) {
        throw std::bad_alloc();
    }
}

Semaphore::~Semaphore()
{
    OsSemaphoreDestroy(iHandle);
}

void Semaphore::Wait()
{
    ASSERT_AT(iHandle != nullptr, kOsWrapper);
    ASSERT_AT(OsSemaphoreWait(iHandle) == 0, kOsWrapper);
}

// Zero means wait without limit, not poll.
void Semaphore::Wait(uint32_t aTimeoutMs)
{
    if (aTimeoutMs == 0) {
        Wait();
        return;
    }
    ASSERT(iHandle != nullptr);
    // The result has three meanings: negative is an OS failure, zero is a time-out and positive
    // means the semaphore was obtained.
    const int32_t result = OsSemaphoreTimedWait(iHandle, aTimeoutMs);
    ASSERT_AT(result >= 0, kOsWrapper);
    if (result == 0) {
        THROW(Timeout);
    }
}

bool Semaphore::Clear()
{
    ASSERT(iHandle != nullptr);
    return OsSemaphoreClear(iHandle) != 0;
}

void Semaphore::Signal()
{
    ASSERT_AT(iHandle != nullptr, kOsWrapper);
    ASSERT_AT(OsSemaphoreSignal(iHandle) == 0, kOsWrapper);
}

// Mutex

Mutex::Mutex(const char* aName)
{
    iHandle = OsMutexCreate(OsCtx(), aName);
    if (iHandle == nullptr) {
        throw std::bad_alloc();
    }
    uint32_t i = 0;
    if (aName != nullptr) {
        for (; i < kNameBytes && aName[i] != '\0'; i++) {
            iName[i] = aName[i];
        }
    }
    // After a full-length name i equals kNameBytes, so iName needs one element more than that. A
    // null name is stored as "".
    iName[i] = '\0';
}

Mutex::~Mutex()
{
    OsMutexDestroy(iHandle);
}

// The mutex is not recursive: a second lock by its holder is reported with the mutex and thread
// names and then asserts, as does any other lock error.
void Mutex::Wait()
{
    ASSERT_AT(iHandle != nullptr, kOsWrapper);
    const int32_t err = OsMutexLock(iHandle);
    if (err == 0) {
        return;
    }
    const char* reason = (err == -1 ? "Recursive lock attempted on mutex"
                                    : "Lock attempted on uninitialised mutex");
    const Brx& thread = Thread::CurrentThreadName();
    // The name is printed by length through "%.*s", which takes an int and needs no terminator.
    const int threadBytes = static_cast<int>(thread.Bytes());
    const char* threadName = reinterpret_cast<const char*>(thread.Ptr());
    if (strcmp(iName, "MLG1") == 0 || strcmp(iName, "MLG2") == 0) {
        // The log's own locks: reporting through the log would relock them again.
        char line[128];
        (void)snprintf(line, sizeof(line), "ERROR: %s %s from thread %.*s\n", reason, iName, threadBytes,
                       threadName);
        OsConsoleWrite(line);
    }
    else {
        Log::Print("ERROR: %s %s from thread %.*s\n", reason, iName, threadBytes, threadName);
    }
    ASSERTS();
}

void Mutex::Signal()
{
    ASSERT_AT(iHandle != nullptr, kOsWrapper);
    ASSERT_AT(OsMutexUnlock(iHandle) == 0, kOsWrapper);
}

const char* Mutex::Name() const
{
    return iName;
}

// MutexInstrumented

MutexInstrumented::MutexInstrumented(const char* aName, uint64_t aWaitTriggerUs)
    : Mutex(aName)
    , iWaitTriggerUs(aWaitTriggerUs)
{
}

// Reports waits longer than the trigger. Without an environment there is no clock, so it locks
// without measuring.
void MutexInstrumented::Wait()
{
    OsContext* ctx = OsCtx();
    if (ctx == nullptr) {
        Mutex::Wait();
        return;
    }
    const uint64_t start = OsTimeInUs(ctx);
    Mutex::Wait();
    const uint64_t end = OsTimeInUs(ctx);
    // The mutex is already held here, so iLastUser cannot change while it is printed: Signal
    // writes it before unlocking.
    if (end - start > iWaitTriggerUs) {
        const Brx& thread = Thread::CurrentThreadName();
        Log::Print("Mutex %s in thread %.*s waited for %llu Us.  Start time(Us): %llu, End time(Us): %llu. "
                   "Mutex was released by thread %s\n",
                   Name(), static_cast<int>(thread.Bytes()), reinterpret_cast<const char*>(thread.Ptr()),
                   static_cast<unsigned long long>(end - start), static_cast<unsigned long long>(start),
                   static_cast<unsigned long long>(end), iLastUser.PtrZ());
    }
}

void MutexInstrumented::Signal()
{
    // Has to come before the unlock, otherwise the next owner could read the name while it is
    // being written.
    iLastUser.Replace(Thread::CurrentThreadName());
    Mutex::Signal();
}

// The caller owns the returned object. The trigger time has no effect on a plain mutex.
IMutex* MutexFactory::Create(const char* aName, bool aInstrumented, uint64_t aWaitTriggerUs)
{
    if (aInstrumented) {
        return new MutexInstrumented(aName, aWaitTriggerUs);
    }
    return new Mutex(aName);
}

// Scope guards

AutoMutex::AutoMutex(IMutex& aMutex)
    : iMutex(aMutex)
{
    // If this throws, the guard was never constructed and its destructor does not signal a mutex
    // that was not obtained.
    iMutex.Wait();
}

AutoMutex::~AutoMutex()
{
    iMutex.Signal();
}

AutoSemaphore::AutoSemaphore(Semaphore& aSemaphore)
    : iSemaphore(aSemaphore)
{
    iSemaphore.Wait();
}

AutoSemaphore::~AutoSemaphore()
{
    iSemaphore.Signal();
}

// Does not wait on entry. It only signals when the scope ends, including by an exception.
AutoSemaphoreSignal::AutoSemaphoreSignal(Semaphore& aSemaphore)
    : iSemaphore(aSemaphore)
{
}

AutoSemaphoreSignal::~AutoSemaphoreSignal()
{
    iSemaphore.Signal();
}

// Thread

static Brn ThreadName(const char* aName)
{
    ASSERT(aName != nullptr);
    Brn name(aName);
    if (name.Bytes() > Thread::kMaxNameBytes) {
        // Limits the name to kMaxNameBytes before iName is initialised from it.
        name.Set(aName, Thread::kMaxNameBytes);
    }
    return name;
}

// The OS thread may enter DoEntry before this constructor returns, so the semaphores and the kill
// flag are set up before it is created. The gate also keeps Run, a virtual call, from happening
// before the derived constructor has finished. iTerminated takes its name from iName and so relies
// on iName being initialised first.
Thread::Thread(const char* aName, uint32_t aPriority, uint32_t aStackBytes)
    : iHandle(nullptr)
    , iName(ThreadName(aName))
    , iSema("TSEM", 0)
    , iProceed("proceed", 0)
    , iRunning("running", 0)
    , iTerminated(reinterpret_cast<const char*>(iName.PtrZ()), 0)
    , iKill(false)
    , iKillMutex("KMTX")
{
    ASSERT(gEnv != nullptr);
    const char* name = reinterpret_cast<const char*>(iName.PtrZ());
    const uint32_t priority = gEnv->PriorityArbitrator().CalculatePriority(name, aPriority);
    iHandle = OsThreadCreate(gEnv->OsCtx(), name, priority, aStackBytes, &Thread::Entry, this);
    ASSERT(iHandle != nullptr);
}

// Must not run on the thread itself, as Join would wait for its own end. A derived class whose Run
// uses its own members has to call Kill and Join in its own destructor, since those members are
// gone by the time this one runs.
Thread::~Thread()
{
    LOG(Debug::kThread, Debug::kSeverityInfo, "> Thread::~Thread() called for thread: %p\n", this);
    Kill();
    Join();
    OsThreadDestroy(iHandle);
    LOG(Debug::kThread, Debug::kSeverityInfo, "< Thread::~Thread() called for thread: %p\n", this);
}

// Returns once the thread is about to call Run, or once it has ended because it was killed at the
// gate.
void Thread::Start()
{
    iProceed.Signal();
    iRunning.Wait();
}

void Thread::Run()
{
}

// The check follows the wait because Kill also signals iSema, and without it a kill would look
// like an ordinary signal.
void Thread::Wait()
{
    iSema.Wait();
    CheckForKill();
}

void Thread::Signal()
{
    iSema.Signal();
}

bool Thread::TryWait()
{
    // Checked first here, so a kill is noticed even when no signal is pending.
    CheckForKill();
    return iSema.Clear();
}

// The flag is set before the signals, so a woken thread finds it set. Both semaphores are
// signalled because the thread may be at the gate or in Wait. A thread blocked on anything else
// notices only at its next check.
void Thread::Kill()
{
    LOG(Debug::kThread, Debug::kSeverityInfo, "Thread::Kill() called for thread: %p\n", this);
    AutoMutex _(iKillMutex);
    iKill = true;
    iProceed.Signal();
    iSema.Signal();
}

void Thread::CheckForKill() const
{
    AutoMutex _(iKillMutex);
    if (iKill) {
        // Unwinding releases the mutex. The flag is not reset, so a thread that swallows
        // ThreadKill meets it again at the next check.
        THROW(ThreadKill);
    }
}

void Thread::Join()
{
    LOG(Debug::kThread, Debug::kSeverityInfo, "Thread::Join() called for thread: %p\n", this);
    iTerminated.Wait();
    // Pass the signal on, so that every joiner returns.
    iTerminated.Signal();
}

void Thread::Sleep(uint32_t aMs)
{
    // A fresh OS semaphore that nobody signals; the time-out is the normal end.
    THandle sem = OsSemaphoreCreate(OsCtx(), "SLEP", 0);
    if (sem == nullptr) {
        throw std::bad_alloc();
    }
    // Zero is passed on as 1 ms. Kill does not cut a sleep short, since it signals other
    // semaphores.
    const int32_t result = OsSemaphoreTimedWait(sem, aMs == 0 ? 1 : aMs);
    // Destroyed before the result is checked, so a failed assertion does not leak it.
    OsSemaphoreDestroy(sem);
    ASSERT_AT(result >= 0, kOsWrapper);
}

// Null on a thread that no Thread object stands for, or when there is no environment.
Thread* Thread::Current()
{
    OsContext* ctx = OsCtx();
    if (ctx == nullptr) {
        return nullptr;
    }
    return static_cast<Thread*>(OsThreadGetCurrent(ctx));
}

const Brx& Thread::CurrentThreadName()
{
    Thread* thread = Current();
    if (thread == nullptr) {
        return kUnknownThreadName;
    }
    return thread->Name();
}

// Lets code that does not know which thread it runs on respond to a kill. Without a Thread object
// it does nothing.
void Thread::CheckCurrentForKill()
{
    Thread* thread = Current();
    if (thread != nullptr) {
        thread->CheckForKill();
    }
}

void Thread::Entry(void* aArg)
{
    // The argument is the pointer the Thread constructor passed to OsThreadCreate, so the cast
    // back from void* must name Thread and not a derived class.
    static_cast<Thread*>(aArg)->DoEntry();
}

// The body of the OS thread: pass the gate, call Run, call the exit handler, then announce the
// end. ThreadKill is a normal way out, and other exceptions are reported.
void Thread::DoEntry()
{
    InstallSignalHandlers();
    const char* name = reinterpret_cast<const char*>(iName.Ptr());
    try {
        try {
            iProceed.Wait();
            // If Kill opened the gate this throws, so Run is never called.
            CheckForKill();
            iRunning.Signal();
            Run();
        }
        catch (ThreadKill&) {
            LOG(Debug::kThread, Debug::kSeverityInfo, "Thread::Entry() caught ThreadKill for %s(%p)\n", name,
                this);
        }
        catch (...) {
            ReportCurrentException();
        }
    }
    catch (...) {
        // A fatal-error handler that throws must not leave the thread unjoinable.
    }
    LOG(Debug::kThread, Debug::kSeverityInfo, "Thread::Entry(): Thread::Run returned, exiting thread %s(%p)\n",
        name, this);
    // The exit handler runs on the ending thread itself, after a kill too.
    try {
        Net::InitParams* params = (gEnv == nullptr ? nullptr : gEnv->InitParams());
        if (params != nullptr) {
            Functor& exitHandler = params->ThreadExitHandler();
            if (exitHandler) {
                exitHandler();
            }
        }
    }
    catch (...) {
        ReportCurrentException();
    }
    // A Start still waiting on a thread killed at the gate returns now.
    iRunning.Signal();
    // Last touch of this object: a joiner may destroy it as soon as this is signalled.
    iTerminated.Signal();
}

// ThreadFunctor

ThreadFunctor::ThreadFunctor(const char* aName, Functor aFunctor, uint32_t aPriority, uint32_t aStackBytes)
    : Thread(aName, aPriority, aStackBytes)
    , iFunctor(aFunctor)
{
}

// Stops the thread here because iFunctor is destroyed before the base destructor runs. The base
// then repeats both calls, which works because Join leaves iTerminated signalled.
ThreadFunctor::~ThreadFunctor()
{
    Kill();
    Join();
}

void ThreadFunctor::Run()
{
    if (iFunctor) {
        iFunctor();
    }
}

// ThreadPriorityArbitrator

ThreadPriorityArbitrator::ThreadPriorityArbitrator(uint32_t aHostMin, uint32_t aHostMax)
    : iHostMin(aHostMin)
    , iHostMax(aHostMax)
{
}

// Keeps the ranges sorted from highest to lowest, the order Validate and CalculatePriority walk
// them in. Only the pointer is stored, so the arbitrator must outlive this object.
void ThreadPriorityArbitrator::Add(IPriorityArbitrator& aArbitrator)
{
    const uint32_t low = aArbitrator.LowOf();
    const uint32_t high = aArbitrator.HighOf();
    for (IPriorityArbitrator* existing : iArbitrators) {
        // Both ends are inclusive: [10..20] and [20..30] overlap at 20.
        if (low <= existing->HighOf() && existing->LowOf() <= high) {
            LOG(Debug::kThread, Debug::kSeverityError,
                "ERROR: ThreadPriorityArbitrator ranges overlap: [%u..%u], [%u..%u]\n", existing->LowOf(),
                existing->HighOf(), low, high);
            ASSERTS();
        }
    }
    auto it = iArbitrators.begin();
    while (it != iArbitrators.end() && (*it)->HighOf() >= high) {
        ++it;
    }
    iArbitrators.insert(it, &aArbitrator);
}

// The ranges must run down from kPriorityMax without a gap: below [90..100] the next must end at
// 89. Priorities under the last range are left to the default mapping.
void ThreadPriorityArbitrator::Validate()
{
    uint32_t expectedHigh = kPriorityMax;
    for (IPriorityArbitrator* arbitrator : iArbitrators) {
        if (arbitrator->HighOf() != expectedHigh) {
            LOG(Debug::kThread, Debug::kSeverityError,
                "ERROR: gaps between thread priority arbitrators are not supported\n");
            ASSERTS();
        }
        expectedHigh = arbitrator->LowOf() - 1;
    }
}

// Walks down the ranges until one holds the priority and lets it choose. Each range passed over
// takes its HostRange off the top of the host priorities, and what is left serves the priorities
// below all ranges.
uint32_t ThreadPriorityArbitrator::CalculatePriority(const char* aThreadName, uint32_t aPriority) const
{
    uint32_t top = kPriorityMax;
    uint32_t hostTop = iHostMax;
    for (IPriorityArbitrator* arbitrator : iArbitrators) {
        // Fails for a priority above the highest range or in a gap between two.
        ASSERT(arbitrator->HighOf() >= aPriority);
        if (aPriority >= arbitrator->LowOf()) {
            return arbitrator->Priority(aThreadName, aPriority, hostTop);
        }
        top = arbitrator->LowOf() - 1;
        // A sub-range taking more host priorities than remain would wrap the top below.
        ASSERT(arbitrator->HostRange() <= hostTop - iHostMin);
        hostTop -= arbitrator->HostRange();
    }
    ASSERT(aPriority >= kPriorityMin);
    ASSERT(aPriority <= top);
    ASSERT(iHostMin <= hostTop);
    if (top == kPriorityMin) {
        // Only priority 1 is left: the map below would divide by zero.
        return iHostMin;
    }
    // Maps 1..top linearly onto iHostMin..hostTop, and adding half the divisor rounds to nearest.
    // With top 100 and host range 10..20, priority 50 gives (49 * 10 + 49) / 99 = 5, so 15.
    // Priority 1 gives 10 and priority 100 gives 20.
    return iHostMin + ((aPriority - 1) * (hostTop - iHostMin) + (top - 1) / 2) / (top - 1);
}

} // namespace Quintara
