#ifndef HEADER_OS
#define HEADER_OS

// The OS layer: flat functions, return codes, no exceptions. The only place that
// touches the platform for process set-up, time, console, stack traces and
// synchronisation (the network half is declared further below).

#include <stdint.h>
#include <stddef.h>

typedef struct OsContext OsContext;
typedef void* THandle;

typedef void (*OsThreadEntrypoint)(void* arg);

// Context and process
OsContext* OsCreate(uint32_t value);
void OsDestroy(OsContext* ctx);
[[noreturn]] void OsQuit(OsContext* ctx);
void OsConsoleWrite(const char* text);
void OsGetPlatformNameAndVersion(OsContext* ctx, const char** name, uint32_t* major, uint32_t* minor);
uint16_t OsHostToNetworkOrder16(uint16_t value);

// Time
uint64_t OsTimeInUs(OsContext* ctx);

// Stack traces
THandle OsStackTraceInitialise(OsContext* ctx);
THandle OsStackTraceCopy(THandle trace);
uint32_t OsStackTraceNumEntries(THandle trace);
const char* OsStackTraceEntry(THandle trace, uint32_t index);
void OsStackTraceFinalise(THandle trace);

// Semaphores
THandle OsSemaphoreCreate(OsContext* ctx, const char* name, uint32_t count);
void OsSemaphoreDestroy(THandle sem);
int32_t OsSemaphoreWait(THandle sem);
int32_t OsSemaphoreTimedWait(THandle sem, uint32_t ms);
uint32_t OsSemaphoreClear(THandle sem);
int32_t OsSemaphoreSignal(THandle sem);

// Mutexes (not recursive): lock returns -1 on a relock by the holder, -2 on any other failure
THandle OsMutexCreate(OsContext* ctx, const char* name);
void OsMutexDestroy(THandle mutex);
int32_t OsMutexLock(THandle mutex);
int32_t OsMutexUnlock(THandle mutex);

// Threads
void OsThreadGetPriorityRange(OsContext* ctx, uint32_t* hostMin, uint32_t* hostMax);
THandle OsThreadCreate(OsContext* ctx, const char* name, uint32_t priority, uint32_t stackBytes,
                       OsThreadEntrypoint entry, void* arg);
void* OsThreadGetCurrent(OsContext* ctx);
void OsThreadWait(THandle thread, uint32_t clear);
void OsThreadSignal(THandle thread);
void OsThreadDestroy(THandle thread);

#endif // HEADER_OS
