#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_EVENTUPNP
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_EVENTUPNP

#include <Quintara/Buffer.h>
#include <Quintara/Deadline.h>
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
class CpiSubscriptionManager;
class IEventProcessor;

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
    // For the manager itself, while the stack may not hold it yet.
    EventServerUpnp(CpStack& aCpStack, CpiSubscriptionManager& aManager, uint32_t aInterface);
private:
    void AddSessions(CpStack& aCpStack, CpiSubscriptionManager* aManager);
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

    explicit EventSessionUpnp(CpStack& aCpStack);
    // Finds subscriptions in aManager (when null, in the stack's manager).
    EventSessionUpnp(CpStack& aCpStack, CpiSubscriptionManager* aManager);
    // Interrupts the connection in progress and waits until its handling has ended.
    ~EventSessionUpnp() override;
    void Run() override;
    // Feeds every evented variable of a NOTIFY body to aProcessor: EventUpdateStart,
    // one EventUpdate each, then EventUpdateEnd, or EventUpdateError at the first
    // malformed part (which ends the update).
    static void ProcessPropertySet(const Brx& aBody, IEventProcessor& aProcessor);
private:
    // The subscription named by a NOTIFY whose head passed every check, with a
    // reference; null otherwise, the answer status recorded.
    CpiSubscription* Check();
    void Fail(const HttpStatus& aStatus);
    void WriteAnswer();
    void ReadBody();
    void Deliver(CpiSubscription& aSubscription);
    void BodyDeadlinePassed();
private:
    CpStack& iCpStack;
    CpiSubscriptionManager* iManager;
    HeaderNt iHeaderNt;
    HeaderNts iHeaderNts;
    HeaderSid iHeaderSid;
    HeaderSeq iHeaderSeq;
    HttpHeaderContentLength iHeaderContentLength;
    HttpHeaderTransferEncoding iHeaderTransferEncoding;
    Semaphore iShutdown; // "EVSD"
    Srs<kReadBufferBytes> iReadBuffer;
    ReaderUntilS<kReadBufferBytes> iReaderUntil;
    ReaderHttpEntity iReaderEntity;
    ReaderHttpRequest iReaderRequest;
    HttpStatus iStatus;
    Bwh iBody;
    Deadline iBodyDeadline;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_EVENTUPNP
