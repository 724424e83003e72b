#ifndef HEADER_OS_POSIX_OSPRIVATE
#define HEADER_OS_POSIX_OSPRIVATE

// Shared between the Linux sources of the OS layer, and the hooks its tests use.

#include <Os/Os.h>
#include <Quintara/Export.h>

#include <pthread.h>
#include <stdint.h>

struct OsWatcher;

typedef uint64_t (*OsClockFunction)(void* arg); // nanoseconds

struct OsContext
{
    uint64_t iStartTime;      // ns
    uint64_t iLastTime;       // ns
    uint64_t iBackwardOffset; // ns
    pthread_key_t iThreadKey; // each library thread's entry argument
    pthread_mutex_t iLock;    // recursive: time, symbol look-ups, interrupt flags
    OsClockFunction iClock;
    void* iClockArg;
    uint32_t iKernelMajor;
    uint32_t iKernelMinor;
    pthread_mutex_t iWatcherLock; // guards the two watcher pointers and the watched path
    OsWatcher* iInterfaceWatcher;
    OsWatcher* iDnsWatcher;
    char* iResolvConfPath;
    int32_t iAdapterIndexFilter; // atomic access
};

void OsContextLock(OsContext* ctx);
void OsContextUnlock(OsContext* ctx);

// Diagnostics of the OS layer itself go to standard error; it has no log of its own.
void OsDiagnostic(const char* format, ...) KELVO_PRINTF_FORMAT(1, 2);

// A plain pthread (not a library thread) with the library's stack floor and an OS-visible name.
int OsStartRawThread(pthread_t* thread, const char* name, void* (*entry)(void*), void* arg);

// Stops and joins both watcher threads; OsDestroy calls it.
void OsNetworkStopWatchers(OsContext* ctx);

// A burst of DNS configuration events ends after this long without a matching event.
static const int kOsDnsQuietMs = 200;

// Test hooks.
// Replaces the clock that OsTimeInUs reads (null restores CLOCK_BOOTTIME).
void OsTimeSetClock(OsContext* ctx, OsClockFunction clock, void* arg);
// The resolv.conf whose changes the DNS observer reports; takes effect for a watcher started later.
void OsNetworkSetResolvConfPath(OsContext* ctx, const char* path);

// One address of an interface that is up, before the loopback rule and the ordering.
typedef struct
{
    uint32_t iAddress;
    uint32_t iNetMask;
    uint32_t iType;
    const char* iName;
} OsAdapterRow;

// Applies the loopback policy, the index filter and the insertion order to rows in listing order.
int32_t OsNetworkBuildAdapterList(const OsAdapterRow* rows, uint32_t count, uint32_t loopbackPolicy,
                                  int32_t indexFilter, OsNetworkAdapter** list);

#endif // HEADER_OS_POSIX_OSPRIVATE
