#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_DVISERVERUPNP
#define HEADER_QUINTARA_NET_DEVICE_UPNP_DVISERVERUPNP

#include <Quintara/Buffer.h>
#include <Quintara/Http.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviServer.h>
#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Net/Device/Upnp/DviSoap.h>
#include <Quintara/Net/Device/Upnp/HeaderAcceptLanguage.h>
#include <Quintara/Net/Device/Upnp/HeaderCallback.h>
#include <Quintara/Net/Device/Upnp/HeaderSoapAction.h>
#include <Quintara/Net/Subscription/Subscription.h>

#include <stdint.h>
#include <atomic>

namespace Quintara {
namespace Net {

class DvStack;
class NetworkAdapter;
class PropertyWriterFactory;
class DviSubscription;

// Maps a request URI onto another path; an application hook.
class IPathMapperUpnp
{
public:
    virtual ~IPathMapperUpnp() {}
    virtual bool MapPath(const Brx& aRequestUri, Brn& aMappedPath) = 0;
};

class IRedirector
{
public:
    static const uint32_t kMaxUriBytes = 1024;
    // The target is copied out, so that a concurrent SetRedirect cannot pull it away.
    virtual bool RedirectUri(const Brx& aRequestUri, Bwx& aTarget) = 0;
    virtual ~IRedirector() {}
};

// The UPnP device HTTP server: one request per connection on a fixed set of session
// threads per listener.
class DviServerUpnp : public DviServer, public IPathMapperUpnp, public IRedirector
{
public:
    static const uint32_t kSessionPriority = 60;
    // g++ unwinding and the sanitizers need far more than the 32 KiB of other threads.
    static const uint32_t kSessionStackBytes = 256 * 1024;
    static const uint32_t kListenSlots = 128;
    static const uint32_t kDefaultRequestDeadlineMs = 5000;
    static const uint32_t kDefaultResponseDeadlineMs = 60000;
    static const uint32_t kMaxHostNameBytes = 256;

    DviServerUpnp(DvStack& aDvStack, uint32_t aPort);
    ~DviServerUpnp() override;
    // Takes ownership; once only.
    void SetPathMapper(IPathMapperUpnp* aPathMapper);
    void SetRedirect(const Brx& aUriRequested, const Brx& aUriRedirectedTo);
    // What a peer can hold a session for: reading the whole request (head and body), and
    // writing the response. Requests that start later use the new values.
    void SetDeadlines(uint32_t aRequestMs, uint32_t aResponseMs);
    uint32_t RequestDeadlineMs() const { return iRequestDeadlineMs.load(); }
    uint32_t ResponseDeadlineMs() const { return iResponseDeadlineMs.load(); }
    // The host name the library advertises (over mDNS); Host headers may then name it.
    // Empty: none.
    void SetAdvertisedHostName(const Brx& aHostName);
    bool IsAdvertisedHostName(const Brx& aHost);
    // The GENA transport of the listener on that interface address, with a reference
    // added; null when there is none.
    PropertyWriterFactory* WriterFactory(uint32_t aInterface);
    // IPathMapperUpnp
    bool MapPath(const Brx& aRequestUri, Brn& aMappedPath) override;
    // IRedirector
    bool RedirectUri(const Brx& aRequestUri, Bwx& aTarget) override;
private:
    SocketTcpServer* CreateServer(const NetworkAdapter& aNif) override;
    // The hook for per-interface state of the eventing side.
    void NotifyServerDeleted(uint32_t aInterface) override;
private:
    uint32_t iPort;
    IPathMapperUpnp* iPathMapper;
    Mutex iLock; // "DSUp": the redirect pair, the host name and the writer factories
    Bwh iRedirectUriRequested;
    Bwh iRedirectUriTarget;
    Bws<kMaxHostNameBytes> iHostName;
    std::atomic<uint32_t> iRequestDeadlineMs;
    std::atomic<uint32_t> iResponseDeadlineMs;
    std::vector<PropertyWriterFactory*> iWriterFactories; // one per listener, under "DSUp"
};

// One connection, one request, on its own thread.
class DviSessionUpnp : public SocketTcpSession, public IResourceWriter, public IDviInvocation
{
public:
    static const uint32_t kReadBufferBytes = 1024;
    static const uint32_t kMaxRequestBytes = 4096;   // the whole head
    static const uint32_t kMaxHeaderCount = 64;
    static const uint32_t kWriteBufferBytes = 4096;
    static const uint32_t kMaxBodyBytes = 65536;
    static const uint32_t kBodyReadBytes = 4096;

    DviSessionUpnp(DvStack& aDvStack, uint32_t aInterface, uint32_t aPort, DviServerUpnp& aServer);
    ~DviSessionUpnp() override;
private:
    void Run() override;
    void Prepare();
    void Serve();
    void Finish();
    void CheckHost();
    bool HostAllowed(const Brx& aHost);
    static bool PathAllowed(const Brx& aPath);
    void Get();
    void Post();
    void Subscribe();
    void Unsubscribe();
    // GENA: renewal, the event URL's device and service, and the response
    void Renew();
    void FindEventService(DviDevice*& aDevice, DviService*& aService);
    static bool IsGenaSubscriptionOf(DviSubscription& aSubscription, DviService& aService);
    void WriteGenaResponse(const Brx& aSid, uint32_t aDurationSecs);
    void ReadBody(bool aRequired);
    void WriteContinueIfExpected();
    void WriteBareStatus();
    void DiscardOutput();
    void ArmDeadline(uint32_t aMs);
    void DeadlinePassed();
    void LogFailure(const char* aKind);
    // IResourceWriter
    void WriteResourceBegin(uint32_t aTotalBytes, const char* aMimeType) override;
    void WriteResource(const uint8_t* aData, uint32_t aBytes) override;
    void WriteResourceEnd() override;
    // SOAP control: the POST path and the session as the invocation of its action
    const Brx& SoapAction() const;
    bool ResolveService();
    void WriteFault(uint32_t aCode, const Brx& aDescription);
    void SendSoapResponse(const HttpStatus& aStatus);
    void CheckSoapWritable();
    Brn SoapArgument(const char* aName);
    void ReleaseInvoked();
    // IDviInvocation
    void Invoke() override;
    uint32_t Version() override;
    uint32_t Adapter() override;
    const char* ResourceUriPrefix() override;
    Endpoint ClientEndpoint() override;
    const Brx& ClientUserAgent() override;
    void ReadStart() override;
    bool ReadBool(const char* aName) override;
    void ReadString(const char* aName, Brhz& aString) override;
    int32_t ReadInt(const char* aName) override;
    uint32_t ReadUint(const char* aName) override;
    void ReadBinary(const char* aName, Brh& aData) override;
    void ReadEnd() override;
    void ReportError(uint32_t aCode, const Brx& aDescription) override;
    void WriteStart() override;
    void WriteBool(const char* aName, bool aValue) override;
    void WriteInt(const char* aName, int32_t aValue) override;
    void WriteUint(const char* aName, uint32_t aValue) override;
    void WriteBinaryStart(const char* aName) override;
    void WriteBinary(const Brx& aData) override;
    void WriteBinary(uint8_t aData) override;
    void WriteBinaryEnd(const char* aName) override;
    void WriteStringStart(const char* aName) override;
    void WriteString(const Brx& aData) override;
    void WriteString(uint8_t aData) override;
    void WriteStringEnd(const char* aName) override;
    void WriteEnd() override;
private:
    // Asked first for every header line: bounds the count, and refuses a second Host.
    class HeaderGuard : public IHttpHeader
    {
    public:
        HeaderGuard() : iCount(0), iHosts(0) {}
        void Reset() override;
        bool Recognise(const Brx& aHeader) override;
        void Process(const Brx& aValue) override;
    private:
        uint32_t iCount;
        uint32_t iHosts;
    };
    // Passes output to the socket, or drops it while what a cut-off response left in the
    // buffers above is thrown away.
    class WriterGate : public IWriter
    {
    public:
        explicit WriterGate(IWriter& aWriter) : iWriter(aWriter), iDiscard(false) {}
        void SetDiscard(bool aDiscard) { iDiscard = aDiscard; }
        void Write(const Brx& aBuffer) override;
        void Write(uint8_t aValue) override;
        void WriteFlush() override;
    private:
        IWriter& iWriter;
        bool iDiscard;
    };
private:
    DvStack& iDvStack;
    uint32_t iInterface;
    uint32_t iPort;
    DviServerUpnp& iServer;
    Srs<kReadBufferBytes> iReadBuffer;
    ReaderUntilS<kMaxRequestBytes> iReaderUntil;
    ReaderHttpRequest iReaderRequest;
    HeaderGuard iHeaderGuard;
    HttpHeaderHost iHeaderHost;
    HttpHeaderContentLength iHeaderContentLength;
    HttpHeaderTransferEncoding iHeaderTransferEncoding;
    HttpHeaderConnection iHeaderConnection;
    HttpHeaderExpect iHeaderExpect;
    HeaderSid iHeaderSid;
    HeaderTimeout iHeaderTimeout;
    HeaderNt iHeaderNt;
    HeaderCallback iHeaderCallback;
    HeaderAcceptLanguage iHeaderAcceptLanguage;
    HttpHeaderUserAgent iHeaderUserAgent;
    HeaderSoapAction iHeaderSoapAction;
    ReaderHttpEntity iReaderEntity;
    WriterGate iWriterGate;
    WriterHttpChunked iWriterChunked;
    Sws<kWriteBufferBytes> iWriterBuffer;
    WriterHttpResponse iWriterResponse;
    Bwh iBody;
    Bws<IRedirector::kMaxUriBytes> iRedirectTarget;
    Semaphore iRequestLock; // "DSUS"
    Timer iDeadline;
    std::atomic<bool> iDeadlinePassed;
    HttpStatus iStatus;
    Brn iMethod;
    bool iHeadRead;
    bool iResponseStarted;
    bool iResponseEnded;
    bool iHeadOnly;
    bool iContinueSent;
    uint32_t iContentLength;
    uint32_t iBytesWritten;
    // SOAP control: what the POST being served holds
    DviDevice* iInvokedDevice;
    DviService* iInvokedService;
    Brn iSoapArguments;
    DviSoapResponse iSoapResponse;
    bool iSoapStarted;
    Bwh iResourceUriPrefix;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_DVISERVERUPNP
