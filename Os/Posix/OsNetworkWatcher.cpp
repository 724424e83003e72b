#include <Os/Os.h>
#include <Os/Posix/OsPrivate.h>

#include <errno.h>
#include <libgen.h>
#include <limits.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char kDefaultResolvConf[] = "/etc/resolv.conf";
static const int kNetlinkRecvBufBytes = 1024 * 1024;
static const size_t kReadBufBytes = 64 * 1024;
static const int kDnsBurstMaxMs = 2000; // a burst ends after kOsDnsQuietMs of quiet, or after this long
static const int kPollRetryMs = 100;
static const uint32_t kDnsDirEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE
                                      | IN_DELETE_SELF | IN_MOVE_SELF;

enum WatcherKind
{
    eWatchInterfaces,
    eWatchDns
};

struct DnsWatch
{
    int iWd;          // -1 when not watched
    char* iName;      // file name inside the directory
};

struct OsWatcher
{
    WatcherKind iKind;
    OsContext* iCtx;
    pthread_t iThread;
    int iWakeFd;   // eventfd: quit or a requested callback
    int iSourceFd; // netlink socket or inotify descriptor
    pthread_mutex_t iLock;
    pthread_cond_t iIdle;
    OsNetworkCallback iCallback; // under iLock
    void* iArg;
    bool iRunning;   // a callback is in progress
    bool iQuit;
    bool iPending;   // run the callback once even without an event
    bool iSelfStop;  // stopped from its own callback: the thread frees the watcher
    // DNS only
    char* iPath;
    DnsWatch iWatches[2]; // the file's directory, and its symlink target's directory
    bool iRewatch;
};

static int64_t MonotonicMs()
{
    struct timespec ts;
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void FreeWatcher(OsWatcher* w)
{
    if (w->iSourceFd >= 0) {
        (void)close(w->iSourceFd);
    }
    if (w->iWakeFd >= 0) {
        (void)close(w->iWakeFd);
    }
    for (DnsWatch& dw : w->iWatches) {
        free(dw.iName);
    }
    free(w->iPath);
    (void)pthread_cond_destroy(&w->iIdle);
    (void)pthread_mutex_destroy(&w->iLock);
    free(w);
}

static void Wake(OsWatcher* w)
{
    uint64_t one = 1;
    (void)!write(w->iWakeFd, &one, sizeof(one));
}

static void RunCallback(OsWatcher* w)
{
    (void)pthread_mutex_lock(&w->iLock);
    OsNetworkCallback callback = w->iCallback;
    void* arg = w->iArg;
    w->iRunning = (callback != NULL);
    (void)pthread_mutex_unlock(&w->iLock);
    if (callback == NULL) {
        return;
    }
    callback(arg);
    (void)pthread_mutex_lock(&w->iLock);
    w->iRunning = false;
    (void)pthread_cond_broadcast(&w->iIdle);
    (void)pthread_mutex_unlock(&w->iLock);
}

// ---- Interface changes: the routing socket ----

// Reads until the socket is empty; true when anything changed.
static bool DrainNetlink(OsWatcher* w, char* buf)
{
    bool changed = false;
    for (;;) {
        ssize_t n = recv(w->iSourceFd, buf, kReadBufBytes, MSG_DONTWAIT);
        if (n > 0) {
            changed = true;
            continue;
        }
        if (n == 0) {
            return changed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return changed;
        }
        if (errno == ENOBUFS) {
            changed = true; // notices were lost: assume the worst
            continue;
        }
        OsDiagnostic("Interface change watcher: netlink receive failed (errno %d)\n", errno);
        return changed;
    }
}

static int OpenNetlink()
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kNetlinkRecvBufBytes, sizeof(kNetlinkRecvBufBytes));
    struct sockaddr_nl sa;
    memset(&sa, 0, sizeof(sa));
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
    if (bind(fd, (struct sockaddr*)&sa, sizeof(sa)) != 0) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

// ---- DNS changes: the directories of resolv.conf and of its symlink target ----

static void Unwatch(OsWatcher* w)
{
    for (DnsWatch& dw : w->iWatches) {
        if (dw.iWd >= 0) {
            bool shared = (&dw == &w->iWatches[1] && dw.iWd == w->iWatches[0].iWd);
            if (!shared) {
                (void)inotify_rm_watch(w->iSourceFd, dw.iWd);
            }
        }
        dw.iWd = -1;
        free(dw.iName);
        dw.iName = NULL;
    }
}

static void WatchDirOf(OsWatcher* w, DnsWatch* dw, const char* path)
{
    char* dirCopy = strdup(path);
    char* baseCopy = strdup(path);
    if (dirCopy != NULL && baseCopy != NULL) {
        const char* dir = dirname(dirCopy);
        const char* base = basename(baseCopy);
        dw->iName = strdup(base);
        if (dw->iName != NULL) {
            dw->iWd = inotify_add_watch(w->iSourceFd, dir, kDnsDirEvents | IN_ONLYDIR);
        }
    }
    free(dirCopy);
    free(baseCopy);
}

// Watching directories, not the file: resolv.conf is usually replaced by a rename, or is a
// symlink into /run whose target is replaced.
static void Rewatch(OsWatcher* w)
{
    Unwatch(w);
    WatchDirOf(w, &w->iWatches[0], w->iPath);
    struct stat st;
    if (lstat(w->iPath, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* target = realpath(w->iPath, NULL);
        if (target != NULL) {
            WatchDirOf(w, &w->iWatches[1], target);
            free(target);
        }
    }
    w->iRewatch = false;
}

static bool Matches(OsWatcher* w, const struct inotify_event* ev)
{
    bool match = false;
    for (DnsWatch& dw : w->iWatches) {
        if (dw.iWd < 0 || dw.iWd != ev->wd) {
            continue;
        }
        if ((ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
            w->iRewatch = true;
            match = true;
        }
        else if (ev->len > 0 && dw.iName != NULL && strcmp(ev->name, dw.iName) == 0) {
            match = true;
            // The symlink itself may now point elsewhere.
            if (&dw == &w->iWatches[0]) {
                w->iRewatch = true;
            }
        }
    }
    if ((ev->mask & IN_Q_OVERFLOW) != 0) {
        w->iRewatch = true;
        match = true;
    }
    return match;
}

static bool DrainInotify(OsWatcher* w, char* buf)
{
    bool changed = false;
    for (;;) {
        ssize_t n = read(w->iSourceFd, buf, kReadBufBytes);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                OsDiagnostic("DNS change watcher: inotify read failed (errno %d)\n", errno);
            }
            return changed;
        }
        ssize_t pos = 0;
        while (pos + (ssize_t)sizeof(struct inotify_event) <= n) {
            const struct inotify_event* ev = (const struct inotify_event*)(buf + pos);
            if (Matches(w, ev)) {
                changed = true;
            }
            pos += (ssize_t)sizeof(struct inotify_event) + ev->len;
        }
    }
}

// ---- The watcher thread ----

// Empties the wake descriptor; true when the watcher is to stop. Takes the request for a callback
// into *pending when given.
static bool QuitRequested(OsWatcher* w, bool* pending)
{
    uint64_t value;
    (void)!read(w->iWakeFd, &value, sizeof(value));
    (void)pthread_mutex_lock(&w->iLock);
    bool quit = w->iQuit;
    if (pending != NULL) {
        *pending = w->iPending;
        w->iPending = false;
    }
    (void)pthread_mutex_unlock(&w->iLock);
    return quit;
}

// Returns the poll result; EINTR and transient failures come back as 0 after a short pause.
static int PollTwo(OsWatcher* w, struct pollfd* fds, int timeoutMs)
{
    fds[0].fd = w->iWakeFd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = w->iSourceFd;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    int n = poll(fds, 2, timeoutMs);
    if (n < 0) {
        if (errno != EINTR) {
            OsDiagnostic("Network watcher: poll failed (errno %d)\n", errno);
            struct timespec pause = {0, kPollRetryMs * 1000000L};
            (void)nanosleep(&pause, NULL);
        }
        return 0;
    }
    return n;
}

// Collects the rest of a burst of DNS events, so that one burst costs one callback; false when
// asked to quit meanwhile.
static bool SettleDnsBurst(OsWatcher* w, char* buf)
{
    const int64_t start = MonotonicMs();
    int64_t lastMatch = start;
    for (;;) {
        int64_t end = lastMatch + kOsDnsQuietMs;
        if (end > start + kDnsBurstMaxMs) {
            end = start + kDnsBurstMaxMs;
        }
        int64_t now = MonotonicMs();
        if (now >= end) {
            return true;
        }
        struct pollfd fds[2];
        (void)PollTwo(w, fds, (int)(end - now));
        if (fds[0].revents != 0 && QuitRequested(w, NULL)) {
            return false;
        }
        // Events for other files in the directory do not extend the burst.
        if (fds[1].revents != 0 && DrainInotify(w, buf)) {
            lastMatch = MonotonicMs();
        }
    }
}

static void* WatcherThread(void* arg)
{
    OsWatcher* w = (OsWatcher*)arg;
    char* buf = (char*)malloc(kReadBufBytes);
    bool quit = (buf == NULL);
    if (quit) {
        OsDiagnostic("Network watcher: out of memory\n");
    }
    while (!quit) {
        struct pollfd fds[2];
        int n = PollTwo(w, fds, -1);
        if (n == 0) {
            continue;
        }
        bool pending = false;
        if (fds[0].revents != 0 && QuitRequested(w, &pending)) {
            break;
        }
        bool changed = false;
        if (fds[1].revents != 0) {
            if (w->iKind == eWatchInterfaces) {
                changed = DrainNetlink(w, buf);
            }
            else {
                changed = DrainInotify(w, buf);
                if (changed) {
                    if (!SettleDnsBurst(w, buf)) {
                        break;
                    }
                    if (w->iRewatch) {
                        Rewatch(w);
                    }
                }
            }
        }
        if (changed || pending) {
            RunCallback(w);
        }
        (void)pthread_mutex_lock(&w->iLock);
        quit = w->iQuit;
        (void)pthread_mutex_unlock(&w->iLock);
    }
    free(buf);
    (void)pthread_mutex_lock(&w->iLock);
    bool selfStop = w->iSelfStop;
    (void)pthread_mutex_unlock(&w->iLock);
    if (selfStop) {
        FreeWatcher(w);
    }
    return NULL;
}

static OsWatcher* StartWatcher(OsContext* ctx, WatcherKind kind)
{
    OsWatcher* w = (OsWatcher*)calloc(1, sizeof(OsWatcher));
    if (w == NULL) {
        return NULL;
    }
    w->iKind = kind;
    w->iCtx = ctx;
    w->iWakeFd = -1;
    w->iSourceFd = -1;
    for (DnsWatch& dw : w->iWatches) {
        dw.iWd = -1;
    }
    if (pthread_mutex_init(&w->iLock, NULL) != 0) {
        free(w);
        return NULL;
    }
    if (pthread_cond_init(&w->iIdle, NULL) != 0) {
        (void)pthread_mutex_destroy(&w->iLock);
        free(w);
        return NULL;
    }
    w->iWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (kind == eWatchInterfaces) {
        w->iSourceFd = OpenNetlink();
    }
    else {
        w->iSourceFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        w->iPath = strdup(ctx->iResolvConfPath != NULL ? ctx->iResolvConfPath : kDefaultResolvConf);
    }
    if (w->iWakeFd < 0 || w->iSourceFd < 0 || (kind == eWatchDns && w->iPath == NULL)) {
        FreeWatcher(w);
        return NULL;
    }
    if (kind == eWatchDns) {
        Rewatch(w);
    }
    const char* name = (kind == eWatchInterfaces ? "NetIfWatcher" : "DnsWatcher");
    if (OsStartRawThread(&w->iThread, name, WatcherThread, w) != 0) {
        FreeWatcher(w);
        return NULL;
    }
    return w;
}

static void StopWatcher(OsWatcher* w)
{
    (void)pthread_mutex_lock(&w->iLock);
    w->iQuit = true;
    w->iCallback = NULL;
    bool self = pthread_equal(w->iThread, pthread_self());
    w->iSelfStop = self;
    (void)pthread_mutex_unlock(&w->iLock);
    Wake(w);
    if (self) {
        (void)pthread_detach(w->iThread);
        return;
    }
    (void)pthread_join(w->iThread, NULL);
    FreeWatcher(w);
}

static void SetObserver(OsContext* ctx, WatcherKind kind, OsNetworkCallback callback, void* arg)
{
    if (ctx == NULL) {
        return;
    }
    (void)pthread_mutex_lock(&ctx->iWatcherLock);
    OsWatcher** slot = (kind == eWatchInterfaces ? &ctx->iInterfaceWatcher : &ctx->iDnsWatcher);
    if (*slot == NULL && callback != NULL) {
        *slot = StartWatcher(ctx, kind);
        if (*slot == NULL) {
            OsDiagnostic("%s watcher could not be started\n", (kind == eWatchInterfaces ? "Interface change" : "DNS change"));
        }
    }
    OsWatcher* w = *slot;
    if (w == NULL) {
        (void)pthread_mutex_unlock(&ctx->iWatcherLock);
        return;
    }
    // The wait below must not hold the context's watcher lock: a running callback may need it.
    (void)pthread_mutex_lock(&w->iLock);
    (void)pthread_mutex_unlock(&ctx->iWatcherLock);
    if (callback == NULL) {
        w->iCallback = NULL;
        w->iArg = NULL;
        if (!pthread_equal(w->iThread, pthread_self())) {
            while (w->iRunning) {
                (void)pthread_cond_wait(&w->iIdle, &w->iLock);
            }
        }
    }
    else if (w->iCallback == NULL) {
        w->iCallback = callback;
        w->iArg = arg;
    }
    (void)pthread_mutex_unlock(&w->iLock);
}

void OsNetworkSetInterfaceChangedObserver(OsContext* ctx, OsNetworkCallback callback, void* arg)
{
    SetObserver(ctx, eWatchInterfaces, callback, arg);
}

void OsNetworkSetDnsChangedObserver(OsContext* ctx, OsNetworkCallback callback, void* arg)
{
    SetObserver(ctx, eWatchDns, callback, arg);
}

void OsNetworkSetAdapterIndexFilter(OsContext* ctx, int32_t index)
{
    if (ctx == NULL) {
        return;
    }
    __atomic_store_n(&ctx->iAdapterIndexFilter, index, __ATOMIC_RELAXED);
    (void)pthread_mutex_lock(&ctx->iWatcherLock);
    OsWatcher* w = ctx->iInterfaceWatcher;
    if (w != NULL) {
        (void)pthread_mutex_lock(&w->iLock);
        w->iPending = true;
        (void)pthread_mutex_unlock(&w->iLock);
        Wake(w);
    }
    (void)pthread_mutex_unlock(&ctx->iWatcherLock);
}

void OsNetworkSetResolvConfPath(OsContext* ctx, const char* path)
{
    (void)pthread_mutex_lock(&ctx->iWatcherLock);
    free(ctx->iResolvConfPath);
    ctx->iResolvConfPath = (path != NULL ? strdup(path) : NULL);
    (void)pthread_mutex_unlock(&ctx->iWatcherLock);
}

void OsNetworkStopWatchers(OsContext* ctx)
{
    (void)pthread_mutex_lock(&ctx->iWatcherLock);
    OsWatcher* watchers[2] = {ctx->iInterfaceWatcher, ctx->iDnsWatcher};
    ctx->iInterfaceWatcher = NULL;
    ctx->iDnsWatcher = NULL;
    (void)pthread_mutex_unlock(&ctx->iWatcherLock);
    for (OsWatcher* w : watchers) {
        if (w != NULL) {
            StopWatcher(w);
        }
    }
}
