#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_EVENTUPNP
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_EVENTUPNP

#include <Quintara/Buffer.h>
#include <Quintara/Http.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/Upnp/ProtocolUpnp.h>
#include <Quintara/Net/Subscription/Subscription.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

class CpStack;
class CpiSubscription;

// The control point's receiver of GENA NOTIFY messages on one adapter address: a TCP
// server with NumEventSessionThreads sessions, one NOTIFY per connection. The request
// path names the subscription ("/<id>/"), the SID header must be that subscription's.
class EventServerUpnp : public SocketTcpServer
{
public:
    static constexpr uint32_t kSessionPriority = 60;
    static constexpr uint32_t kSessionStackBytes = 256 * 1024;
    // NetworkAddressInUse when CpUpnpEventServerPort is taken.
    EventServerUpnp(CpStack& aCpStack, uint32_t aInterface);
};

// One session of the event server.
class EventSessionUpnp : public SocketTcpSession
{
public:
    static constexpr uint32_t kReadBufferBytes = 1024;
    static constexpr uint32_t kHeadTimeoutMs = 5000;
    static constexpr uint32_t kBodyReadTimeoutMs = 5000;
    static constexpr uint32_t kBodyDeadlineMs = 30000;
    static constexpr uint32_t kInitialBodyBytes = 1024;
    static constexpr uint32_t kBodyPieceBytes = 4096;

    explicit EventSessionUpnp(CpStack& aCpStack);
    // Interrupts the connection in progress and waits until its handling has ended.
    ~EventSessionUpnp() override;
    void Run() override;
private:
    CpStack& iCpStack;
    Semaphore iShutdown; // "EVSD"
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_EVENTUPNP
