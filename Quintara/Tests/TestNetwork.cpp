/*
 * Drives endpoints, TCP clients and servers, UDP sockets with their reader and writer adapters,
 * multicast and socket logging through real sockets, nearly all on loopback. TCP tests either
 * start a SocketTcpServer, whose session threads call Run for a connection, or use TcpPair, where
 * the test holds both ends itself. Blocking calls run on a helper thread and are ended by an
 * interrupt from the test's thread. Direct socket calls report failure as NetworkError or a more
 * specific network exception, while reader and writer calls raise ReaderError and WriterError. The
 * log text is shared by the tests and TakeLog empties it, so a test discards old text before the
 * step it checks.
 */
#include <Quintara/Network.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Printer.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/LogCapture.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Test;

namespace {

// Generous bounds: only a hang should ever reach them.
const uint32_t kConnectTimeoutMs = 10000;
// Limit for calls that should end at once. It lies well under the 60 second timeout of the
// interrupted connect test, so an interrupt that was ignored there would exceed it.
const auto kPromptly = std::chrono::seconds(20);

const uint32_t kLoopback = Addr(127, 0, 0, 1);

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Test::LogCaptureEnvironment);

// Turns log levels on for one test and back off at its end.
class AutoDebugLevel
{
public:
    // Remembers the settings found here, and throws away log text gathered so far so that the next
    // TakeLog starts with this test's lines.
    AutoDebugLevel(uint64_t aLevel, uint32_t aSeverity)
        : iLevel(Debug::Level())
        , iSeverity(Debug::Severity())
    {
        (void)TakeLog();
        Debug::SetLevel(aLevel);
        Debug::SetSeverity(aSeverity);
    }
    ~AutoDebugLevel()
    {
        Debug::SetLevel(iLevel);
        Debug::SetSeverity(iSeverity);
    }
private:
    uint64_t iLevel;
    uint32_t iSeverity;
};

// Counts reports of exceptions that escaped a library thread.
class CountingHook : public IUnhandledExceptionHook
{
public:
    // Registers itself for its lifetime. Tests declare it before the server, so it is still
    // registered while the server's destructor ends the session threads.
    CountingHook() { SetUnhandledExceptionHook(this); }
    ~CountingHook() override { SetUnhandledExceptionHook(nullptr); }
    void Report(Exception& /*aException*/) override { iReports++; }
    void Report(std::exception& /*aException*/) override { iReports++; }
    void Report(const char*, const char*, uint32_t) override { iReports++; }
    void ReportAssertion(const char*, uint32_t) override {}
    void ReportText(const char*) override {}
    // Atomic because a report can come from a session thread while the test reads the count.
    std::atomic<uint32_t> iReports{0};
};

// Hands out at most aChunk bytes per read, then empty views.
class ReaderChunks : public IReader
{
public:
    ReaderChunks(const std::string& aText, uint32_t aChunk) : iText(aText), iChunk(aChunk), iOffset(0) {}
    // Takes the smallest of what is left, what was asked for and the chunk size. iOffset cannot
    // pass the end, so the subtraction does not wrap, and at the end of the text the views are
    // empty.
    Brn Read(uint32_t aBytes) override
    {
        uint32_t bytes = static_cast<uint32_t>(iText.size()) - iOffset;
        bytes = std::min(bytes, std::min(aBytes, iChunk));
        Brn part(reinterpret_cast<const uint8_t*>(iText.data()) + iOffset, bytes);
        iOffset += bytes;
        return part;
    }
    void ReadFlush() override {}
    void ReadInterrupt() override {}
private:
    std::string iText;
    uint32_t iChunk;
    uint32_t iOffset;
};

// The count includes the descriptor the directory iterator itself holds. That one is present in
// each count, so it cancels out when two counts are compared.
size_t CountOpenDescriptors()
{
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
         ++it) {
        count++;
    }
    return count;
}

template <typename F>
std::chrono::steady_clock::duration TimeOf(F aFunction)
{
    const auto start = std::chrono::steady_clock::now();
    aFunction();
    return std::chrono::steady_clock::now() - start;
}

// Runs aBlocked on a thread of its own, calls aWake once it has had time to block, and
// says whether aBlocked ended by raising TError.
template <class TError, typename FBlocked, typename FWake>
bool RaisesWhenWoken(FBlocked aBlocked, FWake aWake)
{
    std::atomic<bool> raised{false};
    std::thread blocked([&] {
        // Only TError counts as success. A normal return leaves raised false, and another
        // exception type would leave the thread function and end the process.
        try {
            aBlocked();
        }
        catch (TError&) {
            raised = true;
        }
    });
    // The pause makes it likely, not certain, that the call is already blocked. Should the wake
    // come first, an interrupt that stays in force still makes the later call raise.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    aWake();
    // The thread must have ended before its result is read and before the objects it refers to go
    // out of scope.
    blocked.join();
    return raised;
}

// ---- Sessions used by the server tests ----

class SessionEcho : public SocketTcpSession
{
public:
    // Sends back whatever each read delivers until the peer closes or the write fails. Returning
    // ends this connection; the session can then serve another one.
    void Run() override
    {
        Bws<1024> buffer;
        for (;;) {
            // Read appends to the buffer, so without this reset earlier bytes would be echoed
            // again and the free space would run out.
            buffer.SetBytes(0);
            try {
                Read(buffer);
                Write(buffer);
            }
            catch (ReaderError&) {
                return;
            }
            catch (WriterError&) {
                return;
            }
        }
    }
};

// Closes every connection at once.
class SessionHangUp : public SocketTcpSession
{
public:
    void Run() override {}
};

// Raises NetworkError on the first connection, echoes the next ones.
class SessionFailsOnce : public SocketTcpSession
{
public:
    void Run() override
    {
        if (iRuns++ == 0) {
            // Leaves Run by exception; the session's thread must close this connection and still
            // accept the next one.
            THROW(NetworkError);
        }
        Bws<64> buffer;
        try {
            // One read and one write per connection, so a test's message has to be small enough to
            // arrive in a single piece.
            Read(buffer);
            Write(buffer);
        }
        catch (ReaderError&) {
        }
        catch (WriterError&) {
        }
    }
    // Counts across connections, since the same session object serves one after the other.
    std::atomic<uint32_t> iRuns{0};
};

// Reports the client endpoint of each connection back to the client.
class SessionTellsClient : public SocketTcpSession
{
public:
    // Writes the text and returns, which closes the connection. The client can therefore read
    // until it gets an empty receive.
    void Run() override
    {
        Endpoint::EndpointBuf text;
        ClientEndpoint().AppendEndpoint(text);
        try {
            Write(text);
        }
        catch (WriterError&) {
        }
    }
};

// Expects a client that is not open, because opening twice asserts.
void Connect(SocketTcpClient& aClient, uint32_t aPort)
{
    aClient.Open(*gTestEnv);
    aClient.Connect(Endpoint(aPort, kLoopback), kConnectTimeoutMs);
}

// Works with a peer that echoes. The exact receive collects as many bytes as were sent, however
// the reply is split, and raises NetworkError if the peer closes before that.
std::string Exchange(SocketTcpClient& aClient, const std::string& aText)
{
    Brn text(aText.c_str());
    aClient.Write(text);
    Bwh reply(static_cast<uint32_t>(aText.size()));
    aClient.Receive(reply, text.Bytes());
    return Str(reply);
}

// A connected pair on loopback without a session thread: the accepted side is a bare SocketTcp.
class AcceptedSocket : public SocketTcp
{
public:
    explicit AcceptedSocket(THandle aHandle) { SetHandle(aHandle); }
};

// A socket that is created but neither bound nor connected. It serves to occupy a port that others
// must not get.
class BareSocket : public Socket
{
public:
    explicit BareSocket(ESocketType aType) { SetHandle(SocketCreate(*gTestEnv, aType)); }
};

class ListeningSocket : public SocketTcp
{
public:
    ListeningSocket(uint32_t aSlots)
    {
        SetHandle(SocketCreate(*gTestEnv, eSocketTypeStream));
        // Port 0 lets the system choose, so the real number can be read only after the bind.
        // Listening comes last because it needs the bound address.
        Bind(Endpoint(0, kLoopback));
        GetPort(iPort);
        Listen(aSlots);
    }
    uint32_t iPort = 0;
};

// A loopback port with nothing listening, kept bound (without address reuse) so that no test
// running beside this one can start listening on it: connecting is refused.
class ClosedPort
{
public:
    ClosedPort()
        : iHolder(eSocketTypeStream)
    {
        // Binding reserves the port, and since Listen is never called the system refuses
        // connections to it.
        iHolder.Bind(Endpoint(0, kLoopback));
        iHolder.GetPort(iPort);
    }
    uint32_t Port() const { return iPort; }
private:
    BareSocket iHolder;
    uint32_t iPort = 0;
};

// The test drives both ends itself, so it decides when data is sent and when a side closes, with
// no session thread in between.
struct TcpPair
{
    TcpPair()
        : iListener(4)
    {
        iClient.Open(*gTestEnv);
        // The system completes the connection as soon as it is in the listen queue, so one thread
        // can connect first and accept afterwards.
        iClient.Connect(Endpoint(iListener.iPort, kLoopback), kConnectTimeoutMs);
        Endpoint peer;
        iServer.reset(new AcceptedSocket(iListener.Accept(peer)));
    }
    ListeningSocket iListener;
    SocketTcpClient iClient;
    // A pointer, since this socket can be built only from the handle that Accept returns.
    std::unique_ptr<AcceptedSocket> iServer;
};

} // namespace

// ---- Endpoint ----

TEST(Endpoint, DefaultIsZero)
{
    Endpoint endpoint;
    EXPECT_EQ(0u, endpoint.Address());
    EXPECT_EQ(0u, endpoint.Port());
}

// The octets come out in the order they are written, 127 first, whatever the byte order of the
// host.
TEST(Endpoint, HostNameOfDottedQuadKeepsMemoryOrder)
{
    Endpoint endpoint(80, Brn("127.0.0.1"));
    uint8_t octets[4];
    endpoint.GetAddressOctets(octets);
    EXPECT_EQ(127, octets[0]);
    EXPECT_EQ(0, octets[1]);
    EXPECT_EQ(0, octets[2]);
    EXPECT_EQ(1, octets[3]);
    EXPECT_EQ(80u, endpoint.Port());

    Endpoint::AddressBuf address;
    EXPECT_STREQ("127.0.0.1", endpoint.AppendAddress(address));
    Endpoint::EndpointBuf text;
    EXPECT_STREQ("127.0.0.1:80", endpoint.AppendEndpoint(text));
}

TEST(Endpoint, Printing)
{
    struct Case
    {
        const char* label;
        uint32_t address;
        uint32_t port;
        const char* addressText;
        const char* endpointText;
    };
    // The "widest" case gives the longest texts there are: 15 characters for an address and 21
    // with the port.
    const Case cases[] = {
        {"zero", Addr(0, 0, 0, 0), 0, "0.0.0.0", "0.0.0.0:0"},
        {"widest", Addr(255, 255, 255, 255), 65535, "255.255.255.255", "255.255.255.255:65535"},
        {"no leading zeros", Addr(10, 0, 7, 100), 1900, "10.0.7.100", "10.0.7.100:1900"},
        {"multicast", Addr(239, 255, 255, 250), 1900, "239.255.255.250", "239.255.255.250:1900"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Endpoint endpoint(c.port, c.address);
        Endpoint::AddressBuf address;
        EXPECT_STREQ(c.addressText, endpoint.AppendAddress(address));
        EXPECT_EQ(strlen(c.addressText), address.Bytes());
        Endpoint::EndpointBuf text;
        EXPECT_STREQ(c.endpointText, endpoint.AppendEndpoint(text));
        EXPECT_EQ(strlen(c.endpointText), text.Bytes());
        // The static overload appends behind text already in the buffer and returns the whole of
        // it.
        Bws<64> prefixed("addr=");
        EXPECT_STREQ((std::string("addr=") + c.addressText).c_str(), Endpoint::AppendAddress(prefixed, c.address));
    }
}

TEST(Endpoint, PrintingAssertsWithoutRoom)
{
    Endpoint endpoint(80, kLoopback);
    Bws<Endpoint::kMaxAddressBytes - 1> small;
    EXPECT_THROW(endpoint.AppendAddress(small), AssertionFailed);
    // One byte more than the maximum with one byte used leaves exactly the room required, so this
    // passes. The endpoint case below is one byte short.
    Bws<Endpoint::kMaxAddressBytes + 1> used("x");
    EXPECT_STREQ("x127.0.0.1", endpoint.AppendAddress(used));
    Bws<Endpoint::kMaxEndpointBytes> almost("x");
    EXPECT_THROW(endpoint.AppendEndpoint(almost), AssertionFailed);
}

TEST(Endpoint, SettersAndEquality)
{
    Endpoint a(1234, Addr(192, 168, 1, 2));
    Endpoint b;
    EXPECT_FALSE(a.Equals(b));
    b.SetAddress(Addr(192, 168, 1, 2));
    // The addresses match now, but port 1234 against 0 still makes them unequal.
    EXPECT_FALSE(a.Equals(b));
    b.SetPort(a);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(Addr(192, 168, 1, 2), b.Address());
    Endpoint c(5, Addr(1, 2, 3, 4));
    c.Replace(a);
    EXPECT_TRUE(c == a);
    c.SetPort(1235);
    EXPECT_TRUE(c != a);
}

// Relies on the machine resolving localhost to 127.0.0.1. SetAddress both stores the address and
// returns it.
TEST(Endpoint, ResolvesLocalhost)
{
    Endpoint endpoint(8080, Brn("localhost"));
    EXPECT_EQ(kLoopback, endpoint.Address());
    Endpoint other;
    EXPECT_EQ(kLoopback, other.SetAddress(Brn("localhost")));
    EXPECT_EQ(kLoopback, other.Address());
}

TEST(Endpoint, UnresolvableNameRaisesNetworkError)
{
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails with or
    // without a network.
    EXPECT_THROW(Endpoint(80, Brn("no-such-host.invalid")), NetworkError);
    Endpoint endpoint(80, kLoopback);
    EXPECT_THROW(endpoint.SetAddress(Brn("no-such-host.invalid")), NetworkError);
}

TEST(Endpoint, ExternaliseWritesAddressBytesThenPortBigEndian)
{
    // The six bytes are 10, 20, 30, 40 as 0a 14 1e 28, then port 0x1234 as 12 34. The text is
    // built with an explicit length because it is binary data.
    Endpoint endpoint(0x1234, Addr(10, 20, 30, 40));
    StringWriter writer;
    endpoint.Externalise(writer);
    EXPECT_EQ(std::string("\x0a\x14\x1e\x28\x12\x34", 6), writer.iText);

    ReaderChunks reader(writer.iText, 1); // one byte per read: exercises reassembly
    Endpoint copy;
    copy.Internalise(reader);
    EXPECT_TRUE(copy.Equals(endpoint));
}

TEST(Endpoint, InternaliseOfTruncatedInputRaisesReaderError)
{
    // Each proper prefix must fail, including length 4, a complete address without a port, and
    // length 5, which has half the port. The reader then gives an empty view, which means the end.
    for (size_t length = 0; length < 6; length++) {
        SCOPED_TRACE(length);
        ReaderChunks reader(std::string("\x0a\x14\x1e\x28\x12\x34", length), 6);
        Endpoint endpoint;
        EXPECT_THROW(endpoint.Internalise(reader), ReaderError);
    }
}

// ---- TCP ----

TEST(SocketTcp, ClientAndSessionExchangeData)
{
    SocketTcpServer server(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes);
    EXPECT_NE(0u, server.Port());
    EXPECT_EQ(kLoopback, server.Interface());
    // The server takes over the session and deletes it, so the test keeps no pointer to release.
    server.Add("EchoSession", new SessionEcho());

    SocketTcpClient client;
    Connect(client, server.Port());
    EXPECT_EQ("hello", Exchange(client, "hello"));
    EXPECT_EQ("again", Exchange(client, "again"));
    client.Close();
}

TEST(SocketTcp, EachSessionThreadServesItsOwnConnection)
{
    SocketTcpServer server(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes);
    for (int i = 0; i < 3; i++) {
        // The third argument is an offset to the server's priority of 50, so the sessions run at
        // 49, 50 and 51.
        server.Add("EchoSession", new SessionEcho(), i - 1);
    }
    SocketTcpClient clients[3];
    for (auto& client : clients) {
        Connect(client, server.Port());
    }
    // All three are open at once, so three threads serve them.
    for (int i = 2; i >= 0; i--) {
        // The client that connected last talks first. A server that finished one connection before
        // taking the next would hang here.
        const std::string text = "client" + std::to_string(i);
        EXPECT_EQ(text, Exchange(clients[i], text));
    }
}

TEST(SocketTcp, SessionKnowsClientEndpoint)
{
    SocketTcpServer server(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes);
    server.Add("TellSession", new SessionTellsClient());
    SocketTcpClient client;
    Connect(client, server.Port());
    Bws<64> reply;
    Bws<64> all;
    // TCP may deliver the text in several pieces, so they are joined until an empty receive
    // reports the close. The bound keeps a faulty peer from looping forever.
    for (int i = 0; i < 100; i++) {
        reply.SetBytes(0);
        client.Receive(reply);
        if (reply.Bytes() == 0) {
            break;
        }
        all.Append(reply);
    }
    const std::string text = Str(all);
    EXPECT_EQ(0u, text.find("127.0.0.1:")) << text;
    // An endpoint whose port was not filled in would print as 0.
    EXPECT_NE("127.0.0.1:0", text);
}

TEST(SocketTcp, NetworkErrorFromRunEndsOnlyThatConnection)
{
    // Declared before the server so that it is destroyed after the session thread has ended.
    CountingHook hook;
    SocketTcpServer server(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes);
    SessionFailsOnce* session = new SessionFailsOnce();
    server.Add("FailSession", session);
    {
        SocketTcpClient first;
        Connect(first, server.Port());
        Bws<16> buffer;
        first.Receive(buffer); // the session closed it
        EXPECT_EQ(0u, buffer.Bytes());
    }
    SocketTcpClient second;
    Connect(second, server.Port());
    // The server has just this one session, so the reply proves that the same thread went on to
    // accept after the error.
    EXPECT_EQ("ok", Exchange(second, "ok"));
    EXPECT_EQ(0u, hook.iReports.load());
}

// The two layers treat a closed peer differently: Receive returns with no bytes, Read raises
// ReaderError.
TEST(SocketTcp, PeerCloseIsEmptyReceiveButReaderError)
{
    TcpPair pair;
    pair.iServer->Close();
    Bws<16> buffer;
    pair.iClient.Receive(buffer);
    EXPECT_EQ(0u, buffer.Bytes());
    EXPECT_THROW(pair.iClient.Read(buffer), ReaderError);
}

TEST(SocketTcp, ReadAppendsIntoFreeSpace)
{
    TcpPair pair;
    pair.iServer->Write(Brn("cd"));
    Bws<8> buffer("ab");
    pair.iClient.Read(buffer);
    EXPECT_EQ("abcd", Str(buffer));
}

// Two of the six bytes are used, so the first read takes "0123". What does not fit stays in the
// stream and comes with the next read.
TEST(SocketTcp, ReadFillsNoMoreThanTheFreeSpace)
{
    TcpPair pair;
    pair.iServer->Write(Brn("0123456789"));
    Bws<6> buffer("ab");
    pair.iClient.Read(buffer);
    EXPECT_EQ("ab0123", Str(buffer));
    buffer.SetBytes(0);
    pair.iClient.Read(buffer);
    EXPECT_EQ("456789", Str(buffer));
}

TEST(SocketTcp, ReceiveExactAsksOnlyForMissingBytes)
{
    TcpPair pair;
    pair.iServer->Write(Brn("HELLOWORLD!"));
    Bws<32> buffer;
    pair.iClient.Receive(buffer, 5);
    EXPECT_EQ("HELLO", Str(buffer));
    // An exact receive starts from an empty buffer, replacing "HELLO", and leaves the sixth byte
    // onwards in the socket.
    pair.iClient.Receive(buffer, 5);
    EXPECT_EQ("WORLD", Str(buffer));
    buffer.SetBytes(0);
    // Without a count the call takes what is there, which is the one byte the exact receives left
    // behind.
    pair.iClient.Socket::Receive(buffer);
    EXPECT_EQ("!", Str(buffer));
}

TEST(SocketTcp, ReceiveExactAcrossSeveralSends)
{
    TcpPair pair;
    std::thread writer([&pair] {
        const char* parts[] = {"ab", "c", "def", "gh"};
        for (const char* part : parts) {
            pair.iServer->Write(Brn(part));
            // The gaps make the parts likely to arrive separately, so the receive has to go on
            // until 2 + 1 + 3 + 2 = 8 bytes are in.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    Bws<8> buffer;
    pair.iClient.Receive(buffer, 8);
    writer.join();
    EXPECT_EQ("abcdefgh", Str(buffer));
}

TEST(SocketTcp, ReceiveExactFailsWhenPeerClosesEarly)
{
    TcpPair pair;
    pair.iServer->Write(Brn("abc"));
    pair.iServer->Close();
    Bws<8> buffer;
    // Three of eight bytes followed by a close is an error, not a short result.
    EXPECT_THROW(pair.iClient.Receive(buffer, 8), NetworkError);
}

TEST(SocketTcp, ReceiveExactLargerThanBufferAsserts)
{
    TcpPair pair;
    Bws<4> buffer;
    // No data was sent, so the check must come before the wait; otherwise this call would block.
    EXPECT_THROW(pair.iClient.Receive(buffer, 5), AssertionFailed);
}

TEST(SocketTcp, WriteToVanishedPeerIsWriterError)
{
    TcpPair pair;
    pair.iServer->Close();
    std::vector<uint8_t> block(64 * 1024, 'x');
    Brn bytes(block.data(), static_cast<uint32_t>(block.size()));
    bool failed = false;
    // The first writes can succeed, because they merely fill the local send buffer. The failure
    // shows once the peer's reset has come back, so the loop tries up to 1000 blocks.
    for (int i = 0; i < 1000 && !failed; i++) {
        try {
            pair.iClient.Write(bytes);
        }
        catch (WriterError&) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
}

// A TCP stream accepts a single byte directly, unlike UdpWriter, which asserts on it.
TEST(SocketTcp, OneByteWrite)
{
    TcpPair pair;
    pair.iClient.Write(static_cast<uint8_t>('z'));
    pair.iClient.WriteFlush();
    Bws<4> buffer;
    pair.iServer->Receive(buffer, 1);
    EXPECT_EQ("z", Str(buffer));
}

TEST(SocketTcp, ConnectToClosedPortIsNetworkError)
{
    const ClosedPort closed;
    SocketTcpClient client;
    client.Open(*gTestEnv);
    EXPECT_THROW(client.Connect(Endpoint(closed.Port(), kLoopback), kConnectTimeoutMs), NetworkError);
}

TEST(SocketTcp, OpenTwiceAsserts)
{
    SocketTcpClient client;
    client.Open(*gTestEnv);
    EXPECT_THROW(client.Open(*gTestEnv), AssertionFailed);
}

TEST(SocketTcp, CloseTwiceDoesNothingAndClosedSocketRaises)
{
    SocketTcpClient client;
    // Closing a client that was never opened is allowed and does not prevent the Open that
    // follows.
    client.Close();
    client.Open(*gTestEnv);
    client.Close();
    client.Close();
    Bws<4> buffer;
    // Without a handle, the direct calls raise NetworkError and the reader and writer calls raise
    // their own exception types.
    EXPECT_THROW(client.Socket::Receive(buffer), NetworkError);
    EXPECT_THROW(client.Send(Brn("x")), NetworkError);
    EXPECT_THROW(client.Read(buffer), ReaderError);
    EXPECT_THROW(client.Write(Brn("x")), WriterError);
    EXPECT_THROW(client.Connect(Endpoint(80, kLoopback), 10), NetworkError);
    client.Interrupt(true); // no handle: nothing to do
    EXPECT_FALSE(client.Interrupted());
}

// Two TCP servers cannot share a port, and the failure has a type of its own so that callers can
// tell it from other network errors.
TEST(SocketTcp, BindToTakenPortIsAddressInUse)
{
    SocketTcpServer server(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes);
    EXPECT_THROW(SocketTcpServer(*gTestEnv, "TSR2", server.Port(), kLoopback, 50, Thread::kDefaultStackBytes),
                 NetworkAddressInUse);
}

TEST(SocketTcp, OptionSetters)
{
    TcpPair pair;
    pair.iClient.SetSendBufBytes(64 * 1024);
    pair.iClient.SetRecvBufBytes(64 * 1024);
    // The byte is written before the read, so this timeout does not run out; the test checks that
    // data still flows with the options set.
    pair.iClient.SetRecvTimeout(5000);
    pair.iServer->Write(Brn("q"));
    Bws<4> buffer;
    pair.iClient.Read(buffer);
    EXPECT_EQ("q", Str(buffer));
}

TEST(SocketTcp, ReceiveTimeoutRaisesNetworkError)
{
    TcpPair pair;
    pair.iClient.SetRecvTimeout(20);
    Bws<4> buffer;
    EXPECT_THROW(pair.iClient.Socket::Receive(buffer), NetworkError);
    pair.iClient.SetRecvTimeout(0);
    // A timeout does not end the connection: the next receive gets the byte as usual.
    pair.iServer->Write(Brn("k"));
    pair.iClient.Socket::Receive(buffer);
    EXPECT_EQ("k", Str(buffer));
}

// ---- Interrupts ----

TEST(SocketInterrupt, BlockedReceiveRaisesPromptly)
{
    TcpPair pair;
    std::atomic<bool> raised{false};
    std::thread reader([&] {
        Bws<16> buffer;
        try {
            pair.iClient.Socket::Receive(buffer);
        }
        catch (NetworkError&) {
            raised = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Times the interrupt and the join together, so the result is how long the blocked thread took
    // to come back.
    const auto took = TimeOf([&] {
        pair.iClient.Interrupt(true);
        reader.join();
    });
    EXPECT_TRUE(raised);
    EXPECT_LT(took, kPromptly);
    EXPECT_TRUE(pair.iClient.Interrupted());
}

// The interrupt wins even though data is waiting, and it holds for receiving, reading and writing
// alike. The waiting bytes are not consumed, so they are read in full after it is cleared.
TEST(SocketInterrupt, StaysInForceUntilCleared)
{
    TcpPair pair;
    pair.iServer->Write(Brn("data"));
    pair.iClient.Interrupt(true);
    Bws<16> buffer;
    EXPECT_THROW(pair.iClient.Socket::Receive(buffer), NetworkError);
    EXPECT_THROW(pair.iClient.Read(buffer), ReaderError);
    EXPECT_THROW(pair.iClient.Write(Brn("x")), WriterError);
    pair.iClient.Interrupt(false);
    EXPECT_FALSE(pair.iClient.Interrupted());
    pair.iClient.Receive(buffer, 4);
    EXPECT_EQ("data", Str(buffer));
}

TEST(SocketInterrupt, CloseClearsInterrupt)
{
    SocketTcpClient client;
    client.Open(*gTestEnv);
    client.Interrupt(true);
    EXPECT_TRUE(client.Interrupted());
    // Close drops the interrupt along with the handle, so it does not carry over to a later Open.
    client.Close();
    EXPECT_FALSE(client.Interrupted());
}

TEST(SocketInterrupt, ReadInterruptWakesBlockedRead)
{
    TcpPair pair;
    EXPECT_TRUE(RaisesWhenWoken<ReaderError>(
        [&] {
            Bws<16> buffer;
            pair.iClient.Read(buffer);
        },
        [&] { pair.iClient.ReadInterrupt(); }));
}

TEST(SocketInterrupt, BlockedAcceptRaisesPromptly)
{
    ListeningSocket listener(4);
    EXPECT_TRUE(RaisesWhenWoken<NetworkError>(
        [&] {
            Endpoint client;
            (void)listener.Accept(client);
        },
        [&] { listener.Interrupt(true); }));
}

// A listener that never accepts, with its queue full, leaves further connects hanging.
class FullListener
{
public:
    // Even with a queue length of 0, Linux admits a connection. Clients are therefore added until
    // one runs into its 500 ms timeout, which shows that the queue is full.
    FullListener()
        : iListener(0)
    {
        for (auto& client : iQueued) {
            client.Open(*gTestEnv);
            try {
                client.Connect(Endpoint(iListener.iPort, kLoopback), 500);
            }
            catch (NetworkTimeout&) {
                break; // already full
            }
        }
    }
    uint32_t Port() const { return iListener.iPort; }
private:
    ListeningSocket iListener;
    // Kept as members so that the queued connections stay open and go on filling the queue for the
    // whole test.
    SocketTcpClient iQueued[4];
};

TEST(SocketInterrupt, ConnectTimesOutAsNetworkTimeout)
{
    FullListener full;
    SocketTcpClient client;
    client.Open(*gTestEnv);
    EXPECT_THROW(client.Connect(Endpoint(full.Port(), kLoopback), 100), NetworkTimeout);
}

TEST(SocketInterrupt, InterruptedConnectIsNetworkTimeout)
{
    FullListener full;
    SocketTcpClient client;
    client.Open(*gTestEnv);
    std::atomic<bool> timedOut{false};
    std::thread connector([&] {
        try {
            // The timeout of 60 seconds is far above the limit checked below, so an early
            // NetworkTimeout can come only from the interrupt.
            client.Connect(Endpoint(full.Port(), kLoopback), 60000);
        }
        catch (NetworkTimeout&) {
            timedOut = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto took = TimeOf([&] {
        client.Interrupt(true);
        connector.join();
    });
    EXPECT_TRUE(timedOut);
    EXPECT_LT(took, kPromptly);
}

// The listener has room and the connect would succeed, so the exception shows that an interrupt
// set beforehand is respected.
TEST(SocketInterrupt, InterruptBeforeConnectIsNetworkTimeout)
{
    ListeningSocket listener(4);
    SocketTcpClient client;
    client.Open(*gTestEnv);
    client.Interrupt(true);
    EXPECT_THROW(client.Connect(Endpoint(listener.iPort, kLoopback), kConnectTimeoutMs), NetworkTimeout);
}

// ---- Server lifetime ----

TEST(SocketTcpServer, DestructionEndsSessionsInAcceptAndInRead)
{
    CountingHook hook;
    std::unique_ptr<SocketTcpServer> server(
        new SocketTcpServer(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes));
    for (int i = 0; i < 4; i++) {
        server->Add("EchoSession", new SessionEcho());
    }
    SocketTcpClient clients[2]; // two sessions block in a read, two in accept
    for (auto& client : clients) {
        Connect(client, server->Port());
        // The echo proves that a session is inside Run for this client, and not merely that the
        // system queued the connection.
        EXPECT_EQ("up", Exchange(client, "up"));
    }
    // The destructor has to wake both kinds of waiting session and wait for their threads; one
    // that stayed blocked would hold it up.
    const auto took = TimeOf([&] { server.reset(); });
    EXPECT_LT(took, kPromptly);
    for (auto& client : clients) {
        Bws<8> buffer;
        client.Socket::Receive(buffer);
        EXPECT_EQ(0u, buffer.Bytes()); // the session closed its connection
    }
    EXPECT_EQ(0u, hook.iReports.load());
}

TEST(SocketTcpServer, DestructionWithoutSessions)
{
    SocketTcpServer server(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes);
    EXPECT_FALSE(server.Terminating());
}

// Connections that arrive while the server goes away reach a terminating server's Open;
// its NetworkError must end the session quietly.
TEST(SocketTcpServer, OpenOnTerminatingServerIsNotUnhandled)
{
    CountingHook hook;
    for (int round = 0; round < 20; round++) {
        std::unique_ptr<SocketTcpServer> server(
            new SocketTcpServer(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes));
        for (int i = 0; i < 3; i++) {
            server->Add("HangUpSession", new SessionHangUp());
        }
        // Copied because the client thread goes on using the port after the server is gone.
        const uint32_t port = server->Port();
        std::atomic<bool> stop{false};
        std::thread clients([&] {
            for (int i = 0; i < 200 && !stop; i++) {
                SocketTcpClient client;
                try {
                    client.Open(*gTestEnv);
                    // Once the server has gone, refused connections are expected, so the exception
                    // is ignored and the loop continues until stop is set.
                    client.Connect(Endpoint(port, kLoopback), 1000);
                }
                catch (Exception&) {
                }
            }
        });
        // The delay runs from 0 to 4 ms, so the rounds destroy the server at different moments of
        // the connecting loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        server.reset();
        stop = true;
        clients.join();
    }
    EXPECT_EQ(0u, hook.iReports.load());
}

namespace {

// The number the next new descriptor gets.
int LowestFreeDescriptor()
{
    // POSIX gives a new descriptor the lowest unused number. Closing it at once frees that number
    // again, so it is the next to be handed out; a failed open returns -1.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)close(fd);
    }
    return fd;
}

// Polls the shared log text without removing it, and gives up with false after kPromptly.
bool WaitForLog(const std::string& aText)
{
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            // Held in an inner block so that it is released before the sleep and the logging
            // threads can append.
            std::lock_guard<std::mutex> _(gLogLock);
            if (gLogText.find(aText) != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

// With no descriptor left for an accepted connection, the session pauses and accepts again;
// destroying the server cuts that pause short.
TEST(SocketTcpServer, DestructionCutsTheRetryPauseOfAFailedAccept)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own while checking";
#endif
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    const uint32_t kRounds = 8;
    const uint32_t kRetryPauseMs = 500;
    std::chrono::steady_clock::duration total{};
    for (uint32_t round = 0; round < kRounds; round++) {
        std::unique_ptr<SocketTcpServer> server(
            new SocketTcpServer(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes));
        server->Add("StarvedSession", new SessionHangUp());
        SocketTcpClient client;
        // Opened before the limit is lowered, because the client's own descriptor could not be
        // created afterwards.
        client.Open(*gTestEnv);
        struct rlimit low = saved;
        // A process may use descriptor numbers below the limit. If 12 is the next free one, a
        // limit of 12 lets no new one in while those already open keep working, so accept fails.
        low.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor());
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
        (void)TakeLog();
        // Connecting needs no new descriptor here and completes in the listen queue, which is what
        // wakes the session's accept.
        client.Connect(Endpoint(server->Port(), kLoopback), kConnectTimeoutMs);
        // The old log text was discarded just before, so a match belongs to this round.
        const bool paused = WaitForLog("transient failure from accept");
        total += TimeOf([&] { server.reset(); });
        // Restored before paused is asserted, so that a failure there does not leave the process
        // with the low limit.
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
        ASSERT_TRUE(paused);
    }
    // Each destruction came just after a pause began: waiting the pauses out would take
    // nearly kRounds * kRetryPauseMs.
    EXPECT_LT(total, std::chrono::milliseconds(kRounds * kRetryPauseMs / 2));
}

namespace {

// Counts its live instances, to show when the server deletes its sessions.
std::atomic<int> gAliveSessions{0};

// Constructor and destructor keep the count, so the tests see a deletion without holding a pointer
// to the session.
class CountedSession : public SessionHangUp
{
public:
    CountedSession() { gAliveSessions++; }
    ~CountedSession() override { gAliveSessions--; }
};

} // namespace

TEST(SocketTcpServer, SessionsAreDeletedWithTheServer)
{
    {
        SocketTcpServer server(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes);
        server.Add("Counted", new CountedSession());
        server.Add("Counted", new CountedSession());
        EXPECT_EQ(2, gAliveSessions.load());
    }
    EXPECT_EQ(0, gAliveSessions.load());
}

TEST(SocketTcpServer, AddWithInvalidPriorityDeletesSession)
{
    SocketTcpServer server(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes);
    // Add owns the session from the call on, even when it throws, so the caller must not delete
    // it. Here 50 + 100 is out of range.
    EXPECT_ANY_THROW(server.Add("Counted", new CountedSession(), 100)); // priority 150
    EXPECT_EQ(0, gAliveSessions.load());
    // The failed Add leaves the server able to take another session.
    server.Add("Counted", new CountedSession());
    EXPECT_EQ(1, gAliveSessions.load());
}

// ---- UDP ----

TEST(SocketUdp, PortZeroPicksAFreePort)
{
    SocketUdp any(*gTestEnv);
    EXPECT_NE(0u, any.Port());
    SocketUdp local(*gTestEnv, 0, kLoopback);
    EXPECT_NE(0u, local.Port());
}

TEST(SocketUdp, TwoSocketsShareAPort)
{
    SocketUdp first(*gTestEnv, 0, kLoopback);
    // Binding again to the number the system picked turns it into a fixed port, which makes it
    // shareable for the sockets that follow.
    first.ReBind(first.Port(), kLoopback); // only fixed ports are shared
    SocketUdp second(*gTestEnv, first.Port(), kLoopback);
    EXPECT_EQ(first.Port(), second.Port());
    SocketUdp third(*gTestEnv, first.Port());
    EXPECT_EQ(first.Port(), third.Port());
}

TEST(SocketUdp, DatagramCarriesDataAndSender)
{
    SocketUdp receiver(*gTestEnv, 0, kLoopback);
    SocketUdp sender(*gTestEnv, 0, kLoopback);
    sender.Send(Brn("ping"), Endpoint(receiver.Port(), kLoopback));
    Bws<64> buffer;
    // Receive fills the buffer and returns the sender's endpoint, whose port must be the one the
    // sending socket was given.
    Endpoint from = receiver.Receive(buffer);
    EXPECT_EQ("ping", Str(buffer));
    EXPECT_EQ(kLoopback, from.Address());
    EXPECT_EQ(sender.Port(), from.Port());
}

TEST(SocketUdp, ReBindMovesToANewSocket)
{
    SocketUdp socket(*gTestEnv, 0, kLoopback);
    SocketUdp other(*gTestEnv, 0, kLoopback);
    other.ReBind(other.Port(), kLoopback); // a fixed port: shared from now on
    socket.ReBind(other.Port(), kLoopback);
    EXPECT_EQ(other.Port(), socket.Port()); // address reuse lets it share the port
    // Going back to port 0 asks for a port of its own, so the datagram sent below cannot end up at
    // the socket that shared the old one.
    socket.ReBind(0, kLoopback);
    EXPECT_NE(0u, socket.Port());
    EXPECT_NE(other.Port(), socket.Port());
    SocketUdp sender(*gTestEnv, 0, kLoopback);
    sender.Send(Brn("rebound"), Endpoint(socket.Port(), kLoopback));
    Bws<64> buffer;
    (void)socket.Receive(buffer);
    EXPECT_EQ("rebound", Str(buffer));
}

// Regression: with address reuse on for every datagram socket, Linux handed sockets
// bound to port 0 ports that others already had, and unicast replies (search responses)
// reached the wrong socket.
TEST(SocketUdp, SystemPickedPortsAreNeverShared)
{
    std::vector<std::unique_ptr<SocketUdp>> sockets;
    std::set<uint32_t> ports;
    for (int i = 0; i < 200; i++) {
        // The sockets stay open in the vector, so a repeated number means a port shared by two
        // live sockets.
        sockets.emplace_back(new SocketUdp(*gTestEnv, 0, kLoopback));
        EXPECT_TRUE(ports.insert(sockets.back()->Port()).second) << sockets.back()->Port();
    }
}

TEST(SocketUdp, ReceiveFromInterruptedRaisesPromptly)
{
    SocketUdp socket(*gTestEnv, 0, kLoopback);
    EXPECT_TRUE(RaisesWhenWoken<NetworkError>(
        [&] {
            Bws<64> buffer;
            (void)socket.Receive(buffer);
        },
        [&] { socket.Interrupt(true); }));
}

TEST(SocketUdp, SendToUnreachablePortKeepsReceiving)
{
    // An ICMP port-unreachable for an earlier datagram must not end a later receive.
    SocketUdp socket(*gTestEnv, 0, kLoopback);
    uint32_t closedPort;
    {
        // The block closes this socket, which leaves a port number that no longer has a receiver.
        SocketUdp gone(*gTestEnv, 0, kLoopback);
        closedPort = gone.Port();
    }
    socket.Send(Brn("void"), Endpoint(closedPort, kLoopback));
    SocketUdp sender(*gTestEnv, 0, kLoopback);
    sender.Send(Brn("real"), Endpoint(socket.Port(), kLoopback));
    Bws<64> buffer;
    (void)socket.Receive(buffer);
    EXPECT_EQ("real", Str(buffer));
}

// After one datagram the reader reports the end with ReaderError until ReadFlush allows the next.
// "two" waits in the socket in the meantime and is not lost.
TEST(UdpReader, OneDatagramPerReadyPeriod)
{
    SocketUdp socket(*gTestEnv, 0, kLoopback);
    SocketUdp sender(*gTestEnv, 0, kLoopback);
    UdpReader reader(socket);
    sender.Send(Brn("one"), Endpoint(socket.Port(), kLoopback));
    sender.Send(Brn("two"), Endpoint(socket.Port(), kLoopback));
    Bws<64> buffer("<");
    reader.Read(buffer);
    EXPECT_EQ("<one", Str(buffer)); // appended into the free space
    EXPECT_EQ(sender.Port(), reader.Sender().Port());
    EXPECT_THROW(reader.Read(buffer), ReaderError);
    reader.ReadFlush();
    buffer.SetBytes(0);
    reader.Read(buffer);
    EXPECT_EQ("two", Str(buffer));
}

TEST(UdpReader, LongDatagramIsCutToTheFreeSpace)
{
    SocketUdp socket(*gTestEnv, 0, kLoopback);
    SocketUdp sender(*gTestEnv, 0, kLoopback);
    UdpReader reader(socket);
    sender.Send(Brn("0123456789"), Endpoint(socket.Port(), kLoopback));
    Bws<6> buffer("ab");
    reader.Read(buffer);
    // Four bytes were free. Unlike a TCP stream, a datagram socket does not keep the cut-off rest
    // for a later read.
    EXPECT_EQ("ab0123", Str(buffer));
}

TEST(UdpReader, UnderBufferedReaderOneMessageAtATime)
{
    SocketUdp socket(*gTestEnv, 0, kLoopback);
    SocketUdp sender(*gTestEnv, 0, kLoopback);
    UdpReader source(socket);
    Srs<64> reader(source);
    sender.Send(Brn("first"), Endpoint(socket.Port(), kLoopback));
    sender.Send(Brn("second"), Endpoint(socket.Port(), kLoopback));
    // Asks for 64 bytes but gets the five of the first datagram: a message ends the read, and the
    // flush opens the way to the next one.
    EXPECT_EQ("first", Str(reader.Read(64)));
    reader.ReadFlush();
    EXPECT_EQ("second", Str(reader.Read(64)));
}

// A reader may exist without a socket. Reading then asserts, both before Open and after Close,
// whereas interrupting and flushing are allowed.
TEST(UdpReader, WithoutSocketAssertsAndLateBindingWorks)
{
    UdpReader reader;
    Bws<16> buffer;
    EXPECT_THROW(reader.Read(buffer), AssertionFailed);
    reader.ReadInterrupt(); // nothing to interrupt

    SocketUdp socket(*gTestEnv, 0, kLoopback);
    reader.Open(socket);
    SocketUdp sender(*gTestEnv, 0, kLoopback);
    sender.Send(Brn("late"), Endpoint(socket.Port(), kLoopback));
    reader.Read(buffer);
    EXPECT_EQ("late", Str(buffer));
    reader.Close();
    reader.ReadFlush();
    EXPECT_THROW(reader.Read(buffer), AssertionFailed);
}

TEST(UdpReader, ReadInterruptWakesBlockedRead)
{
    SocketUdp socket(*gTestEnv, 0, kLoopback);
    UdpReader reader(socket);
    EXPECT_TRUE(RaisesWhenWoken<ReaderError>(
        [&] {
            Bws<16> buffer;
            reader.Read(buffer);
        },
        [&] { reader.ReadInterrupt(); }));
}

TEST(UdpWriter, OneDatagramPerFlush)
{
    SocketUdp receiver(*gTestEnv, 0, kLoopback);
    SocketUdp socket(*gTestEnv, 0, kLoopback);
    UdpWriter writer(socket, Endpoint(receiver.Port(), kLoopback));
    writer.Write(Brn("alpha"));
    // One write makes one datagram, so a second write without a flush is refused. "beta" is not
    // sent, as the receiver gets "alpha" and then "gamma".
    EXPECT_THROW(writer.Write(Brn("beta")), WriterError);
    writer.WriteFlush();
    writer.Write(Brn("gamma"));
    writer.WriteFlush();
    Bws<64> buffer;
    (void)receiver.Receive(buffer);
    EXPECT_EQ("alpha", Str(buffer));
    (void)receiver.Receive(buffer);
    EXPECT_EQ("gamma", Str(buffer));
}

TEST(UdpWriter, OneByteWriteAsserts)
{
    SocketUdp socket(*gTestEnv, 0, kLoopback);
    UdpWriter writer(socket, Endpoint(9, kLoopback));
    EXPECT_THROW(writer.Write(static_cast<uint8_t>('x')), AssertionFailed);
}

TEST(UdpWriter, BufferedWriterSendsEachFlushAsOneDatagram)
{
    SocketUdp receiver(*gTestEnv, 0, kLoopback);
    SocketUdp socket(*gTestEnv, 0, kLoopback);
    UdpWriter datagrams(socket, Endpoint(receiver.Port(), kLoopback));
    // The buffer gathers 9 + 6 = 15 bytes, which fit in its 16, and passes them on as a single
    // write when flushed.
    Sws<16> writer(datagrams);
    writer.Write(Brn("M-SEARCH "));
    writer.Write(Brn("* HTTP"));
    writer.WriteFlush();
    Bws<64> buffer;
    (void)receiver.Receive(buffer);
    EXPECT_EQ("M-SEARCH * HTTP", Str(buffer));

    // Longer than the buffer: its first part goes out as one datagram, the rest fails.
    writer.Write(Brn("0123456789"));
    // Ten bytes are held and 26 more make 36. The 16-byte buffer needs more than one write for
    // them, and UdpWriter refuses the second one without a flush.
    EXPECT_THROW(writer.Write(Brn("abcdefghijklmnopqrstuvwxyz")), WriterError);
}

// ---- Multicast ----

TEST(SocketUdpMulticast, ReceivesGroupTrafficOnLoopback)
{
    // Each multicast test uses a group address of its own, so datagrams of one do not reach the
    // listeners of another.
    const uint32_t group = Addr(239, 255, 77, 1);
    SocketUdpMulticast listener(*gTestEnv, kLoopback, Endpoint(0, group));
    EXPECT_NE(0u, listener.Port());
    EXPECT_EQ(group, listener.Address());
    EXPECT_EQ(kLoopback, listener.Interface());

    SocketUdp sender(*gTestEnv, 0, kLoopback);
    // Selects the interface the datagram leaves by. Without it the system's routing decides, and
    // the listener joined the group on loopback.
    sender.SetMulticastIf(kLoopback);
    sender.SetTtl(1);
    sender.Send(Brn("NOTIFY"), Endpoint(listener.Port(), group));
    UdpReader reader(listener);
    Bws<64> buffer;
    reader.Read(buffer);
    EXPECT_EQ("NOTIFY", Str(buffer));
    EXPECT_EQ(kLoopback, reader.Sender().Address());
    EXPECT_EQ(sender.Port(), reader.Sender().Port());
}

TEST(SocketUdpMulticast, TwoListenersShareTheGroupPort)
{
    const uint32_t group = Addr(239, 255, 77, 2);
    SocketUdpMulticast first(*gTestEnv, kLoopback, Endpoint(0, group));
    SocketUdpMulticast second(*gTestEnv, kLoopback, Endpoint(first.Port(), group));
    SocketUdp sender(*gTestEnv, 0, kLoopback);
    sender.SetMulticastIf(kLoopback);
    // A datagram sent to a group is delivered to each member bound to the port, so one send has to
    // satisfy both receives.
    sender.Send(Brn("both"), Endpoint(first.Port(), group));
    Bws<64> buffer;
    (void)first.Receive(buffer);
    EXPECT_EQ("both", Str(buffer));
    (void)second.Receive(buffer);
    EXPECT_EQ("both", Str(buffer));
}

TEST(SocketUdpMulticast, ReCreateJoinsAgain)
{
    const uint32_t group = Addr(239, 255, 77, 3);
    SocketUdpMulticast listener(*gTestEnv, kLoopback, Endpoint(0, group));
    const uint32_t port = listener.Port();
    listener.ReCreate();
    // The listener was created with port 0, yet ReCreate has to keep the number it got, since
    // senders already use it.
    EXPECT_EQ(port, listener.Port());
    SocketUdp sender(*gTestEnv, 0, kLoopback);
    sender.SetMulticastIf(kLoopback);
    sender.Send(Brn("resumed"), Endpoint(port, group));
    Bws<64> buffer;
    (void)listener.Receive(buffer);
    EXPECT_EQ("resumed", Str(buffer));
}

TEST(SocketUdpMulticast, InterruptWakesBlockedReceive)
{
    SocketUdpMulticast listener(*gTestEnv, kLoopback, Endpoint(0, Addr(239, 255, 77, 4)));
    EXPECT_TRUE(RaisesWhenWoken<NetworkError>(
        [&] {
            Bws<16> buffer;
            (void)listener.Receive(buffer);
        },
        [&] { listener.Interrupt(true); }));
}

// Each adapter's listener hears only its own interface, although both are bound to (group, port).
TEST(SocketUdpMulticast, ListenerHearsOnlyItsOwnInterface)
{
    KELVO_REQUIRE_NETNS();
    // The network is isolated first, so the interface pair made next exists for this test alone.
    ASSERT_TRUE(Quintara::Test::IsolateNetwork());
    Quintara::Test::VethPair veth("kvtm0", "10.77.1.1/24");
    ASSERT_TRUE(veth.Ok());
    const uint32_t vethAddress = Addr(10, 77, 1, 1);
    const uint32_t group = Addr(239, 255, 77, 5);
    SocketUdpMulticast onLoopback(*gTestEnv, kLoopback, Endpoint(0, group));
    SocketUdpMulticast onVeth(*gTestEnv, vethAddress, Endpoint(onLoopback.Port(), group));
    // With a timeout, a datagram that never arrives fails the test instead of hanging it.
    onLoopback.SetRecvTimeout(kConnectTimeoutMs);
    onVeth.SetRecvTimeout(kConnectTimeoutMs);

    SocketUdp fromLoopback(*gTestEnv, 0, kLoopback);
    fromLoopback.SetMulticastIf(kLoopback);
    SocketUdp fromVeth(*gTestEnv, 0, vethAddress);
    fromVeth.SetMulticastIf(vethAddress);

    fromLoopback.Send(Brn("lo"), Endpoint(onLoopback.Port(), group));
    fromVeth.Send(Brn("veth"), Endpoint(onLoopback.Port(), group));

    Bws<64> buffer;
    (void)onLoopback.Receive(buffer);
    EXPECT_EQ("lo", Str(buffer));
    (void)onVeth.Receive(buffer);
    EXPECT_EQ("veth", Str(buffer));
    // Both datagrams have arrived where they belong; a stray copy would be queued by now.
    onLoopback.SetRecvTimeout(300);
    onVeth.SetRecvTimeout(300);
    // Running into the 300 ms timeout is the wanted result: nothing else was queued on this
    // socket.
    EXPECT_THROW(onLoopback.Receive(buffer), NetworkError);
    EXPECT_THROW(onVeth.Receive(buffer), NetworkError);
}

// A socket that ReCreate could not bind is not a member; its destructor's leave fails, which
// must be logged, not raised.
TEST(SocketUdpMulticast, DestructorLogsFailedLeave)
{
    const uint32_t group = Addr(239, 255, 77, 6);
    std::unique_ptr<SocketUdpMulticast> listener(new SocketUdpMulticast(*gTestEnv, kLoopback, Endpoint(0, group)));
    const uint32_t port = listener->Port();
    // Frees the port so that the holder can take it for all interfaces. Without address reuse on
    // the holder, the bind inside ReCreate must fail.
    listener->Close();
    BareSocket holder(eSocketTypeDatagram); // no address reuse: nobody else may share the port
    holder.Bind(Endpoint(port, 0));
    EXPECT_THROW(listener->ReCreate(), NetworkError);
    // Turned on after the failed ReCreate, so the log holds just what the destructor writes.
    AutoDebugLevel levels(Debug::kNetwork, Debug::kSeverityError);
    EXPECT_NO_THROW(listener.reset());
    const std::string log = TakeLog();
    EXPECT_NE(std::string::npos, log.find("Os::OsNetworkSocketMulticastDropMembership H = ")) << log;
}

// ---- Logging ----

TEST(SocketLog, VerboseText)
{
    TcpPair pair;
    pair.iClient.LogVerbose(true);
    (void)TakeLog();
    pair.iClient.Write(Brn("GET / HTTP/1.1"));
    Bws<32> buffer;
    // Verbose logging belongs to one socket. The server side does not have it on, so its receive
    // and write leave no text.
    pair.iServer->Receive(buffer, 14);
    pair.iServer->Write(Brn("OK"));
    pair.iClient.Receive(buffer, 2);
    EXPECT_EQ("Socket::Send, sending\nGET / HTTP/1.1\nSocket::Receive, got\nOK\n", TakeLog());
    pair.iClient.LogVerbose(false);
    pair.iClient.Write(Brn("quiet"));
    EXPECT_EQ("", TakeLog());
}

TEST(SocketLog, VerboseHex)
{
    TcpPair pair;
    pair.iClient.LogVerbose(true, true);
    (void)TakeLog();
    std::string bytes;
    for (int i = 0; i < 17; i++) {
        bytes += static_cast<char>('A' + i);
    }
    pair.iClient.Write(Brn(bytes.c_str()));
    // Hex output has 16 bytes per line, each preceded by a space. The 17th byte, 'Q' or 0x51,
    // starts a second line.
    EXPECT_EQ("Socket::Send, sending\n"
              " 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50\n"
              " 51\n",
              TakeLog());
}

TEST(SocketLog, HexWithoutLoggingAsserts)
{
    SocketTcpClient client;
    // Hex is a way of printing logged data, so asking for it with logging off asserts.
    EXPECT_THROW(client.LogVerbose(false, true), AssertionFailed);
}

// Failure lines name the descriptor, not the address of the handle.
TEST(SocketLog, FailureTextsPrintDescriptorNumber)
{
    AutoDebugLevel levels(Debug::kNetwork, Debug::kSeverityError);
    ListeningSocket taken(1);
    (void)TakeLog();
    EXPECT_THROW(taken.Bind(Endpoint(0, kLoopback)), NetworkError); // already bound
    std::string log = TakeLog();
    const std::string prefix = "Socket::Bind H = ";
    const size_t at = log.find(prefix);
    ASSERT_NE(std::string::npos, at) << log;
    // atoi reads the digits after the prefix and stops at the first other character.
    const int fd = atoi(log.c_str() + at + prefix.size());
    EXPECT_GE(fd, 0);
    // A number listed for this process is a real descriptor. The check works because the socket is
    // still open here.
    EXPECT_TRUE(std::filesystem::exists("/proc/self/fd/" + std::to_string(fd))) << log;
}

TEST(SocketLog, TraceLinesOfCreation)
{
    AutoDebugLevel levels(Debug::kNetwork, Debug::kSeverityTrace);
    {
        // The block ends the socket's life before the log is taken.
        SocketUdp udp(*gTestEnv, 0, kLoopback);
    }
    const std::string log = TakeLog();
    EXPECT_NE(std::string::npos, log.find("SocketCreate  ST = 2, \n")) << log;
    EXPECT_NE(std::string::npos, log.find("SocketCreate  Socket H = ")) << log;
    EXPECT_EQ(std::string::npos, log.find("SocketCreate  Socket H = -1")) << log;
}

// ---- Descriptors ----

TEST(SocketLeak, ThousandOpenCloseCyclesLeaveNoDescriptor)
{
    SocketTcpServer server(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes);
    server.Add("EchoSession", new SessionEcho());
    const ClosedPort closed;
    const uint32_t closedPort = closed.Port();
    // Counted with the server and the port holder already in place, so both are part of the
    // baseline and of the final count.
    const size_t before = CountOpenDescriptors();
    for (int i = 0; i < 1000; i++) {
        {
            SocketTcpClient client;
            Connect(client, server.Port());
            ASSERT_EQ("x", Exchange(client, "x"));
        }
        {
            SocketTcpClient refused;
            refused.Open(*gTestEnv);
            // A failed connect must give its descriptor back as well when the client is destroyed.
            EXPECT_THROW(refused.Connect(Endpoint(closedPort, kLoopback), kConnectTimeoutMs), NetworkError);
        }
        {
            SocketUdp udp(*gTestEnv, 0, kLoopback);
            // Interrupting first makes the receive raise without waiting. ReBind then has to close
            // the old socket as it moves to a new one.
            udp.Interrupt(true);
            Bws<8> buffer;
            EXPECT_THROW(udp.Receive(buffer), NetworkError);
            udp.ReBind(0, kLoopback);
        }
        {
            SocketUdpMulticast multicast(*gTestEnv, kLoopback, Endpoint(0, Addr(239, 255, 77, 7)));
            // Runs in 10 of the 1000 rounds, to cover the path that replaces a socket which has
            // already joined a group.
            if (i % 100 == 0) {
                multicast.ReCreate();
            }
        }
        {
            // When a constructor throws, the object's own destructor does not run, so the
            // descriptor opened before the failed bind has to be released some other way.
            EXPECT_THROW(SocketTcpServer(*gTestEnv, "TSR2", server.Port(), kLoopback, 50, Thread::kDefaultStackBytes),
                         NetworkAddressInUse);
        }
    }
    // The session closes its side after our close; wait for it, bounded generously.
    size_t after = CountOpenDescriptors();
    // Waits at most 2000 * 10 ms = 20 seconds and stops as soon as the count is back at the
    // baseline.
    for (int i = 0; i < 2000 && after > before; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = CountOpenDescriptors();
    }
    EXPECT_EQ(before, after);
}

TEST(SocketLeak, ServersWithSessionsLeaveNoDescriptor)
{
    const size_t before = CountOpenDescriptors();
    for (int i = 0; i < 50; i++) {
        SocketTcpServer server(*gTestEnv, "TSRV", 0, kLoopback, 50, Thread::kDefaultStackBytes);
        server.Add("EchoSession", new SessionEcho());
        server.Add("EchoSession", new SessionEcho());
        SocketTcpClient client;
        Connect(client, server.Port());
        ASSERT_EQ("y", Exchange(client, "y"));
    }
    // Compared at once, without waiting: in each round the client is destroyed first and then the
    // server, which ends its sessions before its destructor returns.
    EXPECT_EQ(before, CountOpenDescriptors());
}
