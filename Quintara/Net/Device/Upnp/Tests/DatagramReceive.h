#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_TESTS_DATAGRAMRECEIVE
#define HEADER_QUINTARA_NET_DEVICE_UPNP_TESTS_DATAGRAMRECEIVE

// What the SSDP wire tests hear: datagrams on a socket, within a bounded time.

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>
#include <Quintara/Net/Ssdp/Tests/SsdpTestSupport.h>

#include <stdint.h>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace Quintara {
namespace Test {

using Clock = std::chrono::steady_clock;

inline uint32_t MsSince(Clock::time_point aStart)
{
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aStart).count();
}

// Up to aCount datagrams that aKeep accepts (every one without it), waiting at most
// aTimeoutMs in all.
inline std::vector<std::string> ReceiveDatagrams(SocketUdpBase& aSocket, size_t aCount, uint32_t aTimeoutMs,
                                                 const std::function<bool(const std::string&)>& aKeep = nullptr)
{
    std::vector<std::string> datagrams;
    const Clock::time_point start = Clock::now();
    while (datagrams.size() < aCount) {
        const uint32_t elapsed = MsSince(start);
        if (elapsed >= aTimeoutMs) {
            break;
        }
        aSocket.SetRecvTimeout(aTimeoutMs - elapsed);
        Bws<2048> buffer;
        try {
            (void)aSocket.Receive(buffer);
        }
        catch (NetworkError&) {
            break;
        }
        std::string datagram = S(buffer);
        if (!aKeep || aKeep(datagram)) {
            datagrams.push_back(std::move(datagram));
        }
    }
    return datagrams;
}

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_TESTS_DATAGRAMRECEIVE
