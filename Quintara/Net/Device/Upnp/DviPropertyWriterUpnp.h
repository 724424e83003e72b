#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_DVIPROPERTYWRITERUPNP
#define HEADER_QUINTARA_NET_DEVICE_UPNP_DVIPROPERTYWRITERUPNP

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Fifo.h>
#include <Quintara/Http.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/Device/DviSubscription.h>

#include <atomic>
#include <map>
#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

class DvStack;
class DviDevice;
class DviService;

// What the GENA side of the UPnP server shares. Time limits of one NOTIFY; its connect
// is bounded by InitParams::TcpConnectTimeoutMs.
class Gena
{
public:
    static const uint32_t kNotifyWriteTimeoutMs = 5000;     // connected to the last body byte sent
    static const uint32_t kNotifyResponseTimeoutMs = 5000;  // the subscriber's response head
    static const uint32_t kMaxResponseHeadBytes = 4096;     // the subscriber's whole response head
    static const Brn kEventSegment;                         // "event"

    // "/<udn>/<service id>/event", nothing more or less: the UDN and the service id.
    static bool SplitEventPath(const Brx& aPath, Brn& aUdn, Brn& aServiceId);
};

// What a GENA subscription keeps of its SUBSCRIBE: where events go, the HTTP version
// of the request, and the address of the peer that made it (for the per-peer cap).
class SubscriptionDataUpnp : public IDviSubscriptionUserData
{
public:
    SubscriptionDataUpnp(const Endpoint& aSubscriber, const Brx& aPath, uint32_t aVersion, uint32_t aPeerAddress);
    const Endpoint& Subscriber() const { return iSubscriber; }
    const Brx& Path() const { return iPath; }
    uint32_t Version() const { return iVersion; }
    uint32_t PeerAddress() const { return iPeerAddress; }
    const void* Data() const override { return this; }
    void Release() override;
private:
    ~SubscriptionDataUpnp() override {}
private:
    Endpoint iSubscriber;
    Brh iPath;
    uint32_t iVersion;
    uint32_t iPeerAddress;
};

// One NOTIFY at a time, over a new TCP connection to the subscriber.
class PropertyWriterUpnp : public PropertyWriter, public INonCopyable
{
public:
    static const uint32_t kBodyGranularity = 4096;
    static const uint32_t kWriteBufferBytes = 4096;
    static const uint32_t kReadBufferBytes = 128;

    explicit PropertyWriterUpnp(DvStack& aDvStack);
    ~PropertyWriterUpnp() override;
    // Starts the body of one event.
    void Claim(const SubscriptionDataUpnp& aData, const Brx& aSid, uint32_t aSequenceNumber);
    // Closes the connection and empties the body.
    void Release();
    // From another thread: ends an exchange in progress (its listener is going away).
    void Interrupt();
    // Sends the event. A subscriber that cannot be reached in time or stalls counts as a
    // failed delivery (NetworkTimeout); one that answers 412 no longer knows the SID and
    // is dropped (WriterError), like one that breaks the exchange.
    void PropertyWriteEnd() override;
private:
    void Send();
    void ReadResponse();
    void ArmDeadline(uint32_t aMs);
    bool CancelDeadline();
    void DeadlinePassed();
    void LogFailure(const char* aKind);
private:
    Env& iEnv;
    WriterBwh iBody;
    SocketTcpClient iSocket;
    Sws<kWriteBufferBytes> iWriteBuffer;
    WriterHttpRequest iWriterRequest;
    Srs<kReadBufferBytes> iReadBuffer;
    ReaderUntilS<Gena::kMaxResponseHeadBytes> iReaderUntil;
    ReaderHttpResponse iReaderResponse;
    Timer iDeadline;
    std::atomic<bool> iDeadlinePassed;
    bool iOpen;
    Endpoint iSubscriber;
    Bwh iPath;
    uint32_t iVersion;
    Bwh iSid;
    uint32_t iSequenceNumber;
};

// The GENA transport of one listener of a UPnP server: its pool of writers, the
// subscriptions made through it and their admission (caps per service and per peer).
// Reference counted: the server holds one, every subscription made through it one,
// and a session one while it serves a request.
//
// Locks: "DPWA" (admission) is taken first and held while a subscription is committed;
// "DPWF" (count, enabled flag) and "DMSL" (subscriptions, peer counts) are never nested
// and nothing is called while either is held.
class PropertyWriterFactory : public IPropertyWriterFactory, public INonCopyable
{
public:
    PropertyWriterFactory(DvStack& aDvStack, uint32_t aInterface, uint32_t aMask);
    uint32_t Interface() const { return iInterface; }
    uint32_t Mask() const { return iMask; }
    void AddRef();
    // The last reference deletes the factory.
    void RemoveRef();
    bool Enabled() const;
    // Admits and commits a subscription, held until its subscriber has the SID: the
    // caller sends the response, then calls Resume on it, or Remove when the response
    // could not be sent. The caller gets a reference. Null (and nothing created) when
    // a cap is reached or the factory is disabled. aDurationSecs is granted in place.
    DviSubscription* CreateSubscription(DviDevice& aDevice, DviService& aService, const Endpoint& aSubscriber,
                                        const Brx& aPath, uint32_t aVersion, uint32_t aPeerAddress,
                                        uint32_t& aDurationSecs);
    // Subscriptions made through this factory that are still attached, from that peer.
    uint32_t PeerSubscriptionCount(uint32_t aPeerAddress) const;
    uint32_t WriterCount() const { return (uint32_t)iWriters.size(); }
    // The listener is going away: hands out no more writers, cuts the NOTIFYs in flight
    // short and detaches every subscription made through it, then drops the server's
    // reference.
    void Disable();
    // IPropertyWriterFactory
    IPropertyWriter* ClaimWriter(IDviSubscriptionUserData* aUserData, const Brx& aSid,
                                 uint32_t aSequenceNumber) override;
    void ReleaseWriter(IPropertyWriter* aWriter) override;
    void NotifySubscriptionCreated(const Brx& aSid) override;
    void NotifySubscriptionDeleted(const Brx& aSid) override;
    void NotifySubscriptionStopped(const Brx& aSid) override;
    void LogUserData(IWriter& aWriter, const IDviSubscriptionUserData& aUserData) override;
private:
    ~PropertyWriterFactory() override;
    void Forget(const Brx& aSid);
private:
    struct Entry
    {
        DviSubscription* iSubscription;
        uint32_t iPeerAddress;
    };
    typedef std::map<Brn, Entry, BrxLess> Map;
    DvStack& iDvStack;
    uint32_t iInterface;
    uint32_t iMask;
    Mutex iAdmissionLock;          // "DPWA"
    mutable Mutex iLock;           // "DPWF"
    uint32_t iRefCount;
    bool iEnabled;
    mutable Mutex iSubscriptionLock; // "DMSL"
    Map iSubscriptions;
    std::map<uint32_t, uint32_t> iPeerCounts;
    std::vector<PropertyWriterUpnp*> iWriters;
    Fifo<PropertyWriterUpnp*> iFree;
};

// Holds one factory reference (which may be null) for a scope.
class AutoWriterFactoryRef : public INonCopyable
{
public:
    explicit AutoWriterFactoryRef(PropertyWriterFactory* aFactory) : iFactory(aFactory) {}
    ~AutoWriterFactoryRef()
    {
        if (iFactory != nullptr) {
            iFactory->RemoveRef();
        }
    }
private:
    PropertyWriterFactory* iFactory;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_DVIPROPERTYWRITERUPNP
