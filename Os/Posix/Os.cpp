/*
 * Implements process, time, semaphore, mutex and thread services on glibc and pthreads. OsCreate
 * builds the context that the rest shares: its recursive lock guards the clock state, and its
 * thread key lets OsThreadGetCurrent find the argument a thread was started with. Semaphores,
 * mutexes and threads are heap objects handed out as THandle and freed by the matching destroy
 * call. Failures come back as NULL or negative codes. The context must outlive the threads made
 * from it, since a new thread reads the key through it, so OsDestroy comes last.
 */
#include <Os/Os.h>
#include <Os/Posix/OsPrivate.h>

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#ifdef KELVO_TSAN
#include <sanitizer/tsan_interface.h>
#endif

static const uint64_t kNsPerUs = 1000;
static const uint64_t kNsPerMs = 1000 * 1000;
static const uint32_t kPriorityHostMin = 0;
// Highest priority OsThreadCreate accepts; a larger value makes it return NULL.
static const uint32_t kPriorityHostMax = 30;
// glibc, the sanitizers and JVM callbacks on attached threads need far more than the library's
// nominal 32 KiB; this is reserved address space, not memory in use.
static const size_t kStackFloorBytes = 1024 * 1024;
// Requests below this size get kStackDefaultBytes, others get kStackExtraBytes on top; StackBytes
// then applies the floor to both.
static const uint32_t kStackSmallBytes = 0x4000;
static const uint32_t kStackDefaultBytes = 0x8000;
static const uint32_t kStackExtraBytes = 0x4000;
static const size_t kOsThreadNameMax = 15; // pthread_setname_np's limit, without the NUL

struct OsSemaphore
{
    sem_t iSem;
};

struct OsMutex
{
    pthread_mutex_t iMutex;
};

// The semaphore iSem carries OsThreadSignal to OsThreadWait, so a signal sent before the wait
// stays as a count and is not lost.
struct OsThread
{
    pthread_t iThread;
    // Owned copy, so the caller's string need not outlive OsThreadCreate.
    char* iName;
    OsThreadEntrypoint iEntry;
    void* iArg;
    uint32_t iPriority;
    OsContext* iCtx;
    sem_t iSem;
};

// CLOCK_BOOTTIME also counts time the machine spends suspended, unlike CLOCK_MONOTONIC, so
// intervals include a sleep. The ignored argument gives the function the shape iClock needs.
static uint64_t BootClockNs(void*)
{
    struct timespec ts;
    (void)clock_gettime(CLOCK_BOOTTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// A release of "6.1.0-13" gives 6 and 1. A release with a single number leaves the minor at 0, and
// both stay 0 if uname or the parse fails.
static void ParseKernelVersion(OsContext* ctx)
{
    struct utsname u;
    ctx->iKernelMajor = 0;
    ctx->iKernelMinor = 0;
    if (uname(&u) != 0) {
        return;
    }
    unsigned major = 0;
    unsigned minor = 0;
    if (sscanf(u.release, "%u.%u", &major, &minor) >= 1) {
        ctx->iKernelMajor = major;
        ctx->iKernelMinor = minor;
    }
}

// ---- Context and process ----

OsContext* OsCreate(uint32_t value)
{
    // Read for parity with other platforms; Linux's abort shows no dialog to suppress.
    const char* noDialogsEnv = getenv("KELVO_NO_ERROR_DIALOGS");
    bool noDialogs = (noDialogsEnv != NULL && strcmp(noDialogsEnv, "1") == 0);
    (void)noDialogs;

    // Zeroed memory already gives iClockArg, iLastTime, iBackwardOffset and iResolvConfPath their
    // starting values.
    OsContext* ctx = (OsContext*)calloc(1, sizeof(OsContext));
    if (ctx == NULL) {
        return NULL;
    }
    ctx->iAdapterIndexFilter = -1;
    ctx->iClock = BootClockNs;
    ctx->iStartTime = BootClockNs(NULL);
    ParseKernelVersion(ctx);

    // From here on, a failing step undoes the earlier ones in reverse order, so a NULL result
    // leaves nothing allocated.
    if (pthread_key_create(&ctx->iThreadKey, NULL) != 0) {
        free(ctx);
        return NULL;
    }
    pthread_mutexattr_t attr;
    bool ok = (pthread_mutexattr_init(&attr) == 0);
    if (ok) {
        // Recursive, so a thread that holds the lock can take it again, for example a clock
        // function that OsTimeInUs calls with the lock held. Each lock still needs its own unlock.
        ok = (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0
              && pthread_mutex_init(&ctx->iLock, &attr) == 0);
        (void)pthread_mutexattr_destroy(&attr);
    }
    if (!ok) {
        (void)pthread_key_delete(ctx->iThreadKey);
        free(ctx);
        return NULL;
    }
    if (pthread_mutex_init(&ctx->iWatcherLock, NULL) != 0) {
        (void)pthread_mutex_destroy(&ctx->iLock);
        (void)pthread_key_delete(ctx->iThreadKey);
        free(ctx);
        return NULL;
    }
    return ctx;
}

void OsDestroy(OsContext* ctx)
{
    if (ctx == NULL) {
        return;
    }
    // Has to run while both locks and the context still exist, because it works on ctx.
    OsNetworkStopWatchers(ctx);
    free(ctx->iResolvConfPath);
    (void)pthread_mutex_destroy(&ctx->iWatcherLock);
    (void)pthread_mutex_destroy(&ctx->iLock);
    (void)pthread_key_delete(ctx->iThreadKey);
    free(ctx);
}

// abort raises SIGABRT without running atexit handlers or static destructors, and it does not
// return.
void OsQuit(OsContext* ctx)
{
    abort();
}

void OsConsoleWrite(const char* text)
{
    if (text == NULL) {
        return;
    }
    fputs(text, stderr);
    fflush(stderr);
}

// The name is a string literal that the caller must not free. A NULL context is allowed and
// reports version 0.0.
void OsGetPlatformNameAndVersion(OsContext* ctx, const char** name, uint32_t* major, uint32_t* minor)
{
    *name = "Linux";
    *major = (ctx != NULL ? ctx->iKernelMajor : 0);
    *minor = (ctx != NULL ? ctx->iKernelMinor : 0);
}

uint16_t OsHostToNetworkOrder16(uint16_t value)
{
    return htons(value);
}

void OsContextLock(OsContext* ctx)
{
    (void)pthread_mutex_lock(&ctx->iLock);
}

void OsContextUnlock(OsContext* ctx)
{
    (void)pthread_mutex_unlock(&ctx->iLock);
}

void OsDiagnostic(const char* format, ...)
{
    // vsnprintf cuts longer messages to 511 characters plus the NUL.
    char text[512];
    va_list args;
    va_start(args, format);
    (void)vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    OsConsoleWrite(text);
}

// ---- Time ----

int32_t OsRandomBytes(uint8_t* buffer, uint32_t bytes)
{
    uint32_t done = 0;
    // getrandom may deliver fewer bytes than asked or be broken off by a signal, so the loop goes
    // on from done until the buffer is full. A result of -1 can leave the buffer partly filled.
    while (done < bytes) {
        ssize_t got = getrandom(buffer + done, bytes - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += (uint32_t)got;
    }
    return 0;
}

// Microseconds since OsCreate, never stepping back when the clock does. With a start of 1 ms and a
// last reading of 5 ms, a new reading of 2 ms adds 3 ms to iBackwardOffset, and the result is 3 +
// 2 - 1 = 4 ms, or 4000, the same as for the last reading. The lock keeps the reading, iLastTime
// and the offset consistent between threads.
uint64_t OsTimeInUs(OsContext* ctx)
{
    OsContextLock(ctx);
    uint64_t now = ctx->iClock(ctx->iClockArg);
    if (now < ctx->iLastTime) {
        uint64_t back = ctx->iLastTime - now;
        OsDiagnostic("WARNING: clock moved backwards by %3llums\n", (unsigned long long)(back / kNsPerMs));
        ctx->iBackwardOffset += back;
    }
    ctx->iLastTime = now;
    uint64_t us = (ctx->iBackwardOffset + now - ctx->iStartTime) / kNsPerUs;
    OsContextUnlock(ctx);
    return us;
}

// NULL brings back the boot clock. iLastTime and iStartTime are kept, so a new clock that reads
// lower than the last one is treated by OsTimeInUs as a step backwards, while one that reads
// higher moves the time forward.
void OsTimeSetClock(OsContext* ctx, OsClockFunction clock, void* arg)
{
    OsContextLock(ctx);
    ctx->iClock = (clock != NULL ? clock : BootClockNs);
    ctx->iClockArg = arg;
    OsContextUnlock(ctx);
}

// ---- Semaphores ----

// gcc 12's ThreadSanitizer does not intercept sem_clockwait, so a timed wait that takes a count
// would look unsynchronised with the sem_post that gave it. The TSan build keeps the same wait
// (monotonic deadline) and tells the tool about the acquire that sem_post's release pairs with.
#ifdef KELVO_TSAN
static void SemAcquired(sem_t* sem)
{
    __tsan_acquire(sem);
}
#else
static void SemAcquired(sem_t*)
{
}
#endif

THandle OsSemaphoreCreate(OsContext* ctx, const char* name, uint32_t count)
{
    if (count > (uint32_t)SEM_VALUE_MAX) {
        return NULL;
    }
    OsSemaphore* sem = (OsSemaphore*)malloc(sizeof(OsSemaphore));
    if (sem == NULL) {
        return NULL;
    }
    if (sem_init(&sem->iSem, 0, count) != 0) {
        free(sem);
        return NULL;
    }
    return sem;
}

// No thread may still be waiting on the semaphore, since sem_destroy is undefined with a waiter
// and the memory goes here.
void OsSemaphoreDestroy(THandle sem)
{
    if (sem == NULL) {
        return;
    }
    OsSemaphore* s = (OsSemaphore*)sem;
    (void)sem_destroy(&s->iSem);
    free(s);
}

// A signal handler can end sem_wait with EINTR before a count was taken, so that case goes round
// again instead of looking like a wake-up.
static int32_t SemWait(sem_t* sem)
{
    for (;;) {
        if (sem_wait(sem) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// Takes counts until sem_trywait finds none left. The result says whether there was one, not how
// many: a count of 3 returns 1 and ends at 0.
static uint32_t SemClear(sem_t* sem)
{
    uint32_t taken = 0;
    for (;;) {
        if (sem_trywait(sem) == 0) {
            taken = 1;
        }
        else if (errno != EINTR) {
            return taken;
        }
    }
}

int32_t OsSemaphoreWait(THandle sem)
{
    if (sem == NULL) {
        return -1;
    }
    return SemWait(&((OsSemaphore*)sem)->iSem);
}

// Returns 1 when a count was taken, 0 on time-out and -1 on failure, so success is not 0 as it is
// in OsSemaphoreWait. With ms 0 it still takes a count that is already there.
int32_t OsSemaphoreTimedWait(THandle sem, uint32_t ms)
{
    if (sem == NULL) {
        return -1;
    }
    struct timespec deadline;
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        return -1;
    }
    // With tv_nsec at 900000000 and ms 1250, this adds 1 s and 250000000 ns, giving 1150000000 ns,
    // which is carried to one more second and 150000000 ns. One carry is enough because both parts
    // are below a second, and sem_clockwait rejects a larger tv_nsec.
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so a retry after a signal does not stretch the wait.
    for (;;) {
        if (sem_clockwait(&((OsSemaphore*)sem)->iSem, CLOCK_MONOTONIC, &deadline) == 0) {
            SemAcquired(&((OsSemaphore*)sem)->iSem);
            return 1;
        }
        if (errno == ETIMEDOUT) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

uint32_t OsSemaphoreClear(THandle sem)
{
    if (sem == NULL) {
        return 0;
    }
    return SemClear(&((OsSemaphore*)sem)->iSem);
}

int32_t OsSemaphoreSignal(THandle sem)
{
    if (sem == NULL) {
        return -1;
    }
    return (sem_post(&((OsSemaphore*)sem)->iSem) == 0 ? 0 : -1);
}

// ---- Mutexes ----

THandle OsMutexCreate(OsContext* ctx, const char* name)
{
    OsMutex* m = (OsMutex*)malloc(sizeof(OsMutex));
    if (m == NULL) {
        return NULL;
    }
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        free(m);
        return NULL;
    }
    // Error checking turns a relock by the holder into EDEADLK instead of a hang.
    bool ok = (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0
               && pthread_mutex_init(&m->iMutex, &attr) == 0);
    (void)pthread_mutexattr_destroy(&attr);
    if (!ok) {
        free(m);
        return NULL;
    }
    return m;
}

void OsMutexDestroy(THandle mutex)
{
    if (mutex == NULL) {
        return;
    }
    OsMutex* m = (OsMutex*)mutex;
    (void)pthread_mutex_destroy(&m->iMutex);
    free(m);
}

// Returns -1 when the calling thread already holds the mutex, and -2 for a NULL handle or another
// error.
int32_t OsMutexLock(THandle mutex)
{
    if (mutex == NULL) {
        return -2;
    }
    int err = pthread_mutex_lock(&((OsMutex*)mutex)->iMutex);
    if (err == 0) {
        return 0;
    }
    return (err == EDEADLK ? -1 : -2);
}

// The error-checking type also refuses an unlock by a thread that is not the holder; that gives -1
// and leaves the mutex locked.
int32_t OsMutexUnlock(THandle mutex)
{
    if (mutex == NULL) {
        return -1;
    }
    return (pthread_mutex_unlock(&((OsMutex*)mutex)->iMutex) == 0 ? 0 : -1);
}

// ---- Threads ----

static size_t StackBytes(uint32_t requested)
{
    // A request of 0x8000 becomes 0xC000 and is then raised to the 1 MiB floor. A request of
    // 2000000 becomes 2016384, which is above the floor.
    size_t bytes = (requested < kStackSmallBytes ? kStackDefaultBytes : (size_t)requested + kStackExtraBytes);
    if (bytes < kStackFloorBytes) {
        bytes = kStackFloorBytes;
    }
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        size_t p = (size_t)page;
        // Rounds up to whole pages, since some systems reject other stack sizes: with 4096-byte
        // pages, 2016384 becomes 493 pages, or 2019328 bytes.
        bytes = ((bytes + p - 1) / p) * p;
    }
    return bytes;
}

// pthread_setname_np rejects a name over the limit instead of cutting it, so it is cut here first.
// It names the calling thread, so this has to run on the new thread itself.
static void SetOsThreadName(const char* name)
{
    char shortName[kOsThreadNameMax + 1];
    size_t len = strlen(name);
    if (len > kOsThreadNameMax) {
        len = kOsThreadNameMax;
    }
    memcpy(shortName, name, len);
    shortName[len] = '\0';
    (void)pthread_setname_np(pthread_self(), shortName);
}

static int StartThread(pthread_t* thread, size_t stackBytes, void* (*entry)(void*), void* arg)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return -1;
    }
    // Just the stack size is changed; the thread stays joinable, which the join in OsThreadDestroy
    // relies on.
    int err = pthread_attr_setstacksize(&attr, stackBytes);
    if (err == 0) {
        err = pthread_create(thread, &attr, entry, arg);
    }
    (void)pthread_attr_destroy(&attr);
    return (err == 0 ? 0 : -1);
}

// Carries the start data to the new thread on the heap, because OsStartRawThread may have returned
// before the thread reads it.
struct RawThreadStart
{
    void* (*iEntry)(void*);
    void* iArg;
    char iName[kOsThreadNameMax + 1];
};

static void* RawThreadEntry(void* arg)
{
    RawThreadStart start = *(RawThreadStart*)arg;
    free(arg);
    SetOsThreadName(start.iName);
    return start.iEntry(start.iArg);
}

// Starts a thread without an OsThread or THandle; the caller has to join or detach it through the
// pthread_t. The context's key is not set for it, so OsThreadGetCurrent returns NULL there.
int OsStartRawThread(pthread_t* thread, const char* name, void* (*entry)(void*), void* arg)
{
    RawThreadStart* start = (RawThreadStart*)calloc(1, sizeof(RawThreadStart));
    if (start == NULL) {
        return -1;
    }
    start->iEntry = entry;
    start->iArg = arg;
    (void)snprintf(start->iName, sizeof(start->iName), "%s", name);
    // On success the block belongs to RawThreadEntry, which may have freed it already, so start
    // must not be touched again. It is freed here only if no thread was started.
    if (StartThread(thread, kStackFloorBytes, RawThreadEntry, start) != 0) {
        free(start);
        return -1;
    }
    return 0;
}

static void* ThreadEntrypoint(void* arg)
{
    OsThread* t = (OsThread*)arg;
    // Linux threads have no per-thread static priority under the normal scheduler, and raising
    // nice needs privilege: the priority is recorded only.
    (void)pthread_setspecific(t->iCtx->iThreadKey, t->iArg);
    SetOsThreadName(t->iName);
    // The entry may call OsThreadDestroy on its own handle, which frees t, so nothing after this
    // call may use t.
    t->iEntry(t->iArg);
    return NULL;
}

void OsThreadGetPriorityRange(OsContext* ctx, uint32_t* hostMin, uint32_t* hostMax)
{
    *hostMin = kPriorityHostMin;
    *hostMax = kPriorityHostMax;
}

THandle OsThreadCreate(OsContext* ctx, const char* name, uint32_t priority, uint32_t stackBytes,
                       OsThreadEntrypoint entry, void* arg)
{
    if (ctx == NULL || entry == NULL || priority > kPriorityHostMax) {
        return NULL;
    }
    OsThread* t = (OsThread*)calloc(1, sizeof(OsThread));
    if (t == NULL) {
        return NULL;
    }
    t->iName = strdup(name != NULL ? name : "");
    if (t->iName == NULL) {
        free(t);
        return NULL;
    }
    // Every field the thread reads is set before it starts, as it can run before OsThreadCreate
    // returns.
    t->iEntry = entry;
    t->iArg = arg;
    t->iPriority = priority;
    t->iCtx = ctx;
    if (sem_init(&t->iSem, 0, 0) != 0) {
        free(t->iName);
        free(t);
        return NULL;
    }
    if (StartThread(&t->iThread, StackBytes(stackBytes), ThreadEntrypoint, t) != 0) {
        (void)sem_destroy(&t->iSem);
        free(t->iName);
        free(t);
        return NULL;
    }
    return t;
}

// Returns the arg given to OsThreadCreate, not the THandle, and NULL on a thread that was not
// started by it.
void* OsThreadGetCurrent(OsContext* ctx)
{
    if (ctx == NULL) {
        return NULL;
    }
    return pthread_getspecific(ctx->iThreadKey);
}

// With clear equal to 1, signals that piled up are dropped after the wake-up, so three signals
// cause one return instead of three.
void OsThreadWait(THandle thread, uint32_t clear)
{
    if (thread == NULL) {
        return;
    }
    OsThread* t = (OsThread*)thread;
    (void)SemWait(&t->iSem);
    if (clear == 1) {
        (void)SemClear(&t->iSem);
    }
}

void OsThreadSignal(THandle thread)
{
    if (thread == NULL) {
        return;
    }
    (void)sem_post(&((OsThread*)thread)->iSem);
}

// Blocks until the entry function has returned, unless the thread destroys itself, so the thread
// must have been told to end beforehand. The handle is invalid afterwards.
void OsThreadDestroy(THandle thread)
{
    if (thread == NULL) {
        return;
    }
    OsThread* t = (OsThread*)thread;
    if (pthread_equal(t->iThread, pthread_self())) {
        // A thread cannot join itself; let it clean up as it ends.
        (void)pthread_detach(t->iThread);
    }
    else {
        (void)pthread_join(t->iThread, NULL);
    }
    (void)sem_destroy(&t->iSem);
    free(t->iName);
    free(t);
}
