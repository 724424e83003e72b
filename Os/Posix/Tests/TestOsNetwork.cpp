/*
 * Drives the socket, name look-up, adapter and change-watching functions, mostly over loopback.
 * The base fixture records handles and closes them before it destroys the context; a test that
 * closes one itself first takes it off that list. Blocking calls run through std::async, are
 * interrupted from the test thread and must end within kPrompt. Adapter ordering is checked on
 * hand-written rows, then the listing and the interface watcher on links in a network namespace of
 * the test's own. Watcher callbacks arrive on another thread and meet the test in CallbackProbe,
 * whose lock guards its counters.
 */
#include <Os/Os.h>
#include <Os/Posix/OsPrivate.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Addresses are passed in network byte order throughout; inet_addr returns that order as well.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
const uint32_t kSsdpGroup = inet_addr("239.255.255.250");
const auto kPrompt = std::chrono::seconds(10); // generous bound for "at once"

// Truncates to whole milliseconds, so a lower bound is never met early.
int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Also counts "." and ".." and the descriptor that opendir itself uses. That surplus is the same
// on each call, so only the difference between two results means anything. Returns -1 if the
// directory cannot be opened.
int CountOpenDescriptors()
{
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return -1;
    }
    int n = 0;
    while (readdir(d) != nullptr) {
        n++;
    }
    closedir(d);
    return n;
}

// Returns the status from system, which callers compare with 0 for success. The output is thrown
// away, and the command runs in the network namespace of the calling thread.
int Shell(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str());
}

// Gives each test a context and a list of the handles it opened, so that a test which stops at a
// failed assertion still gets its sockets closed.
class OsNetworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iCtx = OsCreate(0);
        ASSERT_NE(iCtx, nullptr);
    }
    void TearDown() override
    {
        // Sockets are closed first, while the context they were created under still exists.
        for (THandle h : iHandles) {
            (void)OsNetworkClose(h);
        }
        OsDestroy(iCtx);
    }
    THandle Socket(OsNetworkSocketType aType)
    {
        THandle h = OsNetworkCreate(iCtx, aType);
        // A non-fatal check, because gtest's fatal ones can only be used in functions that return
        // void. On failure the caller gets null, which is kept off the list.
        EXPECT_NE(h, nullptr);
        if (h != nullptr) {
            iHandles.push_back(h);
        }
        return h;
    }
    // Call this before closing a handle in a test; otherwise TearDown would close it a second
    // time.
    void Forget(THandle aHandle)
    {
        for (auto it = iHandles.begin(); it != iHandles.end(); ++it) {
            if (*it == aHandle) {
                iHandles.erase(it);
                // Has to leave at once: erase has invalidated the iterator that the loop would
                // advance.
                return;
            }
        }
    }
    // A listener on 127.0.0.1 with an OS-chosen port.
    THandle Listener(uint16_t& aPort, uint32_t aBacklog = 16)
    {
        THandle l = Socket(eOsNetworkSocketStream);
        // Port 0 lets the kernel choose a free port, so tests running side by side do not collide.
        // OsNetworkPort reads the choice back for the caller.
        EXPECT_EQ(OsNetworkBind(l, kLoopback, 0), 0);
        EXPECT_EQ(OsNetworkListen(l, aBacklog), 0);
        EXPECT_EQ(OsNetworkPort(l, &aPort), 0);
        return l;
    }
    // A connected pair over loopback: client and the accepted server side.
    void Pair(THandle& aClient, THandle& aServer)
    {
        uint16_t port = 0;
        THandle l = Listener(port);
        aClient = Socket(eOsNetworkSocketStream);
        // Connecting before accepting works on one thread, because the kernel completes the
        // handshake and parks the connection in the listen queue.
        ASSERT_EQ(OsNetworkConnect(aClient, kLoopback, port, 10000), 0);
        uint32_t addr = 0;
        uint16_t peerPort = 0;
        aServer = OsNetworkAccept(l, &addr, &peerPort);
        ASSERT_NE(aServer, nullptr);
        // Accepted handles do not come from Socket, so they are put on the clean-up list by hand.
        iHandles.push_back(aServer);
    }
    OsContext* iCtx = nullptr;
    std::vector<THandle> iHandles;
};

// ---- TCP ----

TEST_F(OsNetworkTest, TcpConnectAcceptSendReceiveAndPeerClose)
{
    uint16_t port = 0;
    THandle l = Listener(port);
    ASSERT_NE(port, 0);
    THandle c = Socket(eOsNetworkSocketStream);
    ASSERT_EQ(OsNetworkConnect(c, kLoopback, port, 10000), 0);
    uint16_t clientPort = 0;
    // The client never bound a port. The one the kernel gave it is read here and compared with
    // what accept reports for the peer.
    ASSERT_EQ(OsNetworkPort(c, &clientPort), 0);
    uint32_t addr = 0;
    uint16_t peerPort = 0;
    THandle s = OsNetworkAccept(l, &addr, &peerPort);
    ASSERT_NE(s, nullptr);
    iHandles.push_back(s);
    EXPECT_EQ(addr, kLoopback);
    EXPECT_EQ(peerPort, clientPort);
    EXPECT_GE(OsNetworkHandleId(s), 0);
    EXPECT_NE(OsNetworkHandleId(s), OsNetworkHandleId(c));
    EXPECT_EQ(OsNetworkHandleId(nullptr), -1);

    const char request[] = "GET / HTTP/1.1\r\n\r\n";
    // sizeof counts the terminating NUL, hence the - 1: 18 bytes go out.
    EXPECT_EQ(OsNetworkSend(c, (const uint8_t*)request, sizeof(request) - 1), (int32_t)sizeof(request) - 1);
    uint8_t buf[64];
    int32_t n = OsNetworkReceive(s, buf, sizeof(buf));
    ASSERT_EQ(n, (int32_t)sizeof(request) - 1);
    EXPECT_EQ(std::string((const char*)buf, n), request);

    EXPECT_EQ(OsNetworkSend(s, (const uint8_t*)"ok", 2), 2);
    EXPECT_EQ(OsNetworkReceive(c, buf, sizeof(buf)), 2);

    Forget(c);
    EXPECT_EQ(OsNetworkClose(c), 0);
    // 0 is the orderly end of the stream after the peer has closed, as distinct from -1 for a
    // failure.
    EXPECT_EQ(OsNetworkReceive(s, buf, sizeof(buf)), 0);
}

TEST_F(OsNetworkTest, SendCarriesLargeBufferAcrossPartialWrites)
{
    THandle c = nullptr;
    THandle s = nullptr;
    Pair(c, s);
    // A small send buffer against 4 MiB of data means that the kernel cannot take it all in one
    // write, so the send has to continue after partial ones.
    ASSERT_EQ(OsNetworkSocketSetSendBufBytes(c, 64 * 1024), 0);
    const uint32_t total = 4 * 1024 * 1024;
    std::vector<uint8_t> data(total);
    for (uint32_t i = 0; i < total; i++) {
        // The cast keeps the low byte: index 37 gives 259, stored as 3. Because 7 is odd, the
        // values repeat only after 256 bytes, so a small shift or a lost piece shows in the
        // comparison.
        data[i] = (uint8_t)(i * 7);
    }
    // The reader has to run at the same time: with nobody draining the socket, the buffers fill up
    // and the send cannot finish.
    auto reader = std::async(std::launch::async, [&] {
        std::vector<uint8_t> got;
        uint8_t buf[65536];
        while (got.size() < total) {
            int32_t n = OsNetworkReceive(s, buf, sizeof(buf));
            // Stops on the end of the stream as well as on an error, so a broken connection gives
            // a short result instead of an endless loop.
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    });
    EXPECT_EQ(OsNetworkSend(c, data.data(), total), (int32_t)total);
    ASSERT_EQ(reader.wait_for(kPrompt), std::future_status::ready);
    EXPECT_TRUE(reader.get() == data);
}

TEST_F(OsNetworkTest, ConnectToClosedPortFailsWithMinusTwo)
{
    // Bound but not listening, and held, so that no test running beside this one can listen there.
    THandle probe = Socket(eOsNetworkSocketStream);
    ASSERT_EQ(OsNetworkBind(probe, kLoopback, 0), 0);
    uint16_t port = 0;
    ASSERT_EQ(OsNetworkPort(probe, &port), 0);
    THandle c = Socket(eOsNetworkSocketStream);
    // A refused connection gives -2, which callers can tell from the -1 of a timeout or an
    // interrupt.
    EXPECT_EQ(OsNetworkConnect(c, kLoopback, port, 10000), -2);
}

// With the accept queue of a listener full, Linux drops further SYNs: the connect hangs.
class OsNetworkStalledConnect : public OsNetworkTest
{
protected:
    void SetUp() override
    {
        OsNetworkTest::SetUp();
        // With a backlog of 0 Linux still queues one finished connection; nobody accepts here, so
        // that one keeps the queue full.
        iListener = Listener(iPort, 0);
        // One filler is enough to fill the queue and the others make sure of it. Their results do
        // not matter: some connect, the rest give up after 200 ms. They stay open until TearDown.
        for (int i = 0; i < 4; i++) {
            THandle filler = Socket(eOsNetworkSocketStream);
            (void)OsNetworkConnect(filler, kLoopback, iPort, 200);
        }
    }
    THandle iListener = nullptr;
    uint16_t iPort = 0;
};

TEST_F(OsNetworkStalledConnect, ConnectTimesOutWithMinusOne)
{
    THandle c = Socket(eOsNetworkSocketStream);
    auto start = Clock::now();
    EXPECT_EQ(OsNetworkConnect(c, kLoopback, iPort, 200), -1);
    // Ten milliseconds of slack below the 200 ms timeout allow for rounding and timer differences.
    EXPECT_GE(MsSince(start), 190);
}

TEST_F(OsNetworkStalledConnect, InterruptWakesBlockedConnect)
{
    THandle c = Socket(eOsNetworkSocketStream);
    // The timeout of 60 s is far beyond the 10 s of kPrompt, so a connect that ends in time was
    // ended by the interrupt.
    auto connect = std::async(std::launch::async, [&] { return OsNetworkConnect(c, kLoopback, iPort, 60000); });
    // Lets the other thread get into the blocking call before it is interrupted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(OsNetworkInterrupt(c, 1), 0);
    ASSERT_EQ(connect.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(connect.get(), -1);
}

TEST_F(OsNetworkTest, InterruptWakesBlockedReceiveAndStaysUntilCleared)
{
    THandle c = nullptr;
    THandle s = nullptr;
    Pair(c, s);
    // The peer has sent nothing, so this receive can only wait.
    auto receive = std::async(std::launch::async, [&] {
        uint8_t buf[16];
        return OsNetworkReceive(s, buf, sizeof(buf));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(OsNetworkInterrupt(s, 1), 0);
    ASSERT_EQ(receive.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(receive.get(), -1);

    // Still interrupted: data waiting is not taken, sends do not start.
    ASSERT_EQ(OsNetworkSend(c, (const uint8_t*)"abc", 3), 3);
    uint8_t buf[16];
    EXPECT_EQ(OsNetworkReceive(s, buf, sizeof(buf)), -1);
    EXPECT_EQ(OsNetworkSend(s, (const uint8_t*)"x", 1), -1);

    // A second argument of 0 clears the interrupt. The three bytes stayed in the socket meanwhile
    // and are delivered by the next receive.
    EXPECT_EQ(OsNetworkInterrupt(s, 0), 0);
    EXPECT_EQ(OsNetworkReceive(s, buf, sizeof(buf)), 3);
    EXPECT_EQ(OsNetworkSend(s, (const uint8_t*)"x", 1), 1);
}

TEST_F(OsNetworkTest, InterruptWakesBlockedAccept)
{
    uint16_t port = 0;
    THandle l = Listener(port);
    auto accept = std::async(std::launch::async, [&] {
        // Non-zero start values, so the zeroes checked below show that a failed accept still
        // writes both results.
        uint32_t addr = 1;
        uint16_t p = 1;
        THandle h = OsNetworkAccept(l, &addr, &p);
        return std::make_tuple(h, addr, p);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(OsNetworkInterrupt(l, 1), 0);
    ASSERT_EQ(accept.wait_for(kPrompt), std::future_status::ready);
    auto result = accept.get();
    EXPECT_EQ(std::get<0>(result), nullptr);
    EXPECT_EQ(std::get<1>(result), 0u);
    EXPECT_EQ(std::get<2>(result), 0);
    // The interrupt is still set, and it makes listen fail as well.
    EXPECT_EQ(OsNetworkListen(l, 4), -1);
}

TEST_F(OsNetworkTest, BindToPortInUseGivesMinusTwo)
{
    THandle a = Socket(eOsNetworkSocketStream);
    ASSERT_EQ(OsNetworkBind(a, kLoopback, 0), 0);
    uint16_t port = 0;
    ASSERT_EQ(OsNetworkPort(a, &port), 0);
    ASSERT_EQ(OsNetworkListen(a, 4), 0);
    THandle b = Socket(eOsNetworkSocketStream);
    // Neither socket asked to reuse the address, so the port is taken. -2 sets this apart from
    // other bind failures, and a caller can react by trying another port.
    EXPECT_EQ(OsNetworkBind(b, kLoopback, port), -2);
    // An address this host does not have is another failure.
    THandle d = Socket(eOsNetworkSocketStream);
    EXPECT_EQ(OsNetworkBind(d, inet_addr("203.0.113.9"), 0), -1);
}

TEST_F(OsNetworkTest, OptionsSucceedOnSocketsAndFailOnNull)
{
    // One socket of each kind, because some options exist only for streams and others only matter
    // for datagrams.
    THandle t = Socket(eOsNetworkSocketStream);
    THandle u = Socket(eOsNetworkSocketDatagram);
    EXPECT_EQ(OsNetworkSocketSetSendBufBytes(t, 65536), 0);
    EXPECT_EQ(OsNetworkSocketSetRecvBufBytes(t, 65536), 0);
    EXPECT_EQ(OsNetworkSocketSetReceiveTimeout(t, 1500), 0);
    EXPECT_EQ(OsNetworkTcpSetNoDelay(t), 0);
    EXPECT_EQ(OsNetworkSocketSetReuseAddress(t), 0);
    EXPECT_EQ(OsNetworkSocketSetMulticastTtl(u, 4), 0);
    EXPECT_EQ(OsNetworkSocketSetMulticastIf(u, kLoopback), 0);
    EXPECT_EQ(OsNetworkTcpSetNoDelay(u), -1); // not a TCP socket
    EXPECT_EQ(OsNetworkSocketSetReuseAddress(nullptr), -1);
    EXPECT_EQ(OsNetworkSocketSetReceiveTimeout(nullptr, 1), -1);
    // 3 is not a socket type that the function accepts, so it must return null rather than some
    // default socket.
    EXPECT_EQ(OsNetworkCreate(iCtx, (OsNetworkSocketType)3), nullptr);
    uint8_t buf[4];
    EXPECT_EQ(OsNetworkReceive(nullptr, buf, sizeof(buf)), -1);
    EXPECT_EQ(OsNetworkClose(nullptr), -1);
}

// ---- UDP ----

TEST_F(OsNetworkTest, UdpSendToAndReceiveFromReportSender)
{
    THandle rx = Socket(eOsNetworkSocketDatagram);
    ASSERT_EQ(OsNetworkBind(rx, kLoopback, 0), 0);
    uint16_t rxPort = 0;
    ASSERT_EQ(OsNetworkPort(rx, &rxPort), 0);
    THandle tx = Socket(eOsNetworkSocketDatagram);
    // Bound explicitly so that the sending port is known and can be compared with the one reported
    // to the receiver.
    ASSERT_EQ(OsNetworkBind(tx, kLoopback, 0), 0);
    uint16_t txPort = 0;
    ASSERT_EQ(OsNetworkPort(tx, &txPort), 0);

    // Together the datagrams have 12 bytes and would fit the 32-byte buffer, so results of 5 and
    // then 7 show that they are not merged.
    EXPECT_EQ(OsNetworkSendTo(tx, (const uint8_t*)"first", 5, kLoopback, rxPort), 5);
    EXPECT_EQ(OsNetworkSendTo(tx, (const uint8_t*)"second!", 7, kLoopback, rxPort), 7);
    uint8_t buf[32];
    uint32_t addr = 0;
    uint16_t port = 0;
    EXPECT_EQ(OsNetworkReceiveFrom(rx, buf, sizeof(buf), &addr, &port), 5);
    EXPECT_EQ(addr, kLoopback);
    EXPECT_EQ(port, txPort);
    // One datagram per call.
    EXPECT_EQ(OsNetworkReceiveFrom(rx, buf, sizeof(buf), &addr, &port), 7);
    EXPECT_EQ(std::string((const char*)buf, 7), "second!");
}

TEST_F(OsNetworkTest, ReceiveTimeoutEndsWaitWithMinusOne)
{
    THandle rx = Socket(eOsNetworkSocketDatagram);
    ASSERT_EQ(OsNetworkBind(rx, kLoopback, 0), 0);
    ASSERT_EQ(OsNetworkSocketSetReceiveTimeout(rx, 100), 0);
    uint8_t buf[8];
    // Non-zero on purpose: a receive that times out has to clear both the address and the port.
    uint32_t addr = 7;
    uint16_t port = 7;
    auto start = Clock::now();
    EXPECT_EQ(OsNetworkReceiveFrom(rx, buf, sizeof(buf), &addr, &port), -1);
    EXPECT_GE(MsSince(start), 95);
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(port, 0);
    start = Clock::now();
    // The timeout stays set on the socket and applies to the plain receive too.
    EXPECT_EQ(OsNetworkReceive(rx, buf, sizeof(buf)), -1);
    EXPECT_GE(MsSince(start), 95);
}

TEST_F(OsNetworkTest, InterruptWakesBlockedReceiveFrom)
{
    THandle rx = Socket(eOsNetworkSocketDatagram);
    ASSERT_EQ(OsNetworkBind(rx, kLoopback, 0), 0);
    auto receive = std::async(std::launch::async, [&] {
        uint8_t buf[16];
        uint32_t addr;
        uint16_t port;
        return OsNetworkReceiveFrom(rx, buf, sizeof(buf), &addr, &port);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(OsNetworkInterrupt(rx, 1), 0);
    ASSERT_EQ(receive.wait_for(kPrompt), std::future_status::ready);
    EXPECT_EQ(receive.get(), -1);
    // Sending is refused while the interrupt is set, so nothing goes out to the port named here.
    EXPECT_EQ(OsNetworkSendTo(rx, (const uint8_t*)"x", 1, kLoopback, 9), -1);
}

// Each adapter's listener must hear only the groups it joined on its own interface.
TEST_F(OsNetworkTest, MulticastReachesJoinedSocketOnly)
{
    KELVO_REQUIRE_NETNS();
    THandle joined = Socket(eOsNetworkSocketDatagram);
    ASSERT_EQ(OsNetworkSocketSetReuseAddress(joined), 0);
    // The first socket lets the kernel choose the port, and the bystander then binds the same one.
    // For that both must have asked for address reuse before binding.
    ASSERT_EQ(OsNetworkBindMulticast(joined, kLoopback, kSsdpGroup, 0), 0);
    uint16_t port = 0;
    ASSERT_EQ(OsNetworkPort(joined, &port), 0);
    ASSERT_EQ(OsNetworkSocketMulticastAddMembership(joined, kLoopback, kSsdpGroup), 0);

    THandle bystander = Socket(eOsNetworkSocketDatagram);
    ASSERT_EQ(OsNetworkSocketSetReuseAddress(bystander), 0);
    // Bound to the same group and port but never joined. On Linux such a socket may still be
    // handed datagrams for a group that another socket joined, and this is what must not happen.
    ASSERT_EQ(OsNetworkBindMulticast(bystander, kLoopback, kSsdpGroup, port), 0);

    THandle tx = Socket(eOsNetworkSocketDatagram);
    ASSERT_EQ(OsNetworkBind(tx, kLoopback, 0), 0);
    // Without this the routing table would choose the outgoing interface, and the datagram might
    // not leave through loopback, where the group was joined.
    ASSERT_EQ(OsNetworkSocketSetMulticastIf(tx, kLoopback), 0);
    ASSERT_EQ(OsNetworkSocketSetMulticastTtl(tx, 1), 0);
    const char msg[] = "NOTIFY * HTTP/1.1\r\n\r\n";
    ASSERT_EQ(OsNetworkSendTo(tx, (const uint8_t*)msg, sizeof(msg) - 1, kSsdpGroup, port), (int32_t)sizeof(msg) - 1);

    ASSERT_EQ(OsNetworkSocketSetReceiveTimeout(joined, 10000), 0);
    uint8_t buf[64];
    uint32_t addr = 0;
    uint16_t from = 0;
    EXPECT_EQ(OsNetworkReceiveFrom(joined, buf, sizeof(buf), &addr, &from), (int32_t)sizeof(msg) - 1);
    EXPECT_EQ(addr, kLoopback);

    // The joined socket already has the datagram, so a short wait is enough to show that nothing
    // comes here. The timeout has to expire in full for the test to pass.
    ASSERT_EQ(OsNetworkSocketSetReceiveTimeout(bystander, 300), 0);
    EXPECT_EQ(OsNetworkReceiveFrom(bystander, buf, sizeof(buf), &addr, &from), -1);

    // After leaving the group nothing more arrives.
    ASSERT_EQ(OsNetworkSocketMulticastDropMembership(joined, kLoopback, kSsdpGroup), 0);
    ASSERT_EQ(OsNetworkSendTo(tx, (const uint8_t*)msg, sizeof(msg) - 1, kSsdpGroup, port), (int32_t)sizeof(msg) - 1);
    ASSERT_EQ(OsNetworkSocketSetReceiveTimeout(joined, 300), 0);
    EXPECT_EQ(OsNetworkReceiveFrom(joined, buf, sizeof(buf), &addr, &from), -1);
}

// ---- Descriptors ----

TEST_F(OsNetworkTest, NoDescriptorLeakAcrossThousandCycles)
{
    uint16_t port = 0;
    THandle l = Listener(port, 64);
    // Counted after the listener is open, so its descriptors are part of the baseline.
    const int before = CountOpenDescriptors();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 1000; i++) {
        // Created directly rather than through Socket, which would put a thousand handles on the
        // list for TearDown to close again.
        THandle h = OsNetworkCreate(iCtx, (i % 2 == 0 ? eOsNetworkSocketStream : eOsNetworkSocketDatagram));
        ASSERT_NE(h, nullptr);
        // Multiples of 10 are even, so h is a stream socket here and can connect. That makes 100
        // connections over the run.
        if (i % 10 == 0) {
            // Accepted sockets have their own wake-up descriptor too.
            ASSERT_EQ(OsNetworkConnect(h, kLoopback, port, 10000), 0);
            // The peer's address and port are optional: null is accepted for both.
            THandle s = OsNetworkAccept(l, nullptr, nullptr);
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(OsNetworkClose(s), 0);
        }
        ASSERT_EQ(OsNetworkClose(h), 0);
    }
    EXPECT_EQ(CountOpenDescriptors(), before);
}

TEST_F(OsNetworkTest, DescriptorsAreCloseOnExec)
{
    THandle h = Socket(eOsNetworkSocketStream);
    int fd = OsNetworkHandleId(h);
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
    FILE* f = fopen(path, "r");
    ASSERT_NE(f, nullptr);
    char line[128];
    unsigned flags = 0;
    while (fgets(line, sizeof(line), f) != nullptr) {
        // The kernel prints the flags in octal, for example 02004002 for read-write, non-blocking
        // and close-on-exec. If no such line is found, flags stays 0 and both checks fail.
        if (sscanf(line, "flags: %o", &flags) == 1) {
            break;
        }
    }
    fclose(f);
    EXPECT_NE(flags & 02000000, 0u); // O_CLOEXEC
    EXPECT_NE(flags & 04000, 0u);    // O_NONBLOCK
}

// ---- Names ----

TEST(OsNetworkNames, LocalhostResolvesAndInvalidDoesNot)
{
    uint32_t addr = 0;
    ASSERT_EQ(OsNetworkGetHostByName("localhost", &addr), 0);
    EXPECT_EQ(addr, kLoopback);
    // The top-level name "invalid" is reserved and never resolves, so this fails with or without a
    // working name server.
    EXPECT_EQ(OsNetworkGetHostByName("no-such-host.invalid", &addr), -1);
    EXPECT_EQ(OsNetworkGetHostByName(nullptr, &addr), -1);
}

// ---- Adapter list: the loopback rule, the index filter and the insertion order ----

uint32_t A(const char* dotted)
{
    return inet_addr(dotted);
}

// Joins the names in list order, separated by spaces, so that one string comparison checks both
// which rows are present and their order. An empty list gives an empty string.
std::string Describe(const OsNetworkAdapter* list)
{
    std::string out;
    for (const OsNetworkAdapter* a = list; a != nullptr; a = a->iNext) {
        if (!out.empty()) {
            out += " ";
        }
        out += a->iName;
    }
    return out;
}

const uint32_t kEth = eOsNetworkAdapterTypeEthernet;
const uint32_t kWifi = eOsNetworkAdapterTypeWireless;
const uint32_t kLo = eOsNetworkAdapterTypeLoopback;

TEST(OsNetworkAdapterRules, LoopbackPolicies)
{
    const OsAdapterRow onlyLo[] = {{A("127.0.0.1"), A("255.0.0.0"), kLo, "lo"}};
    const OsAdapterRow mixed[] = {
        {A("127.0.0.1"), A("255.0.0.0"), kLo, "lo"},
        {A("192.168.1.2"), A("255.255.255.0"), kEth, "eth0"},
    };
    // Another 127/8 address is an ordinary row.
    const OsAdapterRow otherLoopback[] = {
        {A("127.0.0.1"), A("255.0.0.0"), kLo, "lo"},
        {A("127.0.0.2"), A("255.0.0.0"), kLo, "lo:1"},
    };
    struct Case
    {
        const char* iLabel;
        const OsAdapterRow* iRows;
        uint32_t iCount;
        uint32_t iPolicy;
        const char* iExpected;
    };
    const Case cases[] = {
        {"only loopback, exclude", onlyLo, 1, eOsLoopbackExclude, "lo"},
        {"only loopback, use", onlyLo, 1, eOsLoopbackUse, "lo"},
        {"only loopback, full", onlyLo, 1, eOsLoopbackFull, "lo"},
        {"mixed, exclude", mixed, 2, eOsLoopbackExclude, "eth0"},
        {"mixed, use", mixed, 2, eOsLoopbackUse, "lo"},
        {"mixed, full", mixed, 2, eOsLoopbackFull, "lo eth0"},
        {"127.0.0.2 is not loopback, exclude", otherLoopback, 2, eOsLoopbackExclude, "lo:1"},
        {"127.0.0.2 is not loopback, use", otherLoopback, 2, eOsLoopbackUse, "lo"},
        {"no rows", nullptr, 0, eOsLoopbackExclude, ""},
    };
    for (const Case& c : cases) {
        // An invalid pointer to begin with: the call has to overwrite it even when there are no
        // rows, or Describe would follow it.
        OsNetworkAdapter* list = reinterpret_cast<OsNetworkAdapter*>(1);
        // The fourth argument of -1 switches the index filter off.
        ASSERT_EQ(OsNetworkBuildAdapterList(c.iRows, c.iCount, c.iPolicy, -1, &list), 0) << c.iLabel;
        EXPECT_EQ(Describe(list), c.iExpected) << c.iLabel;
        OsNetworkFreeInterfaces(list);
    }
    OsNetworkAdapter* list = reinterpret_cast<OsNetworkAdapter*>(1);
    // 3 is not a known policy. The call fails and still sets the list to null, so the caller is
    // not left with the old pointer.
    EXPECT_EQ(OsNetworkBuildAdapterList(mixed, 2, 3, -1, &list), -1);
    EXPECT_EQ(list, nullptr);
}

TEST(OsNetworkAdapterRules, InsertionOrder)
{
    // e1 opens the subnet, e2 goes behind the Ethernet row already there, and w follows the run of
    // Ethernet rows.
    const OsAdapterRow ethEthWifi[] = {
        {A("10.0.0.1"), A("255.255.255.0"), kEth, "e1"},
        {A("10.0.0.2"), A("255.255.255.0"), kEth, "e2"},
        {A("10.0.0.3"), A("255.255.255.0"), kWifi, "w"},
    };
    // The subnet's first row is w, which is not Ethernet, so the later e is put in front of it.
    const OsAdapterRow wifiThenEth[] = {
        {A("10.0.0.3"), A("255.255.255.0"), kWifi, "w"},
        {A("10.0.0.1"), A("255.255.255.0"), kEth, "e"},
    };
    // The new row goes before the subnet's first row when that is not Ethernet, whatever its own type.
    const OsAdapterRow twoWifi[] = {
        {A("10.0.0.3"), A("255.255.255.0"), kWifi, "w1"},
        {A("10.0.0.4"), A("255.255.255.0"), kWifi, "w2"},
    };
    // The list grows as a1, then a1 b1, since b1 starts a new subnet. a2 belongs to the first
    // subnet but goes behind the whole run of Ethernet rows, giving a1 b1 a2. b2 goes behind the
    // run that starts at b1, which ends before a2: a1 b1 b2 a2.
    const OsAdapterRow subnets[] = {
        {A("10.0.0.1"), A("255.255.255.0"), kEth, "a1"},
        {A("10.1.0.1"), A("255.255.255.0"), kEth, "b1"},
        {A("10.0.0.9"), A("255.255.255.0"), kWifi, "a2"},
        {A("10.1.0.2"), A("255.255.255.0"), kEth, "b2"},
    };
    // The run of Ethernet rows continues into the next subnet's rows.
    const OsAdapterRow runCrossesSubnet[] = {
        {A("10.0.0.1"), A("255.255.255.0"), kEth, "a1"},
        {A("10.1.0.1"), A("255.255.255.0"), kEth, "b1"},
        {A("10.0.0.2"), A("255.255.255.0"), kEth, "a2"},
    };
    // A zero address or a zero mask drops a row by itself; the call still succeeds with those that
    // remain.
    const OsAdapterRow zeroes[] = {
        {0, A("255.255.255.0"), kEth, "noaddr"},
        {A("10.0.0.1"), 0, kEth, "nomask"},
        {A("10.0.0.2"), A("255.255.255.0"), kEth, "ok"},
    };
    struct Case
    {
        const char* iLabel;
        const OsAdapterRow* iRows;
        uint32_t iCount;
        const char* iExpected;
    };
    const Case cases[] = {
        {"ethernet rows stay ahead of wireless", ethEthWifi, 3, "e1 e2 w"},
        {"ethernet overtakes earlier wireless", wifiThenEth, 2, "e w"},
        {"second wireless goes first", twoWifi, 2, "w2 w1"},
        {"new subnets append", subnets, 4, "a1 b1 b2 a2"},
        {"ethernet run crosses subnets", runCrossesSubnet, 3, "a1 b1 a2"},
        {"zero address or mask skipped", zeroes, 3, "ok"},
    };
    for (const Case& c : cases) {
        OsNetworkAdapter* list = nullptr;
        // The full policy keeps the loopback rule from removing rows, so only the ordering is
        // tested.
        ASSERT_EQ(OsNetworkBuildAdapterList(c.iRows, c.iCount, eOsLoopbackFull, -1, &list), 0) << c.iLabel;
        EXPECT_EQ(Describe(list), c.iExpected) << c.iLabel;
        OsNetworkFreeInterfaces(list);
    }
}

TEST(OsNetworkAdapterRules, IndexFilterCountsRowsPassingLoopbackRule)
{
    const OsAdapterRow rows[] = {
        {A("127.0.0.1"), A("255.0.0.0"), kLo, "lo"},
        {A("10.0.0.1"), A("255.255.255.0"), kEth, "e0"},
        {A("10.1.0.1"), A("255.255.255.0"), kEth, "e1"},
    };
    struct Case
    {
        int32_t iFilter;
        uint32_t iPolicy;
        const char* iExpected;
    };
    // The loopback rule runs first and the index counts what is left. Index 0 is therefore e0 when
    // loopback is excluded but lo when it is kept. An index past the end gives an empty list, not
    // an error.
    const Case cases[] = {
        {-1, eOsLoopbackExclude, "e0 e1"},
        {0, eOsLoopbackExclude, "e0"},
        {1, eOsLoopbackExclude, "e1"},
        {2, eOsLoopbackExclude, ""},
        {0, eOsLoopbackFull, "lo"},
        {2, eOsLoopbackFull, "e1"},
    };
    for (const Case& c : cases) {
        OsNetworkAdapter* list = nullptr;
        ASSERT_EQ(OsNetworkBuildAdapterList(rows, 3, c.iPolicy, c.iFilter, &list), 0);
        EXPECT_EQ(Describe(list), c.iExpected) << "filter " << c.iFilter << " policy " << c.iPolicy;
        OsNetworkFreeInterfaces(list);
    }
}

// ---- Adapter listing and the watchers on the real interfaces of the test namespace ----

class OsNetworkNamespaceTest : public OsNetworkTest
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        // A namespace of this test's own, so that links other tests add meanwhile do not show up
        // in the listings (threads started later, and the ip commands, inherit it).
        iIsolation.reset(new Quintara::Test::IsolatedNetwork());
        ASSERT_TRUE(iIsolation->Ok());
        // Comes after the isolation, so that the context and any thread it starts belong to the
        // new namespace.
        OsNetworkTest::SetUp();
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped early. Without an isolation object the base SetUp
        // has not run either, so there is nothing to undo.
        if (!iIsolation) {
            return;
        }
        OsNetworkTest::TearDown(); // stops the watchers before the link goes
        iVeth.reset();             // still inside the test's namespace
        iIsolation.reset();
    }
    std::unique_ptr<Quintara::Test::IsolatedNetwork> iIsolation;
    std::unique_ptr<Quintara::Test::VethPair> iVeth;
    // Writes each adapter as name=address/mask/type. The last number is iType, not a prefix
    // length. If the listing fails, the list stays null and the text is empty.
    std::string List(uint32_t aPolicy)
    {
        OsNetworkAdapter* list = nullptr;
        EXPECT_EQ(OsNetworkListAdapters(iCtx, &list, aPolicy), 0);
        std::string out;
        for (OsNetworkAdapter* a = list; a != nullptr; a = a->iNext) {
            char addr[INET_ADDRSTRLEN];
            char mask[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &a->iAddress, addr, sizeof(addr));
            inet_ntop(AF_INET, &a->iNetMask, mask, sizeof(mask));
            EXPECT_EQ(a->iReserved, 0u);
            EXPECT_EQ(a->iReserved2, 0u);
            if (!out.empty()) {
                out += " ";
            }
            out += std::string(a->iName) + "=" + addr + "/" + mask + "/" + std::to_string(a->iType);
        }
        // Freed only now that the names and addresses have been copied into the string.
        OsNetworkFreeInterfaces(list);
        return out;
    }
    // kvt0 and its peer, both up, without an address.
    bool AddVeth()
    {
        iVeth.reset(new Quintara::Test::VethPair("kvt0", ""));
        return iVeth->Ok();
    }
};

TEST_F(OsNetworkNamespaceTest, ListAdaptersAppliesLoopbackPolicy)
{
    // Loopback is still the only adapter with an address, so even the exclude policy has to list
    // it.
    EXPECT_EQ(List(eOsLoopbackExclude), "lo=127.0.0.1/255.0.0.0/24");
    EXPECT_EQ(List(eOsLoopbackUse), "lo=127.0.0.1/255.0.0.0/24");
    ASSERT_TRUE(AddVeth());
    ASSERT_EQ(Shell("ip addr add 10.77.0.1/24 dev kvt0"), 0);
    // A second address on the same link is an adapter of its own in the listing, named by its
    // label.
    ASSERT_EQ(Shell("ip addr add 10.77.0.2/24 dev kvt0 label kvt0:1"), 0);
    EXPECT_EQ(List(eOsLoopbackExclude), "kvt0=10.77.0.1/255.255.255.0/6 kvt0:1=10.77.0.2/255.255.255.0/6");
    EXPECT_EQ(List(eOsLoopbackUse), "lo=127.0.0.1/255.0.0.0/24");
    EXPECT_EQ(List(eOsLoopbackFull),
              "lo=127.0.0.1/255.0.0.0/24 kvt0=10.77.0.1/255.255.255.0/6 kvt0:1=10.77.0.2/255.255.255.0/6");
    // A link that is down is not listed.
    ASSERT_EQ(Shell("ip link set kvt0 down"), 0);
    // With kvt0 gone from the listing, loopback is the only row again and comes back under the
    // exclude policy.
    EXPECT_EQ(List(eOsLoopbackExclude), "lo=127.0.0.1/255.0.0.0/24");
}

TEST_F(OsNetworkNamespaceTest, ListAdaptersHonoursIndexFilter)
{
    ASSERT_TRUE(AddVeth());
    ASSERT_EQ(Shell("ip addr add 10.77.0.1/24 dev kvt0"), 0);
    // The filter is kept in the context and applies to later listings until it is changed. Under
    // the full policy index 0 is loopback and index 1 the veth link.
    OsNetworkSetAdapterIndexFilter(iCtx, 0);
    EXPECT_EQ(List(eOsLoopbackFull), "lo=127.0.0.1/255.0.0.0/24");
    OsNetworkSetAdapterIndexFilter(iCtx, 1);
    EXPECT_EQ(List(eOsLoopbackFull), "kvt0=10.77.0.1/255.255.255.0/6");
    OsNetworkSetAdapterIndexFilter(iCtx, -1);
    EXPECT_EQ(List(eOsLoopbackFull), "lo=127.0.0.1/255.0.0.0/24 kvt0=10.77.0.1/255.255.255.0/6");
}

// Counts callbacks; optionally holds each call until released.
struct CallbackProbe
{
    // Guards the fields below, which the watcher's thread writes and the test thread reads.
    std::mutex iLock;
    std::condition_variable iChanged;
    int iCalls = 0;
    // True while a call is in the callback, including the time it is being held.
    bool iInside = false;
    bool iHold = false;
    pthread_t iThread{};

    // Runs on the watcher's thread. It records the call and wakes the test before it considers
    // holding, so WaitForCalls can return while the call is still inside.
    static void Callback(void* arg)
    {
        CallbackProbe* p = static_cast<CallbackProbe*>(arg);
        std::unique_lock<std::mutex> lock(p->iLock);
        p->iCalls++;
        p->iInside = true;
        p->iThread = pthread_self();
        p->iChanged.notify_all();
        // Waiting gives up iLock, so the test can read the counters and call Release meanwhile.
        // With iHold false it passes straight through.
        p->iChanged.wait(lock, [p] { return !p->iHold; });
        p->iInside = false;
        p->iChanged.notify_all();
    }
    // Compares with the total since the probe was made, not with calls from now on, so callers ask
    // for an earlier count plus one. Returns false after kPrompt.
    bool WaitForCalls(int aCalls)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, kPrompt, [&] { return iCalls >= aCalls; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iCalls;
    }
    // Lets the held call go on; later calls are not held either.
    void Release()
    {
        std::lock_guard<std::mutex> lock(iLock);
        iHold = false;
        iChanged.notify_all();
    }
};

TEST_F(OsNetworkNamespaceTest, InterfaceWatcherReportsAddressAddedToVeth)
{
    ASSERT_TRUE(AddVeth());
    CallbackProbe probe;
    OsNetworkSetInterfaceChangedObserver(iCtx, CallbackProbe::Callback, &probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the link-up notices pass
    // Bringing the link up may already have caused calls, so the test counts from here and not
    // from zero.
    int before = probe.Calls();
    ASSERT_EQ(Shell("ip addr add 10.78.0.1/24 dev kvt0"), 0);
    ASSERT_TRUE(probe.WaitForCalls(before + 1));
    EXPECT_EQ(OsThreadGetCurrent(iCtx), nullptr);
    // A second registration does not replace the first.
    CallbackProbe other;
    OsNetworkSetInterfaceChangedObserver(iCtx, CallbackProbe::Callback, &other);
    ASSERT_EQ(Shell("ip addr del 10.78.0.1/24 dev kvt0"), 0);
    ASSERT_TRUE(probe.WaitForCalls(before + 2));
    // The probe has been told of the removal by now, so a call to the second observer would have
    // been due as well.
    EXPECT_EQ(other.Calls(), 0);
}

TEST_F(OsNetworkNamespaceTest, AdapterIndexFilterRunsInterfaceCallback)
{
    CallbackProbe probe;
    OsNetworkSetInterfaceChangedObserver(iCtx, CallbackProbe::Callback, &probe);
    // No link changes here. Setting the filter alters what a listing returns, and that alone has
    // to trigger the callback.
    OsNetworkSetAdapterIndexFilter(iCtx, 0);
    EXPECT_TRUE(probe.WaitForCalls(1));
}

TEST_F(OsNetworkNamespaceTest, DetachWaitsForCallbackInProgress)
{
    ASSERT_TRUE(AddVeth());
    CallbackProbe probe;
    // Set before the observer is registered, so the very first call is caught and held inside.
    probe.iHold = true;
    OsNetworkSetInterfaceChangedObserver(iCtx, CallbackProbe::Callback, &probe);
    ASSERT_EQ(Shell("ip addr add 10.79.0.1/24 dev kvt0"), 0);
    ASSERT_TRUE(probe.WaitForCalls(1));

    std::atomic<bool> detached{false};
    // Detaching runs on a thread of its own because it is expected to block while the callback is
    // held.
    std::thread detacher([&] {
        OsNetworkSetInterfaceChangedObserver(iCtx, nullptr, nullptr);
        detached = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Once detach returns, a caller may free the callback's argument, so it must not return while
    // a call is still using it.
    EXPECT_FALSE(detached.load());
    {
        std::lock_guard<std::mutex> lock(probe.iLock);
        EXPECT_TRUE(probe.iInside);
    }
    // Has to come before the join: the detaching thread waits for the callback, and the callback
    // waits for this.
    probe.Release();
    detacher.join();
    EXPECT_TRUE(detached.load());
    {
        std::lock_guard<std::mutex> lock(probe.iLock);
        EXPECT_FALSE(probe.iInside);
    }
    int calls = probe.Calls();
    ASSERT_EQ(Shell("ip addr del 10.79.0.1/24 dev kvt0"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // An address was removed after the detach; an unchanged count shows that the old callback is
    // no longer reached.
    EXPECT_EQ(probe.Calls(), calls);

    // A new callback can be attached after a detach.
    CallbackProbe next;
    OsNetworkSetInterfaceChangedObserver(iCtx, CallbackProbe::Callback, &next);
    ASSERT_EQ(Shell("ip addr add 10.79.0.2/24 dev kvt0"), 0);
    EXPECT_TRUE(next.WaitForCalls(1));
}

// ---- DNS observer on a resolv.conf in a temporary directory ----

class OsDnsWatchTest : public OsNetworkTest
{
protected:
    void SetUp() override
    {
        OsNetworkTest::SetUp();
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // created.
        char tmpl[] = "/tmp/kelvo-dns-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        iDir = tmpl;
        // Two directories, so that a symbolic link in etc can point to a file whose changes happen
        // elsewhere.
        ASSERT_EQ(mkdir((iDir + "/etc").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((iDir + "/run").c_str(), 0700), 0);
        iPath = iDir + "/etc/resolv.conf";
    }
    void TearDown() override
    {
        OsNetworkTest::TearDown(); // stops the watcher first
        (void)Shell("rm -rf '" + iDir + "'");
    }
    // Opening with "w" truncates an existing file and writes it in place, so the file keeps its
    // identity, unlike after Replace.
    void Write(const std::string& aPath, const std::string& aText)
    {
        FILE* f = fopen(aPath.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(aText.c_str(), f);
        fclose(f);
    }
    // The way resolvers usually update it: write a new file, rename it over the old one.
    void Replace(const std::string& aPath, const std::string& aText)
    {
        // The temporary file is in the same directory as its target, so the rename stays within
        // one file system and swaps the file in a single step.
        Write(aPath + ".tmp", aText);
        ASSERT_EQ(rename((aPath + ".tmp").c_str(), aPath.c_str()), 0);
    }
    void Watch(CallbackProbe& aProbe)
    {
        // The path is set before the observer, so the watcher starts on the test's own file.
        OsNetworkSetResolvConfPath(iCtx, iPath.c_str());
        OsNetworkSetDnsChangedObserver(iCtx, CallbackProbe::Callback, &aProbe);
    }
    std::string iDir;
    std::string iPath;
};

TEST_F(OsDnsWatchTest, ReplacedFileReportedOncePerBurst)
{
    Write(iPath, "nameserver 192.0.2.1\n");
    CallbackProbe probe;
    Watch(probe);
    // Replaces closer together than the quiet time form one burst; a slow moment of this
    // thread between two of them may rightly split it.
    int bursts = 1;
    auto last = Clock::now();
    for (int i = 0; i < 5; i++) {
        Replace(iPath, "nameserver 192.0.2." + std::to_string(i + 2) + "\n");
        // The first replace has no gap before it. The time measured includes the replace itself,
        // so it slightly overstates the gap, and bursts is an upper limit on the reports rather
        // than an exact count.
        if (i > 0 && MsSince(last) >= kOsDnsQuietMs) {
            bursts++;
        }
        last = Clock::now();
    }
    ASSERT_TRUE(probe.WaitForCalls(1));
    // Three quiet periods leave time for a late, surplus report to arrive before the calls are
    // counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kOsDnsQuietMs));
    EXPECT_GE(probe.Calls(), 1);
    // Five quick replaces leave bursts at 1, so exactly one call is allowed. With one long pause
    // the limit becomes 2.
    EXPECT_LE(probe.Calls(), bursts);
    // A later change is a new burst.
    Write(iPath, "nameserver 192.0.2.9\n");
    EXPECT_TRUE(probe.WaitForCalls(2));
}

TEST_F(OsDnsWatchTest, OtherFilesInDirectoryAreIgnored)
{
    Write(iPath, "nameserver 192.0.2.1\n");
    CallbackProbe probe;
    Watch(probe);
    Write(iDir + "/etc/hosts", "127.0.0.1 localhost\n");
    // The name begins with that of the watched file, so this catches a comparison of only the
    // first characters.
    Replace(iDir + "/etc/resolv.conf.bak", "x\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(probe.Calls(), 0);
    // Created afresh after a delete still counts.
    ASSERT_EQ(unlink(iPath.c_str()), 0);
    EXPECT_TRUE(probe.WaitForCalls(1));
}

TEST_F(OsDnsWatchTest, SymlinkTargetChangesAndRepointingAreReported)
{
    const std::string target = iDir + "/run/stub-resolv.conf";
    const std::string target2 = iDir + "/run/other-resolv.conf";
    Write(target, "nameserver 192.0.2.1\n");
    Write(target2, "nameserver 192.0.2.2\n");
    ASSERT_EQ(symlink(target.c_str(), iPath.c_str()), 0);
    CallbackProbe probe;
    Watch(probe);

    // Only the directory that holds the target changes here; the link and its own directory stay
    // as they were, so the watcher has to follow the link to notice.
    Replace(target, "nameserver 192.0.2.3\n");
    ASSERT_TRUE(probe.WaitForCalls(1));

    // Re-point the link (ln -sf style: new link renamed over the old).
    const std::string tmpLink = iPath + ".new";
    ASSERT_EQ(symlink(target2.c_str(), tmpLink.c_str()), 0);
    ASSERT_EQ(rename(tmpLink.c_str(), iPath.c_str()), 0);
    ASSERT_TRUE(probe.WaitForCalls(2));

    // Now the new target is the one that matters.
    Replace(target2, "nameserver 192.0.2.4\n");
    ASSERT_TRUE(probe.WaitForCalls(3));
    // Lets any late report of the last change come in first, so that it is not mistaken for a
    // reaction to the old target.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    int calls = probe.Calls();
    Replace(target, "nameserver 192.0.2.5\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // The link no longer leads to the first target, so changing that file must not be reported.
    EXPECT_EQ(probe.Calls(), calls);
}

TEST_F(OsDnsWatchTest, DetachedObserverIsNotCalledAndDestroyStopsWatcher)
{
    Write(iPath, "nameserver 192.0.2.1\n");
    CallbackProbe probe;
    Watch(probe);
    // Detached before the file changes, so the replace below must not reach the probe.
    OsNetworkSetDnsChangedObserver(iCtx, nullptr, nullptr);
    Replace(iPath, "nameserver 192.0.2.2\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(probe.Calls(), 0);
    CallbackProbe again;
    // The path is not given again: the context still has the one set by Watch, and the new
    // observer must work with it.
    OsNetworkSetDnsChangedObserver(iCtx, CallbackProbe::Callback, &again);
    Replace(iPath, "nameserver 192.0.2.3\n");
    EXPECT_TRUE(again.WaitForCalls(1));
}

} // namespace
