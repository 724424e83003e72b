/*
 * Provides IPv4 stream and datagram sockets whose waits can be ended from another thread.
 * Transfers try the non-blocking system call first; if it would block, RetryAfter hands over to
 * WaitFor, which polls the socket together with its eventfd until it is ready, the deadline passes
 * or OsNetworkInterrupt is called. The interrupted state lasts until it is cleared, and the
 * context lock keeps flag and eventfd in step. Addresses stay in network byte order throughout,
 * while ports are in host order for callers. OsNetworkClose frees the handle, so other calls on it
 * must have returned by then.
 */
#include <Os/Os.h>
#include <Os/Posix/OsPrivate.h>

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static const uint32_t kMaxIoBytes = (uint32_t)INT32_MAX; // results must fit int32

// Sockets are non-blocking underneath; each has an eventfd that is readable while the socket is
// interrupted, and every wait polls both.
struct OsSocket
{
    int iFd;
    int iEventFd;
    OsContext* iCtx;
    bool iInterrupted;          // under the context lock
    uint32_t iReceiveTimeoutMs; // 0: none; atomic access
};

// How WaitFor ended. RetryAfter goes on with eWaitReady alone, and OsNetworkConnect turns the
// other three into -1.
enum WaitResult
{
    eWaitReady,
    eWaitTimeout,
    eWaitInterrupted,
    eWaitFailed
};

// Cannot be mistaken for a real deadline, because the monotonic clock does not go below 0.
static const int64_t kNoDeadline = -1;

static int64_t MonotonicMs()
{
    struct timespec ts;
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Here 0 ms means no limit. OsNetworkConnect computes its own deadline instead, where 0 expires at
// once.
static int64_t DeadlineAfter(uint32_t ms)
{
    return (ms == 0 ? kNoDeadline : MonotonicMs() + ms);
}

// OsNetworkInterrupt changes the flag from another thread under the same lock.
static bool IsInterrupted(OsSocket* s)
{
    OsContextLock(s->iCtx);
    bool interrupted = s->iInterrupted;
    OsContextUnlock(s->iCtx);
    return interrupted;
}

// Waits until the descriptor is ready for events (POLLHUP and POLLERR count as ready, so the retried
// call reports the end or the error), the socket is interrupted, or the deadline passes.
static WaitResult WaitFor(OsSocket* s, short events, int64_t deadline)
{
    for (;;) {
        if (IsInterrupted(s)) {
            return eWaitInterrupted;
        }
        int timeout = -1;
        if (deadline != kNoDeadline) {
            // Worked out afresh on each round, so signals do not stretch the wait: with a deadline
            // of 10500 and a time of 10200, poll gets 300 ms, and after a signal at 10350 it gets
            // 150.
            int64_t remaining = deadline - MonotonicMs();
            if (remaining <= 0) {
                return eWaitTimeout;
            }
            // poll takes an int, so a longer wait is split: 3000000000 ms becomes a poll of
            // 2147483647 ms, and the next round waits for the rest.
            timeout = (remaining > INT_MAX ? INT_MAX : (int)remaining);
        }
        // Polling the eventfd too closes the gap after the check above: an interrupt that arrives
        // before poll starts leaves it readable, so poll returns at once.
        struct pollfd fds[2];
        fds[0].fd = s->iFd;
        fds[0].events = events;
        fds[0].revents = 0;
        fds[1].fd = s->iEventFd;
        fds[1].events = POLLIN;
        fds[1].revents = 0;
        int n = poll(fds, 2, timeout);
        if (n < 0) {
            if (errno == EINTR) {
                continue; // with the remaining time
            }
            return eWaitFailed;
        }
        // The flag decides, not the eventfd, so an interrupt that has been withdrawn in the
        // meantime does not end the wait. The test comes before the socket's own so that an
        // interrupt wins over readiness.
        if (fds[1].revents != 0 && IsInterrupted(s)) {
            return eWaitInterrupted;
        }
        // When poll timed out nothing is set here, and the next round returns eWaitTimeout if no
        // time remains.
        if ((fds[0].revents & (events | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return eWaitReady;
        }
    }
}

// The socket for a transfer of bytes from or to buffer; NULL when the arguments are invalid
// or the socket is interrupted.
static OsSocket* TransferSocket(THandle handle, const void* buffer, uint32_t bytes)
{
    // A NULL buffer is accepted with 0 bytes, for example to send an empty datagram.
    if (handle == NULL || (buffer == NULL && bytes > 0)) {
        return NULL;
    }
    OsSocket* s = (OsSocket*)handle;
    return (IsInterrupted(s) ? NULL : s);
}

// After a non-blocking call failed with error: true when it is to be made again, because a
// signal interrupted it or because it would have blocked and the socket is ready now.
static bool RetryAfter(OsSocket* s, int error, short events, int64_t deadline)
{
    // The caller passes errno as a value because WaitFor makes calls that can change it.
    if (error == EINTR) {
        return true;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
        return false;
    }
    // Time-out, interrupt and poll failure all give false, which ends the caller's loop without
    // telling them apart.
    return (WaitFor(s, events, deadline) == eWaitReady);
}

// address is in network byte order already and is stored as it is; port is in host order and is
// converted.
static void MakeAddress(struct sockaddr_in* sa, uint32_t address, uint16_t port)
{
    memset(sa, 0, sizeof(*sa));
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = address;
    sa->sin_port = htons(port);
}

// Takes ownership of fd and closes it on failure, so callers have nothing to clean up. calloc
// leaves the new socket not interrupted and without a receive time-out.
static OsSocket* Wrap(OsContext* ctx, int fd)
{
    OsSocket* s = (OsSocket*)calloc(1, sizeof(OsSocket));
    if (s == NULL) {
        (void)close(fd);
        return NULL;
    }
    s->iEventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->iEventFd < 0) {
        (void)close(fd);
        free(s);
        return NULL;
    }
    s->iFd = fd;
    s->iCtx = ctx;
    return s;
}

// Keeps a returned count from turning negative as int32_t: a request of 3000000000 bytes is
// treated as 2147483647.
static uint32_t Clamp(uint32_t bytes)
{
    return (bytes > kMaxIoBytes ? kMaxIoBytes : bytes);
}

static int32_t SetIntOption(THandle handle, int level, int name, int value)
{
    if (handle == NULL) {
        return -1;
    }
    OsSocket* s = (OsSocket*)handle;
    return (setsockopt(s->iFd, level, name, &value, sizeof(value)) == 0 ? 0 : -1);
}

// iface is the IPv4 address of the interface, not its index; like group, it is in network byte
// order.
static int32_t SetMembership(THandle handle, int name, uint32_t iface, uint32_t group)
{
    if (handle == NULL) {
        return -1;
    }
    OsSocket* s = (OsSocket*)handle;
    struct ip_mreq mreq;
    memset(&mreq, 0, sizeof(mreq));
    mreq.imr_multiaddr.s_addr = group;
    mreq.imr_interface.s_addr = iface;
    return (setsockopt(s->iFd, IPPROTO_IP, name, &mreq, sizeof(mreq)) == 0 ? 0 : -1);
}

// ---- Sockets ----

THandle OsNetworkCreate(OsContext* ctx, OsNetworkSocketType type)
{
    if (ctx == NULL) {
        return NULL;
    }
    int kind;
    if (type == eOsNetworkSocketStream) {
        kind = SOCK_STREAM;
    }
    else if (type == eOsNetworkSocketDatagram) {
        kind = SOCK_DGRAM;
    }
    else {
        return NULL;
    }
    // The loops depend on SOCK_NONBLOCK: a blocking call would sleep in the kernel, where the
    // eventfd cannot wake it. SOCK_CLOEXEC keeps the descriptor from being passed on through exec.
    int fd = socket(AF_INET, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return NULL;
    }
    return Wrap(ctx, fd);
}

// Port 0 lets the kernel pick a free port, which OsNetworkPort can then read back.
int32_t OsNetworkBind(THandle handle, uint32_t address, uint16_t port)
{
    if (handle == NULL) {
        return -1;
    }
    OsSocket* s = (OsSocket*)handle;
    struct sockaddr_in sa;
    MakeAddress(&sa, address, port);
    if (bind(s->iFd, (struct sockaddr*)&sa, sizeof(sa)) == 0) {
        return 0;
    }
    return (errno == EADDRINUSE ? -2 : -1);
}

// With IP_MULTICAST_ALL off, the socket gets just the groups it joined itself, on the interface it
// joined them on, so OsNetworkSocketMulticastAddMembership has to be called before group traffic
// arrives.
int32_t OsNetworkBindMulticast(THandle handle, uint32_t adapter, uint32_t group, uint16_t port)
{
    if (handle == NULL) {
        return -1;
    }
    // Linux delivers group traffic only to sockets bound to the group (or to any address), and by
    // default to every such socket whatever interface it joined on.
    if (SetIntOption(handle, IPPROTO_IP, IP_MULTICAST_ALL, 0) != 0) {
        return -1;
    }
    return OsNetworkBind(handle, group, port);
}

int32_t OsNetworkPort(THandle handle, uint16_t* port)
{
    if (handle == NULL) {
        return -1;
    }
    OsSocket* s = (OsSocket*)handle;
    struct sockaddr_in sa;
    socklen_t len = sizeof(sa);
    if (getsockname(s->iFd, (struct sockaddr*)&sa, &len) != 0 || sa.sin_family != AF_INET) {
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return 0;
}

// Returns -2 when the connection attempt failed, and -1 for a time-out, an interrupt or a wait
// that could not be carried through.
int32_t OsNetworkConnect(THandle handle, uint32_t address, uint16_t port, uint32_t timeoutMs)
{
    if (handle == NULL) {
        return -1;
    }
    OsSocket* s = (OsSocket*)handle;
    if (IsInterrupted(s)) {
        return -1;
    }
    int64_t deadline = MonotonicMs() + timeoutMs;
    struct sockaddr_in sa;
    MakeAddress(&sa, address, port);
    if (connect(s->iFd, (struct sockaddr*)&sa, sizeof(sa)) == 0) {
        return 0;
    }
    // A socket that is already connected counts as success. EALREADY below joins an attempt still
    // under way, such as one whose earlier wait timed out.
    if (errno == EISCONN) {
        return 0;
    }
    if (errno != EINPROGRESS && errno != EINTR && errno != EALREADY) {
        return -2; // refused at once (loopback), unreachable, ...
    }
    WaitResult w = WaitFor(s, POLLOUT, deadline);
    if (w != eWaitReady) {
        return -1;
    }
    // POLLOUT shows that the attempt is over, not that it succeeded. SO_ERROR holds the outcome:
    // 0, or an error such as ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(s->iFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        return -1;
    }
    return (err == 0 ? 0 : -2);
}

// Keeps sending until all bytes are handed to the kernel, waiting without a time limit. If an
// error or interrupt stops it after 6000 of 10000 bytes it returns 6000, so callers must compare
// the count; -1 means nothing was sent.
int32_t OsNetworkSend(THandle handle, const uint8_t* buffer, uint32_t bytes)
{
    OsSocket* s = TransferSocket(handle, buffer, bytes);
    if (s == NULL) {
        return -1;
    }
    bytes = Clamp(bytes);
    uint32_t sent = 0;
    while (sent < bytes) {
        // Without MSG_NOSIGNAL, a connection closed by the peer would raise SIGPIPE, which ends
        // the process by default; with it, send fails with EPIPE.
        ssize_t n = send(s->iFd, buffer + sent, bytes - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += (uint32_t)n;
            continue;
        }
        if (n < 0 && RetryAfter(s, errno, POLLOUT, kNoDeadline)) {
            continue;
        }
        break;
    }
    if (sent == 0 && bytes > 0) {
        return -1;
    }
    return (int32_t)sent;
}

int32_t OsNetworkSendTo(THandle handle, const uint8_t* buffer, uint32_t bytes, uint32_t address, uint16_t port)
{
    OsSocket* s = TransferSocket(handle, buffer, bytes);
    if (s == NULL) {
        return -1;
    }
    struct sockaddr_in sa;
    MakeAddress(&sa, address, port);
    bytes = Clamp(bytes);
    for (;;) {
        // A datagram goes out whole or not at all, so there is no remainder to send, and the loop
        // only repeats failed calls.
        ssize_t n = sendto(s->iFd, buffer, bytes, MSG_NOSIGNAL, (struct sockaddr*)&sa, sizeof(sa));
        if (n >= 0) {
            return (int32_t)n;
        }
        if (!RetryAfter(s, errno, POLLOUT, kNoDeadline)) {
            return -1;
        }
    }
}

// Returns as soon as some bytes are there, which may be fewer than asked. On a stream, 0 means the
// peer has ended its side; time-out, interrupt and error all give -1.
int32_t OsNetworkReceive(THandle handle, uint8_t* buffer, uint32_t bytes)
{
    OsSocket* s = TransferSocket(handle, buffer, bytes);
    if (s == NULL) {
        return -1;
    }
    // One deadline covers the whole call, however many rounds it takes. A time-out changed during
    // the wait applies from the next call.
    int64_t deadline = DeadlineAfter(__atomic_load_n(&s->iReceiveTimeoutMs, __ATOMIC_RELAXED));
    bytes = Clamp(bytes);
    for (;;) {
        ssize_t n = recv(s->iFd, buffer, bytes, 0);
        if (n >= 0) {
            return (int32_t)n;
        }
        if (!RetryAfter(s, errno, POLLIN, deadline)) {
            return -1;
        }
    }
}

int32_t OsNetworkReceiveFrom(THandle handle, uint8_t* buffer, uint32_t bytes, uint32_t* address, uint16_t* port)
{
    if (address != NULL) {
        *address = 0;
    }
    if (port != NULL) {
        *port = 0;
    }
    OsSocket* s = TransferSocket(handle, buffer, bytes);
    if (s == NULL) {
        return -1;
    }
    int64_t deadline = DeadlineAfter(__atomic_load_n(&s->iReceiveTimeoutMs, __ATOMIC_RELAXED));
    bytes = Clamp(bytes);
    for (;;) {
        struct sockaddr_in sa;
        // recvfrom overwrites len, so it is set again for each round.
        socklen_t len = sizeof(sa);
        memset(&sa, 0, sizeof(sa));
        // Takes one datagram; if it is longer than bytes, the kernel drops the rest and the count
        // is that of the shortened data.
        ssize_t n = recvfrom(s->iFd, buffer, bytes, 0, (struct sockaddr*)&sa, &len);
        if (n >= 0) {
            if (address != NULL) {
                *address = sa.sin_addr.s_addr;
            }
            if (port != NULL) {
                *port = ntohs(sa.sin_port);
            }
            return (int32_t)n;
        }
        // ECONNREFUSED reports an ICMP port-unreachable for an earlier datagram: not this one's
        // fault, so wait for this one as if none had come yet.
        if (!RetryAfter(s, (errno == ECONNREFUSED ? EAGAIN : errno), POLLIN, deadline)) {
            return -1;
        }
    }
}

// A nonzero interrupt wakes current waits and makes later transfers, accepts, connects and listens
// fail at once, until a call with 0 clears it. Flag and eventfd change under one lock, so two
// threads calling this cannot leave them disagreeing.
int32_t OsNetworkInterrupt(THandle handle, int32_t interrupt)
{
    if (handle == NULL) {
        return -1;
    }
    OsSocket* s = (OsSocket*)handle;
    OsContextLock(s->iCtx);
    s->iInterrupted = (interrupt != 0);
    if (s->iInterrupted) {
        // Repeated interrupts add up in the eventfd's counter; the single read below sets it back
        // to 0 whatever its value.
        uint64_t one = 1;
        (void)!write(s->iEventFd, &one, sizeof(one));
    }
    else {
        // If nothing is pending, the non-blocking eventfd makes read return at once, so clearing
        // twice cannot hang with the context lock held.
        uint64_t value;
        (void)!read(s->iEventFd, &value, sizeof(value));
    }
    OsContextUnlock(s->iCtx);
    return 0;
}

// No other thread may still be in a call on this handle, because s is freed here. Closing does not
// wake a waiter: call OsNetworkInterrupt and let the waiter return first.
int32_t OsNetworkClose(THandle handle)
{
    if (handle == NULL) {
        return -1;
    }
    OsSocket* s = (OsSocket*)handle;
    // Linux frees the descriptor even when close reports an error, so the handle goes either way.
    int result = close(s->iFd);
    (void)close(s->iEventFd);
    free(s);
    return (result == 0 ? 0 : -1);
}

int32_t OsNetworkListen(THandle handle, uint32_t backlog)
{
    if (handle == NULL) {
        return -1;
    }
    OsSocket* s = (OsSocket*)handle;
    if (IsInterrupted(s)) {
        return -1;
    }
    int slots = (backlog > (uint32_t)INT_MAX ? INT_MAX : (int)backlog);
    return (listen(s->iFd, slots) == 0 ? 0 : -1);
}

THandle OsNetworkAccept(THandle handle, uint32_t* address, uint16_t* port)
{
    if (address != NULL) {
        *address = 0;
    }
    if (port != NULL) {
        *port = 0;
    }
    if (handle == NULL) {
        return NULL;
    }
    OsSocket* s = (OsSocket*)handle;
    if (IsInterrupted(s)) {
        return NULL;
    }
    for (;;) {
        struct sockaddr_in sa;
        socklen_t len = sizeof(sa);
        memset(&sa, 0, sizeof(sa));
        // Both flags are given again because on Linux an accepted socket does not inherit them
        // from the listener.
        int fd = accept4(s->iFd, (struct sockaddr*)&sa, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            // If Wrap fails it has closed fd, so the caller gets NULL with address and port still
            // 0. The client shares the context but has its own interrupt state.
            OsSocket* client = Wrap(s->iCtx, fd);
            if (client != NULL) {
                if (address != NULL) {
                    *address = sa.sin_addr.s_addr;
                }
                if (port != NULL) {
                    *port = ntohs(sa.sin_port);
                }
            }
            return client;
        }
        // A connection that went away before it was taken is not the listener's failure.
        if (errno == ECONNABORTED || errno == EPROTO) {
            continue;
        }
        if (!RetryAfter(s, errno, POLLIN, kNoDeadline)) {
            return NULL;
        }
    }
}

// The kernel may reuse the number once the socket is closed, so it identifies the handle only
// while that is open.
int32_t OsNetworkHandleId(THandle handle)
{
    if (handle == NULL) {
        return -1;
    }
    return ((OsSocket*)handle)->iFd;
}

// Gives the first IPv4 address found, in network byte order. On failure address is left unwritten.
int32_t OsNetworkGetHostByName(const char* name, uint32_t* address)
{
    if (name == NULL || address == NULL) {
        return -1;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one row per address
    struct addrinfo* result = NULL;
    if (getaddrinfo(name, NULL, &hints, &result) != 0 || result == NULL) {
        return -1;
    }
    int32_t ret = -1;
    for (struct addrinfo* ai = result; ai != NULL; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr != NULL) {
            *address = ((struct sockaddr_in*)ai->ai_addr)->sin_addr.s_addr;
            ret = 0;
            break;
        }
    }
    freeaddrinfo(result);
    return ret;
}

// ---- Socket options ----

int32_t OsNetworkSocketSetSendBufBytes(THandle handle, uint32_t bytes)
{
    // The option is an int; the cap keeps a value above INT_MAX from turning negative in the cast.
    return SetIntOption(handle, SOL_SOCKET, SO_SNDBUF, (bytes > (uint32_t)INT_MAX ? INT_MAX : (int)bytes));
}

int32_t OsNetworkSocketSetRecvBufBytes(THandle handle, uint32_t bytes)
{
    return SetIntOption(handle, SOL_SOCKET, SO_RCVBUF, (bytes > (uint32_t)INT_MAX ? INT_MAX : (int)bytes));
}

int32_t OsNetworkSocketSetReceiveTimeout(THandle handle, uint32_t ms)
{
    if (handle == NULL) {
        return -1;
    }
    OsSocket* s = (OsSocket*)handle;
    // SO_RCVTIMEO does nothing for a non-blocking descriptor: the receive loops apply the limit.
    // Setting it anyway reports a bad descriptor the way the option call would.
    struct timeval tv;
    // 1500 ms becomes 1 s and 500000 us; tv_usec has to stay below 1000000 to be valid.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (suseconds_t)(ms % 1000) * 1000;
    if (setsockopt(s->iFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        return -1;
    }
    // Stored after the option call succeeded, so a failure keeps the old limit. Relaxed order is
    // enough because the receive calls need just this value and no other data depends on it.
    __atomic_store_n(&s->iReceiveTimeoutMs, ms, __ATOMIC_RELAXED);
    return 0;
}

int32_t OsNetworkTcpSetNoDelay(THandle handle)
{
    return SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1);
}

// Has to come before OsNetworkBind, since bind is where the address conflict is checked.
int32_t OsNetworkSocketSetReuseAddress(THandle handle)
{
    return SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, 1);
}

int32_t OsNetworkSocketSetMulticastTtl(THandle handle, uint8_t ttl)
{
    if (handle == NULL) {
        return -1;
    }
    OsSocket* s = (OsSocket*)handle;
    // Linux accepts this option as a single byte as well as an int.
    return (setsockopt(s->iFd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) == 0 ? 0 : -1);
}

int32_t OsNetworkSocketMulticastAddMembership(THandle handle, uint32_t iface, uint32_t group)
{
    int32_t err = SetMembership(handle, IP_ADD_MEMBERSHIP, iface, group);
    if (err != 0) {
        return err;
    }
    OsSocket* s = (OsSocket*)handle;
    // Looping back lets group datagrams sent from this socket reach members on the same host too.
    uint8_t on = 1;
    return (setsockopt(s->iFd, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on)) == 0 ? 0 : -1);
}

// Pass the same iface and group as when joining; the kernel finds the membership by them and
// reports an error if there is none.
int32_t OsNetworkSocketMulticastDropMembership(THandle handle, uint32_t iface, uint32_t group)
{
    return SetMembership(handle, IP_DROP_MEMBERSHIP, iface, group);
}

// Selects the interface for group datagrams this socket sends, by its address in network byte
// order. Reception follows the memberships instead.
int32_t OsNetworkSocketSetMulticastIf(THandle handle, uint32_t iface)
{
    if (handle == NULL) {
        return -1;
    }
    OsSocket* s = (OsSocket*)handle;
    struct in_addr addr;
    addr.s_addr = iface;
    return (setsockopt(s->iFd, IPPROTO_IP, IP_MULTICAST_IF, &addr, sizeof(addr)) == 0 ? 0 : -1);
}
