#ifndef HEADER_QUINTARA_NET_SSDP_DISCOVERY
#define HEADER_QUINTARA_NET_SSDP_DISCOVERY

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Http.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Ssdp/Ssdp.h>

#include <stdint.h>
#include <atomic>
#include <memory>
#include <vector>

namespace Quintara {
namespace Net {

// Announcements and search responses, as the listeners deliver them: uuid without
// "uuid:", dotted domain, location as received, max-age in seconds.
class ISsdpNotifyHandler
{
public:
    virtual void NotifyAliveRoot(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge) = 0;
    virtual void NotifyAliveUuid(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge) = 0;
    virtual void NotifyAliveDeviceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                                       const Brx& aLocation, uint32_t aMaxAge) = 0;
    virtual void NotifyAliveServiceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                                        const Brx& aLocation, uint32_t aMaxAge) = 0;
    virtual void NotifyByeByeRoot(const Brx& aUuid) = 0;
    virtual void NotifyByeByeUuid(const Brx& aUuid) = 0;
    virtual void NotifyByeByeDeviceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType,
                                        uint32_t aVersion) = 0;
    virtual void NotifyByeByeServiceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType,
                                         uint32_t aVersion) = 0;
    virtual ~ISsdpNotifyHandler() {}
};

// Searches, with the searcher's endpoint and the MX clamped to 1..5 seconds.
class ISsdpMsearchHandler
{
public:
    virtual void MsearchAll(const Endpoint& aSearcher, uint32_t aMx) = 0;
    virtual void MsearchRoot(const Endpoint& aSearcher, uint32_t aMx) = 0;
    virtual void MsearchUuid(const Endpoint& aSearcher, uint32_t aMx, const Brx& aUuid) = 0;
    virtual void MsearchDeviceType(const Endpoint& aSearcher, uint32_t aMx, const Brx& aDomain, const Brx& aType,
                                   uint32_t aVersion) = 0;
    virtual void MsearchServiceType(const Endpoint& aSearcher, uint32_t aMx, const Brx& aDomain, const Brx& aType,
                                    uint32_t aVersion) = 0;
    virtual ~ISsdpMsearchHandler() {}
};

// A source of whole datagrams: a socket, or a buffer in tests.
class ISsdpDatagramSource
{
public:
    // One datagram into the buffer's capacity (Linux cuts a longer one without an error);
    // returns its sender. ReaderError when nothing can be received.
    virtual Endpoint ReceiveDatagram(Bwx& aBuffer) = 0;
    virtual void InterruptDatagram(bool aInterrupt) = 0;
    virtual ~ISsdpDatagramSource() {}
};

// Receives through a datagram socket.
class SsdpSocketSource : public ISsdpDatagramSource, public INonCopyable
{
public:
    explicit SsdpSocketSource(SocketUdpBase& aSocket) : iSocket(aSocket) {}
    Endpoint ReceiveDatagram(Bwx& aBuffer) override;
    void InterruptDatagram(bool aInterrupt) override;
private:
    SocketUdpBase& iSocket;
};

// One datagram per ready period. A datagram longer than the room given was cut, and
// an empty one would read as the end of the source: both are refused (HttpError). So is
// a read past the end of the datagram, which means the message ended before its empty
// line. ReadFlush makes the reader ready for the next datagram.
class SsdpDatagramReader : public IReaderSource, public INonCopyable
{
public:
    explicit SsdpDatagramReader(ISsdpDatagramSource& aSource);
    void Read(Bwx& aBuffer) override;
    void ReadFlush() override;
    void ReadInterrupt() override;
    // The sender of the datagram being read.
    const Endpoint& Sender() const { return iSender; }
private:
    ISsdpDatagramSource& iSource;
    Endpoint iSender;
    bool iReady;
    Bws<Ssdp::kMaxDatagramBytes + 1> iDatagram;
};

// The multicast group on one interface, as a datagram source.
class SsdpSocketReader : public SocketUdpMulticast, public IReaderSource
{
public:
    SsdpSocketReader(Env& aEnv, uint32_t aInterface, const Endpoint& aGroup);
    void Read(Bwx& aBuffer) override;
    void ReadFlush() override;
    void ReadInterrupt() override;
    const Endpoint& Sender() const { return iReader.Sender(); }
private:
    SsdpSocketSource iSource;
    SsdpDatagramReader iReader;
};

// The line reader of the listeners, a byte larger than a datagram so that a datagram
// without line ends shows as malformed rather than as a failing source. The rest it
// still holds goes into the log of a malformed datagram.
class SsdpReaderUntil : public ReaderUntilS<Ssdp::kMaxDatagramBytes + 1>
{
public:
    explicit SsdpReaderUntil(IReader& aReader) : ReaderUntilS<Ssdp::kMaxDatagramBytes + 1>(aReader) {}
    Brn Rest() { return ReadBuffered(); }
};

// NOTIFY and M-SEARCH requests, one per datagram, with the checks that decide whether
// and where they reach handlers.
class SsdpRequestReader : public INonCopyable
{
public:
    SsdpRequestReader(Env& aEnv, IReaderSource& aSource);
    // Re-arms the source and reads one request. True for an announcement or search that
    // handlers should see; false for one dropped without a log (wrong version or URI,
    // missing headers, an NT that disagrees with its USN, a boot-id update). HttpError
    // for a malformed one.
    bool Read();
    bool IsNotify() const { return iNotify; }
    // Logs and calls the handler's slot for the announcement read.
    void Notify(ISsdpNotifyHandler& aHandler);
    // The same for the search read, with its MX clamped to 1..5.
    void Msearch(ISsdpMsearchHandler& aHandler, const Endpoint& aSearcher);
    // What the line reader still holds of the datagram (consumed).
    Brn Rest() { return iReaderUntil.Rest(); }
    void Interrupt() { iReaderRequest.Interrupt(); }
private:
    bool CheckNotify();
    bool CheckMsearch();
private:
    Srs<Ssdp::kMaxDatagramBytes> iReaderBuffer;
    SsdpReaderUntil iReaderUntil;
    ReaderHttpRequest iReaderRequest;
    SsdpHeaderCacheControl iHeaderCacheControl;
    SsdpHeaderLocation iHeaderLocation;
    SsdpHeaderServer iHeaderServer;
    SsdpHeaderSt iHeaderSt;
    SsdpHeaderUsn iHeaderUsn;
    SsdpHeaderHost iHeaderHost;
    SsdpHeaderMan iHeaderMan;
    SsdpHeaderMx iHeaderMx;
    SsdpHeaderNt iHeaderNt;
    SsdpHeaderNts iHeaderNts;
    bool iNotify;
};

// Search responses, one per datagram, with the checks of the unicast listener, which
// logs every dropped response.
class SsdpResponseReader : public INonCopyable
{
public:
    SsdpResponseReader(Env& aEnv, IReaderSource& aSource);
    // Re-arms the source and reads one response. True when it should reach the handler;
    // HttpError for a malformed one.
    bool Read();
    // Logs and calls the alive slot for the response read.
    void Notify(ISsdpNotifyHandler& aHandler);
    void Interrupt() { iReaderResponse.Interrupt(); }
private:
    Srs<Ssdp::kMaxDatagramBytes> iReaderBuffer;
    SsdpReaderUntil iReaderUntil;
    ReaderHttpResponse iReaderResponse;
    SsdpHeaderCacheControl iHeaderCacheControl;
    SsdpHeaderExt iHeaderExt;
    SsdpHeaderLocation iHeaderLocation;
    SsdpHeaderServer iHeaderServer;
    SsdpHeaderSt iHeaderSt;
    SsdpHeaderUsn iHeaderUsn;
};

// Base of both listeners: the thread and the back-off of a failing socket (50 ms
// doubling to 5 s, cut short by the destructor and by resume).
class SsdpListener : public Thread
{
public:
    static constexpr uint32_t kPriority = 50;
    static constexpr uint32_t kStackBytes = 32768;
    static constexpr uint32_t kBackoffMinMs = 50;
    static constexpr uint32_t kBackoffMaxMs = 5000;
    // Consecutive read failures after which the socket is made afresh.
    static constexpr uint32_t kFailuresBeforeRecreate = 3;
protected:
    // aLogPrefix starts the listener's lines about failed reads; aRecreateFailed is its
    // whole line about a socket that could not be made afresh.
    SsdpListener(const char* aName, uint64_t aLogLevel, const char* aLogPrefix, const char* aRecreateFailed);
    ~SsdpListener() override;
    // Reads until quit: a failed read backs off, a resume or repeated failures make the
    // socket afresh.
    void ReadLoop();
    // After a read failure: waits the current back-off, then doubles it; after repeated
    // failures asks for a fresh socket. False when the listener is quitting.
    bool BackOff();
    // After a datagram arrived.
    void ResetBackOff();
    // Wakes a back-off wait (destruction, resume).
    void WakeBackOff();
    // Appends the bytes with every non-printable byte as \xNN.
    static void AppendEscaped(Bwx& aOut, const Brx& aBytes);
protected:
    std::atomic<bool> iQuit;
    std::atomic<bool> iRecreate;
private:
    // One datagram to the handlers; HttpError for a malformed one, ReaderError when the
    // socket fails.
    virtual void ReadDatagram() = 0;
    virtual void LogHttpError(const HttpError& aError) = 0;
    // NetworkError when the socket cannot be made afresh.
    virtual void RecreateSocket() = 0;
    void Recreate();
private:
    uint64_t iLogLevel;
    const char* iLogPrefix;
    const char* iRecreateFailed;
    Semaphore iBackoffSem;
    uint32_t iBackoffMs;
    uint32_t iFailures;
};

// Receives NOTIFY and M-SEARCH on one interface and hands them to every registered
// handler. Handlers run on the listener's thread under their entry's own lock, never
// under the list lock, so a handler may add or remove handlers; it must not remove
// its own entry, nor one whose callback may be removing it at the same moment.
class SsdpListenerMulticast : public SsdpListener, public IResumeObserver
{
public:
    // The creator starts the thread.
    SsdpListenerMulticast(Env& aEnv, uint32_t aInterface);
    // Every handler must have been removed (assertion).
    ~SsdpListenerMulticast() override;
    int32_t AddNotifyHandler(ISsdpNotifyHandler* aHandler);
    int32_t AddMsearchHandler(ISsdpMsearchHandler* aHandler);
    // Once these return, the handler is never called again; a call in progress is
    // waited for. An unknown id does nothing.
    void RemoveNotifyHandler(int32_t aId);
    void RemoveMsearchHandler(int32_t aId);
    uint32_t Interface() const { return iInterface; }
    // Searchers outside (interface & mask) get no answer.
    uint32_t Mask() const { return iMask; }
    void NotifyResumed() override;
private:
    template <class H>
    struct Entry
    {
        Entry(int32_t aId, H* aHandler) : iLock("SSDM"), iRemoved(false), iId(aId), iHandler(aHandler) {}
        Mutex iLock;
        bool iRemoved;
        int32_t iId;
        H* iHandler;
    };
    typedef Entry<ISsdpNotifyHandler> NotifyEntry;
    typedef Entry<ISsdpMsearchHandler> MsearchEntry;
    template <class E>
    void Remove(std::vector<std::shared_ptr<E>>& aList, int32_t aId);
    template <class E>
    std::vector<std::shared_ptr<E>> Snapshot(const std::vector<std::shared_ptr<E>>& aList);
    void Run() override;
    void ReadDatagram() override;
    void LogHttpError(const HttpError& aError) override;
    void RecreateSocket() override;
    static uint32_t InterfaceMask(Env& aEnv, uint32_t aInterface);
private:
    Env& iEnv;
    uint32_t iInterface;
    uint32_t iMask;
    SsdpSocketReader iSocket;
    SsdpRequestReader iReader;
    Mutex iLock; // "LMCM"
    std::vector<std::shared_ptr<NotifyEntry>> iNotifyHandlers;
    std::vector<std::shared_ptr<MsearchEntry>> iMsearchHandlers;
    int32_t iNextHandlerId;
};

// Builds the listeners that Env shares per interface; Env installs the default one.
class SsdpListenerMulticastFactory : public IMulticastListenerFactory
{
public:
    static SsdpListenerMulticastFactory& Default();
    SsdpListenerMulticast* CreateMulticastListener(Env& aEnv, uint32_t aInterface) override;
    void DestroyMulticastListener(SsdpListenerMulticast* aListener) override;
};

// Multicasts M-SEARCH requests from its own socket on one interface and turns the
// unicast responses into alive calls on its one handler.
class SsdpListenerUnicast : public SsdpListener, public IResumeObserver
{
public:
    // The owner starts the thread.
    SsdpListenerUnicast(Env& aEnv, ISsdpNotifyHandler& aHandler, uint32_t aInterface);
    ~SsdpListenerUnicast() override;
    // One request each, with the library's MX; WriterError when it cannot be sent.
    void MsearchRoot();
    void MsearchUuid(const Brx& aUuid);
    void MsearchDeviceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion);
    void MsearchServiceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion);
    void MsearchAll();
    uint32_t Interface() const { return iInterface; }
    uint32_t Port() const { return iPort; }
    void NotifyResumed() override;
private:
    uint32_t MsearchTimeSecs() const;
    void Run() override;
    void ReadDatagram() override;
    void LogHttpError(const HttpError& aError) override;
    void RecreateSocket() override;
    // Multicast interface, TTL and receive buffer of the (re)bound socket.
    void ConfigureSocket();
private:
    Env& iEnv;
    ISsdpNotifyHandler& iHandler;
    uint32_t iInterface;
    SocketUdp iSocket;
    // Fixed at construction: a re-made socket binds the same port, and callers read it
    // while the listener's thread re-makes the socket.
    const uint32_t iPort;
    UdpWriter iWriterUdp;
    SsdpDatagramWriter iWriterDatagram;
    SsdpMsearcher iMsearcher;
    SsdpSocketSource iSource;
    SsdpDatagramReader iReaderDatagram;
    SsdpResponseReader iReader;
    Mutex iLock; // "SSLU"
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_SSDP_DISCOVERY
