// One TCP transaction on loopback (connect, request, reply, close) through the library's
// sockets and, in the same run, through plain POSIX calls, so the cost of the layer shows
// directly. Run inside scripts/netns.
#include <Quintara/Network.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdint.h>
#include <string.h>
#include <atomic>
#include <thread>

using namespace Quintara;

namespace {

// Both versions use the same request size, reply size and number of serving threads or sessions,
// so the two results stay comparable.
const uint32_t kRequestBytes = 64;
const uint32_t kReplyBytes = 256;
const uint32_t kConnectTimeoutMs = 5000;
const uint32_t kSessions = 4;

void DiscardLog(const char* /*aText*/)
{
}

// The first call creates the library context. Later calls find gEnv set and do nothing, which
// matters because the benchmark runner may enter a benchmark function several times.
void EnsureEnv()
{
    if (gEnv == nullptr) {
        (void)Env::CreateMinimal(MakeFunctorMsg(&DiscardLog));
    }
}

uint32_t LoopbackAddress()
{
    return htonl(INADDR_LOOPBACK);
}

// Reads one request, answers it and hangs up.
class SessionTransaction : public SocketTcpSession
{
public:
    SessionTransaction()
        : iReply(kReplyBytes)
    {
        // The reply is built once per session object, so Run only has to send it for each
        // connection.
        iReply.SetBytes(kReplyBytes);
        iReply.Fill('r');
    }
    void Run() override
    {
        Bws<kRequestBytes> request;
        try {
            Receive(request, kRequestBytes);
            Write(iReply);
        }
        catch (WriterError&) {
        }
    }
private:
    Bwh iReply;
};

void BM_TcpTransactionLibrary(benchmark::State& aState)
{
    // This must come first, because the server below and each client dereference gEnv.
    EnsureEnv();
    SocketTcpServer server(*gEnv, "BNCH", 0, LoopbackAddress(), 50, Thread::kDefaultStackBytes);
    for (uint32_t i = 0; i < kSessions; i++) {
        server.Add("BenchSession", new SessionTransaction());
    }
    // The server was constructed with port 0, so the port to connect to has to be asked from it.
    const Endpoint endpoint(server.Port(), LoopbackAddress());
    Bws<kRequestBytes> request;
    request.SetBytes(kRequestBytes);
    request.Fill('q');
    Bwh reply(kReplyBytes);
    for (auto _ : aState) {
        // A new client per iteration puts opening, connecting and closing inside the measured
        // time, while the server and both buffers are set up outside it.
        SocketTcpClient client;
        client.Open(*gEnv);
        client.Connect(endpoint, kConnectTimeoutMs);
        client.Write(request);
        client.Receive(reply, kReplyBytes);
        client.Close();
    }
    aState.SetItemsProcessed(aState.iterations());
}
// Part of each transaction runs on the server's threads, so wall-clock time is used rather than
// the CPU time of the calling thread.
BENCHMARK(BM_TcpTransactionLibrary)->UseRealTime();

// ---- The same with plain blocking POSIX calls ----

bool ReadExactly(int aFd, uint8_t* aBuffer, size_t aBytes)
{
    // TCP keeps no message boundaries, so one read may return only part of the data. If 256 bytes
    // arrive as 100 and then 156, got goes 0, 100, 256. A result of 0 (peer closed) or below 0
    // (error) gives false, with the buffer possibly part filled.
    size_t got = 0;
    while (got < aBytes) {
        const ssize_t n = read(aFd, aBuffer + got, aBytes - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int aFd, const uint8_t* aBuffer, size_t aBytes)
{
    size_t sent = 0;
    while (sent < aBytes) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error here instead of raising
        // SIGPIPE, which would by default end the process.
        const ssize_t n = send(aFd, aBuffer + sent, aBytes - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A loopback server whose threads all block in accept on one shared listener. The constructor
// starts it and the destructor stops it and waits for the threads.
class PosixServer
{
public:
    PosixServer()
        : iListener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
        , iPort(0)
        , iStop(false)
    {
        const int on = 1;
        (void)setsockopt(iListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = LoopbackAddress();
        (void)bind(iListener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // sin_port was left 0 by the memset, so bind lets the kernel choose a free port.
        // getsockname reads it back into the same structure.
        socklen_t length = sizeof(address);
        (void)getsockname(iListener, reinterpret_cast<sockaddr*>(&address), &length);
        iPort = ntohs(address.sin_port);
        (void)listen(iListener, 128);
        // The threads start last, since Serve needs a listener that is already bound and
        // listening.
        for (uint32_t i = 0; i < kSessions; i++) {
            iThreads[i] = std::thread([this] { Serve(); });
        }
    }
    ~PosixServer()
    {
        // The flag is set before the shutdown so that a thread woken from accept finds it set and
        // leaves its loop.
        iStop = true;
        // shutdown wakes every thread blocked in accept.
        (void)shutdown(iListener, SHUT_RDWR);
        // The listener is closed only after all joins, so no thread can call accept on a
        // descriptor number that has been closed or reused.
        for (auto& thread : iThreads) {
            thread.join();
        }
        (void)close(iListener);
    }
    uint16_t Port() const { return iPort; }
private:
    void Serve()
    {
        uint8_t request[kRequestBytes];
        uint8_t reply[kReplyBytes];
        memset(reply, 'r', sizeof(reply));
        while (!iStop) {
            const int fd = accept4(iListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            const int on = 1;
            (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            // The reply goes out only after a complete request. The connection is closed in either
            // case, and the thread returns to accept.
            if (ReadExactly(fd, request, sizeof(request))) {
                (void)WriteAll(fd, reply, sizeof(reply));
            }
            (void)close(fd);
        }
    }
private:
    int iListener;
    uint16_t iPort;
    std::atomic<bool> iStop;
    std::thread iThreads[kSessions];
};

void BM_TcpTransactionPosix(benchmark::State& aState)
{
    PosixServer server;
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = LoopbackAddress();
    address.sin_port = htons(server.Port());
    uint8_t request[kRequestBytes];
    memset(request, 'q', sizeof(request));
    uint8_t reply[kReplyBytes];
    for (auto _ : aState) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            !WriteAll(fd, request, sizeof(request)) || !ReadExactly(fd, reply, sizeof(reply))) {
            // SkipWithError only marks the run as failed, so the loop must be left explicitly. The
            // break bypasses the close at the end of the loop body, hence the one here.
            aState.SkipWithError("transaction failed");
            (void)close(fd);
            break;
        }
        (void)close(fd);
    }
    aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_TcpTransactionPosix)->UseRealTime();

} // namespace
