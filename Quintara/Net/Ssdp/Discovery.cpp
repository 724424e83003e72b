/*
 * Receives SSDP traffic on a multicast and a unicast socket and turns it into typed handler calls;
 * the unicast side also sends the searches. Each listener is a thread in SsdpListener::ReadLoop(),
 * which pulls one datagram at a time through a datagram reader into an HTTP parser whose header
 * objects keep the result. Read() on the request or response reader checks the message, and only
 * after it returns true may Notify() or Msearch() dispatch from those headers. Repeated read
 * errors lead to growing waits and then a new socket. Resume callbacks and destructors set a flag
 * first and wake the thread after.
 */
#include <Quintara/Net/Ssdp/Discovery.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/Kelvo.h>
#include <Os/Os.h>

#include <string.h>
#include <algorithm>

using namespace Quintara;
using namespace Quintara::Net;

static const uint32_t kMulticastRecvBufBytes = 32768;
static const uint32_t kUnicastRecvBufBytes = 65536;
// Upper limit for the MX passed to search handlers, whatever the searcher asked for.
static const uint32_t kMxClampSecs = 5;
static const uint32_t kDefaultMsearchTimeSecs = 3;

// Length for a "%.*s" conversion, which takes an int. Used together with Ptr(), it lets buffers be
// logged without relying on a terminating zero.
static int Len(const Brx& aBuffer)
{
    return static_cast<int>(aBuffer.Bytes());
}

static const char* Ptr(const Brx& aBuffer)
{
    return reinterpret_cast<const char*>(aBuffer.Ptr());
}

// Whether a USN names the same target as the NT (or ST) beside it.
static bool TargetMatchesUsn(const SsdpHeaderTarget& aTarget, const SsdpHeaderUsn& aUsn)
{
    // Versions must be equal, not merely compatible: an NT of version 2 beside a USN of version 1
    // is a mismatch. A target outside these four kinds, eSsdpAll included, never matches, so the
    // dispatch code that follows a successful Read() only sees these four.
    switch (aTarget.Target()) {
    case eSsdpRoot:
        return aUsn.Target() == eSsdpRoot;
    case eSsdpUuid:
        return aUsn.Target() == eSsdpUuid && aUsn.Uuid() == aTarget.Uuid();
    case eSsdpDeviceType:
    case eSsdpServiceType:
        return aUsn.Target() == aTarget.Target() && aUsn.Domain() == aTarget.Domain()
            && aUsn.Type() == aTarget.Type() && aUsn.Version() == aTarget.Version();
    default:
        return false;
    }
}

// SsdpSocketSource

Endpoint SsdpSocketSource::ReceiveDatagram(Bwx& aBuffer)
{
    try {
        return iSocket.Receive(aBuffer);
    }
    catch (NetworkError&) {
        // ReadLoop() backs off on ReaderError and has no handler for NetworkError, so an
        // untranslated socket failure would leave the loop.
        THROW(ReaderError);
    }
}

void SsdpSocketSource::InterruptDatagram(bool aInterrupt)
{
    iSocket.Interrupt(aInterrupt);
}

// SsdpDatagramReader

SsdpDatagramReader::SsdpDatagramReader(ISsdpDatagramSource& aSource)
    : iSource(aSource)
    , iReady(true)
{
}

// Hands over one whole datagram for each ReadFlush(). A second Read() without a flush throws
// HttpError instead of blocking for another packet, which is how a message cut off before its
// empty line ends as a parse failure.
void SsdpDatagramReader::Read(Bwx& aBuffer)
{
    if (!iReady) {
        THROW(HttpError);
    }
    iDatagram.SetBytes(0);
    iSender = iSource.ReceiveDatagram(iDatagram);
    // Cleared only once a datagram has arrived: if the receive throws, the reader stays armed. The
    // size checks below come after it, so a refused datagram is used up as well.
    iReady = false;
    // A datagram that doesn't fit the free space is refused whole, never truncated. With a buffer
    // of 1000 bytes already holding 200, 800 bytes are accepted and 801 throw. An empty datagram
    // throws too, as it would give the parser nothing to work on.
    if (iDatagram.Bytes() == 0 || iDatagram.Bytes() > aBuffer.MaxBytes() - aBuffer.Bytes()) {
        THROW(HttpError);
    }
    aBuffer.Append(iDatagram);
}

void SsdpDatagramReader::ReadFlush()
{
    iReady = true;
}

void SsdpDatagramReader::ReadInterrupt()
{
    iSource.InterruptDatagram(true);
}

// SsdpSocketReader

SsdpSocketReader::SsdpSocketReader(Env& aEnv, uint32_t aInterface, const Endpoint& aGroup)
    : SocketUdpMulticast(aEnv, aInterface, aGroup)
    , iSource(*this)
    , iReader(iSource)
{
    // The base class is the socket itself, so it is fully built by the time iSource takes a
    // reference to it and the TTL is set here.
    SetTtl(Ssdp::MsearchTtl(aEnv));
}

void SsdpSocketReader::Read(Bwx& aBuffer)
{
    iReader.Read(aBuffer);
}

void SsdpSocketReader::ReadFlush()
{
    iReader.ReadFlush();
}

void SsdpSocketReader::ReadInterrupt()
{
    iReader.ReadInterrupt();
}

// SsdpRequestReader

SsdpRequestReader::SsdpRequestReader(Env& aEnv, IReaderSource& aSource)
    : iReaderBuffer(aSource)
    , iReaderUntil(iReaderBuffer)
    , iReaderRequest(aEnv, iReaderUntil)
    , iNotify(false)
{
    // The parser fills these header members in place during Read(). CheckNotify(), CheckMsearch()
    // and the dispatch methods then look at the members directly, so a header that isn't added
    // here would never count as received.
    iReaderRequest.AddMethod(Ssdp::kMethodNotify);
    iReaderRequest.AddMethod(Ssdp::kMethodMsearch);
    iReaderRequest.AddHeader(iHeaderHost);
    iReaderRequest.AddHeader(iHeaderCacheControl);
    iReaderRequest.AddHeader(iHeaderLocation);
    iReaderRequest.AddHeader(iHeaderNt);
    iReaderRequest.AddHeader(iHeaderNts);
    iReaderRequest.AddHeader(iHeaderServer);
    iReaderRequest.AddHeader(iHeaderUsn);
    iReaderRequest.AddHeader(iHeaderMan);
    iReaderRequest.AddHeader(iHeaderMx);
    iReaderRequest.AddHeader(iHeaderSt);
}

// Returns false for a message that parsed but is to be ignored, while malformed input surfaces as
// an HttpError from the parser or the datagram reader. IsNotify() means something only after a
// true result, since iNotify is set before the NOTIFY headers are checked.
bool SsdpRequestReader::Read()
{
    // The only place the datagram source is re-armed: a datagram that ends before its
    // empty line never runs on into the next one.
    iReaderRequest.Flush();
    iNotify = false;
    iReaderRequest.Read(0);
    if (iReaderRequest.Version() != Http::eHttp11 || iReaderRequest.Uri() != Ssdp::kMethodUri) {
        return false;
    }
    if (iReaderRequest.Method() == Ssdp::kMethodNotify) {
        iNotify = true;
        LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Notify\n");
        return CheckNotify();
    }
    LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Msearch\n");
    return CheckMsearch();
}

bool SsdpRequestReader::CheckNotify()
{
    if (!iHeaderNts.Received()) {
        return false;
    }
    // Boot-id updates, our own included (heard back through multicast loop), have no handler.
    if (iHeaderNts.Update()) {
        return false;
    }
    // An alive message needs a location, a server and a non-zero max-age, because the handler is
    // given the location and lifetime. Anything neither update nor alive is handled as byebye,
    // here and in Notify(), and needs just host, NT and USN.
    if (iHeaderNts.Alive()) {
        if (iHeaderCacheControl.MaxAge() == 0 || !iHeaderHost.Received() || !iHeaderLocation.Received()
            || !iHeaderServer.Received() || !iHeaderNt.Received() || !iHeaderUsn.Received()) {
            return false;
        }
    }
    else if (!iHeaderHost.Received() || !iHeaderNt.Received() || !iHeaderUsn.Received()) {
        return false;
    }
    return TargetMatchesUsn(iHeaderNt, iHeaderUsn);
}

bool SsdpRequestReader::CheckMsearch()
{
    // MX is not demanded here; Msearch() brings its value into range before a handler sees it.
    return iHeaderHost.Received() && iHeaderMan.Received() && iHeaderSt.Received();
}

// Call only after Read() returned true with IsNotify() set. It changes none of the headers, so the
// multicast listener can call it once for each registered handler on the same message.
void SsdpRequestReader::Notify(ISsdpNotifyHandler& aHandler)
{
    // Taken from the USN because the NT is compared for a uuid only when the target itself is a
    // uuid; for root, device and service targets the USN is what identifies the sender's device.
    const Brx& uuid = iHeaderUsn.Uuid();
    const Brx& domain = iHeaderNt.Domain();
    const Brx& type = iHeaderNt.Type();
    const uint32_t version = iHeaderNt.Version();
    if (iHeaderNts.Alive()) {
        const Brx& location = iHeaderLocation.Location();
        const uint32_t maxAge = iHeaderCacheControl.MaxAge();
        switch (iHeaderNt.Target()) {
        case eSsdpRoot:
            LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Notify Alive Root\n");
            aHandler.NotifyAliveRoot(uuid, location, maxAge);
            break;
        case eSsdpUuid:
            LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Notify Alive Uuid - %.*s, %.*s, %u\n",
                Len(uuid), Ptr(uuid), Len(location), Ptr(location), maxAge);
            aHandler.NotifyAliveUuid(uuid, location, maxAge);
            break;
        case eSsdpDeviceType:
            LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo,
                "SSDP Multicast      Notify Alive Device Type - %.*s, %.*s, %.*s, %u, %.*s, %u\n", Len(uuid), Ptr(uuid),
                Len(domain), Ptr(domain), Len(type), Ptr(type), version, Len(location), Ptr(location), maxAge);
            aHandler.NotifyAliveDeviceType(uuid, domain, type, version, location, maxAge);
            break;
        case eSsdpServiceType:
            LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo,
                "SSDP Multicast      Notify Alive Service Type - %.*s, %.*s, %.*s, %u, %.*s, %u\n", Len(uuid),
                Ptr(uuid), Len(domain), Ptr(domain), Len(type), Ptr(type), version, Len(location), Ptr(location),
                maxAge);
            aHandler.NotifyAliveServiceType(uuid, domain, type, version, location, maxAge);
            break;
        default:
            break;
        }
        return;
    }
    switch (iHeaderNt.Target()) {
    case eSsdpRoot:
        LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Notify ByeBye Root - %.*s\n", Len(uuid),
            Ptr(uuid));
        aHandler.NotifyByeByeRoot(uuid);
        break;
    case eSsdpUuid:
        LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Notify ByeBye Uuid - %.*s\n", Len(uuid),
            Ptr(uuid));
        aHandler.NotifyByeByeUuid(uuid);
        break;
    case eSsdpDeviceType:
        LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo,
            "SSDP Multicast      Notify ByeBye Device Type - %.*s, %.*s, %.*s, %u\n", Len(uuid), Ptr(uuid),
            Len(domain), Ptr(domain), Len(type), Ptr(type), version);
        aHandler.NotifyByeByeDeviceType(uuid, domain, type, version);
        break;
    case eSsdpServiceType:
        LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo,
            "SSDP Multicast      Notify ByeBye Service Type - %.*s, %.*s, %.*s, %u\n", Len(uuid), Ptr(uuid),
            Len(domain), Ptr(domain), Len(type), Ptr(type), version);
        aHandler.NotifyByeByeServiceType(uuid, domain, type, version);
        break;
    default:
        break;
    }
}

void SsdpRequestReader::Msearch(ISsdpMsearchHandler& aHandler, const Endpoint& aSearcher)
{
    // Handlers get an MX between 1 and 5: 0 becomes 1, 3 stays 3 and 120 becomes 5. Without the
    // upper limit a searcher could choose how long a response stays pending.
    uint32_t mx = iHeaderMx.Mx();
    if (mx == 0) {
        mx = 1;
    }
    else if (mx > kMxClampSecs) {
        mx = kMxClampSecs;
    }
    const Brx& domain = iHeaderSt.Domain();
    const Brx& type = iHeaderSt.Type();
    const uint32_t version = iHeaderSt.Version();
    switch (iHeaderSt.Target()) {
    case eSsdpRoot:
        LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Msearch Root\n");
        aHandler.MsearchRoot(aSearcher, mx);
        break;
    case eSsdpUuid:
        LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Msearch Uuid - %.*s\n",
            Len(iHeaderSt.Uuid()), Ptr(iHeaderSt.Uuid()));
        aHandler.MsearchUuid(aSearcher, mx, iHeaderSt.Uuid());
        break;
    case eSsdpDeviceType:
        LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Msearch Device Type - %.*s : %.*s : %u\n",
            Len(domain), Ptr(domain), Len(type), Ptr(type), version);
        aHandler.MsearchDeviceType(aSearcher, mx, domain, type, version);
        break;
    case eSsdpServiceType:
        LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Msearch Service Type - %.*s : %.*s : %u\n",
            Len(domain), Ptr(domain), Len(type), Ptr(type), version);
        aHandler.MsearchServiceType(aSearcher, mx, domain, type, version);
        break;
    // Valid for a search only. Notifications and search responses with this target are turned down
    // in their Read().
    case eSsdpAll:
        LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Msearch All\n");
        aHandler.MsearchAll(aSearcher, mx);
        break;
    default:
        break;
    }
}

// SsdpResponseReader

SsdpResponseReader::SsdpResponseReader(Env& aEnv, IReaderSource& aSource)
    : iReaderBuffer(aSource)
    , iReaderUntil(iReaderBuffer)
    , iReaderResponse(aEnv, iReaderUntil)
{
    iReaderResponse.AddHeader(iHeaderCacheControl);
    iReaderResponse.AddHeader(iHeaderExt);
    iReaderResponse.AddHeader(iHeaderLocation);
    iReaderResponse.AddHeader(iHeaderServer);
    iReaderResponse.AddHeader(iHeaderSt);
    iReaderResponse.AddHeader(iHeaderUsn);
}

// Same contract as the request reader: false means parsed but unusable, an exception means the
// message could not be read. The flush comes first so that leftovers of the previous response are
// dropped and the next datagram can be received.
bool SsdpResponseReader::Read()
{
    iReaderResponse.Flush();
    iReaderResponse.Read(0);
    const uint32_t version = iReaderResponse.Version();
    if (version != Http::eHttp11) {
        LOG(Debug::kSsdpUnicast, Debug::kSeverityError, "SSDP Unicast: unexpected http version - %u\n", version);
        return false;
    }
    if (iReaderResponse.Status() != HttpStatus::kOk) {
        LOG(Debug::kSsdpUnicast, Debug::kSeverityError, "SSDP Unicast: unexpected status - %u\n",
            iReaderResponse.Status().Code());
        return false;
    }
    // A zero max-age is refused together with missing headers, as the response is going to be
    // reported as an alive notification with that lifetime.
    if (iHeaderCacheControl.MaxAge() == 0 || !iHeaderExt.Received() || !iHeaderLocation.Received()
        || !iHeaderServer.Received() || !iHeaderSt.Received() || !iHeaderUsn.Received()) {
        LOG(Debug::kSsdpUnicast, Debug::kSeverityError, "SSDP Unicast: unexpected headers\n");
        return false;
    }
    // A response has to name one concrete target even when the search was for everything.
    // TargetMatchesUsn() would refuse this as well; testing it first gives it a log line of its
    // own.
    if (iHeaderSt.Target() == eSsdpAll) {
        LOG(Debug::kSsdpUnicast, Debug::kSeverityError, "SSDP Unicast: unexpected target - %u\n",
            static_cast<unsigned>(eSsdpAll));
        return false;
    }
    return TargetMatchesUsn(iHeaderSt, iHeaderUsn);
}

// Reports a search response through the same alive callbacks as a multicast announcement, so a
// handler needs no separate path for devices it finds by searching. There is no byebye case, since
// a response only ever describes something present.
void SsdpResponseReader::Notify(ISsdpNotifyHandler& aHandler)
{
    const Brx& uuid = iHeaderUsn.Uuid();
    const Brx& domain = iHeaderSt.Domain();
    const Brx& type = iHeaderSt.Type();
    const uint32_t version = iHeaderSt.Version();
    const Brx& location = iHeaderLocation.Location();
    const uint32_t maxAge = iHeaderCacheControl.MaxAge();
    switch (iHeaderSt.Target()) {
    case eSsdpRoot:
        LOG(Debug::kSsdpUnicast, Debug::kSeverityInfo, "SSDP Unicast        Notify Alive Root - %.*s, %.*s, %u\n",
            Len(uuid), Ptr(uuid), Len(location), Ptr(location), maxAge);
        aHandler.NotifyAliveRoot(uuid, location, maxAge);
        break;
    case eSsdpUuid:
        LOG(Debug::kSsdpUnicast, Debug::kSeverityInfo, "SSDP Unicast        Notify Alive Uuid - %.*s, %.*s, %u\n",
            Len(uuid), Ptr(uuid), Len(location), Ptr(location), maxAge);
        aHandler.NotifyAliveUuid(uuid, location, maxAge);
        break;
    case eSsdpDeviceType:
        LOG(Debug::kSsdpUnicast, Debug::kSeverityInfo,
            "SSDP Unicast        Notify Alive Device Type - %.*s, %.*s, %.*s, %u, %.*s, %u\n", Len(uuid), Ptr(uuid),
            Len(domain), Ptr(domain), Len(type), Ptr(type), version, Len(location), Ptr(location), maxAge);
        aHandler.NotifyAliveDeviceType(uuid, domain, type, version, location, maxAge);
        break;
    case eSsdpServiceType:
        LOG(Debug::kSsdpUnicast, Debug::kSeverityInfo,
            "SSDP Unicast        Notify Alive Service Type - %.*s, %.*s, %.*s, %u, %.*s, %u\n", Len(uuid), Ptr(uuid),
            Len(domain), Ptr(domain), Len(type), Ptr(type), version, Len(location), Ptr(location), maxAge);
        aHandler.NotifyAliveServiceType(uuid, domain, type, version, location, maxAge);
        break;
    default:
        break;
    }
}

// SsdpListener

SsdpListener::SsdpListener(const char* aName, uint64_t aLogLevel, const char* aLogPrefix, const char* aRecreateFailed)
    : Thread(aName, kPriority, kStackBytes)
    , iQuit(false)
    , iRecreate(false)
    , iLogLevel(aLogLevel)
    , iLogPrefix(aLogPrefix)
    , iRecreateFailed(aRecreateFailed)
    , iBackoffSem("SSBO", 0)
    , iBackoffMs(kBackoffMinMs)
    , iFailures(0)
{
}

// Does not stop the thread. The loop calls virtual methods and uses members of the derived class,
// so the derived destructors have to finish Kill() and Join() before those are gone.
SsdpListener::~SsdpListener()
{
}

// Runs until iQuit is seen. One bad message or socket error must not end the thread, so the
// expected exceptions are handled inside the loop, and a requested re-creation happens between
// reads, on this thread.
void SsdpListener::ReadLoop()
{
    for (;;) {
        if (iQuit) {
            return;
        }
        try {
            ReadDatagram();
            ResetBackOff();
        }
        catch (HttpError& e) {
            // A malformed message still shows that the socket delivers, so it clears the failure
            // count just like a good one. Otherwise a noisy peer could push a working socket into
            // being re-created.
            ResetBackOff();
            LogHttpError(e);
        }
        catch (WriterError&) {
            LOG(iLogLevel, Debug::kSeverityError, "%sWriterError\n", iLogPrefix);
        }
        catch (ReaderError&) {
            LOG(iLogLevel, Debug::kSeverityError, "%sReaderError\n", iLogPrefix);
            if (iQuit) {
                return;
            }
            // When a resume has already asked for a new socket the wait is skipped and Recreate()
            // runs at once. A false result from BackOff() means the listener is shutting down.
            if (!iRecreate && !BackOff()) {
                return;
            }
        }
        if (iRecreate) {
            Recreate();
        }
    }
}

void SsdpListener::Recreate()
{
    // A failed re-creation is retried after a back-off, never by reading from a socket
    // that may be left unbound and so would never wake.
    while (iRecreate.exchange(false)) {
        try {
            RecreateSocket();
        }
        catch (NetworkError&) {
            LOG(iLogLevel, Debug::kSeverityError, "%s", iRecreateFailed);
            iRecreate = true;
            if (!BackOff()) {
                return;
            }
        }
    }
}

// Counts a failure, waits, and doubles the next wait up to kBackoffMaxMs; a start of 100 would
// give 100, 200, 400 and so on. From kFailuresBeforeRecreate failures in a row it also requests a
// new socket, which the caller acts on after the wait. Returns false if the thread should quit.
bool SsdpListener::BackOff()
{
    if (++iFailures >= kFailuresBeforeRecreate) {
        iRecreate = true;
    }
    // Signals left from earlier wake-ups must not cut this wait short; the quit flag is
    // set before the signal, so checking it after the clear loses no wake-up.
    (void)iBackoffSem.Clear();
    if (iQuit) {
        return false;
    }
    try {
        iBackoffSem.Wait(iBackoffMs);
    }
    catch (Timeout&) {
    }
    iBackoffMs = std::min(iBackoffMs * 2, kBackoffMaxMs);
    return !iQuit;
}

// Called once the socket has delivered something, not when it has been re-created. If a new socket
// fails straight away, the count is still at its limit and the next BackOff() asks for another
// one.
void SsdpListener::ResetBackOff()
{
    iBackoffMs = kBackoffMinMs;
    iFailures = 0;
}

// Callers set iQuit or iRecreate before this, so that the woken thread finds the reason when it
// looks.
void SsdpListener::WakeBackOff()
{
    iBackoffSem.Signal();
}

// Copies printable ASCII as it is and writes every other byte as four characters: 0x0a splits into
// 0 and 10 and comes out as \x0a. The backslash is escaped too, so a peer that sends the literal
// text \x0a shows up as \x5cx0a and can't be mistaken for a real newline. Output ends at the first
// piece that doesn't fit.
void SsdpListener::AppendEscaped(Bwx& aOut, const Brx& aBytes)
{
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < aBytes.Bytes(); i++) {
        const uint8_t byte = aBytes.At(i);
        // Raw control bytes from a peer could forge or garble log lines.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            if (!aOut.TryAppend(byte)) {
                return;
            }
        }
        else {
            const uint8_t escaped[4] = {'\\', 'x', (uint8_t)kHex[byte >> 4], (uint8_t)kHex[byte & 0xf]};
            if (!aOut.TryAppend(escaped, sizeof(escaped))) {
                return;
            }
        }
    }
}


// SsdpListenerMulticast

SsdpListenerMulticast::SsdpListenerMulticast(Env& aEnv, uint32_t aInterface)
    : SsdpListener("SsdpListenerM", Debug::kSsdpMulticast, "SSDP Multicast      ",
                   "SSDP Multicast      failed to recreate socket after library Resumed\n")
    , iEnv(aEnv)
    , iInterface(aInterface)
    , iMask(InterfaceMask(aEnv, aInterface))
    , iSocket(aEnv, aInterface, Ssdp::MulticastEndpoint())
    , iReader(aEnv, iSocket)
    , iLock("LMCM")
    , iNextHandlerId(0)
{
    // The larger receive buffer only helps to ride out bursts, so the listener carries on with the
    // size it has if the request fails.
    try {
        iSocket.SetRecvBufBytes(kMulticastRecvBufBytes);
    }
    catch (NetworkError&) {
    }
}

SsdpListenerMulticast::~SsdpListenerMulticast()
{
    LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Destructor\n");
    // The flag goes first, so that whichever wake-up reaches the thread, from the back-off or from
    // a blocked read, it finds iQuit set.
    iQuit = true;
    WakeBackOff();
    iReader.Interrupt();
    Kill();
    Join();
    // Has to follow Join(): Run() registers the observer on the listener's own thread, so removing
    // it earlier could come before the registration and leave a dangling reference.
    iEnv.RemoveResumeObserver(*this);
    ASSERT(iNotifyHandlers.empty());
    ASSERT(iMsearchHandlers.empty());
}

// The handler is kept as a raw pointer and must stay valid until RemoveNotifyHandler() returns.
// Ids come from one counter shared with the search handlers, so if this call returns 0 the next
// AddMsearchHandler() returns 1, and no id appears in both lists.
int32_t SsdpListenerMulticast::AddNotifyHandler(ISsdpNotifyHandler* aHandler)
{
    ASSERT(aHandler != nullptr);
    AutoMutex _(iLock);
    const int32_t id = iNextHandlerId++;
    iNotifyHandlers.push_back(std::make_shared<NotifyEntry>(id, aHandler));
    return id;
}

int32_t SsdpListenerMulticast::AddMsearchHandler(ISsdpMsearchHandler* aHandler)
{
    ASSERT(aHandler != nullptr);
    AutoMutex _(iLock);
    const int32_t id = iNextHandlerId++;
    iMsearchHandlers.push_back(std::make_shared<MsearchEntry>(id, aHandler));
    return id;
}

void SsdpListenerMulticast::RemoveNotifyHandler(int32_t aId)
{
    Remove(iNotifyHandlers, aId);
}

void SsdpListenerMulticast::RemoveMsearchHandler(int32_t aId)
{
    Remove(iMsearchHandlers, aId);
}

// After an entry has been found and removed, its handler is neither running nor going to be
// called: taking the entry's own lock waits for a callback in progress, and iRemoved stops a
// dispatch that still holds the entry in its snapshot. An unknown id is ignored.
template <class E>
void SsdpListenerMulticast::Remove(std::vector<std::shared_ptr<E>>& aList, int32_t aId)
{
    // "SSDM" only after "LMCM" is released: a callback holding "SSDM" may add handlers,
    // which takes "LMCM".
    std::shared_ptr<E> entry;
    {
        AutoMutex _(iLock);
        auto it = std::find_if(aList.begin(), aList.end(),
                               [aId](const std::shared_ptr<E>& aEntry) { return aEntry->iId == aId; });
        if (it == aList.end()) {
            return;
        }
        entry = *it;
        aList.erase(it);
    }
    AutoMutex _(entry->iLock);
    entry->iRemoved = true;
}

// Copies the list of shared pointers so that dispatch runs without iLock. The copies keep an entry
// alive while it is being removed, and a handler added during a dispatch first sees the next
// datagram.
template <class E>
std::vector<std::shared_ptr<E>> SsdpListenerMulticast::Snapshot(const std::vector<std::shared_ptr<E>>& aList)
{
    AutoMutex _(iLock);
    return aList;
}

void SsdpListenerMulticast::NotifyResumed()
{
    // Set before the thread is woken, so the ReaderError caused by the interrupt leads directly to
    // Recreate() instead of a back-off.
    iRecreate = true;
    WakeBackOff();
    iSocket.Interrupt(true);
}

void SsdpListenerMulticast::Run()
{
    // Registered here rather than at construction, which runs under the Env's lock, while
    // resume observers run under "ENVR" and may take that lock.
    iEnv.AddResumeObserver(*this);
    ReadLoop();
}

void SsdpListenerMulticast::ReadDatagram()
{
    LOG(Debug::kSsdpMulticast, Debug::kSeverityInfo, "SSDP Multicast      Listen\n");
    if (!iReader.Read()) {
        return;
    }
    if (iReader.IsNotify()) {
        const std::vector<std::shared_ptr<NotifyEntry>> entries = Snapshot(iNotifyHandlers);
        for (const std::shared_ptr<NotifyEntry>& entry : entries) {
            AutoMutex _(entry->iLock);
            // Checked under the entry's lock, because the handler may have been removed after the
            // snapshot was taken.
            if (!entry->iRemoved) {
                iReader.Notify(*entry->iHandler);
            }
        }
        return;
    }
    const Endpoint searcher(iSocket.Sender());
    // A search from outside the adapter's subnet may carry a forged sender: answering it
    // would reflect our responses onto a victim.
    if ((searcher.Address() & iMask) != (iInterface & iMask)) {
        return;
    }
    const std::vector<std::shared_ptr<MsearchEntry>> entries = Snapshot(iMsearchHandlers);
    for (const std::shared_ptr<MsearchEntry>& entry : entries) {
        AutoMutex _(entry->iLock);
        if (!entry->iRemoved) {
            iReader.Msearch(*entry->iHandler, searcher);
        }
    }
}

void SsdpListenerMulticast::LogHttpError(const HttpError& aError)
{
    const Brn rest = iReader.Rest();
    if (!Debug::Enabled(Debug::kSsdpMulticast, Debug::kSeverityError)) {
        return;
    }
    Endpoint::EndpointBuf sender;
    (void)iSocket.Sender().AppendEndpoint(sender);
    // Sized for the worst case, in which every datagram byte turns into a four-character escape;
    // the extra 256 bytes are for the prefix and the closing newlines.
    Bws<Ssdp::kMaxDatagramBytes * 4 + 256> text;
    try {
        (void)text.AppendPrintf("SSDP Multicast      HttpError (sender=%s) from %s:%u.  Received: ", sender.PtrZ(),
                                aError.File(), static_cast<unsigned>(aError.Line()));
    }
    catch (BufferFull&) {
    }
    AppendEscaped(text, rest);
    (void)text.TryAppend("\n\n");
    (void)Log::Print(text);
}

// Clears the interrupt that NotifyResumed() left on the socket, then applies the TTL and buffer
// size again to the new one. A NetworkError from the re-creation reaches Recreate(), which retries
// it, whereas a refused buffer size is tolerated.
void SsdpListenerMulticast::RecreateSocket()
{
    iSocket.Interrupt(false);
    iSocket.ReCreate();
    iSocket.SetTtl(Ssdp::MsearchTtl(iEnv));
    try {
        iSocket.SetRecvBufBytes(kMulticastRecvBufBytes);
    }
    catch (NetworkError&) {
    }
}

// Finds the netmask of the adapter whose address equals aInterface. The constructor calls it once
// and the result is kept in iMask for the listener's lifetime.
uint32_t SsdpListenerMulticast::InterfaceMask(Env& aEnv, uint32_t aInterface)
{
    // The raw OS rows: the library's adapter objects register with the Env, whose lock
    // is held while a listener is claimed.
    OsNetworkAdapter* adapters = nullptr;
    if (OsNetworkListAdapters(aEnv.OsCtx(), &adapters, InitParams::kLoopbackInclude) == 0) {
        for (OsNetworkAdapter* adapter = adapters; adapter != nullptr; adapter = adapter->iNext) {
            if (adapter->iAddress == aInterface) {
                // Read out before the list is freed, since the adapter row belongs to that list.
                const uint32_t mask = adapter->iNetMask;
                OsNetworkFreeInterfaces(adapters);
                return mask;
            }
        }
        OsNetworkFreeInterfaces(adapters);
    }
    // An interface that is gone: loopback admits 127/8, any other only itself.
    uint8_t octets[4];
    (void)memcpy(octets, &aInterface, sizeof(octets));
    const uint8_t rest = (octets[0] == 127 ? 0 : 255);
    const uint8_t mask[4] = {255, rest, rest, rest};
    uint32_t value;
    (void)memcpy(&value, mask, sizeof(value));
    return value;
}

// SsdpListenerMulticastFactory

SsdpListenerMulticastFactory& SsdpListenerMulticastFactory::Default()
{
    // Built on the first call and shared by all callers; the language makes this initialisation
    // happen once even with several threads.
    static SsdpListenerMulticastFactory factory;
    return factory;
}

// The caller owns the running listener and gives it back through DestroyMulticastListener(). If
// the thread can't be started, the listener is deleted here and the exception passed on.
SsdpListenerMulticast* SsdpListenerMulticastFactory::CreateMulticastListener(Env& aEnv, uint32_t aInterface)
{
    SsdpListenerMulticast* listener = new SsdpListenerMulticast(aEnv, aInterface);
    try {
        listener->Start();
    }
    catch (...) {
        delete listener;
        throw;
    }
    return listener;
}

void SsdpListenerMulticastFactory::DestroyMulticastListener(SsdpListenerMulticast* aListener)
{
    // Blocks until the listener's thread has ended. All handlers must have been removed by then,
    // which the destructor asserts.
    delete aListener;
}

// SsdpListenerUnicast

SsdpListenerUnicast::SsdpListenerUnicast(Env& aEnv, ISsdpNotifyHandler& aHandler, uint32_t aInterface)
    : SsdpListener("SsdpListenerU", Debug::kSsdpUnicast, "SSDP Unicast        ",
                   "SSDP Unicast      failed to recreate socket after library Resumed\n")
    , iEnv(aEnv)
    , iHandler(aHandler)
    , iInterface(aInterface)
    , iSocket(aEnv, 0, aInterface)
    , iPort(iSocket.Port())
    , iWriterUdp(iSocket, Ssdp::MulticastEndpoint())
    , iWriterDatagram(iWriterUdp)
    , iMsearcher(iWriterDatagram)
    , iSource(iSocket)
    , iReaderDatagram(iSource)
    , iReader(aEnv, iReaderDatagram)
    , iLock("SSLU")
{
    // Port 0 let the system choose a port, and iPort keeps that choice for later rebinding.
    // Searches leave through the same socket that the reader listens on, so responses sent to the
    // source port of a search arrive here.
    ConfigureSocket();
    iEnv.AddResumeObserver(*this);
}

SsdpListenerUnicast::~SsdpListenerUnicast()
{
    LOG(Debug::kSsdpUnicast, Debug::kSeverityInfo, "SSDP Unicast        Destructor\n");
    iQuit = true;
    WakeBackOff();
    iReader.Interrupt();
    Kill();
    Join();
    iEnv.RemoveResumeObserver(*this);
    // Closed last, when the thread has been joined and no resume callback can touch the socket any
    // more.
    iSocket.CloseIgnoringErrors();
}

uint32_t SsdpListenerUnicast::MsearchTimeSecs() const
{
    InitParams* params = iEnv.InitParams();
    // Falls back to 3 seconds when the Env has no init parameters.
    return (params != nullptr ? params->MsearchTimeSecs() : kDefaultMsearchTimeSecs);
}

void SsdpListenerUnicast::MsearchRoot()
{
    // Every search method takes this lock, because they share one writer chain and socket: two
    // callers must not mix their output, and RecreateSocket() must not swap the socket in the
    // middle of a send.
    AutoMutex _(iLock);
    iMsearcher.MsearchRoot(MsearchTimeSecs());
}

void SsdpListenerUnicast::MsearchUuid(const Brx& aUuid)
{
    AutoMutex _(iLock);
    iMsearcher.MsearchUuid(aUuid, MsearchTimeSecs());
}

void SsdpListenerUnicast::MsearchDeviceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    AutoMutex _(iLock);
    iMsearcher.MsearchDeviceType(aDomain, aType, aVersion, MsearchTimeSecs());
}

void SsdpListenerUnicast::MsearchServiceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    AutoMutex _(iLock);
    iMsearcher.MsearchServiceType(aDomain, aType, aVersion, MsearchTimeSecs());
}

void SsdpListenerUnicast::MsearchAll()
{
    AutoMutex _(iLock);
    iMsearcher.MsearchAll(MsearchTimeSecs());
}

void SsdpListenerUnicast::NotifyResumed()
{
    iRecreate = true;
    WakeBackOff();
    iSocket.Interrupt(true);
}

void SsdpListenerUnicast::Run()
{
    LOG(Debug::kSsdpUnicast, Debug::kSeverityInfo, "SSDP Unicast        Run\n");
    ReadLoop();
}

void SsdpListenerUnicast::ReadDatagram()
{
    // Responses that parse but fail the checks are dropped here without reaching the handler;
    // Read() has already cleared the way for the next one.
    if (iReader.Read()) {
        iReader.Notify(iHandler);
    }
}

void SsdpListenerUnicast::LogHttpError(const HttpError& /*aError*/)
{
    LOG(Debug::kSsdpUnicast, Debug::kSeverityError, "SSDP Unicast        HttpError\n");
}

void SsdpListenerUnicast::RecreateSocket()
{
    AutoMutex _(iLock);
    iSocket.Interrupt(false);
    // Binds to the remembered port again, so that late responses to searches sent before the
    // re-creation still find the listener.
    iSocket.ReBind(iPort, iInterface);
    ConfigureSocket();
}

// Shared by the constructor and RecreateSocket(), as these settings have to be applied again after
// a rebind. The multicast interface and buffer size are best effort, each with its own try block
// so that one failing doesn't skip the rest; an error from SetTtl() goes to the caller.
void SsdpListenerUnicast::ConfigureSocket()
{
    try {
        iSocket.SetMulticastIf(iInterface);
    }
    catch (NetworkError&) {
    }
    iSocket.SetTtl(Ssdp::MsearchTtl(iEnv));
    try {
        iSocket.SetRecvBufBytes(kUnicastRecvBufBytes);
    }
    catch (NetworkError&) {
    }
}
