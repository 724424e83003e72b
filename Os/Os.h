#ifndef HEADER_OS
#define HEADER_OS

// The OS layer: flat functions, return codes, no exceptions. The only place that
// touches the platform for process set-up, time, console, stack traces,
// synchronisation, threads, sockets, adapter listing and change notification.

#include <stdint.h>
#include <stddef.h>
#include <stdio.h>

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
// Fills the buffer from the kernel's random source; 0 on success, -1 on failure.
int32_t OsRandomBytes(uint8_t* buffer, uint32_t bytes);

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

// Threads. Priorities are the host range 0..30 (above 30 fails); every thread gets at least
// 1 MiB of stack; the OS sees the first 15 characters of the name. OsThreadDestroy joins the thread
// (call it once the entry function has returned or is about to).
void OsThreadGetPriorityRange(OsContext* ctx, uint32_t* hostMin, uint32_t* hostMax);
THandle OsThreadCreate(OsContext* ctx, const char* name, uint32_t priority, uint32_t stackBytes,
                       OsThreadEntrypoint entry, void* arg);
void* OsThreadGetCurrent(OsContext* ctx);
void OsThreadWait(THandle thread, uint32_t clear);
void OsThreadSignal(THandle thread);
void OsThreadDestroy(THandle thread);

// ---- Network ----
// Addresses are uint32 in network byte order, ports uint16 in host order. Socket handles are
// non-blocking underneath; every call that can wait also wakes when the socket is interrupted
// (OsNetworkInterrupt from another thread), and the interrupt stays in force until cleared.
// Host-name look-up is the one wait that cannot be interrupted (the resolver's own time-outs bound it).

typedef enum
{
    eOsNetworkSocketStream = 1,
    eOsNetworkSocketDatagram = 2
} OsNetworkSocketType;

// Loopback policies of OsNetworkListAdapters
enum
{
    eOsLoopbackExclude = 0, // 127.0.0.1 only when the host has no other address
    eOsLoopbackUse = 1,     // 127.0.0.1 only
    eOsLoopbackFull = 2     // every address
};

enum
{
    eOsNetworkAdapterTypeOther = 1,
    eOsNetworkAdapterTypeEthernet = 6,
    eOsNetworkAdapterTypeLoopback = 24,
    eOsNetworkAdapterTypeWireless = 71
};

// One row of the adapter listing.
typedef struct OsNetworkAdapter
{
    uint32_t iAddress;  // network order
    char* iName;        // interface name or label ("eth0", "eth0:1")
    uint32_t iNetMask;  // network order
    uint32_t iReserved;
    uint32_t iReserved2;
    uint32_t iType;     // eOsNetworkAdapterType...
    struct OsNetworkAdapter* iNext;
} OsNetworkAdapter;

typedef void (*OsNetworkCallback)(void* arg);

// Sockets. Failures: -1 (or null) unless said otherwise.
THandle OsNetworkCreate(OsContext* ctx, OsNetworkSocketType type);
// 0; -2 when the address is in use; -1 for any other failure.
int32_t OsNetworkBind(THandle handle, uint32_t address, uint16_t port);
// Binds to (group, port) so that the socket receives the group's traffic, and limits it to the
// groups it joins itself (IP_MULTICAST_ALL off); join with OsNetworkSocketMulticastAddMembership on
// the adapter's interface. The adapter is not used for the bind. Results as OsNetworkBind.
int32_t OsNetworkBindMulticast(THandle handle, uint32_t adapter, uint32_t group, uint16_t port);
int32_t OsNetworkPort(THandle handle, uint16_t* port);
// 0 connected; -1 interrupted, timed out or state unreadable; -2 the connection failed.
int32_t OsNetworkConnect(THandle handle, uint32_t address, uint16_t port, uint32_t timeoutMs);
// Bytes sent: all of them unless an error or an interrupt stopped it part way; -1 when nothing was sent.
int32_t OsNetworkSend(THandle handle, const uint8_t* buffer, uint32_t bytes);
int32_t OsNetworkSendTo(THandle handle, const uint8_t* buffer, uint32_t bytes, uint32_t address, uint16_t port);
// Bytes received (0: the peer closed); -1 on error, interrupt or receive time-out.
int32_t OsNetworkReceive(THandle handle, uint8_t* buffer, uint32_t bytes);
// One datagram and its sender (outputs 0 on failure); -1 on error, interrupt or receive time-out.
int32_t OsNetworkReceiveFrom(THandle handle, uint8_t* buffer, uint32_t bytes, uint32_t* address, uint16_t* port);
int32_t OsNetworkInterrupt(THandle handle, int32_t interrupt);
// Frees the handle whatever the result; returns the result of closing the descriptor.
// Never close a socket that another thread is blocked on: interrupt, join, then close.
int32_t OsNetworkClose(THandle handle);
int32_t OsNetworkListen(THandle handle, uint32_t backlog);
// The accepted connection (non-blocking, interruptible) or null on interrupt or failure (outputs 0).
THandle OsNetworkAccept(THandle handle, uint32_t* address, uint16_t* port);
// The socket's descriptor number, for log texts; -1 for null.
int32_t OsNetworkHandleId(THandle handle);
// 0 and the first IPv4 address of the name; -1 when there is none.
int32_t OsNetworkGetHostByName(const char* name, uint32_t* address);

// Socket options: 0 or -1.
int32_t OsNetworkSocketSetSendBufBytes(THandle handle, uint32_t bytes);
int32_t OsNetworkSocketSetRecvBufBytes(THandle handle, uint32_t bytes);
// Limits each wait of OsNetworkReceive / OsNetworkReceiveFrom; 0 = no limit.
int32_t OsNetworkSocketSetReceiveTimeout(THandle handle, uint32_t ms);
int32_t OsNetworkTcpSetNoDelay(THandle handle);
int32_t OsNetworkSocketSetReuseAddress(THandle handle);
int32_t OsNetworkSocketSetMulticastTtl(THandle handle, uint8_t ttl);
// Joins on the interface that has the given address; multicast loop is switched on after a join.
int32_t OsNetworkSocketMulticastAddMembership(THandle handle, uint32_t iface, uint32_t group);
int32_t OsNetworkSocketMulticastDropMembership(THandle handle, uint32_t iface, uint32_t group);
int32_t OsNetworkSocketSetMulticastIf(THandle handle, uint32_t iface);

// Adapters: the IPv4 addresses of interfaces that are up, with the loopback policy applied.
// 0 and the list (possibly empty), or -1 with *interfaces null. Free with OsNetworkFreeInterfaces.
int32_t OsNetworkListAdapters(OsContext* ctx, OsNetworkAdapter** interfaces, uint32_t loopbackPolicy);
void OsNetworkFreeInterfaces(OsNetworkAdapter* interfaces);

// Change observers. Each callback runs on a watcher thread of the OS layer (not a library Thread:
// OsThreadGetCurrent is null there), once per burst of changes.
// Setting a callback while another is set does nothing. Setting null detaches the current
// callback and returns only when no call of it is running (called from inside the callback itself it
// detaches without waiting); a later non-null call may attach a new one. OsDestroy stops the watchers.
// Interface changes: addresses and links, from the kernel's routing socket.
void OsNetworkSetInterfaceChangedObserver(OsContext* ctx, OsNetworkCallback callback, void* arg);
// DNS configuration changes: /etc/resolv.conf rewritten, replaced or re-pointed.
void OsNetworkSetDnsChangedObserver(OsContext* ctx, OsNetworkCallback callback, void* arg);
// -1 lists every row (the initial value); n >= 0 keeps only the n-th row that passes the loopback
// rule. Makes the interface callback run once.
void OsNetworkSetAdapterIndexFilter(OsContext* ctx, int32_t index);

// ---- Files ----
// What the file classes need beyond C stdio. Offsets are 64-bit; origins 0 start, 1 current, 2 end.
// Opens for reading and writing, creating the file (0666 less the umask) when it does not exist and
// never truncating it, in one step. Null on failure.
FILE* OsFileOpenReadWriteCreate(const char* path);
// Commits the file to disk (fflush it first): 0; -1 on failure; -2 when the stream has no descriptor.
int32_t OsFileSync(FILE* file);
// 0 or -1.
int32_t OsFileSeek(FILE* file, int64_t offset, int32_t origin);
// The position, or -1.
int64_t OsFileTell(FILE* file);
// Creates a directory (0777 less the umask): 0 or -1.
int32_t OsFileMakeDir(const char* path);
// Removes a file (not a directory): 0 or -1.
int32_t OsFileUnlink(const char* path);

#endif // HEADER_OS
