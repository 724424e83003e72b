#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_FAKESOAPDEVICE
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_FAKESOAPDEVICE

// Test support: a scripted device on 127.0.0.1, written straight on the host's sockets so
// that it shares no code with the client under test. Each connection is served in turn:
// the request is read whole (head, then a Content-Length body), recorded, and the script
// is played back piece by piece; then the connection closes.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdint.h>
#include <string>
#include <thread>
#include <vector>

namespace Quintara {
namespace Test {

struct FakeReplyPiece
{
    std::string iBytes;
    uint32_t iDelayMs; // before the piece is sent
};

class FakeSoapDevice
{
public:
    // Every wait of the device is bounded by this, so a client that hangs cannot hang it.
    static constexpr uint32_t kMaxWaitMs = 10000;

    // Port 0: any free one.
    // aAddress in host byte order: a fixed port on an address of its own (127.0.0.2, ...)
    // meets no other test of the suite's shared namespace.
    explicit FakeSoapDevice(uint16_t aPort = 0, uint32_t aAddress = 0x7f000001);
    ~FakeSoapDevice();
    FakeSoapDevice(const FakeSoapDevice&) = delete;
    FakeSoapDevice& operator=(const FakeSoapDevice&) = delete;
    bool Ok() const { return iListener >= 0; }
    uint16_t Port() const { return iPort; }
    // For the connections from now on.
    void SetReply(const std::string& aReply);
    void SetReply(const std::vector<FakeReplyPiece>& aPieces);
    // After the script, keep the connection open this long (bounded, 0: close at once).
    void SetHoldMs(uint32_t aHoldMs);
    std::vector<std::string> Requests();
    uint32_t Connections() const { return iConnections.load(); }
    // True once aCount connections have been served completely.
    bool WaitForServed(uint32_t aCount, uint32_t aTimeoutMs);
private:
    void Run();
    void Serve(int aSocket);
    bool ReadRequest(int aSocket, std::string& aRequest);
    bool SendAll(int aSocket, const std::string& aBytes);
    // False when the device is stopping.
    bool Sleep(uint32_t aMs);
private:
    int iListener;
    uint16_t iPort;
    std::atomic<bool> iStop;
    std::atomic<uint32_t> iConnections;
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<FakeReplyPiece> iPieces;
    uint32_t iHoldMs;
    std::vector<std::string> iRequests;
    uint32_t iServed;
    std::thread iThread;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_FAKESOAPDEVICE
